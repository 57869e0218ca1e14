// Placeholder until the alignment picture is drawn: the full display prints
// the MA's header lines and nothing in place of the picture.
#include "output/picture.h"

namespace vesk {

void display_alignment_MA(const RunContext&, const uint8_t*, const uint8_t*, const MA&) {}

}  // namespace vesk
