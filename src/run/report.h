// The run report on standard error, after the results: the parameter header
// (input files, seeds, scoring system, rates) and the statistics report
// (Gumbel parameters, chaining bounds, elapsed time).
#pragma once

#include <cstdio>

#include "run/context.h"

namespace vesk {

void print_parameters(std::FILE* out, const RunContext& context);
void print_statistics(std::FILE* out, const RunContext& context, long elapsed_seconds);

}  // namespace vesk
