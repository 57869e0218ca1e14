// Two-pass reader of multi-FASTA and FASTQ, plain or gzip-compressed.
//
// Pass 1 walks the input once, counting letters and entries, checking the
// layout (header characters at column 1 in FASTA, complete records with as
// many quality values as letters in FASTQ) and warning once per invalid
// byte value. Pass 2 rewinds and stores the codes into `data`, allocated
// once with the exact letter count, and fills the chunk tables. Both passes
// read the input through large blocks, and pass 2 checks at every step that
// it agrees with pass 1, so that a file changed in between can never make
// it write past the arrays.
//
// The bytes come from a source that can be rewound: a plain file read with
// stdio, a gzip file read through zlib (gzrewind decompresses it again, so
// the text is never held in memory), or standard input, read once into
// memory (decompressed when it is gzip) and walked twice there.
#include "sequence/fasta.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/codes.h"
#include "core/fatal.h"
#include "core/threads.h"
#include "sequence/letters.h"

namespace vesk {
namespace {

constexpr std::size_t READ_BLOCK_SIZE = 64 * 1024;
constexpr unsigned GZIP_BUFFER_SIZE = 128 * 1024;
constexpr int END_OF_FILE = -1;
constexpr int64_t MAX_LETTERS = 2147483647;
constexpr int NB_BYTE_VALUES = 256;
constexpr int BASES_PER_TRINUCLEOTIDE = 3;
constexpr unsigned TRINUCLEOTIDE_MASK = 63;  // the last three 2-bit bases
constexpr unsigned BASE_BITS = 2;
constexpr unsigned BASE_MASK = 3;
constexpr char NAME_BLANK_REPLACEMENT = '_';
constexpr unsigned char GZIP_MAGIC_1 = 0x1f;
constexpr unsigned char GZIP_MAGIC_2 = 0x8b;
constexpr char FASTQ_HEADER_CHAR = '@';
constexpr char FASTQ_SEPARATOR_CHAR = '+';
const char* const FUNCTION_NAME = "CreateData";

bool is_header_char(int c) { return c == '>' || c == '#' || c == ':'; }
bool is_line_end(int c) { return c == '\n' || c == '\r'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }
// Below 0x20, and DEL: bytes that would drive a terminal or cut a name.
bool is_control(int c) { return c < 0x20 || c == 0x7f; }

// A byte of a name as stored: blanks and control bytes (NUL, escape, ...)
// as '_', so that no output ever carries them.
char name_byte(int c) {
  return is_blank(c) || is_control(c) ? NAME_BLANK_REPLACEMENT : static_cast<char>(c);
}

// The invalid byte of a warning: as it is when printable, as \xhh
// otherwise (a byte above 127 alone is no character either).
std::string byte_text(int c) {
  constexpr int LAST_ASCII = 0x7f;
  if (is_control(c) || c > LAST_ASCII) return format("\\x%02x", static_cast<unsigned>(c));
  return std::string(1, static_cast<char>(c));
}

[[noreturn]] void read_error(const std::string& filename, int error_number) {
  fatal(format("* Error : unable to read \"%s\": errno = %d \n", filename.c_str(), error_number));
}

[[noreturn]] void file_changed(const std::string& filename) {
  fatal(format("* Error : file \"%s\" changed while being read\n", filename.c_str()));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct GzipCloser {
  void operator()(gzFile file) const { gzclose(file); }
};
using GzipPtr = std::unique_ptr<gzFile_s, GzipCloser>;

// Where the bytes of an input come from. next_block points `bytes` at the
// next bytes and returns their count, 0 at the end; rewind starts again
// from the first byte. A read error ends the program: it is never taken
// for the end of the input.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t next_block(const unsigned char*& bytes) = 0;
  virtual void rewind() = 0;
};

class PlainFileSource : public ByteSource {
 public:
  PlainFileSource(FilePtr file, const std::string& filename)
      : file_(std::move(file)), filename_(filename) {}

  std::size_t next_block(const unsigned char*& bytes) override {
    bytes = block_.data();
    if (first_block_read_) {
      first_block_read_ = false;
      return length_;
    }
    if (at_end_) return 0;
    errno = 0;
    length_ = std::fread(block_.data(), 1, block_.size(), file_.get());
    if (length_ < block_.size()) {
      if (std::ferror(file_.get())) read_error(filename_, errno);
      at_end_ = true;
    }
    return length_;
  }

