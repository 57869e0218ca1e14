#include "seeds/search_memory.h"

#include <unistd.h>

#include <algorithm>

#include "seeds/chaining.h"

namespace vesk {

namespace {

constexpr int64_t SLOT_BYTES = sizeof(int32_t);
// Per diagonal slot: its last hit end, and one presence bit of the sparse
// map of its last tuple.
constexpr int64_t DIAGONAL_SLOT_BITS = 8 * SLOT_BYTES + 1;
// The default budget's share of the physical memory.
constexpr int64_t PHYSICAL_MEMORY_SHARE_NUMERATOR = 3, PHYSICAL_MEMORY_SHARE_DENOMINATOR = 4;

}  // namespace

StrandSearchMemory strand_search_memory(const SeedTable& seeds, int64_t query_length, int32_t rho,
                                        int32_t delta) {
  StrandSearchMemory memory;
  int64_t largest_work = 0;
  for (int s = 0; s < seeds.nb_patterns; ++s) {
    const int64_t keys = int64_t{1} << std::clamp(seeds.weights[s], 0, SEED_WEIGHT_MAX);
    const int64_t words = std::max<int64_t>(0, query_length - seeds.spans[s] + 1);
    const int64_t position_bytes = query_length + 1 <= (int64_t{1} << 24) ? 3 : 4;
    memory.indexes +=
        SLOT_BYTES * (keys + 1) + position_bytes * (words + 2);  // first, listcompress
    largest_work = std::max(largest_work, SLOT_BYTES * (keys + query_length + 1));  // count, list
  }
  memory.indexes += largest_work;
  const int64_t slots = int64_t{diag_mask_for(query_length, rho, delta)} + 1;
  memory.diagonals = slots * DIAGONAL_SLOT_BITS / 8 + SLOT_BYTES * DIAG_USED_MAX;
  return memory;
}

int64_t memory_budget(const Settings& s) {
  if (s.memory_limit != MEMORY_LIMIT_DEFAULT) return s.memory_limit;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return int64_t{pages} * page_size / PHYSICAL_MEMORY_SHARE_DENOMINATOR *
         PHYSICAL_MEMORY_SHARE_NUMERATOR;
}

}  // namespace vesk
