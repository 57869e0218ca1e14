// The run driver: the program's entry point. It parses the command line,
// builds the run context (derived bounds, loaded files, derived tables,
// scoring adjustment, Gumbel parameters, chunk range) in a fixed order,
// opens the result stream only once all of that has succeeded, and prints
// the run report. Every failure ends as one Fatal caught here: its text goes
// to standard error and its status is returned.
#pragma once

#include <memory>

#include "core/context.h"

namespace vesk {

// Start-up after the command line: everything up to and including the
// choice of the query chunks and the opening of the result stream (with
// --stats-out, which searches nothing, up to the check of its file).
std::unique_ptr<RunContext> start_up(Settings settings);

// The whole program: returns the exit status.
int vesk_main(int argc, char** argv);

}  // namespace vesk
