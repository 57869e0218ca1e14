// The rejection pass of the chaining probe. Most hits are chance hits
// whose probe finds no earlier hit in reach; this pass is the whole of
// their probe, so it is branch-free and, where SSE2 is available, reads
// four diagonal entries at a time. The scalar version is the reference
// both fall back to; a test compares the two.
//
// The question: whether some entry x[k] of entries[0 .. count - 1] has
// x[k] >= text_bound and x[k] >= bound + k, the two conditions of an
// earlier hit in reach on the diagonal lowest + k (the second is
// x - d >= q - rho - diag_offset, with bound = q - rho - diag_offset +
// lowest).
//
// Inline: the scan runs it for every hit.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdint>
#include <limits>

namespace vesk {

constexpr int64_t PROBE_LANES = 4;

inline int64_t probe_rounded_count(int64_t count) {
  return (count + PROBE_LANES - 1) / PROBE_LANES * PROBE_LANES;
}

inline bool any_recent_hit_scalar(const int32_t* x, int64_t count, int64_t text_bound,
                                  int64_t bound) {
  bool any = false;
  for (int64_t k = 0; k < count; ++k) any |= (x[k] >= text_bound) & (x[k] >= bound + k);
  return any;
}

// Whether the SSE2 pass applies: it compares in 32 bits, so both limits,
// and the entries read up to the count rounded up to four (at most
// readable), must fit. Always false without SSE2. Only where it applies
// may any_recent_hit_sse2 run; any_recent_hit_scalar is the reference.
inline bool sse2_probe_applies(int64_t readable, int64_t count, int64_t text_bound, int64_t bound) {
#ifdef __SSE2__
  // x > text_bound - 1 and x > bound + k - 1 in 32 bits.
  const int64_t rounded = probe_rounded_count(count);
  return rounded <= readable && bound - 1 >= std::numeric_limits<int32_t>::min() &&
         bound + rounded <= std::numeric_limits<int32_t>::max() &&
         text_bound - 1 <= std::numeric_limits<int32_t>::max();
#else
  (void)readable, (void)count, (void)text_bound, (void)bound;
  return false;
#endif
}

#ifdef __SSE2__
inline bool any_recent_hit_sse2(const int32_t* x, int64_t count, int64_t text_bound,
                                int64_t bound) {
  const __m128i text_limit = _mm_set1_epi32(static_cast<int32_t>(text_bound - 1));
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i step = _mm_set1_epi32(static_cast<int32_t>(PROBE_LANES));
  __m128i reach_limit = _mm_add_epi32(lane, _mm_set1_epi32(static_cast<int32_t>(bound - 1)));
  __m128i any = _mm_setzero_si128();
  for (int64_t k = 0; k < count; k += PROBE_LANES) {
    const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
    const __m128i inside = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(count - k)), lane);
    const __m128i recent =
        _mm_and_si128(_mm_cmpgt_epi32(entries, text_limit), _mm_cmpgt_epi32(entries, reach_limit));
    any = _mm_or_si128(any, _mm_and_si128(inside, recent));
    reach_limit = _mm_add_epi32(reach_limit, step);
  }
  return _mm_movemask_epi8(any) != 0;
}
#else
inline bool any_recent_hit_sse2(const int32_t* x, int64_t count, int64_t text_bound,
                                int64_t bound) {
  return any_recent_hit_scalar(x, count, text_bound, bound);
}
#endif

// readable: the entries that may be read from entries on (at least count).
inline bool any_recent_hit(const int32_t* entries, int64_t readable, int64_t count,
                           int64_t text_bound, int64_t bound) {
  if (sse2_probe_applies(readable, count, text_bound, bound))
    return any_recent_hit_sse2(entries, count, text_bound, bound);
  return any_recent_hit_scalar(entries, count, text_bound, bound);
}

}  // namespace vesk
