// Seed patterns and seed keys. A pattern is a string over '#' (equal bases,
// 2 key bits), '@' (equal bases or a transition, 1 key bit) and '-' (joker);
// its span is its length and its weight its number of key bits. The table
// is kept sorted by span, and two unmasked words share a key under a
// pattern exactly when they agree at every '#' and share the
// purine/pyrimidine class at every '@'.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/codes.h"

namespace vesk {

constexpr int SEED_MAX = 32;
// Heaviest pattern accepted: its index has 2^weight slots.
constexpr int32_t SEED_WEIGHT_MAX = 30;
// Returned by seed_key for a word that covers a masked code.
constexpr int32_t NO_KEY = -1;

// Entries 0 .. nb_patterns-1 of the three vectors are the patterns in use
// (setup_motifs gives the vectors that many entries when they hold fewer).
struct SeedTable {
  std::vector<std::string> patterns;        // the patterns, normalised
  std::vector<int32_t> spans;       // length in bases
  std::vector<int32_t> weights;  // 2 per '#', 1 per '@'
  int32_t nb_patterns = 0;
  int32_t span_min = 0;
  int32_t span_max = 0;
};

// "###-#@-##@##" and "###--#-#--#-###": spans 12 and 15, weights 18 and 18.
SeedTable default_seed_table();

// Computes spans and weights of the first nb_patterns patterns, turns every
// character other than '#' and '@' into '-', and sorts the table by span
// (smallest first) with the exchange procedure: for j in 1..n-1, for k in
// 0..j-1, exchange entries j and k when span[j] < span[k].
void setup_motifs(SeedTable& seeds);

// Weight in bits of a pattern string as typed (2 per '#', 1 per '@').
int32_t pattern_weight(const std::string& pattern);

// Key of the word of pattern s starting at start, or NO_KEY when any code of
// the word's span (jokers included) is masked. The leftmost care position is
// the most significant. The caller keeps the whole word inside the sequence.
int32_t seed_key(const SeedTable& seeds, const MaskTable& masked_code, const uint8_t* sequence,
                 int32_t start, int s);

// One care position of a compiled pattern: the key is shifted left by
// `shift` bits and receives the base value of the code at `offset` from the
// word start ANDed with `value_mask` ('#': 2 bits, mask 3; '@': 1 bit, mask 1).
struct CareStep {
  int32_t offset = 0;
  uint8_t shift = 0;
  uint8_t value_mask = 0;
};

// A pattern reduced to its care positions, leftmost first, for the loops
// that compute one key per sequence position.
struct CompiledSeed {
  int32_t span = 0;
  int32_t weight = 0;
  std::vector<CareStep> care;
};

CompiledSeed compile_seed(const SeedTable& seeds, int s);

// Key from the care positions only: the caller has checked that no code of
// the span is masked. Same value as seed_key for such a word.
inline int32_t unmasked_seed_key(const CompiledSeed& seed, const uint8_t* word) {
  uint32_t key = 0;
  for (const CareStep& step : seed.care)
    key = (key << step.shift) | (CODE_TO_BASE[word[step.offset]] & step.value_mask);
  return static_cast<int32_t>(key);
}

// seed_key on a compiled pattern: NO_KEY when a code of the span is masked.
int32_t seed_key(const CompiledSeed& seed, const MaskTable& masked_code, const uint8_t* sequence,
                 int32_t start);

}  // namespace vesk
