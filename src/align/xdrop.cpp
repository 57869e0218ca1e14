// Placeholder until the extension primitives are implemented.
#include "align/xdrop.h"

namespace vesk {

int32_t ungapped_score(const ScoringSystem&, const uint8_t*, int32_t, const uint8_t*, int32_t,
                       int32_t) { return 0; }
int32_t xdrop_bridge(const BandParameters&, const uint8_t*, int32_t, int32_t, const uint8_t*,
                     int32_t, int32_t, int32_t) { return 0; }
void right_xdrop_extend(const BandParameters&, const uint8_t*, int32_t, int32_t, const uint8_t*,
                        int32_t, int32_t, int32_t, int32_t&, int32_t&, int32_t&) {}
void left_xdrop_extend(const BandParameters&, const uint8_t*, int32_t, int32_t, const uint8_t*,
                       int32_t, int32_t, int32_t, int32_t&, int32_t&, int32_t&) {}
void right_greedy_extend(const ScoringSystem&, int32_t, const uint8_t*, int32_t, int32_t,
                         const uint8_t*, int32_t, int32_t, int32_t, int32_t&, int32_t&, int32_t&) {}
void left_greedy_extend(const ScoringSystem&, int32_t, const uint8_t*, int32_t, int32_t,
                        const uint8_t*, int32_t, int32_t, int32_t, int32_t&, int32_t&, int32_t&) {}

}  // namespace vesk
