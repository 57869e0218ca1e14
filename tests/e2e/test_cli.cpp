// The real binary on small generated files: exit statuses, what goes to
// which stream, and the start-up checks of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace vesk::test {
namespace {

// Starts the real binary through run_vesk on small FASTA files and checks the exit status and the
// text on both output streams. Each test writes its inputs into the fixture's own directory, runs
// the program one or more times and compares the captured streams with literal messages, so a
// change of wording in the program has to be made here too. Where a message must open the stream,
// the test uses rfind(..., 0) == 0, which matches at the start only; elsewhere contains accepts it
// anywhere. Accepted runs end with status 0, refused ones with 1.
const std::string SELECT_ALL_WARNING =
    "* Warning : \"the -S 0 parameter enumerates all the first file chunks, indexing one at a time "
    ": it can be slow !!\" \n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Equal numbers of A, C, G and T in every file: the scoring is not adjusted.
std::string uniform_fasta(const std::string& name, int repeats) {
  std::string sequence;
  // Each round adds 16 letters, four of each base, so the length is 16 * repeats and the GC share
  // stays at 50%: 8 repeats give 128 bp.
  for (int i = 0; i < repeats; ++i) sequence += "ACGTTGCAAGCTTCGA";
  return ">" + name + "\n" + sequence + "\n";
}

class Cli : public ::testing::Test {
 protected:
  // Google Test makes a new fixture per test, so equal file names in different tests do not meet.
  TempDir dir;
};

TEST_F(Cli, HelpAndVersionSucceedOnStandardError) {
  // -X comes before -h because the usage prints the value in force as the default: 30 here, while
  // a run without options reports an x-drop cost of 25.
  const RunResult help = run_vesk({"-X", "30", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.empty());
  EXPECT_EQ(help.err.rfind("*  usage:\n", 0), 0u);
  EXPECT_TRUE(contains(help.err, "Xdrop threshold score (default 30)"));
  const RunResult version = run_vesk({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "version 1.14\n");
}

TEST_F(Cli, CommandLineErrorsFailWithTheReportAndUsage) {
  const RunResult no_file = run_vesk({"-d", "2"});
  EXPECT_EQ(no_file.status, 1);
  EXPECT_TRUE(no_file.out.empty());
  // Offset 0 pins the order as well: the error comes first and the usage follows it directly.
  EXPECT_EQ(no_file.err.rfind("** ERROR:\n  No file found ... give at least one file ...\n*  usage:\n", 0), 0u);
  const std::string fasta = dir.write("a.fa", uniform_fasta("a", 4));
  const RunResult bad_value = run_vesk({"-d", "10", fasta});
  EXPECT_EQ(bad_value.status, 1);
  EXPECT_EQ(bad_value.err.rfind("** ERROR:\n  \"-d\" is followed by an integer outside the range\n*  usage:\n", 0), 0u);
  // The name is only composed, never written, so the program meets a path that does not exist.
  const RunResult missing = run_vesk({dir.file("missing.fa")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "Can't open file \"" + dir.file("missing.fa") + "\"\n"));
}

TEST_F(Cli, OneFileRunPrintsWarningHeaderAndStatistics) {
  const std::string fasta = dir.write("one.fa", uniform_fasta("one", 8));
  const RunResult run = run_vesk({fasta});
  EXPECT_EQ(run.status, 0) << run.err;
  // With no -S given, this warning has to be the very first text on standard error, before the
  // report header.
  EXPECT_EQ(run.err.rfind(SELECT_ALL_WARNING, 0), 0u) << run.err;
  EXPECT_TRUE(contains(run.err, "\n" + std::string(79, '-') + "\n  DNA file : \"" + fasta +
                                    "\", 1 chunk(s), (overall size : 128 bp, GC: 50.00%)\n* Parameters\n"))
      << run.err;
  // The numbers follow from the pattern: eight '#' at 2 bits and two '@' at 1 bit make 18 bits,
  // and the 12 characters, '-' included, make the span.
  EXPECT_TRUE(contains(run.err, "  seed[0]: pattern = \"###-#@-##@##\", weight = 18 bits, span = 12 bases\n"));
  EXPECT_TRUE(contains(run.err, " original substitution costs (match,mismatch,transition,other) = 5,-4,-3,-4\n"
                                "\t 5,-4,-3,-4\n\t-4, 5,-4,-3\n\t-3,-4, 5,-4\n\t-4,-3,-4, 5\n"
                                "  gap costs (open,extend) = -16,-4\n  x-drop cost = 25\n"))
      << run.err;
  // No newline closes this text or the one for K, so further digits may follow; only the leading
  // ones are fixed.
  EXPECT_TRUE(contains(run.err, "* Statistical parameters\n  lambda = 0.17758"));
  EXPECT_TRUE(contains(run.err, "  K      = 0.1621"));
  EXPECT_TRUE(contains(run.err, "  rho    = 135\n  delta  = 6\n"));
  // Equal base counts leave the costs unadjusted, so the warning must be absent;
  // CompositionBiasIsAnnounced covers the opposite case.
  EXPECT_FALSE(contains(run.err, "composition bias"));
}

TEST_F(Cli, TwoFilesAndSelectedChunk) {
  const std::string first = dir.write("q.fa", uniform_fasta("q1", 2) + uniform_fasta("q2", 3));
  const std::string second = dir.write("t.fa", uniform_fasta("t", 4));
  // -S counts from 1 and narrows the reported size to that sequence: the second one has 3 * 16 =
  // 48 bp, although the file holds 80. The second file is reported whole, with 64 bp.
  const RunResult run = run_vesk({"-S", "2", first, second});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(contains(run.err, "-S 0 parameter"));
  EXPECT_TRUE(contains(run.err, "  first DNA file : \"" + first +
                                    "\", 2 chunk(s), selected chunk: 2 (size : 48 bp, GC: 50.00%)\n"
                                    "  second DNA file : \"" + second +
                                    "\"  1 chunk(s), (overall size : 64 bp,  GC: 50.00%)\n\n* Parameters\n"))
      << run.err;
  // One past the last of the two sequences, which can be refused only once the file has been read.
  const RunResult beyond = run_vesk({"-S", "3", first, second});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.err.rfind("** ERROR:\n  selected fastachunk does not exist in\"" + first +
                                 "\" file , please check your -S parameter\n*  usage:\n", 0),
            0u)
      << beyond.err;
}

TEST_F(Cli, LambdaOptionAndLambdaFailure) {
  const std::string fasta = dir.write("u.fa", uniform_fasta("u", 4));
  // With equal base shares, a match of 5 and a mismatch of -1 average 5/4 - 3/4 = 0.5 per pair. A
  // positive mean leaves no positive lambda to solve for, so this run works only because -L
  // supplies both values.
  const RunResult given = run_vesk({"-L", "0.3,0.1", "-C", "5,-1", fasta});
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_TRUE(contains(given.err, "  lambda = 0.3\n  K      = 0.1\n"));
  // The same costs without -L, so now lambda has to be computed and the run fails.
  const RunResult failed = run_vesk({"-C", "5,-1", fasta});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.err, "* Error : \"Lambda value cannot be computed\\n\""));
  // The other way to have no solution: the best score is 0, so no pair can raise the total.
  const RunResult no_positive = run_vesk({"-C", "0,-4", fasta});
  EXPECT_EQ(no_positive.status, 1);
  EXPECT_TRUE(contains(no_positive.err, "Lambda value cannot be computed"));
}

