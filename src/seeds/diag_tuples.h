// The per-diagonal "last tuple" table of hit detection, kept sparse. Of the
// diag_mask + 1 folded diagonals only those whose entry is not null are
// stored: an entry is set when a chain gets a tuple on the diagonal and is
// cleared by the next lone hit there or when its chain is handed over, so
// at any time only the diagonals of the chains still in the strand's list
// have one. A flat table of pointers would cost 8 bytes per diagonal (64 MB
// for a 5 Mb query) and a cache miss per hit; this one stays small enough
// to live in the cache. Reading an absent diagonal gives null, and storing
// null removes the entry, so it behaves exactly as the flat table.
//
// Open addressing with linear probing over a power-of-two number of
// buckets, Fibonacci hashing of the folded diagonal, at most half full;
// removal shifts the following entries of the cluster back (no tombstones).
// One bit per folded diagonal (1 MB for 8 million) tells whether it has an
// entry, so that the lone hits, which clear the entry of their diagonal
// and almost never find one, do not search the buckets.
#pragma once

#include <cstdint>
#include <vector>

#include "core/tuples.h"

namespace vesk {

class DiagTupleMap {
 public:
  // For the folded diagonals 0 .. slots - 1.
  explicit DiagTupleMap(std::size_t slots);

  // The tuple stored for the folded diagonal, null when none.
  Tuple* find(uint32_t slot) const {
    if (!present(slot)) return nullptr;
    for (std::size_t i = home(slot);; i = (i + 1) & mask_) {
      const Entry& entry = buckets_[i];
      if (entry.tuple == nullptr) return nullptr;
      if (entry.slot == slot) return entry.tuple;
    }
  }
  // Stores the tuple for the folded diagonal; null removes the entry.
  void assign(uint32_t slot, Tuple* tuple) {
    if (tuple != nullptr)
      insert(slot, tuple);
    else if (present(slot))
      erase(slot);
  }
  // Removes every entry.
  void clear();
  std::size_t size() const { return count_; }
  // Fetches what find(slot) will read first (a hint only).
  void prefetch(uint32_t slot) const {
    __builtin_prefetch(presence_.data() + slot / WORD_BITS);
    __builtin_prefetch(buckets_.data() + home(slot));
  }
  // Where the presence bit of the folded diagonal lies (to fetch it ahead).
  const void* presence_address(uint32_t slot) const { return presence_.data() + slot / WORD_BITS; }

 private:
  struct Entry {
    uint32_t slot = 0;
    Tuple* tuple = nullptr;  // null: empty bucket
  };
  std::size_t home(uint32_t slot) const {
    return static_cast<std::size_t>((slot * FIBONACCI) >> shift_);
  }
  bool present(uint32_t slot) const {
    return (presence_[slot / WORD_BITS] >> (slot % WORD_BITS)) & 1u;
  }
  void insert(uint32_t slot, Tuple* tuple);
  void erase(uint32_t slot);
  void grow();

  static constexpr uint32_t WORD_BITS = 64;
  std::vector<uint64_t> presence_;  // bit s: diagonal s has an entry

  static constexpr uint32_t FIBONACCI = 2654435769u;  // 2^32 / golden ratio
  std::vector<Entry> buckets_;
  std::size_t mask_ = 0;
  int shift_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vesk
