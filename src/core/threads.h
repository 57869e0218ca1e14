// Starting worker threads. Every thread of the program runs its body under
// start_thread: a Fatal or any other exception that reaches the top of the
// body ends the process through fatal_exit (its text on standard error, its
// status), so that no failure is lost in a thread and no destructor runs
// under the feet of the other threads. A thread that cannot be created ends
// the process with the thread-creation message and FAILURE_STATUS.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "core/fatal.h"

namespace vesk {

inline constexpr const char* THREAD_CREATION_ERROR =
    "ERROR :  cant create thread\nplease use mono-threaded vesk\n";

[[noreturn]] inline void thread_creation_failed() {
  fatal_exit(Fatal{THREAD_CREATION_ERROR, FAILURE_STATUS});
}

// The processors of the machine, at least 1.
inline int32_t machine_processors() {
  return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs body in a new thread whose failures end the process.
template <class Body>
std::thread start_thread(Body body) {
  try {
    return std::thread([body]() {
      try {
        body();
      } catch (const Fatal& failure) {
        fatal_exit(failure);
      } catch (const std::bad_alloc&) {
        fatal_exit(Fatal{"* Allocation Error : out of memory\n", FAILURE_STATUS});
      } catch (const std::exception& failure) {
        fatal_exit(Fatal{format("* Error : %s\n", failure.what()), FAILURE_STATUS});
      }
    });
  } catch (const std::system_error&) {
    thread_creation_failed();
  }
}

}  // namespace vesk
