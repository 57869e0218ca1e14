// Alignment records (alignment) and the small containers grouping builds on them.
// alignment An alignment alignment is one gapped local alignment between a stretch of the query chunk
// (sequence 1, on the searched strand) and of a text chunk (sequence 2),
// positions 0-based and half-open, with the chain of tuples it runs through
// (re-based so that a tuple covers sequence 2 from end - size to end and
// sequence 1 from end - diag - size to end - diag). alignment An alignment alignment owns its tuples;
// a strand's Feature owns its alignment list.
//
// MaCell cells form sorted queues (non-decreasing end2, ties in push
// order); LinkTable holds up to four producer/customer links, best first.
#pragma once

#include <cstdint>

#include "seeds/tuples.h"

namespace vesk {

struct Feature;

// Entries of alignment::gap_counts.
enum GapCount : int {
  GAP_COLUMNS = 0,          // gap columns of both kinds
  QUERY_GAP_COLUMNS = 1,    // columns holding a query letter (gap in the text)
  TEXT_GAP_COLUMNS = 2,     // columns holding a text letter
  QUERY_GAP_OPENINGS = 3,   // gaps opened among the QUERY_GAP_COLUMNS
  TEXT_GAP_OPENINGS = 4,    // gaps opened among the TEXT_GAP_COLUMNS
};
constexpr int NB_GAP_COUNTS = 5;

struct Alignment {
  Alignment* next = nullptr;
  Tuple* tuples = nullptr;  // null once grouping has moved the chain away
  int32_t begin1 = 0, begin2 = 0, end1 = 0, end2 = 0;
  int32_t score = 0;
  float entropy = 0.0f;
  float mutual_information = 0.0f;
  int32_t mutations1[3] = {};  // mismatches by sequence-1 position mod 3
  int32_t ts = 0, tv = 0;      // transition and transversion mismatches
  int32_t gap_counts[NB_GAP_COUNTS] = {};  // indexed by GapCount
  int32_t mutations2[3] = {};  // mismatches by sequence-2 position mod 3
  int32_t query_chunk = 0;
  int32_t text_chunk = 0;
  uint8_t reverse = 0;  // 1 when found on the reverse-complement strand
};

struct MaCell;

constexpr int LINK_TABLE_SIZE = 4;

struct LinkTable {
  int32_t count = 0;
  int32_t value[LINK_TABLE_SIZE] = {};
  MaCell* elem[LINK_TABLE_SIZE] = {};
};

struct MaCell {
  Alignment* ma = nullptr;
  MaCell* next = nullptr;
  MaCell* prev = nullptr;
  LinkTable* customer = nullptr;  // owned
  LinkTable* producer = nullptr;  // owned
};

struct MaQueue {
  MaCell* head = nullptr;
  MaCell* tail = nullptr;
};

// Cuts first..last (preceded by before, or heading owner) out of the chain,
// re-bases their diag by f.diag_offset, appends the new alignment to f's list and
// counts it in f.align_detected. The statistics fields start at zero.
Alignment* create_alignment(int32_t begin1, int32_t begin2, int32_t end1, int32_t end2, TupleList& owner,
             Tuple* before, Tuple* first, Tuple* last, int32_t score, Feature& f);

// Frees alignment an alignment alignment and its tuples.
void free_alignment(Alignment* ma);
// Frees every alignment of a list from head on.
void free_alignment_list(Alignment* head);

MaCell* queue_push_sorted(MaQueue& list, Alignment* ma);
MaCell* queue_pop(MaQueue& list);
MaCell* queue_extract(MaQueue& list, Alignment* ma);
// Frees a cell and its tables.
void free_cell(MaCell* cell);

void link_table_clear(LinkTable& table);
int link_table_insert(LinkTable& table, MaCell* elem, int32_t value, MaCell* owner);
int link_table_delete(LinkTable& table, MaCell* elem);

}  // namespace vesk
