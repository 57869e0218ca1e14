#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "align/align_chain.h"
#include "core/alignment.h"
#include "core/context.h"

namespace vesk {
namespace {

constexpr int32_t JUNK = 30;

std::vector<uint8_t> codes(const std::string& letters) {
  std::vector<uint8_t> out;
  for (char c : letters)
    out.push_back(static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)]));
  return out;
}

std::string random_dna(uint32_t seed, int length) {
  std::mt19937 rng(seed);
  std::string s;
  for (int k = 0; k < length; ++k) s += "ACGT"[rng() % 4];
  return s;
}

// The transversion partner of a base: the pair always scores -4.
char partner(char c) {
  switch (c) {
    case 'A':
      return 'C';
    case 'C':
      return 'A';
    case 'G':
      return 'T';
    default:
      return 'G';
  }
}

// An alignment in region coordinates, with its tuples as (query start, text
// start, size).
struct FoundAlignment {
  int32_t begin1, end1, begin2, end2, score;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> tuples;
  bool operator==(const FoundAlignment&) const = default;
};

void PrintTo(const FoundAlignment& a, std::ostream* os) {
  *os << "[" << a.begin1 << "," << a.end1 << ")x[" << a.begin2 << "," << a.end2 << ") score "
      << a.score << " tuples";
  for (const auto& [q, t, s] : a.tuples) *os << " (" << q << "," << t << "," << s << ")";
}

// Chains are laid on a designed region: the query holds it after JUNK A's,
// the text after JUNK C's, and both end with JUNK more, so that the
// extensions gain nothing outside the region. Query-against-text
// diagonals (diag_offset = query length).
class AlignChainTest : public testing::Test {
 protected:
  RunContext context;
  StrandResults results;
  SearchCounters counters;
  WorkCells band = make_band_buffer();
  ChainOrigin origin;
  TupleList chain;
  std::string query, text;
  std::vector<uint8_t> query_codes, text_codes;
  int32_t qoff = JUNK, toff = JUNK;

  void SetUp() override {
    context.rho = 20;
    context.delta = 2;
    context.chain_reach = 23;
    results.min_score = 10;
  }
  void TearDown() override {
    free_tuple_chain(chain.first);
    free_alignment_list(results.alignments.head);
  }

  void set_sequences(const std::string& q, const std::string& t, int32_t q_region,
                     int32_t t_region) {
    query = q, text = t, qoff = q_region, toff = t_region;
    query_codes = codes(query);
    text_codes = codes(text);
    origin.diag_offset = static_cast<int32_t>(query.size());
  }
  // The query copy of the region has the bases in [from, to) of each range
  // replaced by their transversion partner.
  void layout(const std::string& region, const std::vector<std::pair<int, int>>& mismatches = {}) {
    std::string q = region;
    for (const auto& [from, to] : mismatches)
      for (int k = from; k < to; ++k) q[k] = partner(q[k]);
    set_sequences(std::string(JUNK, 'A') + q + std::string(JUNK, 'A'),
                  std::string(JUNK, 'C') + region + std::string(JUNK, 'C'), JUNK, JUNK);
  }
  // Appends a block of `size` residues starting at region positions qs, ts.
  Tuple* block(TupleList& list, int32_t qs, int32_t ts, int32_t size) {
    const int32_t end = toff + ts + size;
    Tuple* tuple = create_tuple(end, end - (qoff + qs + size) + origin.diag_offset, size);
    Tuple** tail = &list.first;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = tuple;
    return tuple;
  }
  Tuple* block(int32_t start, int32_t size) { return block(chain, start, start, size); }
  void run(TupleList& list) {
    ChainAligner aligner{results, counters, band};
    align_chain(context,
                SequencePair{query_codes.data(), static_cast<int32_t>(query.size()),
                             text_codes.data(), static_cast<int32_t>(text.size())},
                origin, list, aligner);
    EXPECT_EQ(list.first, nullptr);  // every tuple is taken over or freed
  }
  void run() { run(chain); }
  std::vector<FoundAlignment> alignments() const {
    std::vector<FoundAlignment> out;
    for (const Alignment* ma = results.alignments.head; ma != nullptr; ma = ma->next) {
      FoundAlignment a{ma->begin1 - qoff, ma->end1 - qoff, ma->begin2 - toff,
                       ma->end2 - toff,   ma->score,       {}};
      for (const Tuple* t = ma->tuples; t != nullptr; t = t->next)
        a.tuples.emplace_back(t->end - t->diag - t->size - qoff, t->end - t->size - toff, t->size);
      out.push_back(a);
    }
    return out;
  }
};

