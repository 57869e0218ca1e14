// The low-complexity filter, in the three places it acts:
//   - the seed index leaves out the keys of words made of one base (seeds
//     of weight 12 or more) or of two bases (weight 16 or more):
//     low_complexity_keys;
//   - a chain's segment, once extended, must have a trinucleotide entropy
//     above -e on both sequences before it becomes an alignment:
//     entropy_passes, on region_entropy;
//   - after grouping, an alignment whose trinucleotides (of either
//     sequence, or of its runs of identical pairs) have an entropy below -e
//     is dropped: trinucleotide_entropy, applied by align/features.h.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/seed_patterns.h"

namespace vesk {

// Entropy of the k-letter word composition of a region, in bits. Words
// start at relative positions 1 .. L - k (the first only primes the word)
// and are divided by D = L - k + 1, so a region of k or fewer letters has
// entropy 0.
double region_entropy(const uint8_t* codes, int32_t start, int32_t length, int k);

// The half-open range begin .. end of a coded sequence.
struct CodeRange {
  const uint8_t* codes = nullptr;
  int32_t begin = 0;
  int32_t end = 0;
};

// True when both ranges have a trinucleotide entropy above the threshold
// (the second is not examined when the first fails).
bool entropy_passes(const CodeRange& first, const CodeRange& second, double threshold);

// Entropy in bits of the distribution of 64 counters; 0 when all are 0.
double trinucleotide_entropy(const std::array<uint32_t, 64>& counts);

// The keys of a pattern that the seed index excludes (a key may appear
// more than once).
std::vector<uint32_t> low_complexity_keys(const CompiledSeed& seed);

}  // namespace vesk
