// The seed hits of a strand search, counted before its scan from the key
// counts of both sides: every text word makes one hit with each query word
// of its key that the query index keeps, so the hits of a seed are the sum
// over the kept keys of (query words) x (text words). In a single-sequence
// self comparison the scan keeps one copy of each pair of mirror hits (and
// none closer than -T): the count then holds both copies.
//
// The count tells how costly the search will be. Random sequences of the
// same lengths and composition would give about (query words) x (text
// words) x (the chance that two random words share a key) per seed, plus
// one hit per seed for each aligned position of a homology; a count far
// beyond that comes from over-represented words (tandem repeats,
// low-complexity regions), whose hits cost time quadratic in their length.
#pragma once

#include <cstdint>
#include <vector>

#include "core/codes.h"
#include "core/scoring.h"
#include "core/seed_patterns.h"
#include "core/sequence_data.h"
#include "seeds/seed_index.h"
#include "seeds/text_index.h"

namespace vesk {

// Heaviest seed whose text key counts are kept (2^24 counters: 64 MiB).
constexpr int32_t HIT_COUNT_WEIGHT_MAX = 24;

// Per seed, the words of each key over every chunk of text, as the scan
// meets them (no word across the end of a chunk, none covering a masked
// code), in one pass over the text; empty for a seed heavier than
// HIT_COUNT_WEIGHT_MAX.
std::vector<std::vector<uint32_t>> count_text_keys(const SeedTable& seeds,
                                                   const MaskTable& masked_code,
                                                   const SequenceData& text);

// The hits of one seed: for every key of the index, its query words times
// its text words (saturated at the largest 64-bit value): text_counts[k]
// words, or those of the key's list in a text index (seeds/text_index.h).
int64_t count_hits(const KeyList& index, const std::vector<uint32_t>& text_counts);
int64_t count_hits_through_offsets(const KeyList& index, const TextKeyList& text);

// The hits of one seed that random sequences of these word counts and
// compositions would give (query bases first), plus one per word of the
// shorter side, as a homology along its whole length would.
double expected_hits(const CompiledSeed& seed, int64_t query_words, int64_t text_words,
                     const BaseFreq& base_freq);

}  // namespace vesk
