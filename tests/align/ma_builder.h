// Hand-built alignments for the tests of the column walk and its consumers:
// coded sequences from letters, tuples from their starts and size, alignments that
// own their chains (freed with free_alignment_list), a run context with the
// default scoring system, and a sink that records the columns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "align/columns.h"
#include "core/alignment.h"
#include "core/codes.h"
#include "core/context.h"
#include "core/tuples.h"

namespace vesk::testing {

inline std::vector<uint8_t> codes(const std::string& letters) {
  std::vector<uint8_t> out;
  for (char c : letters) out.push_back(static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)]));
  return out;
}

struct TupleSpec {
  int32_t start1, start2, size;
};

struct MAFree {
  void operator()(Alignment* head) const { free_alignment_list(head); }
};
using OwnedMA = std::unique_ptr<Alignment, MAFree>;

// An alignment over [begin1, end1) x [begin2, end2) running through the tuples, in order.
inline Alignment* new_ma(int32_t begin1, int32_t begin2, int32_t end1, int32_t end2,
                  std::initializer_list<TupleSpec> tuples, int32_t score = 100) {
  Alignment* ma = new Alignment;
  ma->begin1 = begin1;
  ma->begin2 = begin2;
  ma->end1 = end1;
  ma->end2 = end2;
  ma->score = score;
  Tuple** link = &ma->tuples;
  for (const TupleSpec& t : tuples) {
    // start2 = end - size, start1 = end - diag - size
    *link = create_tuple(t.start2 + t.size, t.start2 - t.start1, t.size);
    link = &(*link)->next;
  }
  return ma;
}

inline OwnedMA make_ma(int32_t begin1, int32_t begin2, int32_t end1, int32_t end2,
                       std::initializer_list<TupleSpec> tuples, int32_t score = 100) {
  return OwnedMA(new_ma(begin1, begin2, end1, end2, tuples, score));
}

inline std::unique_ptr<RunContext> make_context(int32_t delta) {
  auto context = std::make_unique<RunContext>();
  context->delta = delta;
  return context;
}

struct RecordedColumn {
  Column kind;
  int32_t pos1, pos2;
  bool opens;
  bool operator==(const RecordedColumn&) const = default;
};

class RecordingSink final : public ColumnSink {
 public:
  void column(Column kind, int32_t pos1, int32_t pos2, bool opens_gap) override {
    columns.push_back({kind, pos1, pos2, opens_gap});
  }
  void stretch_abandoned() override { ++abandoned; }
  std::vector<RecordedColumn> columns;
  int abandoned = 0;
};

// Pairs (start1 + k, start2 + k), k < size.
inline std::vector<RecordedColumn> pairs(int32_t start1, int32_t start2, int32_t size) {
  std::vector<RecordedColumn> out;
  for (int32_t k = 0; k < size; ++k) out.push_back({Column::Pair, start1 + k, start2 + k, false});
  return out;
}

inline void append(std::vector<RecordedColumn>& to, const std::vector<RecordedColumn>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace vesk::testing