TEST_F(Cli, CompositionBiasIsAnnounced) {
  std::string biased = ">b\n";
  // Many more A and T than C and G, in contrast to uniform_fasta.
  for (int i = 0; i < 10; ++i) biased += "AAAAAAATTTTTTTCCCGGG";
  const RunResult run = run_vesk({dir.write("b.fa", biased + "\n")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.err, "* Warning : \"substitution matrix was modified due to sequences "
                                "composition bias\" \n"));
}

TEST_F(Cli, OutputIsCreatedOnlyForAnAcceptedRun) {
  const std::string fasta = dir.write("in.fa", uniform_fasta("in", 4));
  const std::string out = dir.file("out.txt");
  // The two refusals come from different stages: -X 500 is wrong by itself, while -S 9 is wrong
  // only for a file with a single sequence. Both have to run before the accepted call, which
  // creates the file whose absence they check.
  EXPECT_EQ(run_vesk({"-o", out, "-X", "500", fasta}).status, 1);
  EXPECT_FALSE(file_exists(out));
  EXPECT_EQ(run_vesk({"-o", out, "-S", "9", fasta}).status, 1);
  EXPECT_FALSE(file_exists(out));
  EXPECT_EQ(run_vesk({"-o", out, fasta}).status, 0);
  EXPECT_TRUE(file_exists(out));
}

