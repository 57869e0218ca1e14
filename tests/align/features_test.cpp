/*
 * Checks that word_pair_probabilities turns two sets of 64 trinucleotide counters into a flat 64 x
 * 64 table of frequency products, where the word of the first set picks the row.
 */
#include "align/features.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(WordPairBackground, ProductOfTheTwoCompositions) {
  std::array<uint32_t, 64> first{};
  std::array<uint32_t, 64> second{};
  first[0] = 3;   // AAA
  first[63] = 1;  // TTT
  second[27] = 2;  // CGT
  second[0] = 2;
  const std::vector<double> p = word_pair_probabilities(first, second);
  ASSERT_EQ(p.size(), 64u * 64u);
  // Both sets total 4, so the cell is 3/4 x 2/4. CGT has index 16 x 1 + 4 x 2 + 3 = 27.
  EXPECT_DOUBLE_EQ(p[64 * 0 + 27], 3.0 * 2.0 / 16.0);
  EXPECT_DOUBLE_EQ(p[64 * 63 + 0], 1.0 * 2.0 / 16.0);
  EXPECT_DOUBLE_EQ(p[64 * 27 + 0], 0.0);
  double total = 0.0;
  for (double x : p) total += x;
  EXPECT_DOUBLE_EQ(total, 1.0);
}

TEST(WordPairBackground, FileWithoutTrinucleotidesGivesZeros) {
  std::array<uint32_t, 64> empty{};
  std::array<uint32_t, 64> some{};
  some.fill(5);
  for (const auto& p : {word_pair_probabilities(empty, some),
                        word_pair_probabilities(some, empty)}) {
    ASSERT_EQ(p.size(), 64u * 64u);
    for (double x : p) ASSERT_EQ(x, 0.0);
  }
  // Totals beyond 2^32 stay exact.
  std::array<uint32_t, 64> big{};
  // The two counts add up to 2^32, which a 32-bit total would wrap to 0.
  big[1] = big[2] = 0x80000000U;
  EXPECT_DOUBLE_EQ(word_pair_probabilities(big, big)[64 * 1 + 2], 0.25);
}

}  // namespace
}  // namespace vesk
