// Ungapped block score, banded bridge and end extensions, greedy screens.
#include "align/xdrop.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vesk {

namespace {

constexpr int NB_BAND_ROWS = 4;  // H and E of the previous and of the current row

// A score computed in 64 bits, stored in a 32-bit cell: everything below
// MINUS_INFINITY is unreachable and kept at MINUS_INFINITY, so that adding
// scores to dead cells never runs away.
int32_t store(int64_t value) {
  if (value < MINUS_INFINITY) return MINUS_INFINITY;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

int32_t saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Cost of a gap of `length` residues (length >= 1).
int64_t gap_cost(const ScoringSystem& scoring, int64_t length) {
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
  bool rows_along_A;
  int32_t lo, hi;
  int32_t threshold;  // pruning threshold c
  int32_t* cells;     // NB_BAND_ROWS x (hi - lo + 1)
};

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
      const bool may_meet_itself = Step > 0 ? (y_from <= x && x <= y_to) : (y_to <= x && x <= y_from);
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
          hc[p] = store(static_cast<int64_t>(std::max(hp[p], ep[p])) + scores_of_x[*y * SCORE_STRIDE]);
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
        const int64_t e =
            std::max(std::max(from_above(p), left_h + gap_open), left_e + gap_extend);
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
    return band.rows_along_A ? run_band_in_frame<true, 1>(band, on_match, last_h, last_e)
                             : run_band_in_frame<false, 1>(band, on_match, last_h, last_e);
  return band.rows_along_A ? run_band_in_frame<true, -1>(band, on_match, last_h, last_e)
                           : run_band_in_frame<false, -1>(band, on_match, last_h, last_e);
}

// How a run of the vector kernel below ended.
enum class KernelStatus { Completed, Stopped, Unsupported };

// What a kernel run gives back: the last row's H and E at `corner`.
struct KernelRun {
  int32_t corner_h = MINUS_INFINITY, corner_e = MINUS_INFINITY;
};

#if defined(__x86_64__)
// The same DP with AVX2 in 32-bit cells, eight band positions (one block)
// at a time, for the scoring systems and bands of ordinary runs; the
// 64-bit loops above serve the others and the processors without AVX2.
//
// Limits: gap_open and gap_extend in [-KERNEL_SCORE_LIMIT, 0], every pair
// score read in [-KERNEL_SCORE_LIMIT, KERNEL_SCORE_LIMIT] (a residue
// against itself scores MINUS_INFINITY apart from that), at most
// KERNEL_MAX_ROWS rows, KERNEL_MAX_COLUMNS columns and KERNEL_MAX_WIDTH
// band positions. Then every cell lies in [MINUS_INFINITY,
// r KERNEL_SCORE_LIMIT] after row r (gaps cost, so only a pair score
// raises the best cell of a row), i.e. below 2^25; each sum adds one score,
// one gap cost or MINUS_INFINITY to a cell, so it lies in
// [2 MINUS_INFINITY, 2^26], and the biased values of the E scan below lie
// in [1, 2^26 - SCAN_BIAS] (|p gap_extend| < 2^23): no 32-bit sum
// overflows and the upper clamp of store() is never reached. A pair score
// beyond the limits makes the kernel give up (KernelStatus::Unsupported)
// before any result leaves it.
//
// E within a row: with A(p) = max(-inf, above(p), H(p - 1) + gap_open),
// E(p) = max(A(p), E(p - 1) + gap_extend) for p from e_from on, i.e.
// E(p) = max over k <= p of A(k) + (p - k) gap_extend
//      = p gap_extend + (prefix maximum of G(k) = A(k) - k gap_extend),
// the clamp at -inf commuting with it since gap_extend <= 0. G is biased by
// -SCAN_BIAS so that every value of the scan is positive and 0 is neutral;
// the prefix maximum takes log steps within a block, then the last lane of
// the block before.
//
// Memory: a lane outside the live range is -inf by definition, not by
// store: every block is masked by the live range as it is read, so that
// pruning writes nothing (a store into a block about to be read whole
// would stall it). H and E of a row are stored for the blocks of its live
// range only.
constexpr int32_t KERNEL_SCORE_LIMIT = 1 << 14;
constexpr int32_t KERNEL_MAX_ROWS = 1 << 11;
constexpr int32_t KERNEL_MAX_COLUMNS = KERNEL_MAX_ROWS + 512;
constexpr int32_t LANES = 8;
constexpr int32_t KERNEL_MAX_WIDTH = 63 * LANES;
constexpr int32_t COLUMN_PAD = 2 * LANES;  // codes before column 0 and after column LC
constexpr int32_t SCAN_BIAS = MINUS_INFINITY - 1;
constexpr int LOW_TO_HIGH_HALF = 0x08;      // _mm256_permute2x128_si256: [0, a.low]
constexpr int HIGH_AND_NEXT_LOW = 0x21;     // _mm256_permute2x128_si256: [a.high, b.low]
constexpr int BROADCAST_LAST_OF_HALF = 0xFF;  // _mm256_shuffle_epi32
constexpr int LOG_CODES = 5;                  // NB_CODES = 2^LOG_CODES
static_assert(NB_CODES == 1 << LOG_CODES);

// Whether the kernel may run the band at all (the pair scores are checked
// as they are read).
bool kernel_fits(const Band& band) {
  const ScoringSystem& s = band.scoring;
  const int64_t width = static_cast<int64_t>(band.hi) - band.lo + 1;
  return s.gap_open <= 0 && s.gap_open >= -KERNEL_SCORE_LIMIT && s.gap_extend <= 0 &&
         s.gap_extend >= -KERNEL_SCORE_LIMIT && width <= KERNEL_MAX_WIDTH &&
         band.row.length <= KERNEL_MAX_ROWS && band.column.length <= KERNEL_MAX_COLUMNS;
}

// Vector helpers of the kernel.
struct Wide {
  __m256i iota;            // lane j holds j
  __m256i minus_infinity;  // every lane -inf

