#include "app/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "core/fatal.h"

namespace vesk {
namespace {

// What one call of the parser yields. The settings start from their own defaults and are filled in
// place, so they hold what was read even when the action is Help or Version.
struct Parsed {
  CommandLineAction action = CommandLineAction::Run;
  Settings settings;
};

// Takes the arguments without the program name, by value, because it puts that name in front
// itself. A refused command line leaves as a Fatal exception; refusal() is the caller that catches
// it.
Parsed parse(std::vector<std::string> args) {
  // Must come before the pointers are collected below: inserting moves the strings, and pointers
  // taken earlier would dangle.
  args.insert(args.begin(), "vesk");
  std::vector<const char*> argv;
  // These pointers lead into the strings of args, which stay alive and unchanged until the
  // function returns.
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed parsed;
  parsed.action = parse_command_line(static_cast<int>(argv.size()), argv.data(), parsed.settings);
  return parsed;
}

// The refusal report line (between "** ERROR:\n  " and the usage screen).
std::string refusal(const std::vector<std::string>& args) {
  // An exception of another type is not caught here and fails the test through gtest.
  try {
    parse(args);
  } catch (const Fatal& failure) {
    // EXPECT is used since gtest's ASSERT macros return without a value, which a function
    // returning a string cannot do. The checks therefore report and carry on to the cut below.
    EXPECT_EQ(failure.status, FAILURE_STATUS);
    const std::string head = "** ERROR:\n  ";
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // without scanning the text.
    EXPECT_EQ(failure.text.rfind(head, 0), 0u) << failure.text;
    const std::size_t usage = failure.text.find("*  usage:\n");
    EXPECT_NE(usage, std::string::npos);
    // The 1 taken off drops the character between the report and the usage screen. With the 12
    // characters of head and a 3 character report, the usage starts at 16 and 16 - 12 - 1 = 3 are
    // kept. If the usage is not found, the length is huge and substr cuts it to the rest of the
    // text.
    return failure.text.substr(head.size(), usage - head.size() - 1);
  }
  // Reached only when the arguments were accepted. The empty result then also differs from the
  // report the caller expects.
  ADD_FAILURE() << "accepted";
  return "";
}

// The argv holds just the program name here, so no option touches the values. A changed default
// must be changed here too, and in the usage screen test where that screen prints it.
TEST(CommandLine, DefaultsMatchTheDocumentedValues) {
  const Settings s = parse({}).settings;
  EXPECT_EQ(s.display_mode, 1);
  EXPECT_EQ(s.strand_mode, 2);
  EXPECT_EQ(s.sort_code, 70);
  EXPECT_EQ(s.sort_class, 7);
  EXPECT_EQ(s.max_output, 1000000);
  EXPECT_EQ(s.xdrop, 25);
  EXPECT_DOUBLE_EQ(s.max_evalue, 10.0);
  EXPECT_EQ(s.window_min, 64);
  EXPECT_EQ(s.window_max, 65536);
  EXPECT_EQ(s.seeds.nb_patterns, 2);
  EXPECT_EQ(s.scoring.gap_open, -16);
  EXPECT_EQ(s.scoring.gap_extend, -4);
}

// Mixes short and long names, with values as separate arguments, in one command line. As -l takes
// no value, the --sort after it must still be read as an option.
TEST(CommandLine, ShortAndLongFormsSetTheirSettings) {
  const Settings s = parse({"-d", "3", "--reverse", "1", "-l", "--sort", "78", "-T", "0", "--nbO", "5",
                            "-S", "2", "--Xdrop", "30", "-E", "1e-5", "--Lambda", "0.3,0.1", "-W",
                            "100,50", "--window", "0", "-c", "1", "--entropy", "0", "-t", "10", "-m",
                            "0", "--alpha", "99", "-i", "100", "-o", "out.txt", "--threads", "3"})
                         .settings;
  EXPECT_EQ(s.display_mode, 3);
  EXPECT_EQ(s.strand_mode, 1);
  EXPECT_TRUE(s.mask_lowercase);
  EXPECT_EQ(s.sort_code, 78);
  // The code 78 is split into its tens digit, class 7, and its units digit, criterion 8.
  EXPECT_EQ(s.sort_class, 7);
  EXPECT_EQ(s.sort_criterion, 8);
  EXPECT_EQ(s.tandem, 0);
  EXPECT_EQ(s.max_output, 5);
  EXPECT_EQ(s.selected_chunk, 2);
  EXPECT_EQ(s.xdrop, 30);
  EXPECT_DOUBLE_EQ(s.max_evalue, 1e-5);
  EXPECT_DOUBLE_EQ(s.lambda, 0.3);
  EXPECT_DOUBLE_EQ(s.k, 0.1);
  // The pair is kept in the order given: a first value larger than the second is neither refused
  // nor swapped.
  EXPECT_EQ(s.window_min, 100);
  EXPECT_EQ(s.window_max, 50);
  EXPECT_DOUBLE_EQ(s.window_coef, 0.0);
  EXPECT_EQ(s.hit_criterion, 1);
  EXPECT_DOUBLE_EQ(s.entropy_min, 0.0);
  EXPECT_DOUBLE_EQ(s.trim, 10.0);
  EXPECT_EQ(s.mutation_rate, 0);
  EXPECT_EQ(s.alpha, 99);
  EXPECT_EQ(s.indel_rate, 100);
  EXPECT_EQ(s.output_names, std::vector<std::string>{"out.txt"});
  EXPECT_EQ(s.threads, 3);
}

// The settings a command line can change, as one text, to compare two command lines.
std::string settings_text(const Settings& s) {
  // The usage screen prints current values as its defaults, so a changed X-drop or E-value shows
  // up through it. The lines below add fields explicitly. A setting printed by neither is
  // invisible to the comparison and has to be added here before a case can rely on it.
  std::string text = usage_text(s);
  // The casts to long match %ld whatever the width of int32_t. With %g, lambda and k are compared
  // to six significant digits.
  text += format("d%ld r%ld l%d q%d s%ld S%ld lambda%g k%g\n", static_cast<long>(s.display_mode),
                 static_cast<long>(s.strand_mode), s.mask_lowercase ? 1 : 0, s.quiet ? 1 : 0,
                 static_cast<long>(s.sort_code), static_cast<long>(s.selected_chunk), s.lambda, s.k);
  // Writes every cost, so a preset, a short list and a full matrix are compared by the values they
  // end up with.
  for (int32_t c : s.scoring.costs) text += format("%ld,", static_cast<long>(c));
  text += format(" gaps %ld,%ld\n", static_cast<long>(s.scoring.gap_open),
                 static_cast<long>(s.scoring.gap_extend));
  for (const std::string& name : s.output_names) text += "o " + name + "\n";
  return text;
}

// One row of the table of equivalent spellings; both sides go through the same parser.
struct FormCase {
  std::vector<std::string> args;      // long forms, "--name=value" or lower case
  std::vector<std::string> expected;  // the same settings with short options
};

// gtest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FormCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const FormCase& c, std::ostream* out) {
  for (const std::string& a : c.args) *out << a << ' ';
}

// Empty on purpose: it only carries the parameter type, and each table row becomes a test of its
// own.
class CommandLineForms : public ::testing::TestWithParam<FormCase> {};

// Comparing the two forms alone would pass if the parser ignored both, since both would then leave
// the defaults. The first check, against untouched settings, rules that out.
TEST_P(CommandLineForms, GiveTheSameSettingsAsTheShortOptions) {
  const Settings expected = parse(GetParam().expected).settings;
  EXPECT_NE(settings_text(expected), settings_text(Settings{}));  // the case changes something
  EXPECT_EQ(settings_text(parse(GetParam().args).settings), settings_text(expected));
}

// Rows cover values attached with '=' and values in the next argument, and names in their listed
// capitals or wholly in lower case. Other capitals are not accepted: --nbs=2 works here, while
// --nbS and --XDROP are in the refusal table.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineForms,
    ::testing::Values(
        FormCase{{"--Expectation=1e-5"}, {"-E", "1e-5"}},
        FormCase{{"--expectation", "1e-5"}, {"-E", "1e-5"}},
        FormCase{{"--expectation=1e-5"}, {"-E", "1e-5"}},
        FormCase{{"--display=2", "--reverse=0", "--sort=78"}, {"-d", "2", "-r", "0", "-s", "78"}},
        FormCase{{"--xdrop=30", "--Xdrop", "31"}, {"-X", "31"}},  // the later one wins
        FormCase{{"--tandems=0", "--nbo=5", "--nbs=2"}, {"-T", "0", "-O", "5", "-S", "2"}},
        FormCase{{"--Tandems=0", "--nbO=5"}, {"-T", "0", "-O", "5"}},
        FormCase{{"--matrix=0"}, {"-M", "0"}},
        FormCase{{"--Matrix", "1"}, {"-M", "1"}},
        FormCase{{"--Costs=-5"}, {"-C", "-5"}},  // a value may begin with '-'
        FormCase{{"--costs=6,-4,-3,-4,-4,6,-4,-3,-3,-4,6,-4,-4,-3,-4,6"},
                 {"-C", "6,-4,-3,-4,-4,6,-4,-3,-3,-4,6,-4,-4,-3,-4,6"}},
        FormCase{{"--gaps=-12,-2"}, {"-G", "-12,-2"}},
        FormCase{{"--Gaps=-12,-2"}, {"-G", "-12,-2"}},
        FormCase{{"--lambda=0.3,0.1"}, {"-L", "0.3,0.1"}},
        FormCase{{"--Lambda=0.3,0.1"}, {"-L", "0.3,0.1"}},
        FormCase{{"--windows=100,50", "--window=0"}, {"-W", "100,50", "-w", "0"}},
        FormCase{{"--Windows=100,50"}, {"-W", "100,50"}},
        FormCase{{"--pattern=###"}, {"-p", "###"}},
        FormCase{{"--hitcriterion=1", "--entropy=0", "--trim=10"}, {"-c", "1", "-e", "0", "-t", "10"}},
        FormCase{{"--mutations=0", "--indels=100", "--alpha=99"}, {"-m", "0", "-i", "100", "-a", "99"}},
        FormCase{{"--output=a=b.txt"}, {"-o", "a=b.txt"}},  // the first '=' ends the name
        FormCase{{"--lowercase"}, {"-l"}},
        FormCase{{"--quiet"}, {"-q"}}));