TEST_F(Cli, OutputNeverOverwritesAnInput) {
  const std::string content = uniform_fasta("in", 4);
  const std::string fasta = dir.write("in.fa", content);
  // With the directory passed as the second argument, "./in.fa" and the full path in fasta name
  // the same file by different spellings, so comparing the names as text would not reveal the
  // clash.
  const RunResult run = run_vesk({fasta, "-o", "./in.fa"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("** ERROR:\n  Can't create file \"./in.fa\"\n"), std::string::npos);
  // The error message alone would not show that the input kept its content; a file opened for
  // writing could already have been emptied.
  EXPECT_EQ(read_file(fasta), content);
}

TEST_F(Cli, OutputInAMissingDirectoryFails) {
  const std::string fasta = dir.write("in.fa", uniform_fasta("in", 4));
  const RunResult run = run_vesk({"-o", dir.file("no/such/dir/out.txt"), fasta});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "Can't create file \"" + dir.file("no/such/dir/out.txt") + "\"\n"));
  EXPECT_TRUE(run.out.empty());
  EXPECT_FALSE(contains(run.err, "real-time spent"));  // no report of a run
}

TEST_F(Cli, InputErrorsFailWithStatusOne) {
  const RunResult header = run_vesk({dir.write("h.fa", ">a\nAC>GT\n")});
  EXPECT_EQ(header.status, 1);
  EXPECT_TRUE(contains(header.err, "invalid header char '>' on line 2, column 3\n")) << header.err;
  // A header without any letters counts as an empty file, although the file has bytes in it.
  const RunResult empty = run_vesk({dir.write("e.fa", ">only a header\n")});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(contains(empty.err, "* Error : empty file \"" + dir.file("e.fa") + "\"\n"));
}

TEST_F(Cli, SettingsThatWouldHangAreRefused) {
  const std::string fasta = dir.write("in.fa", uniform_fasta("in", 4));
  const RunResult run = run_vesk({"-m", "99", "-p", "###############", fasta});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "* Error : ")) << run.err;
  // rho is one of the statistical parameters of the report; finding it in the message ties the
  // refusal to that computation and not to some other option error.
  EXPECT_TRUE(contains(run.err, "rho")) << run.err;
}

// The search resumes one character after each hit, so overlapping matches would count too: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(Cli, ReportHasOneBlockPerChunkWorker) {
  const std::string fasta = dir.write("r.fa", uniform_fasta("r1", 4) + uniform_fasta("r2", 4));
  // Without -S both sequences are searched, which is why the per-worker lines are expected twice.
  const RunResult all = run_vesk({fasta});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(occurrences(all.err, "  # keys removed     =   f:"), 2u);
  // Two of these rules per worker. The leading blanks in the text keep the long dashed line of the
  // header from being counted.
  EXPECT_EQ(occurrences(all.err, "  ----\n"), 4u);
  // The single hit counters are absent by default; the run with -c 1 below prints them.
  EXPECT_EQ(occurrences(all.err, "# single hit tests"), 0u);
  EXPECT_EQ(occurrences(all.err, "  chain.(+) cpu-time =   f:"), 2u);
  EXPECT_TRUE(contains(all.err, "  # single hit       =   f:"));
  EXPECT_TRUE(contains(all.err, "  post-pro. cpu-time =   f:"));
  EXPECT_TRUE(contains(all.err, "     real-time spent = "));

  // One selected sequence means one block. -S also removes the warning about all chunks, so the
  // progress dots open the stream and can be matched from offset 0 below.
  const RunResult selected = run_vesk({"-S", "2", "-c", "1", fasta});
  EXPECT_EQ(selected.status, 0) << selected.err;
  EXPECT_EQ(occurrences(selected.err, "  # keys removed     =   f:"), 1u);
  EXPECT_EQ(occurrences(selected.err, "  # single hit tests =   f:"), 1u);
  EXPECT_EQ(occurrences(selected.err, "  # single hit ext.s =   f:"), 1u);
  EXPECT_EQ(occurrences(selected.err, "  ch./h.(+) cpu-time =   f:"), 1u);
  // Both strands of the selected chunk: 40 dots each, then the step texts once.
  EXPECT_EQ(selected.err.rfind(std::string(80, '.') +
                                   "\n\n grouping   ....  finished\n filtering   ...  finished\n"
                                   " sorting   .....  finished\n",
                               0),
            0u)
      << selected.err;
}

