/*
 * Checks how typed seed patterns become a table of spans and weights, and how that table turns a
 * word of letter codes into an integer key. Helpers encode letters and build tables through
 * setup_motifs, the step that fills in spans and weights. The same key can come from the table,
 * from a compiled seed or from a packed window of bases, and the tests hold these routes against
 * one another on pseudo-random text with fixed generator seeds.
 */
#include "core/seed_patterns.h"
#include "seeds/packed_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The cast to unsigned char keeps a byte above 127 from becoming a negative index. NOT_A_CODE is
// not looked for, so letters must hold characters that have a code.
std::vector<uint8_t> encode(const std::string& letters) {
  std::vector<uint8_t> codes;
  for (char c : letters) codes.push_back(static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)]));
  return codes;
}

// setup_motifs sorts by span, so index s of the result need not be the place in the argument:
// {"####-#", "###"} comes back with "###" at 0.
SeedTable table_of(const std::vector<std::string>& patterns) {
  SeedTable seeds;
  seeds.patterns = patterns;  // as a parser that only pushes the pieces would leave it
  seeds.nb_patterns = static_cast<int32_t>(patterns.size());
  setup_motifs(seeds);
  return seeds;
}

// Key of the word starting at code 0 under the table's single pattern. No length is passed to
// seed_key, so word must be at least as long as pattern.
int32_t key_of(const std::string& pattern, const std::string& word,
               const MaskTable& mask = DEFAULT_MASKED_CODE) {
  const SeedTable seeds = table_of({pattern});
  const std::vector<uint8_t> codes = encode(word);
  return seed_key(seeds, mask, codes.data(), 0, 0);
}

// A '#' weighs 2 bits, an '@' 1 and a joker none: eight '#' and two '@' give 16 + 2, nine '#' give
// 18.
TEST(SeedTableTest, DefaultsAreTheTwoPatternsOfWeight18) {
  const SeedTable seeds = default_seed_table();
  ASSERT_EQ(seeds.nb_patterns, 2);
  EXPECT_EQ(seeds.patterns[0], "###-#@-##@##");
  EXPECT_EQ(seeds.patterns[1], "###--#-#--#-###");
  EXPECT_EQ(seeds.spans[0], 12);
  EXPECT_EQ(seeds.spans[1], 15);
  EXPECT_EQ(seeds.weights[0], 18);
  EXPECT_EQ(seeds.weights[1], 18);
  EXPECT_EQ(seeds.span_min, 12);
  EXPECT_EQ(seeds.span_max, 15);
}

// typed is in the order given to table_of; stored, spans and weights are in the order expected
// after sorting, entry s of all three describing one pattern.
struct SetupCase {
  std::vector<std::string> typed;
  std::vector<std::string> stored;
  std::vector<int32_t> spans;
  std::vector<int32_t> weights;
  int32_t span_min;
  int32_t span_max;
};

// '_' and 'x' are stored as jokers, so "#_@x#" weighs 2 + 0 + 1 + 0 + 2 = 5. An empty pattern is
// kept with span 0 and pulls span_min down to 0.
TEST(SeedTableTest, SetupNormalisesMeasuresAndSorts) {
  const std::vector<SetupCase> cases = {
      {{"#_@x#"}, {"#-@-#"}, {5}, {5}, 5, 5},
      {{"####-#", "###"}, {"###", "####-#"}, {3, 6}, {6, 10}, 3, 6},
      // The exchange sort is not stable: the second span-5 pattern ends first.
      {{"#####", "@@@@@", "###"}, {"###", "@@@@@", "#####"}, {3, 5, 5}, {6, 5, 10}, 3, 5},
      {{"##", "--"}, {"##", "--"}, {2, 2}, {4, 0}, 2, 2},
      {{"##", "", "##"}, {"", "##", "##"}, {0, 2, 2}, {0, 4, 4}, 0, 2},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.typed.front());
    const SeedTable seeds = table_of(c.typed);
    ASSERT_EQ(seeds.nb_patterns, static_cast<int32_t>(c.stored.size()));
    for (std::size_t s = 0; s < c.stored.size(); ++s) {
      EXPECT_EQ(seeds.patterns[s], c.stored[s]);
      EXPECT_EQ(seeds.spans[s], c.spans[s]);
      EXPECT_EQ(seeds.weights[s], c.weights[s]);
    }
    EXPECT_EQ(seeds.span_min, c.span_min);
    EXPECT_EQ(seeds.span_max, c.span_max);
  }
}

