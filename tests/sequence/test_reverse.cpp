/*
 * Checks the reverse complement of a chunked sequence and the split of a fixed width among chunks.
 * The first test encodes strings with make_data, runs reverse_complement_chunks and decodes the
 * result with letters, so the comparison is on text. The second needs only chunk sizes and a
 * strand mode.
 */
#include "sequence/reverse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codes.h"

namespace vesk {
namespace {

// A SequenceData whose chunks are the given letter strings, back to back.
SequenceData make_data(const std::vector<std::string>& chunks) {
  SequenceData d;
  for (const std::string& chunk : chunks) {
    // Taken before the letters are appended, so it is the chunk's offset: 0, then 3 for "AAC",
    // "GT".
    d.chunkstart.push_back(static_cast<int32_t>(d.data.size()));
    d.chunksize.push_back(static_cast<int32_t>(chunk.size()));
    d.chunkname.push_back("c");
    for (char c : chunk)
      d.data.push_back(static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)]));
  }
  d.size = static_cast<int32_t>(d.data.size());
  d.nbchunks = static_cast<int32_t>(chunks.size());
  return d;
}

std::string letters(const std::vector<uint8_t>& codes) {
  std::string text;
  for (uint8_t code : codes) text.push_back(CODE_TO_LETTER[code]);
  return text;
}

// Chunks keep their order and only their contents turn round: "AAC", "GT" gives "GTT" then "AC",
// where reversing the whole would give "ACGTT".
TEST(ReverseComplement, EachChunkInItsOwnRange) {
  struct Case {
    std::vector<std::string> chunks;
    const char* expected;
  };
  const Case cases[] = {
      {{"ACGTN"}, "NACGT"},
      {{"acgu"}, "acgt"},
      {{"AAC", "GT"}, "GTTAC"},
      {{"G", "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", "Tt"},
       "CvhdbkswmanryacgtVHDBKSWMANRYACGTaA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(letters(reverse_complement_chunks(make_data(c.chunks))), c.expected);
  }
}

// A share is rounded up, then cut to what is left of 80 dots (40 in mode 2). Sizes 1 and 999 have
// shares 0.08, raised to 1, and 79.92, raised to 80 but cut to 79.
TEST(DotsTable, ProportionalCeilingsAddUpToTheStrandWidth) {
  struct Case {
    std::vector<int32_t> sizes;
    int32_t strand_mode;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {{5}, 2, {40}},
      {{5}, 1, {80}},
      {{5}, 0, {80}},
      {{10, 10, 20}, 1, {20, 20, 40}},
      {{1, 999}, 1, {1, 79}},
      {{1000000, 1, 1000000}, 1, {40, 1, 39}},
      // 80 x 2e9 needs more than 32 bits.
      {{2000000000, 100000000, 47483647}, 1, {75, 4, 1}},
      {{2000000000, 100000000, 47483647}, 2, {38, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes));
    EXPECT_EQ(compute_dots_table(static_cast<int32_t>(c.sizes.size()), c.sizes, c.strand_mode),
              c.expected);
  }
}

}  // namespace
}  // namespace vesk
