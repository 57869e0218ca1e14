#include "output/ordering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "core/context.h"
#include "output/ma_lists.h"

namespace vesk {
namespace {

using testing_support::ids;
using testing_support::ListOwner;
using testing_support::MAFields;
using testing_support::make_list;

// A context with a first file of two chunks (100 and 50 codes) and a second
// file of three chunks; the sort code is set per test.
class Ordering : public ::testing::Test {
 protected:
  Ordering() {
    first.chunksize = {100, 50};
    first.nbchunks = 2;
    second.nbchunks = 3;
    second.chunksize = {10, 10, 10};
    context.first_file = &first;
    context.second_file = &second;
    set_sort(0);
  }
  void set_sort(int32_t code) {
    context.settings.sort_code = code;
    context.settings.sort_class = code / 10;
    context.settings.sort_criterion = code % 10;
  }
  SortOrder order() const { return make_sort_order(context); }

  SequenceData first, second;
  RunContext context;
};

TEST_F(Ordering, CriterionKeys) {
  Alignment ma{};
  ma.score = 50;
  ma.entropy = 1.9876f;
  ma.mutual_information = -0.5f;
  ma.begin1 = 10;
  ma.end1 = 20;
  ma.begin2 = 30;
  ma.end2 = 70;
  ma.ts = 1;
  ma.tv = 2;
  ma.gap_counts[0] = 3;
  ma.gap_counts[1] = 2;
  ma.gap_counts[2] = 1;
  ma.query_chunk = 1;
  struct Case {
    int32_t criterion;
    int32_t key;
  };
  const Case cases[] = {
      {0, 50},
      {1, 1987},  // 1000 x 1.9876, truncated
      {2, -500},  // mutual information is kept signed
      {3, 99},    // 50 x 1.9876 = 99.38
      {4, 30},    // forward: chunk length 50 - end1 20
      {5, INT32_MAX - 30},
      {6, 1000 - 6000 / 42},  // (ts + tv + G) / (gap_counts[1] + L2)
      {7, 1000 - 5000 / 10},  // (ts + tv + gap_counts[1]) / L1
      {8, 1000 - 4000 / 40},  // (ts + tv + gap_counts[2]) / L2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sort_key_function(c.criterion)(order().data, ma), c.key)
        << "criterion " << c.criterion;
  }
  ma.reverse = 1;
  EXPECT_EQ(sort_key_function(4)(order().data, ma), 10) << "reverse: begin1";
}

// Keys 6 to 8 on alignments whose divisor is zero are 0, not a fault;
// a negative length in key 7 counts by its absolute value.
TEST_F(Ordering, IdentityKeysWithEmptyDivisorAreZero) {
  Alignment ma{};
  ma.ts = 3;
  ma.begin1 = ma.end1 = 5;
  ma.begin2 = ma.end2 = 7;
  for (int32_t criterion : {6, 7, 8})
    EXPECT_EQ(sort_key_function(criterion)(order().data, ma), 0) << "criterion " << criterion;
  ma.begin1 = 25;
  ma.end1 = 5;
  EXPECT_EQ(sort_key_function(7)(order().data, ma), 1000 - 3000 / 20);
  // 1000 x differences beyond 32 bits neither overflows nor wraps.
  ma.ts = 3000000;
  ma.end2 = ma.begin2 + 4000000;
  EXPECT_EQ(sort_key_function(8)(order().data, ma), 250);
  ma.entropy = 6.0f;
  ma.score = INT32_MAX;
  EXPECT_EQ(sort_key_function(3)(order().data, ma), INT32_MAX);
}

TEST_F(Ordering, GroupKeys) {
  Alignment ma{};
  ma.query_chunk = 1;
  ma.text_chunk = 2;
  const KeyData data = order().data;
  for (int32_t c : {0, 1, 2, 3}) EXPECT_EQ(group_key_function(c)(data, ma), 0);
  for (int32_t c : {4, 6}) EXPECT_EQ(group_key_function(c)(data, ma), 1);
  for (int32_t c : {5, 7}) EXPECT_EQ(group_key_function(c)(data, ma), 2);
  EXPECT_EQ(group_key_function(8)(data, ma), 3 * 2 + 1);
}

// Against a stable sort by the low 31 bits, descending, on random keys of
// both signs with many repeats.
TEST_F(Ordering, RadixSortIsAStableSortOnTheLow31Bits) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> few(-3, 3);
  ListOwner owner;
  std::vector<std::pair<int32_t, int32_t>> expected;  // key, id
  AlignmentList& list = owner.list;
  for (int32_t id = 0; id < 500; ++id) {
    const int32_t key = id % 2 == 0 ? any(random) : few(random);
    AlignmentList one = make_list({MAFields{id, key}});
    if (list.head == nullptr) {
      list = one;
    } else {
      list.tail->next = one.head;
      list.tail = one.tail;
    }
    expected.emplace_back(key, id);
  }
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return (a.first & INT32_MAX) > (b.first & INT32_MAX);
  });
  list = radix_sort(order(), list.head, list.tail, RADIX_TOP_BIT, false);
  std::vector<int32_t> expected_ids;
  for (const auto& e : expected) expected_ids.push_back(e.second);
  EXPECT_EQ(ids(list), expected_ids);
}

