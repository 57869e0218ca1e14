// Two-pass multi-FASTA reader.
//
// Pass 1 walks the file once, counting letters and header lines, checking
// that header characters stand at column 1 and warning once per invalid byte
// value. Pass 2 rewinds and stores the codes into `data`, allocated once with
// the exact letter count, and fills the chunk tables. Both passes read the
// file through large blocks, and pass 2 checks at every step that it agrees
// with pass 1, so that a file changed in between can never make it write
// past the arrays.
#include "sequence/fasta.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "core/fatal.h"
#include "core/codes.h"

namespace vesk {
namespace {

constexpr std::size_t READ_BLOCK_SIZE = 64 * 1024;
constexpr int END_OF_FILE = -1;
constexpr int64_t MAX_LETTERS = 2147483647;
constexpr int NB_BYTE_VALUES = 256;
constexpr int BASES_PER_TRINUCLEOTIDE = 3;
constexpr unsigned TRINUCLEOTIDE_MASK = 63;  // the last three 2-bit bases
constexpr unsigned BASE_BITS = 2;
constexpr unsigned BASE_MASK = 3;
constexpr char NAME_BLANK_REPLACEMENT = '_';
const char* const FUNCTION_NAME = "CreateData";

bool is_header_char(int c) { return c == '>' || c == '#' || c == ':'; }
bool is_line_end(int c) { return c == '\n' || c == '\r'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }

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

// Byte source over a FILE read in large blocks. A read error, or a file
// that cannot be rewound, ends the program: it is never taken for the end
// of the file.
struct BlockReader {
  std::FILE* file;
  const std::string& filename;
  std::vector<unsigned char> block = std::vector<unsigned char>(READ_BLOCK_SIZE);
  std::size_t pos = 0;
  std::size_t length = 0;
  bool at_end = false;

  int next() {
    if (pos == length && !refill()) return END_OF_FILE;
    return block[pos++];
  }

  bool refill() {
    if (at_end) return false;
    errno = 0;
    length = std::fread(block.data(), 1, block.size(), file);
    pos = 0;
    if (length < block.size()) {
      if (std::ferror(file)) read_error(filename, errno);
      at_end = true;
    }
    return length > 0;
  }

  void rewind_to_start() {
    errno = 0;
    if (std::fseek(file, 0, SEEK_SET) != 0) read_error(filename, errno);
    pos = length = 0;
    at_end = false;
  }
};

// Consumes the rest of a line up to and including its end ('\n' or '\r').
void skip_line(BlockReader& reader) {
  int c = reader.next();
  while (c != END_OF_FILE && !is_line_end(c)) c = reader.next();
}

struct FirstPassCounts {
  int64_t letters = 0;
  int64_t leading_letters = 0;  // letters before the first header line
  int64_t headers = 0;
};

void warn_invalid_char(const std::string& filename, int c, int64_t line, int64_t column) {
  std::fprintf(stderr,
               "* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line %ld, "
               "column %ld (ignored and not reported anymore on this file)\n",
               filename.c_str(), c, static_cast<unsigned>(c), static_cast<long>(line),
               static_cast<long>(column));
}

FirstPassCounts count_and_validate(BlockReader& reader, const std::string& filename) {
  FirstPassCounts counts;
  std::array<bool, NB_BYTE_VALUES> warned{};
  int64_t line = 1;
  int64_t column = 1;
  for (int c = reader.next(); c != END_OF_FILE; c = reader.next()) {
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
      ++counts.letters;
      if (counts.headers == 0) ++counts.leading_letters;
      ++column;
    } else {
      if (!is_blank(c) && !warned[static_cast<std::size_t>(c)]) {
        warn_invalid_char(filename, c, line, column);
        warned[static_cast<std::size_t>(c)] = true;
      }
      ++column;
    }
  }
  return counts;
}

// The composition counts of pass 2: bases, and the trinucleotide window of
// the last three bases (oldest in the high bits), reset at every header.
struct CompositionCounter {
  std::array<uint32_t, 4>& base_count;
  std::array<uint32_t, 64>& trinucleotide_count;
  unsigned window = 0;
  int bases_in_window = 0;

