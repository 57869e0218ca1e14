// The statistics file of --stats-out and --stats-in: its text reads back as
// the totals it was written from, and every malformed or mismatching file
// is refused with a message naming it and what is wrong.
#include "app/run_statistics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/fatal.h"

namespace vesk {
namespace {

// The four base counts differ by one, and the trinucleotide counts repeat 0, 1, 2, so values that
// are swapped or shifted on the way through the file show up in a comparison.
FileTotals totals(const std::string& name, int64_t letters, int32_t sequences, uint32_t base) {
  FileTotals t;
  t.name = name;
  t.letters = letters;
  t.sequences = sequences;
  t.base_count = {base, base + 1, base + 2, base + 3};
  for (std::size_t i = 0; i < t.trinucleotide_count.size(); ++i)
    t.trinucleotide_count[i] = static_cast<uint32_t>(i % 3);
  return t;
}

// The counts must pass the parser's own check of the sums: 240 + 241 + 242 + 243 = 966 stays
// within 1000 letters, and 4966 stays within 5000.
const RunStatistics STATISTICS{totals("reads.fa", 1000, 7, 240), totals("genome.fa", 5000, 2, 1240)};

Settings settings_of(std::vector<std::string> args) {
  // The program name takes the place of argv[0]. It goes in before the pointers are collected,
  // because an insertion can move the strings they point into.
  args.insert(args.begin(), "vesk");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  Settings settings;
  parse_command_line(static_cast<int>(argv.size()), argv.data(), settings);
  return settings;
}

// Without a Fatal the test is marked as failed and the empty string is returned, which then also
// differs from the message the caller expects. Exceptions of other types pass through to the test
// framework.
std::string fatal_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const Fatal& failure) {
    EXPECT_EQ(failure.status, FAILURE_STATUS);
    return failure.text;
  }
  ADD_FAILURE() << "accepted";
  return "";
}

// Covers the five members that totals() sets. A new member of FileTotals needs a comparison here
// too, or losing it in the file would go unnoticed.
bool same(const FileTotals& a, const FileTotals& b) {
  return a.name == b.name && a.letters == b.letters && a.sequences == b.sequences &&
         a.base_count == b.base_count && a.trinucleotide_count == b.trinucleotide_count;
}

TEST(RunStatistics, TextReadsBackAsItsTotals) {
  // Each set of options serves both for writing and for reading, since the parser refuses a text
  // written under other scoring options.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-M", "0", "-G", "-10,-2"}, {"-L", "0.25,0.0625"},
        {"-C", "1,-1,-1,-1,-1,1,-1,-1,-1,-1,1,-1,-1,-1,-1,1"}}) {
    const Settings settings = settings_of(options);
    const std::string text = run_statistics_text(settings, STATISTICS);
    const RunStatistics read = parse_run_statistics(settings, "s.txt", text);
    EXPECT_TRUE(same(read.first, STATISTICS.first)) << text;
    EXPECT_TRUE(same(read.second, STATISTICS.second)) << text;
  }
  const std::string text = run_statistics_text(Settings{}, STATISTICS);
  // The literal text pins the format itself: a change made to both writer and reader would still
  // pass the round trip above.
  EXPECT_EQ(text.substr(0, text.find("first_bases")),
            "vesk-statistics 1\nversion 1.14\n"
            "scoring matrix 5,-4,-3,-4,-4,5,-4,-3,-3,-4,5,-4,-4,-3,-4,5 gaps -16,-4 adjust 1 "
            "gumbel computed\n"
            "first_name reads.fa\nfirst_letters 1000\nfirst_sequences 7\n");
}

