// --stats-out and --stats-in on the real binary: shards of a query file
// searched with the statistics of the whole run report what the whole run
// reports, and the statistics file is checked before anything is searched.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

// Random DNA of which gc is the share of G and C.
std::string biased_dna(std::size_t length, double gc, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string dna(length, 'A');
  for (char& c : dna) {
    const bool strong = unit(random) < gc;
    const bool second = unit(random) < 0.5;
    c = strong ? (second ? 'G' : 'C') : (second ? 'T' : 'A');
  }
  return dna;
}

// The result lines of a -d 2 output, without its header line.
std::string rows(const std::string& output) {
  return output.substr(output.find('\n') + 1);
}

class Statistics : public ::testing::Test {
 protected:
  Statistics() {
    // An AT-rich half and a GC-rich half: shards cut along it have other
    // compositions than the whole query file.
    text = biased_dna(12000, 0.3, 1) + biased_dna(12000, 0.7, 2);
    text_file = dir.write("text.fa", fasta_entry("text", text));
    for (int i = 0; i < 9; ++i) {
      const std::size_t start = 500 + static_cast<std::size_t>(i) * 2600;
      std::string piece = mutate(text.substr(start, 400 + i * 40), 0.85, 0.1, 10 + i);
      if (i % 2 == 1) piece = reverse_complement(piece);
      shards[i / 3] += fasta_entry("q" + std::to_string(i + 1), piece);
    }
    query_file = dir.write("query.fa", shards[0] + shards[1] + shards[2]);
    stats_file = dir.file("stats.txt");
  }

  RunResult write_statistics(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--stats-out", stats_file, query_file, text_file});
    return run_vesk(args);
  }

  TempDir dir;
  std::string text, text_file, query_file, stats_file;
  std::string shards[3];
};

TEST_F(Statistics, ShardsReportWhatTheWholeRunReports) {
  const RunResult written = write_statistics();
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-d", "2"}, {"-d", "2", "-M", "0", "-E", "1e-3"}}) {
    ASSERT_EQ(write_statistics(options).status, 0);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-q", query_file, text_file});
    const RunResult whole = run_vesk(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::string with_statistics, without;
    for (int k = 0; k < 3; ++k) {
      const std::string shard = dir.write("shard" + std::to_string(k) + ".fa", shards[k]);
      std::vector<std::string> shard_args = options;
      shard_args.insert(shard_args.end(), {"-q", shard, text_file});
      without += rows(run_vesk(shard_args).out);
      shard_args.insert(shard_args.begin(), {"--stats-in", stats_file});
      const RunResult run = run_vesk(shard_args);
      ASSERT_EQ(run.status, 0) << run.err;
      with_statistics += rows(run.out);
    }
    EXPECT_GE(split(rows(whole.out), '\n').size(), 9u);  // every query sequence found
    EXPECT_EQ(with_statistics, rows(whole.out)) << options.back();
    // Each shard alone has another composition and search space.
    EXPECT_NE(without, rows(whole.out)) << options.back();
  }
}

TEST_F(Statistics, ARunWithStatisticsSaysWhereTheyComeFrom) {
  ASSERT_EQ(write_statistics().status, 0);
  const std::string shard = dir.write("shard.fa", shards[1]);
  const RunResult run = run_vesk({"-d", "3", "--stats-in", stats_file, shard, text_file});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string letters;
  for (const std::string& line : split(read_file(stats_file), '\n'))
    if (line.rfind("first_letters ", 0) == 0) letters = line.substr(14);
  EXPECT_NE(run.err.find("  run-wide statistics : \"" + stats_file + "\" (first file \"" +
                         query_file + "\", 9 chunk(s), overall size : " + letters + " bp)\n"),
            std::string::npos)
      << run.err;
}

// A shard may hold only sequences too short for the seeds: its run with
// the statistics reports nothing (the whole run was checked when they were
// written), where a run of that file alone is refused.
TEST_F(Statistics, AShardOfShortSequencesReportsNothing) {
  ASSERT_EQ(write_statistics().status, 0);
  const std::string shard = dir.write("short.fa", fasta_entry("tiny", "ACGTACG"));
  const RunResult alone = run_vesk({"-d", "2", shard, text_file});
  EXPECT_EQ(alone.status, 1);
  const RunResult run = run_vesk({"-d", "2", "-q", "--stats-in", stats_file, shard, text_file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, 9), "# Fields:");
  EXPECT_EQ(split(run.out, '\n').size(), 1u);
  EXPECT_NE(run.err.find("query sequence \"tiny\" is shorter than the seeds"), std::string::npos);
}

// --stats-out searches nothing: no results, no -o file; its file replaces
// an earlier one whole, and one that cannot be created is refused.
TEST_F(Statistics, StatisticsRunWritesOnlyItsFile) {
  const std::string results = dir.file("results.txt");
  dir.write("stats.txt", "earlier\n");
  const RunResult run = run_vesk({"-o", results, "--stats-out", stats_file, query_file, text_file});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(file_exists(results));
  EXPECT_EQ(read_file(stats_file).rfind("vesk-statistics 1\nversion 1.14\nscoring ", 0), 0u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3u);  // text.fa, query.fa, stats.txt: no temporary file left
  const std::string missing = dir.file("no/stats.txt");
  const RunResult refused = run_vesk({"--stats-out", missing, query_file, text_file});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("** ERROR:\n  Can't create file \"" + missing + "\"\n*  usage:\n", 0), 0u);
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;  // STATS, QUERY, TEXT and SHARD stand for the files
  std::string message;            // standard error up to the usage screen, if any
};

TEST_F(Statistics, MismatchingStatisticsAreRefusedBeforeTheSearch) {
  ASSERT_EQ(write_statistics().status, 0);
  const std::string malformed = dir.write("malformed.txt", ">q\nACGT\n");
  const std::string shard = dir.write("shard.fa", shards[0]);
  const std::string missing = dir.file("missing.txt");
  const std::vector<RefusedCase> cases = {
      {"missing file", {"--stats-in", missing, shard, text_file},
       "** ERROR:\n  Can't open file \"" + missing + "\"\n"},
      {"malformed file", {"--stats-in", malformed, shard, text_file},
       "* Error : statistics file \"" + malformed + "\" : not a vesk statistics file (line 1)\n"},
      {"other scoring options", {"-M", "0", "--stats-in", stats_file, shard, text_file},
       "* Error : statistics file \"" + stats_file +
           "\" was written with other scoring options (-M, -C, -G, -L) than this run's\n"},
      {"other text", {"--stats-in", stats_file, shard, query_file},
       "* Error : statistics file \"" + stats_file + "\" describes another second file than \"" +
           query_file + "\"\n"},
      {"query that is no part", {"--stats-in", stats_file, text_file, text_file},
       "* Error : \"" + text_file + "\" cannot be a part of the first file that statistics file \"" +
           stats_file + "\" describes\n"},
      {"both options", {"--stats-in", stats_file, "--stats-out", dir.file("s2.txt"), shard, text_file},
       "** ERROR:\n  \"--stats-in\" and \"--stats-out\" cannot be given together\n"},
  };
  for (const RefusedCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-o", dir.file("out.txt")});
    const RunResult run = run_vesk(args);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err.substr(0, run.err.find("*  usage:\n")), c.message) << c.name;
    EXPECT_FALSE(file_exists(dir.file("out.txt"))) << c.name;
  }
}

}  // namespace
}  // namespace vesk
