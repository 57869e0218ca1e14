// Placeholder until the chain-to-alignment stage is implemented.
#include "seeds/chains.h"

namespace vesk {

void align_chain(const RunContext&, TupleList& chain, const uint8_t*, int32_t, const uint8_t*,
                 int32_t, Feature&) {
  free_tuple_chain(chain.first);
  chain.first = nullptr;
}
void apply_output_limit(const RunContext&, Feature&, int32_t) {}

}  // namespace vesk
