// Features of alignments against the background of the input files: the
// table of trinucleotide pairs expected by chance,
// word_pair_background[64 x + y] = c1[x] c2[y] / (N1 N2), from the
// trinucleotide counts of the two files (all zero when a file has none);
// and the probability of an alignment's mutations per codon position.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "align/columns.h"
#include "core/alignment.h"
#include "core/scoring.h"
#include "core/strand.h"

namespace vesk {

constexpr int NB_WORDS = 64;

struct RunContext;
struct Alignment;

// Filtering of a strand's alignments by their features, after regrouping.
// For every alignment of the list, alignment_features rebuilds the
// statistics (alignment_stats) and derives the entropy and the mutual
// information; filter_alignments unlinks and frees (free_alignment) every
// alignment it answers drop for, reading the strand's minimum score as it
// stands then, keeping the order of the others and the list's head and
// tail right (both null when nothing survives); the features are computed
// on up to strand_processors threads of the run context, with the same
// result on any number. seq1 is the query chunk on the strand; the text
// chunk of an alignment starts at text_data + text_chunk_starts[text_chunk].
void filter_alignments(const RunContext& context, StrandResults& results, const uint8_t* seq1,
                       const uint8_t* text_data, const std::vector<int32_t>& text_chunk_starts);

// True (drop) when min_score >= ma.score (nothing else is computed then),
// or when entropy_min is greater than ma.entropy, the smallest of the
// entropies of the three word counters of the walk (the low-complexity
// filter, stats/low_complexity.h). counts is the work area of the walk.
bool alignment_features(const RunContext& context, int32_t min_score, TrinucleotideCounts& counts,
                        Alignment& ma, const uint8_t* seq1, const uint8_t* seq2);

// With N the sum of the 64 x 64 counters and P the background: the sum over
// the non-zero cells, in increasing 64 x + y, of P[x][y] ln P[x][y] when
// x != y and of (n[x][x] / N) ln(n[x][x] / N) when x = y, divided by ln 2;
// 0 when N = 0. A term whose background probability is 0 (or missing) is
// left out, so the value is always finite.
double word_pair_information(const IntTable& pairs, const std::vector<double>& background);

std::vector<double> word_pair_probabilities(const std::array<uint32_t, 64>& first_counts,
                                            const std::array<uint32_t, 64>& second_counts);

// Multinomial probability n! / (3^n m0! m1! m2!), n = m0 + m1 + m2, that n
// mutations fall on the three codon positions in these numbers when each
// position is equally likely; 1 when n = 0. Exact to rounding for any
// counts (no overflow of intermediate products); negative counts count as 0.
double triplet_probability(const int32_t mutations1[3]);

}  // namespace vesk
