#include "seeds/hits.h"

#include <algorithm>
#include <array>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <limits>

#include "run/context.h"
#include "run/fatal.h"
#include "run/threads.h"
#include "seeds/chain_pool.h"
#include "seeds/chains.h"
#include "seeds/seed_index.h"
#include "seeds/seeds.h"

namespace vesk {

namespace {

constexpr int32_t COUNTER_LIMIT = std::numeric_limits<int32_t>::max();
constexpr int64_t NO_QUERY_LIMIT = std::numeric_limits<int64_t>::max();
constexpr int32_t NO_HIT = -1;

// Event counters stop at their largest value rather than overflow.
void count(int32_t& counter) {
  if (counter < COUNTER_LIMIT) ++counter;
}

// Adds the processor time since the last reading to one of the stage times.
void charge(Feature& f, int64_t& stage_time) {
  const int64_t now = processor_clock();
  stage_time += now - f.clock_mark;
  f.clock_mark = now;
}

// diag_mask = 2^k - 1 for the smallest k with 2^k - 1 > m + rho + delta +
// DIAG_TABLE_SLACK: diagonals that are in reach at the same time never share
// a slot of the folded tables (their spread is below m + rho + delta).
uint32_t diag_mask_for(int64_t m, int64_t rho, int64_t delta) {
  const int64_t spread = m + rho + delta + DIAG_TABLE_SLACK;
  uint64_t mask = 0;
  while (mask <= static_cast<uint64_t>(spread)) mask = 2 * mask + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(mask, std::numeric_limits<uint32_t>::max()));
}

TupleList* append_new_chain(ChainingState& s) {
  Feature& f = s.f;
  TupleList* chain = create_tuple_list(&s.stock);
  f.tl_tail->next = chain;
  f.tl_tail = chain;
  return chain;
}

// Step 4 of a hit: the diagonal is remembered for the reset of the next
// text chunk while the record has room.
void note_diagonal(ChainingState& s, int64_t diag) {
  if (s.variant != SearchVariant::QueryVsText || s.diag_used_count >= DIAG_USED_MAX) return;
  s.last_chunk_diag_used[s.diag_used_count++] = static_cast<int32_t>(s.slot(diag));
}

struct DiagRange {
  int64_t low, high;
};

// The diagonals a hit ending at e (word start p) can lie on: a query word
// end q in [span, m] gives e - q + m in [e, p + m] when diag_offset is m;
// in the forward self comparison q in [span, e] gives e - q in [0, p].
DiagRange probe_range(const ChainingState& s, int64_t e, int64_t p) {
  if (s.variant == SearchVariant::SelfForward) return {0, p};
  return {e, p + s.m};
}

struct Probe {
  bool found = false;
  int64_t diag = 0;
  int32_t end = NO_HIT;  // text end of the previous hit on diag
};

// Whether some entry x[k] of table[first .. first + count - 1] has
// x[k] >= text_bound and x[k] >= bound + k, the two conditions of a
// previous hit in reach (the second is x - d >= q - rho - diag_offset on
// the diagonal d = lowest + k, with bound = q - rho - diag_offset +
// lowest). Branch-free, four entries at a time where SSE2 is available:
// most hits are chance hits whose probe finds nothing, and this pass is
// the whole of their probe.
bool any_recent_hit(const std::vector<int32_t>& table, uint32_t first, int64_t count,
                    int64_t text_bound, int64_t bound) {
  const int32_t* x = table.data() + first;
#ifdef __SSE2__
  constexpr int64_t LANES = 4;
  const int64_t rounded = (count + LANES - 1) / LANES * LANES;
  // x > text_bound - 1 and x > bound + k - 1 in 32 bits: both limits, and
  // the entries read up to the rounded count, must fit.
  if (first + rounded <= static_cast<int64_t>(table.size()) &&
      bound - 1 >= std::numeric_limits<int32_t>::min() &&
      bound + rounded <= std::numeric_limits<int32_t>::max() &&
      text_bound - 1 <= std::numeric_limits<int32_t>::max()) {
    const __m128i text_limit = _mm_set1_epi32(static_cast<int32_t>(text_bound - 1));
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i step = _mm_set1_epi32(static_cast<int32_t>(LANES));
    __m128i reach_limit = _mm_add_epi32(lane, _mm_set1_epi32(static_cast<int32_t>(bound - 1)));
    __m128i any = _mm_setzero_si128();
    for (int64_t k = 0; k < count; k += LANES) {
      const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
      const __m128i inside =
          _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(count - k)), lane);
      const __m128i recent = _mm_and_si128(_mm_cmpgt_epi32(entries, text_limit),
                                           _mm_cmpgt_epi32(entries, reach_limit));
      any = _mm_or_si128(any, _mm_and_si128(inside, recent));
      reach_limit = _mm_add_epi32(reach_limit, step);
    }
    return _mm_movemask_epi8(any) != 0;
  }
