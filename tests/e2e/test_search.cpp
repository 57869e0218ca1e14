// The real binary on generated files with planted homologies: the found
// alignments, in every output format, lie on the planted regions with the
// coordinate conventions of each format.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

constexpr std::size_t TEXT_LENGTH = 20000;
constexpr std::size_t QUERY_LENGTH = 8000;
constexpr std::size_t REGION_LENGTH = 600;

std::vector<std::string> result_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : split(out, '\n'))
    if (!line.empty() && line[0] != '#' && line.rfind("track", 0) != 0) lines.push_back(line);
  return lines;
}

// Two query sequences against one text: q1 holds a forward copy of the
// text's region A (90 % identity), q2 a reverse-complemented copy of region B.
class PlantedSearch : public ::testing::Test {
 protected:
  static constexpr std::size_t A_BEGIN = 5000, B_BEGIN = 12000;
  static constexpr std::size_t Q1_COPY = 3000, Q2_COPY = 4000;

  void SetUp() override {
    const std::string region_a = random_dna(REGION_LENGTH, 11);
    const std::string region_b = random_dna(REGION_LENGTH, 12);
    std::string text = random_dna(TEXT_LENGTH, 13);
    text.replace(A_BEGIN, REGION_LENGTH, region_a);
    text.replace(B_BEGIN, REGION_LENGTH, region_b);
    const std::string copy_a = mutate(region_a, 0.9, 0.1, 14);
    const std::string copy_b = reverse_complement(mutate(region_b, 0.9, 0.1, 15));
    std::string q1 = random_dna(QUERY_LENGTH, 16);
    q1.replace(Q1_COPY, copy_a.size(), copy_a);
    std::string q2 = random_dna(QUERY_LENGTH, 17);
    q2.replace(Q2_COPY, copy_b.size(), copy_b);
    q1_copy_end = Q1_COPY + copy_a.size();
    q2_copy_end = Q2_COPY + copy_b.size();
    query = dir.write("q.fa", fasta_entry("q1", q1) + fasta_entry("q2", q2));
    text_file = dir.write("t.fa", fasta_entry("t", text));
  }

  RunResult search(std::vector<std::string> options) const {
    options.insert(options.begin(), {"-E", "1e-10"});
    options.push_back(query);
    options.push_back(text_file);
    RunResult run = run_vesk(options);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }

  // True when [begin, end] (1-based, inclusive) covers most of [lo, hi).
  static bool covers(long begin, long end, std::size_t lo, std::size_t hi) {
    const long from = std::max<long>(begin, static_cast<long>(lo) + 1);
    const long to = std::min<long>(end, static_cast<long>(hi));
    return to - from > static_cast<long>(REGION_LENGTH) * 8 / 10;
  }

  TempDir dir;
  std::string query, text_file;
  std::size_t q1_copy_end = 0, q2_copy_end = 0;
};

TEST_F(PlantedSearch, LightTabularFindsBothRegionsOnTheirStrands) {
  const RunResult run = search({"-d", "3"});
  EXPECT_EQ(run.out.rfind("# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n", 0), 0u);
  const std::vector<std::string> lines = result_lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  const std::vector<std::string> a = split(lines[0], '\t');
  const std::vector<std::string> b = split(lines[1], '\t');
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(a[6], "f");
  EXPECT_TRUE(covers(std::stol(a[0]), std::stol(a[1]), Q1_COPY, q1_copy_end)) << lines[0];
  EXPECT_TRUE(covers(std::stol(a[2]), std::stol(a[3]), A_BEGIN, A_BEGIN + REGION_LENGTH)) << lines[0];
  EXPECT_EQ(b[6], "r");
  // Reverse alignments are given in forward coordinates of the query, ascending.
  EXPECT_LT(std::stol(b[0]), std::stol(b[1]));
  EXPECT_TRUE(covers(std::stol(b[0]), std::stol(b[1]), Q2_COPY, q2_copy_end)) << lines[1];
  EXPECT_TRUE(covers(std::stol(b[2]), std::stol(b[3]), B_BEGIN, B_BEGIN + REGION_LENGTH)) << lines[1];
}

