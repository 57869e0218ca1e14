// Chaining distances from a model of an alignment. rho: the smallest number
// of positions within which a run of k matches (one seed hit) has appeared
// with probability at least 1 - alpha, each position matching with
// probability p. delta: the smallest diagonal shift c such that the net
// shift of rho positions, each -1 or +1 with probability indel / 2, stays
// within [-c, c] with probability at least 1 - alpha (capped at rho).
#pragma once

#include <cstdint>
#include <vector>

namespace vesk {

// Largest rho accepted: beyond it the settings (-m, the first seed) are refused.
constexpr int32_t RHO_MAX = 100000;

// Fatal (status 1) when rho would exceed RHO_MAX.
int32_t seed_distance_bound(double p, int32_t k, double alpha);
// Entry n + s: probability of the net shift s after n positions, s = -n..n.
std::vector<double> random_walk_distribution(double indel, int32_t n);
int32_t random_walk_quantile(double indel, int32_t rho, double alpha);

// The 2 delta + 1 shifts 0, -1, +1, -2, +2, ..., -delta, +delta.
std::vector<int32_t> delta_shift_order(int32_t delta);

}  // namespace vesk