// An option with an attached value must not also take the next argument, or --help and --version
// would be swallowed as values.
TEST(CommandLine, AttachedValuesDoNotStopHelpOrVersion) {
  EXPECT_EQ(parse({"--xdrop=30", "--help"}).action, CommandLineAction::Help);
  EXPECT_EQ(parse({"--expectation=1", "--version"}).action, CommandLineAction::Version);
}

// A value without digits is refused (see the refusal table).
TEST(CommandLine, ValuesAreReadAsPrefixes) {
  // Reading stops at the first character that cannot continue the number, so 20abc gives 20.
  // Leading blanks and a plus sign are accepted.
  EXPECT_EQ(parse({"-X", "20abc"}).settings.xdrop, 20);
  EXPECT_EQ(parse({"-X", "  +7"}).settings.xdrop, 7);
  EXPECT_DOUBLE_EQ(parse({"-e", "1.5bits"}).settings.entropy_min, 1.5);
  EXPECT_DOUBLE_EQ(parse({"-e", ".5"}).settings.entropy_min, 0.5);
  // The prefix rule holds for each item of a list: -4x counts as -4, the x is passed over up to
  // the comma, and -2 still lands in the third place, the transition cost.
  EXPECT_EQ(parse({"-C", "5,-4x,-2"}).settings.scoring.costs[COST_TRANSITION], -2);
}

