// Check of the gapped statistics against every chance alignment: pairs of
// independent random sequences are aligned in full by a plain local
// alignment DP with the gap model of the alignment stage (one cell at a
// time, independent of the vector code of the estimate), every island is
// counted once by its peak, and the islands with E <= 10, 1 and 0.1 under
// the Lambda and K of --gapped-stats are set against their expectation:
// pairs x K A exp(-Lambda S) at the lowest whole score S of the class (not
// E itself: the score is whole), A the area (length - l)^2 left to islands
// of mean extent l, which the ends of the sequences cut short.
//
//   bench_islands <pairs> <length> <GC per cent> <threads>
//
// The scoring system is the default one adjusted for the composition, as a
// run on such files would adjust it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/random.h"
#include "core/scoring.h"
#include "stats/island_gumbel.h"

namespace {

using vesk::BaseFreq;
using vesk::ScoringSystem;

std::vector<uint8_t> random_codes(int32_t length, double gc, uint64_t seed) {
  vesk::SplitMix64 rng{seed};
  std::vector<uint8_t> codes(static_cast<std::size_t>(length));
  const uint64_t strong = static_cast<uint64_t>(gc * 1000000.0 + 0.5);
  for (uint8_t& c : codes) {
    const bool is_strong = rng.next() % 1000000 < strong;
    const int pick = static_cast<int>(rng.next() % 2);
    c = static_cast<uint8_t>(is_strong ? (pick == 0 ? vesk::CODE_C : vesk::CODE_G)
                                       : (pick == 0 ? vesk::CODE_A : vesk::CODE_T));
  }
  return codes;
}

struct Island {
  int32_t peak = 0;
  int64_t extent = 0;  // rows + columns from the start to the peak
};

// Islands of the full local alignment of q (rows) against t.
std::vector<Island> island_peaks(const ScoringSystem& s, const std::vector<uint8_t>& q,
                                  const std::vector<uint8_t>& t, int32_t record_min) {
  const int64_t columns = static_cast<int64_t>(t.size());
  constexpr int32_t dead = -(1 << 29);
  std::vector<int32_t> h(t.size() + 1, 0), e(t.size() + 1, dead);
  std::vector<int64_t> ho(t.size() + 1, 0), eo(t.size() + 1, 0);
  std::unordered_map<int64_t, Island> peaks;
  for (std::size_t i = 1; i <= q.size(); ++i) {
    const int32_t* row = s.matrix[q[i - 1]];
    int32_t hd = h[0], ed = e[0], hl = 0, el = dead;
    int64_t hod = ho[0], eod = eo[0], hol = 0, eol = 0;
    for (std::size_t j = 1; j <= t.size(); ++j) {
      const int32_t hu = h[j], eu = e[j];
      const int64_t hou = ho[j], eou = eo[j];
      int32_t best = hd;
      int64_t origin = hod;
      if (ed > hd) best = ed, origin = eod;
      if (best <= 0) {
        best = 0;
        origin = static_cast<int64_t>(i) * (columns + 1) + static_cast<int64_t>(j);
      }
      const int32_t hc = best + row[t[j - 1]];
      int32_t ec = hu + s.gap_open;
      int64_t eoc = hou;
      if (eu + s.gap_extend > ec) ec = eu + s.gap_extend, eoc = eou;
      if (hl + s.gap_open > ec) ec = hl + s.gap_open, eoc = hol;
      if (el + s.gap_extend > ec) ec = el + s.gap_extend, eoc = eol;
      if (hc >= record_min) {
        Island& island = peaks[origin];
        if (hc > island.peak)
          island = Island{hc, static_cast<int64_t>(i) + static_cast<int64_t>(j) -
                                  origin / (columns + 1) - origin % (columns + 1)};
      }
      hd = hu, ed = eu, hod = hou, eod = eou;
      h[j] = hc, e[j] = ec, ho[j] = origin, eo[j] = eoc;
      hl = hc, el = ec, hol = origin, eol = eoc;
    }
  }
  std::vector<Island> out;
  for (const auto& [origin, island] : peaks) out.push_back(island);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_islands <pairs> <length> <GC per cent> <threads>\n");
    return 2;
  }
  const int pairs = std::atoi(argv[1]);
  const int32_t length = std::atoi(argv[2]);
  const double gc = std::atof(argv[3]) / 100.0;
  const int threads = std::max(1, std::atoi(argv[4]));

  const auto weak = static_cast<uint32_t>((1.0 - gc) / 2 * 1000000);
  const auto strong = static_cast<uint32_t>(gc / 2 * 1000000);
  const BaseFreq freq =
      vesk::make_base_freq({weak, strong, strong, weak}, {weak, strong, strong, weak});
  ScoringSystem s = vesk::default_scoring_system();
  vesk::composition_adjust(s, vesk::make_pair_prob(freq));
  const vesk::IslandEstimate estimate = vesk::estimate_gapped_gumbel(s, freq);
  const double area = static_cast<double>(length) * length;
  const double levels[3] = {10.0, 1.0, 0.1};
  int32_t scores[3];
  for (int l = 0; l < 3; ++l)
    scores[l] = static_cast<int32_t>(
        std::ceil(std::log(estimate.k * area / levels[l]) / estimate.lambda));

  std::atomic<int> next{0};
  std::atomic<int64_t> counts[3] = {0, 0, 0}, extents[3] = {0, 0, 0};
  auto work = [&]() {
    for (int p = next++; p < pairs; p = next++) {
      const auto q = random_codes(length, gc, 7000000 + 2 * static_cast<uint64_t>(p));
      const auto t = random_codes(length, gc, 7000001 + 2 * static_cast<uint64_t>(p));
      for (const Island& island : island_peaks(s, q, t, scores[0]))
        for (int l = 0; l < 3; ++l)
          if (island.peak >= scores[l]) ++counts[l], extents[l] += island.extent;
    }
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(work);
  for (std::thread& thread : pool) thread.join();

  std::printf("lambda %.5f K %.5f (%ld islands above %ld); %d pairs of %ld x %ld, GC %.0f %%\n",
              estimate.lambda, estimate.k, static_cast<long>(estimate.islands),
              static_cast<long>(estimate.cutoff), pairs, static_cast<long>(length),
              static_cast<long>(length), gc * 100);
  for (int l = 0; l < 3; ++l) {
    const double n = static_cast<double>(counts[l].load());
    const double side = length - (n > 0 ? static_cast<double>(extents[l].load()) / n / 2 : 0.0);
    const double expected =
        pairs * estimate.k * side * side * std::exp(-estimate.lambda * scores[l]);
    std::printf("E <= %g (score >= %ld): %.0f / %.1f = %.2f\n", levels[l],
                static_cast<long>(scores[l]), n, expected, n / expected);
  }
  return 0;
}
