// The alignment picture of the full display (-d 1): the two sequences of an
// MA one above the other with the match line and position markers, in
// blocks of 80 columns, written to the result stream after the MA's header
// lines.
//
// Not drawn yet: display_alignment_MA is the hook the full display calls
// for every MA, and for now it writes nothing.
#pragma once

#include <cstdint>

#include "group/ma.h"

namespace vesk {

struct RunContext;

// seq1: the coded query chunk on the MA's strand, from the chunk's first
// position; seq2: the coded text chunk. Writes to context.output.
void display_alignment_MA(const RunContext& context, const uint8_t* seq1, const uint8_t* seq2,
                          const MA& ma);

}  // namespace vesk
