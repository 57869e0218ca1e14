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

#include <cstdint>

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
  PairScoreBytes own_bytes{};
  PairScoreBytes& score_bytes() { return kept_bytes != nullptr ? *kept_bytes : own_bytes; }
};

void align_chain(const RunContext& context, const SequencePair& sequences,
                 const ChainOrigin& origin, TupleList& chain, ChainAligner& aligner);

// Aligns every chain of a batch linked through next (align_tested += 1
// each) and frees it, into the aligner's stock when it has one.
void align_batch(const RunContext& context, const SequencePair& sequences,
                 const ChainOrigin& origin, TupleList* batch, ChainAligner& aligner);

// The -O rule: counts the score in its bit-length bin and raises
// results.min_score to the top of the bin once the bin holds more than
// max_output alignments.
void apply_output_limit(const RunContext& context, StrandResults& results, int32_t score);

}  // namespace vesk
