#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "align/features.h"
#include "align/ma_builder.h"
#include "core/strand.h"
#include "stats/low_complexity.h"

namespace vesk {
namespace {

using testing::codes;
using testing::make_context;
using testing::make_ma;
using testing::new_ma;

TEST(TrinucleotideEntropy, BitsOfTheCountedDistribution) {
  std::array<uint32_t, 64> counts{};
  EXPECT_EQ(trinucleotide_entropy(counts), 0.0);
  counts[5] = 8;
  EXPECT_EQ(trinucleotide_entropy(counts), 0.0);
  counts[9] = 8;
  EXPECT_DOUBLE_EQ(trinucleotide_entropy(counts), 1.0);
  // 64 equal counts spread evenly over the words: log2(64) = 6 bits, the largest value possible.
  counts.fill(3);
  EXPECT_NEAR(trinucleotide_entropy(counts), 6.0, 1e-12);
}

TEST(WordPairInformation, BackgroundForDifferentWordsObservedFrequencyForEqualOnes) {
  IntTable n = make_int_table(64, 64);
  std::vector<double> background(64 * 64, 0.0);
  EXPECT_EQ(word_pair_information(n, background), 0.0);
  n[1][1] = 1;
  n[1][2] = 3;                   // only the presence of a differing pair counts
  background[64 * 1 + 1] = 0.9;  // unused: equal words use their frequency
  background[64 * 1 + 2] = 0.25;
  // The total is 1 + 3 = 4, so the equal pair has frequency 1/4 and gives 0.25 x -2; the differing
  // pair gives the same from its background, -1 in all.
  const double expected = (0.25 * std::log(0.25) + 0.25 * std::log(0.25)) / std::log(2.0);
  EXPECT_DOUBLE_EQ(word_pair_information(n, background), expected);
  // A differing pair without background probability adds nothing (its
  // logarithm would be undefined); it still counts in the total.
  n[3][4] = 4;
  // The total is now 8: the equal pair falls to 1/8 and gives -0.375, the differing one still
  // -0.5, so -0.875.
  const double with_zero = (0.125 * std::log(0.125) + 0.25 * std::log(0.25)) / std::log(2.0);
  EXPECT_DOUBLE_EQ(word_pair_information(n, background), with_zero);
  EXPECT_TRUE(std::isfinite(word_pair_information(n, {})));
}

class Filtering : public ::testing::Test {
 protected:
  Filtering() {
    counts.tri_pair = make_int_table(64, 64);
    results.min_score = MIN_SCORE;
  }
  // Frees only what is still linked from the head; alignments that the filter unlinks are out of
  // reach here.
  ~Filtering() override { free_alignment_list(list.head); }

  // Relies on a null tail for an empty list: the first alignment becomes the head, later ones hang
  // on the last.
  void append(Alignment* ma) {
    (list.tail ? list.tail->next : list.head) = ma;
    list.tail = ma;
  }
  void filter() { filter_alignments(*context, results, query.data(), text.data(), text_starts); }

