#include <gtest/gtest.h>

#include "align/columns.h"
#include "align/ma_builder.h"
#include "core/strand.h"

namespace vesk {
namespace {

using testing::append;
using testing::codes;
using testing::make_context;
using testing::make_ma;
using testing::pairs;
using testing::RecordedColumn;
using testing::RecordingSink;

constexpr WalkNames TEST_NAMES = {"left", "between", "right", "between_bk", "right_bk"};

// Runs both the recording walk and the statistics walk over one alignment.
class ColumnWalk : public ::testing::Test {
 protected:
  void walk(Alignment& ma, const std::vector<uint8_t>& s1, const std::vector<uint8_t>& s2) {
    walk(ma, s1.data(), s2.data());
  }
  void walk(Alignment& ma, const uint8_t* s1, const uint8_t* s2) {
    walk_columns(*context, ma, s1, s2, TEST_NAMES, sink);
    counts.tri_pair = make_int_table(64, 64);
    alignment_stats(*context, s1, s2, ma, counts);
  }
  static std::vector<int32_t> gaps(const Alignment& ma) {
    return {ma.gap_counts, ma.gap_counts + 5};
  }

  std::unique_ptr<RunContext> context = make_context(2);
  RecordingSink sink;
  TrinucleotideCounts counts;
};

TEST_F(ColumnWalk, TwoLettersAgainstOneOpenTheGapBeforeThePair) {
  // Between the tuples: AA against A. Both alignments score 5 - 16; the tie
  // ends in the match state, whose predecessor is the gap.
  const auto s1 = codes("CCCCAAGGGG");
  const auto s2 = codes("CCCCAGGGG");
  const auto ma = make_ma(0, 0, 10, 9, {{0, 0, 4}, {6, 5, 4}});
  walk(*ma, s1, s2);
  std::vector<RecordedColumn> expected = pairs(0, 0, 4);
  expected.push_back({Column::GapInSecond, 4, 4, true});
  expected.push_back({Column::Pair, 5, 4, false});
  append(expected, pairs(6, 5, 4));
  EXPECT_EQ(sink.columns, expected);
  EXPECT_EQ(gaps(*ma), (std::vector<int32_t>{1, 1, 0, 1, 0}));
  EXPECT_EQ(ma->ts + ma->tv, 0);
}

TEST_F(ColumnWalk, StretchEmptyInSequenceOneGivesOnlyGapColumns) {
  const auto s1 = codes("ACGTACGT");
  const auto s2 = codes("ACGTTTTACGT");
  const auto ma = make_ma(0, 0, 8, 11, {{0, 0, 4}, {4, 7, 4}});
  walk(*ma, s1, s2);
  std::vector<RecordedColumn> expected = pairs(0, 0, 4);
  expected.push_back({Column::GapInFirst, 4, 4, true});
  expected.push_back({Column::GapInFirst, 4, 5, false});
  expected.push_back({Column::GapInFirst, 4, 6, false});
  append(expected, pairs(4, 7, 4));
  EXPECT_EQ(sink.columns, expected);
  EXPECT_EQ(gaps(*ma), (std::vector<int32_t>{3, 0, 3, 0, 1}));
}

TEST_F(ColumnWalk, BordersAreAlignedTowardsTheirTuple) {
  // Left border ACG / AG, read backwards from the tuple. Its first column is
  // always the pair at the alignment's start; the trace then resumes at (L1 - 1,
  // L2 - 1) in the end state (match), which gives C/G and then G against a
  // gap next to the tuple. Right border TAT / TT: T/T, A/-, T/T.
  const auto s1 = codes("ACGCCCCTAT");
  const auto s2 = codes("AGCCCCTT");
  const auto ma = make_ma(0, 0, 10, 8, {{3, 2, 4}});
  context->delta = 1;
  walk(*ma, s1, s2);
  std::vector<RecordedColumn> expected = {
      {Column::Pair, 0, 0, false}, {Column::Pair, 1, 1, false}, {Column::GapInSecond, 2, 2, true}};
  append(expected, pairs(3, 2, 4));
  append(expected, {{Column::Pair, 7, 6, false},
                    {Column::GapInSecond, 8, 7, true},
                    {Column::Pair, 9, 7, false}});
  EXPECT_EQ(sink.columns, expected);
  EXPECT_EQ(sink.abandoned, 0);
  EXPECT_EQ(gaps(*ma), (std::vector<int32_t>{2, 2, 0, 2, 0}));
  EXPECT_EQ(ma->tv, 1);  // C/G at positions 1 and 1
  EXPECT_EQ(ma->mutations1[1], 1);
  EXPECT_EQ(ma->mutations2[1], 1);
}

TEST_F(ColumnWalk, MismatchesCountedByCodonPositionOnEachSequence) {
  // A/G at sequence-1 position 7 and sequence-2 position 12.
  const auto s1 = codes("CCCCCCCACCCC");
  const auto s2 = codes("TTTTTTTTTTCCGCCTT");
  const auto ma = make_ma(5, 10, 10, 15, {{5, 10, 5}});
  walk(*ma, s1, s2);
  EXPECT_EQ((std::vector<int32_t>{ma->mutations1, ma->mutations1 + 3}),
            (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ((std::vector<int32_t>{ma->mutations2, ma->mutations2 + 3}),
            (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(ma->ts, 1);
  EXPECT_EQ(ma->tv, 0);
}

TEST_F(ColumnWalk, LettersFoldedBeforeComparison) {
  struct Case {
    const char* a;
    const char* b;
    int32_t ts, tv;
  };
  const Case cases[] = {{"N", "N", 0, 0}, {"a", "A", 0, 0}, {"U", "T", 0, 0}, {"N", "A", 0, 1},
                        {"A", "G", 1, 0}, {"c", "T", 1, 0}, {"A", "C", 0, 1}, {"R", "Y", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "/" + c.b);
    const auto ma = make_ma(0, 0, 1, 1, {{0, 0, 1}});
    walk(*ma, codes(c.a), codes(c.b));
    EXPECT_EQ(ma->ts, c.ts);
    EXPECT_EQ(ma->tv, c.tv);
  }
}

TEST_F(ColumnWalk, SelfComparisonNeverPairsAPositionWithItself) {
  // One chunk against itself, all A. Between the tuples: positions 5..7
  // against position 7; pairing 7 with 7 would tie with the best score and
  // win the tie, but a position never scores against itself off the
  // trivial diagonal (the first tuple is shifted by 2).
  const auto s = codes("AAAAAAAAAAAA");
  const auto ma = make_ma(0, 2, 12, 12, {{0, 2, 5}, {8, 8, 4}});
  walk(*ma, s.data(), s.data());
  std::vector<RecordedColumn> expected = pairs(0, 2, 5);
  append(expected, {{Column::Pair, 5, 7, false},
                    {Column::GapInSecond, 6, 8, true},
                    {Column::GapInSecond, 7, 8, false}});
  append(expected, pairs(8, 8, 4));
  EXPECT_EQ(sink.columns, expected);
}

// The trivial alignment of a chunk with itself: between two tuples on the
// trivial diagonal and beyond its end tuples, the walk stays on it (every
// position against itself), where excluding those pairs would make it
// leave the diagonal through gaps.
TEST_F(ColumnWalk, TrivialAlignmentStaysOnItsDiagonal) {
  const auto s = codes("AAAAAAAAAAAAAAAA");
  const auto ma = make_ma(0, 0, 16, 16, {{2, 2, 4}, {10, 10, 4}});
  walk(*ma, s.data(), s.data());
  EXPECT_EQ(sink.columns, pairs(0, 0, 16));
  EXPECT_EQ(gaps(*ma), (std::vector<int32_t>{0, 0, 0, 0, 0}));
}

TEST_F(ColumnWalk, WordsSkipGapsAndSpanStretches) {
  // ACGT against AC-GT, with a letter of sequence 2 between the tuples: the
  // words of each sequence skip the gap column, the match word restarts.
  const auto s1 = codes("ACGT");
  const auto s2 = codes("ACTGT");
  const auto ma = make_ma(0, 0, 4, 5, {{0, 0, 2}, {2, 3, 2}});
  walk(*ma, s1, s2);
  constexpr int ACG = 6, CGT = 27;
  std::array<uint32_t, 64> words{};
  words[ACG] = words[CGT] = 1;
  EXPECT_EQ(counts.tri1, words);
  EXPECT_EQ(counts.tri2, words);
  EXPECT_EQ(counts.tri_match, (std::array<uint32_t, 64>{}));
  EXPECT_EQ(counts.tri_pair[ACG][ACG], 1);
  EXPECT_EQ(counts.tri_pair[CGT][CGT], 1);
  EXPECT_EQ(gaps(*ma), (std::vector<int32_t>{1, 0, 1, 0, 1}));
}

TEST_F(ColumnWalk, BorderOutsideItsBandIsAbandonedAfterTheWarning) {
  // delta 0: a border may differ in length by 1 at most; 3 against 1 and
  // 1 against 4 do not fit.
  context->delta = 0;
  const auto s1 = codes("AAACCCCT");
  const auto s2 = codes("ACCCCTTTT");
  const auto ma = make_ma(0, 0, 8, 9, {{3, 1, 4}});
  ::testing::internal::CaptureStderr();
  walk(*ma, s1, s2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "* Warning : \"left() 1\" \n"
            "* Warning : \"right() 1\" \n"
            "* Warning : \"left_alignment_SG_stats_Border() 1\" \n"
            "* Warning : \"right_alignment_SG_stats_Border() 1\" \n");
  EXPECT_EQ(sink.columns, pairs(3, 1, 4));
  EXPECT_EQ(sink.abandoned, 2);
  EXPECT_EQ(gaps(*ma), (std::vector<int32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(ma->ts + ma->tv, 0);
}

TEST_F(ColumnWalk, OverlappingTuplesLeaveNoStretchAndRestartTheWords) {
  const auto s = codes("AAAAAAAAAAAAAAAAAAAA");
  const auto ma = make_ma(0, 0, 13, 17, {{0, 0, 10}, {8, 12, 5}});
  ::testing::internal::CaptureStderr();
  walk(*ma, s, s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::vector<RecordedColumn> expected = pairs(0, 0, 10);
  append(expected, pairs(8, 12, 5));
  EXPECT_EQ(sink.columns, expected);
  EXPECT_EQ(sink.abandoned, 1);
  EXPECT_EQ(counts.tri1[0], 8u + 3u);
}

}  // namespace
}  // namespace vesk