// Follows values into the scoring system, where signs are normalised: gap costs end up negative
// and the match score positive, whatever sign was typed.
TEST(CommandLine, ScoringOptionsReachTheScoringSystem) {
  const Settings gaps = parse({"-G", "16,4"}).settings;  // made negative with a warning
  EXPECT_EQ(gaps.scoring.gap_open, -16);
  EXPECT_EQ(gaps.scoring.gap_extend, -4);
  const Settings negative_match = parse({"-C", "-5"}).settings;  // a value may begin with '-'
  EXPECT_EQ(negative_match.scoring.costs[COST_MATCH], 5);
  // Preset 0 is listed on the usage screen as [1, -3, -2] with gaps (-8, -2), so one option sets
  // both the costs and the gaps.
  const Settings preset = parse({"-M", "0"}).settings;
  EXPECT_EQ(preset.scoring.costs[COST_MATCH], 1);
  EXPECT_EQ(preset.scoring.gap_open, -8);
  // Sixteen values fill the whole 4 by 4 matrix and set the full_matrix flag. One or three values
  // are accepted as well, while 5 and 17 are refused.
  std::vector<std::string> sixteen = {"-C", "5,-4,-3,-4,-4,5,-4,-3,-3,-4,5,-4,-4,-3,-4,5"};
  EXPECT_EQ(parse(sixteen).settings.scoring.full_matrix, 1);
}

