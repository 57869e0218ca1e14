/*
 * Turns seed pattern strings into integer keys for words of a coded sequence. setup_motifs must
 * run once the patterns are in place, since it normalises them and fills the spans and weights
 * that compile_seed copies. Keys then come either straight from the pattern string or from a
 * compiled list of care positions; both routes refuse a word with a masked code anywhere in its
 * span.
 */
#include "core/seed_patterns.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

namespace vesk {

namespace {

constexpr char MATCH_CHAR = '#';
constexpr char TRANSITION_CHAR = '@';
constexpr char JOKER_CHAR = '-';
constexpr int32_t MATCH_BITS = 2;
constexpr int32_t TRANSITION_BITS = 1;
constexpr uint8_t BASE_MASK = 3;   // the whole 2-bit base
constexpr uint8_t CLASS_MASK = 1;  // its purine/pyrimidine bit

constexpr int32_t INT32_LIMIT = std::numeric_limits<int32_t>::max();

int32_t saturated(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_LIMIT));
}

int32_t char_bits(char c) {
  if (c == MATCH_CHAR) return MATCH_BITS;
  if (c == TRANSITION_CHAR) return TRANSITION_BITS;
  return 0;
}

// Gives every vector of the table an entry for each of the nb_patterns
// patterns in use (a caller may have filled only patterns).
void reserve_entries(SeedTable& seeds) {
  // A negative count is taken as zero, and vectors that are already longer keep their extra
  // entries.
  const std::size_t wanted = static_cast<std::size_t>(std::max(seeds.nb_patterns, 0));
  if (seeds.patterns.size() < wanted) seeds.patterns.resize(wanted);
  if (seeds.spans.size() < wanted) seeds.spans.resize(wanted, 0);
  if (seeds.weights.size() < wanted) seeds.weights.resize(wanted, 0);
}

void exchange_entries(SeedTable& seeds, int a, int b) {
  std::swap(seeds.patterns[a], seeds.patterns[b]);
  std::swap(seeds.spans[a], seeds.spans[b]);
  std::swap(seeds.weights[a], seeds.weights[b]);
}

}  // namespace

SeedTable default_seed_table() {
  SeedTable seeds;
  seeds.nb_patterns = 2;
  reserve_entries(seeds);
  seeds.patterns[0] = "###-#@-##@##";
  seeds.patterns[1] = "###--#-#--#-###";
  setup_motifs(seeds);
  return seeds;
}

int32_t pattern_weight(const std::string& pattern) {
  int64_t weight = 0;
  for (char c : pattern) weight += char_bits(c);
  return saturated(weight);
}

void setup_motifs(SeedTable& seeds) {
  reserve_entries(seeds);
  const int nb = std::max(seeds.nb_patterns, 0);
  seeds.span_max = 0;
  seeds.span_min = INT32_LIMIT;
  for (int s = 0; s < nb; ++s) {
    std::string& motif = seeds.patterns[s];
    for (char& c : motif)
      if (c != MATCH_CHAR && c != TRANSITION_CHAR) c = JOKER_CHAR;
    seeds.weights[s] = pattern_weight(motif);
    seeds.spans[s] = saturated(static_cast<int64_t>(motif.size()));
    seeds.span_min = std::min(seeds.span_min, seeds.spans[s]);
    seeds.span_max = std::max(seeds.span_max, seeds.spans[s]);
  }
  if (nb == 0) seeds.span_min = 0;
  // Exchange sort, kept exactly: its (unstable) order is the order in which
  // hit detection tries the patterns and the report lists them.
  for (int j = 1; j < nb; ++j)
    for (int k = 0; k < j; ++k)
      if (seeds.spans[j] < seeds.spans[k]) exchange_entries(seeds, j, k);
}

int32_t seed_key(const SeedTable& seeds, const MaskTable& masked_code, const uint8_t* sequence,
                 int32_t start, int s) {
  const std::string& motif = seeds.patterns[s];
  const uint8_t* word = sequence + start;
  uint32_t key = 0;
  for (std::size_t i = 0; i < motif.size(); ++i) {
    const uint8_t code = word[i];
    // Tested before the pattern character is looked at, so a masked code under a joker rejects the
    // word too.
    if (masked_code[code]) return NO_KEY;
    const uint8_t base = CODE_TO_BASE[code];
    // With motif "#-@" and bases 2, 0, 3 the key becomes 2, stays 2 at the joker, and ends as (2
    // << 1) | (3 & 1) = 5.
    if (motif[i] == MATCH_CHAR)
      key = (key << MATCH_BITS) | base;
    else if (motif[i] == TRANSITION_CHAR)
      key = (key << TRANSITION_BITS) | (base & CLASS_MASK);
  }
  // Up to SEED_WEIGHT_MAX bits the key stays below 2^30, so it cannot be mistaken for the negative
  // NO_KEY.
  return static_cast<int32_t>(key);
}

CompiledSeed compile_seed(const SeedTable& seeds, int s) {
  const std::string& motif = seeds.patterns[s];
  CompiledSeed seed;
  seed.span = seeds.spans[s];
  seed.weight = seeds.weights[s];
  for (std::size_t i = 0; i < motif.size(); ++i) {
    const int32_t bits = char_bits(motif[i]);
    // Jokers add no step: "#-@" compiles to offset 0 with shift 2 and mask 3, then offset 2 with
    // shift 1 and mask 1.
    if (bits == 0) continue;
    seed.care.push_back(CareStep{static_cast<int32_t>(i), static_cast<uint8_t>(bits),
                                 bits == MATCH_BITS ? BASE_MASK : CLASS_MASK});
  }
  return seed;
}

int32_t seed_key(const CompiledSeed& seed, const MaskTable& masked_code, const uint8_t* sequence,
                 int32_t start) {
  const uint8_t* word = sequence + start;
  // Walks the whole span, not the care list, because the list has lost the jokers, whose codes
  // must be unmasked as well.
  for (int32_t i = 0; i < seed.span; ++i)
    if (masked_code[word[i]]) return NO_KEY;
  return unmasked_seed_key(seed, word);
}

}  // namespace vesk
