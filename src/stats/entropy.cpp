// Placeholder until the entropy filter is implemented.
#include "stats/entropy.h"

namespace vesk {

double Entropy(const uint8_t*, int32_t, int32_t, int) { return 0.0; }
bool entropy_passes(const uint8_t*, int32_t, int32_t, const uint8_t*, int32_t, int32_t, double) {
  return false;
}

}  // namespace vesk
