#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/fatal.h"
#include "seeds/seed_index.h"
#include "seeds/text_index.h"
#include "stats/low_complexity.h"

namespace vesk {
namespace {

constexpr double DEFAULT_TRIM = 0.001;

std::vector<uint8_t> encode(const std::string& letters) {
  std::vector<uint8_t> codes;
  for (char c : letters) codes.push_back(static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)]));
  return codes;
}

SeedTable table_of(const std::vector<std::string>& patterns) {
  SeedTable seeds;
  seeds.patterns = patterns;
  seeds.nb_patterns = static_cast<int32_t>(patterns.size());
  setup_motifs(seeds);
  return seeds;
}

// Entries from .. to - 1 of a packed list.
std::vector<int32_t> unpacked(const PackedPositions& positions, int32_t from, int32_t to) {
  std::vector<int32_t> values;
  for (int32_t i = from; i < to; ++i) values.push_back(positions[static_cast<std::size_t>(i)]);
  return values;
}

struct Built {
  KeyList index;
  int32_t keys_removed = 0;

  std::vector<int32_t> positions(int32_t key) const {
    return unpacked(index.listcompress, index.first[key], index.first[key + 1]);
  }
  int32_t total() const { return index.first.back(); }
};

Built build(const std::string& pattern, const std::string& letters, double trim = DEFAULT_TRIM,
            const MaskTable& mask = DEFAULT_MASKED_CODE, int32_t keys_removed = 0) {
  const SeedTable seeds = table_of({pattern});
  const std::vector<uint8_t> codes = encode(letters);
  Built b;
  b.keys_removed = keys_removed;
  b.index = build_key_list(seeds, mask, trim, codes.data(), static_cast<int32_t>(codes.size()), 0,
                          b.keys_removed);
  return b;
}

