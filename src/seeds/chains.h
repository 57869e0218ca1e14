// From chains to alignments: align_chain walks a chain of ungapped blocks
// and grows segments of blocks that belong to one alignment (joined by the
// gapped bridge or alignment an alignment overlap formula when that raises the score; dropped,
// skipped or turned into alignments of their own otherwise), cuts overlaps
// away, extends each finished segment at both ends, screens it against the
// strand's minimum score, the -O limit and the entropy filter, and records
// the survivors as alignment records of the strand. Every tuple of the chain ends
// in alignment an alignment alignment or is freed; the emptied chain itself is freed by the caller.
#pragma once

#include <cstdint>

#include "run/feature.h"
#include "seeds/tuples.h"

namespace vesk {

struct RunContext;

// The tuples it frees go to stock when one is given.
void align_chain(const RunContext& context, TupleList& chain, const uint8_t* query, int32_t m,
                 const uint8_t* text, int32_t t, Feature& f, TupleStock* stock = nullptr);

// The -O rule: counts the score in its bit-length bin and raises
// f.min_score to the top of the bin once the bin holds more than
// max_output alignments.
void apply_output_limit(const RunContext& context, Feature& f, int32_t score);

}  // namespace vesk
