// Chaining of seed hits. Hits on the same or nearby diagonals within
// reach on both sequences are chained into lists of ungapped blocks (one
// hit suffices with -c 1 when its ungapped extension beats the strand's
// minimum score). Chains that no later hit can reach are collected into
// batches for the alignment stage (see scan.h for when).
#pragma once

#include <cstdint>
#include <vector>

#include "core/alignment.h"
#include "core/strand.h"
#include "core/tuples.h"
#include "seeds/diag_tuples.h"

namespace vesk {

struct RunContext;

constexpr int32_t HANDOVER_BUDGET = 5;
constexpr int32_t DIAG_USED_MAX = 65535;
// Slack of the folded diagonal tables beyond m + rho + delta.
constexpr int64_t DIAG_TABLE_SLACK = 16388;

enum class SearchVariant { QueryVsText, SelfReverse, SelfForward };

// diag_mask = 2^k - 1 for the smallest k with 2^k - 1 > m + rho + delta +
// DIAG_TABLE_SLACK, m the length of the indexed sequence.
uint32_t diag_mask_for(int64_t m, int64_t rho, int64_t delta);

// The chaining state of one strand search: the folded per-diagonal tables
// (last hit end and last tuple created on each diagonal, the latter kept
// sparse: see diag_tuples.h), the record of the diagonals touched in the
// current text chunk, the sequences of the hits, the origin the chains'
// alignments will be stamped with, and the strand's chain list
// (chain_head is an empty sentinel, chain_tail the last chain). It reads
// the strand's minimum score (results) and counts its events (counters).
// Construction sets the diagonal offset and starts the chain list;
// destruction frees every chain left in it.
struct ChainingState {
  ChainingState(const RunContext& context, SearchVariant variant, const StrandInput& input,
                const StrandResults& results, SearchCounters& counters);
  ~ChainingState();
  ChainingState(const ChainingState&) = delete;
  ChainingState& operator=(const ChainingState&) = delete;

  const RunContext& context;
  SearchVariant variant;
  const uint8_t* query;  // the indexed sequence, m codes
  int32_t m;
  ChainOrigin origin;  // text_chunk follows the scan
  const StrandResults& results;
  SearchCounters& counters;
  TupleList* chain_head = nullptr;
  TupleList* chain_tail = nullptr;
  const uint8_t* text = nullptr;  // the text chunk being scanned, t codes
  int32_t t = 0;

  int64_t hits_processed = 0;  // by process_hit, for the progress dots

  uint32_t diag_mask = 0;
  std::vector<int32_t> last_tuple_pos_with_diag;
  DiagTupleMap last_tuple_ptr_with_diag;
  WorkCells last_chunk_diag_used;  // folded diagonals, query-vs-text only
  int32_t diag_used_count = 0;
  // The strand worker's reusable tuples and chains (see TupleStock).
  TupleStock stock;
  std::vector<Tuple*> forgotten;  // tuples handed over whose pointers are yet to be cleared
  // The chains of the list, in its order, from chain_order[order_head] on:
  // the hand-over walks the list by it, fetching chains some ahead (a walk
  // along the links alone would wait for each chain in turn).
  std::vector<TupleList*> chain_order;
  std::size_t order_head = 0;
  std::vector<TupleList*> chains_kept;  // by the hand-over being made

  uint32_t slot(int64_t diag) const { return static_cast<uint32_t>(diag) & diag_mask; }
};

// Makes the text chunk current; in the query-vs-text search, first resets
// the diagonals touched in the previous chunk (all of them when the record
// overflowed). The table of last hit ends is allocated by the first chunk
// whose hits process_hit probes (probed_here), so that a search whose
// probes all run elsewhere (band_probe.h) never holds it.
void begin_text_chunk(ChainingState& state, const uint8_t* text, int32_t t,
                      bool probed_here = true);

// Processes the hit of a pattern of span `span` between the text word ending
// at e and the query word ending at q: it joins or extends a chain in reach
// on its diagonal or a neighbouring one, starts a chain (-c 1, when its
// ungapped extension beats min_score) or is recorded as a lone hit.
void process_hit(ChainingState& state, int32_t e, int32_t q, int32_t span);

// The chaining of a hit whose probe found, elsewhere (band_probe.h), the
// earlier hit ending at found_end on found_diag, found_lone telling whether
// that hit found nothing itself: the same chains as process_hit. Returns
// false when the hit lies inside an existing block (process_hit then
// leaves the diagonal's last hit end as it was). It neither counts the hit
// nor touches the table of last hit ends.
bool join_probed_hit(ChainingState& state, int32_t e, int32_t q, int32_t span, int64_t found_diag,
                     int32_t found_end, bool found_lone);

// Unlinks from the chain list the chains to hand over at scan position c
// and returns them as a batch linked through next (null when none). Final
// pass: every chain with tuples. Otherwise: the chains before the current
// tail whose tuples all end before c - chain_reach, the walk ending after
// HANDOVER_BUDGET chains that are not ready. Every per-diagonal pointer
// into a tuple of the batch is cleared. When contents is given, the
// batch's chains are appended to contents->chains in order and its tuples
// added to contents->nb_tuples.
struct BatchContents {
  std::vector<TupleList*> chains;
  int64_t nb_tuples = 0;
};
TupleList* collect_ready_chains(ChainingState& state, int32_t c, bool final,
                                BatchContents* contents = nullptr);

// Frees every chain of the list (the list is then empty).
void drop_chains(ChainingState& state);

}  // namespace vesk
