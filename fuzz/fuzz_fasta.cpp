// Fuzz target: any bytes as a multi-FASTA file.
//
// read_sequence_file must either throw a Fatal with one of its messages or return
// exactly what a direct one-pass reading of the bytes gives: the codes of
// the letters, one chunk per non-empty entry (letters before the first
// header form a chunk named after the file; a file whose entries are all
// empty is one chunk named after the file), names cut to CHUNK_NAME_MAX
// characters with blanks and tabs as '_', and the base and trinucleotide
// counts, with one warning on standard error for the first occurrence of
// each invalid byte value. Any difference aborts.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "core/fatal.h"
#include "core/codes.h"
#include "sequence/fasta.h"

namespace {

using vesk::SequenceData;

bool is_header_char(uint8_t c) { return c == '>' || c == '#' || c == ':'; }
bool is_line_end(uint8_t c) { return c == '\n' || c == '\r'; }

struct Entry {
  std::string name;
  std::vector<uint8_t> codes;
};

struct Expected {
  std::string warnings;  // on standard error, in order
  std::string error;     // the Fatal text, or empty
  SequenceData data;
};

// The checking pass: a warning for the first occurrence of each invalid
// byte value, then an error for the first header character away from
// column 1 or for a file without letters.
void check_pass(const uint8_t* bytes, std::size_t size, const std::string& filename,
                Expected& expected) {
  long line = 1, column = 1, letters = 0;
  bool warned[256] = {};
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t c = bytes[i];
    if (is_line_end(c)) {
      ++line;
      column = 1;
    } else if (is_header_char(c)) {
      if (column != 1) {
        expected.error =
            vesk::format("* Error : file \"%s\" : invalid header char '%c' on line %ld, column %ld\n",
                         filename.c_str(), c, line, column);
        return;
      }
      while (i < size && !is_line_end(bytes[i])) ++i;  // up to and including the line end
      ++line;
    } else {
      if (vesk::LETTER_TO_CODE[c] != vesk::NOT_A_CODE) {
        ++letters;
      } else if (c != ' ' && c != '\t' && !warned[c]) {
        warned[c] = true;
        expected.warnings += vesk::format(
            "* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line %ld, column %ld "
            "(ignored and not reported anymore on this file)\n",
            filename.c_str(), c, static_cast<unsigned>(c), line, column);
      }
      ++column;
    }
  }
  if (letters == 0) expected.error = vesk::format("* Error : empty file \"%s\"\n", filename.c_str());
}

Expected read_directly(const uint8_t* bytes, std::size_t size, const std::string& filename) {
  Expected expected;
  check_pass(bytes, size, filename, expected);
  if (!expected.error.empty()) return expected;

  SequenceData& d = expected.data;
  d.filename = filename;
  std::vector<Entry> entries(1, Entry{filename, {}});
  unsigned window = 0;
  int bases_in_window = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t c = bytes[i];
    if (is_header_char(c)) {  // always at column 1 here
      Entry entry;
      for (++i; i < size && !is_line_end(bytes[i]); ++i)
        if (entry.name.size() < vesk::CHUNK_NAME_MAX)
          entry.name.push_back(bytes[i] == ' ' || bytes[i] == '\t' ? '_' : static_cast<char>(bytes[i]));
      entries.push_back(entry);
      window = 0;
      bases_in_window = 0;
      continue;
    }
    const int8_t code = vesk::LETTER_TO_CODE[c];
    if (code == vesk::NOT_A_CODE) continue;
    entries.back().codes.push_back(static_cast<uint8_t>(code));
    d.data.push_back(static_cast<uint8_t>(code));
    if (!vesk::is_base_code(static_cast<uint8_t>(code))) continue;
    const unsigned base = vesk::CODE_TO_BASE[static_cast<std::size_t>(code)];
    ++d.base_count[base];
    window = ((window << 2) | base) & 63;
    if (bases_in_window < 3) ++bases_in_window;
    if (bases_in_window == 3) ++d.trinucleotide_count[window];
  }
  d.size = static_cast<int32_t>(d.data.size());
  for (const Entry& entry : entries) {
    if (entry.codes.empty()) continue;
    d.chunkstart.push_back(d.chunksize.empty() ? 0 : d.chunkstart.back() + d.chunksize.back());
    d.chunksize.push_back(static_cast<int32_t>(entry.codes.size()));
    d.chunkname.push_back(entry.name);
  }
  d.nbchunks = static_cast<int32_t>(d.chunksize.size());
  return expected;
}

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_fasta: %s differs from the direct reading\n", what);
  std::abort();
}

// Standard error goes to a file while the reader runs.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) std::abort();
    close(fd);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) std::abort();
    std::string contents;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) contents.append(buffer, n);
    std::fclose(file);
    return contents;
  }

 private:
  void restore() {
    if (restored_) return;
    restored_ = true;
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    } else {
      close(STDERR_FILENO);  // it was closed (-close_fd_mask)
    }
  }
  std::string path_;
  int saved_ = -1;
  bool restored_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  vesk::fuzz::remember_input(bytes, size);
  const std::string path = vesk::fuzz::write_scratch_file("input.fa", bytes, size);
  const Expected expected = read_directly(bytes, size, path);
  CapturedStderr err(vesk::fuzz::scratch_directory() + "/stderr");
  try {
    const SequenceData d = vesk::read_sequence_file(path);
    check(err.text() == expected.warnings, "warnings");
    check(expected.error.empty(), "success");
    const SequenceData& e = expected.data;
    check(d.filename == e.filename, "filename");
    check(d.size == e.size && d.data == e.data, "data");
    check(d.nbchunks == e.nbchunks, "nbchunks");
    check(d.chunkname == e.chunkname, "chunkname");
    check(d.chunksize == e.chunksize, "chunksize");
    check(d.chunkstart == e.chunkstart, "chunkstart");
    check(d.base_count == e.base_count, "base_count");
    check(d.trinucleotide_count == e.trinucleotide_count, "trinucleotide_count");
  } catch (const vesk::Fatal& failure) {
    check(err.text() == expected.warnings, "warnings");
    check(failure.text == expected.error, "error text");
    check(failure.status == vesk::FAILURE_STATUS, "error status");
  }
  return 0;
}