TEST_F(PlantedSearch, EveryFormatUsesItsCoordinateConvention) {
  const std::vector<std::string> light = result_lines(search({"-d", "3"}).out);
  ASSERT_EQ(light.size(), 2u);
  const std::vector<std::string> f = split(light[0], '\t'), r = split(light[1], '\t');
  const std::string fq1 = f[0], fq2 = f[1], ft1 = f[2], ft2 = f[3];
  const std::string rq1 = r[0], rq2 = r[1], rt1 = r[2], rt2 = r[3];
  auto minus_one = [](const std::string& v) { return std::to_string(std::stol(v) - 1); };

  const std::vector<std::string> positions = result_lines(search({"-d", "0"}).out);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[0].rfind("*(" + fq1 + "-" + fq2 + ")(" + ft1 + "-" + ft2 + ") Ev: ", 0), 0u);
  EXPECT_EQ(positions[0].back(), 'f');
  EXPECT_EQ(positions[1].rfind("*(" + rq2 + "-" + rq1 + ")(" + rt1 + "-" + rt2 + ") Ev: ", 0), 0u);
  EXPECT_EQ(positions[1].back(), 'r');

  const RunResult blast = search({"-d", "2"});
  EXPECT_EQ(blast.out.rfind("# Fields: Query id, Subject id, % identity, alignment length, mismatches, "
                            "gap openings, q. start, q. end, s. start, s. end, e-value, bit score\n", 0), 0u);
  const std::vector<std::string> b = result_lines(blast.out);
  ASSERT_EQ(b.size(), 2u);
  const std::vector<std::string> bf = split(b[0], '\t'), br = split(b[1], '\t');
  ASSERT_EQ(bf.size(), 12u);
  EXPECT_EQ(bf[0], "q1");
  EXPECT_EQ(bf[1], "t");
  EXPECT_GT(std::stod(bf[2]), 80.0);
  EXPECT_EQ(std::vector<std::string>(bf.begin() + 6, bf.begin() + 10),
            (std::vector<std::string>{fq1, fq2, ft1, ft2}));
  EXPECT_EQ(std::vector<std::string>(br.begin() + 6, br.begin() + 10),
            (std::vector<std::string>{rq1, rq2, rt2, rt1}));  // text pair descending

  const RunResult bed = search({"-d", "4"});
  const std::vector<std::string> bed_lines = split(bed.out, '\n');
  ASSERT_EQ(bed_lines.size(), 5u) << bed.out;  // header, then a track line per query chunk
  EXPECT_EQ(bed_lines[1], "track name=\"q1\" description=\"empty\"");
  EXPECT_EQ(bed_lines[3], "track name=\"q2\" description=\"empty\"");
  EXPECT_EQ(bed_lines[2].rfind("q1\t" + minus_one(fq1) + "\t" + fq2 + "\t+\t" + minus_one(ft1) + "\t" + ft2 + "\t", 0), 0u)
      << bed_lines[2];
  EXPECT_EQ(bed_lines[4].rfind("q2\t" + minus_one(rq1) + "\t" + rq2 + "\t-\t" + minus_one(rt1) + "\t" + rt2 + "\t", 0), 0u)
      << bed_lines[4];

  const std::vector<std::string> psl = result_lines(search({"-d", "5"}).out);
  ASSERT_EQ(psl.size(), 2u);
  const std::vector<std::string> pf = split(psl[0], '\t'), pr = split(psl[1], '\t');
  ASSERT_EQ(pf.size(), 21u);
  EXPECT_EQ(pf[8], "+");
  EXPECT_EQ(pr[8], "-");
  EXPECT_EQ(pf[10], std::to_string(QUERY_LENGTH));  // qSize is the query sequence's length
  EXPECT_EQ(std::vector<std::string>(pr.begin() + 11, pr.begin() + 13),
            (std::vector<std::string>{minus_one(rq1), rq2}));
  EXPECT_EQ(std::vector<std::string>(pf.begin() + 15, pf.begin() + 17),
            (std::vector<std::string>{minus_one(ft1), ft2}));

  const RunResult full = search({"-d", "1"});
  EXPECT_NE(full.out.find("* \"q1\" (8000 bp) / \"t\" (20000 bp)\n* score = "), std::string::npos);
  EXPECT_NE(full.out.find("* mutations per triplet "), std::string::npos);
}

TEST_F(PlantedSearch, OutputLimitFileAndOrder) {
  EXPECT_EQ(result_lines(search({"-d", "3", "-O", "1"}).out).size(), 1u);
  const std::string out = dir.file("out.txt");
  const RunResult to_file = search({"-d", "3", "-o", out});
  EXPECT_TRUE(to_file.out.empty());
  EXPECT_EQ(result_lines(read_file(out)).size(), 2u);
  // Class 3: every alignment of the first query sequence before the second.
  const std::vector<std::string> by_chunk = result_lines(search({"-d", "2", "-s", "30"}).out);
  ASSERT_EQ(by_chunk.size(), 2u);
  EXPECT_EQ(by_chunk[0].rfind("q1\t", 0), 0u);
  EXPECT_EQ(by_chunk[1].rfind("q2\t", 0), 0u);
}

