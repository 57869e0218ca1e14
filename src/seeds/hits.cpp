// Placeholder until hit detection is implemented.
#include "seeds/hits.h"

namespace vesk {

int search_query_vs_text(const RunContext&, const uint8_t*, int32_t, const SequenceData&,
                         Feature&) { return 0; }
int search_self_reverse(const RunContext&, const uint8_t*, const uint8_t*, int32_t, Feature&) {
  return 0;
}
int search_self_forward(const RunContext&, const uint8_t*, int32_t, Feature&) { return 0; }

}  // namespace vesk
