#include "align/columns.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "align/xdrop.h"
#include "core/alignment.h"
#include "core/codes.h"
#include "core/context.h"
#include "core/fatal.h"
#include "core/scoring.h"

namespace vesk {
namespace {

// Step codes of a traceback, one per column: the aligned pairs say in which
// state their predecessor is; the gap columns say which letter they hold and
// whether they open the gap. The first entry of "bk" is the end state, which
// uses the codes of the pairs (1 match, 2 gap) and is never walked.
constexpr int32_t PAIR_AFTER_MATCH = 1;
constexpr int32_t PAIR_AFTER_GAP = 2;
constexpr int32_t OPEN_LETTER1 = 3;    // a letter of sequence 1 against a gap, opening
constexpr int32_t OPEN_LETTER2 = 4;    // a gap against a letter of sequence 2, opening
constexpr int32_t EXTEND_LETTER1 = 5;  // a letter of sequence 1 against a gap, extension
constexpr int32_t EXTEND_LETTER2 = 6;  // a gap against a letter of sequence 2, extension
constexpr int32_t END_IN_MATCH = PAIR_AFTER_MATCH;
constexpr int32_t END_IN_GAP = PAIR_AFTER_GAP;

constexpr int WARN_PAIR = 1;     // an aligned pair without predecessor
constexpr int WARN_GAP = 2;      // a gap column without predecessor
constexpr int WARN_UNKNOWN = 3;  // a step code outside 1..6

void walk_warning(const char* name, int kind) {
  warning(format("%s() %d", name, kind).c_str());
}

Column column_of(int32_t code) {
  if (code == PAIR_AFTER_MATCH || code == PAIR_AFTER_GAP) return Column::Pair;
  if (code == OPEN_LETTER1 || code == EXTEND_LETTER1) return Column::GapInSecond;
  return Column::GapInFirst;
}
bool opens(int32_t code) { return code == OPEN_LETTER1 || code == OPEN_LETTER2; }

// A tuple's ranges on both sequences (ends exclusive).
struct TupleSpan {
  int32_t start1, end1, start2, end2;
};
TupleSpan span_of(const Tuple& t) {
  const int32_t end1 = t.end - t.diag;
  return {end1 - t.size, end1, t.end - t.size, t.end};
}

// One stretch to re-align: L1 letters of sequence 1 and L2 of sequence 2.
// Letter i (1-based) of a forward stretch is at p1 + i - 1; a backward
// stretch (the left border) is read from its anchor p1 towards the alignment's
// start, letter i at p1 - i. The same for sequence 2.
struct Stretch {
  const uint8_t* seq1;
  int32_t p1, L1;
  const uint8_t* seq2;
  int32_t p2, L2;
  bool backward;
  bool exclude_self_pairs;
  int32_t index1(int32_t i) const { return backward ? p1 - i : p1 + i - 1; }
  int32_t index2(int32_t j) const { return backward ? p2 - j : p2 + j - 1; }
};

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Banded global alignment of a stretch with affine gaps. Cells (i, j),
// 0 <= i <= L1, 0 <= j <= L2, lo <= i - j <= hi; a cell outside the band
// reads as minus infinity. Two tables, mt (prefix alignments ending with an
// aligned pair) and in (ending with a gap column, either kind):
//   mt(0, 0) = 0, in(0, 0) = -inf;
//   mt(k, 0) = mt(0, k) = -inf, in(k, 0) = in(0, k) = open + (k - 1) extend;
//   mt(i, j) = s(i, j) + max(mt(i-1, j-1), in(i-1, j-1));
//   in(i, j) = max(in(i-1, j) + extend, in(i, j-1) + extend,
//                  mt(i-1, j) + open, mt(i, j-1) + open);
// s(i, j) = matrix[letter i][letter j], or -inf when both letters are the
// same position of the same sequence and the stretch excludes self pairs
// (any stretch that does not continue the trivial diagonal, align/xdrop.h).
// The tables have min(L1, L2) + 1 rows of band-width cells: row i when
// L1 <= L2, row j otherwise, the column being i - j - lo either way. Sums are
// formed in 64 bits and stored saturated to 32 bits.
class BandedDP {
 public:
  BandedDP(const Stretch& stretch, int64_t lo, int64_t hi, const ScoringSystem& scoring)
      : stretch_(stretch), scoring_(scoring), lo_(lo), hi_(hi),
        rows_by_i_(stretch.L1 <= stretch.L2) {
    const int64_t width = hi - lo + 1;
    if (width > std::numeric_limits<int32_t>::max()) allocation_error("itable", "int_directtable");
    const int32_t rows = std::min(stretch.L1, stretch.L2) + 1;
    mt_ = make_int_table(rows, static_cast<int32_t>(width));
    in_ = make_int_table(rows, static_cast<int32_t>(width));
    fill();
  }

