// Work teams and the helpers they share: every task of every round runs
// exactly once, whoever runs it, while teams come and go beside helpers
// that may be inside their rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

}  // namespace
}  // namespace vesk
