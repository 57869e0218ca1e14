// Features of alignments against the background of the input files. For
// now: the table of trinucleotide pairs expected by chance,
// word_pair_background[64 x + y] = c1[x] c2[y] / (N1 N2), from the
// trinucleotide counts of the two files (all zero when a file has none).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vesk {

constexpr int NB_WORDS = 64;

std::vector<double> computeWordMutationProbabilities(const std::array<uint32_t, 64>& first_counts,
                                                     const std::array<uint32_t, 64>& second_counts);

}  // namespace vesk
