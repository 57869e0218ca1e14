// Text index files: see text_index_file.h.
#include "seeds/text_index_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/fatal.h"
#include "core/threads.h"

namespace vesk {

namespace {

constexpr char MAGIC[8] = {'v', 'e', 's', 'k', '-', 't', 'i', 'x'};
constexpr uint32_t BYTE_ORDER_MARK = 0x01020304;  // reads otherwise on another byte order
constexpr uint32_t FORMAT_VERSION = 1;

struct Header {
  char magic[sizeof MAGIC];
  uint32_t byte_order;
  uint32_t version;
  uint64_t settings_print;  // seed patterns and masked codes
  uint64_t text_print;      // codes and chunk table
  int64_t text_size;
  int64_t nb_patterns;
  uint64_t arrays_print;
  int64_t arrays_bytes;  // everything after the header
};
static_assert(sizeof(Header) == 64);

// ---------------------------------------------------------------------------
// Fingerprints. A step h -> rotl((h ^ w) * M, 29) is a bijection of h for
// any word w and tells different words apart for any h, so two inputs of
// the same length that differ in one word never share a fingerprint; a
// block is read as four such chains side by side, 32 bytes at a time, and
// the blocks' prints are chained in order (blocks in parallel).

constexpr uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;  // odd
constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 18;
constexpr int LANES = 4;

uint64_t mix(uint64_t h, uint64_t word) { return std::rotl((h ^ word) * MULTIPLIER, 29); }

uint64_t load_word(const uint8_t* at, std::size_t bytes) {
  uint64_t word = 0;
  std::memcpy(&word, at, bytes);
  return word;
}

uint64_t block_print(const uint8_t* data, std::size_t n) {
  uint64_t lanes[LANES] = {1, 2, 3, 4};
  std::size_t i = 0;
  for (; i + LANES * sizeof(uint64_t) <= n; i += LANES * sizeof(uint64_t))
    for (int j = 0; j < LANES; ++j)
      lanes[j] = mix(lanes[j], load_word(data + i + j * sizeof(uint64_t), sizeof(uint64_t)));
  for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t))
    lanes[0] = mix(lanes[0], load_word(data + i, sizeof(uint64_t)));
  if (i < n) lanes[1] = mix(lanes[1], load_word(data + i, n - i));
  uint64_t h = n;
  for (const uint64_t lane : lanes) h = mix(h, lane);
  return h;
}

// Runs body(b) for the blocks b < blocks on up to `threads` threads.
template <class Body>
void for_each_block(std::size_t blocks, int threads, Body body) {
  const std::size_t nb_threads = std::clamp<std::size_t>(blocks, 1, std::max(threads, 1));
  std::atomic<std::size_t> next{0};
  const auto work = [&]() {
    for (std::size_t b = next++; b < blocks; b = next++) body(b);
  };
  run_on_threads(nb_threads, [&work](std::size_t) { work(); });
}

// The fingerprint of a region of bytes, and the least and greatest of the
// 32-bit numbers it holds when it holds values (read in the same pass).
struct Region {
  const void* data = nullptr;
  std::size_t bytes = 0;
  bool values = false;
};

struct Print {
  uint64_t print = 0;
  int32_t low = std::numeric_limits<int32_t>::max();
  int32_t high = std::numeric_limits<int32_t>::min();
};

Print block_of(const Region& region, std::size_t from) {
  const std::size_t size = std::min(BLOCK_BYTES, region.bytes - from);
  const auto* first = static_cast<const uint8_t*>(region.data) + from;
  Print print;
  print.print = block_print(first, size);
  if (!region.values) return print;
  const auto* value = reinterpret_cast<const int32_t*>(first);
  for (std::size_t i = 0; i < size / sizeof(int32_t); ++i) {
    print.low = std::min(print.low, value[i]);
    print.high = std::max(print.high, value[i]);
  }
  return print;
}

// The print of every region, the blocks of them all taken in one pass on
// up to `threads` threads.
std::vector<Print> fingerprints(const std::vector<Region>& regions, int threads) {
  std::vector<std::pair<std::size_t, std::size_t>> blocks;  // region, first byte
  for (std::size_t r = 0; r < regions.size(); ++r)
    for (std::size_t from = 0; from < regions[r].bytes; from += BLOCK_BYTES)
      blocks.emplace_back(r, from);
  std::vector<Print> prints(blocks.size());
  for_each_block(blocks.size(), threads, [&](std::size_t b) {
    prints[b] = block_of(regions[blocks[b].first], blocks[b].second);
  });
  std::vector<Print> whole(regions.size());
  for (std::size_t r = 0; r < regions.size(); ++r) whole[r].print = regions[r].bytes;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    Print& region = whole[blocks[b].first];
    region.print = mix(region.print, prints[b].print);
    region.low = std::min(region.low, prints[b].low);
    region.high = std::max(region.high, prints[b].high);
  }
  return whole;
}

