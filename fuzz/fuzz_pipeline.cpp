// Fuzz target: the whole pipeline on two small fuzzed sequences with fuzzed
// settings. The input is read with FuzzedDataProvider: the settings come
// from its last bytes, the first sequence from its first bytes (up to an
// unescaped backslash), the second sequence from the rest; the text side
// may be moved across a hand-over point and cut into two chunks. Bytes
// that are no nucleotide letter become A, C, G or T, so that every input
// is a valid file. The settings are given as a real command line (seeds,
// costs, gaps, -X, -W, -w, -c, -r, the chunk selection and the output,
// sort and filter options). The run goes through start-up, the threaded
// search, the final ordering, the output (to memory) and the run report
// (to /dev/null), exactly as vesk_main does; when the input asks for it, a
// second run must write the same results (for the sort classes whose order
// is fully determined).
//
// A refused command line or a start-up failure (no Lambda for these costs,
// a chunk shorter than the seeds, ...) is an accepted outcome; a crash, a
// sanitizer report, a leak, a hang, differing results or a worker thread
// ending the process is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "output/display.h"
#include "output/ordering.h"
#include "core/context.h"
#include "app/driver.h"
#include "core/fatal.h"
#include "core/strand.h"
#include "app/report.h"
#include "app/search.h"
#include "app/command_line.h"
#include "core/codes.h"

