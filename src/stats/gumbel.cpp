#include "stats/gumbel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/fatal.h"

namespace vesk {

namespace {

constexpr int NB_BASES = 4;
constexpr double BISECTION_TOLERANCE = 1e-9;
// Q(x) reaches 1 long before 2^64 whenever some positive score has a
// probability above 2^-64 x (its score); beyond that Lambda is unusable anyway.
constexpr int MAX_BRACKET_DOUBLINGS = 64;
// Terms of the Karlin-Altschul series; sums of up to K_TERMS + 1 pair
// scores fit the table.
constexpr int K_TERMS = 19;
constexpr int64_t K_TABLE_SPAN = K_TERMS + 1;
constexpr int64_t K_TABLE_MAX = int64_t{1} << 22;
constexpr double K_EXPONENT_LIMIT = 1e17;

const char* const LAMBDA_MESSAGE =
    "* Error : \"Lambda value cannot be computed\\n\" \" Most common reason is a strong AT/GC "
    "sequence bias ...\\n\" \" Please fix it with the -L option, or change the scoring system "
    "with the -C parameter\\n\" \" Example : -C 5,-4\\n\"";
const char* const K_RANGE_MESSAGE =
    "* Error : \"compute K is not possible, because the scores given (-C parameter) are too "
    "large\\n\"";
const char* const K_EXPONENT_MESSAGE = "* Error : \"compute K,  exponent is too large\\n\"";

[[noreturn]] void statistics_failure(const char* message) {
  fatal(std::string(message) + " \n");
}

double score(const ScoringSystem& scoring, int i, int j) {
  return static_cast<double>(scoring.matrix[i][j]);
}

// Q(x) = sum p(i,j) exp(x s(i,j)), i then j in A C G T order.
double moment(const ScoringSystem& scoring, const PairProb& p, double x) {
  double q = 0.0;
  for (int i = 0; i < NB_BASES; ++i)
    for (int j = 0; j < NB_BASES; ++j) q += p[i][j] * std::exp(x * score(scoring, i, j));
  return q;
}

}  // namespace

// Lambda > 0 solves Q(lambda) = 1. Q is convex with Q(0) = 1 and Q'(0) = mu,
// so the root exists when mu < 0 and some pair of positive probability
// scores above 0; it is bracketed by doubling and refined by bisection.
double compute_lambda(const ScoringSystem& scoring, const PairProb& pair_prob) {
  double mu = 0.0;
  bool has_positive = false;
  for (int i = 0; i < NB_BASES; ++i)
    for (int j = 0; j < NB_BASES; ++j) {
      mu += pair_prob[i][j] * score(scoring, i, j);
      if (pair_prob[i][j] > 0.0 && scoring.matrix[i][j] > 0) has_positive = true;
    }
  if (!(mu < 0.0) || !has_positive) statistics_failure(LAMBDA_MESSAGE);

  double lo = 0.0;
  double hi = 1.0;
  const double q1 = moment(scoring, pair_prob, 1.0);
  if (!(q1 >= 1.0) && !std::isnan(q1)) {
    lo = 1.0;
    hi = 2.0;
    int doublings = 0;
    while (moment(scoring, pair_prob, hi) < 1.0) {
      if (++doublings > MAX_BRACKET_DOUBLINGS) statistics_failure(LAMBDA_MESSAGE);
      lo = hi;
      hi = 2.0 * hi;
    }
  }
  double mid = (lo + hi) / 2.0;
  while (hi - lo > BISECTION_TOLERANCE) {
    mid = (lo + hi) / 2.0;
    if (moment(scoring, pair_prob, mid) > 1.0)
      hi = mid;
    else
      lo = mid;
  }
  return mid;
}

// Karlin-Altschul K for integer scores of span 1:
//   sigma = sum_{t=1..19} (E[exp(lambda S_t); S_t < 0] + P(S_t >= 0)) / t,
//   K = lambda exp(-2 sigma) / (lambda A) / (1 - exp(-lambda)),
// with S_t the sum of t independent pair scores and
// A = sum p(i,j) s(i,j) exp(lambda s(i,j)). The distribution of S_t is kept
// in a table indexed W + x, W = 20 |low|, and convolved once per term.
double compute_k(const ScoringSystem& scoring, const PairProb& pair_prob, double lambda) {
  int64_t high = 0;
  int64_t low = 0;
  for (int i = 0; i < NB_BASES; ++i)
    for (int j = 0; j < NB_BASES; ++j) {
      high = std::max<int64_t>(high, scoring.matrix[i][j]);
      low = std::min<int64_t>(low, scoring.matrix[i][j]);
    }
  const int64_t size = K_TABLE_SPAN * (high - low) + K_TABLE_SPAN + 1;
  if (size > K_TABLE_MAX) statistics_failure(K_RANGE_MESSAGE);
  const std::size_t n = static_cast<std::size_t>(size);
  const int64_t w = K_TABLE_SPAN * -low;

  std::vector<double> pr = allocate_vector<double>(n, 0.0, "pr", "computeK");
  std::vector<double> pr_new = allocate_vector<double>(n, 0.0, "pr_new", "computeK");
  pr[static_cast<std::size_t>(w)] = 1.0;

  double a = 0.0;
  for (int i = 0; i < NB_BASES; ++i)
    for (int j = 0; j < NB_BASES; ++j) {
      const double s = score(scoring, i, j);
      a += pair_prob[i][j] * s * std::exp(lambda * s);
    }

  // exp(lambda x) for x = -W .. -1, at index W + x.
  std::vector<double> weight(static_cast<std::size_t>(w));
  for (int64_t x = -w; x < 0; ++x) {
    const double e = std::exp(lambda * static_cast<double>(x));
    if (e > K_EXPONENT_LIMIT) statistics_failure(K_EXPONENT_MESSAGE);
    weight[static_cast<std::size_t>(w + x)] = e;
  }

  // Support of the current distribution: indexes [first, last].
  int64_t first = w;
  int64_t last = w;
  double sigma = 0.0;
  for (int t = 1; t <= K_TERMS; ++t) {
    std::fill(pr_new.begin(), pr_new.end(), 0.0);
    for (int64_t k = first; k <= last; ++k) {
      const double current = pr[static_cast<std::size_t>(k)];
      if (current == 0.0) continue;
      for (int i = 0; i < NB_BASES; ++i)
        for (int j = 0; j < NB_BASES; ++j)
          pr_new[static_cast<std::size_t>(k + scoring.matrix[i][j])] += current * pair_prob[i][j];
    }
    first += low;
    last += high;
    double neg = 0.0;
    for (int64_t k = first; k < w; ++k)
      neg += weight[static_cast<std::size_t>(k)] * pr_new[static_cast<std::size_t>(k)];
    double pos = 0.0;
    for (int64_t k = w; k <= last; ++k) pos += pr_new[static_cast<std::size_t>(k)];
    sigma += (neg + pos) / t;
    pr.swap(pr_new);
  }
  return (lambda * (std::exp(-2.0 * sigma) / (lambda * a))) / (1.0 - std::exp(-lambda));
}

double gumbel_evalue(double K, double lambda, int64_t m, int64_t n, int64_t S) {
  return static_cast<double>(m) * K * static_cast<double>(n) * std::exp(-lambda * static_cast<double>(S));
}

double gumbel_bitscore(double K, double lambda, int64_t S) {
  return (lambda * static_cast<double>(S) - std::log(K)) / std::log(2.0);
}

// An undefined threshold (nan) keeps nothing.
int32_t gumbel_min_score(double K, double lambda, int64_t m, int64_t n, double E) {
  const double threshold =
      std::floor((1.0 / lambda) * (std::log(static_cast<double>(m) * K * static_cast<double>(n)) - std::log(E)));
  constexpr int32_t highest = std::numeric_limits<int32_t>::max();
  constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
  if (std::isnan(threshold) || threshold >= static_cast<double>(highest)) return highest;
  if (threshold <= static_cast<double>(lowest)) return lowest;
  return static_cast<int32_t>(threshold);
}

}  // namespace vesk
