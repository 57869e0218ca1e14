// The alignment picture (-d 1) and the PSL blocks (-d 5) of real searches
// agree with the input sequences and with each other's statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

// Runs the binary on generated sequences with planted homologies and checks the printed alignments
// against those sequences. The fixture keeps the raw query and text beside the files written from
// them, so a test can cut out the letters at the reported coordinates and compare them with the
// printed ones. For the picture format, the output goes through parse_pictures into Picture
// records; for PSL, each line is split at tabs and its lists go through numbers. The tests after
// the fixture build their own inputs, for lower case and N in PSL counts and for regrouping.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty pieces are dropped because std::stol throws on an empty string; an empty list gives an
// empty vector.
std::vector<long> numbers(const std::string& list) {  // "12,5,7," -> 12 5 7
  std::vector<long> values;
  std::istringstream in(list);
  for (std::string v; std::getline(in, v, ',');)
    if (!v.empty()) values.push_back(std::stol(v));
  return values;
}

// Works on its own copy, so the caller's row keeps its gaps for the check column by column.
std::string without_gaps(std::string letters) {
  letters.erase(std::remove(letters.begin(), letters.end(), '-'), letters.end());
  return letters;
}

char expected_mark(char a, char b) {
  // The gap test has to come first: '-' is not in "AG", so further down it would be classed with C
  // and T.
  if (a == '-' || b == '-') return ' ';
  a = static_cast<char>(std::toupper(a));
  b = static_cast<char>(std::toupper(b));
  if (a == b) return '|';
  const std::string purines = "AG";
  // Two letters share a class when both are found or both are missing: A/G and C/T give ':', while
  // A/C gives '.'.
  const bool same_class = (purines.find(a) != std::string::npos) == (purines.find(b) != std::string::npos);
  return same_class ? ':' : '.';
}

// A text with two regions, a query holding a forward copy of the first and
// a reverse-complemented copy of the second, both with substitutions and
// indels.
class AlignmentColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string region_a = random_dna(700, 41), region_b = random_dna(500, 42);
    text = random_dna(20000, 43);
    // Each replacement takes out as many letters as it puts in, so the text stays 20000 long, with
    // the first region at 4000 to 4699 and the second at 14000 to 14499, counted from 0.
    text.replace(4000, region_a.size(), region_a);
    text.replace(14000, region_b.size(), region_b);
    query = random_dna(9000, 44);
    const std::string copy_a = mutate(region_a, 0.85, 0.2, 45);
    const std::string copy_b = reverse_complement(mutate(region_b, 0.85, 0.2, 46));
    // Indels can change the length of a copy. Replacing copy_a.size() letters keeps the query at
    // 9000 and leaves position 6000 for the second copy.
    query.replace(2000, copy_a.size(), copy_a);
    query.replace(6000, copy_b.size(), copy_b);
    query_file = dir.write("q.fa", fasta_entry("q", query));
    text_file = dir.write("t.fa", fasta_entry("t", text));
  }

  std::string run(const std::string& mode) const {
    const RunResult result = run_vesk({"-d", mode, "-E", "1e-10", query_file, text_file});
    // EXPECT and not ASSERT: a fatal Google Test assertion needs a function returning void. After
    // a failure the caller still gets whatever was printed.
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  // Google Test builds a new fixture object for each test, so no test sees files written by
  // another.
  TempDir dir;
  std::string text, query, query_file, text_file;
};

// One alignment as printed. Positions count from 1 and include both ends; on the reverse strand
// q_first is the larger one, while the text range ascends on both strands. The three strings join
// the rows of all blocks, so an index is a column of the whole alignment.
struct Picture {
  long q_first = 0, q_second = 0, t_first = 0, t_second = 0;
  char strand = 'f';
  long ts = 0, tv = 0;
  std::string letters1, marks, letters2;
};

