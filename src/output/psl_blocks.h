// The four block fields of a PSL line (-d 5): the alignment's column sequence (the
// column walk of align/columns.h, the same columns its statistics and its
// picture show) cut into blocks, the maximal runs of aligned pairs. A block
// has a size and the 0-based indexes of its first pair in the query chunk
// as searched (the reverse-complemented chunk on the reverse strand) and in
// the text chunk; the first block starts at the alignment's begin1, begin2. The
// blocks are in sequence order, none is empty, and two blocks are separated
// by at least one gap column (or by a stretch the walk had to abandon).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/alignment.h"

namespace vesk {

struct RunContext;

// Field selectors, in the order the line asks for them.
enum PslBlockField : int32_t {
  PSL_QUERY_STARTS = 1,   // "%ld," per block: its sequence-1 start
  PSL_TARGET_STARTS = 2,  // "%ld," per block: its sequence-2 start
  PSL_BLOCK_SIZES = 3,    // "%ld," per block: its size
  PSL_BLOCK_COUNT = 4,    // "%ld": the number of blocks
};

// seq1: the coded query chunk on the alignment's strand, from the chunk's first
// position; seq2: the coded text chunk. Writes the selected field to out;
// any other selector writes nothing. Each call walks the whole alignment.
void write_psl_blocks(const RunContext& context, std::FILE* out, const uint8_t* seq1,
                   const uint8_t* seq2, const Alignment& ma, int32_t field);

// The first four PSL fields: every pair of the blocks is counted once, so
// they add up to the sum of the block sizes. A pair with an N (either case)
// on either side is an N pair; any other pair of the same base after case
// folding (U as T) is a match, a repeat match when either letter is lower
// case (soft-masked); every other pair is a mismatch.
struct PslCounts {
  int64_t matches = 0;
  int64_t mismatches = 0;
  int64_t repeat_matches = 0;
  int64_t n_count = 0;
};
PslCounts psl_counts(const RunContext& context, const uint8_t* seq1, const uint8_t* seq2,
                     const Alignment& ma);

}  // namespace vesk