TEST(SeedTableTest, PatternWeightCountsTheTypedCharacters) {
  EXPECT_EQ(pattern_weight("#_@x#"), 5);
  EXPECT_EQ(pattern_weight(""), 0);
  EXPECT_EQ(pattern_weight(std::string(16, '#')), 32);
}

TEST(SeedKeyTest, KeyValuesAndMaskedWords) {
  EXPECT_EQ(key_of("##-#", "ACGT"), 7);  // 00 01 11
  EXPECT_EQ(key_of("##-#", "ACTT"), 7);
  EXPECT_EQ(key_of("##-#", "ACNT"), NO_KEY);  // N under a joker still rules the word out
  // C under '@' gives the single bit 1 of its class and G under '#' gives 10, hence 110.
  EXPECT_EQ(key_of("@#", "CG"), 0b110);       // leftmost care position most significant
  EXPECT_EQ(key_of("--", "GT"), 0);
  EXPECT_EQ(key_of("", "N"), 0);  // an empty word covers nothing
}

TEST(SeedKeyTest, WordsSharingAKey) {
  struct Pair {
    const char* pattern;
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Pair> pairs = {
      {"#@", "AG", "AA", true},   // both purines
      {"#@", "AG", "AC", false},  // purine against pyrimidine
      {"#@", "AY", "AT", true},   // Y in the pyrimidine class
      {"#@", "AR", "AG", true},
      {"##", "RC", "AC", true},  // R under '#' as A
      {"##", "YA", "CA", true},  // Y under '#' as C
      {"##", "UA", "TA", true},
      {"##", "GA", "AA", false},
      {"###", "acg", "ACG", true},  // lower case is unmasked by default
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(p.pattern) + " " + p.a + " " + p.b);
    const int32_t ka = key_of(p.pattern, p.a);
    // Without this check two masked words would both give NO_KEY and pass as sharing a key.
    ASSERT_NE(ka, NO_KEY);
    EXPECT_EQ(ka == key_of(p.pattern, p.b), p.same);
  }
}

TEST(SeedKeyTest, LowerCaseMaskRulesOutLowerCaseWords) {
  const MaskTable lower_masked = make_masked_code(true);
  EXPECT_EQ(key_of("####", "ACGT", lower_masked), key_of("####", "ACGT"));
  EXPECT_EQ(key_of("####", "acgt", lower_masked), NO_KEY);
  EXPECT_EQ(key_of("#--#", "AcgT", lower_masked), NO_KEY);
}

// Reference predicate: unmasked words share a key exactly when their bases
// are equal under every '#' and of one class under every '@'.
bool agree_under(const std::string& pattern, const uint8_t* a, const uint8_t* b) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Bases are numbered A 0, C 1, G 2, T 3, so the low bit tells purines (0) from pyrimidines
    // (1).
    const int va = CODE_TO_BASE[a[i]];
    const int vb = CODE_TO_BASE[b[i]];
    if (pattern[i] == '#' && va != vb) return false;
    if (pattern[i] == '@' && (va & 1) != (vb & 1)) return false;
  }
  return true;
}

