/*
 * Checks the entropy measure and the pairwise filter built on it, using short sequences with known
 * results. Letters are first turned into code vectors, and the functions under test then read
 * these through a raw pointer, a start and a length. The filter cases reuse sequences whose
 * entropies the first test pins down.
 */
#include "stats/low_complexity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codes.h"

namespace vesk {
namespace {

std::vector<uint8_t> codes(const std::string& letters) {
  std::vector<uint8_t> out;
  // The unsigned char cast keeps the table index non-negative where plain char is signed.
  for (char c : letters) out.push_back(static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)]));
  return out;
}

double entropy_of(const std::string& letters) {
  const auto c = codes(letters);
  return region_entropy(c.data(), 0, static_cast<int32_t>(c.size()), 3);
}

std::string repeat(const std::string& unit, int times) {
  std::string s;
  for (int k = 0; k < times; ++k) s += unit;
  return s;
}

const std::string VARIED = "ACGTTGCAAGCTTCGAACGGTACCATGGTTAACC";

TEST(region_entropy, KnownRegions) {
  struct Case { std::string region; double entropy; };
  // The expected values fit overlapping triplets: twelve A's give ten, and 0.13680 is -0.9 *
  // log2(0.9); AAAA gives two, and 0.5 is -0.5 * log2(0.5). The tolerance is half a unit in the
  // fifth decimal.
  for (const Case& c : {Case{std::string(12, 'A'), 0.13680}, Case{repeat("ACGT", 10), 1.98332},
                        Case{VARIED, 4.59375}, Case{"AAAA", 0.5}, Case{"ACG", 0.0},
                        Case{"AC", 0.0}, Case{"", 0.0}})
    EXPECT_NEAR(entropy_of(c.region), c.entropy, 5e-6) << c.region;
}

// The region is taken from `start`; codes are reduced to bases, so lower
// case, U and ambiguity codes count as their base.
TEST(region_entropy, RegionAndCodeReduction) {
  const auto padded = codes("TTTT" + VARIED + "GGGG");
  // Start 4 skips TTTT and the length stops before GGGG, so neither flank may affect the result.
  EXPECT_DOUBLE_EQ(region_entropy(padded.data(), 4, static_cast<int32_t>(VARIED.size()), 3),
                   entropy_of(VARIED));
  EXPECT_DOUBLE_EQ(entropy_of("NNNNNNNNNNNN"), entropy_of(std::string(12, 'A')));
  EXPECT_DOUBLE_EQ(entropy_of("acgtRYKWUuuu"), entropy_of("ACGTACAATTTT"));
}

TEST(EntropyFilter, StrictThresholdOnBothSequences) {
  const auto varied = codes(VARIED), run = codes(std::string(12, 'A')), tiny = codes("ACG");
  const int32_t n = static_cast<int32_t>(VARIED.size());
  EXPECT_TRUE(entropy_passes({varied.data(), 0, n}, {varied.data(), 0, n}, 2.8));
  // One low side is enough to reject: 0.13680 is below 2.8 although the other side has 4.59375.
  EXPECT_FALSE(entropy_passes({run.data(), 0, 12}, {varied.data(), 0, n}, 2.8));
  EXPECT_FALSE(entropy_passes({varied.data(), 0, n}, {run.data(), 0, 12}, 2.8));
  // At threshold 0.0 even a single-base run passes, since 0.13680 is above zero.
  EXPECT_TRUE(entropy_passes({run.data(), 0, 12}, {run.data(), 0, 12}, 0.0));
  // Strict: an entropy equal to the threshold fails.
  const auto four = codes("AAAA");
  EXPECT_FALSE(entropy_passes({four.data(), 0, 4}, {varied.data(), 0, n}, 0.5));
  EXPECT_TRUE(entropy_passes({four.data(), 0, 4}, {varied.data(), 0, n}, 0.49));
  // Three bases or fewer never pass, whatever the threshold.
  EXPECT_FALSE(entropy_passes({tiny.data(), 0, 3}, {varied.data(), 0, n}, 0.0));
  EXPECT_FALSE(entropy_passes({varied.data(), 0, n}, {tiny.data(), 0, 3}, 0.0));
}

}  // namespace
}  // namespace vesk
