// The scan of a strand search: see scan.h.
#include "seeds/scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "align/align_chain.h"
#include "core/cache_line.h"
#include "core/context.h"
#include "core/fatal.h"
#include "core/seed_patterns.h"
#include "core/work_team.h"
#include "seeds/band_probe.h"
#include "seeds/chain_pool.h"
#include "seeds/chaining.h"
#include "seeds/hit_count.h"
#include "seeds/packed_keys.h"
#include "seeds/seed_index.h"
#include "seeds/text_index.h"
#include "sequence/reverse.h"

namespace vesk {

namespace {

constexpr int64_t NO_QUERY_LIMIT = std::numeric_limits<int64_t>::max();
constexpr int32_t DOTS_PER_STRAND_OF_TWO = 40;

// One range of the text file.
struct TextChunk {
  int64_t start = 0;  // in the text file
  const uint8_t* data = nullptr;
  int32_t length = 0;
};

// One pattern as the scan's inner loops read it: its index as plain arrays.
struct Lane {
  const int32_t* first;      // KeyList::first
  const uint8_t* positions;  // KeyList::listcompress, entries of position_width bytes
  int32_t position_width;
  uint32_t position_mask;
  int32_t span;
};

// Progress dots of one strand search, for done out of total units of work:
// the positions of the text file and, when they are known before the scan,
// the seed hits (on tandem repeats the hits, not the positions, take the
// time).
struct ProgressDots {
  int32_t query_chunk = 0;
  int32_t printed = 0;
  int64_t hits_total = 0;
};

// Hits counted in the progress at most: beyond, the positions would not show.
constexpr int64_t PROGRESS_HITS_MAX = int64_t{1} << 50;

void print_progress(const RunContext& context, ProgressDots& dots, int64_t done, int64_t total) {
  const Settings& s = context.settings;
  if (s.quiet) return;
  const double limit = s.selected_chunk == 0
                           ? context.dots[dots.query_chunk]
                           : (s.strand_mode == 2 ? DOTS_PER_STRAND_OF_TWO : DOTS_PER_RUN);
  while (dots.printed < limit &&
         static_cast<double>(total) * dots.printed < static_cast<double>(done) * limit) {
    std::fputc('.', stderr);
    std::fflush(nullptr);
    ++dots.printed;
  }
}

// Everything the scan of the text needs.
struct Scan {
  const RunContext& context;
  ChainingState& state;
  StageTimes& times;
  ProgressDots progress;
  const std::vector<CompiledSeed>& seeds;
  const HandOverObserver& observer;
  int64_t text_size;
  ChainPool& chain_pool;
  std::vector<Lane> lanes;
  // The key tables of the packed window (see PackedSeeds), built once per
  // search; windowed is false when a span does not fit in the window.
  PackedSeeds packed;
  int32_t newest = 0;  // window position of the newest base: the longest span - 1
  bool windowed = false;
  // query_limit(e) = limit_sign * e + limit_base (see set_query_limit).
  int64_t limit_sign = 0;
  int64_t limit_base = 0;
};

// Exclusive bound on the query word ends a text word ending at e may pair
// with (the positions of a key are increasing, so the walk stops at it):
// the reverse self comparison keeps the copy whose text word lies left of
// the forward image of the query word (q < n - e); the forward one keeps
// one copy of each repeat and skips pairs closer than -T (q < e - T).
void set_query_limit(Scan& scan) {
  switch (scan.state.variant) {
    case SearchVariant::SelfReverse:
      scan.limit_sign = -1;
      scan.limit_base = scan.state.m;
      return;
    case SearchVariant::SelfForward:
      scan.limit_sign = 1;
      scan.limit_base = -static_cast<int64_t>(scan.context.settings.tandem);
      return;
    case SearchVariant::QueryVsText:
      break;
  }
  scan.limit_sign = 0;
  scan.limit_base = NO_QUERY_LIMIT;
}

int64_t query_limit(const Scan& scan, int32_t e) { return scan.limit_sign * e + scan.limit_base; }

// The keys of the text words are computed, and the memory their hits will
// touch is fetched, ahead of the hits' processing: a hit's probe reads
// entries of the diagonal table that are almost never in the cache. The
// keys and the position lists are fetched a few positions ahead; the
// hits themselves pass through a short queue (HitQueue), their diagonal
// entries fetched when they enter it and read when they leave it
// HIT_QUEUE hits later, so that a steady number of fetches is in flight
// whatever the number of hits per position. Only the timing changes: the
// hits are processed in the same order, with the same tables.
constexpr int32_t KEYS_AHEAD = 12;  // keys computed, their index entries fetched
constexpr int32_t LISTS_AHEAD = 8;  // their position lists fetched
constexpr int32_t KEY_RING = 16;    // power of two above KEYS_AHEAD
constexpr int32_t HIT_QUEUE = 16;   // hits in flight, a power of two
constexpr int32_t MAX_LIST_LINES = 4;

// A hint only; the empty volatile statement keeps the compiler from
// deleting loops that do nothing but fetch.
void prefetch(const void* address) {
  __builtin_prefetch(address, 1, 3);
  asm volatile("");
}

// Key of a text word and, once found, its list of query positions
// (empty: null).
struct RingEntry {
  int32_t key = NO_KEY;
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};

// Keys of the text words of the last KEY_RING positions, NO_KEY where the
// word does not fit before the next masked code or the end of the chunk.
class KeyRing {
 public:
  // For the positions from first on.
  KeyRing(const Scan& scan, const TextChunk& chunk, int32_t first = 0)
      : scan_(scan),
        chunk_(chunk),
        nb_seeds_(scan.seeds.size()),
        keys_(static_cast<std::size_t>(KEY_RING) * nb_seeds_),
        window_keys_(nb_seeds_ + SEEDS_PER_GROUP),
        next_fed_(first) {}

  // Computes the keys of position a (positions one after the other from
  // first).
  void compute(int32_t a) {
    next_masked_ = next_masked_ < a ? next_masked_code(a) : next_masked_;
    const int64_t room = static_cast<int64_t>(next_masked_) - a;
    if (scan_.windowed) {
      for (; next_fed_ <= static_cast<int64_t>(a) + scan_.newest; ++next_fed_)
        window_ = (window_ << 2) |
                  (next_fed_ < chunk_.length ? CODE_TO_BASE[chunk_.data[next_fed_]] : 0u);
      packed_seed_keys(scan_.packed, window_, window_keys_.data());
    }
    RingEntry* row = row_at(a);
    for (std::size_t s = 0; s < nb_seeds_; ++s) {
      const Lane& lane = scan_.lanes[s];
      RingEntry& entry = row[s];
      entry.begin = entry.end = nullptr;
      if (lane.span > room) {
        entry.key = NO_KEY;
        continue;
      }
      entry.key =
          scan_.windowed ? window_keys_[s] : unmasked_seed_key(scan_.seeds[s], chunk_.data + a);
      prefetch(lane.first + entry.key);
    }
  }
  // Finds the position lists of the keys of position a (computed, their
  // index entries fetched).
  void find_lists(int32_t a) {
    RingEntry* row = row_at(a);
    for (std::size_t s = 0; s < nb_seeds_; ++s) {
      RingEntry& entry = row[s];
      if (entry.key == NO_KEY) continue;
      const Lane& lane = scan_.lanes[s];
      entry.begin = lane.positions + std::ptrdiff_t{lane.first[entry.key]} * lane.position_width;
      entry.end = lane.positions + std::ptrdiff_t{lane.first[entry.key + 1]} * lane.position_width;
    }
  }
  std::size_t size() const { return nb_seeds_; }
  const RingEntry* keys_at(int32_t a) const {
    return keys_.data() + static_cast<std::size_t>(a & (KEY_RING - 1)) * nb_seeds_;
  }