// The default table has two patterns; a single given one must leave a count of 1, not be added to
// them.
TEST(CommandLine, PatternsReplaceTheSeedTable) {
  const SeedTable one = parse({"-p", "###"}).settings.seeds;
  // ASSERT ends the test on a wrong count, before an element that may not exist is read.
  ASSERT_EQ(one.nb_patterns, 1);
  EXPECT_EQ(one.patterns[0], "###");
  // Given heavier first and stored lighter first: at 2 bits per '#', ### weighs 6 and ####-#
  // weighs 10. Code that indexes the patterns cannot count on the typed order.
  const SeedTable sorted = parse({"-p", "####-#,###"}).settings.seeds;
  ASSERT_EQ(sorted.nb_patterns, 2);
  EXPECT_EQ(sorted.patterns[0], "###");
  EXPECT_EQ(sorted.patterns[1], "####-#");
  std::string thirty_two = "#";
  // Starts at 1 because the string already holds one seed, which makes SEED_MAX in all. Equal
  // seeds are counted separately, not merged. One seed more is a row of the refusal table.
  for (int i = 1; i < SEED_MAX; ++i) thirty_two += ",#";
  EXPECT_EQ(parse({"-p", thirty_two}).settings.seeds.nb_patterns, SEED_MAX);
  // Fifteen '#' at 2 bits each give 30, the heaviest seed accepted.
  EXPECT_EQ(parse({"-p", std::string(15, '#')}).settings.seeds.weights[0], 30);
}

// Arguments after help or version are never judged: --bogus and -X 1000 would each be refused on
// their own.
TEST(CommandLine, HelpAndVersionStopTheLoop) {
  EXPECT_EQ(parse({"-h", "--bogus"}).action, CommandLineAction::Help);
  EXPECT_EQ(parse({"--version", "-X", "1000"}).action, CommandLineAction::Version);
  // Options before --help are already applied, so the usage screen shows 30 as the X-drop default
  // instead of 25.
  const Parsed help = parse({"-X", "30", "--help"});
  EXPECT_EQ(help.action, CommandLineAction::Help);
  EXPECT_NE(usage_text(help.settings).find("Xdrop threshold score (default 30)\n"), std::string::npos);
}

// Arguments that must be refused, with the report as refusal() cuts it out, without the error
// heading and the usage screen.
struct RefusalCase {
  std::vector<std::string> args;
  std::string report;
};

