#include <gtest/gtest.h>

#include <cmath>

#include "align/features.h"

namespace vesk {
namespace {

// The running product k / 3 for k = 1..n, divided by m0!, m1!, m2!: the
// reference wherever it stays in the double range.
double product_reference(const int32_t m[3]) {
  double p = 1.0;
  for (int32_t k = 1; k <= m[0] + m[1] + m[2]; ++k) p = p * k / 3.0;
  for (int i = 0; i < 3; ++i)
    for (int32_t k = 2; k <= m[i]; ++k) p /= k;
  return p;
}

TEST(TripletProbability, Anchors) {
  const int32_t three_on_last[3] = {0, 0, 3};
  const int32_t one_each[3] = {1, 1, 1};
  const int32_t none[3] = {0, 0, 0};
  EXPECT_NEAR(triplet_probability(three_on_last), 1.0 / 27.0, 1e-15);
  EXPECT_NEAR(triplet_probability(one_each), 6.0 / 27.0, 1e-15);
  EXPECT_EQ(triplet_probability(none), 1.0);
}

TEST(TripletProbability, AgreesWithTheProductAndStaysFiniteBeyondIt) {
  const int32_t cases[][3] = {{5, 7, 2}, {40, 33, 51}, {60, 70, 80}};
  for (const auto& m : cases)
    EXPECT_NEAR(triplet_probability(m) / product_reference(m), 1.0, 1e-10) << m[0];
  // 300 mutations: the product's 300! / 3^300 is beyond the double range.
  const int32_t even[3] = {100, 100, 100};
  ASSERT_TRUE(std::isinf(product_reference(even)) || std::isnan(product_reference(even)));
  // 300! / (3^300 (100!)^3), from the ln-factorials by Stirling's series.
  const auto ln_factorial = [](double n) {
    return n * std::log(n) - n + 0.5 * std::log(2.0 * M_PI * n) + 1.0 / (12.0 * n) -
           1.0 / (360.0 * n * n * n);
  };
  const double expected =
      std::exp(ln_factorial(300) - 300 * std::log(3.0) - 3 * ln_factorial(100));
  EXPECT_NEAR(triplet_probability(even) / expected, 1.0, 1e-9);
  EXPECT_GT(triplet_probability(even), 0.0);
}

}  // namespace
}  // namespace vesk
