// Fuzz target: any bytes as a sequence file (multi-FASTA, FASTQ or gzip).
//
// read_sequence_file must either throw a Fatal with one of its messages or return
// exactly what a direct one-pass reading of the bytes gives (FASTA below;
// FASTQ records when the first byte that is no blank or line end is '@';
// gzip data, told by its magic, is only checked for a consistent result):
// the codes of the letters, one chunk per non-empty entry (letters before the first
// header form a chunk named after the file; a file whose entries are all
// empty is one chunk named after the file), names cut to CHUNK_NAME_MAX
// characters with blanks, tabs and control bytes as '_', and the base and
// trinucleotide counts, with one warning on standard error for the first
// occurrence of each invalid byte value (non-printable bytes as \xhh) and
// one when more than half of the letters are not A, C, G, T, U or N. Any
// difference aborts.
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

// The invalid byte as its warning shows it.
std::string shown_byte(uint8_t c) {
  if (c >= 0x20 && c < 0x7f) return std::string(1, static_cast<char>(c));
  return vesk::format("\\x%02x", static_cast<unsigned>(c));
}

// The letters of the sequence lines, for the warning on a file of which
// more than half the letters are not A, C, G, T, U or N (either case).
struct LetterCensus {
  long letters = 0, nucleotides = 0;

  void add(uint8_t c) {
    const int lower = c | 0x20;
    if (lower < 'a' || lower > 'z') return;
    ++letters;
    if (std::string("acgtun").find(static_cast<char>(lower)) != std::string::npos) ++nucleotides;
  }

  std::string warning(const std::string& filename) const {
    const long others = letters - nucleotides;
    if (2 * others <= letters) return "";
    return vesk::format(
        "* Warning : \"file \"%s\" : %.1f%% of its letters are not A, C, G, T, U or N: vesk "
        "compares nucleotide sequences\" \n",
        filename.c_str(), 100.0 * static_cast<double>(others) / static_cast<double>(letters));
  }
};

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
// column 1, or the warning on the letters and an error for a file without
// nucleotide letters.
void check_pass(const uint8_t* bytes, std::size_t size, const std::string& filename,
                Expected& expected) {
  long line = 1, column = 1, letters = 0;
  bool warned[256] = {};
  LetterCensus census;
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
      census.add(c);
      if (vesk::LETTER_TO_CODE[c] != vesk::NOT_A_CODE) {
        ++letters;
      } else if (c != ' ' && c != '\t' && !warned[c]) {
        warned[c] = true;
        expected.warnings += vesk::format(
            "* Warning : file \"%s\" : invalid character '%s' (\"0x%2X\") on line %ld, column %ld "
            "(ignored and not reported anymore on this file)\n",
            filename.c_str(), shown_byte(c).c_str(), static_cast<unsigned>(c), line, column);
      }
      ++column;
    }
  }
  expected.warnings += census.warning(filename);
  if (letters == 0) expected.error = vesk::format("* Error : empty file \"%s\"\n", filename.c_str());
}

// The chunks, codes and counts of the entries: empty ones are dropped, the
// trinucleotide window starts again with every entry.
void fill_from_entries(const std::vector<Entry>& entries, SequenceData& d) {
  for (const Entry& entry : entries) {
    unsigned window = 0;
    int bases_in_window = 0;
    for (const uint8_t code : entry.codes) {
      d.data.push_back(code);
      if (!vesk::is_base_code(code)) continue;
      const unsigned base = vesk::CODE_TO_BASE[code];
      ++d.base_count[base];
      window = ((window << 2) | base) & 63;
      if (bases_in_window < 3) ++bases_in_window;
      if (bases_in_window == 3) ++d.trinucleotide_count[window];
    }
    if (entry.codes.empty()) continue;
    d.chunkstart.push_back(d.chunksize.empty() ? 0 : d.chunkstart.back() + d.chunksize.back());
    d.chunksize.push_back(static_cast<int32_t>(entry.codes.size()));
    d.chunkname.push_back(entry.name);
  }
  d.size = static_cast<int32_t>(d.data.size());
  d.nbchunks = static_cast<int32_t>(d.chunksize.size());
}

std::string entry_name(const uint8_t* begin, const uint8_t* end) {
  std::string name;
  for (const uint8_t* c = begin; c < end && name.size() < vesk::CHUNK_NAME_MAX; ++c)
    name.push_back(*c == ' ' || *c < 0x20 || *c == 0x7f ? '_' : static_cast<char>(*c));
  return name;
}

Expected read_directly(const uint8_t* bytes, std::size_t size, const std::string& filename) {
  Expected expected;
  check_pass(bytes, size, filename, expected);
  if (!expected.error.empty()) return expected;

  SequenceData& d = expected.data;
  d.filename = filename;
  std::vector<Entry> entries(1, Entry{filename, {}});
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t c = bytes[i];
    if (is_header_char(c)) {  // always at column 1 here
      const std::size_t begin = i + 1;
      for (++i; i < size && !is_line_end(bytes[i]); ++i) {
      }
      entries.push_back(Entry{entry_name(bytes + begin, bytes + i), {}});
      continue;
    }
    const int8_t code = vesk::LETTER_TO_CODE[c];
    if (code != vesk::NOT_A_CODE) entries.back().codes.push_back(static_cast<uint8_t>(code));
  }
  fill_from_entries(entries, d);
  return expected;
}