 private:
  RingEntry* row_at(int32_t a) {
    return keys_.data() + static_cast<std::size_t>(a & (KEY_RING - 1)) * nb_seeds_;
  }
  int32_t next_masked_code(int32_t from) const {
    const MaskTable& masked = scan_.context.masked_code;
    while (from < chunk_.length && !masked[chunk_.data[from]]) ++from;
    return from;
  }

  const Scan& scan_;
  const TextChunk& chunk_;
  std::size_t nb_seeds_;
  std::vector<RingEntry> keys_;
  int32_t next_masked_ = -1;  // first masked code at or after the last position computed
  // The packed window of bases, when scan_.windowed: it holds the bases up
  // to position a + scan_.newest after compute(a), next_fed_ being the next
  // position to enter it.
  std::vector<int32_t> window_keys_;  // the keys read from the window, room for a whole group
  uint64_t window_ = 0;
  int64_t next_fed_ = 0;
};

// Finds and fetches the position lists of the keys of position a.
void prefetch_lists(KeyRing& ring, int32_t a) {
  ring.find_lists(a);
  const RingEntry* entries = ring.keys_at(a);
  for (const RingEntry* entry = entries; entry != entries + ring.size(); ++entry) {
    const char* line = reinterpret_cast<const char*>(entry->begin);
    const char* end = reinterpret_cast<const char*>(entry->end);
    for (int k = 0; k < MAX_LIST_LINES && line < end; ++k, line += CACHE_LINE) prefetch(line);
  }
}

// Hits between the index walk and their processing, first in first out.
// A hit entering the queue has the diagonal entries its probe will read
// fetched, d0 - delta to d0 + delta (at most two cache lines), and the
// presence bit of d0 in the last-tuple table that a lone hit clears.
class HitQueue {
 public:
  explicit HitQueue(const Scan& scan) : scan_(scan) {}

  void push(int32_t e, int32_t q, int32_t span) {
    if (count_ == HIT_QUEUE) pop();
    const ChainingState& state = scan_.state;
    const int64_t d0 = static_cast<int64_t>(e) - q + state.origin.diag_offset;
    const int64_t delta = scan_.context.delta;
    prefetch(state.last_tuple_pos_with_diag.data() + state.slot(d0 - delta));
    prefetch(state.last_tuple_pos_with_diag.data() + state.slot(d0 + delta));
    prefetch(state.last_tuple_ptr_with_diag.presence_address(state.slot(d0)));
    hits_[(first_ + count_) & (HIT_QUEUE - 1)] = Pending{e, q, span};
    ++count_;
  }
  // Processes every hit still queued.
  void flush() {
    while (count_ > 0) pop();
  }

 private:
  struct Pending {
    int32_t e, q, span;
  };
  void pop() {
    const Pending hit = hits_[first_];
    first_ = (first_ + 1) & (HIT_QUEUE - 1);
    --count_;
    process_hit(scan_.state, hit.e, hit.q, hit.span);
  }

