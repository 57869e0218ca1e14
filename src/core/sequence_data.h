// One loaded sequence file: the codes of all its letters back to back, its
// chunks (one per FASTA entry: name, start, length) and its base and
// trinucleotide counts. Filled once by the reader (sequence/fasta.h) and
// read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

// Longest chunk name kept; the rest of a header line is dropped.
constexpr std::size_t CHUNK_NAME_MAX = 1024;

struct SequenceData {
  std::string filename;                            // as typed on the command line
  std::vector<uint8_t> data;                       // codes of every letter, chunks back to back
  int32_t size = 0;                                // number of letters
  int32_t nbchunks = 0;                            // at least 1
  std::vector<std::string> chunkname;              // header text, blanks and tabs as '_'
  std::vector<std::string> chunkword;              // first word of the header; empty when it is the name
  std::vector<int32_t> chunksize;                  // codes per chunk
  std::vector<int32_t> chunkstart;                 // index in data of each chunk's first code
  std::array<uint32_t, 4> base_count{};            // A, C, G, T (U as T), both cases
  std::array<uint32_t, 64> trinucleotide_count{};  // 16 b1 + 4 b2 + b3, b1 oldest
};

// The first word of a chunk's header, for the formats whose names end at a
// blank (SAM, MAF); the chunk name when the reader left no word (records
// built without the reader, a header that is empty or all blanks).
inline const std::string& chunk_word(const SequenceData& data, int32_t chunk) {
  const auto index = static_cast<std::size_t>(chunk);
  if (index < data.chunkword.size() && !data.chunkword[index].empty()) return data.chunkword[index];
  return data.chunkname[index];
}

}  // namespace vesk
