// The banded probe of one band against hand-placed hits: which earlier hit
// a hit finds when several are in reach.
#include <gtest/gtest.h>

#include <vector>

#include "seeds/band_probe.h"
#include "stats/chain_bounds.h"

namespace vesk {
namespace {

constexpr int32_t M = 1000;  // query length: diagonal e - q + M
constexpr int32_t SPAN = 10;

struct OneBand {
  std::vector<int32_t> spans{SPAN};
  std::vector<int32_t> shifts = delta_shift_order(6);
  BandLayout layout;
  OneBand() {
    layout.diag_mask = (1u << 16) - 1;
    layout.band_bits = 12;
    layout.nb_bands = 16;
    layout.delta = 6;
    layout.rho = 100;
    layout.longest_span = SPAN;
    layout.diag_offset = M;
    layout.m = M;
    layout.query_bits = 10;
    layout.spans = spans.data();
    layout.delta_shifts = shifts.data();
    layout.window = 16384;
    layout.point_period = 16384;
    layout.point_bits = 14;
  }
  // The hit of the text word starting at offset on diagonal d.
  static BandHit at(int32_t offset, int32_t d) {
    return BandHit{static_cast<uint32_t>(offset + SPAN + M - d), static_cast<uint16_t>(offset), 0,
                   0};
  }
  std::vector<ProbedHit> probe(const std::vector<BandHit>& hits) {
    BandTable table(layout, 0);
    table.reset();
    std::vector<ProbedHit> found;
    std::vector<int64_t> counted(2, 0);
    table.process(hits.data(), hits.size(), 0, found, counted.data());
    return found;
  }
};

// Diagonals are tried in the order d0, d0 - 1, d0 + 1, d0 - 2, ...: of two
// earlier hits in reach at the same distance, the one below is found.
TEST(BandProbe, NearestEarlierHitBelowComesFirst) {
  OneBand band;
  const std::vector<ProbedHit> found =
      band.probe({OneBand::at(100, 599), OneBand::at(100, 601), OneBand::at(150, 600)});
  ASSERT_EQ(found.size(), 2u);  // the second hit finds the first (two below), the third
  EXPECT_EQ(found[0].shift, -2);
  EXPECT_EQ(found[1].shift, -1);
  EXPECT_EQ(found[1].found_end, 100 + SPAN);
  EXPECT_EQ(found[1].found_lone, 1);  // the first hit found nothing
  // With only the hit above, that one (itself not lone).
  const std::vector<ProbedHit> above =
      band.probe({OneBand::at(100, 596), OneBand::at(100, 601), OneBand::at(150, 600)});
  ASSERT_EQ(above.size(), 2u);
  EXPECT_EQ(above[1].shift, 1);
  EXPECT_EQ(above[1].found_lone, 0);
  // Beyond delta diagonals or rho positions back: nothing.
  EXPECT_TRUE(band.probe({OneBand::at(100, 607), OneBand::at(150, 600)}).empty());
  EXPECT_TRUE(band.probe({OneBand::at(40, 601), OneBand::at(150, 600)}).empty());
}

}  // namespace
}  // namespace vesk
