// Hostile input to the real binary. Refused: each case ends with a clear
// message on standard error, status 1, nothing on the result stream and no
// run report (which only follows complete results). Accepted: binary bytes
// among the letters, a huge header line, CR and CRLF line ends and a last
// line without newline are searched exactly like the clean file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

// The last line of the report: only a complete run prints it.
const std::string COMPLETE_RUN_MARK = "real-time spent = ";
// A run that should end at once is given this long before it counts as hung.
constexpr int PROMPT_SECONDS = 60;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void expect_refused(const RunResult& run, const std::string& message) {
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_TRUE(contains(run.err, message)) << "expected \"" << message << "\" in:\n" << run.err;
  EXPECT_FALSE(contains(run.err, COMPLETE_RUN_MARK)) << run.err;
}

// Blast-like lines (with the sequence names); only the planted copies pass.
const std::vector<std::string> SEARCH = {"-d", "2", "-E", "1e-10"};
const std::vector<std::string> FORWARD_SEARCH = {"-d", "2", "-E", "1e-10", "-r", "0"};

// A query of two sequences, each with a copy (one forward, one reverse
// complemented) of a region of the one-sequence text.
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    const Planted forward = plant(3000, 6000, 400, 0.9, false, 41);
    const Planted reverse = plant(3000, 6000, 400, 0.9, true, 42);
    query_text = fasta_entry("q1 forward", forward.query) + fasta_entry("q2 reverse", reverse.query);
    text_text = fasta_entry("t", forward.text + reverse.text);
    query = dir.write("q.fa", query_text);
    text = dir.write("t.fa", text_text);
  }

  RunResult search(const std::string& query_file, const std::string& text_file,
                   const std::vector<std::string>& options = SEARCH) const {
    std::vector<std::string> args = options;
    args.push_back(query_file);
    args.push_back(text_file);
    RunOptions run_options;
    run_options.timeout_seconds = PROMPT_SECONDS;
    return run_vesk(args, run_options);
  }

  // The results of the clean files, the header line and one line per
  // planted copy searched: what every accepted variant must give.
  std::string clean_results(const std::vector<std::string>& options, std::size_t copies) const {
    const RunResult clean = search(query, text, options);
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(occurrences(clean.out, "\n"), 1 + copies) << clean.out;
    return clean.out;
  }

  TempDir dir;
  std::string query_text, text_text;
  std::string query, text;
};

TEST_F(Hostile, DirectoryOrFifoAsInputIsRefused) {
  const std::string directory = dir.file("sub");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  expect_refused(search(directory, text), "** ERROR:\n  \"" + directory + "\" is not a regular file\n");
  // Nobody writes into the FIFO: opening it to read would wait for ever.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  expect_refused(search(query, fifo), "** ERROR:\n  \"" + fifo + "\" is not a regular file\n");
}

// Root reads and writes whatever the permissions: these cases run as nobody.
TEST_F(Hostile, UnreadableInputAndReadOnlyOutputAreRefused) {
  std::vector<std::string> prefix;
  std::string why_not;
  if (!unprivileged_prefix(prefix, why_not)) GTEST_SKIP() << "cannot run unprivileged: " << why_not;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  RunOptions as_nobody;
  as_nobody.prefix = prefix;
  as_nobody.timeout_seconds = PROMPT_SECONDS;

  const std::string locked = dir.write("locked.fa", query_text);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  expect_refused(run_vesk({locked, text}, as_nobody), "** ERROR:\n  Can't open file \"" + locked + "\"\n");

  const std::string read_only = dir.write("read_only.txt", "earlier results\n");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  expect_refused(run_vesk({"-o", read_only, query, text}, as_nobody),
                 "** ERROR:\n  Can't create file \"" + read_only + "\"\n");
  EXPECT_EQ(read_file(read_only), "earlier results\n");
}

TEST_F(Hostile, ResultsThatCannotBeWrittenFail) {
  expect_refused(search(query, text, {"-d", "1", "-o", "/dev/full"}),
                 "* Error : the results could not be written: No space left on device\n");
}

