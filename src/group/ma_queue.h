// The containers grouping builds on alignment records. MaCell cells form
// sorted queues (non-decreasing end2, ties in push order); a LinkTable
// holds up to four producer/customer links, best first.
#pragma once

#include <cstdint>

#include "core/alignment.h"

namespace vesk {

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

MaCell* queue_push_sorted(MaQueue& list, Alignment* ma);
MaCell* queue_pop(MaQueue& list);
MaCell* queue_extract(MaQueue& list, Alignment* ma);
// Frees a cell and its tables.
void free_cell(MaCell* cell);

void link_table_clear(LinkTable& table);
int link_table_insert(LinkTable& table, MaCell* elem, int32_t value, MaCell* owner);
int link_table_delete(LinkTable& table, MaCell* elem);

}  // namespace vesk
