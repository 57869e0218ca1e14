// Placeholder until the PSL blocks are written: every field is left empty.
#include "output/psl_blocks.h"

namespace vesk {

void psl_blocks_MA(const RunContext&, const uint8_t*, const uint8_t*, const MA&, int32_t) {}

}  // namespace vesk