  __attribute__((target("avx2"))) Wide()
      : iota(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
        minus_infinity(_mm256_set1_epi32(MINUS_INFINITY)) {}
  __attribute__((target("avx2"))) static __m256i load(const int32_t* at) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
  }
  __attribute__((target("avx2"))) static void save(int32_t* at, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), v);
  }
  // Lanes of the block at p0 whose position lies in [from, to].
  __attribute__((target("avx2"))) __m256i within(int32_t p0, int32_t from, int32_t to) const {
    const __m256i p = _mm256_add_epi32(iota, _mm256_set1_epi32(p0));
    return _mm256_and_si256(_mm256_cmpgt_epi32(p, _mm256_set1_epi32(from - 1)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(to + 1), p));
  }
  // v where mask, else -inf.
  __attribute__((target("avx2"))) __m256i keep(__m256i v, __m256i mask) const {
    return _mm256_blendv_epi8(minus_infinity, v, mask);
  }
  // Lane j: lane j - 1 of cur, lane 7 of prev for j = 0.
  __attribute__((target("avx2"))) static __m256i from_left(__m256i prev, __m256i cur) {
    return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, HIGH_AND_NEXT_LOW), 12);
  }
  // Lane j: lane j + 1 of cur, lane 0 of next for j = 7.
  __attribute__((target("avx2"))) static __m256i from_right(__m256i cur, __m256i next) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, next, HIGH_AND_NEXT_LOW), cur, 4);
  }
  // Lane j: the maximum of lanes 0..j (values >= 0).
  __attribute__((target("avx2"))) static __m256i prefix_max(__m256i v) {
    v = _mm256_max_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_max_epi32(v, _mm256_slli_si256(v, 8));
    const __m256i last_of_low = _mm256_shuffle_epi32(v, BROADCAST_LAST_OF_HALF);
    return _mm256_max_epi32(v, _mm256_permute2x128_si256(last_of_low, last_of_low, LOW_TO_HIGH_HALF));
  }
};