uint64_t fingerprint(const void* data, std::size_t bytes) {
  return fingerprints({Region{data, bytes}}, 1)[0].print;
}

template <class T>
Region region_of(const std::vector<T>& values) {
  return Region{values.data(), values.size() * sizeof(T)};
}

uint64_t settings_print(const SeedTable& seeds, const MaskTable& masked_code) {
  uint64_t h = mix(FORMAT_VERSION, fingerprint(masked_code.data(), masked_code.size()));
  for (int s = 0; s < seeds.nb_patterns; ++s) {
    const std::string& pattern = seeds.patterns[static_cast<std::size_t>(s)];
    h = mix(h, fingerprint(pattern.data(), pattern.size()));
    h = mix(h, static_cast<uint64_t>(seeds.weights[s]));
  }
  return mix(h, static_cast<uint64_t>(seeds.nb_patterns));
}

uint64_t text_print(const SequenceData& text, int threads) {
  const std::vector<Print> prints = fingerprints(
      {region_of(text.data), region_of(text.chunkstart), region_of(text.chunksize)}, threads);
  uint64_t h = static_cast<uint64_t>(text.size);
  for (const Print& print : prints) h = mix(h, print.print);
  return mix(h, static_cast<uint64_t>(text.nbchunks));
}

// The fingerprint of the arrays of every list, in order; `ends` gets each
// list's least and greatest end.
uint64_t arrays_print(const TextIndex& index, int threads, std::vector<Print>* ends = nullptr) {
  std::vector<Region> regions;
  for (const TextKeyList& list : index.patterns) {
    regions.push_back(Region{list.first, (list.nb_keys + 1) * sizeof(int32_t)});
    const auto nb_ends = static_cast<std::size_t>(list.first[list.nb_keys]);
    regions.push_back(Region{list.ends, nb_ends * sizeof(int32_t), true});
  }
  const std::vector<Print> prints = fingerprints(regions, threads);
  uint64_t h = 0;
  for (std::size_t r = 0; r < prints.size(); ++r) {
    h = mix(h, prints[r].print);
    if (ends != nullptr && regions[r].values) ends->push_back(prints[r]);
  }
  return h;
}

// ---------------------------------------------------------------------------
// Reading.

