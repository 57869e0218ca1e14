// The low-complexity filter: see low_complexity.h.
#include "stats/low_complexity.h"

#include <cmath>
#include <vector>

#include "core/codes.h"
#include "core/fatal.h"

namespace vesk {

namespace {

constexpr int BITS_PER_BASE = 2;
constexpr int FILTER_WORD_LENGTH = 3;
// Longest word whose counter table index fits in 32 bits.
constexpr int WORD_LENGTH_MAX = 15;
constexpr int NB_BASES = 4;
constexpr int32_t MIN_WEIGHT_ONE_BASE = 12;   // one-base words excluded from here on
constexpr int32_t MIN_WEIGHT_TWO_BASES = 16;  // two-base words excluded from here on

// Adds every key of the words that hold base a or base b at every care
// position. At care position i the word contributes one of the
// values {value(a), value(b)} under the step's mask; equal values (a and b of
// one class under '@') give one branch only, so the walk visits each
// distinct key once: prod_i |{a_i, b_i}| <= 2^weight leaves.
void add_two_base_keys(const CompiledSeed& seed, uint8_t a, uint8_t b, std::size_t i, uint32_t key,
                       std::vector<uint32_t>& keys) {
  if (i == seed.care.size()) {
    keys.push_back(key);
    return;
  }
  const CareStep& step = seed.care[i];
  const uint32_t va = CODE_TO_BASE[a] & step.value_mask;
  const uint32_t vb = CODE_TO_BASE[b] & step.value_mask;
  add_two_base_keys(seed, a, b, i + 1, (key << step.shift) | va, keys);
  if (vb != va) add_two_base_keys(seed, a, b, i + 1, (key << step.shift) | vb, keys);
}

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
  for (int32_t i = start; i < start + k; ++i)
    word = (word << BITS_PER_BASE) | CODE_TO_BASE[codes[i]];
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

bool entropy_passes(const CodeRange& first, const CodeRange& second, double threshold) {
  if (region_entropy(first.codes, first.begin, first.end - first.begin, FILTER_WORD_LENGTH) <=
      threshold)
    return false;
  return region_entropy(second.codes, second.begin, second.end - second.begin,
                        FILTER_WORD_LENGTH) > threshold;
}

// H = - sum over the non-zero counters of (c / T) ln(c / T), T their sum;
// the result is H / ln 2.
double trinucleotide_entropy(const std::array<uint32_t, 64>& counts) {
  uint64_t total = 0;
  for (uint32_t c : counts) total += c;
  if (total == 0) return 0.0;
  double h = 0.0;
  for (uint32_t c : counts) {
    if (c == 0) continue;
    const double p = static_cast<double>(c) / static_cast<double>(total);
    h -= p * std::log(p);
  }
  return h / std::log(2.0);
}

std::vector<uint32_t> low_complexity_keys(const CompiledSeed& seed) {
  std::vector<uint32_t> keys;
  if (seed.weight >= MIN_WEIGHT_ONE_BASE)
    for (uint8_t b = CODE_A; b < NB_BASES; ++b) add_two_base_keys(seed, b, b, 0, 0, keys);
  if (seed.weight >= MIN_WEIGHT_TWO_BASES)
    for (uint8_t a = CODE_A; a < NB_BASES; ++a)
      for (uint8_t b = a + 1; b < NB_BASES; ++b) add_two_base_keys(seed, a, b, 0, 0, keys);
  return keys;
}

}  // namespace vesk
