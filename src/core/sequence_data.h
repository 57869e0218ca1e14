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
  std::vector<int32_t> chunksize;                  // codes per chunk
  std::vector<int32_t> chunkstart;                 // index in data of each chunk's first code
  std::array<uint32_t, 4> base_count{};            // A, C, G, T (U as T), both cases
  std::array<uint32_t, 64> trinucleotide_count{};  // 16 b1 + 4 b2 + b3, b1 oldest
};

}  // namespace vesk
