// Fuzz target: any argument vector. The input is cut at its NUL bytes into
// arguments (argv[0] is "vesk"). The command line is parsed; a refusal must
// be a Fatal with the "** ERROR:\n  " report followed by the usage screen.
// An accepted command line must leave every setting in its documented
// range, and is then taken through the whole start-up (derived bounds,
// loading, scoring adjustment, Lambda and K, chunk range) on two small
// files of the scratch directory, the current directory of the process.
// Output files are never created: their names are dropped before start-up,
// as is --gapped-stats (see below).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "app/driver.h"
#include "core/fatal.h"
#include "app/command_line.h"
#include "output/display.h"

namespace {

constexpr std::size_t MAX_ARGUMENTS = 64;

// The two files that file arguments may name.
const char* const FILES[] = {"a.fa", "b.fa"};

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_cli: accepted settings break: %s\n", what);
  std::abort();
}

bool in_range(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }
bool in_range(double v, double low, double high) { return v >= low && v <= high; }

void check_settings(const vesk::Settings& s) {
  check(in_range(s.display_mode, 0, vesk::DISPLAY_MODE_MAX), "-d");
  check(in_range(s.strand_mode, 0, 2), "-r");
  check(in_range(s.sort_code, 0, 89) && s.sort_code % 10 != 9 && s.sort_class == s.sort_code / 10 &&
            s.sort_criterion == s.sort_code % 10,
        "-s");
  check(s.tandem >= 0 && s.max_output >= 1 && s.selected_chunk >= 0, "-T -O -S");
  check(in_range(s.xdrop, 0, 100), "-X");
  check(in_range(s.max_evalue, 1e-100, 1e10), "-E");
  check((s.lambda == -1.0 && s.k == -1.0) ||
            (in_range(s.lambda, 1e-9, 1e9) && in_range(s.k, 1e-9, 1e9)),
        "-L");
  check(s.window_min >= 0 && s.window_max >= 0 && in_range(s.window_coef, 0.0, 1e16), "-W -w");
  check(in_range(s.hit_criterion, 1, 2) && in_range(s.entropy_min, 0.0, 6.0) &&
            in_range(s.trim, 0.0, 1e100),
        "-c -e -t");
  check(in_range(s.mutation_rate, 0, 99) && in_range(s.indel_rate, 0, 100) &&
            in_range(s.alpha, 1, 99),
        "-m -i -a");
  check(s.scoring.gap_open <= 0 && s.scoring.gap_extend <= 0, "-G signs");
  for (int32_t c : s.scoring.costs) check(in_range(c, -vesk::COST_LIMIT, vesk::COST_LIMIT), "-C");
  const vesk::SeedTable& seeds = s.seeds;
  check(in_range(seeds.nb_patterns, 1, vesk::SEED_MAX), "seed count");
  for (int32_t i = 0; i < seeds.nb_patterns; ++i) {
    check(in_range(seeds.weights[i], 0, vesk::SEED_WEIGHT_MAX), "seed weight");
    check(seeds.spans[i] == static_cast<int32_t>(seeds.patterns[i].size()), "seed span");
    check(i == 0 || seeds.spans[i - 1] <= seeds.spans[i], "seed order");
  }
  check(s.files.size() <= 2, "file count");
  check(s.threads >= 0, "--threads");
}

bool only_scratch_files(const vesk::Settings& s) {
  for (const std::string& name : s.files)
    if (name != FILES[0] && name != FILES[1]) return false;
  return !s.files.empty();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = vesk::fuzz::scratch_directory();
  const std::string a = ">a one\nACGTTGCAAGCTTCGAACGTTGCAAGCTTCGA\nacgtNNacgtRYgg\n>b\nGGGATTACAGATTACA\n";
  const std::string b = ">t\nTTGCAAGCTTCGAACGTAAAAAAAAACCCCCCGGGTTTT\n";
  vesk::fuzz::write_scratch_file(FILES[0], a.data(), a.size());
  vesk::fuzz::write_scratch_file(FILES[1], b.data(), b.size());
  if (chdir(dir.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  vesk::fuzz::remember_input(bytes, size);
  std::vector<std::string> arguments{"vesk"};
  std::string current;
  for (std::size_t i = 0; i < size && arguments.size() < MAX_ARGUMENTS; ++i) {
    if (bytes[i] != 0) {
      current.push_back(static_cast<char>(bytes[i]));
      continue;
    }
    arguments.push_back(current);
    current.clear();
  }
  if (!current.empty() && arguments.size() < MAX_ARGUMENTS) arguments.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  vesk::Settings settings;
  try {
    const vesk::CommandLineAction action =
        vesk::parse_command_line(static_cast<int>(arguments.size()), argv.data(), settings);
    check_settings(settings);
    if (action != vesk::CommandLineAction::Run) {
      (void)vesk::usage_text(settings);
      return 0;
    }
  } catch (const vesk::Fatal& failure) {
    check(failure.text.rfind("** ERROR:\n  ", 0) == 0, "refusal report");
    check(failure.text.find("\n*  usage:\n") != std::string::npos, "usage after the report");
    check(failure.status == vesk::FAILURE_STATUS, "refusal status");
    return 0;
  }
  if (!only_scratch_files(settings)) return 0;
  settings.output_names.clear();
  // The gapped estimation of Lambda and K simulates random alignments by
  // the thousand: for some scoring systems minutes of processor time (-C
  // 5,-4: about 4), far beyond the per-input timeout under the fuzzer's
  // instrumentation. Its own tests cover it; here the start-up estimates
  // the ungapped parameters.
  settings.gapped_stats = false;
  try {
    (void)vesk::start_up(std::move(settings));
  } catch (const vesk::Fatal& failure) {
    check(!failure.text.empty() && failure.status == vesk::FAILURE_STATUS, "start-up failure");
  }
  return 0;
}
