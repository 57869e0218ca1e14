/*
 * Builds failure texts and delivers them two ways: fatal throws to a catcher up the stack,
 * fatal_exit ends the process from the current thread. Warnings only print.
 */
#include "core/fatal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vesk {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // Measuring uses up a va_list, so it runs on the copy and leaves args for the real write.
  const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<std::size_t>(needed));
    // The + 1 makes room for the terminator; without it the last character would be cut.
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  }
  va_end(args);
  return text;
}

void fatal(std::string text, int status) { throw Fatal{std::move(text), status}; }

std::string allocation_error_text(const char* variable, const char* function) {
  return format("* Allocation Error :\"%s\", function \"%s()\"\n", variable, function);
}

void allocation_error(const char* variable, const char* function) {
  fatal(allocation_error_text(variable, function));
}

std::string escape_control_bytes(const std::string& text) {
  constexpr unsigned char FIRST_PRINTABLE = 0x20, DELETE = 0x7f;
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < FIRST_PRINTABLE || byte == DELETE)
      escaped += format("\\x%02x", static_cast<unsigned>(byte));
    else
      escaped.push_back(c);
  }
  return escaped;
}

void warning(const char* text) {
  std::fprintf(stderr, "* Warning : \"%s\"", escape_control_bytes(text).c_str());
  std::fprintf(stderr, " \n");
}

namespace {
std::atomic<ExitCleanup> exit_cleanup{nullptr};
}  // namespace

void set_exit_cleanup(ExitCleanup cleanup) { exit_cleanup.store(cleanup); }

void fatal_exit(const Fatal& failure) {
  std::fputs(failure.text.c_str(), stderr);
  if (const ExitCleanup cleanup = exit_cleanup.load()) cleanup();
  // _Exit need not flush streams, so buffered output is written out here.
  std::fflush(nullptr);
  std::_Exit(failure.status);
}

}  // namespace vesk
