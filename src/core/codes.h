// Nucleotide codes. Every stored nucleotide is one byte holding a 5-bit code:
// 0..15 are the letters "ACGTRYNUKWSMVHDB" in this order, 16 + k is the
// lower-case form of code k. The tables below turn codes into letters,
// 2-bit bases and complements, and say which codes no seed may cover.
#pragma once

#include <array>
#include <cstdint>

namespace vesk {

constexpr int NB_CODES = 32;
constexpr uint8_t LOWER_CASE_OFFSET = 16;

enum NucleotideCode : uint8_t {
  CODE_A = 0, CODE_C = 1, CODE_G = 2, CODE_T = 3, CODE_R = 4, CODE_Y = 5,
  CODE_N = 6, CODE_U = 7, CODE_K = 8, CODE_W = 9, CODE_S = 10, CODE_M = 11,
  CODE_V = 12, CODE_H = 13, CODE_D = 14, CODE_B = 15,
};

// Code-to-letter table.
inline constexpr char CODE_TO_LETTER[NB_CODES + 1] = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";

// Letter-to-code table: NOT_A_CODE for every byte that is no nucleotide letter.
constexpr int8_t NOT_A_CODE = -1;
inline constexpr std::array<int8_t, 256> LETTER_TO_CODE = [] {
  std::array<int8_t, 256> table{};
  table.fill(NOT_A_CODE);
  for (int code = 0; code < NB_CODES; ++code)
    table[static_cast<unsigned char>(CODE_TO_LETTER[code])] = static_cast<int8_t>(code);
  return table;
}();

// 2-bit base of every code (A 0, C 1, G 2, T 3): R as A, Y as C, U as T,
// N and the other ambiguity codes as A; lower case as upper case.
inline constexpr std::array<uint8_t, NB_CODES> CODE_TO_BASE = {
    0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};

// Complement of every code, case kept: A<->T, C<->G, R<->Y, K<->M, B<->V,
// D<->H, N, W and S to themselves, U to A.
inline constexpr std::array<uint8_t, NB_CODES> COMPLEMENT_CODE = {
    3,  2,  1,  0,  5,  4,  6,  0,  11, 9,  10, 8,  15, 14, 13, 12,
    19, 18, 17, 16, 21, 20, 22, 16, 27, 25, 26, 24, 31, 30, 29, 28};

// One flag per code; 1 means that no seed word may contain the code.
using MaskTable = std::array<uint8_t, NB_CODES>;

// Default: N, K, W, S, M, V, H, D, B in both cases are masked.
inline constexpr MaskTable DEFAULT_MASKED_CODE = {
    0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1};

// The mask of a run: the default, plus every lower-case code with -l.
MaskTable make_masked_code(bool mask_lowercase);

// The upper-case code of a letter, U taken as T: two letters are the same
// base when their folded codes are equal.
constexpr uint8_t folded_code(uint8_t code) {
  const uint8_t upper = code & (LOWER_CASE_OFFSET - 1);
  return upper == CODE_U ? uint8_t{CODE_T} : upper;
}

// True for A, C, G, T and U in either case (the letters counted in compositions).
constexpr bool is_base_code(uint8_t code) {
  const uint8_t upper = code & 15;
  return upper <= CODE_T || upper == CODE_U;
}

}  // namespace vesk