// --gapped-stats changes Lambda and K, hence every E-value and bit score,
// and nothing else; both values follow from the same Lambda and K:
// E = m n 2^-bits (m, n the lengths of the two files).
TEST_F(PlantedSearch, GappedStatisticsChangeEValuesAndBitScoresOnly) {
  const std::vector<std::string> plain = result_lines(search({"-d", "3"}).out);
  const RunResult gapped_run = search({"-d", "3", "--gapped-stats"});
  const std::vector<std::string> gapped = result_lines(gapped_run.out);
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(gapped.size(), plain.size());
  const double area = 2.0 * QUERY_LENGTH * TEXT_LENGTH;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const std::vector<std::string> p = split(plain[i], '\t'), g = split(gapped[i], '\t');
    ASSERT_EQ(g.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(g.begin(), g.begin() + 7),
              std::vector<std::string>(p.begin(), p.begin() + 7));
    // A lower Lambda: fewer bits and a larger E-value for the same score.
    EXPECT_LT(std::stod(g[7]), std::stod(p[7]));
    EXPECT_GT(std::stod(g[8]), std::stod(p[8]));
    EXPECT_NEAR(std::log(std::stod(g[8])), std::log(area) - std::stod(g[7]) * std::log(2.0), 1e-3)
        << gapped[i];
  }
  EXPECT_NE(gapped_run.err.find("  statistics = gapped alignments, island method ("),
            std::string::npos)
      << gapped_run.err;
  EXPECT_EQ(search({"-d", "3"}).err.find("statistics ="), std::string::npos);
}

// The K of --gapped-stats comes from searching random pairs on every
// thread: the same E-values on one thread as on four, and run after run;
// the report says where K comes from.
TEST_F(PlantedSearch, GappedStatisticsAreTheSameOnAnyNumberOfThreads) {
  const RunResult one = search({"-d", "3", "--gapped-stats", "-P", "1"});
  const RunResult four = search({"-d", "3", "--gapped-stats", "-P", "4"});
  ASSERT_EQ(result_lines(one.out).size(), 2u);
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(search({"-d", "3", "--gapped-stats", "-P", "4"}).out, one.out);
  EXPECT_NE(one.err.find("  K of the search = "), std::string::npos) << one.err;
  EXPECT_NE(one.err.find(" chance alignments of score >= "), std::string::npos) << one.err;
}

TEST_F(PlantedSearch, RepeatedRunsGiveIdenticalResults) {
  const RunResult first = search({"-d", "1"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(search({"-d", "1"}).out, first.out);
}

TEST(SelfComparison, FindsAnInvertedRepeatOfOneSequence) {
  TempDir dir;
  const std::string region = random_dna(REGION_LENGTH, 21);
  std::string sequence = random_dna(TEXT_LENGTH, 22);
  sequence.replace(3000, REGION_LENGTH, region);
  const std::string copy = reverse_complement(mutate(region, 0.9, 0.1, 23));
  sequence.replace(12000, copy.size(), copy);
  const RunResult run = run_vesk({"-d", "3", "-E", "1e-10", dir.write("s.fa", fasta_entry("s", sequence))});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = result_lines(run.out);
  bool found = false;
  for (const std::string& line : lines) {
    const std::vector<std::string> v = split(line, '\t');
    if (v[6] == "r" && std::stol(v[2]) < 3600 && std::stol(v[3]) > 3000) found = true;
  }
  EXPECT_TRUE(found) << run.out;
}

// A file of several sequences: each is also searched against itself, and
// its trivial alignment has no difference, even across an A/T stretch that
// no seed covers (the stretch between two blocks on the diagonal is
// bridged along it).
TEST(SelfComparison, SequenceOfSeveralAlignsWithItselfWithoutGaps) {
  TempDir dir;
  const std::string s1 =
      random_dna(3000, 24) + "ATATAAAATAAATAAAATTATTATTTTTATTA" + random_dna(3000, 25);
  const std::string file =
      dir.write("m.fa", fasta_entry("s1", s1) + fasta_entry("s2", random_dna(2000, 26)));
  const RunResult one = run_vesk({"-d", "2", "-S", "1", file});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::vector<std::string> lines = result_lines(one.out);
  ASSERT_FALSE(lines.empty());
  const std::string length = std::to_string(s1.size());
  EXPECT_EQ(lines[0], "s1\ts1\t100.00\t" + length + "\t0\t0\t1\t" + length + "\t1\t" + length +
                          "\t0\t" + split(lines[0], '\t').back());
}

TEST(UnrelatedSequences, GiveNoSignificantAlignment) {
  TempDir dir;
  const std::string q = dir.write("q.fa", fasta_entry("q", random_dna(20000, 31)));
  const std::string t = dir.write("t.fa", fasta_entry("t", random_dna(20000, 32)));
  const RunResult run = run_vesk({"-d", "3", "-E", "1e-3", q, t});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(result_lines(run.out).empty()) << run.out;
}

}  // namespace
}  // namespace vesk::test
