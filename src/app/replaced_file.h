// Files written under a temporary name and renamed over their own (the dot
// plot, the statistics file, the text index file): the file of that name,
// if any, stays as it was until the new one is complete.
#pragma once

#include <cstdio>
#include <string>

namespace vesk {

// The name a file is written under beside its own, then renamed from.
std::string temporary_name(const std::string& name);

// A new file of that name for writing (O_EXCL), or -1 with errno set.
int create_exclusive(const std::string& name);

// A file on its way to disk (what names it in messages: "dot plot",
// "statistics file"): a temporary file beside it, renamed over it once
// written and closed. Until then the file of that name, if any, is
// untouched, and a failure (or an exception passing by) removes the
// temporary file. Failures are fatal, naming the file.
class ReplacedFile {
 public:
  ReplacedFile(const std::string& name, const char* what);
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  std::FILE* stream() const { return stream_; }

  void replace_target();

 private:
  [[noreturn]] void fail(int error) const;

  std::string name_, temporary_;
  const char* what_;
  std::FILE* stream_ = nullptr;
  bool created_ = false;
};

}  // namespace vesk
