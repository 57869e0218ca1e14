#include "output/display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "output/ma_lists.h"
#include "core/context.h"
#include "core/codes.h"

namespace vesk {
namespace {

using testing_support::ListOwner;

// First file: q1 (100 codes) and q2 (50); second file: t1 and t2 (64 each).
// With lambda = ln 2 and K = 1, a score S has the bit score S and the
// E-value m n 2^-S: 150 x 128 / 2^20 = 0.0183105 for S = 20.
class Display : public ::testing::Test {
 protected:
  Display() {
    first.chunkname = {"q1", "q2"};
    first.chunksize = {100, 50};
    first.chunkstart = {0, 100};
    first.nbchunks = 2;
    first.size = 150;
    first.data.assign(150, CODE_A);
    second.chunkname = {"t1", "t2"};
    second.chunksize = {64, 64};
    second.chunkstart = {0, 64};
    second.nbchunks = 2;
    second.size = 128;
    second.data.assign(128, CODE_G);
    context.first_file = &first;
    context.second_file = &second;
    context.data_rev.assign(150, CODE_C);
    context.lambda = std::numbers::ln2;
    context.k = 1.0;
  }

  // Forward: query 10..20 of q1 against 30..41 of t2, 3 mismatches, 4 gap
  // columns (3 with a query letter, 1 with a text letter), 2 gap openings.
  Alignment* forward_ma() {
    Alignment* ma = new Alignment{};
    ma->begin1 = 10;
    ma->end1 = 20;
    ma->begin2 = 30;
    ma->end2 = 41;
    ma->score = 20;
    ma->ts = 2;
    ma->tv = 1;
    const int32_t gaps[5] = {4, 3, 1, 1, 1};
    std::copy(gaps, gaps + 5, ma->gap_counts);
    ma->mutations1[2] = 2;
    ma->entropy = 1.5f;
    ma->text_chunk = 1;
    return ma;
  }
  // Reverse: query 10..20 of the reverse strand of q1 against 5..15 of t1, no difference.
  Alignment* reverse_ma() {
    Alignment* ma = new Alignment{};
    ma->begin1 = 10;
    ma->end1 = 20;
    ma->begin2 = 5;
    ma->end2 = 15;
    ma->score = 20;
    ma->reverse = 1;
    return ma;
  }
  static AlignmentList link(const std::vector<Alignment*>& records) {
    AlignmentList list;
    for (Alignment* ma : records) {
      if (list.head == nullptr) list.head = ma; else list.tail->next = ma;
      list.tail = ma;
    }
    return list;
  }

  std::string render(int32_t mode, const AlignmentList& list) {
    context.settings.display_mode = mode;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    context.output = out;
    display_results(context, list);
    std::fclose(out);
    context.output = stdout;
    std::string text(buffer, size);
    std::free(buffer);
    return text;
  }