// Reads line by line. A line starting with "*(" opens a new picture, and the statistics and blocks
// after it are added to the last one opened, so the header has to come first.
std::vector<Picture> parse_pictures(const std::string& out) {
  std::vector<Picture> pictures;
  const std::vector<std::string> lines = lines_of(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("*(", 0) == 0) {
      Picture p;
      std::sscanf(line.c_str(), "*(%ld-%ld)(%ld-%ld)", &p.q_first, &p.q_second, &p.t_first, &p.t_second);
      p.strand = line.back();
      pictures.push_back(p);
    } else if (line.rfind("* mutations per triplet", 0) == 0) {
      // sscanf matches from the start of what it is given, so the scan begins at the "| ts : "
      // part.
      const std::size_t at = line.find("| ts : ");
      std::sscanf(line.c_str() + at, "| ts : %ld tv : %ld", &pictures.back().ts, &pictures.back().tv);
    } else if (!pictures.empty() && line.empty() && i + 5 < lines.size() && !lines[i + 1].empty() &&
               lines[i + 1][0] != '*') {
      // A block: markers, letters 1, marks, letters 2, markers.
      pictures.back().letters1 += lines[i + 2];
      // A gap column has a blank as its mark, so blanks at the end of this row count; std::getline
      // keeps them.
      pictures.back().marks += lines[i + 3];
      pictures.back().letters2 += lines[i + 4];
      // i stood on the empty line before the block. This moves it to the closing markers, and the
      // loop's own step then reaches the line after, which may open the next block.
      i += 5;
    }
  }
  return pictures;
}

TEST_F(AlignmentColumns, PictureShowsTheInputAndMatchingMarks) {
  const std::vector<Picture> pictures = parse_pictures(run("1"));
  ASSERT_EQ(pictures.size(), 2u);
  bool saw_reverse = false;
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.strand);
    // Both size checks are fatal because the column loop indexes all three strings up to
    // marks.size().
    ASSERT_EQ(p.letters1.size(), p.marks.size());
    ASSERT_EQ(p.letters1.size(), p.letters2.size());
    std::string query_range;
    if (p.strand == 'f') {
      // From 1-based inclusive to substr: 2001-2700 becomes offset 2000 and length 700.
      query_range = query.substr(p.q_first - 1, p.q_second - p.q_first + 1);
    } else {
      saw_reverse = true;  // positions descend: the reverse complement of q_second..q_first
      query_range = reverse_complement(query.substr(p.q_second - 1, p.q_first - p.q_second + 1));
    }
    EXPECT_EQ(without_gaps(p.letters1), query_range);
    EXPECT_EQ(without_gaps(p.letters2), text.substr(p.t_first - 1, p.t_second - p.t_first + 1));
    long transitions = 0, transversions = 0;
    for (std::size_t c = 0; c < p.marks.size(); ++c) {
      EXPECT_EQ(p.marks[c], expected_mark(p.letters1[c], p.letters2[c])) << "column " << c;
      // The marks are counted again here, to be compared with the ts and tv the program printed
      // for itself.
      transitions += p.marks[c] == ':';
      transversions += p.marks[c] == '.';
    }
    EXPECT_EQ(p.ts, transitions);
    EXPECT_EQ(p.tv, transversions);
    // Without a substitution the two comparisons above could pass as 0 against 0.
    EXPECT_GT(transitions + transversions, 0);
  }
  // Two forward pictures would pass the loop without ever reaching the reverse branch.
  EXPECT_TRUE(saw_reverse);
}

TEST_F(AlignmentColumns, PslBlocksAreConsistentAndInsideTheAlignment) {
  std::vector<std::vector<std::string>> records;
  for (const std::string& line : lines_of(run("5"))) {
    if (line.rfind("track", 0) == 0) continue;
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    records.push_back(fields);
  }
  ASSERT_EQ(records.size(), 2u);
  for (const std::vector<std::string>& r : records) {
    // Fatal, since the columns are read by index up to r[20].
    ASSERT_EQ(r.size(), 21u);
    const long matches = std::stol(r[0]), mismatches = std::stol(r[1]);
    const bool reverse = r[8] == "-";
    const long q_size = std::stol(r[10]), q_start = std::stol(r[11]), q_end = std::stol(r[12]);
    const long t_start = std::stol(r[15]), t_end = std::stol(r[16]);
    const long count = std::stol(r[17]);
    const std::vector<long> sizes = numbers(r[18]), q_starts = numbers(r[19]), t_starts = numbers(r[20]);
    EXPECT_EQ(q_size, static_cast<long>(query.size()));
    ASSERT_EQ(static_cast<long>(sizes.size()), count);
    ASSERT_EQ(q_starts.size(), sizes.size());
    ASSERT_EQ(t_starts.size(), sizes.size());
    EXPECT_GT(count, 1);  // the indels split the alignment
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0L), matches + mismatches);
    for (std::size_t b = 0; b < sizes.size(); ++b) {
      // qStarts of a minus-strand alignment index the reverse-complemented query.
      const long q_from = reverse ? q_size - (q_starts[b] + sizes[b]) : q_starts[b];
      // q_start and q_end count on the forward strand even for a minus alignment. A minus block at
      // 2500 of size 100 in a query of 9000 becomes 9000 - 2600 = 6400.
      EXPECT_GE(q_from, q_start);
      EXPECT_LE(q_from + sizes[b], q_end);
      EXPECT_GE(t_starts[b], t_start);
      EXPECT_LE(t_starts[b] + sizes[b], t_end);
      if (b > 0) {
        // The order is checked on the raw q_starts, which ascend on both strands; q_from descends
        // from block to block on the minus strand.
        EXPECT_GE(q_starts[b], q_starts[b - 1] + sizes[b - 1]);
        EXPECT_GE(t_starts[b], t_starts[b - 1] + sizes[b - 1]);
      }
    }
  }
}

