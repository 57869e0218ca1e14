// The -o file through the real binary: the results are written beside it
// under a temporary name and renamed over it only once the run has
// succeeded. A run that fails (at start-up, in a worker, while writing) or
// is stopped by a signal leaves an earlier file of that name as it was and
// nothing else beside it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

extern char** environ;

namespace vesk::test {
namespace {

const std::string EARLIER = "earlier results\n";
const std::string COMPLETE_RUN_MARK = "real-time spent = ";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

// Starts vesk with its standard output and error in files and the stop
// signals at their default action; returns its process id.
pid_t spawn_vesk(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> storage = {VESK_BINARY};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? pid : -1;
}

// Inputs in one directory; the result directory holds only keep.txt, the
// results of an earlier run.
class ResultFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const Planted planted = plant(3000, 6000, 400, 0.9, false, 71);
    query = inputs.write("q.fa", fasta_entry("q", planted.query));
    text = inputs.write("t.fa", fasta_entry("t", planted.text));
    keep = results.write("keep.txt", EARLIER);
  }

  void expect_earlier_file_kept() const {
    EXPECT_EQ(read_file(keep), EARLIER);
    EXPECT_EQ(entries(results.path()), std::vector<std::string>{"keep.txt"});
  }

  TempDir inputs, results;
  std::string query, text, keep;
};

TEST_F(ResultFile, FailedRunLeavesTheEarlierFileAsItWas) {
  struct Case {
    std::string name;
    std::vector<std::string> prefix;
    std::vector<std::string> options;
    std::string message;
  };
  std::vector<Case> cases = {
      {"last -o in a missing directory", {}, {"-o", keep, "-o", "/nonexistent/x"},
       "** ERROR:\n  Can't create file \"/nonexistent/x\"\n*  usage:\n"},
      // Writes past the limit fail (rather than raise SIGXFSZ, which would
      // kill vesk before it could remove anything).
      {"file size limit", {"prlimit", "--fsize=100"}, {"-o", keep, "-d", "1"},
       "* Error : the results could not be written: File too large\n"},
  };
  // Root is not held to the limit on processes: that case runs as nobody.
  std::vector<std::string> unprivileged;
  std::string why_not;
  if (unprivileged_prefix(unprivileged, why_not)) {
    ASSERT_EQ(chmod(inputs.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(results.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(keep.c_str(), 0666), 0);
    std::vector<std::string> prefix = {"prlimit", "--nproc=1:1"};
    prefix.insert(prefix.end(), unprivileged.begin(), unprivileged.end());
    cases.push_back({"worker thread that cannot start", prefix, {"-o", keep},
                     "* Error : cannot start a worker thread ("});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.prefix = c.prefix;
    options.timeout_seconds = 60;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {query, text});
    const RunResult run = run_vesk(args, options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_FALSE(contains(run.err, COMPLETE_RUN_MARK));
    expect_earlier_file_kept();
  }
}

// SIGINT, SIGTERM and SIGHUP during the search: the temporary file is
// removed and vesk ends by the signal. A self-comparison of a tandem repeat
// keeps the search busy for seconds after start-up.
TEST_F(ResultFile, StopSignalLeavesTheEarlierFileAsItWas) {
  std::string repeat;
  for (int i = 0; i < 5000; ++i) repeat += "ACG";
  const std::string tandem = inputs.write("tandem.fa", fasta_entry("tandem", repeat));
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const pid_t pid = spawn_vesk({"-o", keep, "-d", "3", tandem}, inputs.file("out"), inputs.file("err"));
    ASSERT_GT(pid, 0);
    // The temporary file appears once start-up is complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (entries(results.path()).size() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(entries(results.path()).size(), 2u);
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_FALSE(contains(read_file(inputs.file("err")), COMPLETE_RUN_MARK));
    expect_earlier_file_kept();
  }
}

// A complete run replaces the file, which keeps its permissions; an
// earlier -o is overridden like any other option and left alone.
TEST_F(ResultFile, CompleteRunReplacesTheFile) {
  ASSERT_EQ(chmod(keep.c_str(), 0640), 0);
  const RunResult streamed = run_vesk({"-d", "2", query, text});
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  const std::string overridden = results.file("overridden.txt");
  const RunResult run = run_vesk({"-o", overridden, "-o", keep, "-d", "2", query, text});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(read_file(keep), streamed.out);
  struct stat info {};
  ASSERT_EQ(stat(keep.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(results.path()), std::vector<std::string>{"keep.txt"});
}

}  // namespace
}  // namespace vesk::test
