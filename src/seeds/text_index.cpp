// Seed index of the text file: see text_index.h.
#include "seeds/text_index.h"

#include <algorithm>
#include <memory>
#include <new>
#include <thread>

#include "core/fatal.h"
#include "core/threads.h"
#include "seeds/packed_keys.h"
#include "seeds/seed_index.h"
#include "stats/low_complexity.h"

namespace vesk {

namespace {

constexpr const char* FUNCTION_NAME = "BuildTextIndex";
constexpr uint32_t NO_WORD = 0xffffffffu;  // above every key of 2^TEXT_INDEX_WEIGHT_MAX
constexpr int32_t EXCLUDED = -1;
// Text positions per thread at least: fewer are not worth a thread.
constexpr int64_t POSITIONS_PER_THREAD = 1 << 18;
// Keys per thread at least when the offsets are placed.
constexpr std::size_t KEYS_PER_RANGE = std::size_t{1} << 14;
// Text positions whose keys are computed at a time (a buffer in the cache).
constexpr int64_t KEY_BLOCK = 2048;

// The text split into slices of whole positions, one per thread.
struct Slices {
  int64_t count = 1;
  int64_t size = 0;
  int64_t begin(int64_t k) const { return k * size; }
  int64_t end(int64_t k, int64_t total) const { return std::min(total, (k + 1) * size); }
};

// Each slice counts its words in a table of 2^weight entries per pattern:
// no more slices than keep those tables within the text's own size (a
// heavy seed on a short text is indexed on fewer threads).
Slices slices_of(int64_t total, int threads, int heaviest) {
  Slices slices;
  const int64_t by_tables = heaviest >= 62 ? 0 : total >> heaviest;
  slices.count = std::clamp<int64_t>(std::min(total / POSITIONS_PER_THREAD, by_tables), 1,
                                     std::max(threads, 1));
  slices.size = (total + slices.count - 1) / slices.count;
  return slices;
}

int heaviest_weight(const SeedTable& seeds) {
  int heaviest = 0;
  for (int s = 0; s < seeds.nb_patterns; ++s) heaviest = std::max(heaviest, seeds.weights[s]);
  return heaviest;
}

Slices slices_of_keys(std::size_t keys, int threads) {
  Slices ranges;
  ranges.count = std::clamp<int64_t>(static_cast<int64_t>(keys / KEYS_PER_RANGE), 1,
                                     std::max(threads, 1));
  ranges.size = (static_cast<int64_t>(keys) + ranges.count - 1) / ranges.count;
  return ranges;
}

// Runs body(k) for every slice k, slice 0 in the calling thread.
template <class Body>
void for_each_slice(const Slices& slices, Body body) {
  run_on_threads(static_cast<std::size_t>(slices.count),
                 [&body](std::size_t k) { body(static_cast<int64_t>(k)); });
}

// An array whose elements are all written before they are read: its pages
// are committed by the threads that fill it, not zeroed beforehand.
template <class T>
std::unique_ptr<T[]> uninitialised_array(std::size_t n, const char* variable) {
  try {
    return std::unique_ptr<T[]>(new T[n]);
  } catch (const std::bad_alloc&) {
    allocation_error(variable, FUNCTION_NAME);
  }
}

// The arrays of one pattern's lists, as they are built.
struct BuiltLists {
  std::vector<int32_t> first;
  std::unique_ptr<int32_t[]> ends;
};

// What the index of one pattern needs while it is built.
struct PatternBuild {
  CompiledSeed seed;
  PackedSeeds packed;  // empty when the seed's span exceeds a window
  const std::vector<uint32_t>* excluded;
  std::vector<std::vector<int32_t>> counts;  // per slice: words per key, then the slice's cursor
  Slices ranges;                             // of keys, whose offsets are placed in parallel
  std::vector<std::vector<int64_t>> range_words;  // per slice: its words in each range of keys
  BuiltLists index;
};

// keys[j] = key of the indexed word starting at file position from + j,
// or NO_WORD, for the positions [from, to): a word is skipped while the
// last masked code at or before its end lies inside it, or when it runs
// past its chunk's end.
void block_keys(const CompiledSeed& seed, const PackedSeeds& packed, const MaskTable& masked_code,
                const SequenceData& text, int64_t from, int64_t to, uint32_t* keys) {
  std::fill(keys, keys + (to - from), NO_WORD);
  for (int32_t c = 0; c < text.nbchunks; ++c) {
    const int64_t start = text.chunkstart[c];
    const int64_t begin = std::max<int64_t>(from, start);
    const int64_t end = std::min<int64_t>(to, start + text.chunksize[c]);
    if (begin >= end) continue;
    const int32_t whole_to = static_cast<int32_t>(  // words within the chunk
        std::min<int64_t>(end - start, int64_t{text.chunksize[c]} - seed.span + 1));
    const int64_t first_at = start - seed.span - from;  // keys[first_at + word end]
    for_each_unmasked_word(seed, packed, masked_code, text.data.data() + start,
                           static_cast<int32_t>(begin - start), whole_to,
                           [&](int32_t word_end, int32_t key) {
                             keys[first_at + word_end] = static_cast<uint32_t>(key);
                           });
  }
}

// on_key(position, key) for the key of every position of [from, to)
// (NO_WORD where no indexed word starts), computed a block at a time: the
// loop over a block's keys issues many table accesses at once, and no
// array of every position's key is stored (committing and releasing 4
// bytes per text letter costs more than the keys).
template <class OnKey>
void for_each_key(const PatternBuild& build, const MaskTable& masked_code, const SequenceData& text,
                  int64_t from, int64_t to, OnKey on_key) {
  uint32_t keys[KEY_BLOCK];
  for (int64_t block = from; block < to; block += KEY_BLOCK) {
    const int64_t block_end = std::min(to, block + KEY_BLOCK);
    block_keys(build.seed, build.packed, masked_code, text, block, block_end, keys);
    for (int64_t i = block; i < block_end; ++i) on_key(i, keys[i - block]);
  }
}

// Slice k: the keys of its positions, counted in the slice's own table
// (excluded keys marked EXCLUDED there).
void count_slice(PatternBuild& build, const MaskTable& masked_code, const SequenceData& text,
                 const Slices& slices, int64_t k) {
  const std::size_t n = std::size_t{1} << build.seed.weight;
  std::vector<int32_t>& count = build.counts[static_cast<std::size_t>(k)];
  count = allocate_vector<int32_t>(n, 0, "count", FUNCTION_NAME);
  for (const uint32_t key : *build.excluded) count[key] = EXCLUDED;
  for_each_key(build, masked_code, text, slices.begin(k), slices.end(k, text.size),
               [&count](int64_t, uint32_t key) {
                 if (key != NO_WORD && count[key] != EXCLUDED) ++count[key];
               });
  // The slice's words in each range of keys, while its table is in its
  // cache (place_offsets would read every slice's table again).
  std::vector<int64_t>& words = build.range_words[static_cast<std::size_t>(k)];
  words.assign(static_cast<std::size_t>(build.ranges.count), 0);
  for (int64_t r = 0; r < build.ranges.count; ++r)
    for (int64_t key = build.ranges.begin(r); key < build.ranges.end(r, static_cast<int64_t>(n));
         ++key)
      words[static_cast<std::size_t>(r)] += std::max(count[static_cast<std::size_t>(key)], 0);
}

// first[key] for the keys [from, to), from offset on; a key's range holds
// the words of slice 0, then of slice 1, ...: each slice's count becomes
// its cursor.
void place_range(PatternBuild& build, std::size_t from, std::size_t to, int64_t offset) {
  for (std::size_t key = from; key < to; ++key) {
    build.index.first[key] = static_cast<int32_t>(offset);
    for (std::vector<int32_t>& count : build.counts) {
      const int32_t words = std::max(count[key], 0);
      count[key] = count[key] == EXCLUDED ? EXCLUDED : static_cast<int32_t>(offset);
      offset += words;
    }
  }
}

// The offsets of every key, by ranges of keys in parallel: the words of
// each range, their running total (the range's first offset), then each
// range placed from it, as one pass over the keys in order would.
void place_offsets(PatternBuild& build) {
  const std::size_t n = std::size_t{1} << build.seed.weight;
  build.index.first = allocate_vector<int32_t>(n + 1, 0, "first", FUNCTION_NAME);
  const Slices& ranges = build.ranges;
  const auto range = [&](int64_t r) {
    return std::pair{static_cast<std::size_t>(ranges.begin(r)),
                     static_cast<std::size_t>(ranges.end(r, static_cast<int64_t>(n)))};
  };
  std::vector<int64_t> start(static_cast<std::size_t>(ranges.count) + 1, 0);
  for (const std::vector<int64_t>& words : build.range_words)
    for (std::size_t r = 0; r < words.size(); ++r) start[r + 1] += words[r];
  for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  build.index.ends = uninitialised_array<int32_t>(static_cast<std::size_t>(start.back()), "ends");
  for_each_slice(ranges, [&](int64_t r) {
    const auto [from, to] = range(r);
    place_range(build, from, to, start[static_cast<std::size_t>(r)]);
    // The range's share of the ends, committed here in one sweep: written
    // at random by every slice's thread, its pages would be committed by
    // many threads at once, which wait on each other.
    int32_t* const ends = build.index.ends.get();
    const auto r_at = static_cast<std::size_t>(r);
    std::fill(ends + start[r_at], ends + start[r_at + 1], 0);
  });
  build.index.first[n] = static_cast<int32_t>(start.back());
}

// Slice k writes the ends of its words behind its cursors (the keys
// computed again).
void place_slice(PatternBuild& build, const MaskTable& masked_code, const SequenceData& text,
                 const Slices& slices, int64_t k) {
  std::vector<int32_t>& cursor = build.counts[static_cast<std::size_t>(k)];
  int32_t* ends = build.index.ends.get();
  const int32_t span = build.seed.span;
  for_each_key(build, masked_code, text, slices.begin(k), slices.end(k, text.size),
               [&](int64_t i, uint32_t key) {
                 if (key != NO_WORD && cursor[key] != EXCLUDED)
                   ends[cursor[key]++] = static_cast<int32_t>(i) + span;
               });
}

}  // namespace

std::vector<uint32_t> sorted_excluded_keys(const CompiledSeed& seed) {
  std::vector<uint32_t> keys = low_complexity_keys(seed);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

int64_t text_index_bytes(const SeedTable& seeds, const SequenceData& text) {
  int64_t total = 0;
  for (int s = 0; s < seeds.nb_patterns; ++s) {
    if (seeds.weights[s] > TEXT_INDEX_WEIGHT_MAX || seeds.weights[s] < 0) return -1;
    const int64_t keys = (int64_t{1} << seeds.weights[s]) + 1;
    total += static_cast<int64_t>(sizeof(int32_t)) * (keys + text.size);
  }
  return total;
}

int64_t text_index_work_bytes(const SeedTable& seeds, const SequenceData& text, int threads) {
  const int64_t slices = slices_of(text.size, threads, heaviest_weight(seeds)).count;
  int64_t total = 0;
  for (int s = 0; s < seeds.nb_patterns; ++s) {
    const int64_t keys = int64_t{1} << std::clamp(seeds.weights[s], 0, TEXT_INDEX_WEIGHT_MAX);
    total += static_cast<int64_t>(sizeof(int32_t)) * slices * keys;
  }
  return total;
}

// Counting sort of the word ends of every pattern by key, in parallel:
// each slice of the text computes its keys and counts them in tables of its
// own, then places its words behind its own cursors, so that every key's
// ends come out increasing whatever the number of slices. The excluded
// keys' words are dropped.
TextIndex build_text_index(const SeedTable& seeds, const MaskTable& masked_code,
                           const SequenceData& text, int threads) {
  const Slices slices = slices_of(text.size, threads, heaviest_weight(seeds));
  std::vector<PatternBuild> builds(static_cast<std::size_t>(seeds.nb_patterns));
  TextIndex index;
  for (int s = 0; s < seeds.nb_patterns; ++s) {
    PatternBuild& build = builds[static_cast<std::size_t>(s)];
    build.seed = compile_seed(seeds, s);
    pack_seeds({build.seed}, build.seed.span - 1, build.packed);  // no tables: too long a span
    index.excluded_keys.push_back(sorted_excluded_keys(build.seed));
    build.counts.resize(static_cast<std::size_t>(slices.count));
    build.ranges = slices_of_keys(std::size_t{1} << build.seed.weight, threads);
    build.range_words.resize(static_cast<std::size_t>(slices.count));
  }
  for (std::size_t s = 0; s < builds.size(); ++s) builds[s].excluded = &index.excluded_keys[s];
  for_each_slice(slices, [&](int64_t k) {
    for (PatternBuild& build : builds) count_slice(build, masked_code, text, slices, k);
  });
  for (PatternBuild& build : builds) place_offsets(build);
  for_each_slice(slices, [&](int64_t k) {
    for (PatternBuild& build : builds) place_slice(build, masked_code, text, slices, k);
  });
  auto storage = std::make_shared<std::vector<BuiltLists>>();
  for (PatternBuild& build : builds) {
    const std::size_t keys = build.index.first.size() - 1;
    index.patterns.push_back(TextKeyList{build.index.first.data(), build.index.ends.get(), keys});
    storage->push_back(std::move(build.index));  // moving keeps the arrays where they are
  }
  index.storage = std::move(storage);
  return index;
}

}  // namespace vesk
