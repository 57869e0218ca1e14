#include "core/scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fatal.h"

namespace vesk {

const CostPreset PRESETS[NB_PRESETS] = {
    {1, -3, -2, -3, -8, -2},
    {2, -3, -2, -3, -12, -4},
    {3, -3, -2, -3, -16, -4},
    {5, -4, -3, -4, -16, -4},
    {5, -4, -2, -4, -16, -4},
};

namespace {

constexpr int NB_BASES = 4;
constexpr int NB_FULL_MATRIX_VALUES = 16;
constexpr int NB_SIMPLE_COSTS = 4;
// Codes 0..5 (A C G T R Y) and their lower-case forms are scored by class.
constexpr uint8_t LAST_SCORED_CODE = CODE_Y;
constexpr uint8_t CASE_MASK = LOWER_CASE_OFFSET - 1;
// Pair probability of a uniform composition: 1/4 x 1/4.
constexpr double UNIFORM_PAIR_PROB = 1.0 / 16.0;
// Keeps the frequency logarithm finite when a pair never occurs.
constexpr double PAIR_PROB_OFFSET = 0.01;
constexpr double ROUNDING = 0.5;
// Rescaled scores are clamped into +-2^30: far beyond any usable score,
// and still clear of 32-bit overflow in the sums that read them.
constexpr double ADJUSTED_SCORE_LIMIT = static_cast<double>(1 << 30);
constexpr uint8_t CASE_OFFSETS[2] = {0, LOWER_CASE_OFFSET};

bool is_scored(int code) { return (code & CASE_MASK) <= LAST_SCORED_CODE; }

// |v| without overflow (the one unrepresentable case saturates).
int32_t safe_abs(int32_t v) {
  if (v >= 0) return v;
  if (v == std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::max();
  return -v;
}

// -|v|, always representable.
int32_t negative_abs(int32_t v) { return v > 0 ? -v : v; }

void write_cell(ScoringSystem& scoring, int a, int b, int32_t value) {
  scoring.matrix[a][b] = value;
  const int32_t magnitude = safe_abs(value);
  if (magnitude > scoring.max_cost) scoring.max_cost = magnitude;
}

// U and u score as T: their rows, then their columns, become copies of T's.
void copy_t_to_u(ScoringSystem& scoring) {
  const int u_codes[2] = {CODE_U, CODE_U + LOWER_CASE_OFFSET};
  for (int u : u_codes)
    for (int b = 0; b < NB_CODES; ++b) scoring.matrix[u][b] = scoring.matrix[CODE_T][b];
  for (int u : u_codes)
    for (int a = 0; a < NB_CODES; ++a) scoring.matrix[a][u] = scoring.matrix[a][CODE_T];
}

// New value of one A/C/G/T cell for a pair probability F:
//   diagonal:     d x |ln(F + 0.01) / ln(1/16)| + 0.5, truncated;
//   off-diagonal: d x |ln(1/16) / ln(F + 0.01)| - 0.5, truncated;
// clamped into +-ADJUSTED_SCORE_LIMIT (the factor is infinite when F + 0.01 = 1).
int32_t adjusted_score(int32_t d, double F, bool diagonal) {
  if (d == 0) return 0;
  const double log_f = std::log(F + PAIR_PROB_OFFSET);
  const double log_uniform = std::log(UNIFORM_PAIR_PROB);
  const double factor = diagonal ? std::fabs(log_f / log_uniform) : std::fabs(log_uniform / log_f);
  const double value = static_cast<double>(d) * factor + (diagonal ? ROUNDING : -ROUNDING);
  if (std::isnan(value)) return d;
  if (value >= ADJUSTED_SCORE_LIMIT) return static_cast<int32_t>(ADJUSTED_SCORE_LIMIT);
  if (value <= -ADJUSTED_SCORE_LIMIT) return -static_cast<int32_t>(ADJUSTED_SCORE_LIMIT);
  return static_cast<int32_t>(value);
}

}  // namespace

ScoringSystem default_scoring_system() {
  ScoringSystem scoring;
  select_preset(scoring, DEFAULT_PRESET);
  return scoring;
}

void build_matrix(ScoringSystem& scoring) {
  for (int a = 0; a < NB_CODES; ++a)
    for (int b = 0; b < NB_CODES; ++b) {
      int32_t value = scoring.costs[COST_OTHER];
      if (is_scored(a) && is_scored(b)) {
        if ((a & CASE_MASK) == (b & CASE_MASK))
          value = scoring.costs[COST_MATCH];
        else if (a % 2 == b % 2)
          value = scoring.costs[COST_TRANSITION];
        else
          value = scoring.costs[COST_TRANSVERSION];
      }
      write_cell(scoring, a, b, value);
    }
  copy_t_to_u(scoring);
}

void build_matrix16(ScoringSystem& scoring, const int32_t v[16]) {
  for (int a = 0; a < NB_CODES; ++a)
    for (int b = 0; b < NB_CODES; ++b) {
      if (is_scored(a) && is_scored(b))
        write_cell(scoring, a, b, v[NB_BASES * (a % NB_BASES) + (b % NB_BASES)]);
      else
        scoring.matrix[a][b] = -scoring.max_cost;
    }
  copy_t_to_u(scoring);
  scoring.full_matrix = 1;
}

// Counts other than 1..4 and 16 are refused by the command line and leave
// the system unchanged here.
void set_costs(ScoringSystem& scoring, const std::vector<int32_t>& values) {
  const std::size_t n = values.size();
  if (n == NB_FULL_MATRIX_VALUES) {
    for (int i = 0; i < NB_SIMPLE_COSTS; ++i) scoring.costs[i] = values[i];
    build_matrix16(scoring, values.data());
    return;
  }
  if (n < 1 || n > NB_SIMPLE_COSTS) return;
  for (std::size_t i = 0; i < n; ++i) scoring.costs[i] = values[i];
  int32_t* costs = scoring.costs;
  if (costs[COST_MATCH] < 0) {
    warning("match costs are converted into positive value");
    costs[COST_MATCH] = safe_abs(costs[COST_MATCH]);
  }
  if (costs[COST_TRANSVERSION] > 0 || costs[COST_TRANSITION] > 0 || costs[COST_OTHER] > 0) {
    warning("mismatch costs (transition/transversion/other) are converted into negative values");
    for (int i = COST_TRANSVERSION; i <= COST_OTHER; ++i) costs[i] = negative_abs(costs[i]);
  }
  if (n == 1) {
    const int32_t mismatch = -costs[COST_MATCH];
    costs[COST_TRANSVERSION] = costs[COST_TRANSITION] = costs[COST_OTHER] = mismatch;
  } else if (n == 2) {
    costs[COST_TRANSITION] = costs[COST_OTHER] = costs[COST_TRANSVERSION];
  } else if (n == 3) {
    costs[COST_OTHER] = costs[COST_TRANSVERSION];
  }
  scoring.full_matrix = 0;
  build_matrix(scoring);
}

void set_gap_costs(ScoringSystem& scoring, int32_t open, int32_t extend) {
  scoring.gap_open = open;
  scoring.gap_extend = extend;
  if (open > 0 || extend > 0) {
    warning("gaps costs are converted into negative values");
    scoring.gap_open = negative_abs(open);
    scoring.gap_extend = negative_abs(extend);
  }
}

// Preset numbers outside 0..4 are refused by the command line and ignored here.
void select_preset(ScoringSystem& scoring, int k) {
  if (k < 0 || k >= NB_PRESETS) return;
  const CostPreset& preset = PRESETS[k];
  scoring.costs[COST_MATCH] = preset.match;
  scoring.costs[COST_TRANSVERSION] = preset.transversion;
  scoring.costs[COST_TRANSITION] = preset.transition;
  scoring.costs[COST_OTHER] = preset.other;
  scoring.gap_open = preset.gap_open;
  scoring.gap_extend = preset.gap_extend;
  scoring.preset = k;
  scoring.full_matrix = 0;
  build_matrix(scoring);
}

// Each row is count / total; a file without any base counts as uniform.
// The total is a 64-bit sum, so that files beyond 2^32 bases keep true frequencies.
BaseFreq make_base_freq(const std::array<uint32_t, 4>& first_counts,
                        const std::array<uint32_t, 4>& second_counts) {
  BaseFreq freq{};
  const std::array<uint32_t, 4>* counts[2] = {&first_counts, &second_counts};
  for (int file = 0; file < 2; ++file) {
    std::array<uint64_t, 4> c{};
    uint64_t total = 0;
    for (int i = 0; i < NB_BASES; ++i) total += c[i] = (*counts[file])[i];
    if (total == 0) {
      c.fill(1);
      total = NB_BASES;
    }
    for (int i = 0; i < NB_BASES; ++i)
      freq[file][i] = static_cast<double>(c[i]) / static_cast<double>(total);
  }
  return freq;
}

PairProb make_pair_prob(const BaseFreq& base_freq) {
  PairProb prob{};
  for (int i = 0; i < NB_BASES; ++i)
    for (int j = 0; j < NB_BASES; ++j) prob[i][j] = base_freq[0][i] * base_freq[1][j];
  return prob;
}

bool composition_adjust(ScoringSystem& scoring, const PairProb& pair_prob) {
  bool changed = false;
  for (uint8_t row_offset : CASE_OFFSETS)
    for (uint8_t column_offset : CASE_OFFSETS) {
      const int u_row = CODE_U + row_offset;
      const int u_column = CODE_U + column_offset;
      for (int i = 0; i < NB_BASES; ++i)
        for (int j = 0; j < NB_BASES; ++j) {
          const int a = i + row_offset;
          const int b = j + column_offset;
          const int32_t d = scoring.matrix[a][b];
          const int32_t value = adjusted_score(d, pair_prob[i][j], i == j);
          if (value != d) changed = true;
          scoring.matrix[a][b] = value;
          if (i == CODE_T) scoring.matrix[u_row][b] = value;
          if (j == CODE_T) scoring.matrix[a][u_column] = value;
          if (i == CODE_T && j == CODE_T) scoring.matrix[u_row][u_column] = value;
        }
    }
  return changed;
}

int32_t largest_pair_score(const ScoringSystem& scoring) {
  int32_t largest = 0;
  for (const auto& row : scoring.matrix)
    for (int32_t value : row) largest = std::max(largest, value);
  return largest;
}

IntTable make_int_table(int32_t rows, int32_t columns) {
  if (rows < 0 || columns < 0) allocation_error("itable", "int_directtable");
  IntTable table;
  table.values =
      allocate_vector<int32_t>(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns),
                               0, "itable", "int_directtable");
  table.rows = rows;
  table.columns = columns;
  return table;
}

}  // namespace vesk
