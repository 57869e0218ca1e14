// The one way the program stops on a failure: library code throws a Fatal
// carrying the exact text to write on standard error and the exit status.
// main() catches it once (print, flush, return the status); every thread
// body catches it too and ends the process with fatal_exit(), so that no
// destructor runs under the feet of the other threads. Tests catch it to
// check the text without losing the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {

// Every failure ends with this status; -h, -v and complete runs end with 0.
constexpr int FAILURE_STATUS = 1;

struct Fatal {
  std::string text;
  int status = FAILURE_STATUS;
};

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void fatal(std::string text, int status = FAILURE_STATUS);

// "* Allocation Error :\"<variable>\", function \"<function>()\"\n".
std::string allocation_error_text(const char* variable, const char* function);
[[noreturn]] void allocation_error(const char* variable, const char* function);

// The text with every control byte (below 0x20, and 0x7f) written as \xhh:
// text that comes from the inputs cannot drive the terminal.
std::string escape_control_bytes(const std::string& text);

// "* Warning : \"<text>\"" then " \n" on standard error, control bytes
// escaped; the run goes on.
void warning(const char* text);

// Writes the text on standard error, runs the exit cleanup, flushes every
// stream and ends the process at once with the status (for thread bodies).
[[noreturn]] void fatal_exit(const Fatal& failure);

// A function fatal_exit runs before the process ends (the run's temporary
// result file is removed there). It may run in any thread at any moment:
// it must be async-signal-safe. nullptr for none.
using ExitCleanup = void (*)() noexcept;
void set_exit_cleanup(ExitCleanup cleanup);

// A vector of n copies of value, or the allocation error naming the variable
// and the function when the memory cannot be had.
template <class T>
std::vector<T> allocate_vector(std::size_t n, const T& value, const char* variable,
                               const char* function) {
  try {
    return std::vector<T>(n, value);
  } catch (const std::bad_alloc&) {
    allocation_error(variable, function);
  } catch (const std::length_error&) {
    allocation_error(variable, function);
  }
}

}  // namespace vesk