  bool contains(int32_t i, int32_t j) const {
    const int64_t d = static_cast<int64_t>(i) - j;
    return i >= 0 && j >= 0 && i <= stretch_.L1 && j <= stretch_.L2 && d >= lo_ && d <= hi_;
  }
  int64_t mt(int32_t i, int32_t j) const { return contains(i, j) ? at(mt_, i, j) : MINUS_INFINITY; }
  int64_t in(int32_t i, int32_t j) const { return contains(i, j) ? at(in_, i, j) : MINUS_INFINITY; }
  int64_t s(int32_t i, int32_t j) const {
    const uint8_t* a = stretch_.seq1 + stretch_.index1(i);
    const uint8_t* b = stretch_.seq2 + stretch_.index2(j);
    if (a == b && stretch_.exclude_self_pairs) return MINUS_INFINITY;
    return scoring_.matrix[*a][*b];
  }
  int64_t gap_open() const { return scoring_.gap_open; }
  int64_t gap_extend() const { return scoring_.gap_extend; }

 private:
  int32_t& at(IntTable& table, int32_t i, int32_t j) {
    return table[rows_by_i_ ? i : j][static_cast<int32_t>(static_cast<int64_t>(i) - j - lo_)];
  }
  int32_t at(const IntTable& table, int32_t i, int32_t j) const {
    return table[rows_by_i_ ? i : j][static_cast<int32_t>(static_cast<int64_t>(i) - j - lo_)];
  }

  void fill() {
    const int32_t L1 = stretch_.L1;
    const int32_t L2 = stretch_.L2;
    if (rows_by_i_) {
      for (int32_t i = 0; i <= L1; ++i) {
        const int64_t first = std::max<int64_t>(0, i - hi_);
        const int64_t last = std::min<int64_t>(L2, i - lo_);
        for (int64_t j = first; j <= last; ++j) fill_cell(i, static_cast<int32_t>(j));
      }
    } else {
      for (int32_t j = 0; j <= L2; ++j) {
        const int64_t first = std::max<int64_t>(0, j + lo_);
        const int64_t last = std::min<int64_t>(L1, j + hi_);
        for (int64_t i = first; i <= last; ++i) fill_cell(static_cast<int32_t>(i), j);
      }
    }
  }

  void fill_cell(int32_t i, int32_t j) {
    int64_t match = MINUS_INFINITY;
    int64_t gap = MINUS_INFINITY;
    if (i == 0 && j == 0) {
      match = 0;
    } else if (i == 0 || j == 0) {
      gap = gap_open() + (static_cast<int64_t>(i) + j - 1) * gap_extend();
    } else {
      match = s(i, j) + std::max(mt(i - 1, j - 1), in(i - 1, j - 1));
      gap = std::max({in(i - 1, j) + gap_extend(), in(i, j - 1) + gap_extend(),
                      mt(i - 1, j) + gap_open(), mt(i, j - 1) + gap_open()});
    }
    at(mt_, i, j) = saturate(match);
    at(in_, i, j) = saturate(gap);
  }

