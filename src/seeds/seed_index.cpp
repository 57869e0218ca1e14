#include "seeds/seed_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "core/fatal.h"
#include "core/threads.h"
#include "stats/low_complexity.h"

namespace vesk {

namespace {

constexpr const char* FUNCTION_NAME = "CreateKeyList";
constexpr int32_t EMPTY = -1;  // no position: key without words, position without a word
constexpr int NB_BINS = 32;
constexpr double TRIM_EPSILON = 1e-32;

using Positions = std::vector<int32_t>;

// Returns a work array's memory at once, not when the function ends.
void release(Positions& array) { Positions().swap(array); }

// The work arrays, allocated in this order and each freed as soon as the
// build no longer needs it:
//   first    n + 1   -1 (key not seen), EXCLUDED_KEY, or the key's first
//                    position while filing; becomes the final offsets;
//   count    n       positions filed per key, freed after trimming;
//   list     L + 1   list[p] = key of the filed word ending at p, else -1;
//                    freed once the positions are in place.
// Filing records each word's key at its end position instead of linking it
// behind the key's previous position; the positions are then put in place
// by one counting pass, which reads `list` in order rather than chasing
// links across it (about four times faster on a 5 Mb sequence) and gives the
// same array: positions grouped by key, increasing within a key, and needs
// no per-key chain tail.
struct FilingArrays {
  Positions first;
  Positions count;
  Positions list;
  int64_t total = 0;
};

// Words are filed FILING_AHEAD words after their key's slots are
// prefetched: the slots of a large table are random loads from memory,
// which this overlaps. Words are still filed in position order.
constexpr int64_t FILING_AHEAD = 16;

// Calls file(p, k) for the word starts [from, to) as for_each_unmasked_word
// does, in order, each FILING_AHEAD words after the slots of its key in
// first and counts were fetched.
template <class File>
void file_ahead(const CompiledSeed& seed, const PackedSeeds& packed, const MaskTable& masked_code,
                const uint8_t* sequence, int32_t from, int32_t to, const int32_t* first,
                const int32_t* counts, File file) {
  std::array<std::pair<int32_t, int32_t>, FILING_AHEAD> pending;
  int64_t seen = 0;
  for_each_unmasked_word(seed, packed, masked_code, sequence, from, to, [&](int32_t p, int32_t k) {
    __builtin_prefetch(first + k, 1);
    __builtin_prefetch(counts + k, 1);
    std::pair<int32_t, int32_t>& slot = pending[static_cast<std::size_t>(seen % FILING_AHEAD)];
    if (seen >= FILING_AHEAD) file(slot.first, slot.second);
    slot = {p, k};
    ++seen;
  });
  for (int64_t i = std::max<int64_t>(0, seen - FILING_AHEAD); i < seen; ++i) {
    const std::pair<int32_t, int32_t>& slot = pending[static_cast<std::size_t>(i % FILING_AHEAD)];
    file(slot.first, slot.second);
  }
}

// Above this many words per thread, the words are filed on several
// threads (each slice of starts into counts of its own), and put in place
// by as many; below, the threads would cost more than they save.
constexpr int64_t PARALLEL_WORDS_PER_THREAD = 1 << 18;

// The filing of one slice of the word starts by one of several threads:
// list[p] = key for its words (their ends are its own), counts[k] its
// words under key k, then, while the positions are put in place, the next
// place of its positions of key k.
struct SliceFiling {
  int32_t from = 0, to = 0;  // word starts
  Positions counts;
  int64_t total = 0;
};

// The parallel filing: what file_words does, in the first, count, list
// and total of a, with first[k] = 0 for a key seen (file_words keeps its
// first position there; only its sign is read later).
void file_slices(const CompiledSeed& seed, const PackedSeeds& packed, const MaskTable& masked_code,
                 const uint8_t* sequence, std::vector<SliceFiling>& slices, FilingArrays& a) {
  run_on_threads(slices.size(), [&](std::size_t t) {
    SliceFiling& slice = slices[t];
    slice.counts = allocate_vector<int32_t>(a.count.size(), 0, "count", FUNCTION_NAME);
    file_ahead(seed, packed, masked_code, sequence, slice.from, slice.to, a.first.data(),
               slice.counts.data(), [&](int32_t p, int32_t k) {
                 if (a.first[k] == EXCLUDED_KEY) return;
                 a.list[p] = k;
                 ++slice.counts[k];
                 ++slice.total;
               });
  });
  const std::size_t n = a.count.size();
  run_on_threads(slices.size(), [&](std::size_t t) {
    for (std::size_t k = n * t / slices.size(); k < n * (t + 1) / slices.size(); ++k) {
      int32_t count = 0;
      for (const SliceFiling& slice : slices) count += slice.counts[k];
      a.count[k] = count;
      if (a.first[k] != EXCLUDED_KEY && count > 0) a.first[k] = 0;
    }
  });
  for (const SliceFiling& slice : slices) a.total += slice.total;
}

// Files the end position of every unmasked, non-excluded word under its
// key.
void file_words(const CompiledSeed& seed, const MaskTable& masked_code, const uint8_t* sequence,
                int32_t words, FilingArrays& a) {
  PackedSeeds packed;
  if (words >= PACKED_WORDS_MIN) pack_seeds({seed}, seed.span - 1, packed);
  file_ahead(seed, packed, masked_code, sequence, 0, words, a.first.data(), a.count.data(),
             [&a](int32_t p, int32_t k) {
               int32_t& head = a.first[k];
               if (head == EXCLUDED_KEY) return;
               if (head == EMPTY) head = p;
               a.list[p] = k;
               ++a.count[k];
               ++a.total;
             });
}

// Bin of a count: 0 for counts 0 and 1, i for counts in [2^i, 2^(i+1)).
int count_bin(int32_t c) {
  return c <= 1 ? 0 : static_cast<int>(std::bit_width(static_cast<uint32_t>(c))) - 1;
}

// Largest count a key may keep, from the histogram of the key counts by
// bin: the keys of the bins above the cut bin go, where the cut bin is the
// smallest i whose running total of keys exceeds
//   T = n * (1 - (1e-32 + trim) / sqrt(n)),
// so that fewer than (1e-32 + trim) * sqrt(n) keys are dropped. No cut
// (every count kept) when no running total exceeds T.
int64_t trim_limit(const std::array<int64_t, NB_BINS>& histogram, std::size_t n, double trim) {
  const double keys = static_cast<double>(n);
  const double trim_threshold = keys * (1.0 - (TRIM_EPSILON + trim) / std::sqrt(keys));
  int64_t running = 0;
  for (int i = 0; i < NB_BINS; ++i) {
    running += histogram[i];
    if (static_cast<double>(running) > trim_threshold) return (int64_t{1} << (i + 1)) - 1;
  }
  return std::numeric_limits<int64_t>::max();
}

int64_t trim_limit(const Positions& count, std::size_t n, double trim) {
  std::array<int64_t, NB_BINS> histogram{};
  for (std::size_t k = 0; k < n; ++k) ++histogram[count_bin(count[k])];
  return trim_limit(histogram, n, trim);
}

// Leaves in first[k] the count of every kept key and -1 for the keys that
// are empty, excluded or trimmed.
void trim_keys(FilingArrays& a, std::size_t n, double trim, int32_t& keys_removed) {
  const int64_t limit = trim_limit(a.count, n, trim);
  for (std::size_t k = 0; k < n; ++k) {
    if (a.first[k] < 0) {
      a.first[k] = EMPTY;
    } else if (a.count[k] > limit) {
      a.first[k] = EMPTY;
      a.total -= a.count[k];
      if (keys_removed < std::numeric_limits<int32_t>::max()) ++keys_removed;
    } else {
      a.first[k] = a.count[k];
    }
  }
}

// The counts of the kept keys in first become the ends of their ranges
// (running sums); returns the total.
int32_t set_range_ends(FilingArrays& a, std::size_t n) {
  int32_t end = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (a.first[k] == EMPTY) continue;
    end += a.first[k];
    a.first[k] = end;
  }
  return end;
}

// Keys without positions take the start of the next key.
void fill_empty_keys(FilingArrays& a, std::size_t n) {
  for (std::size_t k = n; k-- > 0;)
    if (a.first[k] == EMPTY) a.first[k] = a.first[k + 1];
}

// The array of the kept positions, in three bytes each when the sequence
// has at most 2^24 positions.
PackedPositions allocate_packed(const FilingArrays& a) {
  PackedPositions listcompress;
  if (a.list.size() <= (std::size_t{1} << 24))
    listcompress.width = 3, listcompress.mask = 0xFFFFFFu;
  const auto width = static_cast<std::size_t>(listcompress.width);
  listcompress.bytes = allocate_vector<uint8_t>(
      (static_cast<std::size_t>(a.total) + 1) * width + PackedPositions::SPARE, 0, "listcompress",
      FUNCTION_NAME);
  return listcompress;
}

// Puts the positions of the kept keys in place, key by key in increasing
// order:
//   first[k] = sum of the counts of the kept keys below k,
// and first[n] = total. Each kept key first receives the end of its range
// (running sum of counts); the positions, visited from the last down, are
// written in front of their key's cursor, so they come out increasing and
// the cursor ends at the start of the range. Keys without positions then
// take the start of the next key.
PackedPositions compress(FilingArrays& a, std::size_t n) {
  PackedPositions listcompress = allocate_packed(a);
  const auto width = static_cast<std::size_t>(listcompress.width);
  uint8_t* const bytes = listcompress.bytes.data();
  a.first[n] = set_range_ends(a, n);
  for (std::size_t p = a.list.size(); p-- > 0;) {
    const int32_t k = a.list[p];
    if (k == EMPTY || a.first[k] == EMPTY) continue;
    write_position(bytes + static_cast<std::size_t>(--a.first[k]) * width, static_cast<uint32_t>(p),
                   listcompress.width);
  }
  fill_empty_keys(a, n);
  return listcompress;
}

// compress for a parallel filing: key k's range starts where the
// sequential pass puts it; within it, each slice's positions follow those
// of the slices before (the slices are in position order), written by the
// slice's own thread.
PackedPositions compress_slices(FilingArrays& a, std::size_t n, int32_t span,
                                std::vector<SliceFiling>& slices) {
  PackedPositions listcompress = allocate_packed(a);
  const auto width = static_cast<std::size_t>(listcompress.width);
  uint8_t* const bytes = listcompress.bytes.data();
  a.first[n] = set_range_ends(a, n);
  // Back from the end of key k's range, each slice (the last first) gets
  // the place of its first position under k; the range starts at the
  // first slice's.
  run_on_threads(slices.size(), [&](std::size_t t) {
    for (std::size_t k = n * t / slices.size(); k < n * (t + 1) / slices.size(); ++k) {
      if (a.first[k] == EMPTY) continue;
      for (auto slice = slices.rbegin(); slice != slices.rend(); ++slice)
        a.first[k] = slice->counts[k] = a.first[k] - slice->counts[k];
    }
  });
  run_on_threads(slices.size(), [&](std::size_t t) {
    SliceFiling& slice = slices[t];
    for (int64_t p = int64_t{slice.from} + span; p < int64_t{slice.to} + span; ++p) {
      const int32_t k = a.list[static_cast<std::size_t>(p)];
      if (k == EMPTY || a.first[k] == EMPTY) continue;
      write_position(bytes + static_cast<std::size_t>(slice.counts[k]++) * width,
                     static_cast<uint32_t>(p), listcompress.width);
    }
    release(slice.counts);
  });
  fill_empty_keys(a, n);
  return listcompress;
}

// The words of build_word_list before trimming: every unmasked word whose
// key is not excluded, sorted by key, then end.
std::vector<KeyedWord> filed_words(const CompiledSeed& seed, const MaskTable& masked_code,
                                   const std::vector<uint32_t>& excluded, const uint8_t* sequence,
                                   int32_t words) {
  std::vector<uint64_t> packed;
  packed.reserve(static_cast<std::size_t>(std::max(words, 0)));
  for_each_unmasked_word(seed, masked_code, sequence, words, [&](int32_t p, int32_t key) {
    const auto k = static_cast<uint32_t>(key);
    if (std::binary_search(excluded.begin(), excluded.end(), k)) return;
    packed.push_back((uint64_t{k} << 32) | static_cast<uint32_t>(p));
  });
  std::sort(packed.begin(), packed.end());
  std::vector<KeyedWord> list(packed.size());
  for (std::size_t i = 0; i < packed.size(); ++i)
    list[i] = KeyedWord{static_cast<int32_t>(packed[i] >> 32), static_cast<int32_t>(packed[i])};
  return list;
}

// Number of words of the key run starting at i.
std::size_t key_run(const std::vector<KeyedWord>& list, std::size_t i) {
  std::size_t j = i;
  while (j < list.size() && list[j].key == list[i].key) ++j;
  return j - i;
}

}  // namespace