  const Scan& scan_;
  std::array<Pending, HIT_QUEUE> hits_{};
  int32_t first_ = 0;
  int32_t count_ = 0;
};

// Every pattern, in table order, on the text word starting at p: its hits
// enter the queue.
void hits_at(const Scan& scan, const KeyRing& ring, HitQueue& queue, int32_t p) {
  const RingEntry* entries = ring.keys_at(p);
  for (std::size_t s = 0; s < ring.size(); ++s) {
    const Lane& lane = scan.lanes[s];
    const int32_t e = p + lane.span;
    const int64_t limit = query_limit(scan, e);
    for (const uint8_t* at = entries[s].begin; at != entries[s].end; at += lane.position_width) {
      const int32_t q = read_position(at, lane.position_mask);
      if (q >= limit) break;
      queue.push(e, q, lane.span);
    }
  }
}

void observe(const Scan& scan, int32_t position, bool final, const TupleList* batch) {
  if (scan.observer) scan.observer(HandOver{scan.state.origin.text_chunk, position, final, batch});
}

// One hand-over point: at scan position p (a multiple of HANDOVER_PERIOD)
// the ready chains go to the chain pool; at the end of a text chunk
// (final, p = its length) every remaining chain goes, and the scan waits
// for every batch before it moves on.
void hand_over_chains(Scan& scan, const TextChunk& chunk, int32_t p, bool final) {
  const int64_t hits_done = std::min(scan.state.hits_processed, scan.progress.hits_total);
  print_progress(scan.context, scan.progress, chunk.start + p + hits_done,
                 scan.text_size + scan.progress.hits_total);
  BatchContents& contents = scan.chain_pool.next_batch();
  TupleList* batch = collect_ready_chains(scan.state, p, final, &contents);
  observe(scan, p, final, batch);
  // Most periodic points have little or nothing to align: the stage clocks,
  // a system call each, are read only around the final pass and the batches
  // too large to be aligned inline (a small one counts as chaining time).
  const bool timed = final || contents.chains.size() > INLINE_CHAINS;
  if (timed) scan.times.charge(scan.times.chain);
  scan.chain_pool.start(scan.context,
                        SequencePair{scan.state.query, scan.state.m, chunk.data, chunk.length},
                        scan.state.origin);
  if (final) scan.chain_pool.join();
  if (timed) scan.times.charge(scan.times.align);
}

void scan_chunk(Scan& scan, const TextChunk& chunk) {
  begin_text_chunk(scan.state, chunk.data, chunk.length);
  KeyRing ring(scan, chunk);
  HitQueue queue(scan);
  for (int32_t a = 0; a < std::min(KEYS_AHEAD, chunk.length); ++a) ring.compute(a);
  for (int32_t a = 0; a < std::min(LISTS_AHEAD, chunk.length); ++a) ring.find_lists(a);
  for (int32_t p = 0; p < chunk.length; ++p) {
    if (p < chunk.length - KEYS_AHEAD) ring.compute(p + KEYS_AHEAD);
    if (p < chunk.length - LISTS_AHEAD) prefetch_lists(ring, p + LISTS_AHEAD);
    hits_at(scan, ring, queue, p);
    if (p % HANDOVER_PERIOD == 0) {
      queue.flush();  // every hit up to p is processed before the hand-over
      hand_over_chains(scan, chunk, p, false);
    }
  }
  queue.flush();
  hand_over_chains(scan, chunk, chunk.length, true);
}

// Hits this many times what the lengths explain, and at least this many
// (a fraction of a second of scan), make a search worth a warning.
constexpr double COSTLY_HITS_FACTOR = 100.0;
constexpr double COSTLY_HITS_MIN = 1e7;

// The hits a strand search will make, and what random sequences of its
// lengths (and a homology along them) would give. The text's key counts
// come from the run context, or from the text index when there is one; a
// seed counted by neither is left out.
struct HitCost {
  int64_t hits = 0;
  double expected = 0.0;
};

HitCost hit_cost(const RunContext& context, const StrandInput& input,
                 const std::vector<CompiledSeed>& seeds, const std::vector<KeyList>& indexes,
                 const std::vector<TextChunk>& chunks, const TextIndex* text_index) {
  HitCost cost;
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    const bool counted = s < context.text_key_counts.size() && !context.text_key_counts[s].empty();
    if (!counted && text_index == nullptr) continue;
    const int64_t seed_hits = counted
                                  ? count_hits(indexes[s], context.text_key_counts[s])
                                  : count_hits_through_offsets(indexes[s], text_index->patterns[s]);
    cost.hits = seed_hits > std::numeric_limits<int64_t>::max() - cost.hits
                    ? std::numeric_limits<int64_t>::max()
                    : cost.hits + seed_hits;
    int64_t text_words = 0;
    for (const TextChunk& chunk : chunks)
      text_words += std::max(0, chunk.length - seeds[s].span + 1);
    const int64_t query_words = std::max(0, input.length - seeds[s].span + 1);
    cost.expected += expected_hits(seeds[s], query_words, text_words, context.base_freq);
  }
  return cost;
}

// Warns, before the scan, when the hits exceed by far what the lengths
// explain: over-represented words are about to make the search slow.
void warn_of_costly_hits(const RunContext& context, const StrandInput& input,
                         const HitCost& cost) {
  const double excess = static_cast<double>(cost.hits) / std::max(cost.expected, 1.0);
  if (static_cast<double>(cost.hits) < COSTLY_HITS_MIN || excess < COSTLY_HITS_FACTOR) return;
  if (!context.settings.quiet) std::fputc('\n', stderr);
  warning(format("query sequence \"%s\" (%s strand): %lld seed hits, %.0f times what random "
                 "sequences of these lengths would give: over-represented words (tandem "
                 "repeats, low-complexity regions) will make this search slow; trim them with "
                 "-t (e.g. -t 0.1), or soft-mask them and give -l",
                 context.first_file->chunkname[input.query_chunk].c_str(),
                 input.reverse == 1 ? "reverse" : "forward", static_cast<long long>(cost.hits),
                 excess)
              .c_str());
}

// Words whose index entries are fetched ahead of their use.
constexpr std::size_t WORDS_AHEAD = 8;

// The query chunk's words under every pattern, for the text index.
struct QueryWords {
  std::vector<std::vector<KeyedWord>> patterns;
  // Every word's entries in the index's ends, [from, to), in order.
  std::vector<std::pair<int32_t, int32_t>> ends;
  int64_t nb_hits = 0;  // hits the words make with the text's words
  int32_t keys_removed = 0;
};

QueryWords query_words(const RunContext& context, const StrandInput& input,
                       const TextIndex& text_index) {
  const Settings& settings = context.settings;
  QueryWords words;
  for (int s = 0; s < settings.seeds.nb_patterns; ++s) {
    words.patterns.push_back(build_word_list(
        settings.seeds, context.masked_code, text_index.excluded_keys[static_cast<std::size_t>(s)],
        settings.trim, input.sequence, input.length, s, words.keys_removed));
    const TextKeyList& index = text_index.patterns[static_cast<std::size_t>(s)];
    const std::vector<KeyedWord>& list = words.patterns.back();
    // The offsets of a word's key, then the ends they point to, are far
    // apart in the index: both are fetched some words ahead.
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i + WORDS_AHEAD < list.size()) prefetch(&index.first[list[i + WORDS_AHEAD].key]);
      const int32_t from = index.first[list[i].key], to = index.first[list[i].key + 1];
      words.nb_hits += to - from;
      words.ends.emplace_back(from, to);
      if (to > from) prefetch(index.ends + from);
    }
  }
  return words;
}

// A hit found through the text index is one number:
//   ((text word start in the file) << seed_bits | pattern) << query_bits | q,
// so that sorting the numbers gives the order in which the scan processes
// the hits (position, pattern in table order, query word end increasing).
struct IndexedHits {
  std::vector<uint64_t> hits;
  int query_bits = 0;
  int seed_bits = 0;
  uint64_t start(uint64_t hit) const { return hit >> (query_bits + seed_bits); }
  std::size_t pattern(uint64_t hit) const {
    return static_cast<std::size_t>((hit >> query_bits) & ((uint64_t{1} << seed_bits) - 1));
  }
  int32_t q(uint64_t hit) const {
    return static_cast<int32_t>(hit & ((uint64_t{1} << query_bits) - 1));
  }
};

int seed_bits_of(std::size_t nb_seeds) {
  return static_cast<int>(std::bit_width(nb_seeds > 0 ? nb_seeds - 1 : 0));
}

// Whether every hit of a query chunk of length m fits in one number.
bool hits_fit(int64_t text_size, std::size_t nb_seeds, int32_t m) {
  return std::bit_width(static_cast<uint64_t>(text_size)) + seed_bits_of(nb_seeds) +
             std::bit_width(static_cast<uint32_t>(m)) <=
         64;
}

// Least-significant-digit radix sort by key(value) on the bits in use, in
// as few passes of at most RADIX_BITS bits as they allow, the digits of
// even widths; other is the work buffer.
constexpr int RADIX_BITS = 12;

template <class T, class Key>
void radix_sort(std::vector<T>& values, std::vector<T>& other, Key key) {
  uint64_t all = 0;
  for (const T& v : values) all |= key(v);
  other.resize(values.size());
  const int bits = static_cast<int>(std::bit_width(all));
  const int passes = (bits + RADIX_BITS - 1) / RADIX_BITS;
  const int digit = passes == 0 ? RADIX_BITS : (bits + passes - 1) / passes;
  std::vector<std::size_t> offset((std::size_t{1} << digit) + 1);
  for (int shift = 0; shift < bits; shift += digit) {
    std::fill(offset.begin(), offset.end(), std::size_t{0});
    const uint64_t mask = (uint64_t{1} << digit) - 1;
    for (const T& v : values) ++offset[((key(v) >> shift) & mask) + 1];
    for (std::size_t d = 1; d < offset.size(); ++d) offset[d] += offset[d - 1];
    for (const T& v : values) other[offset[(key(v) >> shift) & mask]++] = v;
    values.swap(other);
  }
}

