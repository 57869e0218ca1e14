// K of the chance alignments the search reports, estimated by searching
// random pairs with the run's own settings: its fit, its minimum score and
// its independence from the number of threads.
#include "app/detection_gumbel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "app/driver.h"
#include "e2e/harness.h"
#include "e2e/planted.h"
#include "stats/gumbel.h"
#include "stats/island_gumbel.h"

namespace vesk {
namespace {

// A run context as start-up builds it for two random files of 30 kb and
// 40 kb, under -E max_evalue, with the gapped Lambda and K of its scoring.
class DetectionK : public ::testing::Test {
 protected:
  std::unique_ptr<RunContext> context_for(double max_evalue) {
    Settings settings;
    settings.files = {dir.write("q.fa", test::fasta_entry("q", test::random_dna(30000, 51))),
                      dir.write("t.fa", test::fasta_entry("t", test::random_dna(40000, 52)))};
    settings.max_evalue = max_evalue;
    ::testing::internal::CaptureStderr();
    std::unique_ptr<RunContext> context = start_up(settings);
    ::testing::internal::GetCapturedStderr();
    return context;
  }

  DetectionEstimate estimate(const RunContext& context, int32_t threads) {
    DetectionPlan plan;
    plan.query_length = plan.text_length = 65536;
    plan.tail_target = 40;
    plan.pairs_max = 24;
    plan.threads = threads;
    return estimate_detection_k(context, gapped.lambda, gapped.k, gapped.lattice,
                                SearchSpace{30000, 40000}, plan);
  }

  test::TempDir dir;
  IslandEstimate gapped =
      estimate_gapped_gumbel(default_scoring_system(), make_base_freq({1, 1, 1, 1}, {1, 1, 1, 1}));
};

TEST_F(DetectionK, SameEstimateOnAnyNumberOfThreads) {
  const std::unique_ptr<RunContext> context = context_for(10.0);
  const DetectionEstimate one = estimate(*context, 1);
  const DetectionEstimate four = estimate(*context, 4);
  EXPECT_EQ(one.k, four.k);
  EXPECT_EQ(one.tail, four.tail);
  EXPECT_EQ(one.pairs, four.pairs);
  EXPECT_EQ(one.min_score, four.min_score);
}

// The seeds find a few per cent of the chance gapped alignments; the
// pairs are searched at the run's minimum score for the K found, and the
// fit starts at the score of E-value 2; more of the chance alignments are
// found under a lower minimum score (-E 1000); below -E 10 the pairs are
// searched as at -E 10.
TEST_F(DetectionK, FitsTheShareOfChanceAlignmentsTheSearchFinds) {
  const std::unique_ptr<RunContext> context = context_for(10.0);
  const DetectionEstimate at_10 = estimate(*context, 2);
  EXPECT_GT(at_10.k, 0.002 * gapped.k);
  EXPECT_LT(at_10.k, 0.2 * gapped.k);
  EXPECT_GE(at_10.tail, 40);
  EXPECT_LT(at_10.pairs, 24);
  const int64_t m = 30000, n = 40000;
  EXPECT_NEAR(at_10.min_score, gumbel_min_score(at_10.k, gapped.lambda, m, n, 10.0), 2);
  EXPECT_NEAR(at_10.fit_score, gumbel_min_score(at_10.k, gapped.lambda, m, n, 2.0) + 1, 2);

  const DetectionEstimate at_1000 = estimate(*context_for(1000.0), 2);
  EXPECT_LT(at_1000.min_score, at_10.min_score - 30);
  EXPECT_GT(at_1000.k, 1.1 * at_10.k);

  const DetectionEstimate strict = estimate(*context_for(1e-5), 2);
  EXPECT_EQ(strict.k, at_10.k);
  EXPECT_EQ(strict.min_score, at_10.min_score);
}

// Few chance alignments in the tail (the pairs at their limit) are said:
// the K of the search is then uncertain.
TEST_F(DetectionK, AFewChanceAlignmentsMakeAnUncertainK) {
  const std::unique_ptr<RunContext> context = context_for(10.0);
  DetectionPlan plan;
  plan.query_length = plan.text_length = 16384;
  plan.tail_target = 10;
  plan.pairs_max = 24;
  const DetectionEstimate few = estimate_detection_k(*context, gapped.lambda, gapped.k,
                                                     gapped.lattice, SearchSpace{30000, 40000},
                                                     plan);
  ASSERT_LT(few.tail, RELIABLE_TAIL);
  const std::string warning = uncertain_k_warning(few);
  EXPECT_NE(warning.find("rests on " + std::to_string(few.tail) + " chance alignment"),
            std::string::npos)
      << warning;
  EXPECT_NE(warning.find("uncertain by about"), std::string::npos) << warning;
  EXPECT_EQ(uncertain_k_warning(estimate(*context, 2)), "");
}

// A search space too large for its own minimum score to be reached has
// its K carried from two lower minimum scores, to the minimum score that
// K gives the run; it stays near the K measured at that minimum score
// (with more pairs allowed), and the same on any number of threads.
TEST_F(DetectionK, LargeSearchSpaceCarriesKFromLowerMinimumScores) {
  const std::unique_ptr<RunContext> context = context_for(10.0);
  const SearchSpace large{150000, 200000};
  DetectionPlan plan;
  plan.query_length = plan.text_length = 65536;
  plan.tail_target = 40;
  plan.pairs_max = 24;
  plan.threads = 4;
  const DetectionEstimate carried =
      estimate_detection_k(*context, gapped.lambda, gapped.k, gapped.lattice, large, plan);
  ASSERT_EQ(carried.carried_levels, 2);
  EXPECT_LT(carried.lowest_level, carried.highest_level);
  EXPECT_LT(carried.highest_level, carried.min_score);
  EXPECT_NEAR(carried.min_score,
              gumbel_min_score(carried.k, gapped.lambda, large.m, large.n, 10.0), 1);
  EXPECT_GT(carried.spread, 0.0);
  EXPECT_NE(describe_detection(carried, gapped.k).find("carried to the minimum score " +
                                                       std::to_string(carried.min_score)),
            std::string::npos);

  plan.threads = 1;
  const DetectionEstimate one_thread =
      estimate_detection_k(*context, gapped.lambda, gapped.k, gapped.lattice, large, plan);
  EXPECT_EQ(one_thread.k, carried.k);
  EXPECT_EQ(one_thread.pairs, carried.pairs);

  plan.threads = 4;
  plan.pairs_max = 160;
  const DetectionEstimate measured =
      estimate_detection_k(*context, gapped.lambda, gapped.k, gapped.lattice, large, plan);
  ASSERT_EQ(measured.carried_levels, 0);
  EXPECT_NEAR(std::log(carried.k / measured.k), 0.0, 0.5)
      << carried.k << " carried, " << measured.k << " measured";
}

// A small search space needs few cells for its tail: its pairs are
// shorter than the plan's, and still enough of them are searched.
TEST_F(DetectionK, SmallSearchSpaceSearchesShorterPairs) {
  const std::unique_ptr<RunContext> context = context_for(10.0);
  DetectionPlan plan;
  plan.tail_target = 40;
  plan.threads = 4;
  const DetectionEstimate small = estimate_detection_k(*context, gapped.lambda, gapped.k,
                                                       gapped.lattice, SearchSpace{30000, 40000},
                                                       plan);
  EXPECT_LT(small.query_length, plan.query_length);
  EXPECT_GE(small.query_length, 16384);
  EXPECT_EQ(small.text_length, small.query_length);
  EXPECT_GE(small.tail, 40);
}

}  // namespace
}  // namespace vesk