// run_band_in_frame in the kernel's terms, for a bridge (no on_match):
// `corner` names the band position of the last row to give back.
template <bool RowsAlongA>
__attribute__((target("avx2"))) KernelStatus run_band_wide(const Band& band, int32_t corner,
                                                           KernelRun& run) {
  const Wide w;
  const int32_t width = band.hi - band.lo + 1;
  const int32_t padded = (width + LANES - 1) / LANES * LANES;
  const int32_t centre = -band.lo;
  const int32_t LR = band.row.length, LC = band.column.length;
  const int32_t lo = band.lo;
  const int32_t threshold = band.threshold;
  const int32_t gap_extend = band.scoring.gap_extend;
  const __m256i open = _mm256_set1_epi32(band.scoring.gap_open);
  const __m256i extend = _mm256_set1_epi32(gap_extend);
  const __m256i last_lane = _mm256_set1_epi32(LANES - 1);
  const __m256i ramp = _mm256_mullo_epi32(w.iota, extend);  // lane j: j gap_extend
  const __m256i score_limit = _mm256_set1_epi32(KERNEL_SCORE_LIMIT);
  alignas(32) int32_t rows[NB_BAND_ROWS][KERNEL_MAX_WIDTH];
  int32_t* hp = rows[0];
  int32_t* ep = rows[1];
  int32_t* hc = rows[2];
  int32_t* ec = rows[3];
  for (int32_t p = 0; p < padded; ++p) {
    const int32_t o = lo + p;
    hp[p] = o == 0 ? 0 : MINUS_INFINITY;
    ep[p] = (o > 0 && o <= LC) ? store(gap_cost(band.scoring, o)) : MINUS_INFINITY;
  }
  // Column codes: column[c] is residue c (1 <= c <= LC), code 0 around.
  alignas(32) uint8_t codes[COLUMN_PAD + KERNEL_MAX_COLUMNS + COLUMN_PAD];
  uint8_t* const column = codes + COLUMN_PAD;
  std::fill(column - COLUMN_PAD, column + 1, uint8_t{0});
  std::fill(column + LC + 1, column + LC + COLUMN_PAD, uint8_t{0});
  const uint8_t* const column_base = band.column.sequence + band.column.anchor;
  std::memcpy(column + 1, column_base, static_cast<std::size_t>(LC));
  // Band position where a residue meets itself (the same address in both
  // sequences), on every row alike; -1 when there is none.
  const uint8_t* const row_base = band.row.sequence + band.row.anchor;
  const uintptr_t row_address = reinterpret_cast<uintptr_t>(row_base);
  const uintptr_t column_address = reinterpret_cast<uintptr_t>(column_base);
  const int64_t self_position = static_cast<int64_t>(row_address - column_address) - lo;
  const int32_t self = (self_position >= 0 && self_position < width) ? static_cast<int32_t>(self_position) : -1;
  const __m256i self_lane = _mm256_set1_epi32(self);
  constexpr int32_t SCORE_SHIFT = RowsAlongA ? 0 : LOG_CODES;  // column code to matrix index
  const int32_t* const matrix = &band.scoring.matrix[0][0];

  int32_t live_lo = 0, live_hi = width - 1;
  for (int32_t r = 1; r <= LR; ++r) {
    // H: cells with 1 <= c <= LC, c = r + lo + p.
    const int32_t h_from = std::max(live_lo, 1 - r - lo);
    const int32_t h_to = std::min(live_hi, LC - r - lo);
    const int32_t first_block = live_lo / LANES * LANES;
    const int32_t last_block = live_hi / LANES * LANES;
    const uint8_t x = row_base[r - 1];
    const int32_t* const scores_of_x = RowsAlongA ? matrix + x * NB_CODES : matrix + x;
    __m256i beyond_limit = _mm256_setzero_si256();
    for (int32_t p0 = first_block; p0 <= last_block; p0 += LANES) {
      if (p0 > h_to || p0 + LANES - 1 < h_from) {
        Wide::save(hc + p0, w.minus_infinity);
        continue;
      }
      uint64_t eight_codes;
      std::memcpy(&eight_codes, column + (r + lo + p0), sizeof eight_codes);
      const __m256i index = _mm256_slli_epi32(
          _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<int64_t>(eight_codes))), SCORE_SHIFT);
      __m256i pair = _mm256_i32gather_epi32(scores_of_x, index, sizeof(int32_t));
      const bool edge = p0 < h_from || p0 + LANES - 1 > h_to;
      const __m256i in_h = edge ? w.within(p0, h_from, h_to) : __m256i{};
      const __m256i beyond = _mm256_cmpgt_epi32(_mm256_abs_epi32(pair), score_limit);
      beyond_limit = _mm256_or_si256(beyond_limit, edge ? _mm256_and_si256(in_h, beyond) : beyond);
      if (self >= 0)
        pair = _mm256_blendv_epi8(
            pair, w.minus_infinity,
            _mm256_cmpeq_epi32(_mm256_add_epi32(w.iota, _mm256_set1_epi32(p0)), self_lane));
      const __m256i from = _mm256_max_epi32(Wide::load(hp + p0), Wide::load(ep + p0));
      const __m256i h_any = _mm256_max_epi32(w.minus_infinity, _mm256_add_epi32(from, pair));
      const __m256i h = edge ? w.keep(h_any, in_h) : h_any;
      Wide::save(hc + p0, h);
    }
    if (!_mm256_testz_si256(beyond_limit, beyond_limit)) return KernelStatus::Unsupported;

    while (live_lo < centre && r - 1 + lo + live_lo >= 0 && hc[live_lo] < threshold &&
           hp[live_lo] < threshold)
      ++live_lo;
    while (live_hi > centre && hc[live_hi] < threshold && hp[live_hi] < threshold) --live_hi;
    if (live_lo == centre && live_hi == centre) return KernelStatus::Stopped;

    // E: cells with 0 <= c <= LC.
    const int32_t e_from = std::max(live_lo, -r - lo);
    const int32_t e_to = std::min(live_hi, LC - r - lo);
    const int32_t e_first = live_lo / LANES * LANES;
    const int32_t e_last = live_hi / LANES * LANES;
    __m256i live = w.within(e_first, live_lo, live_hi);
    __m256i prev_h = w.minus_infinity;
    __m256i cur_h = w.keep(Wide::load(hc + e_first), live);
    __m256i above_h = w.keep(Wide::load(hp + e_first), live);
    __m256i above_e = w.keep(Wide::load(ep + e_first), live);
    __m256i carry = _mm256_setzero_si256();
    for (int32_t p0 = e_first; p0 <= e_last; p0 += LANES) {
      __m256i next_h = w.minus_infinity, next_above_h = w.minus_infinity,
              next_above_e = w.minus_infinity;
      if (p0 < e_last) {
        next_h = Wide::load(hc + p0 + LANES);
        next_above_h = Wide::load(hp + p0 + LANES);
        next_above_e = Wide::load(ep + p0 + LANES);
        if (p0 + 2 * LANES - 1 > live_hi) {  // the next block is the last live one
          const __m256i next_live = w.within(p0 + LANES, live_lo, live_hi);
          next_h = w.keep(next_h, next_live);
          next_above_h = w.keep(next_above_h, next_live);
          next_above_e = w.keep(next_above_e, next_live);
        }
      }
      if (p0 > e_to || p0 + LANES - 1 < e_from) {
        Wide::save(ec + p0, w.minus_infinity);
      } else {
        const __m256i left = _mm256_max_epi32(
            w.minus_infinity, _mm256_add_epi32(Wide::from_left(prev_h, cur_h), open));
        const __m256i above =
            _mm256_max_epi32(_mm256_add_epi32(Wide::from_right(above_h, next_above_h), open),
                             _mm256_add_epi32(Wide::from_right(above_e, next_above_e), extend));
        // (p0 + j) gap_extend + SCAN_BIAS, with |(p0 + j) gap_extend| < 2^23.
        const __m256i shift = _mm256_add_epi32(_mm256_set1_epi32(p0 * gap_extend + SCAN_BIAS), ramp);
        __m256i g = _mm256_sub_epi32(_mm256_max_epi32(left, above), shift);
        const bool edge = p0 < e_from || p0 + LANES - 1 > e_to;
        const __m256i in_e = edge ? w.within(p0, e_from, e_to) : __m256i{};
        if (edge) g = _mm256_and_si256(in_e, g);
        const __m256i f = _mm256_max_epi32(Wide::prefix_max(g), carry);
        carry = _mm256_permutevar8x32_epi32(f, last_lane);
        const __m256i e = _mm256_add_epi32(f, shift);
        Wide::save(ec + p0, edge ? w.keep(e, in_e) : e);
      }
      prev_h = cur_h;
      cur_h = next_h;
      above_h = next_above_h;
      above_e = next_above_e;
    }
    std::swap(hp, hc);
    std::swap(ep, ec);
  }
  if (corner >= live_lo && corner <= live_hi) {
    run.corner_h = hp[corner];
    run.corner_e = ep[corner];
  }
  return KernelStatus::Completed;
}