  SequenceData first, second;
  RunContext context;
};

const std::string BLAST_LIKE_HEADER =
    "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
    "q. start, q. end, s. start, s. end, e-value, bit score\n";
const std::string LIGHT_HEADER =
    "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n";
const std::string BED_LIKE_HEADER =
    "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n";
const std::string TRACK_Q1 = "track name=\"q1\" description=\"empty\"\n";

// A reverse alignment 10..20 on a chunk of 100: 90 and 81 in mode 0, 81 and
// 90 in modes 2 and 3, 80 and 90 in modes 4 and 5. Identity, alignment
// length and gap openings: 100 - 200 (3 + 4) / (10 + 11 + 4) = 44, 25 / 2,
// 1 + 1. PSL: the four counts are those of the pairs of the blocks (none
// here: the alignments have no tuples), query size the chunk's length, four
// empty block fields.
TEST_F(Display, EveryModeForAForwardAndAReverseAlignment) {
  struct Case {
    int32_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {0, "*(11-20)(31-41) Ev: 0.0183105 s: 10/11 f\n"
          "*(90-81)(6-15) Ev: 0.0183105 s: 10/10 r\n"},
      {1, "*(11-20)(31-41) Ev: 0.0183105 s: 10/11 f\n"
          "* \"q1\" (100 bp) / \"t2\" (64 bp)\n"
          "* score = 20 : bitscore = 20.00\n"
          "* mutations per triplet 0, 0, 2 (1.11e-01) | ts : 2 tv : 1 | entropy : 1.5\n\n"
          "*(90-81)(6-15) Ev: 0.0183105 s: 10/10 r\n"
          "* \"q1\" (100 bp) / \"t1\" (64 bp)\n"
          "* score = 20 : bitscore = 20.00\n"
          "* mutations per triplet 0, 0, 0 (1.00e+00) | ts : 0 tv : 0 | entropy : 0\n\n"},
      {2, BLAST_LIKE_HEADER +
              "q1\tt2\t44.00\t12\t3\t2\t11\t20\t31\t41\t0.018\t20\n"
              "q1\tt1\t100.00\t10\t0\t0\t81\t90\t15\t6\t0.018\t20\n"},
      {3, LIGHT_HEADER +
              "11\t20\t31\t41\t10\t11\tf\t20\t0.0183105\n"
              "81\t90\t6\t15\t10\t10\tr\t20\t0.0183105\n"},
      {4, BED_LIKE_HEADER + TRACK_Q1 +
              "q1\t10\t20\t+\t30\t41\t20\t0.018\t44.00\n"
              "q1\t80\t90\t-\t5\t15\t20\t0.018\t100.00\n"},
      {5, TRACK_Q1 +
              "0\t0\t0\t0\t1\t3\t1\t1\t+\tq1\t100\t10\t20\tt2\t64\t30\t41\t0\t\t\t\n"
              "0\t0\t0\t0\t0\t0\t0\t0\t-\tq1\t100\t80\t90\tt1\t64\t5\t15\t0\t\t\t\n"},
  };
  ListOwner owner{link({forward_ma(), reverse_ma()})};
  for (const Case& c : cases)
    EXPECT_EQ(render(c.mode, owner.list), c.expected) << "mode " << c.mode;
}

TEST_F(Display, EmptyListWritesOnlyTheHeaderLines) {
  const std::string expected[] = {"", "", BLAST_LIKE_HEADER, LIGHT_HEADER, BED_LIKE_HEADER, ""};
  for (int32_t mode = 0; mode <= 5; ++mode)
    EXPECT_EQ(render(mode, AlignmentList{}), expected[mode]) << "mode " << mode;
}

TEST_F(Display, OutputLimit) {
  ListOwner owner{link({reverse_ma(), forward_ma()})};
  context.settings.max_output = 1;
  EXPECT_EQ(render(0, owner.list), "*(90-81)(6-15) Ev: 0.0183105 s: 10/10 r\n");
  context.settings.max_output = 0;
  EXPECT_EQ(render(2, owner.list), BLAST_LIKE_HEADER);
  EXPECT_EQ(render(5, owner.list), "");
}

// A track line each time the query chunk changes, also back to an earlier one.
TEST_F(Display, TrackLinesFollowTheQueryChunk) {
  Alignment* second_chunk = reverse_ma();
  second_chunk->query_chunk = 1;
  ListOwner owner{link({forward_ma(), reverse_ma(), second_chunk, forward_ma()})};
  for (int32_t mode : {4, 5}) {
    std::vector<std::string> tracks;
    const std::string text = render(mode, owner.list);
    for (std::size_t at = text.find("track "); at != std::string::npos;
         at = text.find("track ", at + 1))
      tracks.push_back(text.substr(at, text.find('\n', at) - at));
    EXPECT_EQ(tracks, (std::vector<std::string>{"track name=\"q1\" description=\"empty\"",
                                                "track name=\"q2\" description=\"empty\"",
                                                "track name=\"q1\" description=\"empty\""}))
        << "mode " << mode;
  }
}

// An alignment of no column: identity 0.00, never nan.
TEST_F(Display, IdentityOfAnEmptyAlignmentIsZero) {
  Alignment* empty = forward_ma();
  empty->end1 = empty->begin1;
  empty->end2 = empty->begin2;
  empty->ts = empty->tv = 0;
  for (int32_t& g : empty->gap_counts) g = 0;
  ListOwner owner{link({empty})};
  EXPECT_EQ(render(2, owner.list),
            BLAST_LIKE_HEADER + "q1\tt2\t0.00\t0\t0\t0\t11\t10\t31\t30\t0.018\t20\n");
  EXPECT_EQ(render(4, owner.list),
            BED_LIKE_HEADER + TRACK_Q1 + "q1\t10\t10\t+\t30\t30\t20\t0.018\t0.00\n");
}

// With -S the E-value uses the chunk's length (100 x 128 / 2^20); the PSL
// query size is the chunk's length with or without -S.
TEST_F(Display, SelectedChunkLengthInTheEValue) {
  context.settings.selected_chunk = 1;
  ListOwner owner{link({forward_ma()})};
  EXPECT_EQ(render(0, owner.list), "*(11-20)(31-41) Ev: 0.012207 s: 10/11 f\n");
  EXPECT_EQ(render(5, owner.list),
            TRACK_Q1 + "0\t0\t0\t0\t1\t3\t1\t1\t+\tq1\t100\t10\t20\tt2\t64\t30\t41\t0\t\t\t\n");
}

}  // namespace
}  // namespace vesk
