// Query sets searched through the text index against the same sets with
// the text scanned for every query sequence (--text-index=always, never):
// the two ways change how the hits are found, never the output. Shuffling
// the query file's sequences changes only the order of their blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

constexpr std::size_t TEXT_LENGTH = 40000;

// A text with regions that the query sets below copy.
std::string make_text() {
  std::string text = random_dna(TEXT_LENGTH, 301);
  // A tandem repeat, so that some keys are frequent in the text.
  for (std::size_t i = 0; i < 400; ++i) text[30000 + i] = "ACGTTGCAAG"[i % 10];
  return text;
}

// count pieces of length (from, from + spread) of the text, mutated, every
// other one reverse-complemented, named r1, r2, ...
std::string read_set(const std::string& text, int count, std::size_t length, std::size_t spread,
                     unsigned seed) {
  std::string fasta;
  for (int i = 0; i < count; ++i) {
    const std::size_t size = length + (spread == 0 ? 0 : (seed * 7 + i * 13) % spread);
    const std::size_t start = (static_cast<std::size_t>(i) * 7919 + seed) % (text.size() - size);
    std::string piece = mutate(text.substr(start, size), 0.92, 0.1, seed + i);
    if (i % 2 == 1) piece = reverse_complement(piece);
    fasta += fasta_entry("r" + std::to_string(i + 1), piece);
  }
  return fasta;
}

struct QuerySetCase {
  const char* name;
  std::string query;  // FASTA; empty: single-file mode on `text` itself
  std::vector<std::string> options;
  const char* report = "";  // a text the run report must hold
};

std::vector<QuerySetCase> query_set_cases(const std::string& text) {
  const std::string region = text.substr(10000, 700);
  std::string repeats;  // one sequence with six copies of a region: -O 2 is reached inside it
  for (int k = 0; k < 6; ++k)
    repeats += random_dna(300, 400 + k) + mutate(region, 0.95, 0.1, 410 + k);
  std::string tandem_read = random_dna(200, 420);
  for (int k = 0; k < 60; ++k) tandem_read += "ACGTTGCAAG";
  return {
      {"many tiny chunks", read_set(text, 200, 40, 120, 1), {"-d", "2"}},
      {"short chunks beside long ones",
       fasta_entry("tiny", "ACGTA") + fasta_entry("eleven", text.substr(500, 11)) +
           fasta_entry("twelve", text.substr(900, 12)) + read_set(text, 5, 2000, 500, 2) +
           fasta_entry("n_only", std::string(500, 'N')),
       {"-d", "2"}},
      {"forward and reverse homologies, full display",
       read_set(text, 20, 900, 300, 3),
       {"-d", "1"}},
      {"PSL of reads", read_set(text, 40, 150, 0, 4), {"-d", "5"}},
      {"sorted by score across chunks", read_set(text, 60, 200, 100, 5), {"-d", "2", "-s", "10"}},
      {"merged by text chunk", read_set(text, 60, 200, 100, 6), {"-d", "2", "-s", "20"}},
      {"single hits, lower case masked",
       read_set(text, 50, 150, 50, 7),
       {"-d", "2", "-c", "1", "-l"}},
      {"-O reached inside one chunk",
       fasta_entry("repeats", repeats) + read_set(text, 10, 300, 0, 8),
       {"-d", "2", "-O", "2"},
       "-O limit reached"},
      {"-t trims a key frequent in one chunk only",
       fasta_entry("tandem", tandem_read) + read_set(text, 10, 300, 0, 9),
       {"-d", "2", "-t", "0.5"},
       "keys removed"},
      {"forward strand only", read_set(text, 30, 150, 0, 10), {"-d", "2", "-r", "0"}},
      {"self comparison of several sequences", "", {"-d", "2"}},
  };
}

int result_lines(const std::string& out) {
  int lines = 0;
  for (const std::string& line : split(out, '\n'))
    if (!line.empty() && line[0] != '#' && line.rfind("track", 0) != 0) ++lines;
  return lines;
}

// The keys trimmed, summed over the run report's blocks.
long keys_removed(const std::string& report) {
  long total = 0;
  for (const std::string& line : split(report, '\n')) {
    const std::size_t at = line.find("total:");
    if (line.find("# keys removed") != std::string::npos && at != std::string::npos)
      total += std::stol(line.substr(at + 6));
  }
  return total;
}