#endif
  bool any = false;
  for (int64_t k = 0; k < count; ++k) any |= (x[k] >= text_bound) & (x[k] >= bound + k);
  return any;
}

// Tries d0, d0 - 1, d0 + 1, ..., d0 - delta, d0 + delta (the neighbours
// clamped into the probe range) for a previous hit that ends at most rho
// before the current one on the text (x >= e - rho) and on the query
// (x - d + diag_offset >= q - rho).
//
// The diagonals tried are exactly those of [max(low, d0 - delta),
// min(high, d0 + delta)] (d0 lies in the probe range, and a clamped
// neighbour is the bound of the range). Most hits are chance hits that
// find nothing: one branch-free pass over the contiguous entries of that
// interval rejects them before the ordered search, which then only runs
// when some diagonal succeeds.
Probe probe(const ChainingState& s, int64_t e, int64_t q, int64_t p, int64_t d0) {
  const RunContext& context = s.context;
  const int64_t offset = s.f.diag_offset;
  const DiagRange range = probe_range(s, e, p);
  const int64_t text_floor = e - context.rho;
  const int64_t query_floor = q - context.rho;
  const int64_t lowest = std::max(range.low, d0 - context.delta);
  const int64_t highest = std::min(range.high, d0 + context.delta);
  const uint32_t first_slot = s.slot(lowest);
  if (first_slot <= s.slot(highest) &&  // the interval does not wrap around the table
      !any_recent_hit(s.last_tuple_pos_with_diag, first_slot, highest - lowest + 1,
                      std::max<int64_t>(text_floor, 0), query_floor - offset + lowest))
    return {};
  const std::vector<int32_t>& shifts = context.delta_shifts;
  for (std::size_t i = 0; i < shifts.size(); ++i) {
    int64_t d = d0 + shifts[i];
    if (i > 0) d = std::max(range.low, std::min(range.high, d));
    const int32_t x = s.last_tuple_pos_with_diag[s.slot(d)];
    if (x >= 0 && x >= text_floor && x - d + offset >= query_floor) return {true, d, x};
  }
  return {};
}

// The hit found the previous hit `found`: that hit becomes a chain of its
// own if it was a lone hit (its span is unknown; the smallest one stands
// in), then the chain from the last tuple of found's diagonal on receives
// the hit: the block of d0 that the word overlaps or follows by at most one
// base is extended, or a new block is appended. Returns false when the hit
// lies inside alignment an alignment existing block (nothing changes).
bool join_chain(ChainingState& s, const Probe& found, int64_t d0, int32_t e, int32_t span) {
  Feature& f = s.f;
  const uint32_t found_slot = s.slot(found.diag);
  Tuple* anchor = s.last_tuple_ptr_with_diag.find(found_slot);
  if (anchor == nullptr) {
    count(f.chains_built);
    TupleList* chain = append_new_chain(s);
    chain->first = create_tuple(found.end, static_cast<int32_t>(found.diag),
                               s.context.settings.seeds.span_min, &s.stock);
    anchor = chain->first;
    s.last_tuple_ptr_with_diag.assign(found_slot, anchor);
  }
  const int32_t diag = static_cast<int32_t>(d0);
  Tuple* last = nullptr;
  for (Tuple* t = anchor; t != nullptr; t = t->next) {
    last = t;
    const int64_t gap = static_cast<int64_t>(e) - t->end;
    if (t->diag != diag || gap > static_cast<int64_t>(span) + 1) continue;
    if (gap < 0) return false;
    t->size += static_cast<int32_t>(gap);
    t->end = e;
    return true;
  }
  Tuple* added = create_tuple(e, diag, span, &s.stock);
  last->next = added;
  s.last_tuple_ptr_with_diag.assign(s.slot(d0), added);
  return true;
}