constexpr std::size_t WORD_LISTS_AHEAD = 8;

IndexedHits indexed_hits(const QueryWords& words, const TextIndex& text_index,
                         const std::vector<CompiledSeed>& seeds, int32_t m) {
  IndexedHits found;
  found.seed_bits = seed_bits_of(seeds.size());
  found.query_bits = static_cast<int>(std::bit_width(static_cast<uint32_t>(m)));
  found.hits.reserve(static_cast<std::size_t>(words.nb_hits));
  std::size_t w = 0;  // index in words.ends
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    const int32_t* ends = text_index.patterns[s].ends;
    const std::size_t seed_end = w + words.patterns[s].size();
    for (const KeyedWord& word : words.patterns[s]) {
      // The lists lie scattered in a text-long array: the ones a few words
      // on are loaded while this one is read.
      if (w + WORD_LISTS_AHEAD < seed_end)
        __builtin_prefetch(ends + words.ends[w + WORD_LISTS_AHEAD].first);
      const auto [from, to] = words.ends[w++];
      for (const int32_t* e = ends + from; e != ends + to; ++e) {
        const auto start = static_cast<uint64_t>(*e - seeds[s].span);
        found.hits.push_back(((start << found.seed_bits | s) << found.query_bits) |
                             static_cast<uint64_t>(word.end));
      }
    }
  }
  std::vector<uint64_t> buffer;
  radix_sort(found.hits, buffer, [](uint64_t hit) { return hit; });
  return found;
}

// The hand-over points the scan would reach before processing a hit at
// position p (those below p), performed as the scan performs them. While
// the chain list is empty a hand-over has nothing to do, so the points up
// to p are skipped (unless an observer watches every point).
//
// The banded scan processes the hits before a point in bulk: it gives the
// number of hits up to each point of the window (tally), which the
// progress shown at the point counts.
struct PointTally {
  int64_t window_start = 0;
  int64_t hits_before_window = 0;
  std::vector<int64_t> through;  // hits of the window up to its k-th point, inclusive

  int64_t hits_through(int64_t point) const {
    return hits_before_window +
           through[static_cast<std::size_t>((point - window_start) / HANDOVER_PERIOD)];
  }
};

void hand_over_before(Scan& scan, const TextChunk& chunk, int64_t p, int64_t& next_point,
                      const PointTally* tally = nullptr) {
  while (next_point < p) {
    if (scan.state.chain_head->next == nullptr && !scan.observer) {
      next_point = (p + HANDOVER_PERIOD - 1) / HANDOVER_PERIOD * HANDOVER_PERIOD;
      return;
    }
    if (tally != nullptr) scan.state.hits_processed = tally->hits_through(next_point);
    hand_over_chains(scan, chunk, static_cast<int32_t>(next_point), false);
    next_point += HANDOVER_PERIOD;
  }
}

// The hits of one text chunk (hits[from, to)) in the scan's order, with its
// hand-overs.
void replay_chunk(Scan& scan, const TextChunk& chunk, const IndexedHits& found, std::size_t from,
                  std::size_t to) {
  begin_text_chunk(scan.state, chunk.data, chunk.length);
  int64_t next_point = 0;
  for (std::size_t h = from; h < to; ++h) {
    const uint64_t hit = found.hits[h];
    const int32_t span = scan.lanes[found.pattern(hit)].span;
    const int64_t p = static_cast<int64_t>(found.start(hit)) - chunk.start;
    hand_over_before(scan, chunk, p, next_point);
    process_hit(scan.state, static_cast<int32_t>(p) + span, found.q(hit), span);
  }
  hand_over_before(scan, chunk, chunk.length, next_point);
  hand_over_chains(scan, chunk, chunk.length, true);
}

// Every text chunk in order, as the scan visits them; one without hits is
// passed over (the chain list is empty between chunks) unless observed.
void replay_hits(Scan& scan, const std::vector<TextChunk>& chunks, const IndexedHits& found) {
  std::size_t from = 0;
  for (const TextChunk& chunk : chunks) {
    const auto chunk_end = static_cast<uint64_t>(chunk.start + chunk.length);
    std::size_t to = from;
    while (to < found.hits.size() && found.start(found.hits[to]) < chunk_end) ++to;
    if (to > from || scan.observer) replay_chunk(scan, chunk, found, from, to);
    from = to;
    scan.state.origin.text_chunk += 1;
  }
  print_progress(scan.context, scan.progress, 1, 1);
}

// The banded scan of a long text chunk (band_probe.h): the text is taken
// window by window; in each window the hits of slices of the text are
// found on several threads and sorted by band of diagonals, each band's
// hits are probed on one thread against the band's own table, and the
// strand worker chains the hits that found an earlier one, in the order
// of the scan, with the hand-overs of the scan: the same chains, batches
// and alignments as the one-thread scan. The chaining checks the one
// assumption of the probe that it alone can check (a hit on its own
// diagonal before the previous hit's end lies inside that hit's block);
// should it fail, the chunk is searched again by the one-thread scan.

// Text positions of a window (a divisor or multiple of HANDOVER_PERIOD,
// small, as the hits of a window and the next are held at once: of
// BANDED_WINDOW or WIDE_WINDOW positions, see banded_window) and of a
// slice of it (each slice's key ring warms up on its own, and slices of
// 4,096, 2,048 and 1,024 positions made the genome pairs 2, 5 and 20 %
// slower).
constexpr int32_t BANDED_WINDOW = HANDOVER_PERIOD;
constexpr int32_t WIDE_WINDOW = 2 * BANDED_WINDOW;
constexpr int32_t BANDED_SLICE = 8192;
// A window's ends, up to its end plus the longest span, fit the 16 bits of
// a band table (spans are shorter than KEPT_BACK where the bands apply).
static_assert(WIDE_WINDOW + 2 * BandTable::KEPT_BACK <= int64_t{UINT16_MAX} + 1);
// Wide windows are used when the strand's hits, spread evenly on the text,
// give such a window at most this many: each band's table is then fetched
// once for twice the hits (the distant genome pair, 1.8 million hits per
// window, 4 % faster), and a window's hits and their work take about 19
// bytes each (its peak memory 219 -> 253 MB; the close pair, with 2.4
// million, reached 336 MB).
constexpr int64_t MAX_WIDE_WINDOW_HITS = 2'000'000;

int32_t banded_window(int64_t strand_hits, int64_t text_size) {
  const bool wide = text_size > 0 && strand_hits / text_size < MAX_WIDE_WINDOW_HITS / WIDE_WINDOW &&
                    strand_hits * WIDE_WINDOW / text_size <= MAX_WIDE_WINDOW_HITS;
  return wide ? WIDE_WINDOW : BANDED_WINDOW;
}

