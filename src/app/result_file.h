// The -o file. The results are written into a temporary file beside the
// target (".<name>.vesk-XXXXXX" in the same directory, so that the rename
// is atomic) and renamed over it only once the run has succeeded: a failure
// (in any thread), or SIGINT, SIGTERM or SIGHUP, removes the temporary file
// and leaves an earlier file of that name as it was. A target that exists
// and is no regular file (/dev/null, /dev/full, a FIFO, a terminal) cannot
// be replaced so: it is written directly.
#pragma once

#include <cstdio>
#include <string>

namespace vesk {

// The stream for the results of target, or nullptr when it cannot be had
// (the caller reports it): a directory that cannot be written, an existing
// file that cannot be written.
std::FILE* open_result_file(const std::string& target);

// Flushes the results, a failure being fatal; a stream of
// open_result_file is then closed and put in place of its target.
void finish_results(std::FILE* results);

// Removes the temporary file, if there is one (the failure paths, the
// signal handler: async-signal-safe).
void discard_result_file() noexcept;

}  // namespace vesk