#endif

// The kernel when the parameters, the processor and the band allow it,
// else Unsupported: the 64-bit loops must run. (On the narrow bands of the
// end extensions, which mostly die within a few rows, the kernel does not
// beat those loops: it serves the bridges only.)
KernelStatus run_band_fast(const Band& band, BandKernel kernel, int32_t corner, KernelRun& run) {
#if defined(__x86_64__)
  if (kernel != BandKernel::Automatic || !__builtin_cpu_supports("avx2") || !kernel_fits(band))
    return KernelStatus::Unsupported;
  if (band.rows_along_A) return run_band_wide<true>(band, corner, run);
  return run_band_wide<false>(band, corner, run);
#else
  static_cast<void>(band), static_cast<void>(kernel), static_cast<void>(corner), static_cast<void>(run);
  return KernelStatus::Unsupported;
#endif
}

bool band_fits(const BandParameters& band, int64_t width) {
  return band.buffer != nullptr && NB_BAND_ROWS * width <= band.buffer_size;
}

// Band half-width of the end extensions: delta + 1, narrowed to what four
// rows of the buffer hold (0 when not even one diagonal on each side fits).
int32_t extension_half_width(const BandParameters& band) {
  int64_t half = static_cast<int64_t>(band.delta) + 1;
  if (!band_fits(band, 2 * half + 1)) half = (band.buffer_size / NB_BAND_ROWS - 1) / 2;
  return band.buffer == nullptr ? 0 : static_cast<int32_t>(std::max<int64_t>(half, 0));
}