// PSL counts every pair of its blocks once: N pairs in nCount, identical
// pairs with a lower-case letter in repMatches, neither in matches, so the
// four counts add up to the block sizes.
TEST(PslCounts, AddUpToTheBlockSizesWithLowerCaseAndN) {
  TempDir dir;
  std::string region = random_dna(800, 47);
  // The copy is made before the letters are changed, so the lower case is in the text only and the
  // upper-case N in the query only.
  std::string copy = mutate(region, 0.92, 0.1, 48);
  for (std::size_t i = 200; i < 300; ++i) region[i] = static_cast<char>(std::tolower(region[i]));
  // Steps of 4 put an N at 500, 504, 508, 512 and 516, five in all.
  for (std::size_t i = 500; i < 520; i += 4) copy[i] = 'N';
  region[700] = 'n';
  std::string text = random_dna(6000, 49);
  text.replace(2000, region.size(), region);
  std::string query = random_dna(3000, 50);
  query.replace(1000, copy.size(), copy);
  const RunResult run =
      run_vesk({"-d", "5", "-E", "1e-10", dir.write("q.fa", fasta_entry("q", query)),
                dir.write("t.fa", fasta_entry("t", text))});
  ASSERT_EQ(run.status, 0) << run.err;
  std::size_t records = 0;
  for (const std::string& line : lines_of(run.out)) {
    if (line.rfind("track", 0) == 0) continue;
    ++records;
    std::vector<std::string> r;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) r.push_back(f);
    ASSERT_EQ(r.size(), 21u) << line;
    const long matches = std::stol(r[0]), mismatches = std::stol(r[1]);
    const long repeat_matches = std::stol(r[2]), n_count = std::stol(r[3]);
    const std::vector<long> sizes = numbers(r[18]);
    EXPECT_EQ(matches + mismatches + repeat_matches + n_count,
              std::accumulate(sizes.begin(), sizes.end(), 0L))
        << line;
    // 100 letters of the region are in lower case; the bound of 50 leaves room for substitutions
    // and gaps among them.
    EXPECT_GT(repeat_matches, 50) << line;
    // The text's n and four of the five query N (one faces a gap).
    EXPECT_EQ(n_count, 5) << line;
  }
  // Also shows that the loop checked a record at all.
  EXPECT_EQ(records, 1u) << run.out;
}

// A homology split by a 40-base insertion, too long for the chain bridge
// but within the grouping limits: one alignment after regrouping, two
// without it.
TEST(Regrouping, JoinsTheTwoHalvesOfAnInterruptedHomology) {
  TempDir dir;
  const std::string region = random_dna(1200, 51);
  std::string text = random_dna(11200, 52);
  text.replace(5000, region.size(), region);
  // The halves touch in the text, at 5600, but have 40 unrelated letters between them in the
  // query.
  const std::string query = random_dna(3000, 53) + mutate(region.substr(0, 600), 0.95, 0.0, 54) +
                            random_dna(40, 55) + mutate(region.substr(600), 0.95, 0.0, 56) +
                            random_dna(3000, 57);
  const std::string q = dir.write("q.fa", fasta_entry("q", query));
  const std::string t = dir.write("t.fa", fasta_entry("t", text));
  // Takes the options by value and appends the common arguments, so both calls differ in nothing
  // but the options given. Each line that is neither empty nor a '#' line counts as one alignment.
  auto count = [&](std::vector<std::string> options) {
    options.insert(options.end(), {"-d", "3", "-E", "1e-10", q, t});
    const RunResult result = run_vesk(options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::size_t n = 0;
    for (const std::string& line : lines_of(result.out)) n += !line.empty() && line[0] != '#';
    return n;
  };
  EXPECT_EQ(count({}), 1u);
  // The control run: without it, a count of one could also mean that the insertion never split the
  // homology.
  EXPECT_EQ(count({"-w", "0"}), 2u);
}

}  // namespace
}  // namespace vesk::test
