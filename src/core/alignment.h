// Alignment records and the lists that hold them. An alignment is one
// gapped local alignment between a stretch of the query chunk (sequence 1,
// on the searched strand) and of a text chunk (sequence 2), positions
// 0-based and half-open, with the chain of tuples it runs through
// (re-based so that a tuple covers sequence 2 from end - size to end and
// sequence 1 from end - diag - size to end - diag). An alignment owns its
// tuples; the list that holds an alignment owns it.
#pragma once

#include <cstdint>

#include "core/tuples.h"

namespace vesk {

// Entries of Alignment::gap_counts.
enum GapCount : int {
  GAP_COLUMNS = 0,         // gap columns of both kinds
  QUERY_GAP_COLUMNS = 1,   // columns holding a query letter (gap in the text)
  TEXT_GAP_COLUMNS = 2,    // columns holding a text letter
  QUERY_GAP_OPENINGS = 3,  // gaps opened among the QUERY_GAP_COLUMNS
  TEXT_GAP_OPENINGS = 4,   // gaps opened among the TEXT_GAP_COLUMNS
};
constexpr int NB_GAP_COUNTS = 5;

struct Alignment {
  Alignment* next = nullptr;
  Tuple* tuples = nullptr;  // null once grouping has moved the chain away
  int32_t begin1 = 0, begin2 = 0, end1 = 0, end2 = 0;
  int32_t score = 0;
  float entropy = 0.0f;
  float mutual_information = 0.0f;
  int32_t mutations1[3] = {};              // mismatches by sequence-1 position mod 3
  int32_t ts = 0, tv = 0;                  // transition and transversion mismatches
  int32_t gap_counts[NB_GAP_COUNTS] = {};  // indexed by GapCount
  int32_t mutations2[3] = {};              // mismatches by sequence-2 position mod 3
  int32_t query_chunk = 0;
  int32_t text_chunk = 0;
  uint8_t reverse = 0;  // 1 when found on the reverse-complement strand
};

// The head and tail of a singly linked alignment list.
struct AlignmentList {
  Alignment* head = nullptr;
  Alignment* tail = nullptr;
};

// Where the tuples of a chain lie: the searched strand (1: reverse
// complement), the query and text chunks, and the offset hit detection
// adds to every diagonal to keep it non-negative.
struct ChainOrigin {
  int32_t reverse = 0;
  int32_t query_chunk = 0;
  int32_t text_chunk = 0;
  int32_t diag_offset = 0;
};

// The ends of an alignment, 0-based and half-open on both sequences.
struct AlignmentEnds {
  int32_t begin1 = 0, begin2 = 0, end1 = 0, end2 = 0;
};

// The tuples first..last of a chain, preceded by before (null when first
// heads the chain).
struct ChainRun {
  TupleList& chain;
  Tuple* before;
  Tuple* first;
  Tuple* last;
};

// Cuts the run out of its chain, re-bases its diagonals by
// origin.diag_offset, stamps the alignment with the origin's strand and
// chunks and appends it to list. The statistics fields start at zero.
Alignment* create_alignment(const AlignmentEnds& ends, int32_t score, const ChainRun& run,
                            const ChainOrigin& origin, AlignmentList& list);

// Frees an alignment and its tuples.
void free_alignment(Alignment* ma);
// Frees every alignment of a list from head on.
void free_alignment_list(Alignment* head);

}  // namespace vesk