  // Reads the first block ahead, so that its first bytes can be looked at;
  // the next next_block returns it.
  std::size_t read_first_block(const unsigned char*& bytes) {
    next_block(bytes);
    first_block_read_ = true;
    return length_;
  }

  void rewind() override {
    errno = 0;
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0) read_error(filename_, errno);
    at_end_ = false;
    first_block_read_ = false;
  }

  FilePtr release() { return std::move(file_); }

 private:
  FilePtr file_;
  const std::string& filename_;
  std::vector<unsigned char> block_ = std::vector<unsigned char>(READ_BLOCK_SIZE);
  std::size_t length_ = 0;
  bool at_end_ = false;
  bool first_block_read_ = false;
};

[[noreturn]] void gzip_truncated(const std::string& filename) {
  fatal(format("* Error : file \"%s\" : the gzip data is truncated\n", filename.c_str()));
}

// zlib reads the members of a gzip file one after the other (bgzip writes
// many), as one stream. A stream that ends inside a member is truncated;
// any other decoding failure is corrupt data, reported with zlib's reason.
class GzipSource : public ByteSource {
 public:
  GzipSource(GzipPtr file, const std::string& filename)
      : file_(std::move(file)), filename_(filename) {
    gzbuffer(file_.get(), GZIP_BUFFER_SIZE);
  }

  std::size_t next_block(const unsigned char*& bytes) override {
    if (at_end_) return 0;
    errno = 0;
    const int length = gzread(file_.get(), block_.data(), static_cast<unsigned>(block_.size()));
    int zlib_status = Z_OK;
    const char* reason = gzerror(file_.get(), &zlib_status);
    if (length < 0 || (zlib_status != Z_OK && zlib_status != Z_BUF_ERROR)) {
      if (zlib_status == Z_ERRNO) read_error(filename_, errno);
      if (zlib_status == Z_MEM_ERROR) allocation_error("gzip stream", FUNCTION_NAME);
      // zlib puts "<fd:n>: " before its reason.
      const char* after_descriptor = std::strstr(reason, ": ");
      if (after_descriptor != nullptr) reason = after_descriptor + 2;
      fatal(format("* Error : file \"%s\" : corrupt gzip data (%s)\n", filename_.c_str(), reason));
    }
    if (length == 0) {
      if (zlib_status == Z_BUF_ERROR) gzip_truncated(filename_);
      at_end_ = true;
    }
    bytes = block_.data();
    return static_cast<std::size_t>(length);
  }

  void rewind() override {
    errno = 0;
    if (gzrewind(file_.get()) != 0) read_error(filename_, errno);
    at_end_ = false;
  }

 private:
  GzipPtr file_;
  const std::string& filename_;
  std::vector<unsigned char> block_ = std::vector<unsigned char>(READ_BLOCK_SIZE);
  bool at_end_ = false;
};

// Bytes held in memory, handed out as one block.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  std::size_t next_block(const unsigned char*& bytes) override {
    if (given_) return 0;
    given_ = true;
    bytes = bytes_.data();
    return bytes_.size();
  }

  void rewind() override { given_ = false; }

 private:
  std::vector<unsigned char> bytes_;
  bool given_ = false;
};

// Byte reader over a source, one block at a time.
struct BlockReader {
  ByteSource& source;
  const unsigned char* block = nullptr;
  std::size_t pos = 0;
  std::size_t length = 0;

  int next() {
    if (pos == length && !refill()) return END_OF_FILE;
    return block[pos++];
  }

  // Gives back the byte next() just returned (it lies in the current
  // block: next() reads only after a refill).
  void unread() { --pos; }

  int peek() {
    if (pos == length && !refill()) return END_OF_FILE;
    return block[pos];
  }

  bool refill() {
    length = source.next_block(block);
    pos = 0;
    return length > 0;
  }

  void rewind_to_start() {
    source.rewind();
    pos = length = 0;
  }
};

// Consumes the nucleotide letters from the reader's position on in its
// current block (none beyond it) and returns how many: the passes take
// runs of letters here (see sequence/letters.h) rather than through next().
std::size_t skip_letter_run(BlockReader& reader) {
  const std::size_t run =
      letter_run(reader.block + reader.pos, reader.length - reader.pos, nullptr);
  reader.pos += run;
  return run;
}

