#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "seeds/probe_kernel.h"

namespace vesk {
namespace {

// The SSE2 pass must answer as the scalar reference wherever it applies:
// random diagonal entries around the two bounds, every count up to the
// table, and the lane just past the count holding an entry that would pass
// (a lane mask fault shows there).
TEST(ProbeKernel, Sse2AgreesWithTheScalarPass) {
  std::mt19937 rng(29);
  std::uniform_int_distribution<int32_t> entry(-1, 60);
  std::vector<int32_t> table(40);
  int applied = 0;
  for (int round = 0; round < 4000; ++round) {
    for (int32_t& x : table) x = entry(rng);
    const int64_t count = 1 + static_cast<int64_t>(rng() % 17);
    const int64_t text_bound = entry(rng);
    const int64_t bound = entry(rng) - 20;
    table[static_cast<std::size_t>(count)] = 1000;  // passes both tests, outside the range
    const int64_t readable = static_cast<int64_t>(table.size());
    const bool expected = any_recent_hit_scalar(table.data(), count, text_bound, bound);
    EXPECT_EQ(any_recent_hit(table.data(), readable, count, text_bound, bound), expected);
    if (sse2_probe_applies(readable, count, text_bound, bound)) {
      ++applied;
      ASSERT_EQ(any_recent_hit_sse2(table.data(), count, text_bound, bound), expected)
          << "round " << round << " count " << count;
    }
  }
#ifdef __SSE2__
  EXPECT_EQ(applied, 4000);
#endif
}

// Limits beyond 32 bits, or a read past the readable entries, leave the
// answer to the scalar pass.
TEST(ProbeKernel, LimitsOutside32BitsUseTheScalarPass) {
  const std::vector<int32_t> table(8, 5);
  constexpr int64_t BIG = int64_t{1} << 40;
  EXPECT_FALSE(sse2_probe_applies(8, 5, 0, BIG));
  EXPECT_FALSE(sse2_probe_applies(8, 5, BIG, 0));
  EXPECT_FALSE(sse2_probe_applies(8, 5, 0, -BIG));
  EXPECT_FALSE(sse2_probe_applies(6, 5, 0, 0));  // five entries round up to eight
  EXPECT_TRUE(any_recent_hit(table.data(), 8, 5, 0, -BIG));
  EXPECT_FALSE(any_recent_hit(table.data(), 8, 5, BIG, 0));
}

}  // namespace
}  // namespace vesk