// Prints only the arguments; a mismatch in the report is already shown by the comparison itself.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  for (const std::string& a : c.args) *out << a << ' ';
}

class CommandLineRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The comparison is exact, so doubled spaces and leading blanks in the table are part of the
// expected text. Reports on an option's value name the option as typed, less any attached value:
// --Xdrop= is reported as --Xdrop.
TEST_P(CommandLineRefusal, ReportsTheExactText) {
  EXPECT_EQ(refusal(GetParam().args), GetParam().report);
}

// Begins with the quote that closes the option name, so a row writes only the opening quote and
// the name. Used when there are no digits or when the number does not fit: 4294967296 is 2^32 and
// would wrap to 0 in 32 bits.
const std::string INT_UNREADABLE = "\" is not followed by an integer or by an integer outside the range";
// Used when the number was read but lies outside the option's own limits, such as -X 101.
const std::string INT_RANGE = "\" is followed by an integer outside the range";

// Many rows sit just past a limit, as with --threads 0, -m 100 or a seventeenth cost. For -s, 90
// fails as a whole number, while 79 and 19 fail on their digits and get another text. Seeds are
// numbered from 1, so the gap in ##,,## is seed 2. The clash of --gapped-stats with Lambda is
// found in either order and names -L even when --lambda was typed. The rows that cannot open a
// file need those names to be absent from the working directory.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRefusal,
    ::testing::Values(
        RefusalCase{{"-z"}, "\"-z\" is not a valid argument"},
        RefusalCase{{"-", "-"}, "\"-\" is given twice : standard input can be read for one file only"},
        RefusalCase{{"-file.fa"}, "\"-file.fa\" is not a valid argument"},
        RefusalCase{{"-d", "10"}, "\"-d" + INT_RANGE},
        RefusalCase{{"--display", "-1"}, "\"--display" + INT_RANGE},
        RefusalCase{{"-d"}, "\"-d\" found without argument"},
        RefusalCase{{"-o"}, "\"-o\" found without filename"},
        RefusalCase{{"--pattern"}, "\"--pattern\" found without motif"},
        RefusalCase{{"-X", "4294967296"}, "\"-X" + INT_UNREADABLE},
        RefusalCase{{"-O", "1000000000000000000000000000000"}, "\"-O" + INT_UNREADABLE},
        RefusalCase{{"-X", "101"}, "\"-X" + INT_RANGE},
        RefusalCase{{"-O", "0"}, "\"-O" + INT_RANGE},
        RefusalCase{{"-a", "0"}, "\"-a" + INT_RANGE},
        RefusalCase{{"-m", "100"}, "\"-m" + INT_RANGE},
        RefusalCase{{"-s", "79"}, "\"-s\" is followed by integers outside the range"},
        RefusalCase{{"-s", "19"}, "\"-s\" is followed by integers outside the range"},
        RefusalCase{{"-s", "90"}, "\"-s" + INT_RANGE},
        RefusalCase{{"-E", "1e400"}, "\"-E\" is not followed by a double"},
        RefusalCase{{"-E", "nan"}, "\"-E\" is not followed by a double"},
        RefusalCase{{"-t", "inf"}, "\"-t\" is not followed by a double"},
        RefusalCase{{"-E", "0"}, "\"-E\" is followed by a double outside the range"},
        RefusalCase{{"-e", "6.5"}, "\"-e\" is followed by a double outside the range"},
        RefusalCase{{"-W", "64"}, "\"-W\" is not followed by an <int>,<int>"},
        RefusalCase{{"-W", "64;100"}, "\"-W\" is not followed by an <int>,<int>"},
        RefusalCase{{"-W", "-1,100"}, "\"-W\" is followed by integers  outside the range"},
        RefusalCase{{"-G", "-100001,-4"}, "\"-G\" is followed by integers  outside the range"},
        RefusalCase{{"-G", "-16,99999999999999999999"}, "\"-G\" is followed by integers  outside the range"},
        RefusalCase{{"-L", "0.3"}, "\"-L\" is not followed by an <real>,<real>"},
        RefusalCase{{"-L", "0.3,nan"}, "\"-L\" is not followed by an <real>,<real>"},
        RefusalCase{{"-L", "0.3,2e9"}, "\"-L\" is followed by integers outside the range"},
        RefusalCase{{"-C", "5,-4,-3,-4,-4"}, " -\"-C\" has an incorrect number of arguments"},
        RefusalCase{{"-C", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
                    " -\"-C\" has too many arguments"},
        RefusalCase{{"-C", "5,99999999999"}, "\"-C\" is not followed by a list of integers"},
        // A value without digits is refused, not read as 0.
        RefusalCase{{"-d", "two"}, "\"-d" + INT_UNREADABLE},
        RefusalCase{{"-d", "q.fa"}, "\"-d" + INT_UNREADABLE},
        RefusalCase{{"--xdrop=abc"}, "\"--xdrop" + INT_UNREADABLE},
        RefusalCase{{"-S", "+"}, "\"-S" + INT_UNREADABLE},
        RefusalCase{{"-s", " "}, "\"-s" + INT_UNREADABLE},
        RefusalCase{{"-C", "5,-4,x"}, "\"-C\" is not followed by a list of integers"},
        RefusalCase{{"-C", "5,-4,"}, "\"-C\" is not followed by a list of integers"},
        RefusalCase{{"-C", ",-4"}, "\"-C\" is not followed by a list of integers"},
        RefusalCase{{"-e", "x"}, "\"-e\" is not followed by a double"},
        RefusalCase{{"-w", "."}, "\"-w\" is not followed by a double"},
        RefusalCase{{"-E", "e5"}, "\"-E\" is not followed by a double"},
        RefusalCase{{"--Costs", "5,-10001"}, "\"--Costs" + INT_RANGE},
        RefusalCase{{"-p", "---"}, " pattern \"---\"  doesn't have any \"#\" or \"@\" symbol"},
        RefusalCase{{"-p", "#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#"},
                    " pattern \"#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#,#\" "
                    "has too many seeds"},
        RefusalCase{{"-p", "##,################"},
                    " pattern \"##,################\" has a seed heavier than 30 bits"},
        // A seed of weight 0 matches everywhere: a stray comma or a seed of jokers only.
        RefusalCase{{"-p", "###-#@-##@##,###--#-#--#-###,"},
                    " pattern \"###-#@-##@##,###--#-#--#-###,\" has seed 3 of weight 0 (\"\"): "
                    "a seed needs a \"#\" or \"@\" symbol"},
        RefusalCase{{"-p", "##,,##"},
                    " pattern \"##,,##\" has seed 2 of weight 0 (\"\"): a seed needs a \"#\" or \"@\" symbol"},
        RefusalCase{{"-p", ",##"},
                    " pattern \",##\" has seed 1 of weight 0 (\"\"): a seed needs a \"#\" or \"@\" symbol"},
        RefusalCase{{"-p", "#@#,-x-"},
                    " pattern \"#@#,-x-\" has seed 2 of weight 0 (\"-x-\"): a seed needs a \"#\" or \"@\" symbol"},
        RefusalCase{{"--Xdrop="}, "\"--Xdrop\" found without argument"},
        RefusalCase{{"--expectation="}, "\"--expectation\" found without argument"},
        RefusalCase{{"--output="}, "\"--output\" found without filename"},
        RefusalCase{{"--pattern="}, "\"--pattern\" found without motif"},
        RefusalCase{{"--xdrop=101"}, "\"--xdrop" + INT_RANGE},
        RefusalCase{{"--nbo=0"}, "\"--nbo" + INT_RANGE},
        RefusalCase{{"--display=10"}, "\"--display" + INT_RANGE},
        RefusalCase{{"--expectation=nan"}, "\"--expectation\" is not followed by a double"},
        RefusalCase{{"--gaps=-16"}, "\"--gaps\" is not followed by an <int>,<int>"},
        RefusalCase{{"--lambda=0.3,"}, "\"--lambda\" is not followed by an <real>,<real>"},
        RefusalCase{{"--costs=5,-4,-3,-4,-4"}, " -\"--costs\" has an incorrect number of arguments"},
        RefusalCase{{"--lowercase=1"}, "\"--lowercase\" does not take a value"},
        RefusalCase{{"--quiet=1"}, "\"--quiet\" does not take a value"},
        RefusalCase{{"--plain=yes"}, "\"--plain\" does not take a value"},
        RefusalCase{{"-plain"}, "\"-plain\" is not a valid argument"},
        RefusalCase{{"--short-names=1"}, "\"--short-names\" does not take a value"},
        RefusalCase{{"--dotplot"}, "\"--dotplot\" found without filename"},
        RefusalCase{{"--dotplot="}, "\"--dotplot\" found without filename"},
        RefusalCase{{"--dotplot", ""}, "\"--dotplot\" found without filename"},
        RefusalCase{{"--threads", "0"}, "\"--threads" + INT_RANGE},
        RefusalCase{{"-P", "0"}, "\"-P" + INT_RANGE},
        RefusalCase{{"--stats-out"}, "\"--stats-out\" found without filename"},
        RefusalCase{{"--stats-in="}, "\"--stats-in\" found without filename"},
        RefusalCase{{"--stats-in", "no-such-stats.txt"}, "Can't open file \"no-such-stats.txt\""},
        RefusalCase{{"--gapped-stats=1"}, "\"--gapped-stats\" does not take a value"},
        RefusalCase{{"-L", "0.2,0.1", "--gapped-stats"},
                    "\"--gapped-stats\" and \"-L\" both set Lambda and K: give only one of them"},
        RefusalCase{{"--gapped-stats", "--lambda=0.2,0.1"},
                    "\"--gapped-stats\" and \"-L\" both set Lambda and K: give only one of them"},
        RefusalCase{{"--help="}, "\"--help\" does not take a value"},
        RefusalCase{{"--XDROP=30"}, "\"--XDROP=30\" is not a valid argument"},
        RefusalCase{{"--nbS", "2"}, "\"--nbS\" is not a valid argument"},
        RefusalCase{{"-X=30"}, "\"-X=30\" is not a valid argument"},  // short options take the next argument
        RefusalCase{{"does-not-exist.fa"}, "Can't open file \"does-not-exist.fa\""}));