std::vector<KeyedWord> build_word_list(const SeedTable& seeds, const MaskTable& masked_code,
                                       const std::vector<uint32_t>& excluded_keys, double trim,
                                       const uint8_t* sequence, int32_t length, int s,
                                       int32_t& keys_removed) {
  const CompiledSeed seed = compile_seed(seeds, s);
  if (seed.weight < 0 || seed.weight > SEED_WEIGHT_MAX) allocation_error("first", FUNCTION_NAME);
  const std::size_t n = std::size_t{1} << seed.weight;
  const int32_t words = std::max(0, std::max(length, 0) - seed.span + 1);
  std::vector<KeyedWord> list = filed_words(seed, masked_code, excluded_keys, sequence, words);
  // Keys without words or with one fall in bin 0, as in build_key_list.
  std::array<int64_t, NB_BINS> histogram{};
  histogram[0] = static_cast<int64_t>(n);
  for (std::size_t i = 0; i < list.size();) {
    const std::size_t run = key_run(list, i);
    if (run > 1) {
      --histogram[0];
      ++histogram[count_bin(static_cast<int32_t>(run))];
    }
    i += run;
  }
  const int64_t limit = trim_limit(histogram, n, trim);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size();) {
    const std::size_t run = key_run(list, i);
    if (static_cast<int64_t>(run) > limit) {
      if (keys_removed < std::numeric_limits<int32_t>::max()) ++keys_removed;
    } else {
      std::copy(list.begin() + static_cast<std::ptrdiff_t>(i),
                list.begin() + static_cast<std::ptrdiff_t>(i + run),
                list.begin() + static_cast<std::ptrdiff_t>(kept));
      kept += run;
    }
    i += run;
  }
  list.resize(kept);
  return list;
}

