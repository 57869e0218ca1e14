// Hit detection and chaining. The query chunk is indexed with every seed
// pattern; the text is scanned position by position, and every text word
// whose key the index holds makes hits with the query words of that key.
// Hits on the same or nearby diagonals within reach on both sequences are
// chained into lists of ungapped blocks (one hit suffices with -c 1 when
// its ungapped extension beats the strand's minimum score). Chains that no
// later hit can reach are handed over, every HANDOVER_PERIOD text
// positions, to the strand's chain pool (chain_pool.h), whose threads turn
// them into alignments while the scan goes on; at the end of each text
// chunk the rest are handed over and the scan waits for all of them.
//
// Hand-over protocol: the strand worker alone walks and relinks its chain
// list. At a hand-over point it unlinks the ready chains into a batch,
// clears every per-diagonal pointer into a tuple of the batch and queues
// the batch in the pool, which owns it outright; the tuples and chains the
// pool frees come back to the strand worker's stock when it takes the
// batch's alignments over. The batches, and so the order of the
// alignments, depend only on the input, never on thread timing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "run/feature.h"
#include "seeds/diag_tuples.h"
#include "sequence/fasta.h"

namespace vesk {

struct RunContext;

constexpr int32_t HANDOVER_PERIOD = 16384;
constexpr int32_t HANDOVER_BUDGET = 5;
constexpr int32_t DIAG_USED_MAX = 65535;
// Slack of the folded diagonal tables beyond m + rho + delta.
constexpr int64_t DIAG_TABLE_SLACK = 16388;

// The query chunk of f against every chunk of the text file.
int search_query_vs_text(const RunContext& context, const uint8_t* query, int32_t m,
                         const SequenceData& text, Feature& f);
// One file of one sequence: its reverse complement against itself.
int search_self_reverse(const RunContext& context, const uint8_t* reverse_sequence,
                        const uint8_t* sequence, int32_t n, Feature& f);
// One file of one sequence against itself, forward.
int search_self_forward(const RunContext& context, const uint8_t* sequence, int32_t n, Feature& f);

// One hand-over as the strand worker performs it: the text chunk, the scan
// position (the chunk length for the final pass), whether it is the final
// pass, and the batch about to be aligned (chains linked through next, null
// when none was ready). The batch may only be read, during the call.
struct HandOver {
  int32_t text_chunk = 0;
  int32_t position = 0;
  bool final = false;
  const TupleList* batch = nullptr;
};
using HandOverObserver = std::function<void(const HandOver&)>;

// The three searches with alignment an alignment observer called at every hand-over point
// (0, HANDOVER_PERIOD, ... and the final pass of each text chunk).
int search_query_vs_text(const RunContext& context, const uint8_t* query, int32_t m,
                         const SequenceData& text, Feature& f, const HandOverObserver& observer);
int search_self_reverse(const RunContext& context, const uint8_t* reverse_sequence,
                        const uint8_t* sequence, int32_t n, Feature& f,
                        const HandOverObserver& observer);
int search_self_forward(const RunContext& context, const uint8_t* sequence, int32_t n, Feature& f,
                        const HandOverObserver& observer);

enum class SearchVariant { QueryVsText, SelfReverse, SelfForward };

// The chaining state of one strand search: the folded per-diagonal tables
// (last hit end and last tuple created on each diagonal, the latter kept
// sparse: see diag_tuples.h), the record of the
// diagonals touched in the current text chunk, the sequences of the hits,
// and the strand's chain list, which lives in the Feature (tl_head is alignment an alignment
// empty sentinel, tl_tail the last chain). Construction sets diag_offset
// and starts the chain list; destruction frees every chain left in it.
struct ChainingState {
  ChainingState(const RunContext& context, Feature& f, SearchVariant variant,
                const uint8_t* query, int32_t m);
  ~ChainingState();
  ChainingState(const ChainingState&) = delete;
  ChainingState& operator=(const ChainingState&) = delete;

  const RunContext& context;
  Feature& f;
  SearchVariant variant;
  const uint8_t* query;  // the indexed sequence, m codes
  int32_t m;
  const uint8_t* text = nullptr;  // the text chunk being scanned, t codes
  int32_t t = 0;

  uint32_t diag_mask = 0;
  std::vector<int32_t> last_tuple_pos_with_diag;
  DiagTupleMap last_tuple_ptr_with_diag;
  std::vector<int32_t> last_chunk_diag_used;  // folded diagonals, query-vs-text only
  int32_t diag_used_count = 0;
  // The strand worker's reusable tuples and chains (see TupleStock).
  TupleStock stock;

  uint32_t slot(int64_t diag) const { return static_cast<uint32_t>(diag) & diag_mask; }
};

// Makes the text chunk current; in the query-vs-text search, first resets
// the diagonals touched in the previous chunk (all of them when the record
// overflowed).
void begin_text_chunk(ChainingState& state, const uint8_t* text, int32_t t);

// Processes the hit of a pattern of span `span` between the text word ending
// at e and the query word ending at q: it joins or extends a chain in reach
// on its diagonal or a neighbouring one, starts a chain (-c 1, when its
// ungapped extension beats min_score) or is recorded as a lone hit.
void process_hit(ChainingState& state, int32_t e, int32_t q, int32_t span);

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

// Aligns every chain of a batch (align_tested += 1 each) and frees it, into
// stock when one is given.
void align_batch(const RunContext& context, TupleList* batch, const uint8_t* query, int32_t m,
                 const uint8_t* text, int32_t t, Feature& f, TupleStock* stock = nullptr);

}  // namespace vesk
