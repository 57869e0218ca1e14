// Trinucleotide entropy of a region and the filter rule built on it.
#include "stats/entropy.h"

#include <cmath>
#include <vector>

#include "run/fatal.h"
#include "sequence/codes.h"

namespace vesk {

namespace {

constexpr int BITS_PER_BASE = 2;
constexpr int FILTER_WORD_LENGTH = 3;
// Longest word whose counter table index fits in 32 bits.
constexpr int WORD_LENGTH_MAX = 15;

}  // namespace

// With the 2-bit bases b(i) of the region's codes:
//   word(start + k - 1) = b(start) ... b(start + k - 1) (primed, not counted);
//   word(i) = (4 word(i - 1) + b(i)) mod 4^k, counted for i = start + k ..
//   start + L - 1, i.e. for the words at relative positions 1 .. L - k;
//   D = L - k + 1 (one more than the number of words counted);
//   H = -sum over counted words w of p(w) ln p(w) / ln 2, p(w) = count(w) / D,
// summed over w in increasing order. A region of k or fewer codes has no
// counted word and entropy 0.
double region_entropy(const uint8_t* codes, int32_t start, int32_t length, int k) {
  if (k < 1 || k > WORD_LENGTH_MAX || length <= k) return 0.0;
  const uint32_t mask = (uint32_t{1} << (BITS_PER_BASE * k)) - 1;
  std::vector<uint32_t> freq =
      allocate_vector<uint32_t>(static_cast<std::size_t>(mask) + 1, 0, "freq", "Entropy");
  uint32_t word = 0;
  for (int32_t i = start; i < start + k; ++i) word = (word << BITS_PER_BASE) | CODE_TO_BASE[codes[i]];
  for (int32_t i = start + k; i < start + length; ++i) {
    word = ((word << BITS_PER_BASE) | CODE_TO_BASE[codes[i]]) & mask;
    freq[word] += 1;
  }
  const double D = static_cast<double>(length - k + 1);
  double H = 0.0;
  for (uint32_t count : freq) {
    if (count == 0) continue;
    const double p = count / D;
    H -= p * std::log(p);
  }
  return H / std::log(2.0);
}

bool entropy_passes(const uint8_t* sequence1, int32_t b1, int32_t e1, const uint8_t* sequence2,
                    int32_t b2, int32_t e2, double threshold) {
  if (region_entropy(sequence1, b1, e1 - b1, FILTER_WORD_LENGTH) <= threshold) return false;
  return region_entropy(sequence2, b2, e2 - b2, FILTER_WORD_LENGTH) > threshold;
}

}  // namespace vesk
