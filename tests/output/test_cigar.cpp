#include "output/cigar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "align/ma_builder.h"

namespace vesk {
namespace {

using testing::codes;
using testing::make_context;
using testing::make_ma;

struct CigarCase {
  const char* what;
  std::string seq1, seq2;
  int32_t begin1, begin2, end1, end2;
  std::vector<testing::TupleSpec> tuples;  // one or two
  std::string exact, merged;  // cigar_text without and with merged pairs
  int64_t identical, edit_distance;
  std::string text_blocks;  // "start+size " per block, from begin2
};

class Cigars : public ::testing::TestWithParam<CigarCase> {};

// The operations span both ranges, each letter once, whatever the walk gave.
TEST_P(Cigars, SpanBothRangesWithTheLettersCompared) {
  const CigarCase& c = GetParam();
  const auto context = make_context(1);
  const std::vector<uint8_t> s1 = codes(c.seq1), s2 = codes(c.seq2);
  ASSERT_TRUE(c.tuples.size() == 1 || c.tuples.size() == 2);
  const auto ma = c.tuples.size() == 1
                      ? make_ma(c.begin1, c.begin2, c.end1, c.end2, {c.tuples[0]})
                      : make_ma(c.begin1, c.begin2, c.end1, c.end2, {c.tuples[0], c.tuples[1]});
  const AlignmentCigar cigar = alignment_cigar(*context, s1.data(), s2.data(), *ma);
  EXPECT_EQ(cigar_text(cigar, false), c.exact);
  EXPECT_EQ(cigar_text(cigar, true), c.merged);
  EXPECT_EQ(cigar.identical, c.identical);
  EXPECT_EQ(cigar.edit_distance(), c.edit_distance);
  EXPECT_EQ(cigar.identical + cigar.mismatched + cigar.inserted, c.end1 - c.begin1);
  EXPECT_EQ(cigar.identical + cigar.mismatched + cigar.deleted, c.end2 - c.begin2);
  std::string blocks;
  for (const TextBlock& block : text_blocks(cigar, c.end2 - c.begin2))
    blocks += std::to_string(block.start) + "+" + std::to_string(block.size) + " ";
  EXPECT_EQ(blocks, c.text_blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cigars,
    ::testing::Values(
        // Case is folded, U is T, an N pair is a mismatch.
        CigarCase{"letters", "AcGUNA", "aCGTNC", 0, 0, 6, 6, {{0, 0, 6}}, "4=2X", "6M", 4, 2, "0+6 "},
        CigarCase{"text letters against gaps", "ACGTACGT", "ACGTTTTACGT", 0, 0, 8, 11,
                  {{0, 0, 4}, {4, 7, 4}}, "4=3D4=", "4M3D4M", 8, 3, "0+4 7+4 "},
        CigarCase{"query letters against gaps", std::string(20, 'G') + "ACTTT" + std::string(30, 'G'),
                  std::string(20, 'G') + "AC" + std::string(30, 'G'), 0, 0, 55, 52,
                  {{0, 0, 20}, {25, 22, 30}}, "22=3I30=", "22M3I30M", 52, 3, "0+52 "},
        // Overlapping tuples: the stretch between them is abandoned, the
        // letters given twice are dropped, the skipped text letters are D.
        CigarCase{"overlapping tuples", std::string(20, 'A'), std::string(20, 'A'), 0, 0, 13, 17,
                  {{0, 0, 10}, {8, 12, 5}}, "10=4D3=", "10M4D3M", 13, 4, "0+10 14+3 "},
        // Text letters against gaps at the end: counted into the last block,
        // so that the blocks span the text range.
        CigarCase{"text letters left at the end", "ACGT", "ACGTAA", 0, 0, 4, 6, {{0, 0, 4}},
                  "4=2D", "4M2D", 4, 2, "0+6 "}),
    [](const ::testing::TestParamInfo<CigarCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

}  // namespace
}  // namespace vesk