// Consumes the rest of a line up to and including its end ('\n' or '\r').
void skip_line(BlockReader& reader) {
  int c = reader.next();
  while (c != END_OF_FILE && !is_line_end(c)) c = reader.next();
}

struct FirstPassCounts {
  int64_t letters = 0;          // nucleotide letters, the ones stored
  int64_t skipped_letters = 0;  // letters A..Z, a..z that are no nucleotide letter
  int64_t leading_letters = 0;  // letters before the first header line
  int64_t headers = 0;          // FASTQ: records with letters
  bool fastq = false;           // the first byte that is no blank or line end is '@'
};

// A skipped byte that is a letter (of a protein, most likely): every
// nucleotide letter is stored, so it is none of A, C, G, T, U and N.
void count_skipped_letter(FirstPassCounts& counts, int c) {
  const int lower = c | 0x20;
  if (lower >= 'a' && lower <= 'z') ++counts.skipped_letters;
}

void warn_invalid_char(const std::string& filename, int c, int64_t line, int64_t column) {
  std::fprintf(stderr,
               "* Warning : file \"%s\" : invalid character '%s' (\"0x%2X\") on line %ld, "
               "column %ld (ignored and not reported anymore on this file)\n",
               escape_control_bytes(filename).c_str(), byte_text(c).c_str(),
               static_cast<unsigned>(c), static_cast<long>(line), static_cast<long>(column));
}

