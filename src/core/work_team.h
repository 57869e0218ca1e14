// A team of persistent worker threads that runs numbered tasks: start(n,
// task) has the workers call task(0) .. task(n - 1), each exactly once, in
// any order and on any worker, and returns at once; wait() returns when
// every task has ended. The thread that calls start and wait is not one of
// the workers, so it can do other work in between (one round of tasks at a
// time); in wait() it runs the tasks not yet taken itself, as a worker
// would, rather than sit idle. A task must not throw: failures end the
// process (see threads.h).
//
// Teams may share helpers (TeamHelpers): threads that belong to no team
// and take the untaken tasks of whichever member team has a round going,
// as its own workers would. They use processors left over when the
// processors do not divide evenly between the teams' owners. Other idle
// threads may visit a round too (run_untaken_tasks), told of each round by
// the team's round hook.
//
// Threads: the round (task function, count, next task, tasks ended) is
// under the team's lock; a task reads and writes only what the caller
// made it own. Results never depend on which worker or helper ran which
// task. The helpers' list of teams and their visits are under the
// helpers' lock; it and a team's lock are never held together.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/threads.h"

namespace vesk {

class WorkTeam;

// Threads that serve the rounds of the teams made with them, from the
// first team's start to the helpers' end (which must come after every
// member team's).
class TeamHelpers {
 public:
  explicit TeamHelpers(int nb_helpers) : helpers_(static_cast<std::size_t>(nb_helpers)) {
    for (int h = 0; h < nb_helpers; ++h) helpers_.start([this]() { help(); });
  }
  inline ~TeamHelpers();
  TeamHelpers(const TeamHelpers&) = delete;
  TeamHelpers& operator=(const TeamHelpers&) = delete;

 private:
  friend class WorkTeam;
  struct Member {
    WorkTeam* team = nullptr;
    int visitors = 0;  // helpers inside the team's round
  };
  inline void join(WorkTeam* team);
  // Waits until no helper is inside the team's round, then forgets it.
  inline void leave(WorkTeam* team);
  inline void round_started();
  inline void help();
  // Runs the team's untaken tasks; whether it ran one.
  inline bool visit(std::unique_lock<std::mutex>& lock, std::size_t member);

  std::mutex mutex_;
  std::condition_variable round_started_;
  std::condition_variable visit_ended_;
  std::vector<Member> members_;
  uint64_t rounds_ = 0;  // rounds started by any member
  bool stopping_ = false;
  ThreadGroup helpers_;  // last: joined before the members above end
};

class WorkTeam {
 public:
  explicit WorkTeam(int nb_workers, TeamHelpers* helpers = nullptr)
      : helpers_(helpers), workers_(static_cast<std::size_t>(nb_workers)) {
    if (helpers_ != nullptr) helpers_->join(this);
    for (int w = 0; w < nb_workers; ++w) workers_.start([this]() { work(); });
  }
  ~WorkTeam() {
    if (helpers_ != nullptr) helpers_->leave(this);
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
    if (helpers_ != nullptr) helpers_->round_started();
    if (round_hook_) round_hook_();
  }
  // Called by start after each round is set up (empty: none); set by the
  // thread that calls start.
  void set_round_hook(std::function<void()> hook) { round_hook_ = std::move(hook); }
  // Another thread's visit: it runs the untaken tasks of the round as a
  // worker would; whether there were any.
  bool run_untaken_tasks() {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool any = next_task_ < nb_tasks_;
    while (next_task_ < nb_tasks_) run_next_task(lock);
    return any;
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
  std::function<void()> round_hook_;
  TeamHelpers* helpers_;
  ThreadGroup workers_;  // last: joined before the members above end
};

TeamHelpers::~TeamHelpers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  round_started_.notify_all();
  helpers_.join();
}

void TeamHelpers::join(WorkTeam* team) {
  std::lock_guard<std::mutex> lock(mutex_);
  members_.push_back(Member{team, 0});
}

void TeamHelpers::leave(WorkTeam* team) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto member = [&]() {
    return std::find_if(members_.begin(), members_.end(),
                        [team](const Member& m) { return m.team == team; });
  };
  visit_ended_.wait(lock, [&]() { return member()->visitors == 0; });
  members_.erase(member());
}

void TeamHelpers::round_started() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++rounds_;
  }
  round_started_.notify_all();
}

bool TeamHelpers::visit(std::unique_lock<std::mutex>& lock, std::size_t member) {
  WorkTeam* team = members_[member].team;
  members_[member].visitors += 1;
  lock.unlock();
  const bool ran = team->run_untaken_tasks();
  lock.lock();
  // The list may have changed meanwhile, but not lost this team.
  for (Member& m : members_)
    if (m.team == team && --m.visitors == 0) visit_ended_.notify_all();
  return ran;
}

// Goes round the member teams, from the one after the last served, until
// a whole turn finds no task and no round has started since it began.
void TeamHelpers::help() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t next = 0;
  while (!stopping_) {
    const uint64_t seen = rounds_;
    bool ran = false;
    for (std::size_t k = 0; k < members_.size() && !ran; ++k) {
      const std::size_t member = (next + k) % members_.size();
      ran = visit(lock, member);
      if (ran) next = member + 1;
    }
    if (!ran) round_started_.wait(lock, [&]() { return stopping_ || rounds_ != seen; });
  }
}

}  // namespace vesk