// The file has to exist, since a name that cannot be opened is refused with another text. Giving
// the same file twice is allowed and keeps both entries; only the third name is refused.
TEST(CommandLine, AThirdFileIsRefused) {
  test::TempDir dir;
  const std::string a = dir.write("a.fa", ">a\nACGT\n");
  EXPECT_EQ(refusal({a, a, a}), "Too many files : \"" + a + "\" is the third one ...");
  EXPECT_EQ(parse({a, a}).settings.files.size(), 2u);
}

// "-" alone is a file name (standard input), on either side; "-x" stays an option.
TEST(CommandLine, DashAloneIsStandardInput) {
  test::TempDir dir;
  const std::string a = dir.write("a.fa", ">a\nACGT\n");
  // An option between the two names neither counts as a file nor disturbs their order. Two dashes
  // together are refused, as standard input can be read only once.
  EXPECT_EQ(parse({"-", "-d", "2", a}).settings.files, (std::vector<std::string>{"-", a}));
  EXPECT_EQ(parse({a, "-"}).settings.files, (std::vector<std::string>{a, "-"}));
  EXPECT_EQ(parse({"-"}).settings.files, std::vector<std::string>{"-"});
}

// Names are stored whole, up to the longest path the system opens.
TEST(CommandLine, LongFileNamesAreKeptWhole) {
  // Lengthens the path with "/." steps, which stay in the same directory, so the file can still be
  // opened. The loop ends at 4000 or 4001 characters and the name adds 5, which stays below the
  // 4096 of Linux's PATH_MAX.
  test::TempDir dir;
  dir.write("a.fa", ">a\nACGT\n");
  std::string path = dir.path();
  while (path.size() < 4000) path += "/.";
  path += "/a.fa";
  EXPECT_EQ(parse({path}).settings.files.at(0), path);
}

