// Seed keys read from a packed window of bases, for the text scan.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/seed_patterns.h"

namespace vesk {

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

}  // namespace vesk
