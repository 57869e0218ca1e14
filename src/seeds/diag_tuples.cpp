/*
 * Stores, removes and rehashes the entries that the inline lookup reads. Presence bits and buckets
 * change together in insert, erase and clear, while grow moves buckets only, since the bits depend
 * on the slot and not on the table size. The probe loops have no bound of their own: they end at
 * an empty bucket, which the growth in insert guarantees.
 */
#include "seeds/diag_tuples.h"

#include <utility>

#include "core/fatal.h"

namespace vesk {

namespace {

constexpr int INITIAL_BITS = 10;  // 1024 buckets
constexpr int HASH_BITS = 32;

}  // namespace

DiagTupleMap::DiagTupleMap(std::size_t slots) {
  presence_ = allocate_vector<uint64_t>((slots + WORD_BITS - 1) / WORD_BITS, 0,
                                        "last_tuple_ptr_with_diag", "errmessage");
  buckets_ = allocate_vector<Entry>(std::size_t{1} << INITIAL_BITS, Entry{},
                                    "last_tuple_ptr_with_diag", "errmessage");
  mask_ = buckets_.size() - 1;
  shift_ = HASH_BITS - INITIAL_BITS;
}

void DiagTupleMap::insert(uint32_t slot, Tuple* tuple) {
  presence_[slot / WORD_BITS] |= uint64_t{1} << (slot % WORD_BITS);
  for (std::size_t i = home(slot);; i = (i + 1) & mask_) {
    Entry& entry = buckets_[i];
    if (entry.tuple == nullptr) {
      entry = Entry{slot, tuple};
      // Tested after the store, so grow rehashes the new entry too: with 1024 buckets, the 513th
      // entry doubles them.
      if (2 * ++count_ > buckets_.size()) grow();
      return;
    }
    if (entry.slot == slot) {
      entry.tuple = tuple;
      return;
    }
  }
}

// Backward-shift deletion: after the emptied bucket, every entry of the
// cluster whose home does not lie cyclically in (hole, its bucket] moves
// into the hole, which moves on to its bucket.
void DiagTupleMap::erase(uint32_t slot) {
  std::size_t hole = home(slot);
  while (true) {
    const Entry& entry = buckets_[hole];
    if (entry.tuple == nullptr) return;  // absent
    if (entry.slot == slot) break;
    hole = (hole + 1) & mask_;
  }
  for (std::size_t j = (hole + 1) & mask_; buckets_[j].tuple != nullptr; j = (j + 1) & mask_) {
    const std::size_t h = home(buckets_[j].slot);
    // The second form covers a cluster that wraps: with hole 1022 and j 1, home 1023 stays but
    // home 1020 moves.
    const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays) continue;
    buckets_[hole] = buckets_[j];
    hole = j;
  }
  buckets_[hole] = Entry{};
  --count_;
  presence_[slot / WORD_BITS] &= ~(uint64_t{1} << (slot % WORD_BITS));
}

void DiagTupleMap::clear() {
  if (count_ == 0) return;
  for (Entry& entry : buckets_) {
    // Zeroing the whole word is enough, as its other bits belong to entries that are removed as
    // well.
    if (entry.tuple != nullptr) presence_[entry.slot / WORD_BITS] = 0;
    entry = Entry{};
  }
  count_ = 0;
}

void DiagTupleMap::grow() {
  std::vector<Entry> old = allocate_vector<Entry>(2 * buckets_.size(), Entry{},
                                                  "last_tuple_ptr_with_diag", "errmessage");
  std::swap(old, buckets_);
  mask_ = buckets_.size() - 1;
  // One hash bit more for twice the buckets: home must stay within mask_.
  shift_ -= 1;
  for (const Entry& entry : old) {
    if (entry.tuple == nullptr) continue;
    // The old slots are distinct, so the first empty bucket will do without comparing slots.
    std::size_t i = home(entry.slot);
    while (buckets_[i].tuple != nullptr) i = (i + 1) & mask_;
    buckets_[i] = entry;
  }
}

}  // namespace vesk