FirstPassCounts count_and_validate(BlockReader& reader, const std::string& filename) {
  FirstPassCounts counts;
  std::array<bool, NB_BYTE_VALUES> warned{};
  int64_t line = 1;
  int64_t column = 1;
  int c = reader.next();
  for (; is_blank(c) || is_line_end(c); c = reader.next()) {
    if (is_line_end(c)) {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  if (c == FASTQ_HEADER_CHAR) {
    counts.fastq = true;
    return counts;
  }
  for (; c != END_OF_FILE; c = reader.next()) {
    if (is_line_end(c)) {
      ++line;
      column = 1;
    } else if (is_header_char(c)) {
      if (column != 1)
        fatal(format("* Error : file \"%s\" : invalid header char '%c' on line %ld, column %ld\n",
                     filename.c_str(), c, static_cast<long>(line), static_cast<long>(column)));
      skip_line(reader);
      ++counts.headers;
      ++line;
    } else if (LETTER_TO_CODE[static_cast<std::size_t>(c)] != NOT_A_CODE) {
      reader.unread();
      const auto run = static_cast<int64_t>(skip_letter_run(reader));
      counts.letters += run;
      if (counts.headers == 0) counts.leading_letters += run;
      column += run;
    } else {
      count_skipped_letter(counts, c);
      if (!is_blank(c) && !warned[static_cast<std::size_t>(c)]) {
        warn_invalid_char(filename, c, line, column);
        warned[static_cast<std::size_t>(c)] = true;
      }
      ++column;
    }
  }
  return counts;
}

// The composition counts: bases, and the trinucleotides of three
// consecutive bases of one chunk (codes that are no base skipped), kept in
// a window of the last three bases (oldest in the high bits) that restarts
// at every chunk.
struct CompositionCounter {
  std::array<uint32_t, 4> base_count{};
  std::array<uint32_t, 64> trinucleotide_count{};
  unsigned window = 0;
  int bases_in_window = 0;

  // The base of code (a base code) into the window.
  void shift_in(uint8_t code) {
    window = ((window << BASE_BITS) | (CODE_TO_BASE[code] & BASE_MASK)) & TRINUCLEOTIDE_MASK;
    if (bases_in_window < BASES_PER_TRINUCLEOTIDE) ++bases_in_window;
  }

  void add(uint8_t code) {
    if (!is_base_code(code)) return;
    ++base_count[CODE_TO_BASE[code]];
    shift_in(code);
    if (bases_in_window == BASES_PER_TRINUCLEOTIDE) ++trinucleotide_count[window];
  }

  // The codes [from, to) of a chunk starting at chunk_start: the window
  // first takes the last bases before from (the trinucleotides ending
  // there are counted by whoever counts those codes).
  void add_range(const uint8_t* codes, int64_t chunk_start, int64_t from, int64_t to) {
    int64_t back = from;
    for (int bases = 0; back > chunk_start && bases < BASES_PER_TRINUCLEOTIDE - 1;)
      if (is_base_code(codes[--back])) ++bases;
    window = 0;
    bases_in_window = 0;
    for (int64_t i = back; i < from; ++i)
      if (is_base_code(codes[i])) shift_in(codes[i]);
    for (int64_t i = from; i < to; ++i) add(codes[i]);
  }
};

// Codes per thread at least when the composition is counted in parallel.
constexpr int64_t COMPOSITION_CODES_PER_THREAD = int64_t{1} << 18;

// The composition counts of the stored codes, in pieces on up to `threads`
// threads: the sums are those of one pass in order.
void count_composition(SequenceData& out, int threads) {
  const int64_t size = out.size;
  const int64_t pieces =
      std::clamp<int64_t>(size / COMPOSITION_CODES_PER_THREAD, 1, std::max(threads, 1));
  std::vector<CompositionCounter> counters(static_cast<std::size_t>(pieces));
  const auto count_piece = [&](int64_t k) {
    const int64_t from = size * k / pieces, to = size * (k + 1) / pieces;
    // The chunks are consecutive: the last one starting at or before from.
    const auto first = std::upper_bound(out.chunkstart.begin(),
                                        out.chunkstart.begin() + out.nbchunks,
                                        static_cast<int32_t>(from));
    // Counted in a local record: the records of neighbouring pieces share
    // cache lines, which the threads would take from each other at every
    // count.
    CompositionCounter counter;
    for (auto c = static_cast<int32_t>(std::max<std::ptrdiff_t>(
             0, first - out.chunkstart.begin() - 1));
         c < out.nbchunks && out.chunkstart[c] < to; ++c) {
      const int64_t start = out.chunkstart[c], end = start + out.chunksize[c];
      if (end <= from) continue;
      counter.add_range(out.data.data(), start, std::max(from, start), std::min(to, end));
    }
    counters[static_cast<std::size_t>(k)] = counter;
  };
  run_on_threads(static_cast<std::size_t>(pieces),
                 [&count_piece](std::size_t k) { count_piece(static_cast<int64_t>(k)); });
  for (const CompositionCounter& counter : counters) {
    for (std::size_t b = 0; b < out.base_count.size(); ++b)
      out.base_count[b] += counter.base_count[b];
    for (std::size_t t = 0; t < out.trinucleotide_count.size(); ++t)
      out.trinucleotide_count[t] += counter.trinucleotide_count[t];
  }
}

// The names of a header: the rest of the line up to its end, blanks, tabs
// and control bytes as '_', and its first word (the text before the first
// blank or tab that follows a non-blank character, control bytes as '_'),
// both cut to CHUNK_NAME_MAX characters
// (the rest of the line is read and dropped, so a line of any length costs
// no memory).
struct HeaderNames {
  std::string name;
  std::string word;
};

HeaderNames read_name(BlockReader& reader) {
  try {
    HeaderNames names;
    bool in_word = true;
    for (int c = reader.next(); c != END_OF_FILE && !is_line_end(c); c = reader.next()) {
      if (names.name.size() < CHUNK_NAME_MAX)
        names.name.push_back(name_byte(c));
      if (is_blank(c)) {
        in_word = in_word && names.word.empty();
      } else if (in_word && names.word.size() < CHUNK_NAME_MAX) {
        names.word.push_back(name_byte(c));
      }
    }
    return names;
  } catch (const std::bad_alloc&) {
    allocation_error("chunkname[j]", FUNCTION_NAME);
  }
}

std::string copy_name(const std::string& name) {
  try {
    return name;
  } catch (const std::bad_alloc&) {
    allocation_error("chunkname[j]", FUNCTION_NAME);
  }
}

// The name of a chunk named after its file: the file name, control bytes as '_'.
std::string file_chunk_name(const std::string& filename) {
  std::string name = copy_name(filename);
  for (char& c : name)
    if (is_control(static_cast<unsigned char>(c))) c = NAME_BLANK_REPLACEMENT;
  return name;
}

// Chunk slots needed by pass 2: a chunk is opened per header but an empty
// chunk's slot is taken over by the next one, so at most one slot per
// letter after the first header plus one, and one for the leading letters.
std::size_t chunk_slots(const FirstPassCounts& counts) {
  if (counts.headers == 0) return 0;
  const int64_t leading_chunk = counts.leading_letters > 0 ? 1 : 0;
  const int64_t after_first_header = counts.letters - counts.leading_letters;
  return static_cast<std::size_t>(std::min(counts.headers, after_first_header + 1) + leading_chunk);
}

void allocate_chunk_tables(SequenceData& out, std::size_t slots) {
  out.chunkname = allocate_vector(slots, std::string(), "chunkname", FUNCTION_NAME);
  out.chunkword = allocate_vector(slots, std::string(), "chunkword", FUNCTION_NAME);
  out.chunksize = allocate_vector(slots, int32_t{0}, "chunksize", FUNCTION_NAME);
  out.chunkstart = allocate_vector(slots, int32_t{0}, "chunkstart", FUNCTION_NAME);
}

// State of pass 2: k chunks opened so far, write position p, start s of the
// current chunk.
struct StoreState {
  SequenceData& out;
  const std::string& filename;
  std::size_t slots;
  std::size_t k = 0;
  std::size_t p = 0;
  std::size_t s = 0;
  int64_t headers = 0;
};

[[gnu::always_inline]] inline void store_letter(StoreState& st, uint8_t code) {
  if (st.p >= st.out.data.size()) file_changed(st.filename);
  st.out.data[st.p++] = code;
}

// Stores the nucleotide letters from the reader's position on in its
// current block (see skip_letter_run).
void store_letter_run(StoreState& st, BlockReader& reader) {
  const std::size_t room = st.out.data.size() - st.p;
  const std::size_t run =
      letter_run(reader.block + reader.pos, std::min(reader.length - reader.pos, room),
                 st.out.data.data() + st.p);
  reader.pos += run;
  st.p += run;
  // More letters than pass 1 counted: the file changed in between.
  if (run == room && reader.pos < reader.length &&
      LETTER_TO_CODE[reader.block[reader.pos]] != NOT_A_CODE)
    file_changed(st.filename);
}

// Opens the chunk of a header line. An empty previous chunk gives its slot
// to the new one; letters before the first header become chunk 0, named
// after the file. Kept out of line: inlined into the loop over the letters
// it made that loop some 8 % slower.
[[gnu::noinline]] void open_chunk(StoreState& st, BlockReader& reader, int64_t expected_headers) {
  if (++st.headers > expected_headers) file_changed(st.filename);
  if (st.k == 0 && st.p > 0) {
    st.out.chunkname[0] = file_chunk_name(st.filename);
    st.out.chunkword[0] = file_chunk_name(st.filename);
    st.out.chunkstart[0] = 0;
    st.k = 1;
  }
  std::size_t slot = 0;
  if (st.k > 0 && st.p > st.s) {
    st.out.chunksize[st.k - 1] = static_cast<int32_t>(st.p - st.s);
    slot = st.k;
  } else if (st.k > 0) {
    slot = st.k - 1;
  }
  if (slot >= st.slots) file_changed(st.filename);
  st.out.chunkstart[slot] = static_cast<int32_t>(st.p);
  HeaderNames names = read_name(reader);
  st.out.chunkname[slot] = std::move(names.name);
  // A header of one word (as reads have) names the chunk alike in both
  // forms: the word is left empty and chunk_word() gives the name, which
  // saves a copy per read of a large read set.
  if (names.word != st.out.chunkname[slot]) st.out.chunkword[slot] = std::move(names.word);
  st.k = slot + 1;
  st.s = st.p;
}

void make_single_chunk(SequenceData& out) {
  allocate_chunk_tables(out, 1);
  out.chunkname[0] = file_chunk_name(out.filename);
  out.chunkword[0] = file_chunk_name(out.filename);
  out.chunkstart[0] = 0;
  out.chunksize[0] = out.size;
  out.nbchunks = 1;
}

// Closes the last chunk and drops a trailing empty one; a file whose every
// entry is empty is one chunk named after the file.
void close_chunks(StoreState& st) {
  SequenceData& out = st.out;
  std::size_t nbchunks = 0;
  if (st.k > 0 && st.p > st.s) {
    out.chunksize[st.k - 1] = static_cast<int32_t>(st.p - st.s);
    nbchunks = st.k;
  } else if (st.k > 0) {
    nbchunks = st.k - 1;
  }
  if (nbchunks == 0) {
    make_single_chunk(out);
    return;
  }
  // Shrinking keeps the storage: nothing is reallocated or copied.
  out.chunkname.resize(nbchunks);
  out.chunkword.resize(nbchunks);
  out.chunksize.resize(nbchunks);
  out.chunkstart.resize(nbchunks);
  out.nbchunks = static_cast<int32_t>(nbchunks);
}

void store_codes(BlockReader& reader, SequenceData& out, const FirstPassCounts& counts) {
  StoreState st{out, out.filename, chunk_slots(counts)};
  for (int c = reader.next(); c != END_OF_FILE; c = reader.next()) {
    if (LETTER_TO_CODE[static_cast<std::size_t>(c)] != NOT_A_CODE) {
      reader.unread();
      store_letter_run(st, reader);
    } else if (is_header_char(c)) {
      open_chunk(st, reader, counts.headers);
    }
  }
  if (st.headers != counts.headers || st.p != out.data.size()) file_changed(out.filename);
  close_chunks(st);
}

// ---------------------------------------------------------------------------
// FASTQ: records of four lines, "@name", the sequence, "+" (the rest of that
// line is ignored) and the quality, as long as the sequence line; blank
// lines may stand between records. A line ends at LF, CR or CR LF. The
// sequence line is read as a FASTA sequence line is (letters kept, blanks
// ignored, other bytes warned about once); the qualities are only counted.

[[noreturn]] void fastq_error(const std::string& filename, int64_t record, const char* what) {
  fatal(format("* Error : file \"%s\" : FASTQ record %ld %s\n", filename.c_str(),
               static_cast<long>(record), what));
}

// Consumes the LF of a CR LF line end.
void finish_line_end(BlockReader& reader, int c) {
  if (c == '\r' && reader.peek() == '\n') reader.next();
}

// Walks every record, handing the name bytes and sequence bytes to the
// sink; both passes run it.
template <class Sink>
void parse_fastq(BlockReader& reader, const std::string& filename, Sink& sink) {
  int64_t record = 0;
  int64_t line = 1;
  while (true) {
    int c = reader.next();
    for (; is_blank(c) || is_line_end(c); c = reader.next()) {
      if (!is_line_end(c)) continue;
      finish_line_end(reader, c);
      ++line;
    }
    if (c == END_OF_FILE) return;
    ++record;
    if (c != FASTQ_HEADER_CHAR) fastq_error(filename, record, "does not begin with '@'");
    sink.start_record();
    for (c = reader.next(); c != END_OF_FILE && !is_line_end(c); c = reader.next()) sink.name_char(c);
    if (c == END_OF_FILE) fastq_error(filename, record, "is truncated");
    finish_line_end(reader, c);
    ++line;

    int64_t sequence_length = 0;
    for (c = reader.next(); c != END_OF_FILE && !is_line_end(c); c = reader.next())
      sink.sequence_char(c, line, ++sequence_length);
    if (c == END_OF_FILE) fastq_error(filename, record, "is truncated");
    finish_line_end(reader, c);
    ++line;

    c = reader.next();
    if (c == END_OF_FILE) fastq_error(filename, record, "is truncated");
    if (c != FASTQ_SEPARATOR_CHAR)
      fastq_error(filename, record,
                  "has no '+' line after its sequence line (one sequence line per record)");
    for (c = reader.next(); c != END_OF_FILE && !is_line_end(c);) c = reader.next();
    if (c == END_OF_FILE) fastq_error(filename, record, "is truncated");
    finish_line_end(reader, c);
    ++line;

    int64_t quality_length = 0;
    for (c = reader.next(); c != END_OF_FILE && !is_line_end(c); c = reader.next())
      ++quality_length;
    // A quality line cut short by the end of the file is a truncated file.
    if (c == END_OF_FILE && (quality_length < sequence_length || quality_length == 0))
      fastq_error(filename, record, "is truncated");
    if (quality_length != sequence_length)
      fastq_error(filename, record,
                  format("has %ld quality values for a sequence line of %ld characters",
                         static_cast<long>(quality_length), static_cast<long>(sequence_length))
                      .c_str());
    sink.end_record();
    if (c == END_OF_FILE) return;
    finish_line_end(reader, c);
    ++line;
  }
}

// Pass 1: letters, records with letters, one warning per invalid byte value.
struct FastqCounter {
  const std::string& filename;
  FirstPassCounts counts;
  std::array<bool, NB_BYTE_VALUES> warned{};
  int64_t record_letters = 0;

  void start_record() { record_letters = 0; }
  void name_char(int) {}
  void sequence_char(int c, int64_t line, int64_t column) {
    if (LETTER_TO_CODE[static_cast<std::size_t>(c)] != NOT_A_CODE) {
      ++record_letters;
      return;
    }
    count_skipped_letter(counts, c);
    if (!is_blank(c) && !warned[static_cast<std::size_t>(c)]) {
      warn_invalid_char(filename, c, line, column);
      warned[static_cast<std::size_t>(c)] = true;
    }
  }
  void end_record() {
    counts.letters += record_letters;
    if (record_letters > 0) ++counts.headers;
  }
};

// Pass 2: the codes, and one chunk per record with letters, named like a
// FASTA entry.
struct FastqStore {
  StoreState& st;
  std::string name;

  void start_record() {
    name.clear();
    st.s = st.p;
  }
  void name_char(int c) {
    if (name.size() >= CHUNK_NAME_MAX) return;
    try {
      name.push_back(name_byte(c));
    } catch (const std::bad_alloc&) {
      allocation_error("chunkname[j]", FUNCTION_NAME);
    }
  }
  void sequence_char(int c, int64_t, int64_t) {
    const int8_t code = LETTER_TO_CODE[static_cast<std::size_t>(c)];
    if (code != NOT_A_CODE) store_letter(st, static_cast<uint8_t>(code));
  }
  void end_record() {
    if (st.p == st.s) return;
    if (st.k >= st.slots) file_changed(st.filename);
    st.out.chunkname[st.k] = copy_name(name);
    st.out.chunkstart[st.k] = static_cast<int32_t>(st.s);
    st.out.chunksize[st.k] = static_cast<int32_t>(st.p - st.s);
    ++st.k;
  }
};

FirstPassCounts count_fastq(BlockReader& reader, const std::string& filename) {
  FastqCounter counter{filename, {}};
  parse_fastq(reader, filename, counter);
  counter.counts.fastq = true;
  return counter.counts;
}

void store_fastq(BlockReader& reader, SequenceData& out, const FirstPassCounts& counts) {
  const auto slots = static_cast<std::size_t>(counts.headers);
  StoreState st{out, out.filename, slots};
  FastqStore store{st, {}};
  parse_fastq(reader, out.filename, store);
  if (st.k != slots || st.p != out.data.size()) file_changed(out.filename);
  out.nbchunks = static_cast<int32_t>(slots);
}

// ---------------------------------------------------------------------------
// Opening an input

bool starts_with_gzip_magic(const unsigned char* bytes, std::size_t length) {
  return length >= 2 && bytes[0] == GZIP_MAGIC_1 && bytes[1] == GZIP_MAGIC_2;
}

// A named file: gzip when its first two bytes are the gzip magic, whatever
// its name, and plain otherwise.
std::unique_ptr<ByteSource> open_file(const std::string& filename) {
  errno = 0;
  FilePtr file(std::fopen(filename.c_str(), "rb"));
  if (!file)
    fatal(format("* Error : unable to open \"%s\": errno = %d \n", filename.c_str(), errno));
  auto plain = std::make_unique<PlainFileSource>(std::move(file), filename);
  const unsigned char* first = nullptr;
  const std::size_t first_length = plain->read_first_block(first);
  if (!starts_with_gzip_magic(first, first_length)) return plain;
  // zlib reads the file again from its first byte, through a descriptor of its own.
  plain->rewind();
  file = plain->release();
  errno = 0;
  const int fd = ::dup(::fileno(file.get()));
  if (fd < 0) read_error(filename, errno);
  file.reset();
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int error_number = errno;
    ::close(fd);
    read_error(filename, error_number);
  }
  GzipPtr gz(gzdopen(fd, "rb"));
  if (!gz) {
    ::close(fd);
    allocation_error("gzip stream", FUNCTION_NAME);
  }
  return std::make_unique<GzipSource>(std::move(gz), filename);
}

// Standard input cannot be rewound: it is read once into memory, through
// zlib, which decompresses gzip data (recognised by the same magic) and
// passes any other bytes through unchanged.
std::unique_ptr<ByteSource> read_standard_input(const std::string& filename) {
  errno = 0;
  const int fd = ::dup(STDIN_FILENO);
  if (fd < 0) read_error(filename, errno);
  GzipPtr gz(gzdopen(fd, "rb"));
  if (!gz) {
    ::close(fd);
    allocation_error("standard input", FUNCTION_NAME);
  }
  GzipSource stream(std::move(gz), filename);
  std::vector<unsigned char> bytes;
  try {
    const unsigned char* block = nullptr;
    for (std::size_t n = stream.next_block(block); n > 0; n = stream.next_block(block))
      bytes.insert(bytes.end(), block, block + n);
  } catch (const std::bad_alloc&) {
    allocation_error("standard input", FUNCTION_NAME);
  }
  return std::make_unique<MemorySource>(std::move(bytes));
}

// A protein file would otherwise give an empty success: its letters are
// partly skipped, partly ambiguity codes no seed covers. The rule is
// simple and case-blind: more than half of the letters of the file (A..Z,
// a..z) are not A, C, G, T, U or N.
void warn_unless_nucleotides(const std::string& filename, int64_t nucleotides, int64_t letters) {
  const int64_t others = letters - nucleotides;
  if (2 * others <= letters) return;
  constexpr double PERCENT = 100.0;
  const double share = PERCENT * static_cast<double>(others) / static_cast<double>(letters);
  warning(format("file \"%s\" : %.1f%% of its letters are not A, C, G, T, U or N: vesk compares "
                 "nucleotide sequences",
                 filename.c_str(), share)
              .c_str());
}

// A, C, G, T and U (the base counts), plus N only when those fall short of
// half the letters: a plain DNA file costs no further pass over its codes.
int64_t nucleotide_letters(const SequenceData& out, int64_t skipped_letters) {
  int64_t nucleotides = 0;
  for (const uint32_t count : out.base_count) nucleotides += count;
  const int64_t letters = out.size + skipped_letters;
  if (2 * (letters - nucleotides) <= letters) return nucleotides;
  constexpr uint8_t UPPER_CASE_BITS = LOWER_CASE_OFFSET - 1;
  for (const uint8_t code : out.data) nucleotides += (code & UPPER_CASE_BITS) == CODE_N;
  return nucleotides;
}

}  // namespace