// The banded x-drop extension shared by both sides, pruned at -X, rows
// along the longer sequence (A when the two are equal): report(i, j) is
// called for every H that beats best (best already raised), with i
// residues of A and j of B.
template <class Report>
void xdrop_extend(const BandParameters& band, Axis a_axis, Axis b_axis, int32_t X, int32_t& best,
                  Report report) {
  if (a_axis.length <= 0 || b_axis.length <= 0) return;
  const int32_t half = extension_half_width(band);
  if (half < 1) return;
  const bool rows_along_A = !(a_axis.length < b_axis.length);
  const Band dp{*band.scoring, rows_along_A ? a_axis : b_axis, rows_along_A ? b_axis : a_axis,
                rows_along_A, -half, half, store(-static_cast<int64_t>(X)), band.buffer};
  const int32_t* last_h = nullptr;
  const int32_t* last_e = nullptr;
  run_band(
      dp,
      [&](int32_t r, int32_t c, int32_t h) {
        if (h <= best) return;
        best = h;
        if (rows_along_A)
          report(r, c);
        else
          report(c, r);
      },
      last_h, last_e);
}

// Shift of greedy pass number k: 0, +1, -1, +2, -2, ...
int32_t greedy_shift(int32_t k) { return (k % 2 == 1) ? (k + 1) / 2 : -(k / 2); }

// Score of a pass that resumes after best was reached on shift s_best.
int64_t resumed_score(const ScoringSystem& scoring, int32_t best, int32_t s, int32_t s_best) {
  return static_cast<int64_t>(scoring.gap_open) + best +
         static_cast<int64_t>(std::abs(s - s_best)) * scoring.gap_extend;
}

// Where a greedy pass starts: the pair of its first step, and the step it
// cannot reach (the end of B); x is null when that first pair lies
// outside B.
struct GreedyStart {
  const uint8_t* x = nullptr;
  const uint8_t* y = nullptr;
  int32_t limit = 0;
};

// The greedy passes shared by both sides. n steps per pass; pass number p
// runs on the diagonal shifted by s = greedy_shift(p), |s| <= delta, from
// the step after the resume step (start_after = 1, left) or from the resume
// step itself (start_after = 0, right); the resume step is the step of the
// last cell that raised best, 0 at first. A pass scores 0 at first for
// s = 0, else gap_open + best + |s - s_best| gap_extend, s_best being the
// shift of the last raise. It adds its first pair, then repeatedly: a
// residue against itself ends the pass; a score above best raises best
// (raise(step, s)) and moves the resume step there; the next step is taken
// unless it reaches n; its pair is added, and a score below -X ends the
// pass. The passes need not form one consistent path: they only give a
// quick lower estimate of the extension.
//
// Both residues of a pass move by Step (+1 right, -1 left) at each step,
// so a pass either meets a residue against itself at its first pair (and
// then does nothing) or never; and B ends a pass only at its start or at
// start_of's limit.
template <int Step, class StartOf, class Raise>
void greedy_passes(const ScoringSystem& scoring, int32_t delta, int32_t n, int32_t start_after,
                   int32_t X, int32_t& best, StartOf start_of, Raise raise) {
  if (n <= 0) return;
  const int64_t drop = -static_cast<int64_t>(X);
  int32_t resume = 0, s_best = 0;
  for (int32_t pass = 0;; ++pass) {
    const int32_t s = greedy_shift(pass);
    int32_t step = resume + start_after;
    if (std::abs(s) > delta || step >= n) break;
    const GreedyStart start = start_of(step, s, n);
    if (start.x == nullptr || start.x == start.y) continue;
    int64_t score = pass == 0 ? 0 : resumed_score(scoring, best, s, s_best);
    const uint8_t* x = start.x;
    const uint8_t* y = start.y;
    score += scoring.matrix[*x][*y];
    for (;;) {
      if (score > best) {
        best = saturate(score);
        raise(step, s);
        s_best = s;
        resume = step;
      }
      if (++step == start.limit) break;
      x += Step;
      y += Step;
      score += scoring.matrix[*x][*y];
      if (score < drop) break;
    }
  }
}

}  // namespace

int32_t ungapped_score(const ScoringSystem& scoring, const UngappedBlock& block) {
  const uint8_t* A = block.a;
  const uint8_t* B = block.b;
  const int32_t a = block.a_start, b = block.b_start, L = block.length;
  int64_t sum = 0;
  for (int32_t k = 0; k < L; ++k) sum += scoring.matrix[B[b + k]][A[a + k]];
  return saturate(sum);
}

int32_t xdrop_bridge(const BandParameters& band, const Stretch& a_stretch, const Stretch& b_stretch,
                     int32_t bound) {
  const uint8_t* A = a_stretch.sequence;
  const uint8_t* B = b_stretch.sequence;
  const int32_t a = a_stretch.anchor, LA = a_stretch.room, b = b_stretch.anchor, LB = b_stretch.room;
  const ScoringSystem& scoring = *band.scoring;
  if (LA <= 0 && LB <= 0) return 0;
  if (LA <= 0) return store(gap_cost(scoring, LB));
  if (LB <= 0) return store(gap_cost(scoring, LA));
  const int32_t dead = store(-static_cast<int64_t>(bound));
  // Rows along the shorter segment, so that the corner lies at a
  // non-negative band position LC - LR.
  const bool rows_along_A = LA < LB;
  const Axis a_axis{A, a, LA, +1}, b_axis{B, b, LB, +1};
  const Axis row = rows_along_A ? a_axis : b_axis;
  const Axis column = rows_along_A ? b_axis : a_axis;
  const int64_t half = static_cast<int64_t>(band.delta) + 1;
  const int64_t width = (column.length - row.length) + 2 * half + 1;
  if (!band_fits(band, width)) return dead;  // the band cannot be held: a dead bridge
  const Band dp{scoring, row, column, rows_along_A, static_cast<int32_t>(-half),
                static_cast<int32_t>(column.length - row.length + half), dead, band.buffer};
  const int32_t corner = column.length - row.length - dp.lo;
  KernelRun run;
  switch (run_band_fast(dp, band.kernel, corner, run)) {
    case KernelStatus::Completed: return std::max(run.corner_h, run.corner_e);
    case KernelStatus::Stopped: return dead;
    case KernelStatus::Unsupported: break;
  }
  const int32_t* last_h = nullptr;
  const int32_t* last_e = nullptr;
  if (!run_band(dp, [](int32_t, int32_t, int32_t) {}, last_h, last_e)) return dead;
  return std::max(last_h[corner], last_e[corner]);
}

void right_xdrop_extend(const BandParameters& band, const Stretch& a, const Stretch& b, int32_t X,
                        ExtensionEnd& end) {
  xdrop_extend(band, Axis{a.sequence, a.anchor, a.room, +1}, Axis{b.sequence, b.anchor, b.room, +1},
               X, end.best, [&](int32_t i, int32_t j) {
                 end.a = a.anchor + i;
                 end.b = b.anchor + j;
               });
}

void left_xdrop_extend(const BandParameters& band, const Stretch& a, const Stretch& b, int32_t X,
                       ExtensionEnd& end) {
  xdrop_extend(band, Axis{a.sequence, a.anchor, a.room, -1}, Axis{b.sequence, b.anchor, b.room, -1},
               X, end.best, [&](int32_t i, int32_t j) {
                 end.a = a.anchor - i;
                 end.b = b.anchor - j;
               });
}

void right_greedy_extend(const ScoringSystem& scoring, int32_t delta, const Stretch& a_stretch,
                         const Stretch& b_stretch, int32_t X, ExtensionEnd& end) {
  const uint8_t* A = a_stretch.sequence;
  const uint8_t* B = b_stretch.sequence;
  const int32_t a = a_stretch.anchor, LA = a_stretch.room, b = b_stretch.anchor, LB = b_stretch.room;
  const auto start_of = [&](int32_t k, int32_t s, int32_t n) {
    const int64_t position = static_cast<int64_t>(b) + s + k;
    if (position < 0) return GreedyStart{};  // before the start of B
    return GreedyStart{A + a + k, B + position, n};
  };
  greedy_passes<1>(scoring, delta, std::min(LA, LB) - delta, 0, X, end.best, start_of,
                   [&](int32_t k, int32_t s) {
                     end.a = a + k + 1;
                     end.b = b + s + k + 1;
                   });
}

void left_greedy_extend(const ScoringSystem& scoring, int32_t delta, const Stretch& a_stretch,
                        const Stretch& b_stretch, int32_t X, ExtensionEnd& end, int32_t b_length) {
  const uint8_t* A = a_stretch.sequence;
  const uint8_t* B = b_stretch.sequence;
  const int32_t a = a_stretch.anchor, LA = a_stretch.room, b = b_stretch.anchor, LB = b_stretch.room;
  const auto start_of = [&](int32_t i, int32_t s, int32_t n) {
    const int64_t position = static_cast<int64_t>(b) - s - i;
    if (position < 0 || position >= b_length) return GreedyStart{};  // outside B
    // B ends the pass after its pair at position 0.
    const int32_t limit = static_cast<int32_t>(std::min<int64_t>(n, i + position + 1));
    return GreedyStart{A + a - i, B + position, limit};
  };
  greedy_passes<-1>(scoring, delta, std::min(LA, LB) - delta, 1, X, end.best, start_of,
                    [&](int32_t i, int32_t s) {
                      end.a = a - i;
                      end.b = b - s - i;
                    });
}

}  // namespace vesk
