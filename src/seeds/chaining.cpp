// Chaining of seed hits: see chaining.h.
#include "seeds/chaining.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/context.h"
#include "core/fatal.h"
#include "seeds/probe_kernel.h"

namespace vesk {

namespace {

constexpr int32_t NO_HIT = -1;

TupleList* append_new_chain(ChainingState& s) {
  TupleList* chain = create_tuple_list(&s.stock);
  s.chain_tail->next = chain;
  s.chain_tail = chain;
  s.chain_order.push_back(chain);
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
  const int64_t offset = s.origin.diag_offset;
  const DiagRange range = probe_range(s, e, p);
  const int64_t text_floor = e - context.rho;
  const int64_t query_floor = q - context.rho;
  const int64_t lowest = std::max(range.low, d0 - context.delta);
  const int64_t highest = std::min(range.high, d0 + context.delta);
  const uint32_t first_slot = s.slot(lowest);
  if (first_slot <= s.slot(highest) &&  // the interval does not wrap around the table
      !any_recent_hit(s.last_tuple_pos_with_diag.data() + first_slot,
                      static_cast<int64_t>(s.last_tuple_pos_with_diag.size()) - first_slot,
                      highest - lowest + 1, std::max<int64_t>(text_floor, 0),
                      query_floor - offset + lowest))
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
// lies inside an existing block (nothing changes).
bool join_chain(ChainingState& s, const Probe& found, Tuple* anchor, int64_t d0, int32_t e,
                int32_t span) {
  const uint32_t found_slot = s.slot(found.diag);
  if (anchor == nullptr) {
    count_event(s.counters.chains_built);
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
  const auto& matrix = s.context.scoring.matrix;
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
  const uint32_t slot = s.slot(d0);
  const int32_t x = s.last_tuple_pos_with_diag[slot];
  const int64_t recent = (s.variant == SearchVariant::QueryVsText ? e : p) - s.context.rho;
  if (x >= 0 && x >= recent) return false;
  count_event(s.counters.single_hit_tests);
  const Extension ext = extend_hit(s, e, q);
  if (ext.score <= s.results.min_score.load(std::memory_order_relaxed)) return false;
  count_event(s.counters.single_hit_ext);
  count_event(s.counters.chains_built);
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

// The pointers into a batch's tuples are cleared some tuples at a time:
// the entries of a group are fetched while its tuples are gathered (still
// in the cache from the readiness check), then cleared.
constexpr std::size_t FORGET_GROUP = 64;

void forget_gathered(ChainingState& s) {
  DiagTupleMap& pointers = s.last_tuple_ptr_with_diag;
  for (Tuple* t : s.forgotten) {
    const uint32_t slot = s.slot(t->diag);
    if (pointers.find(slot) == t) pointers.assign(slot, nullptr);
  }
  s.forgotten.clear();
}

// After this (and forget_gathered) no per-diagonal pointer leads into the
// chain. Returns its number of tuples.
int64_t forget_chain(ChainingState& s, const TupleList& chain) {
  int64_t nb_tuples = 0;
  for (Tuple* t = chain.first; t != nullptr; t = t->next, ++nb_tuples) {
    s.last_tuple_ptr_with_diag.prefetch(s.slot(t->diag));
    s.forgotten.push_back(t);
  }
  if (s.forgotten.size() >= FORGET_GROUP) forget_gathered(s);
  return nb_tuples;
}

}  // namespace

// Diagonals that are in reach at the same time never share a slot of the
// folded tables: their spread is below m + rho + delta.
uint32_t diag_mask_for(int64_t m, int64_t rho, int64_t delta) {
  const int64_t spread = m + rho + delta + DIAG_TABLE_SLACK;
  uint64_t mask = 0;
  while (mask <= static_cast<uint64_t>(spread)) mask = 2 * mask + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(mask, std::numeric_limits<uint32_t>::max()));
}

ChainingState::ChainingState(const RunContext& run_context, SearchVariant search_variant,
                             const StrandInput& input, const StrandResults& strand_results,
                             SearchCounters& strand_counters)
    : context(run_context),
      variant(search_variant),
      query(input.sequence),
      m(input.length),
      origin{input.reverse, input.query_chunk, 0,
             search_variant == SearchVariant::SelfForward ? 0 : input.length},
      results(strand_results),
      counters(strand_counters),
      diag_mask(diag_mask_for(m, context.rho, context.delta)),
      last_tuple_ptr_with_diag(static_cast<std::size_t>(diag_mask) + 1) {
  // Read only below diag_used_count: left unwritten, so that a short search
  // does not pay for clearing it.
  if (variant == SearchVariant::QueryVsText) {
    try {
      last_chunk_diag_used = WorkCells(static_cast<std::size_t>(DIAG_USED_MAX));
    } catch (const std::bad_alloc&) {
      allocation_error("last_chunk_diag_used", "\"Assemble\"");
    }
  }
  chain_head = chain_tail = create_tuple_list(&stock);
}

ChainingState::~ChainingState() { free_tuple_lists(chain_head); }

void begin_text_chunk(ChainingState& s, const uint8_t* text, int32_t t, bool probed_here) {
  s.text = text;
  s.t = t;
  if (!probed_here)  // the bands probe the hits: the table's memory is given back
    std::vector<int32_t>().swap(s.last_tuple_pos_with_diag);
  else if (s.last_tuple_pos_with_diag.empty())
    s.last_tuple_pos_with_diag =
        allocate_vector<int32_t>(static_cast<std::size_t>(s.diag_mask) + 1, NO_HIT,
                                 "last_tuple_pos_with_diag", "errmessage");
  if (s.variant != SearchVariant::QueryVsText) return;
  if (s.diag_used_count < DIAG_USED_MAX) {
    const bool table_kept = !s.last_tuple_pos_with_diag.empty();
    for (int32_t i = 0; i < s.diag_used_count; ++i) {
      const int32_t slot = s.last_chunk_diag_used[i];
      if (table_kept) s.last_tuple_pos_with_diag[slot] = NO_HIT;
      s.last_tuple_ptr_with_diag.assign(static_cast<uint32_t>(slot), nullptr);
    }
  } else {
    std::fill(s.last_tuple_pos_with_diag.begin(), s.last_tuple_pos_with_diag.end(), NO_HIT);
    s.last_tuple_ptr_with_diag.clear();
  }
  s.diag_used_count = 0;
}

void process_hit(ChainingState& s, int32_t e, int32_t q, int32_t span) {
  ++s.hits_processed;
  const int64_t p = static_cast<int64_t>(e) - span;
  const int64_t d0 = static_cast<int64_t>(e) - q + s.origin.diag_offset;
  const Probe found = probe(s, e, q, p, d0);
  if (found.found) {
    Tuple* anchor = s.last_tuple_ptr_with_diag.find(s.slot(found.diag));
    if (!join_chain(s, found, anchor, d0, e, span)) {  // inside a block: only counted
      count_event(s.counters.single_hits);
      return;
    }
  } else if (s.context.settings.hit_criterion == 1 && start_single_hit_chain(s, e, q, p, d0)) {
    note_diagonal(s, d0);
    count_event(s.counters.single_hits);
    return;
  } else {
    s.last_tuple_ptr_with_diag.assign(s.slot(d0), nullptr);  // a lone hit
  }
  s.last_tuple_pos_with_diag[s.slot(d0)] = e;
  note_diagonal(s, d0);
  count_event(s.counters.single_hits);
}

// The pointer of the found hit's diagonal is what the one-thread chaining
// would read, except after a lone found hit: that hit cleared the pointer,
// and the only tuple set on the diagonal since is the head of a chain
// started from that very hit (a later hit finding it), which ends where it
// does; every older tuple of the diagonal ends more than rho before it.
bool join_probed_hit(ChainingState& s, int32_t e, int32_t q, int32_t span, int64_t found_diag,
                     int32_t found_end, bool found_lone) {
  const int64_t d0 = static_cast<int64_t>(e) - q + s.origin.diag_offset;
  Tuple* anchor = s.last_tuple_ptr_with_diag.find(s.slot(found_diag));
  if (found_lone && anchor != nullptr && anchor->end != found_end) anchor = nullptr;
  return join_chain(s, Probe{true, found_diag, found_end}, anchor, d0, e, span);
}

namespace {

// Chains ahead of the walk whose records, then first tuples, are fetched.
constexpr std::size_t CHAINS_AHEAD = 16;

void fetch_ahead(const ChainingState& s, std::size_t at) {
  const std::vector<TupleList*>& order = s.chain_order;
  if (at + CHAINS_AHEAD < order.size()) __builtin_prefetch(order[at + CHAINS_AHEAD]);
  if (at + CHAINS_AHEAD / 2 < order.size()) __builtin_prefetch(order[at + CHAINS_AHEAD / 2]->first);
  if (at + CHAINS_AHEAD / 4 < order.size()) {
    const Tuple* first = order[at + CHAINS_AHEAD / 4]->first;
    if (first != nullptr) __builtin_prefetch(first->next);
  }
}

// The chains the walk kept, in order, take the places before the rest of
// the list in chain_order.
void keep_in_order(ChainingState& s, std::size_t walked, const std::vector<TupleList*>& kept) {
  std::size_t at = s.order_head + walked - kept.size();
  s.order_head = at;
  for (TupleList* chain : kept) s.chain_order[at++] = chain;
  if (s.order_head > s.chain_order.size() / 2 && s.order_head > CHAINS_AHEAD) {
    s.chain_order.erase(s.chain_order.begin(),
                        s.chain_order.begin() + static_cast<std::ptrdiff_t>(s.order_head));
    s.order_head = 0;
  }
}

}  // namespace

void drop_chains(ChainingState& s) {
  free_tuple_lists(s.chain_head->next, &s.stock);
  s.chain_head->next = nullptr;
  s.chain_tail = s.chain_head;
  s.chain_order.clear();
  s.order_head = 0;
}

TupleList* collect_ready_chains(ChainingState& s, int32_t c, bool final, BatchContents* contents) {
  TupleList* const stop = final ? nullptr : s.chain_tail;  // the tail stays in a periodic pass
  const int64_t horizon = static_cast<int64_t>(c) - s.context.chain_reach;
  TupleList* batch_head = nullptr;
  TupleList* batch_tail = nullptr;
  int32_t budget = HANDOVER_BUDGET;
  TupleList* previous = s.chain_head;
  std::vector<TupleList*>& kept = s.chains_kept;
  kept.clear();
  std::size_t walked = 0;
  while (previous->next != nullptr && previous->next != stop) {
    TupleList* chain = previous->next;
    fetch_ahead(s, s.order_head + walked);
    ++walked;
    if (chain->first != nullptr && (final || chain_ready(*chain, horizon))) {
      previous->next = chain->next;
      if (s.chain_tail == chain) s.chain_tail = previous;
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
    kept.push_back(chain);
    if (!final && chain->first != nullptr && --budget == 0) break;
  }
  keep_in_order(s, walked, kept);
  forget_gathered(s);
  return batch_head;
}

}  // namespace vesk
