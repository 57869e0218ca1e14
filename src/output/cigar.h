// The column sequence of an alignment as CIGAR operations, for the formats
// that carry one (PAF, SAM). The columns are those of the column walk
// (align/columns.h), the same the picture and the PSL blocks show: an
// identical pair is '=', any other pair 'X', a query letter against a gap
// 'I' (an insertion into the text), a text letter against a gap 'D'. Two
// letters are identical when they are the same base after case folding
// (U as T) and not N: an N pair counts as a mismatch, as SAM tools count it.
// Letters the walk leaves without a column (a stretch it had to abandon)
// are given as I then D operations, and columns on letters already given
// (overlapping tuples) are dropped, so the operations always span
// begin1..end1 of the query chunk as searched and begin2..end2 of the text,
// each letter once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/alignment.h"

namespace vesk {

struct RunContext;

struct CigarOp {
  char op = '=';  // '=', 'X', 'I' or 'D'
  int32_t length = 0;
};

struct AlignmentCigar {
  std::vector<CigarOp> ops;  // in sequence order, adjacent operations differ
  int64_t identical = 0;     // '=' columns
  int64_t mismatched = 0;    // 'X' columns
  int64_t inserted = 0;      // 'I' columns (query letters)
  int64_t deleted = 0;       // 'D' columns (text letters)
  int64_t columns() const { return identical + mismatched + inserted + deleted; }
  int64_t edit_distance() const { return mismatched + inserted + deleted; }
};

// seq1: the coded query chunk on the alignment's strand; seq2: the coded text chunk.
AlignmentCigar alignment_cigar(const RunContext& context, const uint8_t* seq1,
                               const uint8_t* seq2, const Alignment& ma);

// A run of text letters in pairs: start counted from begin2, and size.
struct TextBlock {
  int64_t start = 0;
  int64_t size = 0;
};

// The aligned blocks on the text (the BED12 blocks of -d 9): maximal runs
// of text letters in '=' or 'X' columns, in increasing order; a run cut by
// query letters only ('I') stays one block, as the text is contiguous
// there. The blocks never overlap, since the operations give each text
// letter once; text letters against gaps at either end of the alignment
// are joined to the first or last block (or make the only block when no
// pair is left), so the blocks always span 0 .. end2 - begin2.
std::vector<TextBlock> text_blocks(const AlignmentCigar& cigar, int64_t text_span);

// The operations as CIGAR text; with merge_pairs, '=' and 'X' runs are
// joined into 'M' runs.
std::string cigar_text(const AlignmentCigar& cigar, bool merge_pairs);

}  // namespace vesk
