// Seed index of the text file, built once per run for the searches of many
// short query chunks: for every pattern and key, the end positions (in the
// file's code array) of the text words carrying it, increasing. A word is
// indexed when it lies inside one chunk and covers no masked code, the
// rule by which the scan of the text computes a key at a position; the
// keys that the query index always excludes (low-complexity words) are
// left out, as they never make a hit.
//
// With it, a query chunk's hits are found from its own words instead of a
// scan of the whole text (see search_query_vs_text in scan.h), at a cost
// proportional to the query's length and its number of hits.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/codes.h"
#include "core/seed_patterns.h"
#include "core/sequence_data.h"

namespace vesk {

// Heaviest pattern the text index serves: 2^24 keys take 64 MiB of offsets.
constexpr int32_t TEXT_INDEX_WEIGHT_MAX = 24;

// For key k, the ends of its words are ends[first[k]] .. ends[first[k+1]-1].
struct TextKeyList {
  const int32_t* first = nullptr;  // nb_keys + 1 entries
  const int32_t* ends = nullptr;   // first[nb_keys] entries
  std::size_t nb_keys = 0;         // 2^weight
};

struct TextIndex {
  std::vector<TextKeyList> patterns;  // one per pattern of the seed table, in table order
  // Per pattern, the keys every seed index excludes, increasing.
  std::vector<std::vector<uint32_t>> excluded_keys;
  // What holds the arrays the lists point into: the memory they were built
  // in, or a mapped index file (text_index_file.h).
  std::shared_ptr<const void> storage;
};

// The low-complexity keys of a pattern, increasing, once each.
std::vector<uint32_t> sorted_excluded_keys(const CompiledSeed& seed);

// Bytes build_text_index would take for this text, or -1 when a pattern is
// heavier than TEXT_INDEX_WEIGHT_MAX.
int64_t text_index_bytes(const SeedTable& seeds, const SequenceData& text);

// Bytes build_text_index takes besides the index while it builds it on
// `threads` threads: each slice's count table (2^weight entries per
// pattern; the text is cut into no more slices than keep these within 4
// bytes per text letter and pattern).
int64_t text_index_work_bytes(const SeedTable& seeds, const SequenceData& text, int threads);

// The keys are computed on up to `threads` threads. The allocation error
// when the memory cannot be had.
TextIndex build_text_index(const SeedTable& seeds, const MaskTable& masked_code,
                           const SequenceData& text, int threads);

}  // namespace vesk