// The counts of a window by hand-over point: the points of the window (at
// its start, every HANDOVER_PERIOD), then the rest.
std::size_t window_point_slots(const BandLayout& layout) {
  return static_cast<std::size_t>(std::max(1, layout.window / layout.point_period)) + 1;
}
// Text chunks shorter than this many windows are scanned on one thread
// (the plasmids of a genome, of 100 to 125 kb, are banded: on one thread
// they took the last half second of a 6 s genome pair, its other threads
// idle).
constexpr int64_t BANDED_MIN_WINDOWS = 2;

// One slice of a window: its hits by band, each band's in the scan's
// order (a hit near a band's edge also goes, as a margin hit, to the band
// beyond the edge).
struct BandedSlice {
  std::vector<std::vector<BandHit>> bands;
};

// The band outputs of one window, then their merge: every band's hits that
// found an earlier one, in the scan's order, and the hits of the window up
// to each of its points.
struct BandedWindow {
  std::vector<std::vector<ProbedHit>> found;  // per band
  std::vector<std::vector<int64_t>> counted;  // per band, by point of the window
  std::vector<ProbedHit> merged, merge_buffer;
  std::vector<int64_t> through;
};

struct BandedScan {
  BandLayout layout;
  std::vector<int32_t> spans;
  std::vector<BandTable> tables;
  std::vector<BandedSlice> slices;
  std::array<BandedWindow, 2> windows;  // the window chained, the window probed
  WorkTeam& team;
  int64_t hits_chained = 0;
};

// The banded probe gives the one-thread scan's chains for the query-vs-text
// search with the default hit criterion, where a hit's probe depends on the
// earlier hits alone (join_probed_hit).
bool banded_scan_applies(const RunContext& context, SearchVariant variant,
                         const std::vector<CompiledSeed>& seeds, const TextChunk& chunk,
                         int band_bits) {
  int32_t longest = 0;
  for (const CompiledSeed& seed : seeds) longest = std::max(longest, seed.span);
  int32_t shortest = longest;
  for (const CompiledSeed& seed : seeds) shortest = std::min(shortest, seed.span);
  return variant == SearchVariant::QueryVsText && context.settings.hit_criterion != 1 &&
         band_bits > 0 && context.delta <= 100 && context.rho > longest + 1 &&
         context.rho + longest - shortest < BandTable::KEPT_BACK &&
         seeds.size() <= 255 && chunk.length >= BANDED_MIN_WINDOWS * BANDED_WINDOW;
}

BandLayout banded_layout(const Scan& scan, int band_bits, const std::vector<int32_t>& spans,
                         int32_t window) {
  const ChainingState& state = scan.state;
  BandLayout layout;
  layout.diag_mask = state.diag_mask;
  layout.band_bits = band_bits;
  layout.nb_bands = static_cast<int32_t>((uint64_t{state.diag_mask} + 1) >> band_bits);
  layout.delta = scan.context.delta;
  layout.rho = scan.context.rho;
  layout.longest_span = *std::max_element(spans.begin(), spans.end());
  layout.span_spread = layout.longest_span - *std::min_element(spans.begin(), spans.end());
  layout.diag_offset = state.origin.diag_offset;
  layout.m = state.m;
  layout.query_bits = static_cast<int>(std::bit_width(static_cast<uint32_t>(state.m)));
  layout.pattern_bits = seed_bits_of(spans.size());
  layout.spans = spans.data();
  layout.delta_shifts = scan.context.delta_shifts.data();
  layout.window = window;
  layout.point_period = HANDOVER_PERIOD;
  layout.point_bits = std::countr_zero(static_cast<uint32_t>(HANDOVER_PERIOD));
  static_assert(std::has_single_bit(static_cast<uint32_t>(HANDOVER_PERIOD)));
  return layout;
}

// Empties a work vector for the next window, releasing its memory when it
// holds far more than the last window needed: a window in a repeat gives
// one band many times its usual hits, and the room kept for it in every
// band would add up (with 64 kB kept whatever the use, the 1,024 vectors of
// a genome pair's two strands held about 17 MB more).
constexpr std::size_t KEPT_ROOM_FACTOR = 8;
constexpr std::size_t KEPT_ROOM_BYTES = 8 * 1024;

template <class T>
void empty_for_next_window(std::vector<T>& values) {
  const std::size_t room = values.capacity() * sizeof(T);
  if (room > KEPT_ROOM_BYTES && values.capacity() > KEPT_ROOM_FACTOR * values.size())
    std::vector<T>().swap(values);
  values.clear();
}

// Gives a hit to its band, and to the band beyond the edge when it lies
// within 2 delta diagonals of it.
void give_to_bands(const BandLayout& layout, int64_t window_start, const BandHit& hit,
                   BandedSlice& slice) {
  const auto band = int64_t{1} << layout.band_bits;
  const int64_t margin = 2 * static_cast<int64_t>(layout.delta);
  const auto nb_bands = static_cast<std::size_t>(layout.nb_bands);
  const int64_t e = window_start + hit.offset + layout.spans[hit.pattern];
  const uint32_t slot = layout.slot(e - hit.q + layout.diag_offset);
  const auto b = static_cast<std::size_t>(layout.band_of(slot));
  const int64_t within = slot & (band - 1);
  slice.bands[b].push_back(hit);
  BandHit copy = hit;
  copy.margin = 1;
  if (within < margin) slice.bands[(b + nb_bands - 1) % nb_bands].push_back(copy);
  if (within >= band - margin) slice.bands[(b + 1) % nb_bands].push_back(copy);
}

// The hits of the text words starting in [from, to), in the scan's order,
// given to their bands.
void slice_hits(const Scan& scan, const BandLayout& layout, const TextChunk& chunk,
                int32_t window_start, int32_t from, int32_t to, BandedSlice& slice) {
  for (std::vector<BandHit>& band : slice.bands) empty_for_next_window(band);
  KeyRing ring(scan, chunk, from);
  for (int32_t a = from; a < std::min(from + KEYS_AHEAD, to); ++a) ring.compute(a);
  for (int32_t a = from; a < std::min(from + LISTS_AHEAD, to); ++a) ring.find_lists(a);
  for (int32_t p = from; p < to; ++p) {
    if (p + KEYS_AHEAD < to) ring.compute(p + KEYS_AHEAD);
    if (p + LISTS_AHEAD < to) prefetch_lists(ring, p + LISTS_AHEAD);
    const RingEntry* entries = ring.keys_at(p);
    for (std::size_t s = 0; s < ring.size(); ++s) {
      const Lane& lane = scan.lanes[s];
      for (const uint8_t* at = entries[s].begin; at != entries[s].end; at += lane.position_width)
        give_to_bands(layout, window_start,
                      BandHit{static_cast<uint32_t>(read_position(at, lane.position_mask)),
                              static_cast<uint16_t>(p - window_start), static_cast<uint8_t>(s), 0},
                      slice);
    }
  }
}

