// Resource failures: the real binary under a limit on its address space
// (prlimit --as, as ulimit -v sets it). Whatever the limit, a run either
// completes with the results of an unlimited run, or ends with status 1
// and the allocation or thread-creation message: never a crash, and never
// a report after partial results (what was written before the failure is
// a prefix of the complete results).
//
// AddressSanitizer and ThreadSanitizer reserve terabytes of address space,
// so these tests only run on the plain build. Last, a limit on the number
// of processes, which leaves no room for a worker thread.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_SANITIZED_BUILD 1
#else
#define VESK_SANITIZED_BUILD 0
#endif

namespace vesk::test {
namespace {

constexpr long MEGABYTE = 1024 * 1024;
// From below what the band buffers need to above what a small run needs.
constexpr long LIMITS_MB[] = {8, 16, 24, 32, 48, 64, 80, 96, 112, 128, 160, 192, 256, 384};
const std::string COMPLETE_RUN_MARK = "real-time spent = ";
const std::string THREAD_MESSAGE = "* Error : cannot start a worker thread (";
const std::string ALLOCATION_MESSAGE = "* Allocation Error :";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

RunOptions limited_to(long megabytes) {
  RunOptions options;
  const std::string bytes = std::to_string(megabytes * MEGABYTE);
  options.prefix = {"prlimit", "--as=" + bytes + ":" + bytes};
  options.timeout_seconds = 120;
  return options;
}

class MemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VESK_SANITIZED_BUILD) GTEST_SKIP() << "address-space limits do not mix with sanitizers";
    try {
      if (run_vesk({"-v"}, limited_to(LIMITS_MB[std::size(LIMITS_MB) - 1])).status != 0)
        GTEST_SKIP() << "vesk does not start under prlimit";
    } catch (const std::exception& failure) {
      GTEST_SKIP() << "prlimit cannot be started: " << failure.what();
    }
    const Planted forward = plant(4000, 8000, 500, 0.9, false, 51);
    const Planted reverse = plant(4000, 8000, 500, 0.88, true, 52);
    query = dir.write("q.fa", fasta_entry("q1", forward.query) + fasta_entry("q2", reverse.query));
    text = dir.write("t.fa", fasta_entry("t1", forward.text) + fasta_entry("t2", reverse.text));
    self = dir.write("s.fa", fasta_entry("s", forward.query + reverse_complement(forward.query)));
  }

  // Every limit: the complete results, or a clean failure.
  void sweep(const std::vector<std::string>& args) const {
    const RunResult unlimited = run_vesk(args);
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    ASSERT_FALSE(unlimited.out.empty());
    int failures = 0;
    for (long limit : LIMITS_MB) {
      SCOPED_TRACE(std::to_string(limit) + " MB");
      const RunResult run = run_vesk(args, limited_to(limit));
      if (run.status == 0) {
        EXPECT_EQ(run.out, unlimited.out);
        continue;
      }
      ++failures;
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_TRUE(contains(run.err, ALLOCATION_MESSAGE) || contains(run.err, THREAD_MESSAGE)) << run.err;
      EXPECT_FALSE(contains(run.err, COMPLETE_RUN_MARK)) << run.err;
      EXPECT_EQ(unlimited.out.compare(0, run.out.size(), run.out), 0) << "not a prefix:\n" << run.out;
    }
    EXPECT_GT(failures, 0) << "no limit was tight enough";
  }

  TempDir dir;
  std::string query, text, self;
};

TEST_F(MemoryLimit, TwoFileSearchCompletesOrFailsCleanly) {
  sweep({"-d", "1", query, text});
  sweep({"-d", "5", "-c", "1", "-s", "34", query, text});
}

TEST_F(MemoryLimit, SelfComparisonCompletesOrFailsCleanly) { sweep({"-d", "2", self}); }

// A 26-bit seed needs 512 MiB for each index: the seed index is what fails.
TEST_F(MemoryLimit, SeedIndexThatCannotBeAllocated) {
  const RunResult run = run_vesk({"-p", "#############", "-r", "0", query, text}, limited_to(384));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(contains(run.err, "* Allocation Error :\"first\", function \"CreateKeyList()\"\n") ||
              contains(run.err, "* Allocation Error :\"count\", function \"CreateKeyList()\"\n"))
      << run.err;
  EXPECT_TRUE(run.out.empty());
}

// A limit of one process per user (as nobody when the tests run as root:
// root is not held to it) leaves no room for the first worker thread. The
// message names what failed, why, and the limits to look at. The
// ThreadSanitizer runtime needs threads of its own.
TEST(ThreadLimit, WorkerThatCannotStartIsNamed) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the ThreadSanitizer runtime starts threads of its own";
#endif
  std::vector<std::string> unprivileged;
  std::string why_not;
  if (!unprivileged_prefix(unprivileged, why_not)) GTEST_SKIP() << "cannot run unprivileged: " << why_not;
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string fasta = dir.write("a.fa", fasta_entry("a", random_dna(2000, 61)));
  RunOptions options;
  options.prefix = {"prlimit", "--nproc=1:1"};
  options.prefix.insert(options.prefix.end(), unprivileged.begin(), unprivileged.end());
  options.timeout_seconds = 60;
  const RunResult run = run_vesk({"-q", "-S", "1", fasta}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(run.err,
            "* Error : cannot start a worker thread (Resource temporarily unavailable): the limit on "
            "processes (ulimit -u) or on memory (ulimit -v) may be too low\n");
}

}  // namespace
}  // namespace vesk::test
