#include "app/result_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/fatal.h"

namespace vesk {

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Keeps the temporary name within the longest name a directory takes.
constexpr std::size_t TEMPORARY_BASE_MAX = 200;
constexpr mode_t CREATION_MODE = 0666;
constexpr mode_t PERMISSION_BITS = 07777;

// Written by the main thread at start-up only.
std::string temporary_path;  // ".<name>.vesk-XXXXXX" beside the target
std::string final_path;      // the target, a link followed
std::FILE* temporary_stream = nullptr;
// The temporary file while it exists; the signal handler and the failure
// paths of any thread take it.
std::atomic<const char*> pending_temporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

[[noreturn]] void results_not_written(int error_number) {
  fatal(format("* Error : the results could not be written: %s\n", std::strerror(error_number)));
}

// The handler is reset to the default action on entry (SA_RESETHAND): the
// signal raised again ends the process once the handler returns, with the
// status of that signal.
void stop_on_signal(int signal_number) {
  discard_result_file();
  raise(signal_number);
}

void install_stop_handlers() {
  for (const int signal_number : STOP_SIGNALS) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // ignored by the caller (nohup): stays so
    struct sigaction action {};
    action.sa_handler = stop_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
  }
  // A write past a file-size limit then fails with EFBIG, and the failure
  // removes the temporary file, instead of ending the process at once.
  signal(SIGXFSZ, SIG_IGN);
}

// Keeps the stop signals pending while the temporary file is created and
// registered, so that none can leave it behind.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : STOP_SIGNALS) sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

std::string temporary_name(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, base) + "." + target.substr(base, TEMPORARY_BASE_MAX) + ".vesk-XXXXXX";
}

// The file a link names is replaced, not the link.
std::string resolved(const std::string& target) {
  char* path = ::realpath(target.c_str(), nullptr);
  if (path == nullptr) return target;
  std::string result = path;
  std::free(path);
  return result;
}

// What creating the file directly would have given (start-up is single
// threaded: the umask can be read by setting it back).
mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return CREATION_MODE & ~mask;
}

}  // namespace

std::FILE* open_result_file(const std::string& target) {
  struct stat info {};
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) return std::fopen(target.c_str(), "w");
  if (exists && ::access(target.c_str(), W_OK) != 0) return nullptr;
  final_path = exists ? resolved(target) : target;
  temporary_path = temporary_name(final_path);
  const mode_t mode = exists ? (info.st_mode & PERMISSION_BITS) : creation_mode();
  int descriptor = -1;
  {
    const StopSignalsHeld held;
    descriptor = ::mkstemp(temporary_path.data());
    if (descriptor < 0) return nullptr;
    pending_temporary.store(temporary_path.c_str());
    set_exit_cleanup(discard_result_file);
    install_stop_handlers();
  }
  temporary_stream = ::fchmod(descriptor, mode) == 0 ? ::fdopen(descriptor, "w") : nullptr;
  if (temporary_stream == nullptr) {
    ::close(descriptor);
    discard_result_file();
  }
  return temporary_stream;
}

void finish_results(std::FILE* results) {
  if (std::fflush(results) != 0 || std::ferror(results)) results_not_written(errno);
  if (results == stdout) return;
  const bool replacing = results == temporary_stream;
  if (replacing && ::fsync(::fileno(results)) != 0) results_not_written(errno);
  if (std::fclose(results) != 0) results_not_written(errno);
  if (!replacing) return;
  temporary_stream = nullptr;
  if (::rename(temporary_path.c_str(), final_path.c_str()) != 0) results_not_written(errno);
  pending_temporary.store(nullptr);
}

void discard_result_file() noexcept {
  if (const char* path = pending_temporary.exchange(nullptr)) ::unlink(path);
}

}  // namespace vesk