TEST_F(Hostile, HugeOrDigitlessOptionValuesAreRefused) {
  const std::string huge = "1" + std::string(30, '0');  // 10^30
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"-O", huge}, "\"-O\" is not followed by an integer or by an integer outside the range"},
      {{"-X", huge}, "\"-X\" is not followed by an integer or by an integer outside the range"},
      {{"--Tandems", huge}, "\"--Tandems\" is not followed by an integer or by an integer outside the range"},
      {{"-S", "-" + huge}, "\"-S\" is not followed by an integer or by an integer outside the range"},
      {{"-W", huge + ",64"}, "\"-W\" is followed by integers  outside the range"},
      {{"-G", "-16,-" + huge}, "\"-G\" is followed by integers  outside the range"},
      {{"-C", "5," + huge}, "\"-C\" is not followed by a list of integers"},
      {{"-E", "1e30"}, "\"-E\" is followed by a double outside the range"},
      {{"-w", huge}, "\"-w\" is followed by a double outside the range"},
      {{"-L", "0.3,1e30"}, "\"-L\" is followed by integers outside the range"},
      {{"-e", "1e400"}, "\"-e\" is not followed by a double"},
      // Values without digits once read as 0.
      {{"-d", "two"}, "\"-d\" is not followed by an integer or by an integer outside the range"},
      {{"-C", "5,-4,x"}, "\"-C\" is not followed by a list of integers"},
      {{"-w", "none"}, "\"-w\" is not followed by a double"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    expect_refused(search(query, text, c.options), "** ERROR:\n  " + c.message + "\n*  usage:\n");
  }
  // "-d q.fa t.fa" once took q.fa for "-d 0" and compared t.fa with itself.
  expect_refused(run_vesk({"-d", query, text}),
                 "** ERROR:\n  \"-d\" is not followed by an integer or by an integer outside the "
                 "range\n*  usage:\n");
}

TEST_F(Hostile, TooManyTooHeavyOrEmptySeedsAreRefused) {
  std::string seeds = "##-#";
  for (int i = 1; i < 33; ++i) seeds += ",##-#";
  expect_refused(search(query, text, {"-p", seeds}),
                 "** ERROR:\n   pattern \"" + seeds + "\" has too many seeds\n*  usage:\n");
  const std::string heavy = "###-#@-##@##,################";  // the second weighs 32 bits
  expect_refused(search(query, text, {"-p", heavy}),
                 "** ERROR:\n   pattern \"" + heavy + "\" has a seed heavier than 30 bits\n*  usage:\n");
  // A trailing comma adds a seed of weight 0, which would match everywhere.
  const std::string stray_comma = "###-#@-##@##,###--#-#--#-###,";
  expect_refused(search(query, text, {"-p", stray_comma}),
                 "** ERROR:\n   pattern \"" + stray_comma +
                     "\" has seed 3 of weight 0 (\"\"): a seed needs a \"#\" or \"@\" symbol\n*  usage:\n");
}

// NUL and every byte 128..255, twice each, among the letters of both files.
TEST_F(Hostile, BinaryBytesAmongTheLettersAreSkipped) {
  const std::string expected = clean_results(SEARCH, 2);
  std::string binary_bytes;
  binary_bytes.push_back('\0');
  for (int b = 128; b < 256; ++b) binary_bytes.push_back(static_cast<char>(b));
  const auto lace = [&](const std::string& fasta) {
    std::string laced;
    std::size_t next = 0;
    bool in_header = false;
    for (std::size_t i = 0; i < fasta.size(); ++i) {
      laced.push_back(fasta[i]);
      if (fasta[i] == '>') in_header = true;
      if (fasta[i] == '\n') in_header = false;
      if (!in_header && i % 7 == 3 && next < 2 * binary_bytes.size())
        laced.push_back(binary_bytes[next++ % binary_bytes.size()]);
    }
    EXPECT_EQ(next, 2 * binary_bytes.size());
    return laced;
  };
  const RunResult run = search(dir.write("bq.fa", lace(query_text)), dir.write("bt.fa", lace(text_text)));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  // One warning per byte value and file.
  EXPECT_EQ(occurrences(run.err, "(ignored and not reported anymore on this file)"),
            2 * binary_bytes.size());
  EXPECT_EQ(occurrences(run.err, "(\"0x 0\")"), 2u);
  EXPECT_EQ(occurrences(run.err, "(\"0xFF\")"), 2u);
}