// One block of 40 matches (score 200): kept when the score beats the
// minimum score strictly and the region is not of low complexity.
TEST_F(AlignChainTest, OneTupleChainIsScreened) {
  struct Case {
    std::string region;
    int32_t min_score;
    bool kept;
  };
  const std::string varied = random_dna(1, 40);
  std::string repeat;
  for (int k = 0; k < 20; ++k) repeat += "AC";
  for (const Case& c :
       {Case{varied, 199, true}, Case{varied, 200, false}, Case{repeat, 10, false}}) {
    layout(c.region);
    results.min_score = c.min_score;
    block(0, 40);
    run();
    const std::vector<FoundAlignment> expected =
        c.kept ? std::vector<FoundAlignment>{{0, 40, 0, 40, 200, {{0, 0, 40}}}}
               : std::vector<FoundAlignment>{};
    EXPECT_EQ(alignments(), expected) << c.region << " " << c.min_score;
    EXPECT_EQ(results.score_bins[8], 1);  // 200 has 8 bits
    free_alignment_list(results.alignments.head);
    results.alignments = AlignmentList{};
    results.score_bins = {};
  }
}

TEST_F(AlignChainTest, RecordedTuplesAreRebasedAndOffDiagonal) {
  // The text copy of the region lies 7 positions further than the query's.
  const std::string region = random_dna(2, 40);
  set_sequences(std::string(JUNK, 'A') + region + std::string(JUNK, 'A'),
                std::string(JUNK + 7, 'C') + region + std::string(JUNK, 'C'), JUNK, JUNK + 7);
  block(0, 40);
  run();
  ASSERT_NE(results.alignments.head, nullptr);
  EXPECT_EQ(results.alignments.head->tuples->diag, 7);  // text end - query end, without diag_offset
  EXPECT_EQ(alignments(), (std::vector<FoundAlignment>{{0, 40, 0, 40, 200, {{0, 0, 40}}}}));
  EXPECT_EQ(counters.align_detected, 1);
}

// Chains of blocks on one diagonal; the stretches between them are
// mismatches where the region has a run of A (C against A in the query).
TEST_F(AlignChainTest, BlocksJoinOrPartAsTheirLinksDecide) {
  struct Case {
    const char* name;
    std::string region;
    std::vector<std::pair<int, int>> mismatches, blocks;
    std::vector<FoundAlignment> expected;
  };
  const auto with_run = [](uint32_t seed, int length, int from, int to) {
    std::string s = random_dna(seed, length);
    for (int k = from; k < to; ++k) s[k] = 'A';
    return s;
  };
  const std::vector<Case> cases = {
      // 5 mismatches between 30 and 20 matches: 150 - 20 + 100 joins.
      {"bridge joins",
       with_run(3, 55, 30, 35),
       {{30, 35}},
       {{0, 30}, {35, 20}},
       {{0, 55, 0, 55, 230, {{0, 0, 30}, {35, 35, 20}}}}},
      // 150 - 20 + 20 does not beat 150: the 4-residue block (S > sN >
      // min_score) becomes an alignment of its own. Its screen extends it
      // greedily over the mismatches into the first block (-20 + 15 x 5);
      // the recorded banded extension stops inside the mismatches, where
      // the band shrinks to its centre, and adds nothing.
      {"lone block",
       with_run(4, 39, 30, 35),
       {{30, 35}},
       {{0, 30}, {35, 4}},
       {{35, 39, 35, 39, 20, {{35, 35, 4}}}, {0, 30, 0, 30, 150, {{0, 0, 30}}}}},
      // A block of 5 mismatches after 5 more: its link dies at -5 (bound
      // -20 + 25), 100 - 5 - 20 does not join, and it is below min_score.
      {"drop",
       with_run(5, 30, 20, 30),
       {{20, 30}},
       {{0, 20}, {25, 5}},
       {{0, 20, 0, 20, 100, {{0, 0, 20}}}}},
      // The block after the mismatching one is within reach: C links to it
      // directly (the bridge, bounded by the skipped block's score, dies at
      // -5): 100 + 100 - 5.
      {"skip",
       with_run(6, 55, 20, 30),
       {{20, 30}},
       {{0, 20}, {25, 5}, {35, 20}},
       {{0, 55, 0, 55, 195, {{0, 0, 20}, {35, 35, 20}}}}},
      // 75 - 100 + 100 does not beat 100 and the next block scores more:
      // a new segment; the first is recorded.
      {"new segment",
       with_run(2, 60, 15, 40),
       {{15, 40}},
       {{0, 15}, {40, 20}},
       {{0, 15, 0, 15, 75, {{0, 0, 15}}}, {40, 60, 40, 60, 100, {{40, 40, 20}}}}},
  };
  for (const Case& c : cases) {
    layout(c.region, c.mismatches);
    for (const auto& [start, size] : c.blocks) block(start, size);
    run();
    EXPECT_EQ(alignments(), c.expected) << c.name;
    free_alignment_list(results.alignments.head);
    results.alignments = AlignmentList{};
  }
}

