#include "sequence/reverse.h"

#include <cstddef>

#include "core/fatal.h"
#include "core/codes.h"

namespace vesk {

namespace {
constexpr int32_t BOTH_STRANDS = 2;
}

// For every chunk [c, c + L): data_rev[c + L - 1 - j] = complement(data[c + j]).
// The chunks are those of read_sequence_file, which lie inside data and hold codes
// below NB_CODES.
std::vector<uint8_t> reverse_complement_chunks(const SequenceData& file) {
  std::vector<uint8_t> data_rev = allocate_vector(file.data.size(), uint8_t{0}, "data_rev",
                                                  "CreateDataReverseComplement");
  for (int32_t i = 0; i < file.nbchunks; ++i) {
    const auto start = static_cast<std::size_t>(file.chunkstart[static_cast<std::size_t>(i)]);
    const auto length = static_cast<std::size_t>(file.chunksize[static_cast<std::size_t>(i)]);
    const std::size_t last = start + length - 1;
    for (std::size_t j = 0; j < length; ++j)
      data_rev[last - j] = COMPLEMENT_CODE[file.data[start + j]];
  }
  return data_rev;
}

// With T the total size and C(i) the size of chunks 0..i:
//   dots[i] = ceil(W C(i) / T) - ceil(W C(i - 1) / T),   ceil(a / b) = (a + b - 1) / b,
// in 64-bit integers (W C(i) outgrows 32 bits beyond about 26 million codes).
// The counts therefore add up to W. A table of empty chunks gets no dots.
std::vector<int32_t> compute_dots_table(int32_t nbchunks, const std::vector<int32_t>& chunksize,
                                      int32_t strand_mode) {
  const std::size_t count = nbchunks > 0 ? static_cast<std::size_t>(nbchunks) : 0;
  std::vector<int32_t> dots = allocate_vector(count, int32_t{0}, "dots", "ComputeDotsTable");
  const int64_t width = strand_mode == BOTH_STRANDS ? DOTS_PER_RUN / 2 : DOTS_PER_RUN;
  int64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += chunksize[i];
  if (total <= 0) return dots;

  int64_t cumulated = 0;
  int64_t previous_ceiling = 0;
  for (std::size_t i = 0; i < count; ++i) {
    cumulated += chunksize[i];
    const int64_t ceiling = (width * cumulated + total - 1) / total;
    dots[i] = static_cast<int32_t>(ceiling - previous_ceiling);
    previous_ceiling = ceiling;
  }
  return dots;
}

}  // namespace vesk