struct Extension {
  int64_t score = 0;
  int32_t begin = 0;  // first text position of the kept block
  int32_t end = 0;    // one past its last text position
};

// Ungapped extension of the hit (e, q) under the substitution matrix
// [query code][text code], on each side separately: with the running sum S
// and the best sum B (both from 0), a pair that makes S > B moves the block
// border to it; otherwise the walk stops as soon as S < -X - B. The right
// walk starts after the seed word, the left one at its last base.
Extension extend_hit(const ChainingState& s, int32_t e, int32_t q) {
  const auto& matrix = s.context.settings.scoring.matrix;
  const int64_t xdrop = s.context.settings.xdrop;
  Extension ext{0, e, e};
  int64_t sum = 0, right = 0;
  for (int64_t i = 0; q + i < s.m && e + i < s.t; ++i) {
    sum += matrix[s.query[q + i]][s.text[e + i]];
    if (sum > right) {
      right = sum;
      ext.end = static_cast<int32_t>(e + i + 1);
    } else if (sum < -xdrop - right) {
      break;
    }
  }
  int64_t left = 0;
  sum = 0;
  for (int64_t i = 0; q - 1 - i >= 0 && e - 1 - i >= 0; ++i) {
    sum += matrix[s.query[q - 1 - i]][s.text[e - 1 - i]];
    if (sum > left) {
      left = sum;
      ext.begin = static_cast<int32_t>(e - 1 - i);
    } else if (sum < -xdrop - left) {
      break;
    }
  }
  ext.score = left + right;
  return ext;
}

// Hit criterion 1 for a hit that found no earlier one: unless diagonal d0
// had a recent hit, the ungapped extension is tried, and one that scores
// above min_score becomes a chain of one tuple, recorded on d0 with the
// block end as the diagonal's last hit.
bool start_single_hit_chain(ChainingState& s, int32_t e, int32_t q, int64_t p, int64_t d0) {
  Feature& f = s.f;
  const uint32_t slot = s.slot(d0);
  const int32_t x = s.last_tuple_pos_with_diag[slot];
  const int64_t recent = (s.variant == SearchVariant::QueryVsText ? e : p) - s.context.rho;
  if (x >= 0 && x >= recent) return false;
  count(f.single_hit_tests);
  const Extension ext = extend_hit(s, e, q);
  if (ext.score <= f.min_score.load(std::memory_order_relaxed)) return false;
  count(f.single_hit_ext);
  count(f.chains_built);
  TupleList* chain = append_new_chain(s);
  chain->first = create_tuple(ext.end, static_cast<int32_t>(d0), ext.end - ext.begin, &s.stock);
  s.last_tuple_ptr_with_diag.assign(slot, chain->first);
  s.last_tuple_pos_with_diag[slot] = ext.end;
  return true;
}

bool chain_ready(const TupleList& chain, int64_t horizon) {
  for (const Tuple* t = chain.first; t != nullptr; t = t->next)
    if (t->end >= horizon) return false;
  return true;
}

// After this no per-diagonal pointer leads into the chain. Returns its
// number of tuples.
int64_t forget_chain(ChainingState& s, const TupleList& chain) {
  int64_t nb_tuples = 0;
  for (Tuple* t = chain.first; t != nullptr; t = t->next, ++nb_tuples) {
    const uint32_t slot = s.slot(t->diag);
    if (s.last_tuple_ptr_with_diag.find(slot) == t) s.last_tuple_ptr_with_diag.assign(slot, nullptr);
  }
  return nb_tuples;
}

