// Starting worker threads. Every thread of the program runs its body under
// start_thread: a Fatal or any other exception that reaches the top of the
// body ends the process through fatal_exit (its text on standard error, its
// status), so that no failure is lost in a thread and no destructor runs
// under the feet of the other threads. A thread that cannot be created ends
// the process with a message naming the reason and FAILURE_STATUS.
#pragma once

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/fatal.h"

namespace vesk {

// The run needs its worker threads (no option runs it with fewer): what
// stops them is a limit on the processes of the user or on memory.
[[noreturn]] inline void thread_creation_failed(const std::system_error& failure) {
  fatal_exit(Fatal{format("* Error : cannot start a worker thread (%s): the limit on processes "
                          "(ulimit -u) or on memory (ulimit -v) may be too low\n",
                          failure.code().message().c_str()),
                   FAILURE_STATUS});
}

// The processors this process may run on (its affinity mask, so that
// taskset and the processor sets of containers and cluster jobs count),
// else those of the machine; at least 1.
inline int32_t machine_processors() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return CPU_COUNT(&allowed);
#endif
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
  } catch (const std::system_error& failure) {
    thread_creation_failed(failure);
  }
}

// Threads started together and joined together: when the group ends,
// also when an exception leaves the scope that started them (a std::thread
// destroyed unjoined would end the process through std::terminate). Room
// for every thread is taken before the first starts, so that starting one
// never fails on the group's own memory while others run.
class ThreadGroup {
 public:
  explicit ThreadGroup(std::size_t capacity) { threads_.reserve(capacity); }
  ~ThreadGroup() { join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Within the capacity given.
  template <class Body>
  void start(Body body) {
    threads_.push_back(start_thread(std::move(body)));
  }
  void join() {
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// Runs work(t) for every t < n (n below 1 counts as 1): work(0) in the
// calling thread, the others each on a thread of its own, all joined
// before it returns.
template <class Work>
void run_on_threads(std::size_t n, Work work) {
  ThreadGroup group(n > 1 ? n - 1 : 0);
  for (std::size_t t = 1; t < n; ++t) group.start([&work, t]() { work(t); });
  work(0);
}

}  // namespace vesk
