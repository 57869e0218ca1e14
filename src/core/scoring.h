// Scoring system: a 32 x 32 substitution matrix indexed directly by
// nucleotide codes (so that alignment loops never translate a code), the
// four costs it is built from (match, transversion, transition, other), the
// affine gap costs (a gap of length L costs gap_open + (L - 1) gap_extend)
// and max_cost, the largest absolute value any build has written. Built from
// the defaults, rebuilt by -M, -C and -G as they are met, then rescaled once
// for the composition of the input files; read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/codes.h"

namespace vesk {

enum CostIndex { COST_MATCH = 0, COST_TRANSVERSION = 1, COST_TRANSITION = 2, COST_OTHER = 3 };

struct CostPreset {
  int32_t match, transversion, transition, other, gap_open, gap_extend;
};
constexpr int NB_PRESETS = 5;
constexpr int DEFAULT_PRESET = 3;
extern const CostPreset PRESETS[NB_PRESETS];

// Largest absolute value accepted for a -C element. Whether the scores of a
// run fit in 32 bits depends on the sequence lengths too: start-up checks it.
constexpr int32_t COST_LIMIT = 10000;

struct ScoringSystem {
  int32_t matrix[NB_CODES][NB_CODES] = {};  // matrix[first-sequence code][second-sequence code]
  int32_t costs[4] = {};                    // match, transversion, transition, other
  int32_t gap_open = 0;
  int32_t gap_extend = 0;
  int32_t max_cost = 0;     // raised by every build, never lowered
  int32_t full_matrix = 0;  // 1 when the last -C gave 16 values
  int32_t preset = DEFAULT_PRESET;
};

// The start-up system: preset 3 built (max_cost 5), gaps -16, -4.
ScoringSystem default_scoring_system();

// Fills every cell from costs: same letter ignoring case = match, same
// purine/pyrimidine class = transition, else transversion, among
// A C G T R Y (both cases); other for any other code. U and u copy T.
void build_matrix(ScoringSystem& scoring);
// v holds 16 values row by row in ACGT order; R scores as A, Y as C;
// unscored codes get -max_cost as it stands when the cell is filled.
void build_matrix16(ScoringSystem& scoring, const int32_t v[16]);
// -C with 1 to 4 or 16 values (the parser refuses other counts).
void set_costs(ScoringSystem& scoring, const std::vector<int32_t>& values);
// -G: both costs made non-positive (with a warning when one was positive).
void set_gap_costs(ScoringSystem& scoring, int32_t open, int32_t extend);
// -M k.
void select_preset(ScoringSystem& scoring, int k);

// Base frequencies: row 0 the first file, row 1 the second; columns A C G T.
using BaseFreq = std::array<std::array<double, 4>, 2>;
// pair_prob[i][j] = base_freq[0][i] x base_freq[1][j].
using PairProb = std::array<std::array<double, 4>, 4>;

BaseFreq make_base_freq(const std::array<uint32_t, 4>& first_counts,
                        const std::array<uint32_t, 4>& second_counts);
PairProb make_pair_prob(const BaseFreq& base_freq);

// The largest value of the matrix (0 when none is positive): no alignment of
// n pairs can score more than n times it.
int32_t largest_pair_score(const ScoringSystem& scoring);

// Rescales the A, C, G, T blocks (all four case combinations) for the
// composition; returns true when at least one cell changed.
bool composition_adjust(ScoringSystem& scoring, const PairProb& pair_prob);

// A rows x columns table of 32-bit integers in one allocation, row r at r x columns.
struct IntTable {
  int32_t rows = 0;
  int32_t columns = 0;
  std::vector<int32_t> values;
  int32_t* operator[](int32_t r) { return values.data() + static_cast<std::size_t>(r) * columns; }
  const int32_t* operator[](int32_t r) const {
    return values.data() + static_cast<std::size_t>(r) * columns;
  }
};
// Zero-filled; "itable" allocation error when the memory cannot be had.
IntTable make_int_table(int32_t rows, int32_t columns);

}  // namespace vesk
