// From chains to alignments: align_chain walks a chain of ungapped blocks
// and grows segments of blocks that belong to one alignment (joined by the
// gapped bridge or an overlap formula when that raises the score; dropped,
// skipped or turned into alignments of their own otherwise), cuts overlaps
// away, extends each finished segment at both ends, screens it against the
// strand's minimum score, the -O limit and the low-complexity filter, and
// records the survivors as alignments of the strand. Every tuple of the
// chain ends in an alignment or is freed; the emptied chain itself is freed
// by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "align/xdrop.h"
#include "core/alignment.h"
#include "core/strand.h"
#include "core/tuples.h"

namespace vesk {

struct RunContext;

// The two sequences of a strand search: the query chunk on the searched
// strand and the text chunk being scanned.
struct SequencePair {
  const uint8_t* query = nullptr;
  int32_t query_length = 0;
  const uint8_t* text = nullptr;
  int32_t text_length = 0;
};

class SegmentQueue;

// What aligning chains writes: the alignment list, score bins and minimum
// score of results, align_tested and align_detected of counters; band holds
// the work rows of the extensions. Tuples freed go to stock when one is
// given. The byte tables of the banded kernels are made as needed, in
// kept_bytes when given (the owner of band keeps them from one aligner to
// the next: aligners last a batch, or a few chains), else in own_bytes.
struct ChainAligner {
  StrandResults& results;
  SearchCounters& counters;
  WorkCells& band;
  TupleStock* stock = nullptr;
  PairScoreBytes* kept_bytes = nullptr;
  SegmentQueue* queue = nullptr;  // where segments wait for their extensions (null: none)
  PairScoreBytes own_bytes{};
  PairScoreBytes& score_bytes() { return kept_bytes != nullptr ? *kept_bytes : own_bytes; }
};

// A segment of a chain with what lies beyond its ends: the stretches and
// bands of its two extensions, and the extensions themselves once done
// (the greedy screens at once, where both sequences leave a full
// chain_reach of room; the banded extensions otherwise).
struct SegmentEnds {
  const uint8_t* query = nullptr;
  const uint8_t* text = nullptr;
  Stretch left_a, left_b, right_a, right_b;
  BandParameters left_band, right_band;
  ExtensionEnd left, right;
  bool greedy_left = false, greedy_right = false;
};

// Segments of chains waiting for their banded end extensions, which run
// many at once when the queue is completed (xdrop_extend_many); each
// segment is then screened and recorded or dropped, in the order the
// segments came, as it would have been at once. That gives the same
// alignments, bins and counters as aligning at once only while the -O
// rule cannot raise the minimum score: the owner queues segments only for
// chains that cannot reach the -O limit with the tuples already waiting
// (see output_limit_reachable), and completes the queue before anything
// else is aligned on the same results. The queue owns the tuples of its
// segments, cut out of their chains.
class SegmentQueue {
 public:
  SegmentQueue() = default;
  ~SegmentQueue();
  SegmentQueue(const SegmentQueue&) = delete;
  SegmentQueue& operator=(const SegmentQueue&) = delete;

  bool empty() const { return waiting_.empty(); }
  std::size_t size() const { return waiting_.size(); }
  // The segment first..last (cut out of its chain, last->next null), of
  // score S, with its greedy ends done.
  void push(const RunContext& context, const SegmentEnds& ends, int64_t score, Tuple* first,
            Tuple* last, const ChainOrigin& origin);
  // Runs the waiting extensions, then screens and records every segment in
  // order on the aligner's results (align_detected counted).
  void complete(ChainAligner& aligner);

 private:
  struct Waiting {
    SegmentEnds ends;
    int64_t score = 0;
    Tuple* first = nullptr;
    Tuple* last = nullptr;
    ChainOrigin origin;
    int32_t left_job = -1, right_job = -1;  // in jobs_, -1: greedy
  };
  const RunContext* context_ = nullptr;
  std::vector<Waiting> waiting_;
  std::vector<ExtensionJob> jobs_;
};

void align_chain(const RunContext& context, const SequencePair& sequences,
                 const ChainOrigin& origin, TupleList& chain, ChainAligner& aligner);

// Starts loading the text around the tuples of a chain, and the query
// under them, which the walk reads first (both are long and the chains
// scattered on them).
void prefetch_chain(const SequencePair& sequences, const ChainOrigin& origin,
                    const TupleList& chain);

// Aligns every chain of a batch linked through next (align_tested += 1
// each) and frees it, into the aligner's stock when it has one.
void align_batch(const RunContext& context, const SequencePair& sequences,
                 const ChainOrigin& origin, TupleList* batch, ChainAligner& aligner);

// Whether aligning chains of nb_tuples tuples in all could make a bin that
// matters exceed the -O limit: the -O rule raises min_score when a bin
// holds more than max_output alignments and its top lies above min_score;
// min_score never falls, so only those bins matter. Every finished segment
// of a chain takes at least one tuple and counts once in a bin, so no bin
// grows by more than the tuples aligned.
bool output_limit_reachable(const RunContext& context, const StrandResults& results,
                            int64_t nb_tuples);

// The -O rule: counts the score in its bit-length bin and raises
// results.min_score to the top of the bin once the bin holds more than
// max_output alignments.
void apply_output_limit(const RunContext& context, StrandResults& results, int32_t score);

}  // namespace vesk
