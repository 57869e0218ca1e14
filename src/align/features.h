// Features of alignments against the background of the input files. For
// now: the table of trinucleotide pairs expected by chance,
// word_pair_background[64 x + y] = c1[x] c2[y] / (N1 N2), from the
// trinucleotide counts of the two files (all zero when a file has none);
// and the probability of an alignment's mutations per codon position.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vesk {

constexpr int NB_WORDS = 64;

std::vector<double> computeWordMutationProbabilities(const std::array<uint32_t, 64>& first_counts,
                                                     const std::array<uint32_t, 64>& second_counts);

// Multinomial probability n! / (3^n m0! m1! m2!), n = m0 + m1 + m2, that n
// mutations fall on the three codon positions in these numbers when each
// position is equally likely; 1 when n = 0. Exact to rounding for any
// counts (no overflow of intermediate products); negative counts count as 0.
double triplet_probability(const int32_t mutations1[3]);

}  // namespace vesk