// Steps one and two of a window as one round of tasks on the team: the
// slices' hits (tasks 0 .. nb_slices - 1), then each band's probe (the
// band's hits of every slice, in slice order), then the merge of the bands'
// outputs (the last task). The workers claim the tasks in order, so every
// slice is taken before any band and every band before the merge, and a
// task waits only for tasks being processed. Each task adds its processor
// time to ticks.
struct WindowJob {
  const Scan& scan;
  const TextChunk& chunk;
  BandedScan& banded;
  BandedWindow& window;
  int32_t window_start = 0;
  int32_t nb_slices = 0;
  std::atomic<int32_t> slices_done{0};
  std::atomic<int32_t> bands_done{0};
  std::atomic<int64_t> ticks{0};

  void run(int64_t task) {
    const int64_t begin = processor_clock();
    if (task < nb_slices)
      find_slice(static_cast<int32_t>(task));
    else if (task < nb_slices + banded.layout.nb_bands)
      probe_band(static_cast<std::size_t>(task - nb_slices));
    else
      merge_bands();
    ticks.fetch_add(processor_clock() - begin, std::memory_order_relaxed);
  }
  static void await(std::atomic<int32_t>& done, int32_t all) {
    for (int32_t now = done.load(std::memory_order_acquire); now < all;
         now = done.load(std::memory_order_acquire))
      done.wait(now, std::memory_order_acquire);
  }
  static void count_done(std::atomic<int32_t>& done, int32_t all) {
    if (done.fetch_add(1, std::memory_order_release) + 1 == all) done.notify_all();
  }
  void find_slice(int32_t k) {
    BandedSlice& slice = banded.slices[static_cast<std::size_t>(k)];
    const int32_t window_end = std::min(chunk.length, window_start + banded.layout.window);
    const int32_t from = window_start + k * BANDED_SLICE;
    slice_hits(scan, banded.layout, chunk, window_start, from,
               std::min(window_end, from + BANDED_SLICE), slice);
    count_done(slices_done, nb_slices);
  }
  void probe_band(std::size_t band) {
    await(slices_done, nb_slices);
    std::vector<ProbedHit>& found = window.found[band];
    std::vector<int64_t>& counted = window.counted[band];
    empty_for_next_window(found);
    std::fill(counted.begin(), counted.end(), 0);
    for (int32_t k = 0; k < nb_slices; ++k) {
      const std::vector<BandHit>& hits = banded.slices[static_cast<std::size_t>(k)].bands[band];
      banded.tables[band].process(hits.data(), hits.size(), window_start, found, counted.data());
    }
    count_done(bands_done, banded.layout.nb_bands);
  }
  void merge_bands() {
    await(bands_done, banded.layout.nb_bands);
    empty_for_next_window(window.merged);
    empty_for_next_window(window.merge_buffer);
    window.through.assign(window_point_slots(banded.layout), 0);
    for (std::size_t band = 0; band < window.found.size(); ++band) {
      window.merged.insert(window.merged.end(), window.found[band].begin(),
                           window.found[band].end());
      for (std::size_t k = 0; k < window.through.size(); ++k)
        window.through[k] += window.counted[band][k];
    }
    for (std::size_t k = 1; k < window.through.size(); ++k)
      window.through[k] += window.through[k - 1];
    radix_sort(window.merged, window.merge_buffer, [](const ProbedHit& hit) { return hit.key; });
  }
};

void start_window_job(WindowJob& job) {
  const int32_t window_end =
      std::min(job.chunk.length, job.window_start + job.banded.layout.window);
  job.nb_slices = (window_end - job.window_start + BANDED_SLICE - 1) / BANDED_SLICE;
  job.slices_done.store(0, std::memory_order_relaxed);
  job.bands_done.store(0, std::memory_order_relaxed);
  job.banded.team.start(job.nb_slices + job.banded.layout.nb_bands + 1,
                        [&job](int64_t task) { job.run(task); });
}

// The found diagonal's pointer entry of a hit some hits ahead is fetched:
// the entries lie at random in a table far larger than the cache.
constexpr std::size_t ANCHORS_AHEAD = 8;

// Where a probed hit lies: its text word's start p and end e, the query
// word's end q, the span of its pattern.
struct HitPlace {
  int64_t p = 0;
  int32_t e = 0, q = 0, span = 0;
};

HitPlace place_of(const BandLayout& layout, int64_t window_start, const ProbedHit& hit) {
  const uint64_t order = hit.key >> layout.query_bits;
  HitPlace place;
  place.span = layout.spans[order & ((uint64_t{1} << layout.pattern_bits) - 1)];
  place.p = window_start + static_cast<int64_t>(order >> layout.pattern_bits);
  place.e = static_cast<int32_t>(place.p + place.span);
  place.q = static_cast<int32_t>(hit.key & ((uint64_t{1} << layout.query_bits) - 1));
  return place;
}

void fetch_anchor(const ChainingState& state, const BandLayout& layout, int64_t window_start,
                  const ProbedHit& hit) {
  const HitPlace at = place_of(layout, window_start, hit);
  const int64_t d0 = static_cast<int64_t>(at.e) - at.q + layout.diag_offset;
  state.last_tuple_ptr_with_diag.prefetch(state.slot(d0 + hit.shift));
  // The hit's own diagonal, whose pointer the chaining sets when the hit
  // adds a block (the found diagonal's, when the hit extends one there).
  if (hit.shift != 0) state.last_tuple_ptr_with_diag.prefetch(state.slot(d0));
}

// Step three of a window: the hits that found an earlier one, in the
// scan's order, chained with the hand-overs up to the window's end. False
// when the chaining disagrees with the probe.
bool chain_window(Scan& scan, const TextChunk& chunk, BandedScan& banded,
                  const BandedWindow& window, int32_t window_start, int64_t& next_point,
                  PointTally& tally) {
  const BandLayout& layout = banded.layout;
  tally.window_start = window_start;
  tally.through = window.through;
  const std::vector<ProbedHit>& hits = window.merged;
  for (std::size_t h = 0; h < hits.size(); ++h) {
    if (h + ANCHORS_AHEAD < hits.size())
      fetch_anchor(scan.state, layout, window_start, hits[h + ANCHORS_AHEAD]);
    const ProbedHit& hit = hits[h];
    const HitPlace at = place_of(layout, window_start, hit);
    hand_over_before(scan, chunk, at.p, next_point, &tally);
    const int64_t d0 = static_cast<int64_t>(at.e) - at.q + layout.diag_offset;
    const bool inside = hit.shift == 0 && hit.found_end > at.e;
    if (join_probed_hit(scan.state, at.e, at.q, at.span, d0 + hit.shift, hit.found_end,
                        hit.found_lone != 0) == inside ||
        banded.hits_chained++ == scan.context.banded_disagreement_at)
      return false;
  }
  const int64_t window_end = std::min<int64_t>(chunk.length, window_start + layout.window);
  hand_over_before(scan, chunk, window_end, next_point, &tally);
  tally.hits_before_window += tally.through.back();
  return true;
}

