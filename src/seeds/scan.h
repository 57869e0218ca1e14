// The scan of a strand search. The query chunk is indexed with every seed
// pattern; the text is scanned position by position, and every text word
// whose key the index holds makes hits with the query words of that key,
// which go to the chaining (chaining.h). Chains that no later hit can
// reach are handed over, every HANDOVER_PERIOD text positions, to the
// strand's chain pool (chain_pool.h), whose threads turn them into
// alignments while the scan goes on; at the end of each text chunk the
// rest are handed over and the scan waits for all of them.
//
// Hand-over protocol: the strand worker alone walks and relinks its chain
// list. At a hand-over point it unlinks the ready chains into a batch,
// clears every per-diagonal pointer into a tuple of the batch and queues
// the batch in the pool, which owns it outright; the tuples and chains the
// pool frees come back to the strand worker's stock when it takes the
// batch's alignments over. The batches, and so the order of the
// alignments, depend only on the input, never on thread timing.
//
// Every search reads the query chunk (input) and writes the strand's
// alignments, score bins and minimum score (results), its counters and its
// stage times; band holds the work rows of the extensions made in the
// strand worker's own thread (a chain pool's workers have their own). The
// strand worker keeps band for its whole life, so that the large
// allocation comes before the indexes of every search, never between them.
#pragma once

#include <cstdint>
#include <functional>

#include "core/sequence_data.h"
#include "core/strand.h"
#include "core/tuples.h"

namespace vesk {

struct RunContext;

constexpr int32_t HANDOVER_PERIOD = 16384;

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
// Called at every hand-over point (0, HANDOVER_PERIOD, ... and the final
// pass of each text chunk); may be empty.
using HandOverObserver = std::function<void(const HandOver&)>;

struct TextIndex;
class TeamHelpers;

// The query chunk against every chunk of the text file. With a text index
// (text_index.h), the hits of a chunk whose hits are few for the text's
// length (every chunk with --text-index=always) are found from the query's
// words through it, sorted into the order of the scan, and processed with
// the same hand-overs: the same chains, batches and alignments, at a cost
// proportional to the query and its hits rather than to the text. The
// helpers, if any, serve the banded scan's team beside its own workers.
void search_query_vs_text(const RunContext& context, const StrandInput& input,
                          const SequenceData& text, const TextIndex* text_index,
                          StrandResults& results, SearchCounters& counters, StageTimes& times,
                          WorkCells& band, const HandOverObserver& observer = {},
                          TeamHelpers* helpers = nullptr);
// One file of one sequence: its reverse complement (input) against the
// forward sequence.
void search_self_reverse(const RunContext& context, const StrandInput& input,
                         const uint8_t* forward_sequence, StrandResults& results,
                         SearchCounters& counters, StageTimes& times, WorkCells& band,
                         const HandOverObserver& observer = {});
// One file of one sequence against itself, forward.
void search_self_forward(const RunContext& context, const StrandInput& input,
                         StrandResults& results, SearchCounters& counters, StageTimes& times,
                         WorkCells& band, const HandOverObserver& observer = {});

}  // namespace vesk