TEST(UsageScreen, ShowsEveryItemWithCurrentValues) {
  Settings s;
  const std::string usage = usage_text(s);
  EXPECT_EQ(usage.rfind("*  usage:\n  vesk [options] { file.mfas | file1.mfas file2.mfas }\n", 0), 0u);
  for (const char* line :
       {"                  6 : alignment % id\n",
        "                2 : [  3, -3, -2],(-16, -4)   3 : [  5, -4, -3],(-16, -4)\n",
        "                4 : [  5, -4, -2],(-16, -4)\n      -C <int>",
        "                0 : [  1, -3, -2],( -8, -2)   1 : [  2, -3, -2],(-12, -4)\n",
        "      -E <int>  E-value threshold (default 10)\n",
        "                ranging between 0 (no filter) and 6 (default 2.80)\n",
        "      -O <int> limit number of Output alignments (default 1000000)\n",
        "                 * use ',' for seed separator (max: 32 seeds)\n",
        "                 (default  \"###-#@-##@##,###--#-#--#-###\")\n",
        "                ranging between 0.0 (no trim) and +inf (default 0.001)\n",
        "      -a <int> statistical tolerance Alpha (%) (default 5%)\n",
        "      -i <int> Indel rate (%)                  (default 8%)\n",
        "                     alignments (default <64,65536>)\n",
        "                alignments (default 16)\n                NOTE : -w 0 disables post-processing\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
  EXPECT_NE(usage.find("\n" + std::string(79, ' ') + "\n      -M <int>"), std::string::npos);
  // The screen ends with the post-processing note, the block of the later
  // -d values, then the block of the later options.
  const std::string tail =
      "                NOTE : -w 0 disables post-processing\n" + std::string(79, ' ') + "\n" +
      "      -d <int>    6 : Display SAM output\n"
      "                  7 : Display MAF output\n"
      "                  8 : Display PAF output\n"
      "                  9 : Display BED12 output (text side)\n" +
      std::string(79, ' ') + "\n" +
      "      -q       Quiet: no progress, step texts or run report (warnings and "
      "errors stay)\n"
      "      --plain  -d 2 without its header line, -d 5 without its track lines\n"
      "      --short-names  name sequences by the first word of their header\n"
      "      --text-index=auto|always|never  find the hits of short query "
      "sequences through\n"
      "                     an index of the text (auto: when several are short "
      "beside it,\n"
      "                     or a lone one is very short)\n"
      "      --text-index-file <file>  keep the text index in a file: read from it when\n"
      "                     it was made from the same text and seeds, else made and\n"
      "                     written there\n"
      "      --dotplot <file>  also draw the reported alignments as an SVG dot plot\n"
      "      --memory-limit <size>  refuse a search needing more memory (e.g. "
      "4G, 512M;\n"
      "               default 3/4 of the physical memory, 0: no limit)\n"
      "      -P <int>  (--threads) threads working at once, in total\n"
      "               (default: the processors this process may run on)\n"
      "      --stats-out <file>  write the run-wide statistics of the two files, no "
      "search\n"
      "      --stats-in <file>  composition and search space of the whole run (for "
      "a shard)\n"
      "      --gapped-stats  Lambda and K estimated for the alignments vesk "
      "reports\n";
  EXPECT_EQ(usage.substr(usage.size() - tail.size()), tail);
}

}  // namespace
}  // namespace vesk