TEST_F(Ordering, RadixSortIgnoresTheSignBit) {
  // INT32_MIN has no bit below the sign set: it ties with 0 and keeps its
  // place; -1 has every low bit set and goes first.
  ListOwner owner{make_list({{1, 0}, {2, INT32_MIN}, {3, 5}, {4, -1}, {5, 0}})};
  owner.list = radix_sort(order(), owner.list.head, owner.list.tail, RADIX_TOP_BIT, false);
  EXPECT_EQ(ids(owner.list), (std::vector<int32_t>{4, 3, 1, 2, 5}));
}

TEST_F(Ordering, RadixSortOfEmptyAndSingleLists) {
  const AlignmentList empty = radix_sort(order(), nullptr, nullptr, RADIX_TOP_BIT, false);
  EXPECT_EQ(empty.head, nullptr);
  EXPECT_EQ(empty.tail, nullptr);
  ListOwner owner{make_list({{1, 3}})};
  owner.list = radix_sort(order(), owner.list.head, owner.list.tail, RADIX_TOP_BIT, true);
  EXPECT_EQ(ids(owner.list), (std::vector<int32_t>{1}));
}

// Grouped: each run of equal group key moves as one block, placed by the key
// of its first record; inside a run nothing moves.
TEST_F(Ordering, GroupedRadixSortMovesRunsAsBlocks) {
  set_sort(40);  // groups by query chunk
  ListOwner owner{make_list(
      {{1, 5, 0, 0}, {2, 9, 0, 0}, {3, 7, 0, 1}, {4, 1, 0, 1}, {5, 8, 0, 2}, {6, 7, 0, 3}})};
  owner.list = radix_sort(order(), owner.list.head, owner.list.tail, RADIX_TOP_BIT, true);
  EXPECT_EQ(ids(owner.list), (std::vector<int32_t>{5, 3, 4, 6, 1, 2}));
}

