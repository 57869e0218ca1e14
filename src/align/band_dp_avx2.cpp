// The AVX2 kernel of the banded bridge, chosen at run time (see band_dp.h).
#include "align/band_dp.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

  // The score of each of the eight codes; codes of the upper half are
  // looked up only when the column holds some.
  __attribute__((target("avx2"))) __m128i look_up(__m128i codes, bool upper_half) const {
    const __m128i low = _mm_shuffle_epi8(lower, codes);  // index: the low four bits
    if (!upper_half) return low;
    const __m128i high = _mm_shuffle_epi8(upper, codes);
    const __m128i in_upper = _mm_cmpgt_epi8(codes, _mm_set1_epi8(LOWER_CASE_OFFSET - 1));
    return _mm_blendv_epi8(low, high, in_upper);
  }
};

// The byte tables of the row residues met so far in one run of the kernel,
// made on first use.
struct PairBytes {
  uint32_t made = 0;   // codes whose table was made
  uint32_t bytes = 0;  // of those, the codes whose scores all fit in a byte
  alignas(16) int8_t tables[NB_CODES][NB_CODES];

  // Whether the scores of x (scores_of_x[y * stride] for code y) fit in
  // bytes; makes its table the first time.
  bool fits(uint8_t x, const int32_t* scores_of_x, std::ptrdiff_t stride) {
    const uint32_t bit = uint32_t{1} << x;
    if ((made & bit) == 0) {
      made |= bit;
      bool all_fit = true;
      for (int y = 0; y < NB_CODES; ++y) {
        const int32_t score = scores_of_x[y * stride];
        all_fit = all_fit && score >= INT8_MIN && score <= INT8_MAX;
        tables[x][y] = static_cast<int8_t>(score);
      }
      if (all_fit) bytes |= bit;
    }
    return (bytes & bit) != 0;
  }
  __attribute__((target("avx2"))) CodeBytes of(uint8_t x) const {
    return CodeBytes{_mm_load_si128(reinterpret_cast<const __m128i*>(tables[x])),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(tables[x] + 16))};
  }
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
  PairBytes pair_bytes;
  // Band position where a residue meets itself (the same address in both
  // sequences), on every row alike; -1 when there is none or self pairs
  // are allowed.
  const uint8_t* const row_base = band.row.sequence + band.row.anchor;
  const uintptr_t row_address = reinterpret_cast<uintptr_t>(row_base);
  const uintptr_t column_address = reinterpret_cast<uintptr_t>(column_base);
  const int64_t self_position = static_cast<int64_t>(row_address - column_address) - lo;
  const int32_t self = band.exclude_self_pairs && self_position >= 0 && self_position < width
                           ? static_cast<int32_t>(self_position)
                           : -1;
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
    const bool row_in_bytes = pair_bytes.fits(x, scores_of_x, RowsAlongA ? 1 : NB_CODES);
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

#endif

}  // namespace

KernelStatus run_band_fast(const Band& band, BandKernel kernel, int32_t corner, KernelRun& run) {
#if defined(__x86_64__)
  if (kernel != BandKernel::Automatic || !__builtin_cpu_supports("avx2") || !kernel_fits(band))
    return KernelStatus::Unsupported;
  if (band.rows_along_a) return run_band_wide<true>(band, corner, run);
  return run_band_wide<false>(band, corner, run);
#else
  static_cast<void>(band), static_cast<void>(kernel), static_cast<void>(corner),
      static_cast<void>(run);
  return KernelStatus::Unsupported;
#endif
}

}  // namespace vesk::banded
