// Foundation benchmark: times the multi-FASTA reader on a generated 5.7 Mb
// file of random DNA in several entries, and the build of both default seed
// indexes over a 5 Mb random sequence, and prints wall and processor seconds
// as a Markdown table. The data come from a fixed generator seed, so every
// run measures the same work.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include "core/fatal.h"
#include "seeds/seed_index.h"
#include "core/seed_patterns.h"
#include "core/codes.h"
#include "sequence/fasta.h"

namespace {

// One generator started from this seed feeds write_fasta first and random_codes after it. Each
// base takes one draw, so changing FASTA_BASES also changes the indexed sequence, while changing
// FASTA_ENTRIES does not.
constexpr uint64_t GENERATOR_SEED = 20240611;
constexpr int FASTA_ENTRIES = 6;
constexpr int32_t FASTA_BASES = 5'700'000;
constexpr int32_t INDEX_BASES = 5'000'000;
constexpr int FASTA_LINE = 60;
constexpr double DEFAULT_TRIM = 0.001;
constexpr const char* BASE_LETTERS = "ACGT";
// Mask for the two low bits of a draw: the result 0 to 3 is an index into BASE_LETTERS or is
// stored directly as a code.
constexpr uint64_t BASE_BITS = 3;

struct Timing {
  std::string step;
  std::string detail;
  double wall = 0.0;
  double cpu = 0.0;
};

// Wall and processor seconds of one call.
template <class Work>
Timing measure(std::string step, Work&& work) {
  // The processor clock is read inside the wall clock interval. It counts the whole process, so a
  // step that runs several threads can show more CPU than wall time.
  const auto wall_start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  // The locals of the work are destroyed before it returns, so the time includes freeing its
  // result and formatting the detail text.
  std::string detail = work();
  const std::clock_t cpu_end = std::clock();
  const auto wall_end = std::chrono::steady_clock::now();
  Timing t;
  t.step = std::move(step);
  t.detail = std::move(detail);
  t.wall = std::chrono::duration<double>(wall_end - wall_start).count();
  t.cpu = static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC;
  return t;
}

// Writes FASTA_ENTRIES entries of random bases, FASTA_BASES in all.
void write_fasta(const std::filesystem::path& path, std::mt19937_64& random) {
  std::ofstream out(path);
  const int32_t per_entry = FASTA_BASES / FASTA_ENTRIES;
  for (int e = 0; e < FASTA_ENTRIES; ++e) {
    // The last entry takes what the division leaves: 6 entries get 950000 bases each, but 7 would
    // get 814285 each and the last 814290.
    const int32_t bases = e + 1 < FASTA_ENTRIES ? per_entry : FASTA_BASES - per_entry * e;
    out << ">random_entry_" << e + 1 << " generated\n";
    std::string line;
    for (int32_t i = 0; i < bases; ++i) {
      line += BASE_LETTERS[random() & BASE_BITS];
      // The second condition writes the short last line of an entry: 950000 bases make 15833 full
      // lines and one of 20.
      if (static_cast<int>(line.size()) == FASTA_LINE || i + 1 == bases) {
        out << line << '\n';
        line.clear();
      }
    }
  }
}

std::vector<uint8_t> random_codes(int32_t length, std::mt19937_64& random) {
  std::vector<uint8_t> codes(static_cast<std::size_t>(length));
  for (uint8_t& c : codes) c = static_cast<uint8_t>(random() & BASE_BITS);
  return codes;
}

void print_table(const std::vector<Timing>& timings) {
  std::printf("| step | result | wall (s) | CPU (s) |\n");
  std::printf("|---|---|---:|---:|\n");
  for (const Timing& t : timings)
    std::printf("| %s | %s | %.3f | %.3f |\n", t.step.c_str(), t.detail.c_str(), t.wall, t.cpu);
}

int run() {
  std::mt19937_64 random(GENERATOR_SEED);
  std::string dir_template = (std::filesystem::temp_directory_path() / "vesk_bench_XXXXXX").string();
  // mkdtemp overwrites the six X in place, hence the writable string; the path is usable only
  // after this call.
  if (mkdtemp(dir_template.data()) == nullptr) vesk::fatal("cannot create a temporary directory\n");
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path fasta = dir / "random.mfas";
  // The stream closes when write_fasta returns, so the file is complete before the timed read.
  write_fasta(fasta, random);

  std::vector<Timing> timings;
  timings.push_back(measure("CreateData, 5.7 Mb in 6 entries", [&] {
    const vesk::SequenceData data = vesk::read_sequence_file(fasta.string());
    return vesk::format("%ld codes, %ld chunks", static_cast<long>(data.size),
                        static_cast<long>(data.nbchunks));
  }));
  // With an error code, a failed removal does not throw and the benchmark goes on.
  std::error_code error;
  std::filesystem::remove_all(dir, error);

  const vesk::SeedTable seeds = vesk::default_seed_table();
  // Generated once outside the timing, so every pattern indexes the same sequence.
  const std::vector<uint8_t> codes = random_codes(INDEX_BASES, random);
  for (int s = 0; s < seeds.nb_patterns; ++s) {
    const std::string step = vesk::format("CreateKeyList %s, 5 Mb", seeds.patterns[s].c_str());
    timings.push_back(measure(step, [&] {
      int32_t keys_removed = 0;
      const vesk::KeyList index = vesk::build_key_list(
          seeds, vesk::DEFAULT_MASKED_CODE, DEFAULT_TRIM, codes.data(), INDEX_BASES, s, keys_removed);
      return vesk::format("%ld positions filed", static_cast<long>(index.first.back()));
    }));
  }
  // Printed after the last step, so a failure earlier leaves no partial table.
  print_table(timings);
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const vesk::Fatal& failure) {
    std::fputs(failure.text.c_str(), stderr);
    return failure.status;
  }
}