// What a failed banded scan of a chunk must undo before the one-thread
// scan searches it again.
struct ChunkStart {
  Alignment* last_alignment = nullptr;
  std::array<int32_t, NB_SCORE_BINS> score_bins{};
  int32_t min_score = 0;
  SearchCounters counters;
  int64_t hits_processed = 0;
};

ChunkStart chunk_start(const Scan& scan, const StrandResults& results,
                       const SearchCounters& counters) {
  return ChunkStart{results.alignments.tail, results.score_bins,
                    results.min_score.load(std::memory_order_relaxed), counters,
                    scan.state.hits_processed};
}

void restore_chunk_start(Scan& scan, const ChunkStart& start, StrandResults& results,
                         SearchCounters& counters) {
  scan.chain_pool.join();
  ChainingState& state = scan.state;
  drop_chains(state);
  state.last_tuple_ptr_with_diag.clear();
  AlignmentList& list = results.alignments;
  Alignment* dropped = start.last_alignment != nullptr ? start.last_alignment->next : list.head;
  free_alignment_list(dropped);
  if (start.last_alignment != nullptr)
    start.last_alignment->next = nullptr;
  else
    list.head = nullptr;
  list.tail = start.last_alignment;
  results.score_bins = start.score_bins;
  results.min_score.store(start.min_score, std::memory_order_relaxed);
  counters = start.counters;
  state.hits_processed = start.hits_processed;
}

// The banded scan of one text chunk; false when the chaining disagreed
// with the probe (the chunk's work is then undone). The team probes the
// next window while the strand worker chains this one.
bool banded_scan_chunk(Scan& scan, const TextChunk& chunk, BandedScan& banded,
                       StrandResults& results, SearchCounters& counters) {
  const ChunkStart start = chunk_start(scan, results, counters);
  begin_text_chunk(scan.state, chunk.data, chunk.length, false);
  for (BandTable& table : banded.tables) table.reset();
  PointTally tally;
  tally.hits_before_window = scan.state.hits_processed;
  tally.through.assign(window_point_slots(banded.layout), 0);
  const int32_t window_size = banded.layout.window;
  int64_t next_point = 0;
  std::array<std::unique_ptr<WindowJob>, 2> jobs;
  auto job_for = [&](int32_t window_start) {
    const std::size_t which = static_cast<std::size_t>(window_start / window_size) % 2;
    jobs[which] = std::unique_ptr<WindowJob>(
        new WindowJob{scan, chunk, banded, banded.windows[which], window_start});
    return jobs[which].get();
  };
  int64_t team_ticks = 0;
  WindowJob* job = job_for(0);
  start_window_job(*job);
  banded.team.wait();
  bool agreed = true;
  for (int32_t window_start = 0; window_start < chunk.length; window_start += window_size) {
    team_ticks += job->ticks.load(std::memory_order_relaxed);
    const BandedWindow& window = job->window;
    const int32_t next_start = window_start + window_size;
    WindowJob* next = next_start < chunk.length ? job_for(next_start) : nullptr;
    if (next != nullptr) start_window_job(*next);
    agreed = chain_window(scan, chunk, banded, window, window_start, next_point, tally);
    if (next != nullptr) banded.team.wait();
    if (!agreed) break;
    job = next;
  }
  scan.times.chain += team_ticks;
  if (!agreed) {
    restore_chunk_start(scan, start, results, counters);
    return false;
  }
  add_events(scan.state.counters.single_hits, tally.hits_before_window - start.hits_processed);
  scan.state.hits_processed = tally.hits_before_window;
  hand_over_chains(scan, chunk, chunk.length, true);
  return true;
}

// The threads of one strand search beside its strand worker, out of its
// share of the processors. With a banded scan, a third of them (at least
// one) find and probe the hits and the rest align chains: aligning the
// chance chains takes about twice the processor time of finding and
// probing the hits, and the strand worker's chaining about half. With
// fewer than three, the one-thread scan with a chain pool is faster.
struct StrandThreads {
  int band_workers = 0;
  int chain_workers = 0;
};

constexpr int MIN_THREADS_BESIDE_BANDED = 3;

StrandThreads strand_threads(const RunContext& context, bool banded) {
  const int beside = std::max(0, context.strand_processors - 1);
  if (!banded || beside < MIN_THREADS_BESIDE_BANDED)
    return {0, std::min(beside, MAX_CHAIN_WORKERS)};
  const int band_workers = std::max(1, beside / 3);
  return {band_workers, std::min(beside - band_workers, MAX_CHAIN_WORKERS)};
}

std::unique_ptr<BandedScan> make_banded_scan(const Scan& scan, int band_bits, int32_t window_size,
                                             int workers, TeamHelpers* helpers,
                                             std::unique_ptr<WorkTeam>& team) {
  team = std::make_unique<WorkTeam>(workers, helpers);
  std::vector<int32_t> spans;
  for (const Lane& lane : scan.lanes) spans.push_back(lane.span);
  auto banded =
      std::unique_ptr<BandedScan>(new BandedScan{{}, std::move(spans), {}, {}, {}, *team, 0});
  banded->layout = banded_layout(scan, band_bits, banded->spans, window_size);
  const auto nb_bands = static_cast<std::size_t>(banded->layout.nb_bands);
  banded->tables.reserve(nb_bands);
  for (std::size_t b = 0; b < nb_bands; ++b)
    banded->tables.emplace_back(banded->layout, static_cast<int32_t>(b));
  banded->slices.resize(static_cast<std::size_t>(window_size / BANDED_SLICE));
  for (BandedSlice& slice : banded->slices) slice.bands.resize(nb_bands);
  for (BandedWindow& window : banded->windows) {
    window.found.resize(nb_bands);
    window.counted.assign(nb_bands, std::vector<int64_t>(window_point_slots(banded->layout), 0));
  }
  return banded;
}

// Whether the hits of the chunk are found through the text index: always
// with --text-index=always, else when they are few for the text's length
// (sorting a hit costs about what scanning several text positions does).
constexpr int64_t TEXT_POSITIONS_PER_INDEXED_HIT = 8;

bool use_text_index(const Settings& settings, int64_t text_size, int64_t nb_hits) {
  return settings.text_index == TextIndexUse::Always ||
         nb_hits <= text_size / TEXT_POSITIONS_PER_INDEXED_HIT;
}

// What a strand search works with, from its setup to its end.
struct StrandSearch {
  const RunContext& context;
  SearchVariant variant;
  const StrandInput& input;
  const std::vector<TextChunk>& chunks;
  int64_t text_size;
  const TextIndex* text_index;  // null: scan the text
  StrandResults& results;
  SearchCounters& counters;
  StageTimes& times;
  WorkCells& band;
  const HandOverObserver& observer;
  TeamHelpers* helpers = nullptr;  // beside the banded scan's team
};