// Control bytes in headers (terminal escapes, BEL, DEL, NUL) become '_' as
// blanks do, in every format: the results are byte for byte those of
// headers with '_' typed in their place, NUL cuts no name, and no control
// byte other than tab and line end is written.
TEST_F(Hostile, ControlBytesOfHeadersAreReplacedInEveryFormat) {
  const std::string controls = std::string("\x1b[31m\x1b]0;title\x07\x7f") + '\0' + "\x01";
  std::string underscores = controls;
  for (char& c : underscores)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  const auto is_control = [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f;
  };
  // The bytes after the first word of every header, before a last "x".
  const auto with = [](const std::string& fasta, const std::string& inserted) {
    std::string marked = fasta;
    for (std::size_t at = marked.find('>'); at != std::string::npos; at = marked.find('>', at + 1))
      marked.insert(marked.find_first_of(" \n", at), inserted + "x");
    return marked;
  };
  const struct {
    std::vector<std::string> options;
    bool names_shown;
  } runs[] = {{{"-d", "0"}, false}, {{"-d", "1"}, true}, {{"-d", "2"}, true},
              {{"-d", "3"}, false}, {{"-d", "4"}, true}, {{"-d", "5"}, true},
              {{"-d", "6"}, true},  {{"-d", "7"}, true}, {{"-d", "8"}, true},
              {{"-d", "9"}, true},  {{"-d", "2", "--short-names"}, true}};
  const auto results = [&](const std::string& names, const std::vector<std::string>& options) {
    // The same paths for both: the command line is part of some outputs.
    dir.write("cq.fa", with(query_text, names));
    dir.write("ct.fa", with(text_text, names));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-E", "1e-10", dir.file("cq.fa"), dir.file("ct.fa")});
    const RunResult run = run_vesk(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.options[1] + (r.options.size() > 2 ? " " + r.options[2] : ""));
    const std::string typed = results(underscores, r.options);
    EXPECT_EQ(typed.find(underscores + "x") != std::string::npos, r.names_shown) << typed;
    const std::string replaced = results(controls, r.options);
    EXPECT_EQ(replaced, typed);
    EXPECT_EQ(std::count_if(replaced.begin(), replaced.end(), is_control), 0);
  }
}

// The reader's warning shows a control byte, and any byte above 127 (never
// a whole character alone), as \xhh; so do the control bytes of a file name.
TEST_F(Hostile, WarningsEscapeNonPrintableBytes) {
  const std::string fasta =
      dir.write("w\x1b[2J.fa", std::string(">w\nACGT") + '\0' + "ACGT\x1b" + "ACGT\xff*ACGT\n");
  const RunResult run = run_vesk({"-S", "1", "-p", "##", fasta});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string file = dir.path() + "/w\\x1b[2J.fa";
  const std::string end = " (ignored and not reported anymore on this file)\n";
  const std::string warnings =
      "* Warning : file \"" + file + "\" : invalid character '\\x00' (\"0x 0\") on line 2, column 5" + end +
      "* Warning : file \"" + file + "\" : invalid character '\\x1b' (\"0x1B\") on line 2, column 10" + end +
      "* Warning : file \"" + file + "\" : invalid character '\\xff' (\"0xFF\") on line 2, column 15" + end +
      "* Warning : file \"" + file + "\" : invalid character '*' (\"0x2A\") on line 2, column 16" + end;
  EXPECT_EQ(run.err.substr(0, warnings.size() + 1), warnings + ".");  // then the progress dots
}

TEST_F(Hostile, HundredMegabyteHeaderLineIsCutTo1024Characters) {
  const std::string expected = clean_results(FORWARD_SEARCH, 1);
  const std::size_t header_length = 100 * 1000 * 1000;
  std::string name(header_length, 'n');
  const std::string kept(1024, 'n');
  const std::string long_text = ">" + name + text_text.substr(text_text.find('\n'));
  name.clear();
  name.shrink_to_fit();
  const std::string long_file = dir.write("long.fa", long_text);
  const std::string kept_file =
      dir.write("kept.fa", ">" + kept + text_text.substr(text_text.find('\n')));
  RunResult run = search(query, long_file, FORWARD_SEARCH);
  EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
  const RunResult with_kept_name = search(query, kept_file, FORWARD_SEARCH);
  EXPECT_EQ(run.out, with_kept_name.out);
  EXPECT_TRUE(contains(run.out, "\t" + kept + "\t")) << run.out.substr(0, 2000);
  EXPECT_FALSE(contains(run.out, kept + "n"));
  // The same alignments as with the short name "t".
  EXPECT_EQ(occurrences(run.out, "\n"), occurrences(expected, "\n"));
}

TEST_F(Hostile, LineEndsDoNotChangeTheResults) {
  const std::string expected = clean_results(SEARCH, 2);
  const auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cr", "\r"}, {"crlf", "\r\n"}, {"no-final-newline", "\n"}};
  for (const auto& [name, line_end] : cases) {
    SCOPED_TRACE(name);
    std::string q = replace_all(query_text, "\n", line_end);
    std::string t = replace_all(text_text, "\n", line_end);
    if (name == "no-final-newline") {
      q.pop_back();
      t.pop_back();
    }
    const RunResult run = search(dir.write(name + "-q.fa", q), dir.write(name + "-t.fa", t));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
}

}  // namespace
}  // namespace vesk::test