// The text of STATISTICS with its n-th line (from 1) replaced, or removed when empty.
std::string with_line(int n, const std::string& replacement) {
  const std::string text = run_statistics_text(Settings{}, STATISTICS);
  std::size_t begin = 0;
  // Each step moves just past the next line end, so n = 3 stops after two of them and n = 1 stays
  // at 0. The line must exist: a failed find gives npos, and npos + 1 wraps to 0.
  for (int i = 1; i < n; ++i) begin = text.find('\n', begin) + 1;
  // The end lies past the newline, so an empty replacement removes the whole line and the
  // following ones move up by one number.
  const std::size_t end = text.find('\n', begin) + 1;
  return text.substr(0, begin) + (replacement.empty() ? "" : replacement + "\n") + text.substr(end);
}

// An empty message marks a text that must be accepted.
struct MalformedCase {
  std::string text;
  std::string message;  // after "* Error : statistics file \"s.txt\" "
};

TEST(RunStatistics, MalformedFilesAreRefusedWithTheLine) {
  const std::string full = run_statistics_text(Settings{}, STATISTICS);
  const std::vector<MalformedCase> cases = {
      {"", ": the file ends too early (line 1)\n"},
      {">q\nACGT\n", ": not a vesk statistics file (line 1)\n"},
      {with_line(1, "vesk-statistics 2"), ": not a vesk statistics file (line 1)\n"},
      {with_line(2, "versions 1.14"), ": \"version\" expected (line 2)\n"},
      {with_line(2, "version 1.13"), "was written by vesk 1.13, not by vesk 1.14\n"},
      {with_line(5, "first_letters 10x"), ": \"first_letters\" has a malformed value \"10x\" (line 5)\n"},
      {with_line(5, "first_letters -5"), ": \"first_letters\" has a malformed value \"-5\" (line 5)\n"},
      {with_line(5, "first_letters 2147483648"),
       ": \"first_letters\" has a malformed value \"2147483648\" (line 5)\n"},
      {with_line(6, "first_sequences 7 7"), ": \"first_sequences\" needs 1 values (line 6)\n"},
      {with_line(7, "first_bases 1 2 3"), ": \"first_bases\" needs 4 values (line 7)\n"},
      {with_line(7, "first_bases 1 2  3 4"), ": \"first_bases\" has a malformed value \"\" (line 7)\n"},
      {with_line(7, "first_bases 1 2 3 4 "), ": \"first_bases\" needs 4 values (line 7)\n"},
      {with_line(7, "first_bases 1 2 3 4294967296"),
       ": \"first_bases\" has a malformed value \"4294967296\" (line 7)\n"},
      {with_line(7, "first_bases 1000 1 0 0"), ": the counts of the first file do not add up (line 8)\n"},
      {with_line(6, "first_sequences 0"), ": the counts of the first file do not add up (line 8)\n"},
      {with_line(9, ""), ": \"second_name\" expected (line 9)\n"},
      {full.substr(0, full.rfind("second_trinucleotides")), ": the file ends too early (line 13)\n"},
      {full + "\n\n", ""},
      {full + "first_name again.fa\n", ": unexpected line after the counts (line 14)\n"},
  };
  for (const MalformedCase& c : cases) {
    if (c.message.empty()) {
      EXPECT_NO_THROW(parse_run_statistics(Settings{}, "s.txt", c.text));
      continue;
    }
    EXPECT_EQ(fatal_text([&] { parse_run_statistics(Settings{}, "s.txt", c.text); }),
              "* Error : statistics file \"s.txt\" " + c.message)
        << c.text;
  }
}

