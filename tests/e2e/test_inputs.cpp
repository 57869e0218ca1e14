// The input forms through the real binary: gzip files (one member or
// several), standard input ("-", plain or gzip) and FASTQ give byte for
// byte the results of the plain FASTA files holding the same sequences;
// damaged inputs are refused with a message naming the file, status 1,
// no results and no result file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

constexpr int PROMPT_SECONDS = 60;

// ">name" entries as four-line FASTQ records, the sequence on one line.
std::string fastq_entry(const std::string& name, const std::string& sequence) {
  return "@" + name + "\n" + sequence + "\n+\n" + std::string(sequence.size(), 'F') + "\n";
}

class Inputs : public ::testing::Test {
 protected:
  void SetUp() override {
    const Planted forward = plant(3000, 6000, 400, 0.9, false, 51);
    const Planted reverse = plant(3000, 6000, 400, 0.9, true, 52);
    query_fasta = fasta_entry("q1 forward", forward.query) + fasta_entry("q2 reverse", reverse.query);
    query_fastq = fastq_entry("q1 forward", forward.query) + fastq_entry("q2 reverse", reverse.query);
    text_fasta = fasta_entry("t", forward.text + reverse.text);
    text_fastq = fastq_entry("t", forward.text + reverse.text);
    query = dir.write("q.fa", query_fasta);
    text = dir.write("t.fa", text_fasta);
  }

  RunResult run(std::vector<std::string> args, const std::string* standard_input = nullptr) const {
    RunOptions options;
    options.timeout_seconds = PROMPT_SECONDS;
    if (standard_input != nullptr) options.standard_input = *standard_input;
    return run_vesk(args, options);
  }

  // The gzip stream of the bytes cut in two members.
  static std::string two_members(const std::string& bytes) {
    const std::size_t half = bytes.size() / 2;
    return gzip_compress(bytes.substr(0, half)) + gzip_compress(bytes.substr(half));
  }

  void expect_refused(const RunResult& result, const std::string& message) const {
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(result.err.substr(0, message.size()), message) << result.err;
  }

  TempDir dir;
  std::string query_fasta, query_fastq, text_fasta, text_fastq;
  std::string query, text;
};

TEST_F(Inputs, EveryFormGivesTheResultsOfThePlainFiles) {
  struct Case {
    std::string name;
    std::string query_file, text_file;  // "-": standard_input
    std::string standard_input;
  };
  const std::vector<Case> cases = {
      {"gzip", dir.write("q.gz", gzip_compress(query_fasta)), dir.write("t.fa.gz", gzip_compress(text_fasta)), ""},
      {"two gzip members", dir.write("q2.fa", two_members(query_fasta)), dir.write("t2", two_members(text_fasta)), ""},
      {"query on standard input", "-", text, query_fasta},
      {"gzip text on standard input", query, "-", gzip_compress(text_fasta)},
      {"fastq", dir.write("q.fq", query_fastq), dir.write("t.fq", text_fastq), ""},
      {"gzip fastq on standard input", "-", dir.write("t.fq.gz", gzip_compress(text_fastq)),
       two_members(query_fastq)},
  };
  for (const std::string display : {"2", "3"}) {
    const RunResult expected = run({"-d", display, query, text});
    ASSERT_EQ(expected.status, 0) << expected.err;
    // The header line and at least the two planted copies.
    ASSERT_GE(std::count(expected.out.begin(), expected.out.end(), '\n'), 3) << expected.out;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", -d " + display);
      const RunResult result = run({"-d", display, c.query_file, c.text_file},
                                   c.standard_input.empty() ? nullptr : &c.standard_input);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, expected.out);
    }
  }
  // One file on standard input is compared with itself.
  const RunResult self = run({"-d", "3", query});
  const RunResult self_input = run({"-d", "3", "-"}, &query_fasta);
  EXPECT_EQ(self_input.status, 0) << self_input.err;
  EXPECT_EQ(self_input.out, self.out);
}