namespace {

constexpr std::size_t MAX_SEQUENCE = 1000;
constexpr int MAX_SEEDS = 3;
constexpr int MAX_SEED_SPAN = 20;
// The index of a seed of weight w has 2^w slots, walked whole several times
// by every strand worker: the seeds are always given, and kept light enough
// for many runs a second (the default seeds weigh 18 bits).
constexpr int MAX_SEED_WEIGHT = 14;
// A seed of w bits makes about one hit per 2^w pairs of positions: with a
// few bits every pair is a hit, and the alignments and their grouping grow
// with the square of the input (a 2.5 kb file and the seed "#" take seconds
// even without sanitizers). Such runs are slow by design, not hung: seeds
// are made at least this heavy, and the key trimming (-t) is never off,
// so that low-complexity sequences stay cheap too.
constexpr int MIN_SEED_WEIGHT = 8;

std::string number(long v) { return std::to_string(v); }

// Letters stay as they are; any other byte becomes a base, a few of them N.
std::string as_sequence(const std::string& bytes) {
  std::string letters;
  for (unsigned char c : bytes) {
    if (vesk::LETTER_TO_CODE[c] != vesk::NOT_A_CODE)
      letters.push_back(static_cast<char>(c));
    else if (c == '\n' || c == ' ')
      letters.push_back(static_cast<char>(c));
    else
      letters.push_back("ACGTACGTACGTACGN"[c % 16]);
  }
  return letters;
}

std::string seed_pattern(FuzzedDataProvider& in, int& weight_left) {
  const int span = in.ConsumeIntegralInRange<int>(1, MAX_SEED_SPAN);
  std::string pattern;
  for (int i = 0; i < span; ++i) {
    char c = in.PickValueInArray({'#', '#', '@', '-', '_'});
    const int weight = c == '#' ? 2 : c == '@' ? 1 : 0;
    if (weight > weight_left) c = '-';
    weight_left -= c == '#' ? 2 : c == '@' ? 1 : 0;
    pattern.push_back(c);
  }
  for (int weight = MAX_SEED_WEIGHT - weight_left; weight < MIN_SEED_WEIGHT; weight += 2)
    pattern.push_back('#');
  return pattern;
}

struct Run {
  std::vector<std::string> arguments{"vesk"};
  void add(const std::string& option, const std::string& value) {
    arguments.push_back(option);
    arguments.push_back(value);
  }
};

// The fuzzed options: the seeds, then each other option present or left at
// its default. One value is consumed per statement, in a fixed order (the
// seed corpus is written in that order by make_corpus.py).
void fuzzed_options(FuzzedDataProvider& in, Run& run) {
  std::string patterns;
  const int nb = in.ConsumeIntegralInRange<int>(1, MAX_SEEDS);
  for (int i = 0; i < nb; ++i) {
    int weight_left = MAX_SEED_WEIGHT;
    patterns += (i ? "," : "") + seed_pattern(in, weight_left);
  }
  run.add("-p", patterns);
  std::string costs;
  if (in.ConsumeBool()) {
    const int nb = in.PickValueInArray({1, 2, 3, 4, 16});
    for (int i = 0; i < nb; ++i) costs += (i ? "," : "") + number(in.ConsumeIntegralInRange<int>(-12, 12));
  }
  if (in.ConsumeBool()) {
    // Free gap extension lets every alignment run the whole sequence.
    const int extend = in.ConsumeIntegralInRange<int>(1, 12);
    const bool negative = in.ConsumeBool();
    const int open = in.ConsumeIntegralInRange<int>(-40, 40);
    run.add("-G", number(open) + "," + number(negative ? -extend : extend));
  }
  if (in.ConsumeBool()) run.add("-X", number(in.ConsumeIntegralInRange<int>(0, 100)));
  if (in.ConsumeBool()) {
    const int low = in.ConsumeIntegralInRange<int>(0, 5000);
    const int high = in.ConsumeIntegralInRange<int>(0, 70000);
    run.add("-W", number(low) + "," + number(high));
  }
  if (in.ConsumeBool())
    run.add("-w", in.ConsumeBool() ? number(in.ConsumeIntegralInRange<int>(0, 64))
                                   : in.PickValueInArray({"0.5", "1e16", "1e-300", "0.001"}));
  if (in.ConsumeBool()) run.add("-c", number(in.ConsumeIntegralInRange<int>(1, 2)));
  if (in.ConsumeBool()) run.add("-r", number(in.ConsumeIntegralInRange<int>(0, 2)));
  if (in.ConsumeBool())
    run.add("-d", number(in.ConsumeIntegralInRange<int>(0, vesk::DISPLAY_MODE_MAX)));
  if (in.ConsumeBool()) {
    const int code = in.ConsumeIntegralInRange<int>(0, 88);
    run.add("-s", number(code % 10 == 9 ? code - 1 : code));
  }
  if (in.ConsumeBool()) run.add("-O", number(in.ConsumeIntegralInRange<int>(1, 40)));
  if (in.ConsumeBool()) run.add("-e", number(in.ConsumeIntegralInRange<int>(0, 6)));
  // Up to 1000: far beyond that, the threshold score of kilobase sequences
  // falls to 0 and every chain of hits is an alignment (slow by design).
  if (in.ConsumeBool()) run.add("-E", in.PickValueInArray({"1e-100", "1e-5", "1", "10", "1000"}));
  if (in.ConsumeBool()) run.add("-T", number(in.ConsumeIntegralInRange<int>(0, 100)));
  if (in.ConsumeBool()) run.add("-m", number(in.ConsumeIntegralInRange<int>(0, 40)));
  if (in.ConsumeBool()) run.add("-i", number(in.ConsumeIntegralInRange<int>(0, 30)));
  if (in.ConsumeBool()) run.add("-a", number(in.ConsumeIntegralInRange<int>(1, 99)));
  if (in.ConsumeBool()) run.add("-t", in.PickValueInArray({"0.0001", "0.01", "0.5", "1e30"}));
  // Lambda and K from the command line are used even when the costs give
  // random sequences a positive expected score (the computation would
  // refuse them): then every pair of positions aligns, slow by design. The
  // costs are fuzzed only when Lambda and K are computed.
  const bool lambda_given = in.ConsumeBool();
  if (lambda_given) run.add("-L", in.PickValueInArray({"0.3,0.1", "1e-9,1e9", "0.15,0.02"}));
  if (!lambda_given && !costs.empty()) run.add("-C", costs);
  if (in.ConsumeBool()) run.arguments.push_back("-l");
  if (in.ConsumeBool()) run.add("-S", number(in.ConsumeIntegralInRange<int>(0, 3)));
  if (in.ConsumeBool()) run.add("-M", number(in.ConsumeIntegralInRange<int>(0, 4)));
}

// Where the text side's letters go. The scan hands ready chains over to the
// chain thread every HANDOVER_PERIOD (16384) text positions, far beyond the
// fuzzed sequences: a run of N (masked, so it makes no hit) before the
// sequence moves it across a hand-over point. A header inside the sequence
// cuts it into two text chunks (the per-diagonal tables are reset between
// chunks).
struct TextShape {
  int padding = 0;    // N before the sequence
  int split_at = 0;   // in 256ths of the sequence; 0: one chunk
};

TextShape text_shape(FuzzedDataProvider& in) {
  constexpr int MAX_PADDING = 20000;
  TextShape shape;
  if (in.ConsumeBool()) shape.padding = in.ConsumeIntegralInRange<int>(0, MAX_PADDING);
  shape.split_at = in.ConsumeIntegral<uint8_t>();
  return shape;
}

std::string text_entries(const std::string& sequence, const TextShape& shape) {
  const std::size_t cut = sequence.size() * static_cast<std::size_t>(shape.split_at) / 256;
  const std::string letters = std::string(static_cast<std::size_t>(shape.padding), 'N') + sequence;
  if (cut == 0) return ">t second\n" + letters + "\n";
  const std::size_t at = static_cast<std::size_t>(shape.padding) + cut;
  return ">t second\n" + letters.substr(0, at) + "\n>t third\n" + letters.substr(at) + "\n";
}

// The results of one run, written to memory.
struct MemoryStream {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&text, &size);
  ~MemoryStream() {
    if (file != nullptr) std::fclose(file);
    std::free(text);
  }
  std::string contents() {
    std::fflush(file);
    return std::string(text, size);
  }
};

