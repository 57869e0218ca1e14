/*
 * Starts the vesk binary as a child process, feeds and drains its pipes, and turns its end into a
 * RunResult, with helpers for files, shell commands and test data around it. The short run_vesk
 * overload leads to the one with RunOptions, which spawns the child, starts a writer thread if
 * there is input, drains the output, and then joins the thread and reaps the child, in that order.
 * Setup errors are thrown as exceptions, while a timeout or a sanitizer report fails the current
 * test and still returns the result.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program; the child is given the environment of the tests
// through it.
extern char** environ;

namespace vesk::test {

namespace {

// Reads both pipes until both are closed, so that neither can fill up and
// block the child. With a timeout, the child is killed once it has passed.
void drain(int out_fd, int err_fd, std::string& out, std::string& err, pid_t child,
           int timeout_seconds) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  // The steady clock keeps the limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool killed = false;
  while (open_count > 0) {
    // -1 makes poll wait without limit: it applies when no timeout is set, and again after the
    // kill, when just the closing of the pipes is awaited.
    int wait_ms = -1;
    if (timeout_seconds > 0 && !killed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Clamped because a negative wait would mean no limit at all once the deadline has passed.
      wait_ms = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    const int ready = poll(fds, 2, wait_ms);
    if (ready < 0) throw std::runtime_error("poll failed");
    // Zero is possible only with a finite wait, so the time is up. The loop goes on after the kill
    // to collect what the child had already written.
    if (ready == 0) {
      kill(child, SIGKILL);
      killed = true;
      ADD_FAILURE() << "vesk still running after " << timeout_seconds << " s: killed";
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // Reading a pipe that has no event could block and leave the other one to fill up.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the closed pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

RunResult run_vesk(const std::vector<std::string>& args, const std::string& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return run_vesk(args, options);
}

RunResult run_vesk(const std::vector<std::string>& args, const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  // Changes the directory of the child alone; the tests stay where they are.
  posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> argv_storage = options.prefix;
  argv_storage.push_back(VESK_BINARY);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in argv_storage, which must not change from here until the
  // spawn. The null pointer ends the list, as exec requires.
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  if (options.standard_input) {
    if (pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    // A child that kept the write end of its own input open would never see the end of that input.
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  }
  // vesk may stop before it has read its input: the writer below then gets
  // EPIPE rather than a SIGPIPE that would end the tests; vesk itself keeps
  // the default action.
  signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  // An ignored signal stays ignored across exec, and the set of default signals takes effect only
  // with this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's copies of the write ends must go, or drain would wait for ever for the end of the
  // output. Closing the read end of the input lets the writer get EPIPE when vesk stops early.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.standard_input) close(in_pipe[0]);
  if (spawned != 0) {
    if (options.standard_input) close(in_pipe[1]);
    throw std::runtime_error("cannot start " + argv_storage[0]);
  }
  std::thread writer;
  if (options.standard_input) {
    // Writing from this thread while the caller drains avoids a deadlock: with a large input, vesk
    // could block on its full output while the tests block on its full input. The bytes are held
    // by reference, which is sound because the thread is joined before the function returns.
    writer = std::thread([fd = in_pipe[1], &bytes = *options.standard_input] {
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }

  RunResult result;
  drain(out_pipe[0], err_pipe[0], result.out, result.err, pid, options.timeout_seconds);
  if (writer.joinable()) writer.join();
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A run killed at the timeout gives 128 + 9 = 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // A sanitizer report can end with the same status as an expected failure:
  // look for it in the text.
  if (result.err.find("Sanitizer") != std::string::npos ||
      result.err.find("runtime error:") != std::string::npos)
    ADD_FAILURE() << "sanitizer report from vesk:\n" << result.err;
  return result;
}

bool unprivileged_prefix(std::vector<std::string>& prefix, std::string& why_not) {
  prefix.clear();
  if (geteuid() != 0) return true;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    why_not = "there is no user nobody";
    return false;
  }
  prefix = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
            "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
  RunResult version;
  try {
    RunOptions options;
    options.prefix = prefix;
    // A trial run shows both that setpriv works and that nobody may execute the binary. A command
    // that cannot be started throws, whereas a refusal by setpriv or the system arrives as a
    // nonzero status.
    version = run_vesk({"-v"}, options);
  } catch (const std::exception& failure) {
    why_not = std::string("setpriv cannot be started: ") + failure.what();
    return false;
  }
  if (version.status != 0) {
    why_not = "vesk cannot run as nobody through setpriv: " + version.err;
    return false;
  }
  return true;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string full = file(name);
  // The temporary stream is closed at the end of this statement, so the content is written out
  // before the path is returned.
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// "a,,b" gives three parts with an empty one in the middle, "a,b," gives two, and an empty text
// gives none.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::string gzip_compress(const std::string& bytes) {
  constexpr int GZIP_WINDOW_BITS = 15 + 16;  // 16: a gzip header and trailer
  constexpr int MEMORY_LEVEL = 8;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS, MEMORY_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound gives an upper limit for the compressed size, so one call with Z_FINISH is
  // enough; the string is cut to the real size afterwards.
  std::string compressed(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int status = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return compressed;
}

std::string random_dna(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string dna(length, 'A');
  // The standard fixes the output of mt19937, so taking it modulo 4 gives the same sequence with
  // every standard library.
  for (char& base : dna) base = "ACGT"[generator() % 4];
  return dna;
}

}  // namespace vesk::test