// C = 0..20 on the diagonal, N a block of a run of G on the next diagonal
// overlapping C (link -3 x 5 - 16 - 4 = -35, so 100 - 35 + 40 would join),
// K = 30..50 on the diagonal: C links to K directly for 50, far more than
// through N, so N is dropped and the alignment is C, K.
TEST_F(AlignChainTest, LookAheadJumpsOverADetour) {
  std::string region = random_dna(8, 50);
  for (int k = 17; k < 26; ++k) region[k] = 'G';
  layout(region);
  block(0, 20);
  block(chain, 17, 18, 8);
  block(30, 20);
  run();
  EXPECT_EQ(alignments(),
            (std::vector<FoundAlignment>{{0, 50, 0, 50, 250, {{0, 0, 20}, {30, 30, 20}}}}));
}

// P = 0..20 joins C = 22..28 (100 - 8 + 30); N = 25..31 overlaps C, and
// with max_cost 20 (-C 10,-20 then -M 3) the overlap costs -3 x 20 - 16:
// 122 - 76 + 30 does not join, but P links to N for 7 (2 mismatches, 3
// matches): 100 + 30 + 7 >= 122, so N replaces C.
TEST_F(AlignChainTest, BackOffReplacesTheLastBlock) {
  set_costs(context.scoring, {10, -20});
  select_preset(context.scoring, 3);
  ASSERT_EQ(context.scoring.max_cost, 20);
  layout(random_dna(9, 31), {{20, 22}});
  block(0, 20);
  block(22, 6);
  block(25, 6);
  run();
  EXPECT_EQ(alignments(),
            (std::vector<FoundAlignment>{{0, 31, 0, 31, 137, {{0, 0, 20}, {25, 25, 6}}}}));
}

// Text 10..19 and 15..24 on one diagonal: the overlap link is
// -5 x 5 - 16 = -41, 50 - 41 + 50 joins, and the five shared residues are
// cut from both blocks.
TEST_F(AlignChainTest, JoinedOverlappingTuplesLoseTheirOverlap) {
  const std::string region = random_dna(10, 15);
  set_sequences(std::string(10, 'A') + region + std::string(JUNK, 'A'),
                std::string(10, 'C') + region + std::string(JUNK, 'C'), 10, 10);
  Tuple* x = block(0, 10);
  Tuple* y = block(5, 10);
  EXPECT_EQ(std::make_pair(x->end - x->size, x->end), std::make_pair(10, 20));
  run();
  ASSERT_EQ(alignments().size(), 1u);
  const Alignment& ma = *results.alignments.head;
  EXPECT_EQ(ma.score, 59);
  ASSERT_EQ(ma.tuples, x);
  ASSERT_EQ(x->next, y);
  EXPECT_EQ(std::make_pair(x->end - x->size, x->end), std::make_pair(10, 15));
  EXPECT_EQ(std::make_pair(y->end - y->size, y->end), std::make_pair(20, 25));
}

