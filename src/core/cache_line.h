// The cache line of the processors vesk runs on, in bytes: what one
// prefetch brings in, and the unit in which threads that write memory
// side by side take it from one another.
#pragma once

#include <cstdint>

namespace vesk {

constexpr int32_t CACHE_LINE = 64;

}  // namespace vesk