  const Stretch& stretch_;
  const ScoringSystem& scoring_;
  int64_t lo_, hi_;
  bool rows_by_i_;
  IntTable mt_, in_;
};

enum class State { Match, Gap };

// Ties go to the match state.
State end_state(const BandedDP& dp, int32_t i, int32_t j) {
  return dp.in(i, j) > dp.mt(i, j) ? State::Gap : State::Match;
}

// A gap-state move of the traceback: the code it records, the step back it
// takes and the state of its predecessor.
struct GapMove {
  int32_t code;
  int32_t di, dj;
  State from;
};
// Openings before extensions; the longer stretch's letter first (sequence 1
// when the lengths are equal).
constexpr GapMove GAP_MOVES_LETTER1_FIRST[] = {
    {OPEN_LETTER1, 1, 0, State::Match}, {OPEN_LETTER2, 0, 1, State::Match},
    {EXTEND_LETTER1, 1, 0, State::Gap}, {EXTEND_LETTER2, 0, 1, State::Gap}};
constexpr GapMove GAP_MOVES_LETTER2_FIRST[] = {
    {OPEN_LETTER2, 0, 1, State::Match}, {OPEN_LETTER1, 1, 0, State::Match},
    {EXTEND_LETTER2, 0, 1, State::Gap}, {EXTEND_LETTER1, 1, 0, State::Gap}};

// Traces back from cell (i, j) in the given state towards the origin and
// calls step(code, i, j) once per column, in traceback order, with the cell
// the column belongs to:
//   match state: pair (i, j); predecessor (i-1, j-1) in the match state when
//     mt(i, j) = s + mt(i-1, j-1) (code 1), else in the gap state when
//     mt(i, j) = s + in(i-1, j-1) (code 2);
//   gap state: the first move of the order whose predecessor is in the band
//     and explains in(i, j): 3 mt(i-1, j) + open, 4 mt(i, j-1) + open,
//     5 in(i-1, j) + extend, 6 in(i, j-1) + extend;
//   once i or j is 0, the letters left in the other stretch are gap
//     columns, the one nearest the origin an opening.
// Returns false after the warning when a step has no predecessor. Every step
// lowers i + j, so the trace ends.
template <class Step>
bool trace_back(const BandedDP& dp, State state, int32_t i, int32_t j, bool letter1_first,
                const char* name, Step&& step) {
  const GapMove* moves = letter1_first ? GAP_MOVES_LETTER1_FIRST : GAP_MOVES_LETTER2_FIRST;
  while (i > 0 && j > 0) {
    if (state == State::Match) {
      const int64_t value = dp.mt(i, j);
      const int64_t s = dp.s(i, j);
      int32_t code = 0;
      if (value == s + dp.mt(i - 1, j - 1)) {
        code = PAIR_AFTER_MATCH;
      } else if (value == s + dp.in(i - 1, j - 1)) {
        code = PAIR_AFTER_GAP;
        state = State::Gap;
      } else {
        walk_warning(name, WARN_PAIR);
        return false;
      }
      step(code, i, j);
      --i;
      --j;
    } else {
      const int64_t value = dp.in(i, j);
      const GapMove* found = nullptr;
      for (int m = 0; m < 4 && !found; ++m) {
        const GapMove& move = moves[m];
        const int32_t pi = i - move.di;
        const int32_t pj = j - move.dj;
        if (!dp.contains(pi, pj)) continue;
        const int64_t before = move.from == State::Match ? dp.mt(pi, pj) + dp.gap_open()
                                                         : dp.in(pi, pj) + dp.gap_extend();
        if (value == before) found = &move;
      }
      if (!found) {
        walk_warning(name, WARN_GAP);
        return false;
      }
      step(found->code, i, j);
      i -= found->di;
      j -= found->dj;
      state = found->from;
    }
  }
  for (; i > 0; --i) step(i == 1 ? OPEN_LETTER1 : EXTEND_LETTER1, i, 0);
  for (; j > 0; --j) step(j == 1 ? OPEN_LETTER2 : EXTEND_LETTER2, 0, j);
  return true;
}

// The band of a border: -(delta + 1) <= i - j <= delta + 1.
bool border_end_in_band(int32_t L1, int32_t L2, int64_t delta) {
  const int64_t d = static_cast<int64_t>(L1) - L2;
  return d >= -(delta + 1) && d <= delta + 1;
}

// The left border, aligned on the reversed stretches so that the traceback
// runs from the alignment's start towards the first tuple, in sequence order. Its
// first column, at the alignment's start, is taken as an aligned pair; the trace
// goes on from (L1 - 1, L2 - 1) in the end state of (L1, L2). The walk is
// traced once without output, so that a failing trace adds no column.
void left_border(const Stretch& stretch, int64_t delta, const ScoringSystem& scoring,
                 const char* name, ColumnSink& sink) {
  if (!border_end_in_band(stretch.L1, stretch.L2, delta)) {
    walk_warning(name, WARN_PAIR);
    sink.stretch_abandoned();
    return;
  }
  const BandedDP dp(stretch, -(delta + 1), delta + 1, scoring);
  const State state = end_state(dp, stretch.L1, stretch.L2);
  const bool letter1_first = stretch.L1 >= stretch.L2;
  const int32_t i = stretch.L1 - 1;
  const int32_t j = stretch.L2 - 1;
  if (!trace_back(dp, state, i, j, letter1_first, name, [](int32_t, int32_t, int32_t) {})) {
    sink.stretch_abandoned();
    return;
  }
  sink.column(Column::Pair, stretch.index1(stretch.L1), stretch.index2(stretch.L2), false);
  trace_back(dp, state, i, j, letter1_first, name, [&](int32_t code, int32_t ci, int32_t cj) {
    sink.column(column_of(code), stretch.index1(ci), stretch.index2(cj), opens(code));
  });
}

// A forward stretch (between two tuples, or the right border): the traceback
// is stored in "bk" behind the end state, then read from its last entry
// back to the second one with a counter of letters per sequence.
void forward_stretch(const Stretch& stretch, int64_t lo, int64_t hi, const ScoringSystem& scoring,
                     const char* name, const char* bk_function, ColumnSink& sink) {
  const int32_t L1 = stretch.L1;
  const int32_t L2 = stretch.L2;
  if (L1 == 0 || L2 == 0) {
    // The traceback starts on the edge: only gap columns, the first one
    // opening; no table is needed.
    for (int32_t k = 0; k < L1; ++k)
      sink.column(Column::GapInSecond, stretch.p1 + k, stretch.p2, k == 0);
    for (int32_t k = 0; k < L2; ++k)
      sink.column(Column::GapInFirst, stretch.p1, stretch.p2 + k, k == 0);
    return;
  }
  const BandedDP dp(stretch, lo, hi, scoring);
  const State state = end_state(dp, L1, L2);
  std::vector<int32_t> bk = allocate_vector<int32_t>(
      static_cast<std::size_t>(L1) + static_cast<std::size_t>(L2) + 1, 0, "bk", bk_function);
  std::size_t written = 0;
  bk[written++] = state == State::Match ? END_IN_MATCH : END_IN_GAP;
  if (!trace_back(dp, state, L1, L2, L1 >= L2, name,
                  [&](int32_t code, int32_t, int32_t) { bk[written++] = code; })) {
    sink.stretch_abandoned();
    return;
  }
  int32_t c1 = 0;
  int32_t c2 = 0;
  for (std::size_t k = written - 1; k >= 1 && (c1 < L1 || c2 < L2); --k) {
    const int32_t code = bk[k];
    if (code < PAIR_AFTER_MATCH || code > EXTEND_LETTER2) {
      walk_warning(name, WARN_UNKNOWN);
      continue;
    }
    const Column kind = column_of(code);
    sink.column(kind, stretch.p1 + c1, stretch.p2 + c2, opens(code));
    if (kind != Column::GapInFirst) ++c1;
    if (kind != Column::GapInSecond) ++c2;
  }
}

// Column rule of the statistics. Word states hold the last three 2-bit
// bases pushed: push w = ((w << 2) | b) & FC00003F; a state holds a
// complete word (first base most significant) when w <= 63; a reset sets
// FC000000, so the third push after it completes a word.
constexpr uint32_t WORD_KEEP = 0xFC00003FU;
constexpr uint32_t WORD_RESET = 0xFC000000U;
constexpr uint32_t LAST_WORD = 63;
constexpr int CODON = 3;
constexpr int LETTER_MASK = 15;  // code modulo 16: the letter, case dropped
constexpr int TRANSITION_BIT = 2;

uint32_t push(uint32_t w, uint8_t code) {
  return ((w << 2) | CODE_TO_BASE[code]) & WORD_KEEP;
}
// The letter of a code, U taken as T.
int fold(uint8_t code) {
  const int letter = code & LETTER_MASK;
  return letter == CODE_U ? CODE_T : letter;
}

class StatsSink final : public ColumnSink {
 public:
  StatsSink(const uint8_t* seq1, const uint8_t* seq2, Alignment& ma, TrinucleotideCounts& counts)
      : seq1_(seq1), seq2_(seq2), ma_(ma), counts_(counts) {}

