// Banded DP microbenchmark: times the gapped bridge, the banded and greedy
// end extensions and the ungapped block score on deterministic random DNA,
// with the default scoring (match 5, transition -3, other -4, gaps -16 and
// -4, delta 6, X 25). Most pairs are unrelated, as the chance chains of a
// bacterial comparison are; the rest are 70 to 90 % identical copies. Prints
// nanoseconds per call and a checksum of every result, so that two builds
// can be compared for both speed and output.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/scoring.h"
#include "align/xdrop.h"

namespace {

constexpr uint64_t GENERATOR_SEED = 20261222;
constexpr int32_t NB_CASES = 20000;
constexpr int32_t SEGMENT = 400;       // residues of one pair of segments
constexpr double RELATED_SHARE = 0.2;  // share of related pairs
constexpr double MIN_IDENTITY = 0.70, MAX_IDENTITY = 0.90;
constexpr int32_t MAX_GAP = 135;       // rho of the defaults
constexpr int32_t REACH = 142;         // chain_reach of the defaults: rho + 1 + delta
constexpr int32_t MIN_BOUND = 25, MAX_BOUND = 200;
constexpr int32_t MIN_BLOCK = 10, MAX_BLOCK = 60;
constexpr int32_t CACHED_SEGMENTS = 64;
constexpr int32_t DELTA = 6;
constexpr int32_t X_DROP = 25;
constexpr int32_t BUFFER_CELLS = 1 << 16;
constexpr int REPEATS = 5;  // the best of REPEATS timed rounds is printed
constexpr int NB_BASES = 4;

struct Pairs {
  std::vector<uint8_t> A, B;  // NB_CASES segments of SEGMENT residues each
};

// A copy of `from` where every residue is kept with probability identity,
// otherwise substituted, deleted or followed by an insertion.
void append_mutated(std::vector<uint8_t>& to, const uint8_t* from, double identity,
                    std::mt19937_64& random) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const std::size_t start = to.size();
  for (int32_t k = 0; k < SEGMENT && to.size() - start < SEGMENT; ++k) {
    const double x = u(random);
    if (x < identity) {
      to.push_back(from[k]);
    } else if (x < identity + (1 - identity) / 2) {
      to.push_back(static_cast<uint8_t>((from[k] + 1 + random() % 3) % NB_BASES));
    } else if (x < identity + 3 * (1 - identity) / 4) {
      continue;  // deletion
    } else {
      to.push_back(static_cast<uint8_t>(random() % NB_BASES));
      to.push_back(from[k]);
    }
  }
  while (to.size() - start < SEGMENT) to.push_back(static_cast<uint8_t>(random() % NB_BASES));
  to.resize(start + SEGMENT);
}

Pairs make_pairs(std::mt19937_64& random) {
  Pairs p;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int32_t c = 0; c < NB_CASES; ++c) {
    for (int32_t k = 0; k < SEGMENT; ++k) p.A.push_back(static_cast<uint8_t>(random() % NB_BASES));
    const uint8_t* from = p.A.data() + p.A.size() - SEGMENT;
    if (u(random) < RELATED_SHARE) {
      append_mutated(p.B, from, MIN_IDENTITY + (MAX_IDENTITY - MIN_IDENTITY) * u(random), random);
    } else {
      for (int32_t k = 0; k < SEGMENT; ++k) p.B.push_back(static_cast<uint8_t>(random() % NB_BASES));
    }
  }
  return p;
}

struct Call {
  int32_t a, la, b, lb, bound;
};

// Bridges and blocks start in the first part of their segment, extensions
// at its middle (REACH residues on both sides).
std::vector<Call> make_calls(std::mt19937_64& random, int32_t max_length) {
  std::vector<Call> calls;
  for (int32_t c = 0; c < NB_CASES; ++c) {
    const int32_t base = c * SEGMENT;
    const int32_t la = static_cast<int32_t>(random() % (max_length + 1));
    const int32_t lb = static_cast<int32_t>(random() % (max_length + 1));
    const int32_t bound = MIN_BOUND + static_cast<int32_t>(random() % (MAX_BOUND - MIN_BOUND + 1));
    const int32_t shift = static_cast<int32_t>(random() % 8);
    calls.push_back(Call{base + shift, la, base + shift, lb, bound});
  }
  return calls;
}

template <class Work>
double best_ns_per_call(std::size_t calls, Work&& work) {
  double best = 0;
  for (int round = 0; round < REPEATS; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(end - start).count() / calls;
    if (round == 0 || ns < best) best = ns;
  }
  return best;
}

void print_row(const char* what, double ns, uint64_t checksum) {
  std::printf("| %s | %.1f | %016llx |\n", what, ns, static_cast<unsigned long long>(checksum));
}

uint64_t mix(uint64_t sum, int64_t value) {
  return (sum ^ static_cast<uint64_t>(value)) * 0x100000001b3ULL;
}

}  // namespace

