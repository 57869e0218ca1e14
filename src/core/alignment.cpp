// Alignment records: creation from a chain run, freeing.
#include "core/alignment.h"

#include <new>

#include "core/fatal.h"

namespace vesk {

Alignment* create_alignment(const AlignmentEnds& ends, int32_t score, const ChainRun& run,
                            const ChainOrigin& origin, AlignmentList& list) {
  Alignment* ma = new (std::nothrow) Alignment{};
  if (ma == nullptr) allocation_error("ma", "CreateMA");
  ma->begin1 = ends.begin1;
  ma->begin2 = ends.begin2;
  ma->end1 = ends.end1;
  ma->end2 = ends.end2;
  ma->score = score;

  // Cut first..last out of the chain; the alignment owns it from now on.
  if (run.before != nullptr)
    run.before->next = run.last->next;
  else
    run.chain.first = run.last->next;
  run.last->next = nullptr;
  ma->tuples = run.first;

  ma->reverse = static_cast<uint8_t>(origin.reverse);
  ma->text_chunk = origin.text_chunk;
  ma->query_chunk = origin.query_chunk;

  // Hit detection shifts diagonals by diag_offset to keep them non-negative;
  // undo it so that end - diag is a sequence-1 position.
  for (Tuple* t = run.first; t != nullptr; t = t->next) t->diag -= origin.diag_offset;

  if (list.tail != nullptr)
    list.tail->next = ma;
  else
    list.head = ma;
  list.tail = ma;
  return ma;
}

void free_alignment(Alignment* ma) {
  if (ma == nullptr) return;
  free_tuple_chain(ma->tuples);
  delete ma;
}

void free_alignment_list(Alignment* head) {
  while (head != nullptr) {
    Alignment* next = head->next;
    free_alignment(head);
    head = next;
  }
}

}  // namespace vesk
