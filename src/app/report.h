// The run report on standard error, after the results: the parameter header
// (input files, seeds, scoring system, rates) and the statistics report
// (Gumbel parameters, chaining bounds, the per-worker counters and
// processor times, elapsed time).
#pragma once

#include <cstdio>

#include "app/search.h"
#include "core/context.h"

namespace vesk {

void print_parameters(std::FILE* out, const RunContext& context);
// With -S 0 one block of counters and times per chunk worker; with -S k the
// block of the worker that searched chunk k.
void print_statistics(std::FILE* out, const RunContext& context, const WorkState& work,
                      long elapsed_seconds);

}  // namespace vesk