class QuerySets : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = make_text();
    // Single-file mode compares a file of several sequences with itself.
    std::string several;
    for (int k = 0; k < 4; ++k)
      several += fasta_entry("s" + std::to_string(k), text_.substr(k * 10000, 10000));
    text_file_ = dir_.write("text.fa", fasta_entry("text", text_));
    several_file_ = dir_.write("several.fa", several);
  }

  RunResult run(const QuerySetCase& c, const std::string& use, const std::string& query_file) {
    std::vector<std::string> args = c.options;
    args.push_back("--text-index=" + use);
    if (c.query.empty()) {
      args.push_back(several_file_);
    } else {
      args.push_back(query_file);
      args.push_back(text_file_);
    }
    return run_vesk(args, dir_.path());
  }

  TempDir dir_;
  std::string text_, text_file_, several_file_;
};

TEST_F(QuerySets, IndexedSearchGivesTheOutputOfTheScan) {
  for (const QuerySetCase& c : query_set_cases(text_)) {
    const std::string query = dir_.write("query.fa", c.query);
    const RunResult scanned = run(c, "never", query);
    ASSERT_EQ(scanned.status, 0) << c.name << "\n" << scanned.err;
    EXPECT_GT(result_lines(scanned.out), 0) << c.name;
    EXPECT_NE(scanned.err.find(c.report), std::string::npos) << c.name;
    if (std::string(c.report) == "keys removed") {
      EXPECT_GT(keys_removed(scanned.err), 0) << c.name;
    }
    for (const char* use : {"always", "auto"}) {
      const RunResult indexed = run(c, use, query);
      ASSERT_EQ(indexed.status, 0) << c.name << "\n" << indexed.err;
      EXPECT_TRUE(indexed.out == scanned.out) << c.name << " (" << use << ")";
    }
  }
}

// The -d 2 lines of each query sequence, in their order.
std::map<std::string, std::vector<std::string>> lines_by_query(const std::string& out) {
  std::map<std::string, std::vector<std::string>> blocks;
  for (const std::string& line : split(out, '\n'))
    if (!line.empty() && line[0] != '#') blocks[split(line, '\t')[0]].push_back(line);
  return blocks;
}

TEST_F(QuerySets, ShufflingTheQuerySequencesReordersOnlyTheirBlocks) {
  const std::string reads = read_set(text_, 80, 150, 100, 11);
  std::vector<std::string> entries;
  for (const std::string& entry : split(reads, '>'))
    if (!entry.empty()) entries.push_back(">" + entry);
  std::vector<std::string> shuffled = entries;
  std::reverse(shuffled.begin(), shuffled.end());
  std::rotate(shuffled.begin(), shuffled.begin() + 17, shuffled.end());
  std::string shuffled_fasta;
  for (const std::string& entry : shuffled) shuffled_fasta += entry;
  const RunResult original = run_vesk({"-d", "2", dir_.write("a.fa", reads), text_file_});
  const RunResult reordered = run_vesk({"-d", "2", dir_.write("b.fa", shuffled_fasta), text_file_});
  ASSERT_EQ(original.status, 0) << original.err;
  ASSERT_EQ(reordered.status, 0) << reordered.err;
  const auto blocks = lines_by_query(original.out);
  EXPECT_GT(blocks.size(), 40u);
  EXPECT_EQ(lines_by_query(reordered.out), blocks);
}

// With the text index the chunks cost what their letters do: the warning
// about enumerating every chunk is no longer printed; scanning, it is.
TEST_F(QuerySets, SlowEnumerationWarningOnlyWhenTheTextIsScanned) {
  const std::string query = dir_.write("reads.fa", read_set(text_, 5, 150, 0, 12));
  const std::string warning = "-S 0 parameter enumerates all the first file chunks";
  const RunResult indexed = run_vesk({"-d", "2", query, text_file_});
  const RunResult scanned = run_vesk({"-d", "2", "--text-index=never", query, text_file_});
  EXPECT_EQ(indexed.err.find(warning), std::string::npos);
  EXPECT_NE(scanned.err.find(warning), std::string::npos);
}

