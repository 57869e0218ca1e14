// Work teams and the helpers they share: every task of every round runs
// exactly once, whoever runs it, while teams come and go beside helpers
// that may be inside their rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/work_team.h"

namespace vesk {
namespace {

// Rounds of a team, each task counting its runs.
void run_rounds(WorkTeam& team, int rounds, int64_t tasks, std::vector<std::atomic<int>>& runs) {
  for (int r = 0; r < rounds; ++r) {
    team.start(tasks, [&runs](int64_t task) { runs[static_cast<std::size_t>(task)] += 1; });
    team.wait();
  }
}

TEST(WorkTeam, SharedHelpersRunEveryTaskOnceWhileTeamsComeAndGo) {
  constexpr int ROUNDS = 40;
  constexpr int64_t TASKS = 37;
  for (const int helpers : {0, 1, 3}) {
    SCOPED_TRACE(helpers);
    TeamHelpers shared(helpers);
    std::vector<std::thread> owners;
    std::vector<std::vector<std::atomic<int>>> runs(4);
    for (auto& r : runs) r = std::vector<std::atomic<int>>(TASKS);
    for (std::size_t k = 0; k < runs.size(); ++k)
      owners.emplace_back([&shared, &runs, k]() {
        // Teams of 0 to 2 workers, each made and ended twice.
        for (int life = 0; life < 2; ++life) {
          WorkTeam team(static_cast<int>(k % 3), &shared);
          run_rounds(team, ROUNDS / 2, TASKS, runs[k]);
        }
      });
    for (std::thread& owner : owners) owner.join();
    for (const auto& r : runs)
      for (const std::atomic<int>& count : r) EXPECT_EQ(count.load(), ROUNDS);
  }
}

// A team without workers whose owner does not wait: only a helper can run
// its task.
TEST(WorkTeam, HelpersTakeTasksTheOwnerLeaves) {
  TeamHelpers shared(1);
  WorkTeam team(0, &shared);
  std::atomic<bool> ran{false};
  std::thread::id runner;
  team.start(1, [&](int64_t) {
    runner = std::this_thread::get_id();
    ran.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ran.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  team.wait();
  ASSERT_TRUE(ran.load());
  EXPECT_NE(runner, std::this_thread::get_id());
}

// The round hook tells another thread of each round, which can then run
// the round's tasks (here all of them: the team has no worker).
TEST(WorkTeam, RoundHookLetsAnotherThreadRunTheRound) {
  WorkTeam team(0);
  std::mutex lock;
  std::condition_variable told;
  int rounds_told = 0;
  bool stop = false;
  team.set_round_hook([&]() {
    std::lock_guard<std::mutex> guard(lock);
    ++rounds_told;
    told.notify_all();
  });
  std::thread visitor([&]() {
    std::unique_lock<std::mutex> guard(lock);
    for (int seen = 0;;) {
      told.wait(guard, [&]() { return stop || rounds_told > seen; });
      if (stop) return;
      seen = rounds_told;
      guard.unlock();
      team.run_untaken_tasks();
      guard.lock();
    }
  });
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> runs{0};
    std::atomic<bool> visited{false};
    const std::thread::id owner = std::this_thread::get_id();
    team.start(8, [&](int64_t) {
      runs += 1;
      if (std::this_thread::get_id() != owner) visited = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!visited.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    team.wait();
    EXPECT_EQ(runs.load(), 8);
    EXPECT_TRUE(visited.load()) << round;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  told.notify_all();
  visitor.join();
}

}  // namespace
}  // namespace vesk
