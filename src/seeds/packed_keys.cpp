#include "seeds/packed_keys.h"

#include <bit>

namespace vesk {

namespace {

constexpr int WINDOW_BITS = 64;
constexpr int BYTE_BITS = 8;
constexpr int HALF_BITS = 32;
constexpr int BITS_PER_BASE = 2;  // a base takes two bits of the window

// The window bits a pattern's key takes.
uint64_t selected_bits(const CompiledSeed& seed, int32_t newest) {
  uint64_t selected = 0;
  for (const CareStep& step : seed.care)
    selected |= static_cast<uint64_t>(step.value_mask) << (BITS_PER_BASE * (newest - step.offset));
  return selected;
}

// Adds one pattern's byte tables, its key bits shifted by `half`.
void add_byte_keys(uint64_t selected, int half,
                   std::vector<std::array<uint64_t, BYTE_VALUES>>& tables) {
  int below = 0;  // selected bits below the current byte: the byte's place in the key
  for (int shift = 0, b = 0; shift < WINDOW_BITS && (selected >> shift) != 0;
       shift += BYTE_BITS, ++b) {
    if (static_cast<std::size_t>(b) == tables.size()) tables.push_back({});
    const uint32_t mask = static_cast<uint32_t>(selected >> shift) & (BYTE_VALUES - 1);
    for (uint32_t value = 0; value < BYTE_VALUES; ++value) {
      uint64_t bits = 0;
      int count = 0;
      for (int bit = 0; bit < BYTE_BITS; ++bit)
        if ((mask >> bit) & 1) bits |= static_cast<uint64_t>((value >> bit) & 1u) << count++;
      tables[static_cast<std::size_t>(b)][value] |= bits << (below + half);
    }
    below += std::popcount(mask);
  }
}

}  // namespace

bool pack_seeds(const std::vector<CompiledSeed>& seeds, int32_t newest, PackedSeeds& packed) {
  packed.byte_keys.clear();
  if (newest >= WINDOW_BASES) return false;
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    if (s % SEEDS_PER_GROUP == 0) packed.byte_keys.emplace_back();
    const int half = static_cast<int>(s % SEEDS_PER_GROUP) * HALF_BITS;
    add_byte_keys(selected_bits(seeds[s], newest), half, packed.byte_keys.back());
  }
  return true;
}

}  // namespace vesk