// One range of the text file.
struct TextChunk {
  int64_t start = 0;  // in the text file
  const uint8_t* data = nullptr;
  int32_t length = 0;
};

// One pattern as the scan's inner loops read it: its index as plain arrays.
struct Lane {
  const int32_t* first;      // KeyList::first
  const int32_t* positions;  // KeyList::listcompress
  int32_t span;
};

// Everything the scan of the text needs.
struct Scan {
  const RunContext& context;
  Feature& f;
  ChainingState& state;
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
constexpr int32_t KEYS_AHEAD = 12;   // keys computed, their index entries fetched
constexpr int32_t LISTS_AHEAD = 8;   // their position lists fetched
constexpr int32_t KEY_RING = 16;     // power of two above KEYS_AHEAD
constexpr int32_t HIT_QUEUE = 16;    // hits in flight, a power of two
constexpr int32_t MAX_LIST_LINES = 4;
constexpr std::size_t CACHE_LINE = 64;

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
  const int32_t* begin = nullptr;
  const int32_t* end = nullptr;
};

// Keys of the text words of the last KEY_RING positions, NO_KEY where the
// word does not fit before the next masked code or the end of the chunk.
class KeyRing {
 public:
  KeyRing(const Scan& scan, const TextChunk& chunk)
      : scan_(scan), chunk_(chunk), nb_seeds_(scan.seeds.size()),
        keys_(static_cast<std::size_t>(KEY_RING) * nb_seeds_),
        window_keys_(nb_seeds_ + SEEDS_PER_GROUP) {}

  // Computes the keys of position a (positions one after the other from 0).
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
      entry.begin = lane.positions + lane.first[entry.key];
      entry.end = lane.positions + lane.first[entry.key + 1];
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
    const int64_t d0 = static_cast<int64_t>(e) - q + scan_.f.diag_offset;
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
    const int32_t span = scan.lanes[s].span;
    const int32_t e = p + span;
    const int64_t limit = query_limit(scan, e);
    for (const int32_t* q = entries[s].begin; q != entries[s].end && *q < limit; ++q)
      queue.push(e, *q, span);
  }
}

void observe(const Scan& scan, int32_t position, bool final, const TupleList* batch) {
  if (scan.observer) scan.observer(HandOver{scan.f.text_chunk, position, final, batch});
}

// One hand-over point: at scan position p (a multiple of HANDOVER_PERIOD)
// the ready chains go to the chain pool; at the end of a text chunk
// (final, p = its length) every remaining chain goes, and the scan waits
// for every batch before it moves on.
void hand_over_chains(Scan& scan, const TextChunk& chunk, int32_t p, bool final) {
  Feature& f = scan.f;
  print_progress(scan.context, chunk.start + p, scan.text_size, f);
  charge(f, f.t_chain);
  BatchContents& contents = scan.chain_pool.next_batch();
  TupleList* batch = collect_ready_chains(scan.state, p, final, &contents);
  observe(scan, p, final, batch);
  scan.chain_pool.start(scan.context, scan.state.query, scan.state.m, chunk.data, chunk.length);
  if (final) scan.chain_pool.join();
  charge(f, f.t_align);
}

