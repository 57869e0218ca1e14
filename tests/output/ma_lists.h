// Hand-built MA lists for the output tests: records are made with new MA{},
// linked in the order given, identified by their begin2 field, and freed by
// the owner's destructor.
#pragma once

#include <vector>

#include "group/ma.h"
#include "run/feature.h"

namespace vesk::testing_support {

struct MAFields {
  int32_t id = 0;  // stored in begin2
  int32_t score = 0;
  int32_t text_chunk = 0;
  int32_t query_chunk = 0;
  uint8_t reverse = 0;
};

// Links new records in the order given; an empty field list gives an empty list.
inline MAList make_list(const std::vector<MAFields>& records) {
  MAList list;
  for (const MAFields& s : records) {
    MA* ma = new MA{};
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
inline std::vector<int32_t> ids(const MAList& list) {
  std::vector<int32_t> out;
  const MA* last = nullptr;
  for (const MA* ma = list.head; ma != nullptr; ma = ma->next) {
    out.push_back(ma->begin2);
    last = ma;
  }
  if (last != list.tail) out.push_back(-999999);  // the tail is not the last record
  return out;
}

// Frees whatever list it holds when it goes out of scope.
struct ListOwner {
  MAList list;
  ~ListOwner() { free_MA_list(list.head); }
};

}  // namespace vesk::testing_support
