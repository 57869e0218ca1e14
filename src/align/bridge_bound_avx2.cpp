// An upper bound of a bridge's value, computed along anti-diagonals with
// AVX2 (see bridge_upper_bound_fast in band_dp.h).
//
// Frame: rows along A (i, 1 <= i <= LA), columns along B (j, 1 <= j <= LB),
// band position o = j - i in [lo, hi]; anti-diagonal k holds the cells with
// i + j = k, and those of the band have o of the parity of k. Lane p of
// anti-diagonal k holds o = lo_k + 2p, lo_k = lo or lo + 1 (the parity of
// k), so sixteen 16-bit lanes cover a band of 32 positions. With
// Q = max(H + gap_open, E + gap_extend) and M = max(H, E), the recurrences
// of band_dp.h read
//   H_k(o) = M_{k-2}(o) + s(i, j),  E_k(o) = max(Q_{k-1}(o - 1), Q_{k-1}(o + 1)):
// every cell of an anti-diagonal depends only on the two before, so a step
// has no scan across the lanes (a row of the bridge kernel waits for one).
//
// What makes the values an upper bound rather than the bridge itself:
// nothing is pruned and no self pair is excluded (the bridge sets such
// cells to -inf, and every recurrence is monotone); the arithmetic
// saturates, so a value below -32768 is kept at -32768, above its true
// value; no real value can pass 32767 (see BOUND_SCORE_LIMIT).
//
// The lanes outside the band's cells are not forced to -inf one by one.
// Before the rectangle (i < 0 or j < 0, on the first anti-diagonals) they
// read only one another and -inf, so they stay within a few thousand of
// -32768, far below any value that decides. Beyond the band only M is set
// to -inf: what is left there is E, gap paths that leave the band and come
// back, which do no better than a gap path inside the band between the
// same two cells. Cells beyond LA or LB never reach the corner.
#include <algorithm>
#include <cstring>

#include "align/band_dp.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesk::banded {

#if defined(__x86_64__)
namespace {

constexpr int32_t BOUND_LANES = 16;
constexpr int32_t BOUND_MAX_WIDTH = 2 * BOUND_LANES;
// Residues of either stretch, and the largest pair score: a real value is
// at most min(LA, LB) times that score, within 16 bits.
constexpr int32_t BOUND_MAX_LENGTH = 256;
constexpr int32_t BOUND_SCORE_LIMIT = 127;
static_assert(BOUND_MAX_LENGTH * BOUND_SCORE_LIMIT <= INT16_MAX);
constexpr int16_t DEAD = INT16_MIN;
constexpr int HIGH_AND_NEXT_LOW = 0x21;  // _mm256_permute2x128_si256: [a.high, b.low]

// The codes read by the anti-diagonal loads. Lane p of anti-diagonal k
// pairs A residue i0 - p with B residue j0 + p (i0 = (k - lo_k) / 2, j0 =
// (k + lo_k) / 2), so A is laid out backwards, times four (a pair's table
// index is 4 a + b): A residue i at A_AT - i, B residue j at B_AT + j. Over
// anti-diagonals 1 .. LA + LB, i lies in [-15, (LA + LB - lo) / 2] and j in
// [lo / 2 - 1, (LA + LB + lo + 1) / 2 + 15], within the arrays for
// stretches of at most BOUND_MAX_LENGTH and bands of at most
// BOUND_MAX_WIDTH positions; what is read beyond the residues is zero.
constexpr int32_t CODES_SIZE = 512;
constexpr int32_t A_AT = 400;
constexpr int32_t B_AT = 160;

// Copies the stretches' codes, A reversed and times four, and zeroes what
// the loads read around them; false when some code is not one of A, C, G
// and T.
bool lay_out_codes(const Axis& a, const Axis& b, int32_t lo, uint8_t* a_codes, uint8_t* b_codes) {
  const int32_t la = a.length, lb = b.length, last = la + lb;
  const int32_t a_from = A_AT - ((last - lo) / 2 + 1);
  std::memset(a_codes + a_from, 0, static_cast<std::size_t>(A_AT - la - a_from));
  std::memset(a_codes + A_AT, 0, 16);
  const int32_t b_from = B_AT + lo / 2 - 1, b_to = B_AT + (last + lo + 1) / 2 + 16;
  std::memset(b_codes + b_from, 0, static_cast<std::size_t>(B_AT + 1 - b_from));
  std::memset(b_codes + B_AT + lb + 1, 0, static_cast<std::size_t>(b_to - (B_AT + lb)));
  uint8_t all = 0;
  const uint8_t* from_a = a.residue(1);
  for (int32_t i = 1; i <= la; ++i) {
    all |= from_a[i - 1];
    a_codes[A_AT - i] = static_cast<uint8_t>(4 * from_a[i - 1]);
  }
  const uint8_t* from_b = b.residue(1);
  for (int32_t j = 1; j <= lb; ++j) all |= from_b[j - 1];
  std::memcpy(b_codes + B_AT + 1, from_b, static_cast<std::size_t>(lb));
  return all <= 3;
}

// The sixteen pair scores of A, C, G, T against A, C, G, T (index 4 a + b)
// as bytes; false when one lies beyond BOUND_SCORE_LIMIT.
bool pair_table(const ScoringSystem& scoring, int8_t* table) {
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) {
      const int32_t s = scoring.matrix[x][y];
      if (s > BOUND_SCORE_LIMIT || s < -BOUND_SCORE_LIMIT) return false;
      table[4 * x + y] = static_cast<int8_t>(s);
    }
  return true;
}