std::string repeat(const std::string& unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(SeedIndexTest, TwoBaseWordsUnderFourBits) {
  const Built b = build("##", "ACGTACGT");
  ASSERT_EQ(b.index.first.size(), 17u);
  EXPECT_EQ(b.positions(1), (std::vector<int32_t>{2, 6}));   // AC
  EXPECT_EQ(b.positions(6), (std::vector<int32_t>{3, 7}));   // CG
  EXPECT_EQ(b.positions(11), (std::vector<int32_t>{4, 8}));  // GT
  EXPECT_EQ(b.positions(12), (std::vector<int32_t>{5}));     // TA
  EXPECT_EQ(b.index.first[16], 7);
  EXPECT_EQ(b.index.listcompress.size(), 8u);
  EXPECT_EQ(b.keys_removed, 0);
}

TEST(SeedIndexTest, SequenceShorterThanTheSpanIsEmpty) {
  const Built b = build("####", "ACG");
  ASSERT_EQ(b.index.first.size(), 257u);
  for (int32_t f : b.index.first) ASSERT_EQ(f, 0);
}

TEST(SeedIndexTest, WeightlessPatterns) {
  // A weight-0 pattern files every unmasked word under key 0.
  const Built joker = build("--", "ACNGT");
  EXPECT_EQ(joker.index.first, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(joker.positions(0), (std::vector<int32_t>{2, 5}));
  // An empty pattern files every start 0..length, masked codes or not.
  const Built empty = build("", "ANG");
  EXPECT_EQ(empty.positions(0), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(build("", "").positions(0), (std::vector<int32_t>{0}));
}

TEST(SeedIndexTest, MaskedCodesAnywhereInTheSpanAreNeverFiled) {
  // Under "#--#" the words starting at 3 and 4 have their N under a joker.
  const Built b = build("#--#", "ACGTANCGTA");
  EXPECT_EQ(b.total(), 3);
  EXPECT_EQ(b.positions(0b0011), (std::vector<int32_t>{4}));      // A..T
  EXPECT_EQ(b.positions(0b0100), (std::vector<int32_t>{5, 10}));  // C..A twice
  EXPECT_EQ(build("#--#", "ACGTacgt").total(), 5);
  EXPECT_EQ(build("#--#", "ACGTacgt", DEFAULT_TRIM, make_masked_code(true)).total(), 1);
}

TEST(SeedIndexTest, LowComplexityWordsExcludedByWeight) {
  const std::string poly_a(200, 'A');
  const std::string ac = repeat("AC", 100);
  const std::string ag = repeat("AG", 100);
  for (const char* heavy : {"#########", "###-#@-##@##", "###--#-#--#-###"}) {
    SCOPED_TRACE(heavy);
    EXPECT_EQ(build(heavy, poly_a).total(), 0);
    EXPECT_EQ(build(heavy, ac).total(), 0);
    EXPECT_EQ(build(heavy, ag).total(), 0);
  }
  EXPECT_EQ(build("#######", poly_a).total(), 0);  // 14 bits: one-base words only
  EXPECT_EQ(build("#######", ac).total(), 200 - 7 + 1);
  EXPECT_EQ(build("#####", poly_a).total(), 200 - 5 + 1);  // 10 bits: nothing excluded
}

TEST(SeedIndexTest, ExclusionIsByKeyNotByWord) {
  // Three bases, but under ###-#@-##@## its key is that of poly-A: the T
  // and C sit at jokers, the G at an '@' is a purine like A.
  EXPECT_EQ(build("###-#@-##@##", "AAATAGCAAGAA").total(), 0);
  EXPECT_EQ(build("###-#@-##@##", "ACGTAGCAAGAA").total(), 1);
  // Under 20 '@' every key is a word over {A, C}: nothing is filed, and
  // the 2^20 keys are enumerated without walking 2^20 words per pair.
  EXPECT_EQ(build(std::string(20, '@'), "ACGTTGCAACGTAGCTAGCATCGATCGA").total(), 0);
}

// Independent model of the index: for each key, the end positions of the
// words that carry it, leaving out every word whose key a word over one or
// two bases also has (weights 12 and 16 and more).
std::map<int32_t, std::vector<int32_t>> reference_index(const SeedTable& seeds, int s,
                                                        const std::vector<uint8_t>& codes,
                                                        const MaskTable& mask) {
  const std::string& motif = seeds.patterns[s];
  const int32_t span = seeds.spans[s];
  const int32_t weight = seeds.weights[s];
  auto excluded = [&](const uint8_t* word) {
    if (weight < 12) return false;
    for (int a = 0; a < 4; ++a)
      for (int b = a; b < 4; ++b) {
        if (a != b && weight < 16) continue;
        bool covered = true;
        for (std::size_t i = 0; i < motif.size() && covered; ++i) {
          const int v = CODE_TO_BASE[word[i]];
          if (motif[i] == '#') covered = v == a || v == b;
          if (motif[i] == '@') covered = (v & 1) == (a & 1) || (v & 1) == (b & 1);
        }
        if (covered) return true;
      }
    return false;
  };
  std::map<int32_t, std::vector<int32_t>> index;
  for (int32_t start = 0; start + span <= static_cast<int32_t>(codes.size()); ++start) {
    const int32_t key = seed_key(seeds, mask, codes.data(), start, s);
    if (key != NO_KEY && !excluded(codes.data() + start)) index[key].push_back(start + span);
  }
  return index;
}

TEST(SeedIndexTest, MatchesAReferenceOnMixedSequence) {
  // Random bases with N, lower case, ambiguity codes and low-complexity runs.
  std::mt19937 random(11);
  const std::string alphabet = "ACGTACGTACGTACGTacgtRYUN";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string letters;
  for (int block = 0; block < 40; ++block) {
    for (int i = 0; i < 150; ++i) letters += alphabet[pick(random)];
    letters += block % 2 ? repeat("AG", 20) : std::string(30, 'T');
  }
  const std::vector<uint8_t> codes = encode(letters);
  const SeedTable seeds = table_of({"###-#@-##@##", "###--#-#--#-###", "##@#@@##", "@#@#@#@#@#@"});
  for (const MaskTable& mask : {DEFAULT_MASKED_CODE, make_masked_code(true)}) {
    for (int s = 0; s < seeds.nb_patterns; ++s) {
      SCOPED_TRACE(seeds.patterns[s]);
      int32_t removed = 0;
      const KeyList index = build_key_list(seeds, mask, 0.0, codes.data(),
                                          static_cast<int32_t>(codes.size()), s, removed);
      const auto expected = reference_index(seeds, s, codes, mask);
      const std::size_t n = std::size_t{1} << seeds.weights[s];
      ASSERT_EQ(index.first.size(), n + 1);
      ASSERT_EQ(index.listcompress.size(), static_cast<std::size_t>(index.first[n]) + 1);
      std::size_t filed = 0;
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_LE(index.first[k], index.first[k + 1]);
        const std::vector<int32_t> got =
            unpacked(index.listcompress, index.first[k], index.first[k + 1]);
        const auto it = expected.find(static_cast<int32_t>(k));
        ASSERT_EQ(got, it == expected.end() ? std::vector<int32_t>{} : it->second) << "key " << k;
        filed += got.size();
      }
      EXPECT_GT(filed, 0u);
      EXPECT_EQ(removed, 0);
    }
  }
}

// The lists hold positions in three bytes up to 2^24 of them (the
// positions 0 .. length of a sequence of 2^24 - 1 codes), in four beyond:
// the same lists either way, the last position of each side included.
TEST(SeedIndexTest, PositionsBeyondThreeBytesTakeFour) {
  const SeedTable seeds = table_of({"####"});
  for (const int32_t length : {(1 << 24) - 1, (1 << 24) + 64}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> codes(static_cast<std::size_t>(length), CODE_N);
    constexpr std::array<uint8_t, 8> WORDS = {CODE_A, CODE_C, CODE_G, CODE_T,
                                              CODE_T, CODE_G, CODE_C, CODE_A};
    for (const int32_t at : {0, 1000, length - 8})  // the last word ends at length
      std::copy(WORDS.begin(), WORDS.end(), codes.begin() + at);
    int32_t removed = 0;
    const KeyList index =
        build_key_list(seeds, DEFAULT_MASKED_CODE, 0.0, codes.data(), length, 0, removed);
    EXPECT_EQ(index.listcompress.width, length < (1 << 24) ? 3 : 4);
    std::map<int32_t, std::vector<int32_t>> got;
    for (std::size_t k = 0; k + 1 < index.first.size(); ++k)
      if (index.first[k] < index.first[k + 1])
        got[static_cast<int32_t>(k)] =
            unpacked(index.listcompress, index.first[k], index.first[k + 1]);
    EXPECT_EQ(got, reference_index(seeds, 0, codes, DEFAULT_MASKED_CODE));
  }
}

TEST(SeedIndexTest, TrimmingDropsWholeTopBins) {
  // Under "#" (4 keys, sqrt 2): A seen 8 times (bin 3), C twice (bin 1),
  // G once and T never (bin 0).
  const std::string letters = "AAAAAAAACCG";
  struct Case {
    double trim;
    int32_t removed;
    std::vector<int32_t> first;
  };
  const std::vector<Case> cases = {
      {0.0, 0, {0, 8, 10, 11, 11}},       // T = 4: no running total exceeds it
      {DEFAULT_TRIM, 0, {0, 8, 10, 11, 11}},
      // T = 2: bin 0 holds 2 keys, not more than T, so the cut is bin 1 and
      // only counts above 3 go.
      {1.0, 1, {0, 0, 2, 3, 3}},
      {1000000.0, 2, {0, 0, 0, 1, 1}},  // only keys seen once remain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trim);
    const Built b = build("#", letters, c.trim, DEFAULT_MASKED_CODE, 5);
    EXPECT_EQ(b.keys_removed, 5 + c.removed);
    EXPECT_EQ(b.index.first, c.first);
    EXPECT_EQ(b.index.listcompress.size(), static_cast<std::size_t>(c.first.back()) + 1);
  }
  const Built large = build("#", letters, 1000000.0);
  EXPECT_EQ(large.positions(2), (std::vector<int32_t>{11}));
}

// A long sequence is filed by slices on several threads: the index, the
// trimming and the count of removed keys are those of one thread, with
// masked runs, lower-case letters and over-represented words on the way
// (2 million codes: up to seven slices).
TEST(SeedIndexTest, SameIndexOnAnyNumberOfThreads) {
  std::mt19937 random(31);
  const std::string alphabet = "ACGTACGTACGTACGTacgtN";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string letters;
  while (letters.size() < 2000000) {
    for (int i = 0; i < 5000; ++i) letters += alphabet[pick(random)];
    letters += letters.size() % 3 == 0 ? repeat("ACGTTGCAAGGT", 40) : std::string(300, 'N');
  }
  const std::vector<uint8_t> codes = encode(letters);
  const auto length = static_cast<int32_t>(codes.size());
  const SeedTable seeds = table_of({"###-#@-##@##", "##@#@@##"});
  for (const MaskTable& mask : {DEFAULT_MASKED_CODE, make_masked_code(true)}) {
    for (const double trim : {0.0, 2.5}) {
      for (int s = 0; s < seeds.nb_patterns; ++s) {
        SCOPED_TRACE(seeds.patterns[s] + " trim " + std::to_string(trim));
        int32_t removed_alone = 0;
        const KeyList alone =
            build_key_list(seeds, mask, trim, codes.data(), length, s, removed_alone, 1);
        EXPECT_EQ(removed_alone > 0, trim > 0);
        for (const int threads : {2, 7}) {
          SCOPED_TRACE(threads);
          int32_t removed = 0;
          const KeyList index =
              build_key_list(seeds, mask, trim, codes.data(), length, s, removed, threads);
          EXPECT_EQ(removed, removed_alone);
          EXPECT_EQ(index.first, alone.first);
          EXPECT_EQ(index.listcompress.width, alone.listcompress.width);
          EXPECT_TRUE(index.listcompress.bytes == alone.listcompress.bytes);
        }
      }
    }
  }
}

TEST(SeedIndexTest, TableBeyondThirtyBitsIsAnAllocationError) {
  try {
    build(std::string(16, '#'), "ACGT");
    FAIL() << "no failure";
  } catch (const Fatal& failure) {
    EXPECT_EQ(failure.text, "* Allocation Error :\"first\", function \"CreateKeyList()\"\n");
    EXPECT_EQ(failure.status, 1);
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The sparse word list of the text-index searches holds exactly the words
// that the key tables keep, with the same trimming and the same count of
// removed keys, on mixed sequences (masked codes, low-complexity runs,
// over-represented words) under trims that cut nothing, one bin or most.
// Short sequences under light seeds put the trimming's cut in the lowest
// bins, where keys seen once and twice part.
TEST(SeedIndexTest, WordListHoldsTheWordsOfTheKeyTables) {
  std::mt19937 random(23);
  const std::string alphabet = "ACGTACGTACGTacgtRYN";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string letters;
  for (int block = 0; block < 30; ++block) {
    for (int i = 0; i < 120; ++i) letters += alphabet[pick(random)];
    letters += block % 3 == 0 ? repeat("ACGTTGCAAG", 12) : repeat("AG", 10);
  }
  std::vector<std::string> sequences = {letters};
  for (int k = 0; k < 30; ++k) {
    std::string short_one;
    for (int i = 0; i < 20 + 3 * k; ++i) short_one += "ACGT"[pick(random) % 4];
    sequences.push_back(short_one);
  }
  const SeedTable seeds = table_of({"###-#@-##@##", "###--#-#--#-###", "##@#@@##", "##", "#@"});
  for (const std::string& sequence : sequences) {
    const std::vector<uint8_t> codes = encode(sequence);
    const auto length = static_cast<int32_t>(codes.size());
    for (const MaskTable& mask : {DEFAULT_MASKED_CODE, make_masked_code(true)}) {
      for (const double trim : {0.0, DEFAULT_TRIM, 0.5, 1.0, 1.5, 2.5, 40.0}) {
        for (int s = 0; s < seeds.nb_patterns; ++s) {
          SCOPED_TRACE(seeds.patterns[s] + " trim " + std::to_string(trim));
          int32_t removed_by_tables = 3, removed_by_list = 3;
          const KeyList index =
              build_key_list(seeds, mask, trim, codes.data(), length, s, removed_by_tables);
          std::vector<uint32_t> excluded = low_complexity_keys(compile_seed(seeds, s));
          std::sort(excluded.begin(), excluded.end());
          const std::vector<KeyedWord> list = build_word_list(
              seeds, mask, excluded, trim, codes.data(), length, s, removed_by_list);
          std::vector<std::pair<int32_t, int32_t>> from_tables, from_list;
          for (std::size_t k = 0; k + 1 < index.first.size(); ++k)
            for (int32_t i = index.first[k]; i < index.first[k + 1]; ++i)
              from_tables.emplace_back(static_cast<int32_t>(k), index.listcompress[i]);
          for (const KeyedWord& word : list) from_list.emplace_back(word.key, word.end);
          ASSERT_EQ(from_list, from_tables);
          ASSERT_EQ(removed_by_list, removed_by_tables);
        }
      }
    }
  }
}

// The text index holds, for every key, the ends of the words that lie inside
// one chunk and cover no masked code, increasing: against a direct count on
// a file of chunks of every size (one shorter than the seeds), with masked
// codes and repeats, big enough to be indexed in several slices (or in one).
TEST(TextIndexTest, HoldsTheWordsOfEveryChunkInOrder) {
  std::mt19937 random(31);
  const std::string alphabet = "ACGTACGTACGTacgtN";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  SequenceData text;
  for (const int32_t size : {5, 700000, 11, 1500000, 40000, 1200000}) {
    text.chunkstart.push_back(static_cast<int32_t>(text.data.size()));
    text.chunksize.push_back(size);
    for (int32_t i = 0; i < size; ++i) {
      const char letter = i % 5000 < 300 ? "ACGTTGCAAG"[i % 10] : alphabet[pick(random)];
      text.data.push_back(static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(letter)]));
    }
  }
  text.nbchunks = static_cast<int32_t>(text.chunksize.size());
  text.size = static_cast<int32_t>(text.data.size());
  const SeedTable seeds = table_of({"###-#@-##@##", "#@#@#@#"});
  // One slice, or several (the words of each slice placed behind those of the slices before).
  for (const auto& [mask, threads] :
       {std::pair{DEFAULT_MASKED_CODE, 4}, std::pair{make_masked_code(true), 4},
        std::pair{DEFAULT_MASKED_CODE, 1}}) {
    SCOPED_TRACE(threads);
    const TextIndex index = build_text_index(seeds, mask, text, threads);
    for (int s = 0; s < seeds.nb_patterns; ++s) {
      SCOPED_TRACE(seeds.patterns[s]);
      const CompiledSeed seed = compile_seed(seeds, s);
      const std::vector<uint32_t> excluded = sorted_excluded_keys(seed);
      std::vector<std::vector<int32_t>> expected(std::size_t{1} << seed.weight);
      for (int32_t c = 0; c < text.nbchunks; ++c)
        for (int32_t start = 0; start + seed.span <= text.chunksize[c]; ++start) {
          const uint8_t* word = text.data.data() + text.chunkstart[c] + start;
          if (std::any_of(word, word + seed.span, [&](uint8_t code) { return mask[code]; }))
            continue;
          const auto key = static_cast<uint32_t>(unmasked_seed_key(seed, word));
          if (std::binary_search(excluded.begin(), excluded.end(), key)) continue;
          expected[key].push_back(text.chunkstart[c] + start + seed.span);
        }
      const TextKeyList& got = index.patterns[static_cast<std::size_t>(s)];
      for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(std::vector<int32_t>(got.ends + got.first[k], got.ends + got.first[k + 1]),
                  expected[k])
            << "key " << k;
    }
  }
}

}  // namespace
}  // namespace vesk