// Optional argument: the band kernel (automatic, wide or portable).
int main(int argc, char** argv) {
  using namespace vesk;
  BandKernel kernel = BandKernel::Automatic;
  if (argc > 1 && std::string(argv[1]) == "wide") kernel = BandKernel::WideCells;
  if (argc > 1 && std::string(argv[1]) == "portable") kernel = BandKernel::Portable;
  std::mt19937_64 random(GENERATOR_SEED);
  const Pairs pairs = make_pairs(random);
  const std::vector<Call> bridges = make_calls(random, MAX_GAP);
  std::vector<Call> blocks = make_calls(random, MAX_BLOCK);
  // Blocks of one chain lie close together: they are scored from a few
  // cached segments rather than from all of them.
  for (Call& c : blocks) {
    c.la = MIN_BLOCK + c.la % (MAX_BLOCK - MIN_BLOCK + 1);
    c.a = c.a % (CACHED_SEGMENTS * SEGMENT);
    c.b = c.a;
  }
  std::vector<Call> anchors;
  for (int32_t c = 0; c < NB_CASES; ++c) {
    const int32_t middle = c * SEGMENT + SEGMENT / 2;
    anchors.push_back(Call{middle, REACH, middle, REACH, X_DROP});
  }
  const ScoringSystem scoring = default_scoring_system();
  std::vector<int32_t> buffer(BUFFER_CELLS);
  // The byte tables of the pair scores are kept between calls, as the
  // chain aligner keeps them.
  PairScoreBytes score_bytes;
  const BandParameters band{&scoring, DELTA, buffer.data(), BUFFER_CELLS, kernel, true, &score_bytes};
  const uint8_t* A = pairs.A.data();
  const uint8_t* B = pairs.B.data();

  std::printf("| operation | ns per call | checksum |\n|---|---:|---|\n");
  uint64_t sum = 0;
  double ns = best_ns_per_call(bridges.size(), [&] {
    sum = 0;
    for (const Call& c : bridges)
      sum = mix(sum, xdrop_bridge(band, {A, c.a, c.la}, {B, c.b, c.lb}, c.bound));
  });
  print_row("xdrop_bridge, gaps 0..135", ns, sum);
  // Chained blocks mostly lie on close diagonals: gaps that differ by at most delta.
  std::vector<Call> close = bridges;
  for (Call& c : close) c.lb = std::max(0, c.la + c.lb % (2 * DELTA + 1) - DELTA);
  ns = best_ns_per_call(close.size(), [&] {
    sum = 0;
    for (const Call& c : close)
      sum = mix(sum, xdrop_bridge(band, {A, c.a, c.la}, {B, c.b, c.lb}, c.bound));
  });
  print_row("xdrop_bridge, gaps 0..135 differing by <= 6", ns, sum);

  // The four extensions report best and the positions it was reached at.
  const auto extension = [&](const char* what, auto&& extend) {
    uint64_t s = 0;
    const double t = best_ns_per_call(anchors.size(), [&] {
      s = 0;
      for (const Call& c : anchors) {
        int32_t best = 0, i = c.a, j = c.b;
        extend(c, best, i, j);
        s = mix(mix(mix(s, best), i), j);
      }
    });
    print_row(what, t, s);
  };
  extension("right_xdrop_extend, 142 x 142", [&](const Call& c, int32_t& best, int32_t& i, int32_t& j) {
    ExtensionEnd end{best, i, j};
    right_xdrop_extend(band, {A, c.a, c.la}, {B, c.b, c.lb}, c.bound, end);
    best = end.best, i = end.a, j = end.b;
  });
  extension("left_xdrop_extend, 142 x 142", [&](const Call& c, int32_t& best, int32_t& i, int32_t& j) {
    ExtensionEnd end{best, i, j};
    left_xdrop_extend(band, {A, c.a, c.la}, {B, c.b, c.lb}, c.bound, end);
    best = end.best, i = end.a, j = end.b;
  });
  extension("right_greedy_extend, 142 x 142", [&](const Call& c, int32_t& best, int32_t& i, int32_t& j) {
    ExtensionEnd end{best, i, j};
    right_greedy_extend(scoring, DELTA, {A, c.a, c.la}, {B, c.b, c.lb}, c.bound, end);
    best = end.best, i = end.a, j = end.b;
  });
  extension("left_greedy_extend, 142 x 142", [&](const Call& c, int32_t& best, int32_t& i, int32_t& j) {
    ExtensionEnd end{best, i, j};
    left_greedy_extend(scoring, DELTA, {A, c.a, c.la}, {B, c.b, c.lb}, c.bound, end);
    best = end.best, i = end.a, j = end.b;
  });

  ns = best_ns_per_call(blocks.size(), [&] {
    sum = 0;
    for (const Call& c : blocks) sum = mix(sum, ungapped_score(scoring, {A, c.a, B, c.b, c.la}));
  });
  print_row("ungapped_score, 10..60 residues", ns, sum);
  return 0;
}