KeyList build_key_list(const SeedTable& seeds, const MaskTable& masked_code, double trim,
                       const uint8_t* sequence, int32_t length, int s, int32_t& keys_removed,
                       int threads) {
  const CompiledSeed seed = compile_seed(seeds, s);
  // 2^weight slots cannot be had beyond this weight: the first key-sized
  // array fails as an allocation would.
  if (seed.weight < 0 || seed.weight > SEED_WEIGHT_MAX) allocation_error("first", FUNCTION_NAME);
  const std::size_t n = std::size_t{1} << seed.weight;
  const int32_t codes = length < 0 ? 0 : length;
  // Words start at 0 .. codes - span; their count, like every position and
  // offset of the index, must fit in 32 bits (it can only fail for an empty
  // pattern over 2^31 - 1 codes, whose `list` is out of reach anyway).
  const int64_t words = std::max<int64_t>(0, int64_t{codes} - seed.span + 1);
  const std::size_t positions = static_cast<std::size_t>(codes) + 1;

  FilingArrays a;
  a.first = allocate_vector<int32_t>(n + 1, EMPTY, "first", FUNCTION_NAME);
  a.count = allocate_vector<int32_t>(n, 0, "count", FUNCTION_NAME);
  if (words > std::numeric_limits<int32_t>::max()) allocation_error("list", FUNCTION_NAME);
  a.list = allocate_vector<int32_t>(positions, EMPTY, "list", FUNCTION_NAME);

  for (const uint32_t key : low_complexity_keys(seed)) a.first[key] = EXCLUDED_KEY;
  const std::size_t nb_slices = static_cast<std::size_t>(
      std::clamp<int64_t>(words / PARALLEL_WORDS_PER_THREAD, 1, std::max(1, threads)));
  std::vector<SliceFiling> slices;
  if (nb_slices == 1) {
    file_words(seed, masked_code, sequence, static_cast<int32_t>(words), a);
  } else {
    PackedSeeds packed;
    pack_seeds({seed}, seed.span - 1, packed);
    for (std::size_t t = 0; t < nb_slices; ++t)
      slices.push_back(SliceFiling{
          static_cast<int32_t>(words * static_cast<int64_t>(t) / static_cast<int64_t>(nb_slices)),
          static_cast<int32_t>(words * static_cast<int64_t>(t + 1) /
                               static_cast<int64_t>(nb_slices)),
          {},
          0});
    file_slices(seed, packed, masked_code, sequence, slices, a);
  }
  trim_keys(a, n, trim, keys_removed);
  release(a.count);
  KeyList index;
  index.listcompress = slices.empty() ? compress(a, n) : compress_slices(a, n, seed.span, slices);
  release(a.list);
  index.first = std::move(a.first);
  return index;
}

}  // namespace vesk
