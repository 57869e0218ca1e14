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

#include "sequence/codes.h"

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

// The same keys from a window of packed bases, for a scan that moves one
// position at a time: the window holds the 2-bit base value
// (CODE_TO_BASE) of the last WINDOW_BASES codes read, the newest in the
// lowest bits. A pattern then selects bits of the window: both bits of a
// '#' position, the low (purine/pyrimidine) bit of a '@' one, and its key
// is the selected bits packed together in their order (the first care
// position the most significant, as in the window). Packing is linear
// over the bytes of the window, so a table per byte gives the packed bits
// of that byte already in their key position: the key is one lookup per
// byte of the pattern's reach instead of one per care position.
// The patterns go by pairs, one table entry holding the bits of both
// keys (the first in the low half), so that a scan reads both keys of a
// pair at once.
constexpr int32_t WINDOW_BASES = 32;
constexpr int BYTE_VALUES = 256;
constexpr int SEEDS_PER_GROUP = 2;
struct PackedSeeds {
  // byte_keys[g][b][v]: the key bits of group g's patterns that byte b of
  // the window (lowest first) gives when it has value v.
  std::vector<std::vector<std::array<uint64_t, BYTE_VALUES>>> byte_keys;
};

// For a window whose newest base is position `newest` (>= every span - 1)
// of the words: false when newest >= WINDOW_BASES (use unmasked_seed_key).
bool pack_seeds(const std::vector<CompiledSeed>& seeds, int32_t newest, PackedSeeds& packed);

// Writes the key of every pattern (keys[s], s < the number of patterns).
inline void packed_seed_keys(const PackedSeeds& packed, uint64_t window, int32_t* keys) {
  for (std::size_t g = 0; g < packed.byte_keys.size(); ++g) {
    const std::vector<std::array<uint64_t, BYTE_VALUES>>& bytes = packed.byte_keys[g];
    uint64_t pair = 0, rest = window;
    for (std::size_t b = 0; b < bytes.size(); ++b, rest >>= 8)
      pair |= bytes[b][rest & (BYTE_VALUES - 1)];
    keys[SEEDS_PER_GROUP * g] = static_cast<int32_t>(pair & 0xffffffffu);
    // For a lone last pattern this writes the unused slot after it.
    keys[SEEDS_PER_GROUP * g + 1] = static_cast<int32_t>(pair >> 32);
  }
}

// seed_key on a compiled pattern: NO_KEY when a code of the span is masked.
int32_t seed_key(const CompiledSeed& seed, const MaskTable& masked_code, const uint8_t* sequence,
                 int32_t start);

}  // namespace vesk
