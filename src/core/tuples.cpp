/*
 * Creates, unlinks and releases tuples and chains, either on the heap or through a TupleStock that
 * keeps released records for the next creation. A stock is a pair of linked lists used from the
 * head, last in first out, each with a tail pointer that lets absorb splice a whole list in front
 * of another. Whatever a stock still holds is deleted with it.
 */
#include "core/tuples.h"

#include <new>

#include "core/fatal.h"

namespace vesk {

Tuple* create_tuple(int32_t end, int32_t diag, int32_t size) {
  Tuple* t = new (std::nothrow) Tuple{nullptr, end, diag, size};
  if (t == nullptr) allocation_error("t", "CreateTuple");
  return t;
}

TupleList* create_tuple_list() {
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

void free_tuples_between(TupleList& chain, Tuple* before, Tuple* first, Tuple* last) {
  free_tuples_between(chain, before, first, last, nullptr);
}

TupleStock::~TupleStock() {
  free_tuple_chain(tuples);
  while (lists != nullptr) {
    TupleList* next = lists->next;
    delete lists;
    lists = next;
  }
}

void TupleStock::absorb(TupleStock& other) {
  if (other.tuples != nullptr) {
    other.tuples_tail->next = tuples;
    // When this stock was empty, the other's tail becomes its tail; otherwise the old tail still
    // ends the joined list.
    if (tuples == nullptr) tuples_tail = other.tuples_tail;
    tuples = other.tuples;
    other.tuples = other.tuples_tail = nullptr;
  }
  if (other.lists != nullptr) {
    other.lists_tail->next = lists;
    if (lists == nullptr) lists_tail = other.lists_tail;
    lists = other.lists;
    other.lists = other.lists_tail = nullptr;
  }
}

Tuple* create_tuple(int32_t end, int32_t diag, int32_t size, TupleStock* stock) {
  if (stock == nullptr || stock->tuples == nullptr) return create_tuple(end, diag, size);
  Tuple* t = stock->tuples;
  stock->tuples = t->next;
  // An emptied list must drop its tail, which would otherwise point at a tuple now in use.
  if (stock->tuples == nullptr) stock->tuples_tail = nullptr;
  *t = Tuple{nullptr, end, diag, size};
  return t;
}

TupleList* create_tuple_list(TupleStock* stock) {
  if (stock == nullptr || stock->lists == nullptr) return create_tuple_list();
  TupleList* tl = stock->lists;
  stock->lists = tl->next;
  if (stock->lists == nullptr) stock->lists_tail = nullptr;
  *tl = TupleList{};
  return tl;
}

void free_tuple_chain(Tuple* first, TupleStock* stock) {
  if (stock == nullptr) return free_tuple_chain(first);
  while (first != nullptr) {
    Tuple* next = first->next;
    // The first tuple given to an empty stock stays last, as later ones go in front.
    if (stock->tuples == nullptr) stock->tuples_tail = first;
    first->next = stock->tuples;
    stock->tuples = first;
    first = next;
  }
}

void free_tuple_lists(TupleList* head, TupleStock* stock) {
  if (stock == nullptr) return free_tuple_lists(head);
  while (head != nullptr) {
    TupleList* next = head->next;
    free_tuple_chain(head->first, stock);
    // These tuples now belong to the stock, so the chain must not keep pointing at them.
    head->first = nullptr;
    if (stock->lists == nullptr) stock->lists_tail = head;
    head->next = stock->lists;
    stock->lists = head;
    head = next;
  }
}

void free_tuples_between(TupleList& chain, Tuple* before, Tuple* first, Tuple* last,
                         TupleStock* stock) {
  Tuple* after = last->next;
  if (before != nullptr)
    before->next = after;
  else
    chain.first = after;
  // Cuts the run off from the rest of the chain; without this the release below would go on
  // through the tuples after last.
  last->next = nullptr;
  free_tuple_chain(first, stock);
}

}  // namespace vesk