// FASTQ: four-line records (LF, CR or CR LF ends), blank lines between
// records; the sequence line read as FASTA letters with the same warnings,
// the quality line as long as the sequence line. The first malformed
// record ends the reading, after the warnings of the lines before it.
Expected read_fastq_directly(const uint8_t* bytes, std::size_t size, const std::string& filename) {
  Expected expected;
  struct Line {
    std::size_t begin, end;
    bool ended;  // by a line end, not by the end of the input
  };
  std::size_t i = 0;
  const auto read_line = [&] {
    Line l{i, i, false};
    while (i < size && !is_line_end(bytes[i])) ++i;
    l.end = i;
    if (i < size) {
      l.ended = true;
      i += (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n') ? 2 : 1;
    }
    return l;
  };
  std::vector<Entry> entries;
  bool warned[256] = {};
  LetterCensus census;
  long line = 1, record = 0, letters = 0;
  const auto fail = [&](const std::string& what) {
    expected.error = vesk::format("* Error : file \"%s\" : FASTQ record %ld %s\n", filename.c_str(),
                                  record, what.c_str());
    return expected;
  };
  while (true) {
    while (i < size && (bytes[i] == ' ' || bytes[i] == '\t' || is_line_end(bytes[i]))) {
      if (!is_line_end(bytes[i])) {
        ++i;
        continue;
      }
      read_line();
      ++line;
    }
    if (i == size) break;
    ++record;
    if (bytes[i] != '@') return fail("does not begin with '@'");
    ++i;
    const Line header = read_line();
    if (!header.ended) return fail("is truncated");
    ++line;
    const Line sequence = read_line();
    Entry entry{entry_name(bytes + header.begin, bytes + header.end), {}};
    for (std::size_t k = sequence.begin; k < sequence.end; ++k) {
      const uint8_t c = bytes[k];
      census.add(c);
      const int8_t code = vesk::LETTER_TO_CODE[c];
      if (code != vesk::NOT_A_CODE) {
        entry.codes.push_back(static_cast<uint8_t>(code));
      } else if (c != ' ' && c != '\t' && !warned[c]) {
        warned[c] = true;
        expected.warnings += vesk::format(
            "* Warning : file \"%s\" : invalid character '%s' (\"0x%2X\") on line %ld, column %ld "
            "(ignored and not reported anymore on this file)\n",
            filename.c_str(), shown_byte(c).c_str(), static_cast<unsigned>(c), line,
            static_cast<long>(k - sequence.begin + 1));
      }
    }
    if (!sequence.ended || i == size) return fail("is truncated");
    ++line;
    if (bytes[i] != '+') return fail("has no '+' line after its sequence line (one sequence line per record)");
    if (!read_line().ended) return fail("is truncated");
    ++line;
    const Line quality = read_line();
    const long quality_length = static_cast<long>(quality.end - quality.begin);
    const long sequence_length = static_cast<long>(sequence.end - sequence.begin);
    if (!quality.ended && (quality_length < sequence_length || quality_length == 0))
      return fail("is truncated");
    if (quality_length != sequence_length)
      return fail(vesk::format("has %ld quality values for a sequence line of %ld characters",
                               quality_length, sequence_length));
    ++line;
    letters += static_cast<long>(entry.codes.size());
    entries.push_back(entry);
  }
  expected.warnings += census.warning(filename);
  if (letters == 0) {
    expected.error = vesk::format("* Error : empty file \"%s\"\n", filename.c_str());
    return expected;
  }
  expected.data.filename = filename;
  fill_from_entries(entries, expected.data);
  return expected;
}

// FASTQ when the first byte that is no blank or line end is '@'.
bool is_fastq(const uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != ' ' && bytes[i] != '\t' && !is_line_end(bytes[i])) return bytes[i] == '@';
  return false;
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

// Decompressed input: no direct reading to compare with, but the result
// must hold together (chunks back to back over the whole data).
void check_consistent(const SequenceData& d) {
  check(d.size == static_cast<int32_t>(d.data.size()) && d.nbchunks >= 1, "size");
  check(d.chunkname.size() == static_cast<std::size_t>(d.nbchunks) &&
            d.chunksize.size() == d.chunkname.size() && d.chunkstart.size() == d.chunkname.size(),
        "chunk tables");
  int64_t next = 0;
  for (int32_t k = 0; k < d.nbchunks; ++k) {
    check(d.chunkstart[k] == next && d.chunksize[k] > 0, "chunk layout");
    next += d.chunksize[k];
  }
  check(next == d.size, "chunk layout");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  vesk::fuzz::remember_input(bytes, size);
  const std::string path = vesk::fuzz::write_scratch_file("input.fa", bytes, size);
  CapturedStderr err(vesk::fuzz::scratch_directory() + "/stderr");
  if (size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) {
    try {
      check_consistent(vesk::read_sequence_file(path));
    } catch (const vesk::Fatal& failure) {
      check(failure.status == vesk::FAILURE_STATUS, "error status");
    }
    return 0;
  }
  const Expected expected =
      is_fastq(bytes, size) ? read_fastq_directly(bytes, size, path) : read_directly(bytes, size, path);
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