void scan_chunk(Scan& scan, const TextChunk& chunk) {
  begin_text_chunk(scan.state, chunk.data, chunk.length);
  KeyRing ring(scan, chunk);
  HitQueue queue(scan);
  for (int32_t a = 0; a < std::min(KEYS_AHEAD, chunk.length); ++a) ring.compute(a);
  for (int32_t a = 0; a < std::min(LISTS_AHEAD, chunk.length); ++a) ring.find_lists(a);
  for (int32_t p = 0; p < chunk.length; ++p) {
    scan.f.scan_pos = p;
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

// Setup, the scan of every text chunk in order, and the release of the
// indexes, the tables and the chains.
int run_strand_search(const RunContext& context, Feature& f, SearchVariant variant,
                      const uint8_t* indexed, int32_t m, const std::vector<TextChunk>& chunks,
                      int64_t text_size, const HandOverObserver& observer) {
  const Settings& settings = context.settings;
  f.clock_mark = processor_clock();
  std::vector<CompiledSeed> seeds;
  std::vector<KeyList> indexes;
  for (int s = 0; s < settings.seeds.nb_patterns; ++s) {
    indexes.push_back(build_key_list(settings.seeds, context.masked_code, settings.trim, indexed,
                                    m, s, f.keys_removed));
    seeds.push_back(compile_seed(settings.seeds, s));
  }
  ChainingState state(context, f, variant, indexed, m);
  if (variant == SearchVariant::QueryVsText) f.text_chunk = 0;
  charge(f, f.t_preproc);
  ChainPool chain_pool(f, state.stock);
  Scan scan{context, f, state, seeds, observer, text_size, chain_pool, {}, {}};
  for (std::size_t s = 0; s < seeds.size(); ++s)
    scan.lanes.push_back(
        Lane{indexes[s].first.data(), indexes[s].listcompress.data(), seeds[s].span});
  set_query_limit(scan);
  for (const CompiledSeed& seed : seeds) scan.newest = std::max(scan.newest, seed.span - 1);
  scan.windowed = pack_seeds(seeds, scan.newest, scan.packed);
  for (const TextChunk& chunk : chunks) {
    scan_chunk(scan, chunk);
    if (variant == SearchVariant::QueryVsText) f.text_chunk += 1;
  }
  return 0;
}

}  // namespace

ChainingState::ChainingState(const RunContext& run_context, Feature& feature,
                             SearchVariant search_variant, const uint8_t* indexed,
                             int32_t indexed_length)
    : context(run_context), f(feature), variant(search_variant), query(indexed),
      m(indexed_length), diag_mask(diag_mask_for(m, context.rho, context.delta)),
      last_tuple_ptr_with_diag(static_cast<std::size_t>(diag_mask) + 1) {
  f.diag_offset = variant == SearchVariant::SelfForward ? 0 : m;
  const std::size_t slots = static_cast<std::size_t>(diag_mask) + 1;
  last_tuple_pos_with_diag =
      allocate_vector<int32_t>(slots, NO_HIT, "last_tuple_pos_with_diag", "errmessage");
  if (variant == SearchVariant::QueryVsText)
    last_chunk_diag_used = allocate_vector<int32_t>(static_cast<std::size_t>(DIAG_USED_MAX), 0,
                                                    "last_chunk_diag_used", "\"Assemble\"");
  f.tl_head = f.tl_tail = create_tuple_list(&stock);
}

ChainingState::~ChainingState() {
  free_tuple_lists(f.tl_head);
  f.tl_head = f.tl_tail = nullptr;
}

void begin_text_chunk(ChainingState& s, const uint8_t* text, int32_t t) {
  s.text = text;
  s.t = t;
  if (s.variant != SearchVariant::QueryVsText) return;
  if (s.diag_used_count < DIAG_USED_MAX) {
    for (int32_t i = 0; i < s.diag_used_count; ++i) {
      const int32_t slot = s.last_chunk_diag_used[i];
      s.last_tuple_pos_with_diag[slot] = NO_HIT;
      s.last_tuple_ptr_with_diag.assign(static_cast<uint32_t>(slot), nullptr);
    }
  } else {
    std::fill(s.last_tuple_pos_with_diag.begin(), s.last_tuple_pos_with_diag.end(), NO_HIT);
    s.last_tuple_ptr_with_diag.clear();
  }
  s.diag_used_count = 0;
}

void process_hit(ChainingState& s, int32_t e, int32_t q, int32_t span) {
  Feature& f = s.f;
  const int64_t p = static_cast<int64_t>(e) - span;
  const int64_t d0 = static_cast<int64_t>(e) - q + f.diag_offset;
  const Probe found = probe(s, e, q, p, d0);
  if (found.found) {
    if (!join_chain(s, found, d0, e, span)) {  // inside a block: only counted
      count(f.single_hits);
      return;
    }
  } else if (s.context.settings.hit_criterion == 1 && start_single_hit_chain(s, e, q, p, d0)) {
    note_diagonal(s, d0);
    count(f.single_hits);
    return;
  } else {
    s.last_tuple_ptr_with_diag.assign(s.slot(d0), nullptr);  // a lone hit
  }
  s.last_tuple_pos_with_diag[s.slot(d0)] = e;
  note_diagonal(s, d0);
  count(f.single_hits);
}

TupleList* collect_ready_chains(ChainingState& s, int32_t c, bool final,
                                BatchContents* contents) {
  Feature& f = s.f;
  TupleList* const stop = final ? nullptr : f.tl_tail;  // the tail stays in a periodic pass
  const int64_t horizon = static_cast<int64_t>(c) - s.context.chain_reach;
  TupleList* batch_head = nullptr;
  TupleList* batch_tail = nullptr;
  int32_t budget = HANDOVER_BUDGET;
  TupleList* previous = f.tl_head;
  while (previous->next != nullptr && previous->next != stop) {
    TupleList* chain = previous->next;
    if (chain->first != nullptr && (final || chain_ready(*chain, horizon))) {
      previous->next = chain->next;
      if (f.tl_tail == chain) f.tl_tail = previous;
      chain->next = nullptr;
      const int64_t nb_tuples = forget_chain(s, *chain);
      if (contents != nullptr) {
        contents->chains.push_back(chain);
        contents->nb_tuples += nb_tuples;
      }
      (batch_tail != nullptr ? batch_tail->next : batch_head) = chain;
      batch_tail = chain;
      continue;
    }
    previous = chain;
    if (!final && chain->first != nullptr && --budget == 0) break;
  }
  return batch_head;
}

void align_batch(const RunContext& context, TupleList* batch, const uint8_t* query, int32_t m,
                 const uint8_t* text, int32_t t, Feature& f, TupleStock* stock) {
  while (batch != nullptr) {
    TupleList* chain = batch;
    batch = chain->next;
    chain->next = nullptr;
    count(f.align_tested);
    align_chain(context, *chain, query, m, text, t, f, stock);
    free_tuple_lists(chain, stock);  // the emptied chain, with any tuple left in it
  }
}

int search_query_vs_text(const RunContext& context, const uint8_t* query, int32_t m,
                         const SequenceData& text, Feature& f, const HandOverObserver& observer) {
  std::vector<TextChunk> chunks;
  for (int32_t c = 0; c < text.nbchunks; ++c)
    chunks.push_back(TextChunk{text.chunkstart[c], text.data.data() + text.chunkstart[c],
                               text.chunksize[c]});
  return run_strand_search(context, f, SearchVariant::QueryVsText, query, m, chunks, text.size,
                           observer);
}

int search_self_reverse(const RunContext& context, const uint8_t* reverse_sequence,
                        const uint8_t* sequence, int32_t n, Feature& f,
                        const HandOverObserver& observer) {
  return run_strand_search(context, f, SearchVariant::SelfReverse, reverse_sequence, n,
                           {TextChunk{0, sequence, n}}, n, observer);
}

int search_self_forward(const RunContext& context, const uint8_t* sequence, int32_t n, Feature& f,
                        const HandOverObserver& observer) {
  return run_strand_search(context, f, SearchVariant::SelfForward, sequence, n,
                           {TextChunk{0, sequence, n}}, n, observer);
}

int search_query_vs_text(const RunContext& context, const uint8_t* query, int32_t m,
                         const SequenceData& text, Feature& f) {
  return search_query_vs_text(context, query, m, text, f, HandOverObserver{});
}

int search_self_reverse(const RunContext& context, const uint8_t* reverse_sequence,
                        const uint8_t* sequence, int32_t n, Feature& f) {
  return search_self_reverse(context, reverse_sequence, sequence, n, f, HandOverObserver{});
}

int search_self_forward(const RunContext& context, const uint8_t* sequence, int32_t n,
                        Feature& f) {
  return search_self_forward(context, sequence, n, f, HandOverObserver{});
}

}  // namespace vesk