SequenceData read_sequence_file(const std::string& filename, int threads) {
  const std::unique_ptr<ByteSource> source =
      filename == STANDARD_INPUT_NAME ? read_standard_input(filename) : open_file(filename);
  BlockReader reader{*source};

  FirstPassCounts counts = count_and_validate(reader, filename);
  if (counts.fastq) {
    reader.rewind_to_start();
    counts = count_fastq(reader, filename);
  }
  if (counts.letters > MAX_LETTERS)
    fatal(format("* Error : file \"%s\" is too large\n", filename.c_str()));
  if (counts.letters == 0) {
    warn_unless_nucleotides(filename, 0, counts.skipped_letters);  // all letters skipped
    fatal(format("* Error : empty file \"%s\"\n", filename.c_str()));
  }

  reader.rewind_to_start();
  SequenceData out;
  out.filename = filename;
  out.size = static_cast<int32_t>(counts.letters);
  out.data = allocate_vector(static_cast<std::size_t>(counts.letters), uint8_t{0}, "data",
                             FUNCTION_NAME);
  if (counts.fastq) {
    allocate_chunk_tables(out, static_cast<std::size_t>(counts.headers));
    store_fastq(reader, out, counts);
  } else {
    if (counts.headers > 0) allocate_chunk_tables(out, chunk_slots(counts));
    store_codes(reader, out, counts);
  }
  count_composition(out, threads);
  warn_unless_nucleotides(filename, nucleotide_letters(out, counts.skipped_letters),
                          counts.letters + counts.skipped_letters);
  return out;
}

}  // namespace vesk
