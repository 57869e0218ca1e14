// The banded DP behind the bridge and the end extensions, shared by the
// portable loops (here, templates run by align/xdrop.cpp) and the AVX2
// kernels of the bridge and of the end extensions (align/band_dp_avx2.cpp),
// which must compute the same values: the randomized tests of
// tests/align/test_xdrop.cpp run them against a plain full-matrix DP and
// against the loops. Internal to the align stage.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "align/xdrop.h"

namespace vesk::banded {

constexpr int NB_BAND_ROWS = 4;  // H and E of the previous and of the current row

// A score computed in 64 bits, stored in a 32-bit cell: everything below
// MINUS_INFINITY is unreachable and kept at MINUS_INFINITY, so that adding
// scores to dead cells never runs away.
inline int32_t store(int64_t value) {
  if (value < MINUS_INFINITY) return MINUS_INFINITY;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

inline int32_t saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Cost of a gap of `length` residues (length >= 1).
inline int64_t gap_cost(const ScoringSystem& scoring, int64_t length) {
  return scoring.gap_open + (length - 1) * scoring.gap_extend;
}

// One sequence of a banded DP seen from the anchor: residue k (k >= 1) is
// the k-th one to the right of the anchor (step +1) or to the left of it
// (step -1).
struct Axis {
  const uint8_t* sequence;
  int32_t anchor;
  int32_t length;  // residues available beyond the anchor
  int32_t step;
  const uint8_t* residue(int32_t k) const {
    return step > 0 ? sequence + anchor + (k - 1) : sequence + anchor - k;
  }
};

// The banded DP of one operation, in the frame of its row sequence R and
// column sequence C (either may be A). Cell (r, c) pairs the first r
// residues of R with the first c of C; a band position o (= c - r) lies in
// [lo, hi] and holds cell (r, r + o) in row r.
struct Band {
  const ScoringSystem& scoring;
  Axis row, column;
  bool rows_along_a;
  int32_t lo, hi;
  int32_t threshold;  // pruning threshold c
  int32_t* cells;     // NB_BAND_ROWS x (hi - lo + 1)
  bool exclude_self_pairs;  // a residue against itself scores MINUS_INFINITY
  PairScoreBytes* score_bytes = nullptr;  // the kernels' byte tables (null: their own)
};

// The band position where a residue meets itself (the same address in both
// sequences): the same on every row, as both axes move alike; -1 when no
// residue can, or self pairs are allowed.
inline int32_t self_pair_position(const Band& band) {
  if (!band.exclude_self_pairs) return -1;
  const int64_t apart =
      static_cast<int64_t>(reinterpret_cast<uintptr_t>(band.row.sequence + band.row.anchor) -
                           reinterpret_cast<uintptr_t>(band.column.sequence + band.column.anchor));
  const int64_t position = (band.row.step > 0 ? apart : -apart) - band.lo;
  return position >= 0 && position <= band.hi - band.lo ? static_cast<int32_t>(position) : -1;
}

// Runs the rows of the band; on_match(r, c, H) sees every H computed, in
// the order of computation (row by row, increasing band position).
// Returns false when the live range shrank to the centre alone (the DP
// stopped early); otherwise the last row's H and E are at `last_h` and
// `last_e`, indexed by band position - lo.
//
// Recurrences (r, c >= 1 unless stated; s the pair score, MINUS_INFINITY
// for a residue against itself):
//   H(0, 0) = 0, E(0, 0) = -inf; row 0 at o != 0: H = -inf,
//   E = gap_open + (o - 1) gap_extend inside the rectangle;
//   H(r, c) = max(H(r-1, c-1), E(r-1, c-1)) + s(r, c);
//   E(r, c) = max(H(r-1, c) + gap_open, E(r-1, c) + gap_extend,
//                 H(r, c-1) + gap_open, E(r, c-1) + gap_extend), c >= 0;
// cells outside 0..LR x 0..LC are -inf in both states. E is one gap state
// for both sequences, so a gap in one may follow a gap in the other at the
// extension cost.
// Pruning with threshold c, after the H values of a row and before its E
// values: from the lowest live position upward while below the centre,
// and from the highest downward while above it, a position whose H is
// below c in this row and in the previous one dies (both rows set to
// -inf) and is never computed again. A low position is only tested once
// its cell of the previous row lies inside the rectangle (c >= 0): the
// lower band positions reach the rectangle r rows late, and testing their
// not-yet-reachable cells would kill that whole side of the band at row 1.
//
// The loops below are specialised on the frame (RowsAlongA: the pair score
// of row residue x and column residue y is matrix[x][y], else matrix[y][x])
// and on the direction of both axes (Step): a row fetches its residue and
// its line of pair scores once, the column residues are walked by pointer,
// and the cells outside the rectangle are set apart from the loop instead
// of being tested one by one. Every value is computed as before.
template <bool RowsAlongA, int Step, class OnMatch>
bool run_band_in_frame(const Band& band, OnMatch on_match, const int32_t*& last_h,
                       const int32_t*& last_e) {
  const int32_t width = band.hi - band.lo + 1;
  const int32_t centre = -band.lo;
  const int64_t gap_open = band.scoring.gap_open;
  const int64_t gap_extend = band.scoring.gap_extend;
  const int32_t LR = band.row.length, LC = band.column.length;
  const int32_t lo = band.lo;
  // Pair score of x against y: scores_of_x[*y * SCORE_STRIDE].
  constexpr std::ptrdiff_t SCORE_STRIDE = RowsAlongA ? 1 : NB_CODES;
  const int32_t* const matrix = &band.scoring.matrix[0][0];
  int32_t* hp = band.cells;
  int32_t* ep = hp + width;
  int32_t* hc = ep + width;
  int32_t* ec = hc + width;

  for (int32_t p = 0; p < width; ++p) {
    const int32_t o = lo + p;
    hp[p] = o == 0 ? 0 : MINUS_INFINITY;
    ep[p] = (o > 0 && o <= LC) ? store(gap_cost(band.scoring, o)) : MINUS_INFINITY;
  }

  int32_t live_lo = 0, live_hi = width - 1;
  const auto kill = [&](int32_t p) { hp[p] = ep[p] = hc[p] = ec[p] = MINUS_INFINITY; };
  for (int32_t r = 1; r <= LR; ++r) {
    // H: cells with 1 <= c <= LC, c = r + lo + p.
    const int32_t h_from = std::max(live_lo, 1 - r - lo);
    const int32_t h_to = std::min(live_hi, LC - r - lo);
    int32_t p = live_lo;
    for (; p < h_from && p <= live_hi; ++p) hc[p] = MINUS_INFINITY;
    if (p <= h_to) {
      const uint8_t* x = band.row.residue(r);
      const int32_t* scores_of_x = RowsAlongA ? matrix + *x * NB_CODES : matrix + *x;
      // Column residue c is column_base[Step > 0 ? c - 1 : -c].
      const uint8_t* const column_base = band.column.sequence + band.column.anchor;
      const int32_t first_index = Step > 0 ? r + lo - 1 : -(r + lo);
      const uint8_t* const y_from = column_base + (first_index + Step * p);
      const uint8_t* const y_to = column_base + (first_index + Step * h_to);
      // A residue against itself (a self comparison) scores MINUS_INFINITY;
      // that can only happen when x lies among the row's column residues.
      const bool may_meet_itself =
          band.exclude_self_pairs &&
          (Step > 0 ? (y_from <= x && x <= y_to) : (y_to <= x && x <= y_from));
      if (may_meet_itself) {
        for (; p <= h_to; ++p) {
          const uint8_t* y = column_base + (first_index + Step * p);
          const int64_t score = x == y ? MINUS_INFINITY : scores_of_x[*y * SCORE_STRIDE];
          hc[p] = store(static_cast<int64_t>(std::max(hp[p], ep[p])) + score);
          on_match(r, r + lo + p, hc[p]);
        }
      } else {
        for (; p <= h_to; ++p) {
          const uint8_t* y = column_base + (first_index + Step * p);
          hc[p] =
              store(static_cast<int64_t>(std::max(hp[p], ep[p])) + scores_of_x[*y * SCORE_STRIDE]);
          on_match(r, r + lo + p, hc[p]);
        }
      }
    }
    for (; p <= live_hi; ++p) hc[p] = MINUS_INFINITY;

    while (live_lo < centre && r - 1 + lo + live_lo >= 0 && hc[live_lo] < band.threshold &&
           hp[live_lo] < band.threshold)
      kill(live_lo++);
    while (live_hi > centre && hc[live_hi] < band.threshold && hp[live_hi] < band.threshold)
      kill(live_hi--);
    if (live_lo == centre && live_hi == centre) return false;

    // E: cells with 0 <= c <= LC.
    const int32_t e_from = std::max(live_lo, -r - lo);
    const int32_t e_to = std::min(live_hi, LC - r - lo);
    p = live_lo;
    for (; p < e_from && p <= live_hi; ++p) ec[p] = MINUS_INFINITY;
    // E(p) from the row above at p + 1 (when p + 1 < width) and from the
    // left at p - 1 (when p > 0): the two edges of the band are peeled off
    // so that the inner cells need no test.
    const auto from_above = [&](int32_t q) {
      return std::max<int64_t>(hp[q + 1] + gap_open, ep[q + 1] + gap_extend);
    };
    if (p == 0 && p <= e_to) {
      ec[0] = store(width > 1 ? from_above(0) : MINUS_INFINITY);
      ++p;
    }
    const int32_t inner_to = std::min(e_to, width - 2);
    if (p <= inner_to) {
      int64_t left_h = hc[p - 1], left_e = ec[p - 1];
      for (; p <= inner_to; ++p) {
        const int64_t e = std::max(std::max(from_above(p), left_h + gap_open), left_e + gap_extend);
        ec[p] = store(e);
        left_h = hc[p];
        left_e = ec[p];
      }
    }
    if (p <= e_to) {  // p = width - 1 > 0: nothing above-right
      ec[p] = store(std::max<int64_t>(hc[p - 1] + gap_open, ec[p - 1] + gap_extend));
      ++p;
    }
    for (; p <= live_hi; ++p) ec[p] = MINUS_INFINITY;
    std::swap(hp, hc);
    std::swap(ep, ec);
  }
  last_h = hp;
  last_e = ep;
  return true;
}

// Both axes of a band run in the same direction.
template <class OnMatch>
bool run_band(const Band& band, OnMatch on_match, const int32_t*& last_h, const int32_t*& last_e) {
  if (band.row.step > 0)
    return band.rows_along_a ? run_band_in_frame<true, 1>(band, on_match, last_h, last_e)
                             : run_band_in_frame<false, 1>(band, on_match, last_h, last_e);
  return band.rows_along_a ? run_band_in_frame<true, -1>(band, on_match, last_h, last_e)
                           : run_band_in_frame<false, -1>(band, on_match, last_h, last_e);
}

// How a run of the vector kernel below ended.
enum class KernelStatus { Completed, Stopped, Unsupported };

// What a kernel run gives back: the last row's H and E at `corner`.
struct KernelRun {
  int32_t corner_h = MINUS_INFINITY, corner_e = MINUS_INFINITY;
};

// The kernel when the parameters, the processor and the band allow it,
// else Unsupported: the portable loops must run. (It serves the bridges:
// the end extensions have a kernel of their own, below.)
KernelStatus run_band_fast(const Band& band, BandKernel kernel, int32_t corner, KernelRun& run);

// An upper bound of the bridge from the anchors of a and b (both step +1,
// a.length and b.length residues) in the band of half-width `half` about
// its two ends, that is of run_band's corner value in the frame
// xdrop_bridge sets up (rows along the shorter stretch, positions
// -half .. |LB - LA| + half), whatever its pruning threshold and self
// pairs: the same recurrences without pruning nor excluded pairs, in 16-bit
// cells along anti-diagonals (bridge_bound_avx2.cpp), about three times
// faster than the bridge kernel. UNKNOWN_BOUND when it cannot be computed
// here: without AVX2, for codes other than A, C, G and T, stretches longer
// than 256, bands wider than 32 positions, pair scores beyond +-127 or
// positive gap scores.
constexpr int32_t UNKNOWN_BOUND = std::numeric_limits<int32_t>::max();
int32_t bridge_upper_bound_fast(const ScoringSystem& scoring, const Axis& a, const Axis& b,
                                int32_t half);

// The limits of the 16-bit extension kernels (the argument is in
// band_dp_avx2.cpp): pair scores within +-NARROW_SCORE_LIMIT, gap costs
// within NARROW_GAP_LIMIT, at most NARROW_MAX_ROWS rows; a dead cell stays
// at or below DEAD_CEILING, a real one at or above NARROW_REAL_FLOOR unless
// the kernel gives up.
constexpr int32_t NARROW_SCORE_LIMIT = 63;
constexpr int32_t NARROW_LANES = 16;
constexpr int32_t NARROW_MAX_ROWS = 200;
constexpr int32_t NARROW_GAP_LIMIT = 255;
constexpr int16_t NARROW_DEAD = INT16_MIN;
constexpr int32_t NARROW_REAL_FLOOR = -16384;
constexpr int32_t NARROW_REAL_CEILING = 16383;
constexpr int32_t DEAD_CEILING = INT16_MIN + NARROW_MAX_ROWS * NARROW_SCORE_LIMIT;
static_assert(DEAD_CEILING + NARROW_SCORE_LIMIT < NARROW_REAL_FLOOR);
static_assert(NARROW_MAX_ROWS * NARROW_SCORE_LIMIT + (NARROW_LANES - 1) * NARROW_GAP_LIMIT <=
              INT16_MAX);

// What an extension gives back: best, raised to the highest H above it,
// and the first cell (r, c) of that H in the order of computation; r is -1
// while best was not raised.
struct ExtensionRun {
  int32_t best = 0;
  int32_t r = -1, c = -1;
};

// The DP of an end extension with an AVX2 kernel of 16-bit cells when the
// parameters, the processor and the band allow it (bands of up to 16
// positions, small scores), else Unsupported with run unchanged: the
// portable loops must run.
KernelStatus run_extension_fast(const Band& band, BandKernel kernel, ExtensionRun& run);

// Whether the band and best lie within the limits above (bands of at most
// NARROW_LANES positions): the pair scores are checked as they are read.
bool fits_narrow_kernel(const Band& band, int32_t best);

// run_extension_fast on the left (step -1) and the right (step +1)
// extension of a segment: side by side when both suit the kernel, with the
// results of two calls.
void run_extensions_fast(const Band& left, ExtensionRun& left_run, KernelStatus& left_status,
                         const Band& right, ExtensionRun& right_run, KernelStatus& right_status,
                         BandKernel kernel);

// An end extension run among others by run_extensions_in_lanes: its band
// (whose cells are not used) and best, and on return its run and status.
struct LaneJob {
  const Band* band = nullptr;
  ExtensionRun run;
  KernelStatus status = KernelStatus::Unsupported;
};

// Many end extensions at once, one per lane of a vector kernel of
// NARROW_LANES 16-bit lanes, a lane taking the next job as soon as its own
// has ended: each job gets the run and status run_extension_fast gives it,
// or Unsupported with its run unchanged wherever the lanes cannot be sure
// to match the loops (then the one-at-a-time path must run). The lanes
// take the jobs that share the first one's band positions, threshold and
// scoring system, and in which no residue can meet itself.
void run_extensions_in_lanes(LaneJob* jobs, std::size_t nb_jobs, BandKernel kernel);

}  // namespace vesk::banded
