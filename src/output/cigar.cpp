/*
 * Turns the column walk of an alignment into a compact operation list, then derives text blocks
 * and CIGAR text from it. The walk calls a sink column by column; the sink tracks the next letter
 * due on each sequence, fills skipped stretches and merges equal neighbours while it counts. The
 * two later steps read only the finished list, so they need no sequences and depend on its order
 * and on adjacent operations being different.
 */
#include "output/cigar.h"

#include "align/columns.h"
#include "core/codes.h"

namespace vesk {
namespace {

constexpr WalkNames CIGAR_WALK_NAMES = {
    "left_alignment_SG_CIGAR_Border", "alignment_SG_CIGAR_Border_noflush",
    "right_alignment_SG_CIGAR_Border", "alignment_SG_CIGAR_Border",
    "right_alignment_SG_CIGAR_Border_noflush"};

// Same base after case folding, and not N.
bool identical_codes(uint8_t a, uint8_t b) {
  // Testing one side for N is enough, since the codes are already equal here.
  return folded_code(a) == folded_code(b) && folded_code(a) != CODE_N;
}

// Appends the columns as operations, filling the letters the walk skipped
// (next1_ and next2_ are the next letters expected on each sequence).
class CigarSink final : public ColumnSink {
 public:
  CigarSink(const uint8_t* seq1, const uint8_t* seq2, const Alignment& ma, AlignmentCigar& out)
      : seq1_(seq1), seq2_(seq2), next1_(ma.begin1), next2_(ma.begin2), out_(out) {}

  void column(Column kind, int32_t pos1, int32_t pos2, bool) override {
    // After an abandoned stretch between overlapping tuples the next tuple
    // starts on letters already given: those columns are dropped.
    const bool uses1 = kind != Column::GapInFirst;
    const bool uses2 = kind != Column::GapInSecond;
    if ((uses1 && pos1 < next1_) || (uses2 && pos2 < next2_)) return;
    fill_to(pos1, pos2);
    switch (kind) {
      case Column::Pair:
        add(identical_codes(seq1_[pos1], seq2_[pos2]) ? '=' : 'X', 1);
        next1_ = pos1 + 1;
        next2_ = pos2 + 1;
        break;
      case Column::GapInSecond:
        add('I', 1);
        next1_ = pos1 + 1;
        break;
      case Column::GapInFirst:
        add('D', 1);
        next2_ = pos2 + 1;
        break;
    }
  }

  // With next letters 10 and 20, fill_to(13, 22) adds 3 I, then 2 D, and moves on to 13 and 22. A
  // position at or behind the next letter adds nothing and never moves it back.
  void fill_to(int32_t pos1, int32_t pos2) {
    if (pos1 > next1_) add('I', pos1 - next1_);
    if (pos2 > next2_) add('D', pos2 - next2_);
    if (pos1 > next1_) next1_ = pos1;
    if (pos2 > next2_) next2_ = pos2;
  }

 private:
  void add(char op, int32_t length) {
    switch (op) {
      case '=': out_.identical += length; break;
      case 'X': out_.mismatched += length; break;
      case 'I': out_.inserted += length; break;
      default: out_.deleted += length; break;
    }
    if (!out_.ops.empty() && out_.ops.back().op == op)
      out_.ops.back().length += length;
    else
      out_.ops.push_back({op, length});
  }

  const uint8_t* seq1_;
  const uint8_t* seq2_;
  int32_t next1_, next2_;
  AlignmentCigar& out_;
};

}  // namespace

AlignmentCigar alignment_cigar(const RunContext& context, const uint8_t* seq1,
                               const uint8_t* seq2, const Alignment& ma) {
  AlignmentCigar cigar;
  CigarSink sink(seq1, seq2, ma, cigar);
  walk_columns(context, ma, seq1, seq2, CIGAR_WALK_NAMES, sink);
  // Covers letters between the last column and the alignment's ends; it adds nothing if the walk
  // got that far.
  sink.fill_to(ma.end1, ma.end2);
  return cigar;
}

std::vector<TextBlock> text_blocks(const AlignmentCigar& cigar, int64_t text_span) {
  std::vector<TextBlock> blocks;
  int64_t position = 0;
  for (const CigarOp& op : cigar.ops) {
    if (op.op == 'I') continue;
    if (op.op == 'D') {
      position += op.length;
      continue;
    }
    if (!blocks.empty() && blocks.back().start + blocks.back().size == position)
      blocks.back().size += op.length;
    else
      blocks.push_back({position, op.length});
    position += op.length;
  }
  if (blocks.empty()) return {TextBlock{0, text_span}};
  // The start must be added before it is cleared. With a single block, the last step then sees
  // start 0 and gives it the whole span.
  blocks.front().size += blocks.front().start;
  blocks.front().start = 0;
  blocks.back().size = text_span - blocks.back().start;
  return blocks;
}

std::string cigar_text(const AlignmentCigar& cigar, bool merge_pairs) {
  std::string text;
  std::size_t i = 0;
  while (i < cigar.ops.size()) {
    char op = cigar.ops[i].op;
    int64_t length = cigar.ops[i].length;
    const bool pair = op == '=' || op == 'X';
    ++i;
    // With merging, 5= 1X 4= 2I becomes 10M2I.
    if (merge_pairs && pair) {
      op = 'M';
      for (; i < cigar.ops.size() && (cigar.ops[i].op == '=' || cigar.ops[i].op == 'X'); ++i)
        length += cigar.ops[i].length;
    }
    text += std::to_string(length);
    text.push_back(op);
  }
  return text;
}

}  // namespace vesk