  void column(Column kind, int32_t pos1, int32_t pos2, bool opens_gap) override {
    if (kind == Column::Pair) {
      pair(pos1, pos2);
      return;
    }
    wm_ = WORD_RESET;
    ma_.gap_counts[GAP_COLUMNS] += 1;
    const bool letter1 = kind == Column::GapInSecond;
    ma_.gap_counts[letter1 ? QUERY_GAP_COLUMNS : TEXT_GAP_COLUMNS] += 1;
    if (opens_gap) ma_.gap_counts[letter1 ? QUERY_GAP_OPENINGS : TEXT_GAP_OPENINGS] += 1;
  }

  void stretch_abandoned() override { w1_ = w2_ = wm_ = WORD_RESET; }

 private:
  void pair(int32_t q1, int32_t q2) {
    const uint8_t a = seq1_[q1];
    const uint8_t b = seq2_[q2];
    const int x = fold(a);
    const int y = fold(b);
    if (x == y) {
      wm_ = push(wm_, a);
      if (wm_ <= LAST_WORD) counts_.tri_match[wm_] += 1;
    } else {
      ma_.mutations1[q1 % CODON] += 1;
      ma_.mutations2[q2 % CODON] += 1;
      wm_ = WORD_RESET;
      if ((x ^ y) == TRANSITION_BIT)
        ma_.ts += 1;
      else
        ma_.tv += 1;
    }
    w1_ = push(w1_, a);
    if (w1_ <= LAST_WORD) counts_.tri1[w1_] += 1;
    w2_ = push(w2_, b);
    if (w2_ <= LAST_WORD) counts_.tri2[w2_] += 1;
    if (w1_ >= 1 && w1_ <= LAST_WORD && w2_ >= 1 && w2_ <= LAST_WORD)
      counts_.tri_pair[static_cast<int32_t>(w1_)][w2_] += 1;
  }