struct NullStream {
  std::FILE* file = std::fopen("/dev/null", "w");
  ~NullStream() { std::fclose(file); }
};

// vesk_main after the command line: the results are returned, the run
// report goes to /dev/null.
std::string run_pipeline(const vesk::Settings& settings) {
  std::unique_ptr<vesk::RunContext> context = vesk::start_up(settings);
  MemoryStream results;
  NullStream null;
  if (results.file == nullptr || null.file == nullptr) std::abort();
  context->output = results.file;
  vesk::WorkState work;
  vesk::run_search(*context, work);
  vesk::sort_global_results(*context, work.results);
  vesk::display_results(*context, work.results);
  const long elapsed = static_cast<long>(std::time(nullptr) - context->start_time);
  vesk::print_parameters(null.file, *context);
  vesk::print_statistics(null.file, *context, work, elapsed);
  return results.contents();
}

// Sort classes whose order is left to the thread timings (see the README).
bool order_may_vary(const vesk::Settings& s) {
  return s.sort_class == 0 || s.sort_class == 2 || s.sort_class == 5;
}

// With VESK_FUZZ_SHOW set, the command line of each input goes to standard
// error, so that a saved input can be replayed with the real binary.
void show_command_line(const std::vector<std::string>& arguments) {
  static const bool show = std::getenv("VESK_FUZZ_SHOW") != nullptr;
  if (!show) return;
  for (const std::string& argument : arguments) std::fprintf(stderr, "%s ", argument.c_str());
  std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  vesk::fuzz::remember_input(bytes, size);
  FuzzedDataProvider in(bytes, size);
  Run run;
  const int files = in.ConsumeIntegralInRange<int>(0, 2);  // 0: two files; 1, 2: one file
  fuzzed_options(in, run);
  const TextShape shape = text_shape(in);
  const bool repeat = in.ConsumeBool();
  const bool output_limit = std::find(run.arguments.begin(), run.arguments.end(), "-O") != run.arguments.end();
  const std::string first = as_sequence(in.ConsumeRandomLengthString(MAX_SEQUENCE));
  std::string second = in.ConsumeRemainingBytesAsString();
  if (second.size() > MAX_SEQUENCE) second.resize(MAX_SEQUENCE);
  second = as_sequence(second);

  if (files == 0) {
    const std::string a = ">q first\n" + first + "\n";
    const std::string b = text_entries(second, shape);
    run.arguments.push_back(vesk::fuzz::write_scratch_file("a.fa", a.data(), a.size()));
    run.arguments.push_back(vesk::fuzz::write_scratch_file("b.fa", b.data(), b.size()));
  } else {
    // One sequence (the self-comparison searches), or both in one file.
    const std::string one = files == 1 ? text_entries(first, TextShape{shape.padding, 0})
                                       : ">q first\n" + first + "\n" + text_entries(second, shape);
    run.arguments.push_back(vesk::fuzz::write_scratch_file("one.fa", one.data(), one.size()));
  }

  std::vector<const char*> argv;
  for (const std::string& argument : run.arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  show_command_line(run.arguments);
  try {
    vesk::Settings settings;
    if (vesk::parse_command_line(static_cast<int>(run.arguments.size()), argv.data(), settings) !=
        vesk::CommandLineAction::Run)
      return 0;
    const std::string results = run_pipeline(settings);
    // A second run must give the same bytes, unless the order of equal keys
    // or the -O limit is left to the thread timings.
    if (repeat && !order_may_vary(settings) && !output_limit && run_pipeline(settings) != results) {
      std::fprintf(stderr, "fuzz_pipeline: a second run gave other results\n");
      std::abort();
    }
  } catch (const vesk::Fatal&) {
    // Refused settings or a start-up failure: the program would stop here too.
  }
  return 0;
}
