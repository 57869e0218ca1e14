#include "align/features.h"

#include <cmath>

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

// ln P = ln n! - n ln 3 - ln m0! - ln m1! - ln m2!, with ln k! = lgamma(k + 1):
// the product (n! / 3^n) alone leaves the double range beyond about 250
// mutations, its logarithm never does.
double triplet_probability(const int32_t mutations1[3]) {
  constexpr int NB_CODON_POSITIONS = 3;
  double total = 0.0;
  double log_denominator = 0.0;
  for (int k = 0; k < NB_CODON_POSITIONS; ++k) {
    const double count = mutations1[k] > 0 ? static_cast<double>(mutations1[k]) : 0.0;
    total += count;
    log_denominator += std::lgamma(count + 1.0);
  }
  if (total == 0.0) return 1.0;
  return std::exp(std::lgamma(total + 1.0) - total * std::log(3.0) - log_denominator);
}

}  // namespace vesk