// -q leaves out the dots, the step texts and the report; the warnings stay
// and the results are those of a normal run, byte for byte.
TEST_F(Cli, QuietRunWritesOnlyTheWarnings) {
  const std::string fasta =
      dir.write("q.fa", uniform_fasta("q1", 6) + ">q2\nACGTTGCA*AGCTTCGAACGTTGCAAGCTTCGA\n");
  // The '*' follows eight letters on the sequence line of q2, the fourth line of the file, hence
  // column 9; 0x2A is its ASCII code.
  const std::string invalid_char_warning =
      "* Warning : file \"" + fasta + "\" : invalid character '*' (\"0x2A\") on line 4, column 9 "
      "(ignored and not reported anymore on this file)\n";
  // No options, one selected sequence, and a different output format with -r 0, so that the quiet
  // mode is compared under several settings.
  const std::vector<std::vector<std::string>> runs = {{}, {"-S", "1", "-d", "2"}, {"-r", "0", "-d", "7"}};
  for (const std::vector<std::string>& options : runs) {
    std::vector<std::string> normal_args = options, quiet_args = options;
    normal_args.push_back(fasta);
    quiet_args.insert(quiet_args.begin(), "--quiet");
    quiet_args.push_back(fasta);
    const RunResult normal = run_vesk(normal_args);
    const RunResult quiet = run_vesk(quiet_args);
    ASSERT_EQ(normal.status, 0) << normal.err;
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    // Keeps the next comparison from passing on two empty outputs.
    EXPECT_FALSE(normal.out.empty());
    EXPECT_EQ(quiet.out, normal.out);
    // The empty() test guards options[0], since the first case has no options.
    const bool all_chunks = options.empty() || options[0] != "-S";
    // Compares the whole stream, so any extra character fails, and the warning about the letter
    // must precede the one about the chunks. The latter is expected only when no -S was given.
    EXPECT_EQ(quiet.err, invalid_char_warning + (all_chunks ? SELECT_ALL_WARNING : ""));
    EXPECT_TRUE(contains(normal.err, "real-time spent"));  // what -q leaves out is there otherwise
  }
}

// A query sequence shorter than the seeds: among all the sequences it is
// named and skipped, the others are searched; selected with -S it is an
// error.
TEST_F(Cli, SequenceTooShortForTheSeedsIsSkippedUnlessSelected) {
  // The short sequence has 10 letters, two fewer than the 12 bases the default seed spans.
  const std::string fasta = dir.write("s.fa", uniform_fasta("long", 4) + ">short\nACGTACGTAC\n");
  const RunResult all = run_vesk({"-d", "3", fasta});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(contains(all.err, "* Warning : \"query sequence \"short\" is shorter than the seeds "
                                "(12 bases): skipped\" \n"))
      << all.err;
  // The same file as before, but now the short sequence is the only one asked for, so skipping it
  // would leave nothing to do.
  const RunResult selected = run_vesk({"-S", "2", fasta});
  EXPECT_EQ(selected.status, 1);
  EXPECT_TRUE(contains(selected.err, "** ERROR:\n  selected query chunk \"" + fasta +
                                         "\" is too small to be indexed, please change the seed "
                                         "with the -p ##-# parameter\n"))
      << selected.err;
  // Selecting the long sequence works: a short neighbour in the file does not matter when it is
  // not searched.
  EXPECT_EQ(run_vesk({"-S", "1", fasta}).status, 0);
  // Nothing left to search is a failure, not an empty result.
  const std::string only_short = dir.write("short.fa", ">short\nACGTACGTAC\n");
  // Without -S here, so the failure comes from every sequence having been skipped and the message
  // differs from the one for a selected chunk.
  const RunResult none = run_vesk({"-d", "3", only_short});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(contains(none.err, "** ERROR:\n  no query sequence of \"" + only_short +
                                     "\" is long enough to be indexed, please change the seed "
                                     "with the -p ##-# parameter\n"))
      << none.err;
}

}  // namespace
}  // namespace vesk::test
