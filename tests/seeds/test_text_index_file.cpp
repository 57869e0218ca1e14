#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "seeds/text_index_file.h"

namespace vesk {
namespace {

// Two chunks of random codes, long enough to be indexed in several slices.
SequenceData random_text() {
  std::mt19937 random(5);
  SequenceData text;
  for (const int32_t size : {400000, 250000}) {
    text.chunkstart.push_back(static_cast<int32_t>(text.data.size()));
    text.chunksize.push_back(size);
    for (int32_t i = 0; i < size; ++i) text.data.push_back(static_cast<uint8_t>(random() % 4));
  }
  text.nbchunks = 2;
  text.size = static_cast<int32_t>(text.data.size());
  return text;
}

void write_index(const std::string& path, const TextIndex& index, const SeedTable& seeds,
                 const SequenceData& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(write_text_index_file(file, index, seeds, DEFAULT_MASKED_CODE, text, 3));
  ASSERT_EQ(std::fclose(file), 0);
}

std::vector<int32_t> copy_of(const int32_t* values, std::size_t n) {
  return std::vector<int32_t>(values, values + n);
}

class TextIndexFileTest : public ::testing::Test {
 protected:
  SequenceData text_ = random_text();
  SeedTable seeds_ = default_seed_table();
  TextIndex built_ = build_text_index(seeds_, DEFAULT_MASKED_CODE, text_, 4);
  test::TempDir dir_;
  std::string path_ = dir_.file("text.vix");
};

TEST_F(TextIndexFileTest, ReadsBackTheBuiltIndex) {
  EXPECT_EQ(read_text_index_file(path_, seeds_, DEFAULT_MASKED_CODE, text_, 2).state,
            IndexFileState::Missing);
  write_index(path_, built_, seeds_, text_);
  const IndexFileRead read = read_text_index_file(path_, seeds_, DEFAULT_MASKED_CODE, text_, 2);
  ASSERT_EQ(read.state, IndexFileState::Loaded) << read.reason;
  ASSERT_EQ(read.index.patterns.size(), built_.patterns.size());
  for (std::size_t s = 0; s < built_.patterns.size(); ++s) {
    const TextKeyList& want = built_.patterns[s];
    const TextKeyList& got = read.index.patterns[s];
    ASSERT_EQ(got.nb_keys, want.nb_keys);
    EXPECT_EQ(copy_of(got.first, got.nb_keys + 1), copy_of(want.first, want.nb_keys + 1));
    const auto ends = static_cast<std::size_t>(want.first[want.nb_keys]);
    EXPECT_EQ(copy_of(got.ends, ends), copy_of(want.ends, ends));
  }
  EXPECT_EQ(read.index.excluded_keys, built_.excluded_keys);
}

TEST_F(TextIndexFileTest, TellsWhatItWasMadeFrom) {
  write_index(path_, built_, seeds_, text_);
  SequenceData edited = text_;
  edited.data[123456] = static_cast<uint8_t>((edited.data[123456] + 1) % 4);
  SequenceData cut = text_;  // the same codes in other chunks
  cut.chunksize = {400001, 249999};
  cut.chunkstart = {0, 400001};
  for (const SequenceData* other : {&edited, &cut}) {
    const IndexFileRead read = read_text_index_file(path_, seeds_, DEFAULT_MASKED_CODE, *other, 2);
    EXPECT_EQ(read.state, IndexFileState::Stale);
    EXPECT_EQ(read.reason, "made from another text");
  }
  SeedTable other_seeds = seeds_;
  other_seeds.patterns[1] = "###--#-#--#-#@#";
  EXPECT_EQ(read_text_index_file(path_, other_seeds, DEFAULT_MASKED_CODE, text_, 2).reason,
            "made with other seeds or masked letters");
  EXPECT_EQ(read_text_index_file(path_, seeds_, make_masked_code(true), text_, 2).reason,
            "made with other seeds or masked letters");
}

// Arrays that no index holds, written with a fingerprint that matches
// them (as a file made elsewhere could be): refused as damaged, so that
// no file makes the search read outside the text.
TEST_F(TextIndexFileTest, RefusesArraysNoIndexHolds) {
  const TextKeyList& list = built_.patterns[0];
  const auto nb_ends = static_cast<std::size_t>(list.first[list.nb_keys]);
  const std::vector<std::function<void(std::vector<int32_t>&, std::vector<int32_t>&)>> spoils = {
      [&](auto&, auto& ends) { ends[nb_ends / 2] = text_.size + 1; },
      [&](auto&, auto& ends) { ends[0] = seeds_.spans[0] - 1; },
      [&](auto& first, auto&) { first[1000] = first[1001] + 1; },
      [&](auto& first, auto&) { first[0] = 1; },
  };
  for (std::size_t k = 0; k < spoils.size(); ++k) {
    SCOPED_TRACE(k);
    std::vector<int32_t> first = copy_of(list.first, list.nb_keys + 1);
    std::vector<int32_t> ends = copy_of(list.ends, nb_ends);
    spoils[k](first, ends);
    TextIndex spoilt;
    spoilt.patterns = built_.patterns;
    spoilt.patterns[0] = TextKeyList{first.data(), ends.data(), list.nb_keys};
    write_index(path_, spoilt, seeds_, text_);
    const IndexFileRead read = read_text_index_file(path_, seeds_, DEFAULT_MASKED_CODE, text_, 2);
    EXPECT_EQ(read.state, IndexFileState::Stale);
    EXPECT_EQ(read.reason, "damaged");
  }
}

}  // namespace
}  // namespace vesk