// Statistics are derived under the scoring options: a run with others
// (-M, -C, -G, -L, in any form) is refused; options that do not enter them
// (-E, -d, the seeds, the cost of pairs other than ACGT) are not compared.
TEST(RunStatistics, OtherScoringOptionsAreRefused) {
  const std::string text = run_statistics_text(Settings{}, STATISTICS);
  const std::string refused =
      "* Error : statistics file \"s.txt\" was written with other scoring options (-M, -C, -G, -L) "
      "than this run's\n";
  // The last case spells out the same 16 values that the default settings write, and it is refused
  // all the same: equal matrix values alone do not make a match.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-M", "2"}, {"-C", "5,-4,-2"}, {"-G", "-15,-4"},
        {"-L", "0.3,0.1"}, {"-C", "5,-4,-3,-4,-4,5,-4,-3,-3,-4,5,-4,-4,-3,-4,5"}})
    EXPECT_EQ(fatal_text([&] { parse_run_statistics(settings_of(options), "s.txt", text); }), refused)
        << options[0];
  // The -C case keeps the first three default values and changes just the fourth, while -C 5,-4,-2
  // above changes the third, which is part of the matrix.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-E", "1e-5", "-d", "6", "-p", "##-##"}, {"-M", "3"},
        {"-C", "5,-4,-3,-9"}})
    EXPECT_NO_THROW(parse_run_statistics(settings_of(options), "s.txt", text)) << options[0];
}

// Presents totals as if they came from a loaded file. No sequence letters are filled in, so the
// check under test has to work from the counts alone.
SequenceData data_of(const FileTotals& t) {
  SequenceData data;
  data.filename = t.name;
  data.size = static_cast<int32_t>(t.letters);
  data.nbchunks = t.sequences;
  data.base_count = t.base_count;
  data.trinucleotide_count = t.trinucleotide_count;
  return data;
}

TEST(RunStatistics, FilesMustBeTheTextAndAPartOfTheQuery) {
  const SequenceData text = data_of(STATISTICS.second);
  const SequenceData whole_query = data_of(STATISTICS.first);
  // The whole query equals the recorded totals, which shows that the limits for a part are
  // inclusive.
  EXPECT_NO_THROW(check_statistics_files(STATISTICS, "s.txt", whole_query, text));
  // The shard has its own name and is still accepted: the first file is matched by its counts, not
  // by its name.
  FileTotals shard = totals("shard.fa", 400, 3, 100);
  EXPECT_NO_THROW(check_statistics_files(STATISTICS, "s.txt", data_of(shard), text));

  const std::string not_part =
      "* Error : \"shard.fa\" cannot be a part of the first file that statistics file \"s.txt\" "
      "describes\n";
  // Each variant goes over one limit and leaves the rest of the shard as it was, so a refusal can
  // be traced to that one comparison. Here 1001 letters stand against 1000, and below 8 sequences
  // against 7.
  FileTotals more_letters = shard;
  more_letters.letters = 1001;
  FileTotals more_sequences = shard;
  more_sequences.sequences = 8;
  FileTotals more_of_a_base = shard;
  more_of_a_base.base_count[CODE_G] = 243;
  FileTotals more_of_a_trinucleotide = shard;
  // Entry 63 of the first file is 63 % 3 = 0, so a single occurrence is already too many.
  more_of_a_trinucleotide.trinucleotide_count[63] = 1;
  for (const FileTotals& part : {more_letters, more_sequences, more_of_a_base, more_of_a_trinucleotide})
    EXPECT_EQ(fatal_text([&] { check_statistics_files(STATISTICS, "s.txt", data_of(part), text); }),
              not_part);

  FileTotals other_text = STATISTICS.second;
  other_text.name = "other.fa";
  // Letters, sequences and base counts stay equal; one entry raised from 2 to 3 must be enough to
  // tell the texts apart. The new name matters just for the message, as the renamed text below
  // shows.
  other_text.trinucleotide_count[5] += 1;
  EXPECT_EQ(fatal_text([&] {
              check_statistics_files(STATISTICS, "s.txt", whole_query, data_of(other_text));
            }),
            "* Error : statistics file \"s.txt\" describes another second file than \"other.fa\"\n");
  // The text may be found under another name (another machine, another path).
  FileTotals renamed_text = STATISTICS.second;
  renamed_text.name = "/elsewhere/genome.fa";
  EXPECT_NO_THROW(check_statistics_files(STATISTICS, "s.txt", whole_query, data_of(renamed_text)));
}

}  // namespace
}  // namespace vesk
