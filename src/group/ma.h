// Alignment records (MA) and the small containers grouping builds on them.
// An MA is one gapped local alignment between a stretch of the query chunk
// (sequence 1, on the searched strand) and of a text chunk (sequence 2),
// positions 0-based and half-open, with the chain of tuples it runs through
// (re-based so that a tuple covers sequence 2 from end - size to end and
// sequence 1 from end - diag - size to end - diag). An MA owns its tuples;
// a strand's Feature owns its MA list.
//
// list_MA cells form sorted queues (non-decreasing end2, ties in push
// order); table_MA holds up to four producer/customer links, best first.
#pragma once

#include <cstdint>

#include "seeds/tuples.h"

namespace vesk {

struct Feature;

// Entries of MA::gap_counts.
enum GapCount : int {
  GAP_COLUMNS = 0,          // gap columns of both kinds
  QUERY_GAP_COLUMNS = 1,    // columns holding a query letter (gap in the text)
  TEXT_GAP_COLUMNS = 2,     // columns holding a text letter
  QUERY_GAP_OPENINGS = 3,   // gaps opened among the QUERY_GAP_COLUMNS
  TEXT_GAP_OPENINGS = 4,    // gaps opened among the TEXT_GAP_COLUMNS
};
constexpr int NB_GAP_COUNTS = 5;

struct MA {
  MA* next = nullptr;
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

struct list_MA;

constexpr int TABLE_MA_SIZE = 4;

struct table_MA {
  int32_t count = 0;
  int32_t value[TABLE_MA_SIZE] = {};
  list_MA* elem[TABLE_MA_SIZE] = {};
};

struct list_MA {
  MA* ma = nullptr;
  list_MA* next = nullptr;
  list_MA* prev = nullptr;
  table_MA* customer = nullptr;  // owned
  table_MA* producer = nullptr;  // owned
};

struct queue_MA {
  list_MA* head = nullptr;
  list_MA* tail = nullptr;
};

// Cuts first..last (preceded by before, or heading owner) out of the chain,
// re-bases their diag by f.diag_offset, appends the new MA to f's list and
// counts it in f.align_detected. The statistics fields start at zero.
MA* CreateMA(int32_t begin1, int32_t begin2, int32_t end1, int32_t end2, TupleList& owner,
             Tuple* before, Tuple* first, Tuple* last, int32_t score, Feature& f);

// Frees an MA and its tuples.
void free_MA(MA* ma);
// Frees every MA of a list from head on.
void free_MA_list(MA* head);

list_MA* queue_push_and_sort_MA(queue_MA& list, MA* ma);
list_MA* queue_pop_MA(queue_MA& list);
list_MA* queue_extract_MA(queue_MA& list, MA* ma);
// Frees a cell and its tables.
void free_list_MA(list_MA* cell);

void table_MA_clear(table_MA& table);
int table_MA_insert(table_MA& table, list_MA* elem, int32_t value, list_MA* owner);
int table_MA_delete(table_MA& table, list_MA* elem);

}  // namespace vesk
