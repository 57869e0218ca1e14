#include "stats/chain_bounds.h"

#include <algorithm>
#include <cstddef>

#include "core/fatal.h"

namespace vesk {

namespace {

const char* const RHO_TOO_LARGE_MESSAGE =
    "* Error : the seed distance rho would exceed 100000 bases (mutation rate -m too high for "
    "the first seed pattern)\n";

// Coefficients below this lie hundreds of standard deviations away from the
// mean shift, far beyond any quantile asked for; they are flushed to zero so
// that products only run over the spans that matter.
constexpr double NEGLIGIBLE_PROBABILITY = 1e-300;

// A power e of the step polynomial: degree 2e, palindromic about degree e
// (the step is symmetric), with the indexes [first, last] holding every
// non-zero coefficient (first > last: zero).
struct SparsePoly {
  std::vector<double> c;
  std::size_t exponent = 0;
  std::size_t first = 1;
  std::size_t last = 0;
};

void reset_span(SparsePoly& poly) {
  poly.first = poly.c.size();
  poly.last = 0;
  for (std::size_t d = 0; d < poly.c.size(); ++d) {
    if (poly.c[d] < NEGLIGIBLE_PROBABILITY) poly.c[d] = 0.0;
    if (poly.c[d] != 0.0) {
      poly.first = std::min(poly.first, d);
      poly.last = d;
    }
  }
}

// out = a x b (out must not alias a or b; its array holds degree 2 (ea + eb)).
// Only the spans of a and b are visited, and only the lower half of the
// product is summed: the upper half is its mirror image.
void multiply(const SparsePoly& a, const SparsePoly& b, SparsePoly& out) {
  std::fill(out.c.begin(), out.c.end(), 0.0);
  out.exponent = a.exponent + b.exponent;
  const std::size_t centre = out.exponent;
  if (a.first <= a.last && b.first <= b.last) {
    for (std::size_t i = a.first; i <= a.last && i + b.first <= centre; ++i) {
      const double ai = a.c[i];
      if (ai == 0.0) continue;
      const std::size_t end = std::min(b.last, centre - i);
      double* target = out.c.data() + i;
      const double* source = b.c.data();
      for (std::size_t j = b.first; j <= end; ++j) target[j] += ai * source[j];
    }
    for (std::size_t d = 0; d < centre; ++d) out.c[2 * centre - d] = out.c[d];
  }
  reset_span(out);
}

}  // namespace

// f(t) = P(first run of k matches ends at t):
//   f(t) = 0 for t < k, f(k) = p^k,
//   f(t) = (1 - sum_{s <= t-k-1} f(s)) (1 - p) p^k for t > k;
// rho = 1 + the smallest t with sum_{s <= t} f(s) >= 1 - alpha.
int32_t seed_distance_bound(double p, int32_t k, double alpha) {
  double run = 1.0;
  for (int32_t i = 0; i < k; ++i) run *= p;
  const double c = run * (1.0 - p);
  const double target = 1.0 - alpha;
  if (target <= 0.0) return 0;
  const std::size_t window = static_cast<std::size_t>(std::max<int32_t>(k, 0)) + 1;
  std::vector<double> last_k_prob =
      allocate_vector<double>(window, 0.0, "last_k_prob", "waiting_time_distrib_2");
  double cum = 0.0;
  double old = 0.0;
  for (int32_t t = 0; t < RHO_MAX; ++t) {
    double& slot = last_k_prob[static_cast<std::size_t>(t) % window];
    double f = 0.0;
    if (t == k) {
      f = run;
    } else if (t > k) {
      old += slot;
      f = (1.0 - old) * c;
    }
    slot = f;
    cum += f;
    if (cum >= target) return t + 1;
  }
  fatal(RHO_TOO_LARGE_MESSAGE);
}

// (indel/2 x^0 + (1 - indel) x^1 + indel/2 x^2)^n by squaring, lowest bit
// first; degree n + s holds the probability of the net shift s.
std::vector<double> random_walk_distribution(double indel, int32_t n) {
  if (n < 0) return {};
  const std::size_t size = 2 * static_cast<std::size_t>(n) + 1;
  const char* const function = "randomwalk_probability_of_pos3";
  SparsePoly result{allocate_vector<double>(size, 0.0, "u", function)};
  SparsePoly power{allocate_vector<double>(size, 0.0, "f", function)};
  SparsePoly scratch{allocate_vector<double>(size, 0.0, "t", function)};
  result.c[0] = 1.0;
  if (n == 0) return std::move(result.c);
  reset_span(result);
  power.c[0] = indel / 2.0;
  power.c[1] = 1.0 - indel;
  power.c[2] = indel / 2.0;
  power.exponent = 1;
  reset_span(power);
  for (uint32_t bits = static_cast<uint32_t>(n); bits != 0; bits >>= 1) {
    if (bits & 1U) {
      multiply(result, power, scratch);
      std::swap(result, scratch);
    }
    if (bits > 1) {  // the square after the top bit would go unused
      multiply(power, power, scratch);
      std::swap(power, scratch);
    }
  }
  return std::move(result.c);
}

int32_t random_walk_quantile(double indel, int32_t rho, double alpha) {
  if (rho < 1) return 0;
  const double target = 1.0 - alpha;
  const std::vector<double> d = random_walk_distribution(indel, rho);
  const std::size_t centre = static_cast<std::size_t>(rho);
  if (d[centre] >= target) return 0;
  int32_t c = 1;
  double s = d[centre - 1] + d[centre] + d[centre + 1];
  while (s < target && c < rho) {
    s += d[centre - static_cast<std::size_t>(c) - 1] + d[centre + static_cast<std::size_t>(c) + 1];
    ++c;
  }
  return c;
}

// Entry i (from 1) is (i s) / 2 truncated, s = +1 for odd i and -1 for even i.
std::vector<int32_t> delta_shift_order(int32_t delta) {
  if (delta < 0) return {};
  const std::size_t count = 2 * static_cast<std::size_t>(delta) + 1;
  std::vector<int32_t> shifts =
      allocate_vector<int32_t>(count, 0, "gv_delta_shift", "\"initialise_deltashift\"");
  for (std::size_t i = 1; i <= count; ++i) {
    const int64_t sign = (i % 2 == 1) ? 1 : -1;
    shifts[i - 1] = static_cast<int32_t>(static_cast<int64_t>(i) * sign / 2);
  }
  return shifts;
}

}  // namespace vesk