  static constexpr int32_t MIN_SCORE = 10;
  std::unique_ptr<RunContext> context = make_context(2);
  StrandResults results;
  // An alias into results, so it has to be declared after it.
  AlignmentList& list = results.alignments;
  TrinucleotideCounts counts;
  std::vector<uint8_t> query = codes("AAAAAAAAAA");
  // Chunk 0 is all G, chunk 1 all A.
  std::vector<uint8_t> text = codes("GGGGGGGGGGAAAAAAAAAA");
  // Alignment coordinates count from the start of their chunk: text position 0 in chunk 1 is
  // text[10].
  std::vector<int32_t> text_starts = {0, 10};
};

TEST_F(Filtering, TenMatchingAHaveNoEntropy) {
  const auto ma = make_ma(0, 0, 10, 10, {{0, 0, 10}});
  const std::vector<uint8_t> seq2 = codes("AAAAAAAAAA");
  // True means drop. Ten letters hold 10 - 2 = 8 overlapping words, all AAA, hence zero entropy.
  EXPECT_TRUE(alignment_features(*context, MIN_SCORE, counts, *ma, query.data(), seq2.data()));
  constexpr int AAA = 0;
  EXPECT_EQ(counts.tri1[AAA], 8u);
  EXPECT_EQ(counts.tri2[AAA], 8u);
  EXPECT_EQ(counts.tri_match[AAA], 8u);
  EXPECT_EQ(ma->entropy, 0.0f);
  EXPECT_EQ(ma->mutual_information, 0.0f);
  for (int32_t v : counts.tri_pair.values) ASSERT_EQ(v, 0);  // AAA never pairs

  // Entropy 0 is not below a minimum of 0, so the same alignment is now kept.
  context->settings.entropy_min = 0.0;
  EXPECT_FALSE(alignment_features(*context, MIN_SCORE, counts, *ma, query.data(), seq2.data()));
  EXPECT_EQ(counts.tri1[AAA], 8u);  // the tables start again from zero
}

TEST_F(Filtering, ScoreNotAboveTheMinimumDropsBeforeAnyStatistics) {
  const auto ma = make_ma(0, 0, 10, 10, {{0, 0, 10}}, 10);
  ma->ts = 77;
  counts.tri1[3] = 5;
  // With the entropy test disarmed, only the score, 10 against a minimum of 10, can cause the
  // drop.
  context->settings.entropy_min = 0.0;
  EXPECT_TRUE(alignment_features(*context, MIN_SCORE, counts, *ma, query.data(), query.data()));
  EXPECT_EQ(ma->ts, 77);
  EXPECT_EQ(counts.tri1[3], 5u);
}

TEST_F(Filtering, DroppedAlignmentsLeaveTheListInOrder) {
  context->settings.entropy_min = 0.0;
  Alignment* low = new_ma(0, 0, 10, 10, {{0, 0, 10}}, 5);
  Alignment* kept1 = new_ma(0, 0, 10, 10, {{0, 0, 10}}, 50);
  Alignment* equal = new_ma(0, 0, 10, 10, {{0, 0, 10}}, 10);
  Alignment* kept2 = new_ma(0, 0, 10, 10, {{0, 0, 10}}, 60);
  // Drops fall at the head, in the middle and at the end, so the tail must move back to kept2.
  Alignment* last = new_ma(0, 0, 10, 10, {{0, 0, 10}}, 1);
  kept1->text_chunk = 1;  // statistics read the alignment's own text chunk
  for (Alignment* ma : {low, kept1, equal, kept2, last}) append(ma);
  filter();
  ASSERT_EQ(list.head, kept1);
  EXPECT_EQ(kept1->next, kept2);
  EXPECT_EQ(kept2->next, nullptr);
  EXPECT_EQ(list.tail, kept2);
  EXPECT_EQ(kept1->tv + kept1->ts, 0);
  EXPECT_EQ(kept2->ts, 10);  // chunk 0: A against G
}

TEST_F(Filtering, EveryAlignmentDroppedEmptiesTheList) {
  for (int k = 0; k < 3; ++k) append(new_ma(0, 0, 10, 10, {{0, 0, 10}}, 50));
  // The middle alignment stays on chunk 0.
  list.head->text_chunk = list.tail->text_chunk = 1;
  filter();  // ten A: entropy 0 is below 2.80
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
}

// Many alignments of every kind (kept, dropped by score, dropped for low
// entropy, on both text chunks): the filter keeps the same ones, in the
// same order and with the same features, on one thread and on several.
TEST_F(Filtering, SameResultOnAnyNumberOfThreads) {
  std::mt19937 random(11);
  const auto random_codes = [&](std::size_t n, bool repetitive) {
    std::vector<uint8_t> out(n);
    for (uint8_t& c : out) c = static_cast<uint8_t>(repetitive ? random() % 2 : random() % 4);
    return out;
  };
  query = random_codes(2000, false);
  text = query;  // chunk 0: the query with a tenth of its letters changed
  for (uint8_t& c : text)
    if (random() % 10 == 0) c = static_cast<uint8_t>(random() % 4);
  const std::vector<uint8_t> repeats = random_codes(2000, true);
  text.insert(text.end(), repeats.begin(), repeats.end());
  text_starts = {0, 2000};
  using Kept = std::tuple<int32_t, int32_t, int32_t, float, float, int32_t, int32_t>;
  const auto filtered = [&](int32_t threads) {
    std::mt19937 draws(5);
    for (int k = 0; k < 1000; ++k) {
      const auto size = static_cast<int32_t>(20 + draws() % 300);
      const auto q = static_cast<int32_t>(draws() % (2000 - 320));
      const int32_t chunk = draws() % 4 == 0 ? 1 : 0;  // 1: low entropy
      const auto t = chunk == 0 ? q : static_cast<int32_t>(draws() % (2000 - 320));
      const auto score = static_cast<int32_t>(draws() % 100);
      Alignment* ma = new_ma(q, t, q + size, t + size, {{q, t, size}}, score);
      ma->text_chunk = chunk;
      append(ma);
    }
    context->strand_processors = threads;
    filter();
    std::vector<Kept> kept;
    for (const Alignment* ma = list.head; ma != nullptr; ma = ma->next)
      kept.emplace_back(ma->begin1, ma->begin2, ma->score, ma->entropy, ma->mutual_information,
                        ma->ts, ma->tv);
    if (!kept.empty()) {
      EXPECT_EQ(list.tail->next, nullptr);
      EXPECT_EQ(list.tail->begin1, std::get<0>(kept.back()));
    }
    free_alignment_list(list.head);
    list = AlignmentList{};
    return kept;
  };
  const std::vector<Kept> one = filtered(1);
  EXPECT_GT(one.size(), 100u);
  EXPECT_LT(one.size(), 800u);
  for (const int32_t threads : {2, 7, 16}) EXPECT_EQ(filtered(threads), one) << threads;
}

}  // namespace
}  // namespace vesk
