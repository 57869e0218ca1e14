// Shared pieces of the fuzz targets: a private scratch directory for the
// files a target writes, and a copy of the input being run.
//
// A worker thread that fails ends the process at once with _Exit (see
// run/threads.h); libFuzzer then neither reports nor saves the input. So
// every target first copies its input to the file named by the environment
// variable VESK_FUZZ_LAST_INPUT (when set): after an unexpected exit, that
// file holds the input that caused it, and fuzz/run.sh keeps it as the
// crash artifact.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vesk::fuzz {

// A directory of its own for this fuzzing process, removed at exit; or the
// directory named by VESK_FUZZ_SCRATCH, kept, so that the files of a saved
// input can be given to the real binary.
inline const std::string& scratch_directory() {
  static const char* const given = std::getenv("VESK_FUZZ_SCRATCH");
  static const std::string path = [] {
    if (given != nullptr) {
      std::filesystem::create_directories(given);
      return std::string(given);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static const bool cleanup_registered = [] {
    if (given == nullptr)
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      });
    return true;
  }();
  (void)cleanup_registered;
  return path;
}

// Writes bytes to the file at path, replacing it.
inline void write_file(const std::string& path, const void* bytes, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(bytes, 1, size, file) != size) std::abort();
  std::fclose(file);
}

// Writes bytes to a file of the scratch directory and returns its path.
inline std::string write_scratch_file(const std::string& name, const void* bytes, std::size_t size) {
  const std::string path = scratch_directory() + "/" + name;
  write_file(path, bytes, size);
  return path;
}

inline void remember_input(const uint8_t* data, std::size_t size) {
  static const char* const last_input = std::getenv("VESK_FUZZ_LAST_INPUT");
  if (last_input != nullptr) write_file(last_input, data, size);
}

}  // namespace vesk::fuzz