TEST_F(Inputs, DamagedInputsAreRefused) {
  const std::string gzip = gzip_compress(query_fasta);
  std::string bad_check = gzip;
  bad_check[bad_check.size() - 8] ^= 0x55;  // the CRC-32 of the trailer
  const std::string truncated = dir.write("cut.gz", gzip.substr(0, gzip.size() - 100));
  const std::string corrupt = dir.write("corrupt.gz", bad_check);
  const std::string short_quality =
      dir.write("quality.fq", query_fastq + "@q3\nACGTACGTACGTACGT\n+\nFFFF\n");
  const std::string cut_record = dir.write("cut.fq", query_fastq + "@q3\nACGTACGTACGTACGT\n");

  expect_refused(run({truncated, text}), "* Error : file \"" + truncated + "\" : the gzip data is truncated\n");
  expect_refused(run({query, corrupt}),
                 "* Error : file \"" + corrupt + "\" : corrupt gzip data (incorrect data check)\n");
  expect_refused(run({short_quality, text}),
                 "* Error : file \"" + short_quality +
                     "\" : FASTQ record 3 has 4 quality values for a sequence line of 16 characters\n");
  expect_refused(run({cut_record}), "* Error : file \"" + cut_record + "\" : FASTQ record 3 is truncated\n");
  const std::string cut_input = gzip.substr(0, 40);
  expect_refused(run({query, "-"}, &cut_input), "* Error : file \"-\" : the gzip data is truncated\n");
  expect_refused(run({"-", "-d", "3", "-"}, &query_fasta),
                 "** ERROR:\n  \"-\" is given twice : standard input can be read for one file only\n"
                 "*  usage:\n");
}

// A file of which more than half the letters are not A, C, G, T, U or N
// (either case) is named in a warning; the run goes on.
TEST_F(Inputs, ProteinInputIsNamedInAWarning) {
  std::string protein, boundary;
  for (int i = 0; i < 20; ++i) protein += "MKWVTFISLLFLFSSAYS";  // 2 of 18 letters are A, C, G, T, U or N
  for (int i = 0; i < 40; ++i) boundary += "ACGTNrykms";     // half of them
  const std::string protein_warning = "% of its letters are not A, C, G, T, U or N: vesk compares nucleotide sequences\" \n";
  const struct {
    std::string file;
    bool warned;
  } cases[] = {
      {dir.write("protein.fa", ">p\n" + protein + "\n"), true},
      {dir.write("protein.fq", fastq_entry("p", protein)), true},
      {dir.write("half.fa", ">h\n" + boundary + "\n"), false},
      {text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult result = run({"-d", "3", c.file, text});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string warning = "* Warning : \"file \"" + c.file + "\" : 88.9" + protein_warning;
    EXPECT_EQ(result.err.find(warning) != std::string::npos, c.warned) << result.err;
    EXPECT_EQ(result.err.find(protein_warning) != std::string::npos, c.warned) << result.err;
  }
  // No letter at all is a nucleotide letter: the warning says why the file is empty.
  const std::string skipped = dir.write("skipped.fa", ">s\nEFILPQ\n");
  const RunResult empty = run({skipped, text});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("* Warning : \"file \"" + skipped + "\" : 100.0" + protein_warning +
                           "* Error : empty file \"" + skipped + "\"\n"),
            std::string::npos)
      << empty.err;
}

// The inputs are read whole before the result file is created: a damaged
// input leaves none behind, nor an earlier one truncated.
TEST_F(Inputs, DamagedInputLeavesNoResultFile) {
  const std::string gzip = gzip_compress(text_fasta);
  const std::string truncated = dir.write("cut.gz", gzip.substr(0, gzip.size() / 2));
  const std::string out = dir.file("out.txt");
  expect_refused(run({"-d", "3", "-o", out, query, truncated}),
                 "* Error : file \"" + truncated + "\" : the gzip data is truncated\n");
  EXPECT_FALSE(file_exists(out));
  const std::string earlier = dir.write("earlier.txt", "earlier results\n");
  const std::string cut_input = gzip.substr(0, gzip.size() - 1);
  expect_refused(run({"-d", "3", "-o", earlier, query, "-"}, &cut_input),
                 "* Error : file \"-\" : the gzip data is truncated\n");
  EXPECT_EQ(read_file(earlier), "earlier results\n");
}

}  // namespace
}  // namespace vesk::test