// Finds the chunk's hits through the text index when the index serves it
// (and counts the chunk's trimmed keys then); false: the text is scanned.
bool find_indexed_hits(const StrandSearch& search, const std::vector<CompiledSeed>& seeds,
                       IndexedHits& hits) {
  const Settings& settings = search.context.settings;
  if (search.text_index == nullptr ||
      !hits_fit(search.text_size, static_cast<std::size_t>(settings.seeds.nb_patterns),
                search.input.length))
    return false;
  if (settings.text_index != TextIndexUse::Always &&
      search.input.length > search.text_size / TEXT_POSITIONS_PER_INDEXED_HIT)
    return false;  // a long chunk: its hits would be too many to sort
  const QueryWords words = query_words(search.context, search.input, *search.text_index);
  if (!use_text_index(settings, search.text_size, words.nb_hits)) return false;
  add_events(search.counters.keys_removed, words.keys_removed);
  hits = indexed_hits(words, *search.text_index, seeds, search.input.length);
  return true;
}

// Setup, then either the scan of every text chunk in order or, when the
// text index serves the chunk, the replay of its indexed hits; then the
// release of the indexes, the tables and the chains.
void run_strand_search(const StrandSearch& search) {
  const RunContext& context = search.context;
  const Settings& settings = context.settings;
  search.times.start();
  std::vector<CompiledSeed> seeds;
  for (int s = 0; s < settings.seeds.nb_patterns; ++s)
    seeds.push_back(compile_seed(settings.seeds, s));
  IndexedHits hits;
  const bool indexed = find_indexed_hits(search, seeds, hits);
  std::vector<KeyList> indexes;
  if (!indexed)
    for (int s = 0; s < settings.seeds.nb_patterns; ++s)
      indexes.push_back(build_key_list(settings.seeds, context.masked_code, settings.trim,
                                       search.input.sequence, search.input.length, s,
                                       search.counters.keys_removed, context.strand_processors));
  HitCost cost;
  if (!indexed) {
    cost = hit_cost(context, search.input, seeds, indexes, search.chunks, search.text_index);
    warn_of_costly_hits(context, search.input, cost);
  }
  ChainingState state(context, search.variant, search.input, search.results, search.counters);
  search.times.charge(search.times.preproc);
  const int band_bits = band_bits_for(state.diag_mask, context.delta);
  bool banded_chunks = false;
  for (const TextChunk& chunk : search.chunks)
    banded_chunks = banded_chunks || (!indexed && banded_scan_applies(context, search.variant,
                                                                      seeds, chunk, band_bits));
  const StrandThreads threads = strand_threads(context, banded_chunks);
  ChainPool chain_pool(search.results, search.counters, search.band, state.stock,
                       search.times.align, threads.chain_workers);
  const int64_t progress_hits =
      std::min(PROGRESS_HITS_MAX, indexed ? static_cast<int64_t>(hits.hits.size()) : cost.hits);
  Scan scan{context,    state, search.times,
            ProgressDots{search.input.query_chunk, 0, progress_hits},
            seeds,      search.observer,     search.text_size,
            chain_pool, {},    {}};
  const PackedPositions none;  // the replayed hits read no index
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    const PackedPositions& positions = indexed ? none : indexes[s].listcompress;
    scan.lanes.push_back(Lane{indexed ? nullptr : indexes[s].first.data(),
                              indexed ? nullptr : positions.bytes.data(), positions.width,
                              positions.mask, seeds[s].span});
  }
  if (indexed) return replay_hits(scan, search.chunks, hits);
  set_query_limit(scan);
  for (const CompiledSeed& seed : seeds) scan.newest = std::max(scan.newest, seed.span - 1);
  scan.windowed = pack_seeds(seeds, scan.newest, scan.packed);
  std::unique_ptr<WorkTeam> team;
  // The chain pool's idle workers are lent to the team while it lives
  // (given back before it ends, also when a failure unwinds the search).
  struct LentTeam {
    ChainPool& pool;
    ~LentTeam() { pool.lend_idle_workers(nullptr); }
  } lent{chain_pool};
  std::unique_ptr<BandedScan> banded;
  int64_t hits_chained = 0;  // by the banded scans, across chunks
  for (const TextChunk& chunk : search.chunks) {
    if (threads.band_workers > 0 &&
        banded_scan_applies(context, search.variant, seeds, chunk, band_bits)) {
      if (banded == nullptr) {
        const int32_t window = context.banded_window > 0
                                   ? context.banded_window
                                   : banded_window(cost.hits, search.text_size);
        banded =
            make_banded_scan(scan, band_bits, window, threads.band_workers, search.helpers, team);
        banded->hits_chained = hits_chained;
        chain_pool.lend_idle_workers(team.get());
      }
      if (!banded_scan_chunk(scan, chunk, *banded, search.results, search.counters))
        scan_chunk(scan, chunk);
    } else {
      // The bands' tables and hits are given back before the one-thread
      // scan makes its diagonal table (the short chunks after a genome's
      // chromosome would otherwise hold both).
      if (banded != nullptr) {
        hits_chained = banded->hits_chained;
        chain_pool.lend_idle_workers(nullptr);
        banded.reset();
        team.reset();
      }
      scan_chunk(scan, chunk);
    }
    if (search.variant == SearchVariant::QueryVsText) state.origin.text_chunk += 1;
  }
  print_progress(context, scan.progress, 1, 1);  // the hits may have been fewer than counted
}

}  // namespace

void search_query_vs_text(const RunContext& context, const StrandInput& input,
                          const SequenceData& text, const TextIndex* text_index,
                          StrandResults& results, SearchCounters& counters, StageTimes& times,
                          WorkCells& band, const HandOverObserver& observer, TeamHelpers* helpers) {
  std::vector<TextChunk> chunks;
  for (int32_t c = 0; c < text.nbchunks; ++c)
    chunks.push_back(
        TextChunk{text.chunkstart[c], text.data.data() + text.chunkstart[c], text.chunksize[c]});
  run_strand_search(StrandSearch{context, SearchVariant::QueryVsText, input, chunks, text.size,
                                 text_index, results, counters, times, band, observer, helpers});
}

void search_self_reverse(const RunContext& context, const StrandInput& input,
                         const uint8_t* forward_sequence, StrandResults& results,
                         SearchCounters& counters, StageTimes& times, WorkCells& band,
                         const HandOverObserver& observer) {
  run_strand_search(StrandSearch{context, SearchVariant::SelfReverse, input,
                                 {TextChunk{0, forward_sequence, input.length}}, input.length,
                                 nullptr, results, counters, times, band, observer});
}

void search_self_forward(const RunContext& context, const StrandInput& input,
                         StrandResults& results, SearchCounters& counters, StageTimes& times,
                         WorkCells& band, const HandOverObserver& observer) {
  run_strand_search(StrandSearch{context, SearchVariant::SelfForward, input,
                                 {TextChunk{0, input.sequence, input.length}}, input.length,
                                 nullptr, results, counters, times, band, observer});
}

}  // namespace vesk
