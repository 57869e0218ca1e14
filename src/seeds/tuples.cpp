/*
 * Allocates and frees singly linked tuples and the linked lists owning their chains; freeing a
 * list frees its tuples too.
 */
#include "seeds/tuples.h"

#include <new>

#include "run/fatal.h"

namespace vesk {

Tuple* CreateTuple(int32_t end, int32_t diag, int32_t size) {
  Tuple* t = new (std::nothrow) Tuple{nullptr, end, diag, size};
  if (t == nullptr) allocation_error("t", "CreateTuple");
  return t;
}

TupleList* CreateTupleList() {
  TupleList* tl = new (std::nothrow) TupleList{};
  if (tl == nullptr) allocation_error("tl", "CreateTupleList");
  return tl;
}

void free_tuple_chain(Tuple* first) {
  while (first != nullptr) {
    Tuple* next = first->next;
    delete first;
    first = next;
  }
}

void free_tuple_lists(TupleList* head) {
  while (head != nullptr) {
    TupleList* next = head->next;
    free_tuple_chain(head->first);
    delete head;
    head = next;
  }
}

// first through last, both included, must be linked in order; before is first's predecessor, or
// null when first heads the chain.
void free_tuples_between(TupleList& chain, Tuple* before, Tuple* first, Tuple* last) {
  Tuple* after = last->next;
  if (before != nullptr)
    before->next = after;
  else
    chain.first = after;
  // Without this cut, freeing from first would run on into the tuples kept after last.
  last->next = nullptr;
  free_tuple_chain(first);
}

}  // namespace vesk
