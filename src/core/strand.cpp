/*
 * Allocates the band work array, counts events without overflow and reads the calling thread's
 * processor clock.
 */
#include "core/strand.h"

#include <time.h>

#include <algorithm>
#include <limits>
#include <new>

#include "core/fatal.h"

namespace vesk {

namespace {

constexpr int32_t COUNTER_LIMIT = std::numeric_limits<int32_t>::max();

}  // namespace

WorkCells make_band_buffer() {
  try {
    return WorkCells(static_cast<std::size_t>(BAND_BUFFER_SIZE) + 1);
  } catch (const std::bad_alloc&) {
    allocation_error("feature->buffer01", "initialise_aligment");
  }
}

void count_event(int32_t& counter) {
  if (counter < COUNTER_LIMIT) ++counter;
}

void add_events(int32_t& counter, int64_t amount) {
  // The sum is taken in 64 bits, so it can pass the 32-bit limit before being cut back to it.
  counter = static_cast<int32_t>(std::min<int64_t>(COUNTER_LIMIT, counter + amount));
}

int64_t processor_clock() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Nanoseconds are divided by 1000: 2 s and 5000 ns give 2000005 ticks.
  return static_cast<int64_t>(now.tv_sec) * CLOCK_TICKS_PER_SECOND +
         now.tv_nsec / (1000000000 / CLOCK_TICKS_PER_SECOND);
}

}  // namespace vesk
