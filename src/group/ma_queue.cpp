// Sorted queues and link tables of alignment cells.
#include "group/ma_queue.h"

#include <new>
#include <utility>

#include "core/fatal.h"

namespace vesk {

MaCell* queue_push_sorted(MaQueue& list, Alignment* ma) {
  MaCell* cell = new (std::nothrow) MaCell{};
  if (cell == nullptr) allocation_error("new_list_MA", "\"queue_push_and_sort_MA\"");
  cell->ma = ma;

  // From the tail, skip every cell with a larger end2: equal keys stay in
  // push order and an in-order push costs one comparison.
  MaCell* after = list.tail;
  while (after != nullptr && after->ma->end2 > ma->end2) after = after->prev;

  cell->prev = after;
  cell->next = after != nullptr ? after->next : list.head;
  if (cell->next != nullptr)
    cell->next->prev = cell;
  else
    list.tail = cell;
  if (after != nullptr)
    after->next = cell;
  else
    list.head = cell;
  return cell;
}

// Unlinks a cell of the list, fixing head and tail.
static void queue_unlink(MaQueue& list, MaCell* cell) {
  if (cell->prev != nullptr)
    cell->prev->next = cell->next;
  else
    list.head = cell->next;
  if (cell->next != nullptr)
    cell->next->prev = cell->prev;
  else
    list.tail = cell->prev;
  cell->next = nullptr;
  cell->prev = nullptr;
}

MaCell* queue_pop(MaQueue& list) {
  MaCell* cell = list.head;
  if (cell != nullptr) queue_unlink(list, cell);
  return cell;
}

MaCell* queue_extract(MaQueue& list, Alignment* ma) {
  MaCell* cell = list.head;
  while (cell != nullptr && cell->ma != ma) cell = cell->next;
  if (cell == nullptr) {
    warning("queue_extract_MA() : missing MA in the queue");
    return nullptr;
  }
  queue_unlink(list, cell);
  return cell;
}

void free_cell(MaCell* cell) {
  if (cell == nullptr) return;
  delete cell->customer;
  delete cell->producer;
  delete cell;
}

void link_table_clear(LinkTable& table) { table = LinkTable{}; }

int link_table_insert(LinkTable& table, MaCell* elem, int32_t value, MaCell* owner) {
  const int last = LINK_TABLE_SIZE - 1;
  int pos;
  if (table.count < LINK_TABLE_SIZE) {
    pos = table.count;
    table.count += 1;
  } else {
    // Only a link strictly better than the weakest of a full table enters.
    if (table.value[last] >= value) return 0;
    MaCell* evicted = table.elem[last];
    pos = last;
    // The evicted cell loses its counterpart link to owner.
    LinkTable* opposite = nullptr;
    bool mirrored = false;
    if (owner != nullptr && owner->producer == &table) {
      opposite = evicted->customer;
      mirrored = true;
    } else if (owner != nullptr && owner->customer == &table) {
      opposite = evicted->producer;
      mirrored = true;
    }
    if (!mirrored)
      warning("table_MA_insert() : missing l in concurrent list");
    else if (opposite != nullptr)
      link_table_delete(*opposite, owner);
  }
  table.elem[pos] = elem;
  table.value[pos] = value;

  // Bubble towards entry 0 while strictly better: equal values keep the
  // older entry first.
  for (; pos > 0 && table.value[pos] > table.value[pos - 1]; --pos) {
    std::swap(table.value[pos], table.value[pos - 1]);
    std::swap(table.elem[pos], table.elem[pos - 1]);
  }
  return 1;
}

int link_table_delete(LinkTable& table, MaCell* elem) {
  int pos = 0;
  while (pos < table.count && table.elem[pos] != elem) ++pos;
  if (pos == table.count) {
    warning("table_MA_delete() element not found");
    return 1;
  }
  for (; pos + 1 < table.count; ++pos) {
    table.value[pos] = table.value[pos + 1];
    table.elem[pos] = table.elem[pos + 1];
  }
  table.count -= 1;
  table.value[table.count] = 0;
  table.elem[table.count] = nullptr;
  return 1;
}

}  // namespace vesk
