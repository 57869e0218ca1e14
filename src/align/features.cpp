#include "align/features.h"

#include "run/fatal.h"

namespace vesk {

// The totals are 64-bit sums, so that they stay exact beyond 2^32 words.
std::vector<double> computeWordMutationProbabilities(const std::array<uint32_t, 64>& first_counts,
                                                     const std::array<uint32_t, 64>& second_counts) {
  std::vector<double> probabilities = allocate_vector<double>(
      static_cast<std::size_t>(NB_WORDS) * NB_WORDS, 0.0, "probabilities",
      "computeWordMutationProbabilities");
  uint64_t first_total = 0;
  uint64_t second_total = 0;
  for (int w = 0; w < NB_WORDS; ++w) {
    first_total += first_counts[w];
    second_total += second_counts[w];
  }
  if (first_total == 0 || second_total == 0) return probabilities;
  const double norm = static_cast<double>(first_total) * static_cast<double>(second_total);
  for (int x = 0; x < NB_WORDS; ++x)
    for (int y = 0; y < NB_WORDS; ++y)
      probabilities[static_cast<std::size_t>(NB_WORDS) * x + y] =
          static_cast<double>(first_counts[x]) * static_cast<double>(second_counts[y]) / norm;
  return probabilities;
}

}  // namespace vesk
