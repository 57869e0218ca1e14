// Runs of nucleotide letters: see letters.h.
#include "sequence/letters.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>

#include "core/codes.h"

namespace vesk {

namespace {

constexpr int LOW_NIBBLE = 0x0F;
constexpr int SECOND_HALF_OF_CASE = 0x10;  // 0x50..0x5F (P..Z) and 0x70..0x7F (p..z)
constexpr int LOWER_CASE_BIT = 0x20;
constexpr int LETTER_RANGE_BITS = 0xC0;  // every letter lies in 0x40..0x7F
constexpr int LETTER_RANGE = 0x40;
constexpr int FIRST_HALF_START = 0x40, SECOND_HALF_START = 0x50;
constexpr int LANES = 32;

// The code of every byte 0x40 + low (first half) and 0x50 + low (second
// half) by its low nibble; the lower-case letters 0x20 above have the same
// code plus LOWER_CASE_OFFSET, and the bytes outside 0x40..0x7F none.
constexpr std::array<int8_t, 16> half_codes(int start) {
  std::array<int8_t, 16> codes{};
  for (int low = 0; low < 16; ++low) codes[low] = LETTER_TO_CODE[start + low];
  return codes;
}
constexpr std::array<int8_t, 16> FIRST_HALF = half_codes(FIRST_HALF_START);
constexpr std::array<int8_t, 16> SECOND_HALF = half_codes(SECOND_HALF_START);

constexpr bool case_tables_hold() {
  for (int c = 0; c < 256; ++c) {
    const bool in_range = (c & LETTER_RANGE_BITS) == LETTER_RANGE;
    const int8_t upper =
        ((c & SECOND_HALF_OF_CASE) != 0 ? SECOND_HALF : FIRST_HALF)[c & LOW_NIBBLE];
    const int expected = !in_range || upper == NOT_A_CODE
                             ? NOT_A_CODE
                             : upper + ((c & LOWER_CASE_BIT) != 0 ? LOWER_CASE_OFFSET : 0);
    if (LETTER_TO_CODE[static_cast<std::size_t>(c)] != expected) return false;
  }
  return true;
}
static_assert(case_tables_hold(), "the letters' codes follow their case and nibbles");

std::size_t letter_run_portable(const unsigned char* bytes, std::size_t n, uint8_t* codes) {
  std::size_t i = 0;
  for (; i < n; ++i) {
    const int8_t code = LETTER_TO_CODE[bytes[i]];
    if (code == NOT_A_CODE) break;
    if (codes != nullptr) codes[i] = static_cast<uint8_t>(code);
  }
  return i;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) __m256i both_halves(const std::array<int8_t, 16>& table) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// Per 32 bytes: the code from the low nibble in the table of the byte's
// half, plus LOWER_CASE_OFFSET for lower case; a letter where the byte lies
// in 0x40..0x7F and the table has a code.
__attribute__((target("avx2"))) std::size_t letter_run_avx2(const unsigned char* bytes,
                                                            std::size_t n, uint8_t* codes) {
  const __m256i first = both_halves(FIRST_HALF), second = both_halves(SECOND_HALF);
  const __m256i low_nibble = _mm256_set1_epi8(LOW_NIBBLE);
  const __m256i second_half = _mm256_set1_epi8(SECOND_HALF_OF_CASE);
  const __m256i lower_case = _mm256_set1_epi8(LOWER_CASE_BIT);
  const __m256i range_bits = _mm256_set1_epi8(static_cast<char>(LETTER_RANGE_BITS));
  const __m256i range = _mm256_set1_epi8(LETTER_RANGE);
  const __m256i offset = _mm256_set1_epi8(LOWER_CASE_OFFSET);
  const __m256i none = _mm256_set1_epi8(NOT_A_CODE);
  std::size_t i = 0;
  for (; i + LANES <= n; i += LANES) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i low = _mm256_and_si256(c, low_nibble);
    const __m256i in_second = _mm256_cmpeq_epi8(_mm256_and_si256(c, second_half), second_half);
    const __m256i upper = _mm256_blendv_epi8(_mm256_shuffle_epi8(first, low),
                                             _mm256_shuffle_epi8(second, low), in_second);
    const __m256i in_range = _mm256_cmpeq_epi8(_mm256_and_si256(c, range_bits), range);
    const __m256i letter = _mm256_andnot_si256(_mm256_cmpeq_epi8(upper, none), in_range);
    const __m256i is_lower = _mm256_cmpeq_epi8(_mm256_and_si256(c, lower_case), lower_case);
    if (codes != nullptr)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i),
                          _mm256_add_epi8(upper, _mm256_and_si256(is_lower, offset)));
    const auto not_letter = ~static_cast<uint32_t>(_mm256_movemask_epi8(letter));
    if (not_letter != 0) return i + static_cast<std::size_t>(std::countr_zero(not_letter));
  }
  return i + letter_run_portable(bytes + i, n - i, codes != nullptr ? codes + i : nullptr);
}
#endif

}  // namespace

std::size_t letter_run(const unsigned char* bytes, std::size_t n, uint8_t* codes,
                       LetterKernel kernel) {
#if defined(__x86_64__)
  if (kernel == LetterKernel::Automatic && __builtin_cpu_supports("avx2"))
    return letter_run_avx2(bytes, n, codes);
#else
  static_cast<void>(kernel);
#endif
  return letter_run_portable(bytes, n, codes);
}

}  // namespace vesk
