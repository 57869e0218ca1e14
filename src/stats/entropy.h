// region_entropy of the k-letter word composition of a region, in bits: the
// low-complexity screen of candidate alignments. Words start at relative
// positions 1 .. L - k (the first only primes the word) and are divided by
// D = L - k + 1, so a region of k or fewer letters has entropy 0.
#pragma once

#include <cstdint>

namespace vesk {

double region_entropy(const uint8_t* codes, int32_t start, int32_t length, int k);

// True when both stretches have a trinucleotide entropy above the threshold
// (the second is not examined when the first fails).
bool entropy_passes(const uint8_t* sequence1, int32_t b1, int32_t e1, const uint8_t* sequence2,
                    int32_t b2, int32_t e2, double threshold);

}  // namespace vesk
