#include "output/psl_blocks.h"

#include <gtest/gtest.h>

#include "align/ma_builder.h"
#include "output/capture.h"

namespace vesk {
namespace {

using testing::codes;
using testing::make_context;
using testing::make_ma;
using testing::written_by;

struct Fields {
  std::string count, sizes, query_starts, target_starts;
  bool operator==(const Fields&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << f.count << " | " << f.sizes << " | " << f.query_starts << " | " << f.target_starts;
}

class PslBlocks : public ::testing::Test {
 protected:
  std::string field(const Alignment& ma, int32_t selector) {
    return written_by([&](std::FILE* out) {
      write_psl_blocks(*context, out, s1.data(), s2.data(), ma, selector);
    });
  }
  Fields fields(const Alignment& ma) {
    return {field(ma, PSL_BLOCK_COUNT), field(ma, PSL_BLOCK_SIZES), field(ma, PSL_QUERY_STARTS),
            field(ma, PSL_TARGET_STARTS)};
  }
  std::unique_ptr<RunContext> context = make_context(2);
  std::vector<uint8_t> s1, s2;
};

TEST_F(PslBlocks, OneTupleIsOneBlock) {
  s1 = s2 = codes(std::string(20, 'C'));
  const auto ma = make_ma(3, 7, 13, 17, {{3, 7, 10}});
  EXPECT_EQ(fields(*ma), (Fields{"1", "10,", "3,", "7,"}));
  EXPECT_EQ(field(*ma, 0), "");
  EXPECT_EQ(field(*ma, 5), "");
}

TEST_F(PslBlocks, PairsOfARegionJoinThePrecedingTuple) {
  // Between tuples of 20 and 30 pairs: ACTTT against AC, aligned as two
  // pairs and three letters of sequence 1 against gaps.
  s1 = codes(std::string(20, 'G') + "ACTTT" + std::string(30, 'G'));
  s2 = codes(std::string(20, 'G') + "AC" + std::string(30, 'G'));
  const auto ma = make_ma(0, 0, 55, 52, {{0, 0, 20}, {25, 22, 30}});
  EXPECT_EQ(fields(*ma), (Fields{"2", "22,30,", "0,25,", "0,22,"}));
}

TEST_F(PslBlocks, GapsAndUnalignedStretchesSplitBlocks) {
  // A region empty in sequence 1.
  s1 = codes("ACGTACGT");
  s2 = codes("ACGTTTTACGT");
  EXPECT_EQ(fields(*make_ma(0, 0, 8, 11, {{0, 0, 4}, {4, 7, 4}})),
            (Fields{"2", "4,4,", "0,4,", "0,7,"}));
  // Overlapping tuples: nothing between them, still two blocks.
  s1 = s2 = codes(std::string(20, 'A'));
  EXPECT_EQ(fields(*make_ma(0, 0, 13, 17, {{0, 0, 10}, {8, 12, 5}})),
            (Fields{"2", "10,5,", "0,8,", "0,12,"}));
}

TEST_F(PslBlocks, BordersOnBothSides) {
  // Columns: A/A C/G G/- | tuple CCCC | T/T A/- T/T.
  context->delta = 1;
  s1 = codes("ACGCCCCTAT");
  s2 = codes("AGCCCCTT");
  EXPECT_EQ(fields(*make_ma(0, 0, 10, 8, {{3, 2, 4}})),
            (Fields{"3", "2,5,1,", "0,3,9,", "0,2,7,"}));
  // A right border ending in a gap column writes its block once.
  s1 = codes("CCCCACT");
  s2 = codes("CCCCAC");
  EXPECT_EQ(fields(*make_ma(0, 0, 7, 6, {{0, 0, 4}})), (Fields{"1", "6,", "0,", "0,"}));
}

TEST_F(PslBlocks, BorderOutsideItsBandEndsTheBlock) {
  context->delta = 0;
  s1 = codes("ACGTACC");
  s2 = codes("ACGTAAAAC");
  const auto ma = make_ma(0, 0, 7, 9, {{0, 0, 4}});
  ::testing::internal::CaptureStderr();
  const std::string count = field(*ma, PSL_BLOCK_COUNT);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "* Warning : \"right_alignment_SG_PSL_Border() 1\" \n");
  EXPECT_EQ(count, "1");
}

// Each pair of the blocks in one count: an N on either side, else the same
// base (U as T) with a lower-case letter, the same base in upper case, or
// another base. Letters against gaps are in no count.
TEST_F(PslBlocks, CountsClassifyEveryPairOfTheBlocksOnce) {
  // Pairs A/A C/C G/G T/T | a/A c/C g/g t/T | N/A A/n | U/T C/G, then a
  // query letter against a gap and a last block of two.
  s1 = codes("ACGTacgtNAUCAGG");
  s2 = codes("ACGTACgTAnTGGG");
  const auto ma = make_ma(0, 0, 15, 14, {{0, 0, 12}, {13, 12, 2}});
  const PslCounts counts = psl_counts(*context, s1.data(), s2.data(), *ma);
  EXPECT_EQ(counts.matches, 7);
  EXPECT_EQ(counts.mismatches, 1);
  EXPECT_EQ(counts.repeat_matches, 4);
  EXPECT_EQ(counts.n_count, 2);
  EXPECT_EQ(fields(*ma), (Fields{"2", "12,2,", "0,13,", "0,12,"}));
}

}  // namespace
}  // namespace vesk