// The anti-diagonal steps, all in registers.
class AntiDiagonals {
 public:
  __attribute__((target("avx2")))
  AntiDiagonals(const ScoringSystem& scoring, const int8_t* table, const uint8_t* a_codes,
                const uint8_t* b_codes, int32_t lo, int32_t hi)
      : table_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table))),
        open_(_mm256_set1_epi16(static_cast<int16_t>(scoring.gap_open))),
        extend_(_mm256_set1_epi16(static_cast<int16_t>(scoring.gap_extend))),
        dead_(_mm256_set1_epi16(DEAD)),
        iota_(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)),
        a_codes_(a_codes),
        b_codes_(b_codes),
        lo_(lo) {
    // The lanes of each parity inside the band: lo_k + 2 p <= hi.
    for (int parity = 0; parity < 2; ++parity)
      cap_[parity] = _mm256_blendv_epi8(
          dead_, _mm256_set1_epi16(INT16_MAX),
          _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>((hi - lo - parity) / 2 + 1)),
                             iota_));
    // Anti-diagonal 0: cell (0, 0), H = 0 and E = -inf; -1: nothing.
    const __m256i origin = _mm256_cmpeq_epi16(iota_, _mm256_set1_epi16(lane_of(0, 0)));
    m_before_ = dead_;
    m_ = _mm256_blendv_epi8(dead_, _mm256_setzero_si256(), origin);
    q_ = _mm256_blendv_epi8(dead_, open_, origin);
  }

  int32_t parity(int32_t k) const { return (k - lo_) & 1; }
  int16_t lane_of(int32_t k, int32_t o) const {
    return static_cast<int16_t>((o - lo_ - parity(k)) / 2);
  }

  // Anti-diagonal k. With R = Q_{k-1} + gap_extend, E_k + gap_extend is
  // the larger of R and R at the neighbour, so Q_k = max(H_k + gap_open,
  // R, R at the neighbour): the chain from one Q to the next is one add,
  // one shift and one max.
  template <int Parity>
  __attribute__((target("avx2"), always_inline)) inline void step(int32_t k) {
    const int32_t lo_k = lo_ + Parity;
    const int32_t i0 = (k - lo_k) / 2, j0 = (k + lo_k) / 2;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a_codes_ + A_AT - i0));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_codes_ + B_AT + j0));
    const __m256i s = _mm256_cvtepi8_epi16(_mm_shuffle_epi8(table_, _mm_add_epi8(a, b)));
    const __m256i r = _mm256_adds_epi16(q_, extend_);
    // Band position o - 1 of anti-diagonal k - 1 is lane p - 1 there when
    // lo_k = lo (and o + 1 lane p), lane p when lo_k = lo + 1 (o + 1: p + 1).
    const __m256i neighbour =
        Parity == 0
            ? _mm256_alignr_epi8(r, _mm256_permute2x128_si256(dead_, r, HIGH_AND_NEXT_LOW), 14)
            : _mm256_alignr_epi8(_mm256_permute2x128_si256(r, dead_, HIGH_AND_NEXT_LOW), r, 2);
    const __m256i h = _mm256_adds_epi16(m_before_, s);
    q_ = _mm256_max_epi16(_mm256_max_epi16(_mm256_adds_epi16(h, open_), r), neighbour);
    const __m256i e = _mm256_subs_epi16(_mm256_max_epi16(r, neighbour), extend_);
    m_before_ = m_;
    m_ = _mm256_min_epi16(_mm256_max_epi16(h, e), cap_[Parity]);
  }

  __attribute__((target("avx2"))) int16_t m_lane(int16_t p) const {
    alignas(32) int16_t lanes[BOUND_LANES];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), m_);
    return lanes[p];
  }

 private:
  __m128i table_;
  __m256i open_, extend_, dead_, iota_;
  __m256i cap_[2];            // per parity: the lanes beyond the band at -inf, the others unbounded
  __m256i m_before_, m_, q_;  // M of anti-diagonal k - 2 and k - 1, Q of k - 1
  const uint8_t* a_codes_;
  const uint8_t* b_codes_;
  int32_t lo_;
};

