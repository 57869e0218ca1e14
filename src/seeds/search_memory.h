// The memory one strand search holds before its first hit: the seed indexes
// of its query chunk (seeds/seed_index.h) and the folded per-diagonal
// tables of the chaining (seeds/chaining.h). The chains that hits build come
// on top; the inputs alone do not tell how many there will be.
#pragma once

#include <cstdint>

#include "core/seed_patterns.h"
#include "core/settings.h"

namespace vesk {

struct StrandSearchMemory {
  // Every index of the search, plus the work arrays of the largest one
  // while it is built (2^weight counters and one slot per query position).
  int64_t indexes = 0;
  int64_t diagonals = 0;  // the folded per-diagonal tables
  int64_t total() const { return indexes + diagonals; }
};

StrandSearchMemory strand_search_memory(const SeedTable& seeds, int64_t query_length, int32_t rho,
                                        int32_t delta);

// The run's memory budget in bytes: --memory-limit, or by default 3/4 of
// the physical memory; 0 for no limit (--memory-limit 0, or a system that
// does not tell its memory's size).
int64_t memory_budget(const Settings& settings);

}  // namespace vesk
