#include "stats/gumbel.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "core/fatal.h"
#include "stats/island_gumbel.h"

namespace vesk {
namespace {

const std::string LAMBDA_FAILURE =
    "* Error : \"Lambda value cannot be computed\\n\" \" Most common reason is a strong AT/GC "
    "sequence bias ...\\n\" \" Please fix it with the -L option, or change the scoring system "
    "with the -C parameter\\n\" \" Example : -C 5,-4\\n\" \n";
const std::string K_RANGE_FAILURE =
    "* Error : \"compute K is not possible, because the scores given (-C parameter) are too "
    "large\\n\" \n";
const std::string K_EXPONENT_FAILURE = "* Error : \"compute K,  exponent is too large\\n\" \n";

PairProb uniform() { return make_pair_prob(make_base_freq({1, 1, 1, 1}, {1, 1, 1, 1})); }

template <class F>
std::string failure_text(F f) {
  try {
    f();
  } catch (const Fatal& failure) {
    EXPECT_EQ(failure.status, 1);
    return failure.text;
  }
  return "no failure";
}

TEST(GumbelParameters, KnownSystems) {
  struct Case { int preset; double lambda, k; };
  for (const Case& c : {Case{3, 0.17758, 0.16214}, Case{0, 1.36112, 0.68191}}) {
    ScoringSystem s = default_scoring_system();
    select_preset(s, c.preset);
    const double lambda = compute_lambda(s, uniform());
    EXPECT_NEAR(lambda, c.lambda, 5e-6) << c.preset;
    EXPECT_NEAR(compute_k(s, uniform(), lambda), c.k, 5e-6) << c.preset;
    // Lambda is the root: sum p exp(lambda s) = 1.
    double q = 0.0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) q += uniform()[i][j] * std::exp(lambda * s.matrix[i][j]);
    EXPECT_NEAR(q, 1.0, 1e-7);
  }
}

// Only the upper-case A, C, G, T cells count: the rest of the matrix may hold anything.
TEST(GumbelParameters, ReadOnlyTheBaseCells) {
  ScoringSystem s = default_scoring_system();
  s.matrix[CODE_N][CODE_N] = 1000;
  s.matrix[CODE_A + LOWER_CASE_OFFSET][CODE_A] = 1000;
  s.matrix[CODE_R][CODE_A] = -1000000;
  const double lambda = compute_lambda(s, uniform());
  EXPECT_NEAR(lambda, 0.17758, 5e-6);
  EXPECT_NEAR(compute_k(s, uniform(), lambda), 0.16214, 5e-6);
}

TEST(GumbelParameters, Failures) {
  ScoringSystem positive_mean = default_scoring_system();
  set_costs(positive_mean, {5, -1});  // mu = 0.5
  EXPECT_EQ(failure_text([&] { compute_lambda(positive_mean, uniform()); }), LAMBDA_FAILURE);

  ScoringSystem no_positive = default_scoring_system();
  set_costs(no_positive, {0, -4});
  EXPECT_EQ(failure_text([&] { compute_lambda(no_positive, uniform()); }), LAMBDA_FAILURE);

  // Positive scores only on pairs that never occur.
  PairProb only_a{};
  only_a[0][1] = 1.0;
  EXPECT_EQ(failure_text([&] { compute_lambda(default_scoring_system(), only_a); }), LAMBDA_FAILURE);

  // A rescaled cell at the clamp value is refused by K.
  ScoringSystem huge = default_scoring_system();
  huge.matrix[CODE_A][CODE_C] = -(1 << 30);
  EXPECT_EQ(failure_text([&] { compute_k(huge, uniform(), 0.1); }), K_RANGE_FAILURE);
  // 20 x (high - low) + 21 just above 2^22 is refused.
  ScoringSystem wide = default_scoring_system();
  wide.matrix[CODE_A][CODE_A] = 100000;
  wide.matrix[CODE_A][CODE_C] = -109715;  // 20 x 209715 + 21 = 4194321
  EXPECT_EQ(failure_text([&] { compute_k(wide, uniform(), 0.1); }), K_RANGE_FAILURE);

  EXPECT_EQ(failure_text([&] { compute_k(default_scoring_system(), uniform(), -1.0); }),
            K_EXPONENT_FAILURE);
}

TEST(GumbelScores, EvalueAndBitscore) {
  const double lambda = 0.17758;
  const double k = 0.16214;
  EXPECT_DOUBLE_EQ(gumbel_evalue(k, lambda, 1000, 2000, 0), 1000.0 * k * 2000.0);
  EXPECT_NEAR(gumbel_evalue(k, lambda, 1000, 2000, 50), 1000.0 * k * 2000.0 * std::exp(-lambda * 50), 1e-9);
  EXPECT_DOUBLE_EQ(gumbel_bitscore(k, lambda, 100), (lambda * 100 - std::log(k)) / std::log(2.0));
  // Lengths beyond 32 bits are taken whole.
  EXPECT_DOUBLE_EQ(gumbel_evalue(1.0, 1.0, int64_t{1} << 33, 1, 0), 8589934592.0);
}

// The minimum score is the largest integer whose E-value is still >= E: an
// alignment scoring it is dropped (the test is strict), one point more survives.
TEST(GumbelScores, MinScoreIsTheBoundary) {
  struct Case { double k, lambda; int64_t m, n; double e; };
  const Case cases[] = {
      {0.16214, 0.17758, 1000, 1000000, 10.0},
      {0.16214, 0.17758, 5000000, 3000000000LL, 1e-5},
      {0.68191, 1.36112, 77, 77, 0.001},
      {0.1, 0.3, 10, 10, 100.0},  // threshold below 0
  };
  for (const Case& c : cases) {
    const int32_t s = gumbel_min_score(c.k, c.lambda, c.m, c.n, c.e);
    EXPECT_GE(gumbel_evalue(c.k, c.lambda, c.m, c.n, s), c.e) << s;
    EXPECT_LT(gumbel_evalue(c.k, c.lambda, c.m, c.n, int64_t{s} + 1), c.e) << s;
  }
  EXPECT_EQ(gumbel_min_score(0.16214, 0.17758, 1000, 1000000, 10.0), 93);
}

TEST(GumbelScores, MinScoreStaysInRange) {
  constexpr int32_t highest = std::numeric_limits<int32_t>::max();
  constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(gumbel_min_score(0.1, 1e-9, 1000000, 1000000, 1e-9), highest);
  EXPECT_EQ(gumbel_min_score(0.1, 1e-9, 1, 1, 1e9), lowest);
  EXPECT_EQ(gumbel_min_score(0.1, 0.2, 0, 1000, 10.0), lowest);  // ln 0
  EXPECT_EQ(gumbel_min_score(0.1, 0.0, 1, 100, 10.0), highest);  // inf x 0: nan
}

// The gapped parameters, estimated by the island method.

BaseFreq uniform_freq() { return make_base_freq({1, 1, 1, 1}, {1, 1, 1, 1}); }

// Smaller simulations than the default: for the properties that hold at
// any size, and a quarter of the default for accuracy at a lower cost.
IslandPlan small_plan() {
  IslandPlan plan;
  plan.length = 512;
  plan.jobs = 8;
  plan.fit_islands = 1500;
  return plan;
}

IslandPlan quarter_plan() {
  IslandPlan plan;
  plan.length = 1024;
  plan.fit_islands = 3000;
  return plan;
}

ScoringSystem with_gaps(int32_t open, int32_t extend) {
  ScoringSystem s = default_scoring_system();
  set_gap_costs(s, open, extend);
  return s;
}

// The same system and composition give the same estimate, bit for bit,
// whatever the number of threads; another seed gives another sample.
TEST(IslandGumbel, FixedSeedGivesTheSameEstimateOnAnyThreads) {
  const ScoringSystem s = default_scoring_system();
  IslandPlan one = small_plan();
  one.threads = 1;
  IslandPlan three = small_plan();
  three.threads = 3;
  const IslandEstimate a = estimate_gapped_gumbel(s, uniform_freq(), one);
  const IslandEstimate b = estimate_gapped_gumbel(s, uniform_freq(), three);
  EXPECT_EQ(a.lambda, b.lambda);
  EXPECT_EQ(a.k, b.k);
  EXPECT_EQ(a.islands, b.islands);
  EXPECT_EQ(a.cutoff, b.cutoff);
  IslandPlan other = small_plan();
  other.seed += 1;
  EXPECT_NE(estimate_gapped_gumbel(s, uniform_freq(), other).lambda, a.lambda);
}

// Gap costs no alignment can afford leave ungapped alignments, whose Lambda
// and K are known exactly; with the default gaps Lambda falls well below the
// ungapped 0.178, to about 0.123 (K about 0.02) for a uniform composition.
TEST(IslandGumbel, MatchesUngappedStatisticsWhenGapsCannotPay) {
  struct Case {
    int preset;
    std::array<uint32_t, 4> counts;
  };
  for (const Case& c : {Case{3, {1, 1, 1, 1}}, Case{2, {1, 1, 1, 1}}, Case{3, {35, 15, 15, 35}}}) {
    ScoringSystem s = default_scoring_system();
    select_preset(s, c.preset);
    const BaseFreq freq = make_base_freq(c.counts, c.counts);
    const PairProb p = make_pair_prob(freq);
    composition_adjust(s, p);
    const double lambda = compute_lambda(s, p);
    const double k = compute_k(s, p, lambda);
    set_gap_costs(s, -1000, -1000);
    const IslandEstimate ungapped = estimate_gapped_gumbel(s, freq, quarter_plan());
    EXPECT_NEAR(ungapped.lambda / lambda, 1.0, 0.03) << c.preset;
    EXPECT_NEAR(ungapped.k / k, 1.0, 0.25) << c.preset;
    EXPECT_GT(ungapped.islands, 2000);
  }
  const IslandEstimate gapped = estimate_gapped_gumbel(default_scoring_system(), uniform_freq());
  EXPECT_GT(gapped.lambda, 0.118);
  EXPECT_LT(gapped.lambda, 0.129);
  EXPECT_GT(gapped.k, 0.012);
  EXPECT_LT(gapped.k, 0.032);
}

// Doubling every score and gap cost doubles every island peak: Lambda
// halves exactly and K stays, the lattice of step 2 being taken into account.
TEST(IslandGumbel, ScaledScoresScaleLambdaOnly) {
  const IslandEstimate base =
      estimate_gapped_gumbel(default_scoring_system(), uniform_freq(), small_plan());
  ScoringSystem doubled = default_scoring_system();
  set_costs(doubled, {10, -8, -6, -8});
  set_gap_costs(doubled, -32, -8);
  const IslandEstimate scaled = estimate_gapped_gumbel(doubled, uniform_freq(), small_plan());
  EXPECT_EQ(scaled.lattice, 2);
  EXPECT_EQ(scaled.cutoff, 2 * base.cutoff);
  EXPECT_EQ(scaled.islands, base.islands);
  EXPECT_DOUBLE_EQ(scaled.lambda, base.lambda / 2);
  EXPECT_NEAR(scaled.k / base.k, 1.0, 1e-9);
}

TEST(IslandGumbel, Failures) {
  // Free gaps: random local alignments grow with the sequences.
  EXPECT_EQ(failure_text([] {
              estimate_gapped_gumbel(with_gaps(0, 0), uniform_freq(), small_plan());
            }),
            "* Error : gapped Lambda and K cannot be estimated: with these gap costs, local "
            "alignments of random sequences grow with the sequences (no Gumbel law); raise the gap "
            "costs with -G, or leave out --gapped-stats\n");
  ScoringSystem huge = default_scoring_system();
  huge.matrix[CODE_A][CODE_C] = -70000;
  EXPECT_EQ(failure_text([&] { estimate_gapped_gumbel(huge, uniform_freq(), small_plan()); }),
            "* Error : gapped Lambda and K cannot be estimated: scores or gap costs beyond "
            "65536\n");
  // No Lambda at all: the ungapped message.
  ScoringSystem positive_mean = default_scoring_system();
  set_costs(positive_mean, {5, -1});
  EXPECT_NE(failure_text([&] { estimate_gapped_gumbel(positive_mean, uniform_freq()); })
                .find("Lambda value cannot be computed"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk
