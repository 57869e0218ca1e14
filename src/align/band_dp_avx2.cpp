// The AVX2 kernels of the banded bridge and of the end extensions, chosen
// at run time (see band_dp.h).
#include "align/band_dp.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cstring>

#include "core/codes.h"

namespace vesk::banded {

namespace {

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
constexpr int LOW_TO_HIGH_HALF = 0x08;        // _mm256_permute2x128_si256: [0, a.low]
constexpr int SWAP_HALVES = 0x01;             // _mm256_permute2x128_si256: [a.high, a.low]
constexpr int SWAP_QUADWORDS = 0x4E;          // _mm256_shuffle_epi32, per half: [2, 3, 0, 1]
constexpr int SWAP_DOUBLEWORDS = 0xB1;        // _mm256_shuffle_epi32 (_epi16): [1, 0, 3, 2]
constexpr int HIGH_AND_NEXT_LOW = 0x21;       // _mm256_permute2x128_si256: [a.high, b.low]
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

// The lanes of (prev, cur) moved up by one lane of BYTES bytes: lane j of
// the result is lane j - 1 of cur, the last lane of prev for j = 0.
template <int BYTES>
__attribute__((target("avx2"))) __m256i lanes_from_left(__m256i prev, __m256i cur) {
  return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, HIGH_AND_NEXT_LOW),
                            16 - BYTES);
}
// The lanes of (cur, next) moved down by one lane: lane j of the result is
// lane j + 1 of cur, lane 0 of next for the last j.
template <int BYTES>
__attribute__((target("avx2"))) __m256i lanes_from_right(__m256i cur, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, next, HIGH_AND_NEXT_LOW), cur, BYTES);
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
    return lanes_from_left<sizeof(int32_t)>(prev, cur);
  }
  // Lane j: lane j + 1 of cur, lane 0 of next for j = 7.
  __attribute__((target("avx2"))) static __m256i from_right(__m256i cur, __m256i next) {
    return lanes_from_right<sizeof(int32_t)>(cur, next);
  }
  // Lane j: the maximum of lanes 0..j (values >= 0).
  __attribute__((target("avx2"))) static __m256i prefix_max(__m256i v) {
    v = _mm256_max_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_max_epi32(v, _mm256_slli_si256(v, 8));
    const __m256i last_of_low = _mm256_shuffle_epi32(v, BROADCAST_LAST_OF_HALF);
    return _mm256_max_epi32(v,
                            _mm256_permute2x128_si256(last_of_low, last_of_low, LOW_TO_HIGH_HALF));
  }
};

// Pair scores looked up sixteen at a time (pshufb) instead of gathered:
// the 32 scores of a row residue against every code, as bytes, when they
// all fit in one. A gather costs as much as the rest of a block on the
// processors measured.
struct CodeBytes {
  __m128i lower;  // codes 0..15
  __m128i upper;  // codes 16..31

  // The score of each code (one a byte); codes of the upper half are
  // looked up only when the column holds some.
  __attribute__((target("avx2"))) __m128i look_up(__m128i codes, bool upper_half) const {
    const __m128i low = _mm_shuffle_epi8(lower, codes);  // index: the low four bits
    if (!upper_half) return low;
    const __m128i high = _mm_shuffle_epi8(upper, codes);
    const __m128i in_upper = _mm_cmpgt_epi8(codes, _mm_set1_epi8(LOWER_CASE_OFFSET - 1));
    return _mm_blendv_epi8(low, high, in_upper);
  }
};

// The byte tables of one frame of a band (rows along A: the scores of row
// residue x are matrix[x][y], else matrix[y][x]) in the run's cache, or in
// a cache of its own when the band brings none; a cache made for another
// scoring system starts again.
class PairBytes {
 public:
  explicit PairBytes(const Band& band)
      : frame_(band.rows_along_a ? 1 : 0),
        cache_(band.score_bytes != nullptr ? *band.score_bytes : own_) {
    if (cache_.scoring != &band.scoring) cache_.start(&band.scoring);
  }
  PairBytes(const PairBytes&) = delete;
  PairBytes& operator=(const PairBytes&) = delete;
  // Whether the scores of x fit in bytes; makes its table the first time.
  __attribute__((always_inline)) bool fits(uint8_t x) {
    const uint32_t bit = uint32_t{1} << x;
    if ((cache_.made[frame_] & bit) == 0) [[unlikely]] make(x);
    return (cache_.bytes[frame_] & bit) != 0;
  }
  // Whether the scores of x all lie within +-NARROW_SCORE_LIMIT.
  __attribute__((always_inline)) bool is_small(uint8_t x) {
    const uint32_t bit = uint32_t{1} << x;
    if ((cache_.made[frame_] & bit) == 0) [[unlikely]] make(x);
    return (cache_.small[frame_] & bit) != 0;
  }
  __attribute__((target("avx2"))) CodeBytes of(uint8_t x) const {
    const int8_t* table = cache_.tables[frame_][x];
    return CodeBytes{_mm_load_si128(reinterpret_cast<const __m128i*>(table)),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(table + 16))};
  }

 private:
  __attribute__((noinline)) void make(uint8_t x) {
    const int32_t* const matrix = &cache_.scoring->matrix[0][0];
    const int32_t* const scores_of_x = frame_ == 1 ? matrix + x * NB_CODES : matrix + x;
    const std::ptrdiff_t stride = frame_ == 1 ? 1 : NB_CODES;
    const uint32_t bit = uint32_t{1} << x;
    bool all_fit = true, all_small = true;
    for (int y = 0; y < NB_CODES; ++y) {
      const int32_t score = scores_of_x[y * stride];
      all_fit = all_fit && score >= INT8_MIN && score <= INT8_MAX;
      all_small = all_small && score >= -NARROW_SCORE_LIMIT && score <= NARROW_SCORE_LIMIT;
      cache_.tables[frame_][x][y] = static_cast<int8_t>(score);
    }
    cache_.made[frame_] |= bit;
    if (all_fit) cache_.bytes[frame_] |= bit;
    if (all_small) cache_.small[frame_] |= bit;
  }

  int frame_;
  PairScoreBytes own_;
  PairScoreBytes& cache_;
};

// Whether some of the n codes lie in the upper half (16..31).
bool any_upper_half_code(const uint8_t* codes, int32_t n) {
  uint8_t any = 0;
  for (int32_t k = 0; k < n; ++k) any |= codes[k];
  return (any & LOWER_CASE_OFFSET) != 0;
}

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
  const bool column_has_upper_half = any_upper_half_code(column + 1, LC);
  PairBytes pair_bytes(band);
  const uint8_t* const row_base = band.row.sequence + band.row.anchor;
  const int32_t self = self_pair_position(band);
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
    const bool row_in_bytes = pair_bytes.fits(x);
    const CodeBytes row_bytes = row_in_bytes ? pair_bytes.of(x) : CodeBytes{};
    __m256i beyond_limit = _mm256_setzero_si256();
    for (int32_t p0 = first_block; p0 <= last_block; p0 += LANES) {
      if (p0 > h_to || p0 + LANES - 1 < h_from) {
        Wide::save(hc + p0, w.minus_infinity);
        continue;
      }
      const __m128i eight_codes =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(column + (r + lo + p0)));
      const bool edge = p0 < h_from || p0 + LANES - 1 > h_to;
      const __m256i in_h = edge ? w.within(p0, h_from, h_to) : __m256i{};
      __m256i pair;
      if (row_in_bytes) {
        pair = _mm256_cvtepi8_epi32(row_bytes.look_up(eight_codes, column_has_upper_half));
      } else {
        const __m256i index = _mm256_slli_epi32(_mm256_cvtepu8_epi32(eight_codes), SCORE_SHIFT);
        pair = _mm256_i32gather_epi32(scores_of_x, index, sizeof(int32_t));
        const __m256i beyond = _mm256_cmpgt_epi32(_mm256_abs_epi32(pair), score_limit);
        beyond_limit =
            _mm256_or_si256(beyond_limit, edge ? _mm256_and_si256(in_h, beyond) : beyond);
      }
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
        const __m256i shift =
            _mm256_add_epi32(_mm256_set1_epi32(p0 * gap_extend + SCAN_BIAS), ramp);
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

// The extension kernel: the DP of an end extension (on_match keeping the
// first cell of the highest H above best, in the order of computation) for
// bands of at most 16 positions, in 16-bit cells of one vector per row
// quantity, kept in registers, pruned from bit masks. It gives up
// (KernelStatus::Unsupported, before any result leaves it) wherever it
// cannot be sure to match the 64-bit loops, which run then.
//
// Why the values match. A cell of the loops is either real (the score of
// a path) or dead (MINUS_INFINITY plus what pair scores added since). In
// 16 bits, with saturating sums and NARROW_DEAD (-32768) for
// MINUS_INFINITY: with pair scores within +-NARROW_SCORE_LIMIT, gap costs
// within NARROW_GAP_LIMIT and at most NARROW_MAX_ROWS rows, every real cell
// lies below NARROW_REAL_CEILING and a dead one at or below DEAD_CEILING
// (it gains at most one pair score per row). Only an H gains over its
// sources, by at most NARROW_SCORE_LIMIT, less than the width of the gap
// between DEAD_CEILING and NARROW_REAL_FLOOR: every H and E is checked
// against that gap and the kernel gives up when one lies inside. Then the
// cells at or above NARROW_REAL_FLOOR hold the same values as the loops'
// (a cell that differs never climbs back above the gap without landing in
// it), the cells below lie below the threshold and below best (both
// within the real range) in both, and every max, pruning test and raise of
// best has the same outcome.
constexpr int32_t NARROW_CODE_PAD = NARROW_LANES;

// H and E of row 0 of a band in 16-bit cells, for `lanes` positions (dead
// beyond the band).
void first_row_cells(const Band& band, int32_t lanes, int16_t* h, int16_t* e) {
  const int32_t width = band.hi - band.lo + 1;
  for (int32_t p = 0; p < lanes; ++p) {
    const int32_t o = band.lo + p;
    h[p] = (p < width && o == 0) ? 0 : NARROW_DEAD;
    e[p] = (p < width && o > 0 && o <= band.column.length)
               ? static_cast<int16_t>(gap_cost(band.scoring, o))
               : NARROW_DEAD;
  }
}

// Vector helpers of the extension kernel: sixteen band positions of 16-bit
// cells.
struct Narrow {
  __m256i iota;  // lane j holds j
  __m256i dead;

  __attribute__((target("avx2"))) Narrow()
      : iota(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)),
        dead(_mm256_set1_epi16(NARROW_DEAD)) {}
  // Lanes of the vector at p0 whose position lies in [from, to].
  __attribute__((target("avx2"))) __m256i within(int32_t p0, int32_t from, int32_t to) const {
    const __m256i p = _mm256_add_epi16(iota, _mm256_set1_epi16(static_cast<int16_t>(p0)));
    return _mm256_and_si256(
        _mm256_cmpgt_epi16(p, _mm256_set1_epi16(static_cast<int16_t>(std::max(from, -1) - 1))),
        _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(std::min(to, 64) + 1)), p));
  }
  __attribute__((target("avx2"))) __m256i keep(__m256i v, __m256i mask) const {
    return _mm256_blendv_epi8(dead, v, mask);
  }
  // Lane j: the maximum of lanes 0..j, unsigned (0 is neutral).
  __attribute__((target("avx2"))) static __m256i prefix_max(__m256i v) {
    v = _mm256_max_epu16(v, _mm256_slli_si256(v, 2));
    v = _mm256_max_epu16(v, _mm256_slli_si256(v, 4));
    v = _mm256_max_epu16(v, _mm256_slli_si256(v, 8));
    const __m256i last_of_half =
        _mm256_shuffle_epi32(_mm256_shufflehi_epi16(v, BROADCAST_LAST_OF_HALF), BROADCAST_LAST_OF_HALF);
    return _mm256_max_epu16(v,
                            _mm256_permute2x128_si256(last_of_half, last_of_half, LOW_TO_HIGH_HALF));
  }
  // Bit p set for the lanes p where mask is set.
  __attribute__((target("avx2"))) static uint32_t bits(__m256i mask) {
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packs_epi16(mask, _mm256_setzero_si256()), 0xD8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(packed));
  }
  // Lanes in the gap between dead and real cells.
  __attribute__((target("avx2"))) static __m256i in_gap(__m256i v) {
    return _mm256_and_si256(_mm256_cmpgt_epi16(v, _mm256_set1_epi16(DEAD_CEILING)),
                            _mm256_cmpgt_epi16(_mm256_set1_epi16(NARROW_REAL_FLOOR), v));
  }
};

// The gap costs and the threshold of a band as 16-bit lanes.
struct Gaps {
  __m256i open, extend, threshold;
  __m256i ramp;  // lane j: -j gap_extend
  __m256i sign;  // the sign bit of every lane

  __attribute__((target("avx2"))) explicit Gaps(const Band& band)
      : open(_mm256_set1_epi16(static_cast<int16_t>(band.scoring.gap_open))),
        extend(_mm256_set1_epi16(static_cast<int16_t>(band.scoring.gap_extend))),
        threshold(_mm256_set1_epi16(static_cast<int16_t>(band.threshold))),
        ramp(_mm256_mullo_epi16(
            _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
            _mm256_set1_epi16(static_cast<int16_t>(-band.scoring.gap_extend)))),
        sign(_mm256_set1_epi16(INT16_MIN)) {}
};

// One extension of the kernel, a row at a time: each row waits on the one
// before, so that two extensions run side by side (the two ends of a
// segment) take little more time than one. Step: the direction of both
// axes.
template <int Step>
class ExtensionRows {
 public:
  __attribute__((target("avx2"))) ExtensionRows(const Band& band, int32_t best)
      : band_(band),
        width_(band.hi - band.lo + 1),
        centre_(-band.lo),
        live_hi_(width_ - 1),
        best_(best),
        column_base_(band.column.sequence + band.column.anchor),
        row_base_(band.row.sequence + band.row.anchor),
        pair_bytes_(band) {
    const Narrow w;
    alignas(32) int16_t first[2][NARROW_LANES];  // H and E of row 0
    first_row_cells(band, NARROW_LANES, first[0], first[1]);
    hp_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(first[0]));
    ep_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(first[1]));
    std::fill(codes_, codes_ + sizeof codes_, uint8_t{0});
    const int32_t self = self_pair_position(band);
    not_self_ = _mm256_xor_si256(w.within(0, self, self), _mm256_set1_epi16(-1));
    gap_hit_ = _mm256_setzero_si256();
    running_ = band.row.length >= 1;
  }
  ExtensionRows(const ExtensionRows&) = delete;
  ExtensionRows& operator=(const ExtensionRows&) = delete;

  bool running() const { return running_; }

  // Row r_ + 1; the run stops when the band died, after the last row, or
  // when the kernel gives up.
  __attribute__((target("avx2"), always_inline)) inline void next_row(const Narrow& w,
                                                                       const Gaps& gaps) {
    const int32_t r = ++r_;
    const int32_t lo = band_.lo, LR = band_.row.length, LC = band_.column.length;
    const uint8_t x = Step > 0 ? row_base_[r - 1] : row_base_[-r];
    if (!pair_bytes_.is_small(x)) return stop(KernelStatus::Unsupported);
    const CodeBytes row_bytes = pair_bytes_.of(x);
    if (copied_ < std::min(LC, r + lo + NARROW_LANES - 1)) copy_codes(r);
    // H: cells with 1 <= c <= LC, c = r + lo + p.
    const int32_t h_from = std::max(live_lo_, 1 - r - lo);
    const int32_t h_to = std::min(live_hi_, LC - r - lo);
    const __m256i pair = _mm256_cvtepi8_epi16(row_bytes.look_up(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(column() + (r + lo))), true));
    __m256i h = _mm256_adds_epi16(_mm256_max_epi16(hp_, ep_), pair);
    h = w.keep(h, _mm256_and_si256(not_self_, w.within(0, h_from, h_to)));
    gap_hit_ = _mm256_or_si256(gap_hit_, Narrow::in_gap(h));
    const __m256i above_best =
        _mm256_cmpgt_epi16(h, _mm256_set1_epi16(static_cast<int16_t>(best_)));
    if (!_mm256_testz_si256(above_best, above_best)) raise(h, r);

    const uint32_t prunable = Narrow::bits(_mm256_and_si256(
        _mm256_cmpgt_epi16(gaps.threshold, h), _mm256_cmpgt_epi16(gaps.threshold, hp_)));
    if (r - 1 + lo + live_lo_ >= 0)
      live_lo_ = std::min(live_lo_ + std::countr_zero(~(prunable >> live_lo_)), centre_);
    live_hi_ =
        std::max(live_hi_ - std::countl_zero(~(prunable << (31 - live_hi_))), centre_);
    if (live_lo_ == centre_ && live_hi_ == centre_) return stop(KernelStatus::Stopped);

    // E: cells with 0 <= c <= LC.
    const int32_t e_from = std::max(live_lo_, -r - lo);
    const int32_t e_to = std::min(live_hi_, LC - r - lo);
    const __m256i live = w.within(0, live_lo_, live_hi_);
    h = w.keep(h, live);
    const __m256i above_h = w.keep(hp_, live), above_e = w.keep(ep_, live);
    const __m256i left = _mm256_adds_epi16(lanes_from_left<sizeof(int16_t)>(w.dead, h), gaps.open);
    const __m256i above = _mm256_max_epi16(
        _mm256_adds_epi16(lanes_from_right<sizeof(int16_t)>(above_h, w.dead), gaps.open),
        _mm256_adds_epi16(lanes_from_right<sizeof(int16_t)>(above_e, w.dead), gaps.extend));
    const __m256i in_e = w.within(0, e_from, e_to);
    // G = A + p |gap_extend| with the sign bit flipped: unsigned, and 0
    // (the lanes outside [e_from, e_to]) below every value.
    const __m256i g = _mm256_and_si256(
        in_e,
        _mm256_xor_si256(_mm256_adds_epi16(_mm256_max_epi16(left, above), gaps.ramp), gaps.sign));
    const __m256i e = w.keep(
        _mm256_subs_epi16(_mm256_xor_si256(Narrow::prefix_max(g), gaps.sign), gaps.ramp), in_e);
    gap_hit_ = _mm256_or_si256(gap_hit_, Narrow::in_gap(e));
    hp_ = h;
    ep_ = e;
    if (r == LR) stop(KernelStatus::Completed);
  }

  // The outcome once the run stopped: run gets the raised best, if any,
  // unless the kernel gave up.
  __attribute__((target("avx2"))) KernelStatus finish(ExtensionRun& run) const {
    if (status_ == KernelStatus::Unsupported || !_mm256_testz_si256(gap_hit_, gap_hit_))
      return KernelStatus::Unsupported;
    if (best_r_ >= 0) {
      run.best = best_;
      run.r = best_r_;
      run.c = best_c_;
    }
    return KernelStatus::Completed;
  }

 private:
  uint8_t* column() { return codes_ + NARROW_CODE_PAD; }
  void stop(KernelStatus status) {
    status_ = status;
    running_ = false;
  }
  // Column codes up to what row r reads and CODE_CHUNK beyond: a load over
  // bytes just stored one by one waits for all of them, so a row must not
  // store the codes it reads.
  void copy_codes(int32_t r) {
    const int32_t upto =
        std::min(band_.column.length, r + band_.lo + NARROW_LANES - 1 + CODE_CHUNK);
    while (copied_ < upto) {
      ++copied_;
      column()[copied_] = Step > 0 ? column_base_[copied_ - 1] : column_base_[-copied_];
    }
  }
  // The row's highest H beats best: best and its first cell.
  __attribute__((target("avx2"))) void raise(__m256i h, int32_t r) {
    // minpos of INT16_MAX - H: the highest H and its first lane.
    const __m256i keys = _mm256_sub_epi16(_mm256_set1_epi16(INT16_MAX), h);
    const __m128i lowest = _mm_minpos_epu16(
        _mm_min_epu16(_mm256_castsi256_si128(keys), _mm256_extracti128_si256(keys, 1)));
    const int32_t key = _mm_extract_epi16(lowest, 0);
    const uint32_t at = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi16(keys, _mm256_set1_epi16(static_cast<int16_t>(key)))));
    best_ = INT16_MAX - key;
    best_r_ = r;
    best_c_ = r + band_.lo + std::countr_zero(at) / 2;
  }

  static constexpr int32_t CODE_CHUNK = 32;
  const Band& band_;
  int32_t width_, centre_;
  int32_t live_lo_ = 0, live_hi_;
  int32_t r_ = 0;
  int32_t best_, best_r_ = -1, best_c_ = -1;
  bool running_ = false;
  KernelStatus status_ = KernelStatus::Completed;
  __m256i hp_, ep_;  // H and E of the last row done
  __m256i not_self_;
  __m256i gap_hit_;  // lanes that fell between dead and real cells
  const uint8_t* column_base_;
  const uint8_t* row_base_;
  int32_t copied_ = 0;  // column codes copied
  PairBytes pair_bytes_;
  // Column codes: column()[c] is residue c (1 <= c <= LC), code 0 around
  // (most extensions die within a few rows: the codes are copied as the
  // rows reach them).
  alignas(32) uint8_t codes_[NARROW_CODE_PAD + NARROW_MAX_ROWS + 2 * NARROW_LANES + CODE_CHUNK];
};

// The bridge kernel in 16-bit cells, for bands of at most BRIDGE_LANES
// positions: two vectors of sixteen lanes per row quantity (positions 0..15
// and 16..31), kept in registers, pruned from bit masks. The values match
// the loops' by the argument of the extension kernel above (the E scan adds
// at most BRIDGE_LANES - 1 gap extensions: see the static_assert); a
// corner that ends below the real range makes it give up as well, so the
// corner given back is always the loops' own value.
constexpr int32_t BRIDGE_LANES = 2 * NARROW_LANES;
static_assert(NARROW_MAX_ROWS * NARROW_SCORE_LIMIT + (BRIDGE_LANES - 1) * NARROW_GAP_LIMIT <=
              INT16_MAX);
constexpr int32_t BRIDGE_CODE_PAD = NARROW_LANES;  // codes before column 0 (lo > -NARROW_LANES)
constexpr int32_t BRIDGE_MAX_COLUMNS = NARROW_MAX_ROWS + BRIDGE_LANES;
constexpr int32_t BRIDGE_CODES = BRIDGE_CODE_PAD + 1 + BRIDGE_MAX_COLUMNS + BRIDGE_LANES;

// Whether run_bridge_narrow may run the band (the pair scores are checked
// as they are read, the values as they are made).
bool fits_narrow_bridge(const Band& band) {
  const ScoringSystem& s = band.scoring;
  const int64_t width = static_cast<int64_t>(band.hi) - band.lo + 1;
  return width <= BRIDGE_LANES && band.lo <= 0 && band.lo > -BRIDGE_CODE_PAD &&
         band.row.length <= NARROW_MAX_ROWS && band.column.length <= BRIDGE_MAX_COLUMNS &&
         s.gap_open <= 0 && s.gap_extend <= 0 && s.gap_open >= -NARROW_GAP_LIMIT &&
         s.gap_extend >= -NARROW_GAP_LIMIT && band.threshold >= NARROW_REAL_FLOOR &&
         band.threshold <= NARROW_REAL_CEILING;
}

// A row quantity of the bridge kernel: positions 0..15 and 16..31.
struct CellPair {
  __m256i low, high;
};

// Masks of the positions in [from, to] (0 <= from, to < BRIDGE_LANES),
// read from a table of zeros then ones: one load per vector and bound
// instead of a comparison with broadcast bounds.
class PositionRanges {
 public:
  PositionRanges() {
    for (int32_t k = 0; k < TABLE; ++k) ones_from_[k] = k >= BRIDGE_LANES ? -1 : 0;
  }
  __attribute__((target("avx2"))) CellPair within(int32_t from, int32_t to) const {
    const int16_t* at_from = ones_from_ + BRIDGE_LANES - from;  // lane p: p >= from
    const int16_t* beyond_to = ones_from_ + BRIDGE_LANES - (to + 1);
    return {_mm256_andnot_si256(load(beyond_to), load(at_from)),
            _mm256_andnot_si256(load(beyond_to + NARROW_LANES), load(at_from + NARROW_LANES))};
  }

 private:
  static constexpr int32_t TABLE = 3 * BRIDGE_LANES;
  __attribute__((target("avx2"))) static __m256i load(const int16_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  alignas(32) int16_t ones_from_[TABLE];
};

// Every lane set to the highest of the sixteen (unsigned): lane 15 of
// Narrow::prefix_max, in fewer steps, so that the upper vector's E scan
// need not wait for the lower one's.
__attribute__((target("avx2"))) __m256i horizontal_max(__m256i v) {
  v = _mm256_max_epu16(v, _mm256_permute2x128_si256(v, v, SWAP_HALVES));
  v = _mm256_max_epu16(v, _mm256_shuffle_epi32(v, SWAP_QUADWORDS));
  v = _mm256_max_epu16(v, _mm256_shuffle_epi32(v, SWAP_DOUBLEWORDS));
  return _mm256_max_epu16(
      v, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, SWAP_DOUBLEWORDS), SWAP_DOUBLEWORDS));
}

// The bits p of the positions where mask is set.
__attribute__((target("avx2"))) uint32_t position_bits(const CellPair& mask) {
  return Narrow::bits(mask.low) | Narrow::bits(mask.high) << NARROW_LANES;
}

__attribute__((target("avx2"))) CellPair keep_pair(const Narrow& w, const CellPair& v,
                                                   const CellPair& mask) {
  return {w.keep(v.low, mask.low), w.keep(v.high, mask.high)};
}

__attribute__((target("avx2"))) CellPair load_pair(const int16_t* at) {
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(at)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(at + NARROW_LANES))};
}

__attribute__((target("avx2"))) void save_pair(int16_t* at, const CellPair& v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), v.low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(at + NARROW_LANES), v.high);
}

// The pair scores of the row residue against the sixteen codes at `at`.
__attribute__((target("avx2"))) __m256i pair_scores(const CodeBytes& row_bytes, const uint8_t* at,
                                                    bool upper_half) {
  return _mm256_cvtepi8_epi16(
      row_bytes.look_up(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), upper_half));
}

// The gap into a cell from the one above it (from the right in the band).
__attribute__((target("avx2"))) __m256i gap_from_above(const Gaps& gaps, __m256i h, __m256i e) {
  return _mm256_max_epi16(_mm256_adds_epi16(h, gaps.open), _mm256_adds_epi16(e, gaps.extend));
}

// run_band_in_frame for a bridge (no on_match) in 16-bit cells, a row at
// a time; `corner` is the band position of the last row to give back.
class BridgeRows {
 public:
  // Row 0 of the band, its column codes copied into `codes` (at least
  // BRIDGE_CODES bytes).
  __attribute__((target("avx2"))) BridgeRows(const Band& band, int32_t corner, uint8_t* codes)
      : gaps_(band),
        ramp_high_(_mm256_add_epi16(gaps_.ramp, _mm256_set1_epi16(static_cast<int16_t>(
                                                    -NARROW_LANES * band.scoring.gap_extend)))),
        lo_(band.lo),
        width_(band.hi - band.lo + 1),
        centre_(-band.lo),
        live_hi_(width_ - 1),
        LR_(band.row.length),
        LC_(band.column.length),
        corner_(corner),
        row_base_(band.row.sequence + band.row.anchor),
        column_(codes + BRIDGE_CODE_PAD) {
    alignas(32) int16_t first[2][BRIDGE_LANES];  // H and E of row 0
    first_row_cells(band, BRIDGE_LANES, first[0], first[1]);
    hp_ = load_pair(first[0]);
    ep_ = load_pair(first[1]);
    std::fill(codes, column() + 1, uint8_t{0});
    std::memcpy(column() + 1, band.column.sequence + band.column.anchor,
                static_cast<std::size_t>(LC_));
    std::fill(column() + LC_ + 1, column() + LC_ + 1 + BRIDGE_LANES, uint8_t{0});
    upper_half_ = any_upper_half_code(column() + 1, LC_);
    not_self_ = {_mm256_set1_epi16(-1), _mm256_set1_epi16(-1)};
    if (const int32_t self = self_pair_position(band); self >= 0) {
      const CellPair at_self = RANGES.within(self, self);
      not_self_ = {_mm256_andnot_si256(at_self.low, not_self_.low),
                   _mm256_andnot_si256(at_self.high, not_self_.high)};
    }
    gap_hit_ = _mm256_setzero_si256();
    live_ = RANGES.within(0, live_hi_);
  }
  BridgeRows(const BridgeRows&) = delete;
  BridgeRows& operator=(const BridgeRows&) = delete;

  bool running() const { return status_ == RUNNING && r_ < LR_; }

  // Row r_ + 1, the pair scores read from the band's `pair_bytes`; the run
  // stops when the band died or when the kernel gives up, and ends after
  // the last row.
  //
  // The E values are first computed for the live range of the row before:
  // most rows prune nothing, and that way the E scan need not wait for the
  // pruning test; where the test moved an end of the range, they are
  // computed again for the new range.
  __attribute__((target("avx2"), always_inline)) inline void next_row(const Narrow& w,
                                                                      PairBytes& pair_bytes) {
    const int32_t r = ++r_;
    const int32_t lo = lo_, LC = LC_;
    const uint8_t x = row_base_[r - 1];
    if (!pair_bytes.is_small(x)) return stop(KernelStatus::Unsupported);
    const CodeBytes row_bytes = pair_bytes.of(x);
    const uint8_t* const row_codes = column() + (r + lo);
    // H: cells with 1 <= c <= LC, c = r + lo + p; E: 0 <= c <= LC.
    const CellPair in_rectangle_h = inside(1 - r - lo, LC - r - lo);
    const CellPair in_rectangle_e = inside(-r - lo, LC - r - lo);
    const CellPair h_all{
        _mm256_adds_epi16(_mm256_max_epi16(hp_.low, ep_.low),
                          pair_scores(row_bytes, row_codes, upper_half_)),
        _mm256_adds_epi16(_mm256_max_epi16(hp_.high, ep_.high),
                          pair_scores(row_bytes, row_codes + NARROW_LANES, upper_half_))};
    CellPair h = keep_pair(w, h_all, both(both(live_, in_rectangle_h), not_self_));
    note_gap_hits(h);
    CellPair e = row_e(w, h, hp_, ep_, both(live_, in_rectangle_e));

    const __m256i& threshold = gaps_.threshold;
    const uint32_t prunable =
        position_bits({_mm256_and_si256(_mm256_cmpgt_epi16(threshold, h.low),
                                        _mm256_cmpgt_epi16(threshold, hp_.low)),
                       _mm256_and_si256(_mm256_cmpgt_epi16(threshold, h.high),
                                        _mm256_cmpgt_epi16(threshold, hp_.high))});
    const int32_t old_lo = live_lo_, old_hi = live_hi_;
    if (r - 1 + lo + live_lo_ >= 0)
      live_lo_ = std::min(live_lo_ + std::countr_zero(~(prunable >> live_lo_)), centre_);
    live_hi_ = std::max(live_hi_ - std::countl_zero(~(prunable << (31 - live_hi_))), centre_);
    if (live_lo_ != old_lo || live_hi_ != old_hi) [[unlikely]] {
      if (live_lo_ == centre_ && live_hi_ == centre_) return stop(KernelStatus::Stopped);
      live_ = RANGES.within(live_lo_, live_hi_);
      h = keep_pair(w, h, live_);
      e = row_e(w, h, keep_pair(w, hp_, live_), keep_pair(w, ep_, live_),
                both(live_, in_rectangle_e));
    }
    note_gap_hits(e);
    hp_ = h;
    ep_ = e;
  }

  // The outcome once the run stopped or ended: run gets the corner's H
  // and E (when it is live) unless the kernel gave up.
  __attribute__((target("avx2"))) KernelStatus finish(KernelRun& run) const {
    if (status_ == KernelStatus::Unsupported || !_mm256_testz_si256(gap_hit_, gap_hit_))
      return KernelStatus::Unsupported;
    if (status_ == KernelStatus::Stopped) return KernelStatus::Stopped;
    if (corner_ < live_lo_ || corner_ > live_hi_) return KernelStatus::Completed;
    alignas(32) int16_t last[2][BRIDGE_LANES];
    save_pair(last[0], hp_);
    save_pair(last[1], ep_);
    if (last[0][corner_] < NARROW_REAL_FLOOR || last[1][corner_] < NARROW_REAL_FLOOR)
      return KernelStatus::Unsupported;
    run.corner_h = last[0][corner_];
    run.corner_e = last[1][corner_];
    return KernelStatus::Completed;
  }

 private:
  static constexpr KernelStatus RUNNING = KernelStatus::Completed;
  static const PositionRanges RANGES;

  uint8_t* column() const { return column_; }
  // The positions in [from, to] (either bound beyond the band's lanes).
  __attribute__((target("avx2"), always_inline)) static inline CellPair inside(int32_t from,
                                                                               int32_t to) {
    return RANGES.within(std::clamp(from, 0, BRIDGE_LANES), std::clamp(to, -1, BRIDGE_LANES - 1));
  }
  __attribute__((target("avx2"), always_inline)) static inline CellPair both(const CellPair& a,
                                                                             const CellPair& b) {
    return {_mm256_and_si256(a.low, b.low), _mm256_and_si256(a.high, b.high)};
  }
  // The E values of a row (cells in_e) from its H values, the H and E
  // values of the row before and the gap costs; all three outside the live
  // range are dead.
  __attribute__((target("avx2"), always_inline)) inline CellPair row_e(const Narrow& w,
                                                                       const CellPair& h,
                                                                       const CellPair& above_h,
                                                                       const CellPair& above_e,
                                                                       const CellPair& in_e) const {
    const CellPair a{
        _mm256_max_epi16(
            _mm256_adds_epi16(lanes_from_left<sizeof(int16_t)>(w.dead, h.low), gaps_.open),
            gap_from_above(gaps_, lanes_from_right<sizeof(int16_t)>(above_h.low, above_h.high),
                           lanes_from_right<sizeof(int16_t)>(above_e.low, above_e.high))),
        _mm256_max_epi16(
            _mm256_adds_epi16(lanes_from_left<sizeof(int16_t)>(h.low, h.high), gaps_.open),
            gap_from_above(gaps_, lanes_from_right<sizeof(int16_t)>(above_h.high, w.dead),
                           lanes_from_right<sizeof(int16_t)>(above_e.high, w.dead)))};
    // G = A + p |gap_extend| with the sign bit flipped: unsigned, and 0
    // (the lanes outside in_e) below every value.
    const __m256i g_low = _mm256_and_si256(
        in_e.low, _mm256_xor_si256(_mm256_adds_epi16(a.low, gaps_.ramp), gaps_.sign));
    const __m256i g_high = _mm256_and_si256(
        in_e.high, _mm256_xor_si256(_mm256_adds_epi16(a.high, ramp_high_), gaps_.sign));
    const __m256i max_low = Narrow::prefix_max(g_low);
    const __m256i max_high = _mm256_max_epu16(Narrow::prefix_max(g_high), horizontal_max(g_low));
    return keep_pair(w,
                     {_mm256_subs_epi16(_mm256_xor_si256(max_low, gaps_.sign), gaps_.ramp),
                      _mm256_subs_epi16(_mm256_xor_si256(max_high, gaps_.sign), ramp_high_)},
                     in_e);
  }
  void stop(KernelStatus status) { status_ = status; }
  __attribute__((target("avx2"), always_inline)) inline void note_gap_hits(const CellPair& v) {
    gap_hit_ =
        _mm256_or_si256(gap_hit_, _mm256_or_si256(Narrow::in_gap(v.low), Narrow::in_gap(v.high)));
  }

  Gaps gaps_;
  __m256i ramp_high_;  // lane j: -(16 + j) gap_extend
  CellPair hp_, ep_;   // H and E of the last row done
  CellPair live_;      // the positions in [live_lo_, live_hi_]
  CellPair not_self_;
  __m256i gap_hit_;  // lanes that fell between dead and real cells
  int32_t lo_, width_, centre_;
  int32_t live_lo_ = 0, live_hi_;
  int32_t LR_, LC_, corner_;
  int32_t r_ = 0;
  KernelStatus status_ = RUNNING;  // Completed while running
  bool upper_half_ = false;        // whether the column holds codes of the upper half
  const uint8_t* row_base_;
  uint8_t* column_;  // column_[c] is residue c (1 <= c <= LC), code 0 around
};

const PositionRanges BridgeRows::RANGES;

__attribute__((target("avx2"))) KernelStatus run_bridge_narrow(const Band& band, int32_t corner,
                                                               KernelRun& run) {
  const Narrow w;
  alignas(32) uint8_t codes[BRIDGE_CODES];
  PairBytes pair_bytes(band);
  BridgeRows one(band, corner, codes);
  while (one.running()) one.next_row(w, pair_bytes);
  return one.finish(run);
}

template <int Step>
__attribute__((target("avx2"))) KernelStatus run_extension_narrow(const Band& band,
                                                                  ExtensionRun& run) {
  const Narrow w;
  const Gaps gaps(band);
  ExtensionRows<Step> one(band, run.best);
  while (one.running()) one.next_row(w, gaps);
  return one.finish(run);
}

// The left (Step -1) and the right (Step +1) extension of a segment side
// by side, then each to its end; both bands share their scores and
// threshold.
__attribute__((target("avx2"))) void run_extensions_narrow(const Band& left, ExtensionRun& left_run,
                                                           KernelStatus& left_status,
                                                           const Band& right,
                                                           ExtensionRun& right_run,
                                                           KernelStatus& right_status) {
  const Narrow w;
  const Gaps gaps(left);
  ExtensionRows<-1> a(left, left_run.best);
  ExtensionRows<1> b(right, right_run.best);
  while (a.running() && b.running()) {
    a.next_row(w, gaps);
    b.next_row(w, gaps);
  }
  while (a.running()) a.next_row(w, gaps);
  while (b.running()) b.next_row(w, gaps);
  left_status = a.finish(left_run);
  right_status = b.finish(right_run);
}

#endif

}  // namespace

bool fits_narrow_kernel(const Band& band, int32_t best) {
  const ScoringSystem& s = band.scoring;
  const int64_t width = static_cast<int64_t>(band.hi) - band.lo + 1;
  return width <= NARROW_LANES && band.row.length <= NARROW_MAX_ROWS && s.gap_open <= 0 &&
         s.gap_extend <= 0 && s.gap_open >= -NARROW_GAP_LIMIT &&
         s.gap_extend >= -NARROW_GAP_LIMIT && band.threshold >= NARROW_REAL_FLOOR &&
         band.threshold <= NARROW_REAL_CEILING && best >= NARROW_REAL_FLOOR &&
         best <= NARROW_REAL_CEILING;
}

KernelStatus run_extension_fast(const Band& band, BandKernel kernel, ExtensionRun& run) {
#if defined(__x86_64__)
  if (kernel != BandKernel::Automatic || !__builtin_cpu_supports("avx2") ||
      !fits_narrow_kernel(band, run.best))
    return KernelStatus::Unsupported;
  return band.row.step > 0 ? run_extension_narrow<1>(band, run)
                           : run_extension_narrow<-1>(band, run);
#else
  static_cast<void>(band), static_cast<void>(kernel), static_cast<void>(run);
  return KernelStatus::Unsupported;
#endif
}

void run_extensions_fast(const Band& left, ExtensionRun& left_run, KernelStatus& left_status,
                         const Band& right, ExtensionRun& right_run, KernelStatus& right_status,
                         BandKernel kernel) {
#if defined(__x86_64__)
  const bool together = kernel == BandKernel::Automatic && __builtin_cpu_supports("avx2") &&
                        left.row.step < 0 && right.row.step > 0 &&
                        fits_narrow_kernel(left, left_run.best) &&
                        fits_narrow_kernel(right, right_run.best) &&
                        left.threshold == right.threshold && &left.scoring == &right.scoring;
  if (together)
    return run_extensions_narrow(left, left_run, left_status, right, right_run, right_status);
#endif
  left_status = run_extension_fast(left, kernel, left_run);
  right_status = run_extension_fast(right, kernel, right_run);
}

KernelStatus run_band_fast(const Band& band, BandKernel kernel, int32_t corner, KernelRun& run) {
#if defined(__x86_64__)
  if (kernel == BandKernel::Portable || !__builtin_cpu_supports("avx2") || !kernel_fits(band))
    return KernelStatus::Unsupported;
  if (kernel == BandKernel::Automatic && fits_narrow_bridge(band)) {
    const KernelStatus status = run_bridge_narrow(band, corner, run);
    if (status != KernelStatus::Unsupported) return status;
  }
  if (band.rows_along_a) return run_band_wide<true>(band, corner, run);
  return run_band_wide<false>(band, corner, run);
#else
  static_cast<void>(band), static_cast<void>(kernel), static_cast<void>(corner),
      static_cast<void>(run);
  return KernelStatus::Unsupported;
#endif
}

}  // namespace vesk::banded
