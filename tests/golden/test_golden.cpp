// Golden-output regression tests: the exact standard output of the real
// binary on fixed generated inputs, in the formats -d 1, -d 2 and -d 5 (and
// with -c 1 -l), must stay byte-identical to the committed files under
// expected/. A change of any output byte is a change of behaviour, never a
// side effect of making the program faster.
//
// After a deliberate change of behaviour, rewrite the expected files with
//   VESK_GOLDEN_UPDATE=1 ./vesk_tests --gtest_filter='*Golden*'
// and review the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "golden/golden_inputs.h"

namespace vesk::test {
namespace {

const std::filesystem::path EXPECTED_DIR = std::filesystem::path(__FILE__).parent_path() / "expected";

struct GoldenCase {
  const char* name;                // expected/<name>.txt
  std::vector<std::string> files;  // input names, in order
  std::vector<std::string> options;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

const std::vector<GoldenCase>& golden_cases() {
  static const std::vector<GoldenCase> cases = {
      {"pair_d1", {"query.fa", "text.fa"}, {"-d", "1"}},
      {"pair_d2", {"query.fa", "text.fa"}, {"-d", "2"}},
      {"pair_d5", {"query.fa", "text.fa"}, {"-d", "5"}},
      {"pair_c1_l_d2", {"query.fa", "text.fa"}, {"-c", "1", "-l", "-d", "2"}},
      {"self_d1", {"self.fa"}, {"-d", "1"}},
      {"self_d2", {"self.fa"}, {"-d", "2"}},
      {"self_d5", {"self.fa"}, {"-d", "5"}},
      {"multi_d1", {"multi.fa"}, {"-d", "1"}},
      {"multi_d2", {"multi.fa"}, {"-d", "2"}},
      {"multi_d5", {"multi.fa"}, {"-d", "5"}},
  };
  return cases;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {
 protected:
  static void SetUpTestSuite() {
    inputs = std::make_unique<TempDir>();
    inputs->write("query.fa", golden::pair_query_fasta());
    inputs->write("text.fa", golden::pair_text_fasta());
    inputs->write("self.fa", golden::self_fasta());
    inputs->write("multi.fa", golden::multi_fasta());
  }
  static void TearDownTestSuite() { inputs.reset(); }

  static std::unique_ptr<TempDir> inputs;
};

std::unique_ptr<TempDir> Golden::inputs;

bool updating() {
  const char* update = std::getenv("VESK_GOLDEN_UPDATE");
  return update != nullptr && std::string(update) == "1";
}

// Index and text of the first line where the two outputs differ.
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    if (expected[i] != actual[i]) break;
    if (expected[i] == '\n') ++line, start = i + 1;
  }
  const auto line_at = [start](const std::string& text) {
    return text.substr(start, text.find('\n', start) - start);
  };
  return "line " + std::to_string(line) + "\n  expected: " + line_at(expected) +
         "\n  actual:   " + line_at(actual);
}

TEST_P(Golden, StandardOutputIsUnchanged) {
  const GoldenCase& c = GetParam();
  std::vector<std::string> args = c.options;
  for (const std::string& file : c.files) args.push_back(file);
  const RunResult run = run_vesk(args, inputs->path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::filesystem::path expected_file = EXPECTED_DIR / (std::string(c.name) + ".txt");
  if (updating()) {
    std::filesystem::create_directories(EXPECTED_DIR);
    std::ofstream(expected_file, std::ios::binary) << run.out;
    return;
  }
  ASSERT_TRUE(file_exists(expected_file.string())) << expected_file;
  const std::string expected = read_file(expected_file.string());
  EXPECT_TRUE(expected == run.out) << c.name << " differs at " << first_difference(expected, run.out);
  // Whether the hits are found by scanning the text or through its index
  // changes how, never what.
  for (const char* use : {"--text-index=always", "--text-index=never"}) {
    std::vector<std::string> forced = args;
    forced.insert(forced.begin(), use);
    const RunResult other = run_vesk(forced, inputs->path());
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_TRUE(expected == other.out)
        << c.name << " " << use << " differs at " << first_difference(expected, other.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Golden, ::testing::ValuesIn(golden_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vesk::test