  const uint8_t* seq1_;
  const uint8_t* seq2_;
  Alignment& ma_;
  TrinucleotideCounts& counts_;
  uint32_t w1_ = WORD_RESET, w2_ = WORD_RESET, wm_ = WORD_RESET;
};

constexpr WalkNames STATS_WALK_NAMES = {
    "left_alignment_SG_stats_Border", "alignment_SG_stats_Border_noflush",
    "right_alignment_SG_stats_Border", "alignment_SG_stats_Border_noflush",
    "right_alignment_SG_stats_Border"};

constexpr int32_t NB_WORDS_TABLE = 64;

}  // namespace

void walk_columns(const RunContext& context, const Alignment& ma, const uint8_t* seq1,
                  const uint8_t* seq2, const WalkNames& names, ColumnSink& sink) {
  const Tuple* t = ma.tuples;
  if (t == nullptr) return;
  const ScoringSystem& scoring = context.scoring;
  const int64_t delta = std::max<int32_t>(0, context.delta);
  // Self pairs only where the stretch continues the trivial diagonal (align/xdrop.h).
  const auto on_diagonal = [&](const TupleSpan& block) {
    return lies_on_trivial_diagonal(seq1, block.start1, seq2, block.start2);
  };

  const TupleSpan first = span_of(*t);
  const int32_t left1 = first.start1 - ma.begin1;
  const int32_t left2 = first.start2 - ma.begin2;
  if (left1 > 0 && left2 > 0)
    left_border({seq1, first.start1, left1, seq2, first.start2, left2, true, !on_diagonal(first)},
                delta, scoring, names.left, sink);

  TupleSpan last = first;
  for (; t != nullptr; t = t->next) {
    last = span_of(*t);
    for (int32_t k = 0; k < t->size; ++k)
      sink.column(Column::Pair, last.start1 + k, last.start2 + k, false);
    if (t->next == nullptr) break;
    const TupleSpan next = span_of(*t->next);
    const int32_t L1 = next.start1 - last.end1;
    const int32_t L2 = next.start2 - last.end2;
    if (L1 < 0 || L2 < 0) {
      sink.stretch_abandoned();  // overlapping tuples: no column fits between them
    } else if (L1 > 0 || L2 > 0) {
      // min(0, L1 - L2) - (delta + 1) <= i - j <= max(0, L1 - L2) + delta + 1
      const int64_t d = static_cast<int64_t>(L1) - L2;
      forward_stretch({seq1, last.end1, L1, seq2, last.end2, L2, false,
                       !(on_diagonal(last) && on_diagonal(next))},
                      std::min<int64_t>(0, d) - (delta + 1), std::max<int64_t>(0, d) + delta + 1,
                      scoring, names.between, names.between_bk, sink);
    }
  }

  const int32_t right1 = ma.end1 - last.end1;
  const int32_t right2 = ma.end2 - last.end2;
  if (right1 > 0 && right2 > 0) {
    if (!border_end_in_band(right1, right2, delta)) {
      walk_warning(names.right, WARN_PAIR);
      sink.stretch_abandoned();
    } else {
      forward_stretch({seq1, last.end1, right1, seq2, last.end2, right2, false,
                       !on_diagonal(last)}, -(delta + 1),
                      delta + 1, scoring, names.right, names.right_bk, sink);
    }
  }
}

void alignment_stats(const RunContext& context, const uint8_t* seq1, const uint8_t* seq2,
                     Alignment& ma, TrinucleotideCounts& counts) {
  if (counts.tri_pair.rows < NB_WORDS_TABLE || counts.tri_pair.columns < NB_WORDS_TABLE)
    counts.tri_pair = make_int_table(NB_WORDS_TABLE, NB_WORDS_TABLE);
  StatsSink sink(seq1, seq2, ma, counts);
  walk_columns(context, ma, seq1, seq2, STATS_WALK_NAMES, sink);
}

}  // namespace vesk