// The file's pages, mapped read-only for as long as an index points there.
struct MappedFile {
  void* address = nullptr;
  std::size_t bytes = 0;
  MappedFile(void* at, std::size_t size) : address(at), bytes(size) {}
  ~MappedFile() { ::munmap(address, bytes); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void unreadable(const std::string& name, int error) {
  fatal(format("* Error : can't read the text index file \"%s\": %s\n", name.c_str(),
               std::strerror(error)));
}

[[noreturn]] void not_an_index(const std::string& name) {
  fatal(format("* Error : \"%s\" is not a text index file (it is left as it is)\n", name.c_str()));
}

IndexFileRead stale(const char* reason) {
  IndexFileRead read;
  read.state = IndexFileState::Stale;
  read.reason = reason;
  return read;
}

// Whether the offsets rise from 0 and every end (from `ends` to `high`)
// lies within the text.
bool lists_are_sound(const TextKeyList& list, const Print& ends, int32_t span, int64_t text_size) {
  if (list.first[0] != 0) return false;
  for (std::size_t k = 0; k < list.nb_keys; ++k)
    if (list.first[k + 1] < list.first[k]) return false;
  return list.first[list.nb_keys] == 0 || (ends.low >= span && ends.high <= text_size);
}

// The lists of every pattern laid out from the arrays' start; false when
// the arrays' size does not hold them exactly.
bool lay_out_lists(const uint8_t* arrays, std::size_t bytes, const SeedTable& seeds,
                   TextIndex& index) {
  std::size_t at = 0;
  for (int s = 0; s < seeds.nb_patterns; ++s) {
    TextKeyList list;
    list.nb_keys = std::size_t{1} << seeds.weights[s];
    const std::size_t first_bytes = (list.nb_keys + 1) * sizeof(int32_t);
    if (bytes - at < first_bytes) return false;
    list.first = reinterpret_cast<const int32_t*>(arrays + at);
    at += first_bytes;
    const int32_t ends = list.first[list.nb_keys];
    if (ends < 0 || (bytes - at) / sizeof(int32_t) < static_cast<std::size_t>(ends)) return false;
    list.ends = reinterpret_cast<const int32_t*>(arrays + at);
    at += static_cast<std::size_t>(ends) * sizeof(int32_t);
    index.patterns.push_back(list);
  }
  return at == bytes;
}

// The header checked against this run's seeds and masked letters, then
// the arrays (their ends against the text size the header names).
MappedIndexFile check_mapped_file(std::shared_ptr<MappedFile> mapped, const SeedTable& seeds,
                                  const MaskTable& masked_code, int threads) {
  const auto* base = static_cast<const uint8_t*>(mapped->address);
  Header header;
  std::memcpy(&header, base, sizeof header);
  MappedIndexFile file;
  if (header.byte_order != BYTE_ORDER_MARK || header.version != FORMAT_VERSION) {
    file.read = stale("made by another version of vesk or on another kind of machine");
    return file;
  }
  if (header.nb_patterns != seeds.nb_patterns ||
      header.settings_print != settings_print(seeds, masked_code)) {
    file.read = stale("made with other seeds or masked letters");
    return file;
  }
  IndexFileRead& read = file.read;
  const std::size_t bytes = mapped->bytes - sizeof(Header);
  std::vector<Print> ends;
  bool sound = header.arrays_bytes == static_cast<int64_t>(bytes) &&
               lay_out_lists(base + sizeof(Header), bytes, seeds, read.index) &&
               header.arrays_print == arrays_print(read.index, threads, &ends);
  for (std::size_t s = 0; sound && s < ends.size(); ++s)
    sound = lists_are_sound(read.index.patterns[s], ends[s], seeds.spans[static_cast<int>(s)],
                            header.text_size);
  if (!sound) {
    file.read = stale("damaged");
    return file;
  }
  for (int s = 0; s < seeds.nb_patterns; ++s)
    read.index.excluded_keys.push_back(sorted_excluded_keys(compile_seed(seeds, s)));
  read.index.storage = std::move(mapped);
  read.state = IndexFileState::Loaded;
  file.text_print = header.text_print;
  file.text_size = header.text_size;
  return file;
}

}  // namespace

MappedIndexFile map_text_index_file(const std::string& name, const SeedTable& seeds,
                                    const MaskTable& masked_code, int threads) {
  MappedIndexFile file;
  // Non-blocking: a pipe is refused below rather than waited on.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return file;
    unreadable(name, errno);
  }
  const Descriptor descriptor(fd);
  struct stat info {};
  if (::fstat(descriptor.get(), &info) != 0) unreadable(name, errno);
  if (!S_ISREG(info.st_mode)) not_an_index(name);
  const auto size = static_cast<std::size_t>(info.st_size);
  char magic[sizeof MAGIC] = {};
  if (size < sizeof MAGIC || ::pread(descriptor.get(), magic, sizeof magic, 0) != sizeof magic ||
      std::memcmp(magic, MAGIC, sizeof MAGIC) != 0)
    not_an_index(name);
  if (size < sizeof(Header)) {
    file.read = stale("damaged");
    return file;
  }
  // Every page is read by the checks: mapped at once rather than fault by fault.
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor.get(), 0);
  if (address == MAP_FAILED) unreadable(name, errno);
  return check_mapped_file(std::make_shared<MappedFile>(address, size), seeds, masked_code,
                           threads);
}

IndexFileRead match_text_index_file(MappedIndexFile file, const SequenceData& text, int threads) {
  if (file.read.state == IndexFileState::Loaded &&
      (file.text_size != text.size || file.text_print != text_print(text, threads)))
    return stale("made from another text");
  return std::move(file.read);
}

IndexFileRead read_text_index_file(const std::string& name, const SeedTable& seeds,
                                   const MaskTable& masked_code, const SequenceData& text,
                                   int threads) {
  return match_text_index_file(map_text_index_file(name, seeds, masked_code, threads), text,
                               threads);
}

bool write_text_index_file(std::FILE* stream, const TextIndex& index, const SeedTable& seeds,
                           const MaskTable& masked_code, const SequenceData& text, int threads) {
  Header header{};
  std::memcpy(header.magic, MAGIC, sizeof MAGIC);
  header.byte_order = BYTE_ORDER_MARK;
  header.version = FORMAT_VERSION;
  header.settings_print = settings_print(seeds, masked_code);
  header.text_print = text_print(text, threads);
  header.text_size = text.size;
  header.nb_patterns = seeds.nb_patterns;
  header.arrays_print = arrays_print(index, threads);
  for (const TextKeyList& list : index.patterns)
    header.arrays_bytes += static_cast<int64_t>(sizeof(int32_t)) *
                           (static_cast<int64_t>(list.nb_keys) + 1 + list.first[list.nb_keys]);
  bool written = std::fwrite(&header, sizeof header, 1, stream) == 1;
  for (const TextKeyList& list : index.patterns) {
    const auto ends = static_cast<std::size_t>(list.first[list.nb_keys]);
    written =
        written &&
        std::fwrite(list.first, sizeof(int32_t), list.nb_keys + 1, stream) == list.nb_keys + 1 &&
        std::fwrite(list.ends, sizeof(int32_t), ends, stream) == ends;
  }
  return written;
}

}  // namespace vesk
