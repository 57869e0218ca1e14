/*
 * Checks two bounds derived from mutation and indel rates: a seed distance rho, and a diagonal
 * shift delta within which a random walk of rho steps stays with probability 1 - alpha. Rho comes
 * first and feeds delta. The other tests cover the refusal of too large a rho, the walk's
 * distribution and the order of the shifts.
 */
#include "stats/chain_bounds.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/fatal.h"

namespace vesk {
namespace {

constexpr int32_t DEFAULT_K = 9;  // both default seeds weigh 18 bits

// Settings in percent as given on the command line, and the bounds they yield.
struct Setting {
  int mutation, indel, alpha;
  int32_t k;
  // A negative rho is not compared; delta still is, from the computed rho.
  int32_t rho, delta;
};

TEST(SeedSensitivity, RhoAndDeltaOfKnownSettings) {
  const Setting settings[] = {
      {25, 8, 5, DEFAULT_K, 135, 6},   // defaults
      {0, 8, 5, DEFAULT_K, 10, 2},     // every position matches
      {10, 0, 5, DEFAULT_K, 36, 0},    // no indel
      {25, 0, 5, DEFAULT_K, 135, 0},
      {50, 8, 5, DEFAULT_K, -1, 31},
      {25, 8, 1, DEFAULT_K, 204, 10},
      {25, 8, 99, DEFAULT_K, 10, 0},
      {25, 100, 5, DEFAULT_K, 135, 23},  // the shift keeps the parity of rho
      {25, 8, 5, 0, 1, 1},  // one step keeps the diagonal with 0.92 < 0.95
  };
  for (const Setting& s : settings) {
    const int32_t rho = seed_distance_bound(1.0 - s.mutation / 100.0, s.k, s.alpha / 100.0);
    if (s.rho >= 0) {
      EXPECT_EQ(rho, s.rho) << s.mutation << " " << s.indel << " " << s.alpha;
    }
    // Uses the computed rho, not the table's, so a wrong rho can fail here too. At 100% indel and
    // rho 135 the standard deviation is about 11.6, and 1.96 times that is close to 23.
    EXPECT_EQ(random_walk_quantile(s.indel / 100.0, rho, s.alpha / 100.0), s.delta)
        << s.mutation << " " << s.indel << " " << s.alpha;
  }
}

TEST(SeedSensitivity, RhoBeyondItsLimitIsRefused) {
  try {
    seed_distance_bound(0.01, DEFAULT_K, 0.05);
    FAIL() << "no failure";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.text,
              "* Error : the seed distance rho would exceed 100000 bases (mutation rate -m too "
              "high for the first seed pattern)\n");
    EXPECT_EQ(f.status, 1);
  }
  EXPECT_EQ(seed_distance_bound(0.5, 3, 1.0), 0);  // nothing asked for
}

// Entry i is the probability of a net shift of i - n, so n steps need 2n + 1 entries.
TEST(SeedSensitivity, RandomWalkDistribution) {
  // (1/4, 1/2, 1/4)^2
  const std::vector<double> two = random_walk_distribution(0.5, 2);
  ASSERT_EQ(two.size(), 5u);
  const double expected[] = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(two[i], expected[i]) << i;

  EXPECT_EQ(random_walk_distribution(0.3, 0), std::vector<double>{1.0});

  // 13 steps (bits 1101) against 13 plain convolutions with the step.
  const double indel = 0.2;
  const int32_t n = 13;
  // Index 0 stands for the lowest shift reachable so far; each step moves the centre one entry
  // right, to 13 of 0..26 at the end.
  std::vector<double> reference(2 * n + 1, 0.0);
  reference[0] = 1.0;
  for (int step = 0; step < n; ++step) {
    std::vector<double> next(reference.size(), 0.0);
    // Stopping two entries early loses nothing: before the last step the mass reaches index 24 at
    // most.
    for (std::size_t i = 0; i + 2 < next.size(); ++i) {
      next[i] += reference[i] * indel / 2;
      next[i + 1] += reference[i] * (1 - indel);
      next[i + 2] += reference[i] * indel / 2;
    }
    reference = next;
  }
  const std::vector<double> d = random_walk_distribution(indel, n);
  ASSERT_EQ(d.size(), reference.size());
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_NEAR(d[i], reference[i], 1e-15) << i;
  EXPECT_NEAR(std::accumulate(d.begin(), d.end(), 0.0), 1.0, 1e-12);
}

// Nearest shifts come first, negative before positive; a bound of 6 gives 2 x 6 + 1 = 13 entries.
TEST(SeedSensitivity, DeltaShiftOrder) {
  EXPECT_EQ(delta_shift_order(0), std::vector<int32_t>{0});
  EXPECT_EQ(delta_shift_order(2), (std::vector<int32_t>{0, -1, 1, -2, 2}));
  EXPECT_EQ(delta_shift_order(6).size(), 13u);
  EXPECT_EQ(delta_shift_order(6).back(), 6);
}

}  // namespace
}  // namespace vesk