// Only head..tail is sorted and the sorted part ends with a null link; what
// follows the tail is left alone.
TEST_F(Ordering, RadixSortStopsAtTheTail) {
  ListOwner owner{make_list({{1, 1}, {2, 2}, {3, 3}, {4, 9}})};
  Alignment* third = owner.list.head->next->next;
  Alignment* fourth = third->next;
  const AlignmentList sorted = radix_sort(order(), owner.list.head, third, RADIX_TOP_BIT, false);
  EXPECT_EQ(ids(sorted), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(fourth->next, nullptr);
  sorted.tail->next = fourth;
  owner.list = AlignmentList{sorted.head, fourth};
}

TEST_F(Ordering, SortStrandAsAWholeBelowCode20) {
  set_sort(10);
  AlignmentList list = make_list({{1, 3, 0}, {2, 9, 1}, {3, 3, 0}, {4, 5, 2}});
  sort_strand(context, list);
  ListOwner owner{list};
  EXPECT_EQ(ids(owner.list), (std::vector<int32_t>{2, 4, 1, 3}));
}

TEST_F(Ordering, SortStrandSortsEachTextChunkRun) {
  set_sort(70);
  AlignmentList list =
      make_list({{1, 3, 0}, {2, 9, 0}, {3, 5, 1}, {4, 1, 2}, {5, 8, 2}, {6, 4, 2}});
  sort_strand(context, list);
  ListOwner owner{list};
  EXPECT_EQ(ids(owner.list), (std::vector<int32_t>{2, 1, 3, 5, 6, 4}));

  AlignmentList empty;
  sort_strand(context, empty);
  EXPECT_EQ(empty.head, nullptr);
  EXPECT_EQ(empty.tail, nullptr);
}

struct MergeCase {
  std::string name;
  int32_t sort_code;
  std::vector<MAFields> forward, reverse;
  std::vector<int32_t> expected;
};

TEST_F(Ordering, MergeStrands) {
  const MergeCase cases[] = {
      {"by key, reverse first on ties",
       0,
       {{1, 9}, {2, 5}, {3, 5}},
       {{11, 7}, {12, 5}, {13, 2}},
       {1, 11, 12, 2, 3, 13}},
      {"by text chunk, then key",
       20,
       {{1, 3, 0}, {2, 9, 1}},
       {{11, 5, 0}, {12, 3, 0}, {13, 8, 2}},
       {11, 12, 1, 2, 13}},
      {"forward empty", 0, {}, {{11, 1}, {12, 1}}, {11, 12}},
      {"reverse empty", 0, {{1, 1}}, {}, {1}},
      {"both empty", 0, {}, {}, {}},
  };
  for (const MergeCase& c : cases) {
    set_sort(c.sort_code);
    AlignmentList forward = make_list(c.forward);
    AlignmentList reverse = make_list(c.reverse);
    ListOwner merged{merge_strands(context, forward, reverse)};
    EXPECT_EQ(ids(merged.list), c.expected) << c.name;
    EXPECT_EQ(forward.head, nullptr) << c.name;
    EXPECT_EQ(reverse.tail, nullptr) << c.name;
  }
}

struct GlobalCase {
  std::string name;
  int32_t sort_code;
  std::vector<MAFields> global, chunk;
  std::vector<int32_t> expected;
};

TEST_F(Ordering, MergeSortMALists) {
  const GlobalCase cases[] = {
      {"class 0: by key, global first on ties",
       0,
       {{1, 9}, {2, 5}},
       {{11, 7}, {12, 5}, {13, 1}},
       {1, 11, 2, 12, 13}},
      {"class 2: by text chunk, then key",
       20,
       {{1, 9, 0}, {2, 4, 1}, {3, 6, 2}},
       {{12, 8, 1}, {11, 4, 1}, {13, 1, 3}},
       {1, 12, 2, 11, 3, 13}},
      {"class 5 merges as class 2", 50, {{1, 2, 1}}, {{11, 9, 0}}, {11, 1}},
      {"block after the tail", 10, {{1, 1, 0, 0}}, {{11, 9, 0, 1}, {12, 1, 0, 1}}, {1, 11, 12}},
      {"block before the head", 30, {{1, 1, 0, 2}}, {{11, 9, 0, 1}}, {11, 1}},
      {"block in the middle",
       70,
       {{1, 1, 0, 0}, {2, 1, 0, 2}},
       {{11, 9, 0, 1}, {12, 9, 0, 1}},
       {1, 11, 12, 2}},
      {"block before its equal chunk",
       80,
       {{1, 1, 0, 0}, {2, 1, 0, 1}},
       {{11, 9, 0, 1}},
       {1, 11, 2}},
      {"empty chunk", 0, {{1, 1}}, {}, {1}},
      {"empty global", 40, {}, {{11, 1}, {12, 2}}, {11, 12}},
  };
  for (const GlobalCase& c : cases) {
    set_sort(c.sort_code);
    ListOwner global{make_list(c.global)};
    add_chunk_results(context, global.list, make_list(c.chunk));
    EXPECT_EQ(ids(global.list), c.expected) << c.name;
  }
}

// -s 30: all alignments of query chunk 0 come before those of chunk 1, in
// whichever order the two chunk lists arrive.
TEST_F(Ordering, QueryBlocksInFileOrderWhateverTheArrivalOrder) {
  set_sort(30);
  for (bool first_chunk_first : {true, false}) {
    ListOwner global;
    AlignmentList chunk0 = make_list({{1, 2, 0, 0}, {2, 1, 1, 0}});
    AlignmentList chunk1 = make_list({{11, 9, 0, 1}, {12, 8, 2, 1}});
    add_chunk_results(context, global.list, first_chunk_first ? chunk0 : chunk1);
    add_chunk_results(context, global.list, first_chunk_first ? chunk1 : chunk0);
    EXPECT_EQ(ids(global.list), (std::vector<int32_t>{1, 2, 11, 12})) << first_chunk_first;
  }
}

TEST_F(Ordering, CorruptedBlockIsReportedAndInserted) {
  set_sort(10);
  ListOwner global{make_list({{1, 1, 0, 0}})};
  ListOwner stray{make_list({{99, 1}})};
  AlignmentList block = make_list({{11, 1, 0, 1}});
  block.tail->next = stray.list.head;
  ::testing::internal::CaptureStderr();
  add_chunk_results(context, global.list, block);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "* Warning : \"MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted\""
            " \n");
  EXPECT_EQ(ids(global.list), (std::vector<int32_t>{1, 11}));
}

// The chunk worker reorders by groups from class 5 on; the driver's last
// pass only for classes 4, 6 and 8.
TEST_F(Ordering, GroupedPassesOfTheChunkWorkerAndTheDriver) {
  struct Case {
    int32_t sort_code;
    std::vector<int32_t> chunk_pass, final_pass;
  };
  // Text chunks 0, 0, 1 and query chunks 0, 0, 1.
  const Case cases[] = {
      {30, {1, 2, 3}, {1, 2, 3}}, {40, {1, 2, 3}, {3, 1, 2}}, {50, {3, 1, 2}, {1, 2, 3}},
      {60, {3, 1, 2}, {3, 1, 2}}, {70, {3, 1, 2}, {1, 2, 3}}, {80, {3, 1, 2}, {3, 1, 2}},
  };
  for (const Case& c : cases) {
    set_sort(c.sort_code);
    ListOwner chunk{make_list({{1, 2, 0, 0}, {2, 1, 0, 0}, {3, 5, 1, 1}})};
    sort_chunk_results(context, chunk.list);
    EXPECT_EQ(ids(chunk.list), c.chunk_pass) << c.sort_code;
    ListOwner global{make_list({{1, 2, 0, 0}, {2, 1, 0, 0}, {3, 5, 1, 1}})};
    sort_global_results(context, global.list);
    EXPECT_EQ(ids(global.list), c.final_pass) << c.sort_code;
  }
}

}  // namespace
}  // namespace vesk
