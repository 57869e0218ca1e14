// The alignment picture of the full display (-d 1): the columns of an alignment
// (the column walk of align/columns.h, so they are the very columns its
// statistics count) written as the sequence-1 letters over a line of match
// marks ('|' identical, ':' transition, '.' other, blank for a gap) over the
// sequence-2 letters, with lines of position markers ("|<pos>" at every
// position that is a multiple of 10) above and below, in blocks of 80
// columns each followed by an empty line. Positions are 1-based; on the
// reverse strand sequence-1 positions are those of the forward query chunk.
// A marker that would not end before column 80 is left out; a marker that
// runs past the last column of the final block is removed from it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "core/alignment.h"

namespace vesk {

struct RunContext;

constexpr int32_t DISPLAY_WIDTH = 80;

// The block being filled: five lines of up to 80 characters, zero-terminated.
struct DisplayBlock {
  std::array<char, DISPLAY_WIDTH + 1> marks1{}, letters1{}, match_line{}, letters2{}, marks2{};
  int32_t column = 0;
};

// Characters of n written in decimal, a minus sign included (1 for 0).
int32_t number_width(int64_t n);

// Appends one column (a gap shows as letter '-'); prints the block to out
// when it reaches 80 columns.
void display_column(DisplayBlock& block, std::FILE* out, char letter1, int64_t pos1, char mark,
                    char letter2, int64_t pos2);

// Prints the block, if it has a column, and clears it.
void display_flush(DisplayBlock& block, std::FILE* out);

// seq1: the coded query chunk on the alignment's strand, from the chunk's first
// position; seq2: the coded text chunk. The query chunk's length (for the
// reverse-strand positions) comes from context.first_file.
void display_alignment(const RunContext& context, std::FILE* out, const uint8_t* seq1,
                          const uint8_t* seq2, const Alignment& ma);

}  // namespace vesk