  void add(uint8_t code) {
    if (!is_base_code(code)) return;
    const unsigned base = CODE_TO_BASE[code];
    ++base_count[base];
    window = ((window << BASE_BITS) | (base & BASE_MASK)) & TRINUCLEOTIDE_MASK;
    if (bases_in_window < BASES_PER_TRINUCLEOTIDE) ++bases_in_window;
    if (bases_in_window == BASES_PER_TRINUCLEOTIDE) ++trinucleotide_count[window];
  }

  void reset() {
    window = 0;
    bases_in_window = 0;
  }
};

// The names of a header: the rest of the line up to its end, blanks and
// tabs as '_', and its first word (the text before the first blank or tab
// that follows a non-blank character), both cut to CHUNK_NAME_MAX characters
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
        names.name.push_back(is_blank(c) ? NAME_BLANK_REPLACEMENT : static_cast<char>(c));
      if (is_blank(c)) {
        in_word = in_word && names.word.empty();
      } else if (in_word && names.word.size() < CHUNK_NAME_MAX) {
        names.word.push_back(static_cast<char>(c));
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
  CompositionCounter composition;
  std::size_t k = 0;
  std::size_t p = 0;
  std::size_t s = 0;
  int64_t headers = 0;
};

void store_letter(StoreState& st, uint8_t code) {
  if (st.p >= st.out.data.size()) file_changed(st.filename);
  st.out.data[st.p++] = code;
  st.composition.add(code);
}

// Opens the chunk of a header line. An empty previous chunk gives its slot
// to the new one; letters before the first header become chunk 0, named
// after the file.
void open_chunk(StoreState& st, BlockReader& reader, int64_t expected_headers) {
  if (++st.headers > expected_headers) file_changed(st.filename);
  if (st.k == 0 && st.p > 0) {
    st.out.chunkname[0] = copy_name(st.filename);
    st.out.chunkword[0] = copy_name(st.filename);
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
  st.out.chunkword[slot] = std::move(names.word);
  st.k = slot + 1;
  st.s = st.p;
  st.composition.reset();
}

void make_single_chunk(SequenceData& out) {
  allocate_chunk_tables(out, 1);
  out.chunkname[0] = copy_name(out.filename);
  out.chunkword[0] = copy_name(out.filename);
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
  StoreState st{out, out.filename, chunk_slots(counts), {out.base_count, out.trinucleotide_count}};
  for (int c = reader.next(); c != END_OF_FILE; c = reader.next()) {
    const int8_t code = LETTER_TO_CODE[static_cast<std::size_t>(c)];
    if (code != NOT_A_CODE)
      store_letter(st, static_cast<uint8_t>(code));
    else if (is_header_char(c))
      open_chunk(st, reader, counts.headers);
  }
  if (st.headers != counts.headers || st.p != out.data.size()) file_changed(out.filename);
  close_chunks(st);
}

}  // namespace

SequenceData read_sequence_file(const std::string& filename) {
  errno = 0;
  FilePtr file(std::fopen(filename.c_str(), "rb"));
  if (!file)
    fatal(format("* Error : unable to open \"%s\": errno = %d \n", filename.c_str(), errno));
  BlockReader reader{file.get(), filename};

  const FirstPassCounts counts = count_and_validate(reader, filename);
  if (counts.letters > MAX_LETTERS)
    fatal(format("* Error : file \"%s\" is too large\n", filename.c_str()));
  if (counts.letters == 0) fatal(format("* Error : empty file \"%s\"\n", filename.c_str()));

  reader.rewind_to_start();
  SequenceData out;
  out.filename = filename;
  out.size = static_cast<int32_t>(counts.letters);
  out.data = allocate_vector(static_cast<std::size_t>(counts.letters), uint8_t{0}, "data",
                             FUNCTION_NAME);
  if (counts.headers > 0) allocate_chunk_tables(out, chunk_slots(counts));
  store_codes(reader, out, counts);
  return out;
}

}  // namespace vesk
