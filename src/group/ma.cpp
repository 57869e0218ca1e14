// Placeholder until the MA containers are implemented.
#include "group/ma.h"

#include "run/feature.h"

namespace vesk {

MA* CreateMA(int32_t begin1, int32_t begin2, int32_t end1, int32_t end2, TupleList& owner,
             Tuple* before, Tuple* first, Tuple* last, int32_t score, Feature& f) {
  (void)begin1; (void)begin2; (void)end1; (void)end2; (void)owner; (void)before; (void)first;
  (void)last; (void)score; (void)f;
  return nullptr;
}
// A null pointer is accepted, since delete on null does nothing.
void free_MA(MA* ma) { delete ma; }
// Walks the next links from head and passes each node to free_MA; a null head skips the loop, and
// the caller's own pointer is left dangling afterwards.
void free_MA_list(MA* head) {
  while (head) {
    // The link must be read before the node is freed, because head->next is gone once free_MA
    // returns.
    MA* next = head->next;
    free_MA(head);
    head = next;
  }
}
list_MA* queue_push_and_sort_MA(queue_MA&, MA*) { return nullptr; }
list_MA* queue_pop_MA(queue_MA&) { return nullptr; }
list_MA* queue_extract_MA(queue_MA&, MA*) { return nullptr; }
void free_list_MA(list_MA*) {}
void table_MA_clear(table_MA&) {}
int table_MA_insert(table_MA&, list_MA*, int32_t, list_MA*) { return 0; }
int table_MA_delete(table_MA&, list_MA*) { return 1; }

}  // namespace vesk
