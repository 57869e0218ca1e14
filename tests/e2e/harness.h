// End-to-end harness: runs the real vesk binary with an argument vector in a
// temporary directory and captures its standard output, standard error and
// exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when killed
  std::string out;
  std::string err;
};

// Runs VESK_BINARY with the arguments, in the working directory cwd.
RunResult run_vesk(const std::vector<std::string>& args, const std::string& cwd = ".");

struct RunOptions {
  std::string cwd = ".";
  // A command that runs vesk, given before the binary (e.g. setpriv ...,
  // prlimit ...); looked up in PATH.
  std::vector<std::string> prefix;
  // A run still going after this many seconds is killed (status 128 + 9)
  // and the test fails; 0 waits for ever.
  int timeout_seconds = 0;
  // When set, vesk reads these bytes from a pipe on its standard input
  // (otherwise it inherits the test's standard input).
  std::optional<std::string> standard_input;
};
RunResult run_vesk(const std::vector<std::string>& args, const RunOptions& options);

// The prefix that runs vesk as the unprivileged user nobody when the tests
// run as root (root reads and writes files whatever their permissions), an
// empty prefix for any other user. Sets why_not and returns false when
// that is impossible (no setpriv, no user nobody, or nobody cannot run the
// binary).
bool unprivileged_prefix(std::vector<std::string>& prefix, std::string& why_not);

// A temporary directory removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes the file (relative to the directory) and returns its full path.
  std::string write(const std::string& name, const std::string& content) const;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Runs a command with the shell; its exit status (-1 when it could not run
// or did not exit).
int shell(const std::string& command);

// The parts of text between separators (a trailing separator ends the last part).
std::vector<std::string> split(const std::string& text, char separator);

// The bytes as one gzip member (zlib, default compression level).
std::string gzip_compress(const std::string& bytes);

// A deterministic random DNA sequence of the given length.
std::string random_dna(std::size_t length, unsigned seed);

}  // namespace vesk::test
