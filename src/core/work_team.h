// A team of persistent worker threads that runs numbered tasks: start(n,
// task) has the workers call task(0) .. task(n - 1), each exactly once, in
// any order and on any worker, and returns at once; wait() returns when
// every task has ended. The thread that calls start and wait is not one of
// the workers, so it can do other work in between (one round of tasks at a
// time); in wait() it runs the tasks not yet taken itself, as a worker
// would, rather than sit idle. A task must not throw: failures end the
// process (see threads.h).
//
// Threads: the round (task function, count, next task, tasks ended) is
// under the team's lock; a task reads and writes only what the caller
// made it own. Results never depend on which worker ran which task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/threads.h"

namespace vesk {

class WorkTeam {
 public:
  explicit WorkTeam(int nb_workers) : workers_(static_cast<std::size_t>(nb_workers)) {
    for (int w = 0; w < nb_workers; ++w) workers_.start([this]() { work(); });
  }
  ~WorkTeam() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    task_ready_.notify_all();
    workers_.join();
  }
  WorkTeam(const WorkTeam&) = delete;
  WorkTeam& operator=(const WorkTeam&) = delete;

  void start(int64_t nb_tasks, std::function<void(int64_t)> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_ = std::move(task);
      nb_tasks_ = nb_tasks;
      next_task_ = 0;
      tasks_ended_ = 0;
    }
    task_ready_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_task_ < nb_tasks_) run_next_task(lock);
    round_ended_.wait(lock, [this]() { return tasks_ended_ == nb_tasks_; });
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      task_ready_.wait(lock, [this]() { return stopping_ || next_task_ < nb_tasks_; });
      if (next_task_ >= nb_tasks_) return;  // stopping, nothing left
      run_next_task(lock);
    }
  }
  // Takes the next task and runs it outside the lock (held on entry and on
  // return).
  void run_next_task(std::unique_lock<std::mutex>& lock) {
    const int64_t task = next_task_++;
    const std::function<void(int64_t)>& body = task_;
    lock.unlock();
    body(task);
    lock.lock();
    if (++tasks_ended_ == nb_tasks_) round_ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable round_ended_;
  std::function<void(int64_t)> task_;
  int64_t nb_tasks_ = 0;
  int64_t next_task_ = 0;
  int64_t tasks_ended_ = 0;
  bool stopping_ = false;
  ThreadGroup workers_;  // last: joined before the members above end
};

}  // namespace vesk
