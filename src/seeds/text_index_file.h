// Text index files: the text index of a second file (text_index.h) kept on
// disk, so that the runs of many query sets against one genome build it
// once. A file holds a header, then for every pattern in table order its
// offsets (2^weight + 1 numbers) and its word ends, as 32-bit numbers of
// the machine's byte order. The header names what the index was made
// from, as fingerprints: the format version, the seed patterns and masked
// codes, the text (its codes and chunk table), and the arrays themselves.
//
// A file is used only when all of them match this run's and its arrays
// hold what an index can (offsets increasing from 0 to the number of ends,
// ends within the text), so a stale or damaged file never changes a
// result and no file makes the search read outside its text. The index
// read is the one build_text_index would give, number for number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/codes.h"
#include "core/seed_patterns.h"
#include "core/sequence_data.h"
#include "seeds/text_index.h"

namespace vesk {

enum class IndexFileState {
  Loaded,   // the file holds this run's index: `index` maps it
  Missing,  // no file of that name
  Stale,    // an index file made otherwise, or damaged: `reason` says how
};

struct IndexFileRead {
  IndexFileState state = IndexFileState::Missing;
  std::string reason;
  TextIndex index;
};

// Reads the index file `name` for this text, seeds and masked codes,
// checking it on up to `threads` threads. Fatal (naming the file) when it
// exists but cannot be read or is not a text index file at all.
IndexFileRead read_text_index_file(const std::string& name, const SeedTable& seeds,
                                   const MaskTable& masked_code, const SequenceData& text,
                                   int threads);

// The same in two steps, so that the first may run while the text is
// read: the file mapped and checked in all that does not need the text
// (its ends against the text size its header names), then checked
// against the text (read_text_index_file is the two in a row).
struct MappedIndexFile {
  IndexFileRead read;  // Loaded: so far
  uint64_t text_print = 0;
  int64_t text_size = 0;
};
MappedIndexFile map_text_index_file(const std::string& name, const SeedTable& seeds,
                                    const MaskTable& masked_code, int threads);
IndexFileRead match_text_index_file(MappedIndexFile file, const SequenceData& text, int threads);

// Writes `index`, built for this text, seeds and masked codes, in the
// format read_text_index_file reads. False when a write failed.
bool write_text_index_file(std::FILE* stream, const TextIndex& index, const SeedTable& seeds,
                           const MaskTable& masked_code, const SequenceData& text, int threads);

}  // namespace vesk
