// Alignment scores are 32-bit: a run whose alignments could score beyond
// that is refused before the search, never reported with a saturated score.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

constexpr std::size_t LONG_SEQUENCE = 300000;

class ScoreRange : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dna = random_dna(LONG_SEQUENCE, 41);
    first = dir.write("a.fa", fasta_entry("a", dna));
    second = dir.write("b.fa", fasta_entry("b", dna));
    short_query = dir.write("q.fa", fasta_entry("q", dna.substr(1000, 2000)));
  }
  TempDir dir;
  std::string first, second, short_query;
};

// Match 10000 and mismatches -9000, given as the whole matrix: no composition
// adjustment, so identical sequences score exactly 10000 per pair.
const std::string WHOLE_MATRIX =
    "10000,-9000,-9000,-9000,-9000,10000,-9000,-9000,-9000,-9000,10000,-9000,-9000,-9000,-9000,"
    "10000";

// 300 kb identical sequences at match score 10000 would score about 3e9.
TEST_F(ScoreRange, ScoreBeyond32BitsIsRefusedBeforeTheSearch) {
  const std::string out = dir.file("out.txt");
  for (const std::string& costs : {std::string("10000"), WHOLE_MATRIX}) {
    const RunResult run = run_vesk({"-d", "1", "-r", "0", "-C", costs, "-o", out, first, second});
    EXPECT_EQ(run.status, 1) << costs;
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("* Error : alignment scores could reach "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("lower the match score (-C or -M) or compare shorter sequences\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("real-time spent"), std::string::npos);
    EXPECT_FALSE(file_exists(out));
  }
  const RunResult whole = run_vesk({"-C", WHOLE_MATRIX, first, second});
  EXPECT_NE(whole.err.find("scores could reach 3000000000 (300000 aligned pairs x the largest "
                           "pair score 10000), beyond the largest score 2147483647"),
            std::string::npos)
      << whole.err;
}

// The bound is the longest alignment the searched sequences allow: a short
// query against the long text runs, and its score is exact.
TEST_F(ScoreRange, ShortQueryAgainstALongTextRunsWithTheExactScore) {
  const RunResult run = run_vesk({"-d", "8", "-r", "0", "-C", WHOLE_MATRIX, short_query, second});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> fields = split(split(run.out, '\n')[0], '\t');
  ASSERT_GE(fields.size(), 14u) << run.out;
  EXPECT_EQ(fields[9], "2000");  // identical pairs
  EXPECT_EQ(fields[13], "AS:i:20000000");
}

}  // namespace
}  // namespace vesk::test