TEST(SeedKeyTest, CompiledKeysMatchAndEncodeAgreement) {
  const SeedTable seeds = table_of({"###-#@-##@##", "###--#-#--#-###", "@-#@", "##"});
  // N is the one letter here that the default mask rules out; R, Y and U enter keys through their
  // entry in CODE_TO_BASE.
  const std::string alphabet = "ACGTRYUNacgt";
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> mutate(0, 3);
  for (int s = 0; s < seeds.nb_patterns; ++s) {
    const CompiledSeed compiled = compile_seed(seeds, s);
    const int32_t span = seeds.spans[s];
    for (int trial = 0; trial < 2000; ++trial) {
      std::string a, b;
      for (int32_t i = 0; i < span; ++i) {
        a += alphabet[pick(random)];
        // b copies a's letter about three times in four. Two independent words would hardly ever
        // share an 18-bit key, and the equal side of the comparison would go untested.
        b += mutate(random) == 0 ? alphabet[pick(random)] : a.back();
      }
      const std::vector<uint8_t> ca = encode(a), cb = encode(b);
      const int32_t ka = seed_key(seeds, DEFAULT_MASKED_CODE, ca.data(), 0, s);
      const int32_t kb = seed_key(seeds, DEFAULT_MASKED_CODE, cb.data(), 0, s);
      ASSERT_EQ(ka, seed_key(compiled, DEFAULT_MASKED_CODE, ca.data(), 0)) << a;
      ASSERT_EQ(ka == NO_KEY, a.find_first_of("Nn") != std::string::npos) << a;
      ASSERT_LT(ka, int32_t{1} << seeds.weights[s]);
      if (ka != NO_KEY && kb != NO_KEY) {
        ASSERT_EQ(ka == kb, agree_under(seeds.patterns[s], ca.data(), cb.data())) << a << " " << b;
      }
    }
  }
}

// Keys read from the packed window of a scan equal the keys computed from
// the word, for every pattern shape (runs of '#', '@' next to '#', jokers,
// spans up to the window's 32 bases) and every distance between the word's
// last base and the newest base of the window.
TEST(SeedKeyTest, PackedWindowKeysEqualWordKeys) {
  const std::vector<std::vector<std::string>> tables = {
      {"###-#@-##@##", "###--#-#--#-###"},
      {"@-#@", "##", "@@@@"},
      {"#@#@#@#@#@#@#@#@#@#@"},
      {"#------------------------------#", "#@##@##@##@###@"}};
  std::mt19937 random(11);
  std::uniform_int_distribution<int> code(0, NB_CODES - 1);
  std::vector<uint8_t> text(4000);
  // Masked codes may occur: the packed window stores bases and knows no mask, so the comparison
  // below uses unmasked_seed_key.
  for (uint8_t& c : text) c = static_cast<uint8_t>(code(random));
  for (const std::vector<std::string>& patterns : tables) {
    const SeedTable seeds = table_of(patterns);
    std::vector<CompiledSeed> compiled;
    int32_t longest = 0;
    for (int s = 0; s < seeds.nb_patterns; ++s) {
      compiled.push_back(compile_seed(seeds, s));
      longest = std::max(longest, compiled.back().span);
    }
    for (const int32_t newest : {longest - 1, longest + 3, WINDOW_BASES - 1}) {
      // For the table with the longest span, longest + 3 lies outside the window and is skipped.
      if (newest < longest - 1 || newest >= WINDOW_BASES) continue;
      SCOPED_TRACE(patterns[0] + " newest " + std::to_string(newest));
      PackedSeeds packed;
      ASSERT_TRUE(pack_seeds(compiled, newest, packed));
      // Leaves one group of slack after the last pattern; the entries past compiled.size() are not
      // compared.
      std::vector<int32_t> keys(compiled.size() + SEEDS_PER_GROUP);
      uint64_t window = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        // The newest base takes the two lowest bits and the oldest falls off the top of the 64.
        window = (window << 2) | CODE_TO_BASE[text[i]];
        // A word starts newest bases before i, so the first one, at start 0, is complete when i
        // equals newest.
        if (static_cast<int32_t>(i) < newest) continue;
        packed_seed_keys(packed, window, keys.data());
        const std::size_t start = i - static_cast<std::size_t>(newest);
        for (std::size_t s = 0; s < compiled.size(); ++s)
          ASSERT_EQ(keys[s], unmasked_seed_key(compiled[s], text.data() + start))
              << "pattern " << s << " at " << start;
      }
    }
    // An offset of WINDOW_BASES would put the word's first base one place beyond the oldest base
    // held, so packing must refuse.
    PackedSeeds beyond;
    EXPECT_FALSE(pack_seeds(compiled, WINDOW_BASES, beyond));
  }
}

}  // namespace
}  // namespace vesk
