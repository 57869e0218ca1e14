// Hand-built alignment lists for the output tests: records are made with new alignment{},
// linked in the order given, identified by their begin2 field, and freed by
// the owner's destructor.
#pragma once

#include <vector>

#include "core/alignment.h"
#include "core/strand.h"

namespace vesk::testing_support {

struct MAFields {
  int32_t id = 0;  // stored in begin2
  int32_t score = 0;
  int32_t text_chunk = 0;
  int32_t query_chunk = 0;
  uint8_t reverse = 0;
};

// Links new records in the order given; an empty field list gives an empty list.
inline AlignmentList make_list(const std::vector<MAFields>& records) {
  AlignmentList list;
  for (const MAFields& s : records) {
    Alignment* ma = new Alignment{};
    ma->begin2 = s.id;
    ma->end2 = s.id + 1;
    ma->score = s.score;
    ma->text_chunk = s.text_chunk;
    ma->query_chunk = s.query_chunk;
    ma->reverse = s.reverse;
    if (list.head == nullptr)
      list.head = ma;
    else
      list.tail->next = ma;
    list.tail = ma;
  }
  return list;
}

// The ids from head to the null link; checks that the walk ends at tail.
inline std::vector<int32_t> ids(const AlignmentList& list) {
  std::vector<int32_t> out;
  const Alignment* last = nullptr;
  for (const Alignment* ma = list.head; ma != nullptr; ma = ma->next) {
    out.push_back(ma->begin2);
    last = ma;
  }
  if (last != list.tail) out.push_back(-999999);  // the tail is not the last record
  return out;
}

// Frees whatever list it holds when it goes out of scope.
struct ListOwner {
  AlignmentList list;
  ~ListOwner() { free_alignment_list(list.head); }
};

}  // namespace vesk::testing_support