// A later block that ends before the previous one begins is reported (the
// warning and both tuples on standard error) and left unchanged. max_cost
// 0 makes the overlap link cost only the gap opening, so that the join
// reaches such a pair.
TEST_F(AlignChainTest, TupleBeforeThePreviousOneIsReported) {
  context.scoring.max_cost = 0;
  layout(random_dna(11, 40));
  Tuple* x = block(25, 10);
  Tuple* y = block(0, 10);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err,
            "* Warning : \"negative tuple size in RESOLVE_OVERLAPS\" \n"
            "\t tuple : [(      -45,      -35),(       55,       65)] \t diag :       100 \t size "
            ":        10 \n"
            "\t tuple : [(      -70,      -60),(       30,       40)] \t diag :       100 \t size "
            ":        10 \n");
  EXPECT_EQ(out, "");
  ASSERT_NE(results.alignments.head, nullptr);
  ASSERT_EQ(results.alignments.head->tuples, x);
  EXPECT_EQ(std::make_tuple(x->end, x->size, y->end, y->size), std::make_tuple(65, 10, 40, 10));
}

// The left flank holds 20 residues that match after one extra text residue.
// With a full chain_reach of room the screen uses the greedy extension (one
// gap priced -16 - 4: 80), otherwise the banded one (84); the recorded
// alignment always carries the banded extension.
TEST_F(AlignChainTest, ShortLeftRoomScreensWithTheBandedExtension) {
  const std::string flank = "GATCGTACAGTCATGCATGA", core = random_dna(12, 40);
  struct Case {
    int32_t query_junk, min_score;
    bool kept;
  };
  for (const Case c : {Case{10, 282, false}, Case{10, 279, true}, Case{2, 282, true}}) {
    set_sequences(std::string(c.query_junk, 'A') + flank + core + std::string(40, 'A'),
                  std::string(20, 'C') + flank + "C" + core + std::string(40, 'C'),
                  c.query_junk + 20, 41);
    results.min_score = c.min_score;
    block(0, 40);
    run();
    const std::vector<FoundAlignment> expected =
        c.kept ? std::vector<FoundAlignment>{{-20, 40, -21, 40, 284, {{0, 0, 40}}}}
               : std::vector<FoundAlignment>{};
    EXPECT_EQ(alignments(), expected) << c.query_junk << " " << c.min_score;
    free_alignment_list(results.alignments.head);
    results.alignments = AlignmentList{};
  }
}

TEST_F(AlignChainTest, OutputLimitRaisesTheThresholdAndDropsTheAlignment) {
  context.settings.max_output = 1;
  results.min_score = 100;
  layout(random_dna(13, 60));
  TupleList second;
  block(chain, 0, 0, 60);
  block(second, 0, 0, 60);
  run();
  testing::internal::CaptureStderr();
  run(second);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n* Warning : \"-O limit reached => increasing score threshold\" \n"
            "the score threshold is now = 511\n");
  EXPECT_EQ(results.min_score.load(), 511);
  EXPECT_EQ(alignments().size(), 1u);
  EXPECT_EQ(results.score_bins[9], 2);
}

TEST(OutputLimit, CountsScoresByBitLength) {
  RunContext context;
  StrandResults results;
  struct Case {
    int32_t score;
    int bin;
  };
  for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 3},
                       Case{7, 3}, Case{8, 4}, Case{INT32_MAX, 31}}) {
    results.score_bins = {};
    apply_output_limit(context, results, c.score);
    EXPECT_EQ(results.score_bins[c.bin], 1) << c.score;
  }
}

// -O 1: the second score of a bin raises min_score to the top of the bin,
// only when it is lower; messages go to standard error.
TEST(OutputLimit, RaisesOnlyALowerThreshold) {
  RunContext context;
  context.settings.max_output = 1;
  StrandResults results;
  results.min_score = 600;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  apply_output_limit(context, results, 300);
  apply_output_limit(context, results, 300);  // bin 9 over the limit, but 600 >= 511
  EXPECT_EQ(results.min_score.load(), 600);
  results.min_score = 40;
  apply_output_limit(context, results, 40);
  apply_output_limit(context, results, 50);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n* Warning : \"-O limit reached => increasing score threshold\" \n"
            "the score threshold is now = 63\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(results.min_score.load(), 63);
  EXPECT_EQ(results.score_bins[6], 2);
}

}  // namespace
}  // namespace vesk