__attribute__((target("avx2"))) void run_steps(AntiDiagonals& run, int32_t from, int32_t to) {
  int32_t k = from;
  if (k <= to && run.parity(k) == 1) run.step<1>(k++);
  for (; k + 1 <= to; k += 2) {
    run.step<0>(k);
    run.step<1>(k + 1);
  }
  if (k <= to) run.step<0>(k);
}

__attribute__((target("avx2"))) int32_t run_bound(const ScoringSystem& scoring, const int8_t* table,
                                                  const uint8_t* a_codes, const uint8_t* b_codes,
                                                  int32_t la, int32_t lb, int32_t lo, int32_t hi) {
  AntiDiagonals run(scoring, table, a_codes, b_codes, lo, hi);
  const int32_t last = la + lb;
  run_steps(run, 1, last);
  return run.m_lane(run.lane_of(last, lb - la));
}

}  // namespace

int32_t bridge_upper_bound_fast(const ScoringSystem& scoring, const Axis& a, const Axis& b,
                                int32_t half) {
  const int32_t la = a.length, lb = b.length;
  const int32_t lo = std::min(0, lb - la) - half, hi = std::max(0, lb - la) + half;
  if (!__builtin_cpu_supports("avx2") || a.step <= 0 || b.step <= 0 || la < 1 || lb < 1 ||
      la > BOUND_MAX_LENGTH || lb > BOUND_MAX_LENGTH || hi - lo + 1 > BOUND_MAX_WIDTH ||
      scoring.gap_open > 0 || scoring.gap_extend > 0 || scoring.gap_open < INT16_MIN / 2 ||
      scoring.gap_extend < INT16_MIN / 2)
    return UNKNOWN_BOUND;
  alignas(16) int8_t table[16];
  alignas(32) uint8_t a_codes[CODES_SIZE];
  alignas(32) uint8_t b_codes[CODES_SIZE];
  if (!pair_table(scoring, table) || !lay_out_codes(a, b, lo, a_codes, b_codes))
    return UNKNOWN_BOUND;
  return run_bound(scoring, table, a_codes, b_codes, la, lb, lo, hi);
}

#else

int32_t bridge_upper_bound_fast(const ScoringSystem&, const Axis&, const Axis&, int32_t) {
  return UNKNOWN_BOUND;
}

#endif

}  // namespace vesk::banded
