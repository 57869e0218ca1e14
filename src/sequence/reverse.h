// Tables derived from the first file once it is loaded: the reverse
// complement of every chunk, in the chunk's own index range (position j of
// the reverse strand is position L - 1 - j of the forward one), and the
// progress dots per chunk, proportional to the chunk lengths and adding up
// to 40 per strand when both strands are searched, else 80.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sequence_data.h"

namespace vesk {

constexpr int32_t DOTS_PER_RUN = 80;

std::vector<uint8_t> reverse_complement_chunks(const SequenceData& file);

// dots[i] = ceil(W C(i) / T) - ceil(W C(i-1) / T), C(i) the size of chunks
// 0..i, T the total, W = 40 when strand_mode is 2 and 80 otherwise.
std::vector<int32_t> compute_dots_table(int32_t nbchunks, const std::vector<int32_t>& chunksize,
                                      int32_t strand_mode);

}  // namespace vesk
