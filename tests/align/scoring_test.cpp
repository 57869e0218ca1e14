/*
 * Pins down how a scoring system is filled and then changed: a short cost list, sixteen base-pair
 * values or a preset sets the matrix, and base frequencies, multiplied into pair probabilities,
 * rescale its A, C, G and T cells. The scoring cases start from default_scoring_system and apply
 * the setters in sequence, so state such as max_cost carries over from one call to the next. Cells
 * are read by letter through LETTER_TO_CODE, and several cases end by checking that U still scores
 * as T. The integer table is tested on its own at the end.
 */
#include "core/scoring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fatal.h"

namespace vesk {
namespace {

// The cast keeps the table index non-negative on platforms where char is signed.
int code(char letter) { return LETTER_TO_CODE[static_cast<unsigned char>(letter)]; }

// The first letter picks the row and the second the column; the order matters once sixteen values
// make the matrix asymmetric.
int32_t cell(const ScoringSystem& s, char a, char b) { return s.matrix[code(a)][code(b)]; }

// Every row and column of U and u must equal T's.
void expect_u_scores_as_t(const ScoringSystem& s) {
  for (int x = 0; x < NB_CODES; ++x)
    for (char u : {'U', 'u'}) {
      EXPECT_EQ(s.matrix[code(u)][x], s.matrix[CODE_T][x]) << u << " row, column " << x;
      EXPECT_EQ(s.matrix[x][code(u)], s.matrix[x][CODE_T]) << u << " column, row " << x;
    }
}

// Runs f and returns what it wrote on standard error.
template <class F>
std::string stderr_of(F f) {
  // GetCapturedStderr ends the capture that CaptureStderr begins, so f has to return normally and
  // must not call stderr_of itself.
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// The warnings are compared as whole strings, so the space before the newline counts too.
const char* const MATCH_WARNING = "* Warning : \"match costs are converted into positive value\" \n";
const char* const MISMATCH_WARNING =
    "* Warning : \"mismatch costs (transition/transversion/other) are converted into negative "
    "values\" \n";

TEST(ScoringMatrix, DefaultSystem) {
  const ScoringSystem s = default_scoring_system();
  struct Case { char a, b; int32_t score; };
  // Under plain costs R and Y are codes of their own: R/R is a match, but A/R and C/Y score as
  // transitions and R/Y as a transversion. Sixteen values treat these two letters differently.
  const Case cases[] = {
      {'A', 'A', 5},  {'A', 'G', -3}, {'C', 'T', -3}, {'A', 'C', -4}, {'A', 'T', -4},
      {'C', 'G', -4}, {'G', 'T', -4}, {'N', 'A', -4}, {'A', 'N', -4}, {'N', 'N', -4},
      {'U', 'T', 5},  {'U', 't', 5},  {'u', 'U', 5},  {'A', 'R', -3}, {'C', 'Y', -3},
      {'R', 'Y', -4}, {'R', 'R', 5},  {'a', 'A', 5},  {'g', 'a', -3}, {'k', 'A', -4},
      {'U', 'A', -4}, {'A', 'u', -4}, {'U', 'C', -3}, {'B', 'b', -4},
  };
  for (const Case& c : cases) EXPECT_EQ(cell(s, c.a, c.b), c.score) << c.a << "/" << c.b;
  EXPECT_EQ(s.max_cost, 5);
  EXPECT_EQ(s.gap_open, -16);
  EXPECT_EQ(s.gap_extend, -4);
  EXPECT_EQ(s.preset, DEFAULT_PRESET);
  EXPECT_EQ(s.full_matrix, 0);
  expect_u_scores_as_t(s);
}

TEST(ScoringCosts, NormalisationAndFilling) {
  struct Case {
    std::vector<int32_t> values;
    int32_t match, transversion, transition, other;
    std::string warnings;
  };
  // Values come in the order match, transversion, transition, other. A missing transition or other
  // takes the transversion, so {-2, 3, 1} gives other = -3. A single value serves for all four:
  // {-5} becomes match 5 and mismatches -5, with a warning for the match only.
  const Case cases[] = {
      {{5, -4}, 5, -4, -4, -4, ""},
      {{-5}, 5, -5, -5, -5, MATCH_WARNING},
      {{5, 4}, 5, -4, -4, -4, MISMATCH_WARNING},
      {{-2, 3, 1}, 2, -3, -1, -3, std::string(MATCH_WARNING) + MISMATCH_WARNING},
      {{6, -1, -2, -7}, 6, -1, -2, -7, ""},
      {{-COST_LIMIT, COST_LIMIT}, COST_LIMIT, -COST_LIMIT, -COST_LIMIT, -COST_LIMIT,
       std::string(MATCH_WARNING) + MISMATCH_WARNING},
  };
  for (const Case& c : cases) {
    ScoringSystem s = default_scoring_system();
    EXPECT_EQ(stderr_of([&] { set_costs(s, c.values); }), c.warnings);
    EXPECT_EQ(s.costs[COST_MATCH], c.match);
    EXPECT_EQ(s.costs[COST_TRANSVERSION], c.transversion);
    EXPECT_EQ(s.costs[COST_TRANSITION], c.transition);
    EXPECT_EQ(s.costs[COST_OTHER], c.other);
    EXPECT_EQ(cell(s, 'G', 'g'), c.match);
    EXPECT_EQ(cell(s, 'A', 'C'), c.transversion);
    EXPECT_EQ(cell(s, 'a', 'G'), c.transition);
    EXPECT_EQ(cell(s, 'N', 'T'), c.other);
    EXPECT_EQ(s.full_matrix, 0);
    expect_u_scores_as_t(s);
  }
}

TEST(ScoringCosts, SixteenValuesGiveTheMatrixByHand) {
  ScoringSystem s = default_scoring_system();
  std::vector<int32_t> v(16);
  // The pattern has period 5 against rows of 4, so v[1] = -3 and v[4] = 0 differ and a transposed
  // matrix would fail the checks below.
  for (int i = 0; i < 16; ++i) v[i] = i % 5 - 4;  // -4..0, all |v| <= 5
  set_costs(s, v);
  EXPECT_EQ(s.full_matrix, 1);
  // No value exceeds the default maximum of 5, so it stands, and the unscored letters below get
  // -5.
  EXPECT_EQ(s.max_cost, 5);
  // The costs array takes the first four values as they come, here simply the A row of the matrix,
  // without the sign changes of a short list.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.costs[i], v[i]);
  const char bases[] = "ACGT";
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(cell(s, bases[r], bases[c]), v[4 * r + c]);
      EXPECT_EQ(s.matrix[r + LOWER_CASE_OFFSET][c], v[4 * r + c]);
    }
  EXPECT_EQ(cell(s, 'R', 'Y'), v[1]);   // R as A, Y as C
  EXPECT_EQ(cell(s, 'y', 'r'), v[4]);
  EXPECT_EQ(cell(s, 'Y', 'T'), v[7]);
  for (char other : {'N', 'K', 'B', 'n', 'w'}) {
    EXPECT_EQ(cell(s, other, 'A'), -5) << other;
    EXPECT_EQ(cell(s, 'C', other), -5) << other;
  }
  expect_u_scores_as_t(s);
}

// An unscored cell gets -max_cost as it stands when the cell is filled: a
// large value late in the visit only reaches the cells after it.
TEST(ScoringCosts, SixteenValuesRaiseMaxCostInVisitOrder) {
  ScoringSystem s = default_scoring_system();
  std::vector<int32_t> v(16, -1);
  v[15] = 9;  // T/T, first met at row T, column T
  set_costs(s, v);
  EXPECT_EQ(s.max_cost, 9);
  // Row A is filled while max_cost is still 5. In row T, the T column raises it to 9 before the N
  // column is reached.
  EXPECT_EQ(cell(s, 'A', 'N'), -5);
  EXPECT_EQ(cell(s, 'T', 'N'), -9);
  EXPECT_EQ(cell(s, 'U', 'U'), 9);
}

TEST(ScoringCosts, MaxCostIsNeverLowered) {
  ScoringSystem s = default_scoring_system();
  // max_cost follows the largest absolute value, here that of the mismatch, 20. Preset 3 then
  // replaces the cells but leaves this maximum in place.
  set_costs(s, {10, -20});
  EXPECT_EQ(s.max_cost, 20);
  select_preset(s, 3);
  EXPECT_EQ(s.max_cost, 20);
  EXPECT_EQ(cell(s, 'A', 'A'), 5);
  EXPECT_EQ(cell(s, 'A', 'G'), -3);
  EXPECT_EQ(s.preset, 3);
}

TEST(ScoringCosts, PresetsAndGaps) {
  ScoringSystem s = default_scoring_system();
  // Starting from a full matrix shows that a preset clears full_matrix and overwrites the cells,
  // since all sixteen base pairs scored 1 before.
  set_costs(s, std::vector<int32_t>(16, 1));
  select_preset(s, 0);
  EXPECT_EQ(s.full_matrix, 0);
  EXPECT_EQ(cell(s, 'A', 'A'), 1);
  EXPECT_EQ(cell(s, 'A', 'C'), -3);
  EXPECT_EQ(cell(s, 'C', 'T'), -2);
  EXPECT_EQ(cell(s, 'N', 'C'), -3);
  EXPECT_EQ(s.gap_open, -8);
  EXPECT_EQ(s.gap_extend, -2);

  EXPECT_EQ(stderr_of([&] { set_gap_costs(s, -10, 3); }),
            "* Warning : \"gaps costs are converted into negative values\" \n");
  EXPECT_EQ(s.gap_open, -10);
  EXPECT_EQ(s.gap_extend, -3);
  // Zero is accepted as a gap cost without a warning; only a positive value is negated.
  EXPECT_EQ(stderr_of([&] { set_gap_costs(s, -7, 0); }), "");
  EXPECT_EQ(s.gap_open, -7);
  EXPECT_EQ(s.gap_extend, 0);
}

TEST(ScoringComposition, FrequenciesAndPairs) {
  const BaseFreq f = make_base_freq({1, 3, 0, 4}, {0, 0, 0, 0});
  EXPECT_DOUBLE_EQ(f[0][0], 0.125);
  EXPECT_DOUBLE_EQ(f[0][1], 0.375);
  EXPECT_DOUBLE_EQ(f[0][2], 0.0);
  EXPECT_DOUBLE_EQ(f[0][3], 0.5);
  for (double x : f[1]) EXPECT_DOUBLE_EQ(x, 0.25);  // no base at all: uniform
  const PairProb p = make_pair_prob(f);
  // Rows belong to the first file and columns to the second: T in the first has 0.5 and C in the
  // second 0.25, giving 0.125.
  EXPECT_DOUBLE_EQ(p[3][1], 0.125);
  EXPECT_DOUBLE_EQ(p[1][0], 0.375 * 0.25);

  // Totals beyond 2^32 bases keep true frequencies.
  const BaseFreq big = make_base_freq({0xffffffffU, 0xffffffffU, 0, 0}, {1, 1, 1, 1});
  // The true total is 2 x (2^32 - 1). A 32-bit sum would wrap to 2^32 - 2 and give a frequency
  // near 1 instead of 0.5.
  EXPECT_DOUBLE_EQ(big[0][0], 0.5);
}

TEST(ScoringComposition, UniformCompositionChangesNothing) {
  ScoringSystem s = default_scoring_system();
  const ScoringSystem before = s;
  // The false result reports that no cell changed; the loop below confirms it over all codes.
  EXPECT_FALSE(composition_adjust(s, make_pair_prob(make_base_freq({7, 7, 7, 7}, {2, 2, 2, 2}))));
  for (int a = 0; a < NB_CODES; ++a)
    for (int b = 0; b < NB_CODES; ++b) EXPECT_EQ(s.matrix[a][b], before.matrix[a][b]);
}

TEST(ScoringComposition, AtRichFilesRescaleEveryCaseBlock) {
  ScoringSystem s = default_scoring_system();
  const ScoringSystem before = s;
  EXPECT_TRUE(composition_adjust(s, make_pair_prob(make_base_freq({35, 15, 15, 35}, {35, 15, 15, 35}))));
  struct Case { char a, b; int32_t score; };
  // With 0.01 added to each pair probability, a match is multiplied by ln(p + 0.01) / ln(1/16) and
  // a mismatch by the inverse, then rounded. A/A: 0.1225 gives 0.729 x 5 = 3.6, so 4. A/T: 1.372 x
  // -4 = -5.5, cut to -5. A/C: 0.0525 + 0.01 is exactly 1/16, so the score stays -4.
  const Case cases[] = {
      {'A', 'A', 4},  {'T', 'T', 4},  {'C', 'C', 6},  {'G', 'G', 6},  {'A', 'T', -5},
      {'T', 'A', -5}, {'C', 'G', -3}, {'G', 'C', -3}, {'A', 'C', -4}, {'C', 'A', -4},
      {'A', 'G', -3}, {'G', 'A', -3}, {'C', 'T', -3}, {'T', 'C', -3}, {'G', 'T', -4},
      {'T', 'G', -4},
  };
  for (const Case& c : cases)
    for (int row_case : {0, 16})
      for (int column_case : {0, 16})
        EXPECT_EQ(s.matrix[code(c.a) + row_case][code(c.b) + column_case], c.score)
            << c.a << "/" << c.b << " " << row_case << column_case;
  expect_u_scores_as_t(s);
  // R, Y, unscored codes, costs and max_cost are left alone.
  for (char x : {'R', 'Y', 'N', 'r', 'k'})
    for (int b = 0; b < NB_CODES; ++b) {
      // Both directions are checked, because a rescaling that reached these codes could touch the
      // row and miss the column.
      EXPECT_EQ(s.matrix[code(x)][b], before.matrix[code(x)][b]);
      EXPECT_EQ(s.matrix[b][code(x)], before.matrix[b][code(x)]);
    }
  EXPECT_EQ(s.max_cost, 5);
  EXPECT_EQ(s.costs[COST_MATCH], 5);
}

// F + 0.01 = 1 makes the mismatch factor infinite; F near it makes it huge.
TEST(ScoringComposition, ExtremeFactorsAreClamped) {
  constexpr int32_t limit = 1 << 30;
  const double one_minus = 1.0 - 0.01;
  // The test relies on this sum rounding to exactly 1, whose logarithm is 0; otherwise the A/C
  // factor would be finite.
  ASSERT_EQ(one_minus + 0.01, 1.0);
  PairProb p{};
  p[0][1] = one_minus;              // A/C: infinite factor
  p[1][0] = one_minus - 1e-15;      // C/A: factor around 1e13
  p[2][2] = 1.0;                    // G/G: ordinary
  ScoringSystem s = default_scoring_system();
  EXPECT_TRUE(composition_adjust(s, p));
  // The clamp keeps the product within int32_t: converting an infinite or oversized double to an
  // integer is undefined in C++.
  EXPECT_EQ(cell(s, 'A', 'C'), -limit);
  EXPECT_EQ(cell(s, 'c', 'a'), -limit);
  EXPECT_EQ(cell(s, 'G', 'G'), 0);  // |ln 1.01 / ln(1/16)| x 5 + 0.5 = 0.52

  // A zero score stays zero under an infinite factor (never 0 x inf).
  ScoringSystem big = default_scoring_system();
  set_costs(big, {COST_LIMIT, 0});
  PairProb q{};
  // The tiny probability vanishes beside the added 0.01, so the factor is ln(0.01) / ln(1/16) =
  // 1.661, about the largest a match can get.
  q[3][3] = 1e-300;  // diagonal factor about 1.66
  for (int i = 0; i < 4; ++i) q[0][i] = one_minus;
  composition_adjust(big, q);
  EXPECT_EQ(cell(big, 'T', 'T'), 16610);
  EXPECT_EQ(cell(big, 'A', 'C'), 0);
}

TEST(ScoringTable, IntDirectTable) {
  IntTable t = make_int_table(3, 5);
  ASSERT_EQ(t.values.size(), 15u);
  t[2][4] = 7;
  // Rows lie one after another in a single vector: row 2, column 4 is element 2 x 5 + 4 = 14.
  EXPECT_EQ(t.values[14], 7);
  EXPECT_EQ(t[1] - t[0], 5);
  try {
    make_int_table(-1, 4);
    // Reached only if the negative row count is accepted; a Fatal is expected instead, carrying
    // the message and exit status checked below.
    FAIL() << "no failure";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.text, "* Allocation Error :\"itable\", function \"int_directtable()\"\n");
    EXPECT_EQ(f.status, 1);
  }
}

}  // namespace
}  // namespace vesk
