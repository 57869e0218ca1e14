// The four block fields of a PSL line (-d 5): an MA cut into its maximal
// runs of aligned pairs, written as blockCount, blockSizes, qStarts and
// tStarts.
//
// Not written yet: psl_blocks_MA is the hook the PSL display calls for each
// of the four fields, and for now it writes nothing, so that a PSL line ends
// with four empty fields.
#pragma once

#include <cstdint>

#include "group/ma.h"

namespace vesk {

struct RunContext;

// Field selectors, in the order the line asks for them.
enum PslBlockField : int32_t {
  PSL_QUERY_STARTS = 1,
  PSL_TARGET_STARTS = 2,
  PSL_BLOCK_SIZES = 3,
  PSL_BLOCK_COUNT = 4,
};

// seq1: the coded query chunk on the MA's strand, from the chunk's first
// position; seq2: the coded text chunk. Writes the selected field to
// context.output; any other selector writes nothing.
void psl_blocks_MA(const RunContext& context, const uint8_t* seq1, const uint8_t* seq2,
                   const MA& ma, int32_t field);

}  // namespace vesk
