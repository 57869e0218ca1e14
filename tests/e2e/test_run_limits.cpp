// Limits checked before the search: alignment scores are 32-bit, so a run
// whose alignments could score beyond that is refused rather than reported
// with saturated scores; a run whose tables would not fit in the memory
// budget is refused rather than started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

class MemoryBudget : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& options) const {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-d", "3", "-o", out, query, text});
    return run_vesk(args);
  }
  TempDir dir;
  std::string query = dir.write("q.fa", fasta_entry("q", random_dna(5000, 42)));
  std::string text = dir.write("t.fa", fasta_entry("t", random_dna(5000, 43)));
  std::string out = dir.file("out.txt");
};

// A 26-bit seed: 2^26 slots of 4 bytes, and as many counters while it is
// built, for each of the two strands searched at once (about 1 GiB).
TEST_F(MemoryBudget, HeavySeedBeyondTheLimitIsRefusedBeforeTheSearch) {
  const RunResult refused = run({"-p", "#############", "--memory-limit", "512M"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("* Error : the search would need about 1.00 GiB of memory, beyond "
                             "the limit of 512 MiB (--memory-limit): the seed indexes take "
                             "1.00 GiB (2^26 slots for a seed of 26 bits, for each of the 2 "
                             "strand searches run at once). Use lighter seeds"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(file_exists(out));
  // Within the limit, or with none (0), the search runs as usual: a 22-bit
  // seed needs about 81 MiB here (2 x 32 MiB of indexes, 16 MiB of text key
  // counts).
  EXPECT_EQ(run({"--memory-limit", "64M"}).status, 0);
  EXPECT_EQ(run({"-p", "###########", "--memory-limit", "0.078125g"}).status, 1);
  EXPECT_EQ(run({"-p", "###########", "--memory-limit", "82m"}).status, 0);
  EXPECT_EQ(run({"-p", "###########", "--memory-limit=0"}).status, 0);
}

// Two reads against a 2 Mb text: the text index (16 MB, with 4 MB of
// offsets and 4 MB of count tables on two threads) is most of the need, and
// the refusal names the scan that needs none.
TEST_F(MemoryBudget, TextIndexBeyondTheLimitNamesTheScan) {
  const std::string genome = random_dna(2000000, 44);
  const std::string reads = dir.write("reads.fa", fasta_entry("a", genome.substr(1000, 150)) +
                                                      fasta_entry("b", genome.substr(50000, 150)));
  const std::string long_text = dir.write("long.fa", fasta_entry("t", genome));
  const auto search = [&](const char* text_index) {
    return run_vesk(
        {"-P", "2", "-d", "2", "--memory-limit", "24M", text_index, "-o", out, reads, long_text});
  };
  const RunResult refused = search("--text-index=auto");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(
                "* Error : the search would need about 29.9 MiB of memory, beyond the limit of "
                "24.0 MiB (--memory-limit): the text index takes 21.3 MiB (4 bytes per letter of "
                "the text and seed, with the tables of its build). Scan the text for each query "
                "sequence instead (--text-index=never: slower for many sequences), use lighter "
                "seeds (-p), or set --memory-limit\n"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(file_exists(out));
  const RunResult scanned = search("--text-index=never");
  EXPECT_EQ(scanned.status, 0) << scanned.err;
  EXPECT_TRUE(file_exists(out));
}

TEST_F(MemoryBudget, LimitThatIsNoSizeIsRefused) {
  for (const char* limit : {"4x", "4GB", "-1", "G", "1e30"}) {
    const RunResult refused = run({"--memory-limit", limit});
    EXPECT_EQ(refused.status, 1) << limit;
    EXPECT_EQ(refused.err.rfind("** ERROR:\n  \"--memory-limit\" is ", 0), 0u) << refused.err;
  }
}

// The hits a search will make, counted before it from the key counts of
// both sides: exactly those the scan then processes ("# single hit" of the
// report). Far more than the lengths explain is announced with the remedy.
TEST(CostlyHits, TandemRepeatIsAnnouncedWithTheExactHitCount) {
  TempDir dir;
  std::string tandem;
  for (int i = 0; i < 1500; ++i) tandem += "ACG";
  const std::string file = dir.write("a.fa", fasta_entry("a", tandem));
  const RunResult run = run_vesk({"-r", "0", "-d", "3", file, file});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string prefix = "* Warning : \"query sequence \"a\" (forward strand): ";
  const std::size_t at = run.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << run.err;
  const long hits = std::stol(run.err.substr(at + prefix.size()));
  // The forward hits of every worker block of the report.
  const std::string report_line = "  # single hit       =   f:";
  long processed = 0;
  for (std::size_t line = run.err.find(report_line); line != std::string::npos;
       line = run.err.find(report_line, line + 1))
    processed += std::stol(run.err.substr(line + report_line.size()));
  EXPECT_EQ(processed, hits) << run.err;
  EXPECT_NE(run.err.find("trim them with -t (e.g. -t 0.1), or soft-mask them and give -l"),
            std::string::npos);
  const RunResult trimmed = run_vesk({"-r", "0", "-d", "3", "-t", "0.1", file, file});
  ASSERT_EQ(trimmed.status, 0) << trimmed.err;
  EXPECT_EQ(trimmed.err.find("seed hits"), std::string::npos) << trimmed.err;
  // An ordinary sequence against itself: hits along the homology only.
  const std::string plain = dir.write("r.fa", fasta_entry("r", random_dna(60000, 44)));
  const RunResult ordinary = run_vesk({"-d", "3", plain, plain});
  ASSERT_EQ(ordinary.status, 0) << ordinary.err;
  EXPECT_EQ(ordinary.err.find("seed hits"), std::string::npos) << ordinary.err;
}

}  // namespace
}  // namespace vesk::test
