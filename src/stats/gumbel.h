// Gumbel law of local alignment scores. Lambda is the positive root of
// sum p(i,j) exp(lambda s(i,j)) = 1 over the A, C, G, T cells of the matrix;
// K comes from the Karlin-Altschul series cut after 19 terms. Scores become
// E-values (m K n exp(-lambda S)) and bit scores ((lambda S - ln K) / ln 2),
// and an E-value threshold becomes the lowest score worth keeping.
#pragma once

#include <cstdint>

#include "core/scoring.h"

namespace vesk {

// Fatal (status 1) when the expected score is not negative or no pair of
// positive probability has a positive score.
double compute_lambda(const ScoringSystem& scoring, const PairProb& pair_prob);
// Fatal when the score range is too large or an exponential exceeds 1e17.
double compute_k(const ScoringSystem& scoring, const PairProb& pair_prob, double lambda);

double gumbel_evalue(double K, double lambda, int64_t m, int64_t n, int64_t S);
double gumbel_bitscore(double K, double lambda, int64_t S);
// floor((ln(m K n) - ln E) / lambda), clamped into the 32-bit range.
int32_t gumbel_min_score(double K, double lambda, int64_t m, int64_t n, double E);

}  // namespace vesk