// A lone query sequence is searched through the index as well when it is
// very short beside the text, and scanned for when it is longer (the
// warning about enumerating the chunks tells which): the same results.
TEST_F(QuerySets, ALoneVeryShortSequenceIsSearchedThroughTheIndex) {
  const std::string warning = "-S 0 parameter enumerates all the first file chunks";
  for (const auto& [length, indexed] : {std::pair{150u, true}, std::pair{2000u, false}}) {
    const std::string query = dir_.write("lone.fa", read_set(text_, 1, length, 0, 14));
    const RunResult run = run_vesk({"-d", "2", query, text_file_});
    const RunResult scanned = run_vesk({"-d", "2", "--text-index=never", query, text_file_});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(warning) == std::string::npos, indexed) << length;
    EXPECT_GT(result_lines(run.out), 0) << length;
    EXPECT_EQ(run.out, scanned.out) << length;
  }
}

// --threads sizes the workers (the sequences' workers, the index slices,
// the chain workers): the output stays the same, indexed or scanned.
TEST_F(QuerySets, TheNumberOfThreadsChangesNoResult) {
  const std::string query = dir_.write("reads.fa", read_set(text_, 30, 300, 200, 13));
  for (const char* use : {"--text-index=always", "--text-index=never"}) {
    const RunResult machine = run_vesk({"-d", "2", use, query, text_file_});
    ASSERT_EQ(machine.status, 0) << machine.err;
    EXPECT_GT(result_lines(machine.out), 20) << use;
    for (const char* threads : {"1", "3", "40"}) {
      const RunResult run = run_vesk({"-d", "2", "--threads", threads, use, query, text_file_});
      EXPECT_TRUE(run.out == machine.out) << use << " --threads " << threads;
    }
  }
}

// With many alignments reported, their texts are written by several
// threads (drawing an alignment costs a banded DP) and put together in
// order: every output format gives the bytes one thread gives.
TEST_F(QuerySets, EveryFormatIsTheSameWrittenByManyThreads) {
  const std::string query = dir_.write("reads.fa", read_set(text_, 160, 200, 100, 15));
  const RunResult counted = run_vesk({"-d", "2", "--plain", query, text_file_});
  ASSERT_EQ(counted.status, 0) << counted.err;
  ASSERT_GT(result_lines(counted.out), 150);  // beyond what one thread writes alone
  for (const char* mode : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    const RunResult one = run_vesk({"-d", mode, "--threads", "1", query, text_file_});
    const RunResult many = run_vesk({"-d", mode, "--threads", "7", query, text_file_});
    ASSERT_EQ(one.status, 0) << one.err;
    // SAM's @PG line carries the command line, which differs.
    const auto without_program_line = [](const std::string& out) {
      std::string kept;
      for (const std::string& line : split(out, '\n'))
        if (line.rfind("@PG", 0) != 0) kept += line + "\n";
      return kept;
    };
    EXPECT_TRUE(without_program_line(many.out) == without_program_line(one.out)) << "-d " << mode;
  }
}

// The query sequences' workers follow the processors the process may run
// on (taskset, a cluster job's processor set) unless -P says otherwise; the
// run report has a block per worker, and the results are the same.
TEST_F(QuerySets, WorkersFollowTheProcessorsTheProcessMayRunOn) {
  if (shell("taskset -c 0 true > /dev/null 2>&1") != 0) GTEST_SKIP() << "taskset cannot run here";
  const std::string query = dir_.write("reads.fa", read_set(text_, 30, 150, 0, 13));
  const auto blocks = [&](const std::string& name, const std::string& options) {
    const std::string out = dir_.file(name + ".out"), err = dir_.file(name + ".err");
    EXPECT_EQ(shell(std::string("taskset -c 0 ") + VESK_BINARY + " -d 2 " + options + " " + query + " " +
                    text_file_ + " > " + out + " 2> " + err),
              0);
    const std::string report = read_file(err);
    int count = 0;
    for (std::size_t at = report.find("# keys removed"); at != std::string::npos;
         at = report.find("# keys removed", at + 1))
      ++count;
    return std::make_pair(count, read_file(out));
  };
  const auto one = blocks("one", "");
  const auto three = blocks("three", "-P 3");
  EXPECT_EQ(one.first, 1);
  EXPECT_EQ(three.first, 3);
  EXPECT_EQ(one.second, three.second);
}

TEST(QuerySetOptions, TextIndexValueIsChecked) {
  const RunResult run = run_vesk({"--text-index=sometimes", "a.fa"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("\"--text-index\" is not followed by auto, always or never"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace vesk::test
