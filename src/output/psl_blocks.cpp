#include "output/psl_blocks.h"

#include "align/columns.h"
#include "core/codes.h"

namespace vesk {
namespace {

constexpr WalkNames PSL_WALK_NAMES = {
    "left_alignment_SG_PSL_Border", "alignment_SG_PSL_Border_noflush",
    "right_alignment_SG_PSL_Border", "alignment_SG_PSL_Border",
    "right_alignment_SG_PSL_Border_noflush"};

// Follows the columns with the current block: a pair extends an open block
// or opens a new one; the first gap column after pairs (or an abandoned
// stretch) closes the block and writes its value for the requested list.
// The first block is the one opened at the alignment's start; it is dropped, not
// written, if a gap comes before its first pair, so that no block is empty.
class PslSink final : public ColumnSink {
 public:
  PslSink(std::FILE* out, int32_t field, int32_t begin1, int32_t begin2)
      : out_(out), field_(field), start1_(begin1), start2_(begin2) {}

  void column(Column kind, int32_t pos1, int32_t pos2, bool) override {
    if (kind != Column::Pair) {
      close();
      return;
    }
    if (!open_) {
      ++count_;
      start1_ = pos1;
      start2_ = pos2;
      size_ = 0;
      open_ = true;
    }
    ++size_;
  }

  void stretch_abandoned() override { close(); }

  void finish() {
    close();
    if (field_ == PSL_BLOCK_COUNT) std::fprintf(out_, "%ld", static_cast<long>(count_));
  }

 private:
  void close() {
    if (!open_) return;
    open_ = false;
    if (size_ == 0) {
      --count_;
      return;
    }
    switch (field_) {
      case PSL_BLOCK_SIZES: std::fprintf(out_, "%ld,", static_cast<long>(size_)); break;
      case PSL_QUERY_STARTS: std::fprintf(out_, "%ld,", static_cast<long>(start1_)); break;
      case PSL_TARGET_STARTS: std::fprintf(out_, "%ld,", static_cast<long>(start2_)); break;
      default: break;
    }
    size_ = 0;
  }

  std::FILE* out_;
  int32_t field_;
  int32_t start1_, start2_;
  int32_t size_ = 0;
  int32_t count_ = 1;
  bool open_ = true;
};

// Every pair column lies in exactly one block of PslSink: counting the pair
// columns counts the block sizes.
class PslCountSink final : public ColumnSink {
 public:
  PslCountSink(const uint8_t* seq1, const uint8_t* seq2) : seq1_(seq1), seq2_(seq2) {}

  void column(Column kind, int32_t pos1, int32_t pos2, bool) override {
    if (kind != Column::Pair) return;
    const uint8_t a = seq1_[pos1], b = seq2_[pos2];
    if (folded_code(a) == CODE_N || folded_code(b) == CODE_N)
      ++counts.n_count;
    else if (folded_code(a) != folded_code(b))
      ++counts.mismatches;
    else if (a >= LOWER_CASE_OFFSET || b >= LOWER_CASE_OFFSET)
      ++counts.repeat_matches;
    else
      ++counts.matches;
  }

  PslCounts counts;

 private:
  const uint8_t* seq1_;
  const uint8_t* seq2_;
};

}  // namespace

PslCounts psl_counts(const RunContext& context, const uint8_t* seq1, const uint8_t* seq2,
                     const Alignment& ma) {
  PslCountSink sink(seq1, seq2);
  walk_columns(context, ma, seq1, seq2, PSL_WALK_NAMES, sink);
  return sink.counts;
}

void write_psl_blocks(const RunContext& context, std::FILE* out, const uint8_t* seq1,
                   const uint8_t* seq2, const Alignment& ma, int32_t field) {
  if (field < PSL_QUERY_STARTS || field > PSL_BLOCK_COUNT) return;
  PslSink sink(out, field, ma.begin1, ma.begin2);
  walk_columns(context, ma, seq1, seq2, PSL_WALK_NAMES, sink);
  sink.finish();
}

}  // namespace vesk
