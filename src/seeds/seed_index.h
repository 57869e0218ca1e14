// Seed index of one pattern over one coded sequence: for every key, the end
// positions (start + span) of the words carrying it, in increasing order,
// as one compact array. Words made of one base (weights of 12 bits and
// more) or two bases (16 bits and more) are left out by key, and the keys
// of the most over-represented words are trimmed by -t.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/seed_patterns.h"
#include "seeds/packed_keys.h"

namespace vesk {

// Marks an excluded key in `first` while the index is being built.
constexpr int32_t EXCLUDED_KEY = -2;

// A position of a packed list, read as four bytes and masked.
inline int32_t read_position(const uint8_t* at, uint32_t mask) {
  static_assert(std::endian::native == std::endian::little, "positions are stored little-endian");
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return static_cast<int32_t>(value & mask);
}

// Stores a position in width bytes (3 or 4), little-endian, byte by byte
// (a call to memcpy for a width known only at run time costs more).
inline void write_position(uint8_t* at, uint32_t value, int32_t width) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  if (width == 4) at[3] = static_cast<uint8_t>(value >> 24);
}

// Positions in as few bytes as the sequence needs: three when every
// position is below 2^24 (a genome's chromosome: a quarter less memory),
// else four; entry i from bytes[i * width] on, little-endian, and three
// spare bytes after the last entry, so that every entry can be read as
// four bytes and masked.
struct PackedPositions {
  static constexpr std::size_t SPARE = 3;
  std::vector<uint8_t> bytes;
  int32_t width = 4;
  uint32_t mask = 0xFFFFFFFFu;

  std::size_t size() const { return (bytes.size() - SPARE) / static_cast<std::size_t>(width); }
  const uint8_t* at(std::size_t i) const {
    return bytes.data() + i * static_cast<std::size_t>(width);
  }
  int32_t operator[](std::size_t i) const { return read_position(at(i), mask); }
};

struct KeyList {
  // For key k, the positions are listcompress[first[k]] .. listcompress[first[k+1]-1];
  // first has 2^weight + 1 entries and its last entry is the total kept.
  std::vector<int32_t> first;
  PackedPositions listcompress;
};

// From this many words on, the keys come from a window of packed bases
// (packed_keys.h), whose tables cost more than a few words' keys.
constexpr int32_t PACKED_WORDS_MIN = 4096;

// Calls on_word(end, key) for every start in [from, to) of sequence whose
// word covers no masked code, in order, end = start + span (every such word
// lies within the sequence). The codes are read once each from `from` on,
// keeping the last masked one seen and the window of packed bases up to
// date; the keys come from that window when packed has its tables
// (pack_seeds succeeded), else from the codes.
template <class OnWord>
void for_each_unmasked_word(const CompiledSeed& seed, const PackedSeeds& packed,
                            const MaskTable& masked_code, const uint8_t* sequence, int32_t from,
                            int32_t to, OnWord on_word) {
  const int32_t span = seed.span;
  const bool windowed = !packed.byte_keys.empty();
  uint64_t window = 0;
  int32_t last_masked = -1;  // a word starting at or after `from` covers no code before it
  int32_t scanned = from;    // codes [from, scanned) have been looked at
  for (int32_t start = from; start < to; ++start) {
    const int32_t p = start + span;
    for (; scanned < p; ++scanned) {
      if (masked_code[sequence[scanned]]) last_masked = scanned;
      window = (window << 2) | CODE_TO_BASE[sequence[scanned]];
    }
    if (last_masked >= start) continue;
    if (windowed) {
      int32_t keys[SEEDS_PER_GROUP];
      packed_seed_keys(packed, window, keys);
      on_word(p, keys[0]);
    } else {
      on_word(p, unmasked_seed_key(seed, sequence + start));
    }
  }
}

// The same for the first `words` starts, the packed tables made when the
// words are many enough.
template <class OnWord>
void for_each_unmasked_word(const CompiledSeed& seed, const MaskTable& masked_code,
                            const uint8_t* sequence, int32_t words, OnWord on_word) {
  PackedSeeds packed;
  if (words >= PACKED_WORDS_MIN) pack_seeds({seed}, seed.span - 1, packed);
  for_each_unmasked_word(seed, packed, masked_code, sequence, 0, words, on_word);
}

// keys_removed grows by one for every trimmed key. Long sequences are
// indexed on up to `threads` threads (the same index).
KeyList build_key_list(const SeedTable& seeds, const MaskTable& masked_code, double trim,
                       const uint8_t* sequence, int32_t length, int s, int32_t& keys_removed,
                       int threads = 1);

// One word of a query chunk as the sparse index holds it.
struct KeyedWord {
  int32_t key = 0;
  int32_t end = 0;  // start + span
};

// The words build_key_list keeps (same exclusions, same trimming, same
// keys_removed), as one list sorted by key, then end: for short sequences,
// without the 2^weight tables. excluded_keys: the pattern's low-complexity
// keys, increasing (see low_complexity_keys).
std::vector<KeyedWord> build_word_list(const SeedTable& seeds, const MaskTable& masked_code,
                                       const std::vector<uint32_t>& excluded_keys, double trim, const uint8_t* sequence, int32_t length, int s,
                                       int32_t& keys_removed);

}  // namespace vesk
