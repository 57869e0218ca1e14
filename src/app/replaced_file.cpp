#include "app/replaced_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fatal.h"

namespace vesk {

std::string temporary_name(const std::string& name) {
  return format("%s.%ld.tmp", name.c_str(), static_cast<long>(::getpid()));
}

int create_exclusive(const std::string& name) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

ReplacedFile::ReplacedFile(const std::string& name, const char* what)
    : name_(name), temporary_(temporary_name(name)), what_(what) {
  const int fd = create_exclusive(temporary_);
  if (fd < 0) fail(errno);
  stream_ = ::fdopen(fd, "w");
  if (stream_ == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary_.c_str());
    fail(error);
  }
  created_ = true;
}

ReplacedFile::~ReplacedFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (created_) ::unlink(temporary_.c_str());
}

void ReplacedFile::replace_target() {
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail(errno);
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (std::fclose(stream) != 0 || std::rename(temporary_.c_str(), name_.c_str()) != 0) fail(errno);
  created_ = false;
}

void ReplacedFile::fail(int error) const {
  fatal(format("* Error : the %s \"%s\" could not be written: %s\n", what_, name_.c_str(),
               std::strerror(error)));
}

}  // namespace vesk
