#include "group/avl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/fatal.h"

namespace vesk {
namespace {

// A tree whose entries are made the way grouping makes them, from alignments whose
// diagonal is the key.
struct AvlFixture : testing::Test {
  AvlTree tree;
  std::deque<Alignment> mas;  // stable addresses

  Alignment* ma_on(int32_t key) {
    Alignment& m = mas.emplace_back();
    m.end2 = 1000000;
    m.end1 = m.end2 + key;
    return &m;
  }

  // Enters a new alignment on diagonal key and returns its cell.
  MaCell* insert(int32_t key) {
    Alignment* m = ma_on(key);
    DiagEntry* nearest = avl_find_nearest(tree, key);
    DiagEntry* entry = avl_probe(tree, key);
    if (entry->cells.head == nullptr) return new_data(entry, nearest, m);
    return queue_push_sorted(entry->cells, m);
  }

  // Removes the cell of m, as grouping does.
  void remove(Alignment* m) { free_cell(tree_q_delete(tree, m)); }

  // Removes the first alignment of the entry with key.
  void remove_key(int32_t key) {
    DiagEntry* entry = avl_find_nearest(tree, key);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->key, key);
    remove(entry->cells.head->ma);
  }

  void TearDown() override {
    while (tree.root != nullptr) remove(tree.root->data.cells.head->ma);
  }
};

// Height of the subtree; checks keys, balances and cell lists on the way
// and appends the keys in order.
int checked_height(const AvlNode* n, std::vector<int32_t>& keys) {
  if (n == nullptr) return 0;
  const int left = checked_height(n->link[0], keys);
  keys.push_back(n->data.key);
  const int right = checked_height(n->link[1], keys);
  EXPECT_EQ(n->balance, right - left) << "key " << n->data.key;
  EXPECT_LE(std::abs(right - left), 1) << "key " << n->data.key;
  EXPECT_NE(n->data.cells.head, nullptr) << "key " << n->data.key;
  return 1 + std::max(left, right);
}

// Checks the AVL invariants and the key-order thread against the expected
// keys.
void expect_valid(const AvlTree& tree, const std::set<int32_t>& expected) {
  std::vector<int32_t> keys;
  checked_height(tree.root, keys);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()) &&
              std::adjacent_find(keys.begin(), keys.end()) == keys.end());
  EXPECT_EQ(keys, std::vector<int32_t>(expected.begin(), expected.end()));

  std::vector<int32_t> threaded;
  const DiagEntry* first = expected.empty() ? nullptr : avl_find_nearest(tree, *expected.begin());
  const DiagEntry* previous = nullptr;
  for (const DiagEntry* e = first; e != nullptr; previous = e, e = e->next) {
    EXPECT_EQ(e->prev, previous);
    threaded.push_back(e->key);
  }
  EXPECT_EQ(threaded, keys);
}

TEST_F(AvlFixture, FindNearestPrefersTheKeyThenBelowThenAbove) {
  EXPECT_EQ(avl_find_nearest(tree, 20), nullptr);
  for (int32_t key : {10, 20, 30}) insert(key);
  const struct {
    int32_t key, nearest;
  } cases[] = {{20, 20}, {25, 20}, {5, 10}, {35, 30}, {10, 10}, {15, 10}};
  for (const auto& c : cases) {
    const DiagEntry* e = avl_find_nearest(tree, c.key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, c.nearest) << "key " << c.key;
  }
}

TEST_F(AvlFixture, IncreasingInsertionsGiveAPerfectTree) {
  std::set<int32_t> keys;
  for (int32_t key = 1; key <= 7; ++key) {
    insert(key);
    keys.insert(key);
    expect_valid(tree, keys);
  }
  ASSERT_NE(tree.root, nullptr);
  EXPECT_EQ(tree.root->data.key, 4);
  EXPECT_EQ(tree.root->link[0]->data.key, 2);
  EXPECT_EQ(tree.root->link[1]->data.key, 6);
  std::vector<int32_t> in_order;
  EXPECT_EQ(checked_height(tree.root, in_order), 3);

  // Probing a present key hands back its entry and changes nothing.
  DiagEntry* five = avl_find_nearest(tree, 5);
  EXPECT_EQ(avl_probe(tree, 5), five);
  EXPECT_EQ(five->cells.head->ma->end1 - five->cells.head->ma->end2, 5);
  expect_valid(tree, keys);

  // New extremes are threaded first and last.
  insert(0);
  insert(8);
  keys.insert({0, 8});
  expect_valid(tree, keys);
  EXPECT_EQ(avl_find_nearest(tree, 0)->prev, nullptr);
  EXPECT_EQ(avl_find_nearest(tree, 8)->next, nullptr);
}

TEST_F(AvlFixture, DeletingANodeWithTwoChildrenPromotesItsSuccessor) {
  std::set<int32_t> keys;
  for (int32_t key = 1; key <= 7; ++key) {
    insert(key);
    keys.insert(key);
  }
  remove_key(4);  // the root: its successor 5 takes its place
  keys.erase(4);
  expect_valid(tree, keys);
  EXPECT_EQ(tree.root->data.key, 5);
  EXPECT_EQ(avl_find_nearest(tree, 3)->next->key, 5);
  EXPECT_EQ(avl_find_nearest(tree, 5)->prev->key, 3);

  remove_key(2);  // children 1 and 3
  keys.erase(2);
  expect_valid(tree, keys);
  EXPECT_EQ(tree.root->link[0]->data.key, 3);
  EXPECT_EQ(avl_find_path(tree, 2), nullptr);
}

TEST_F(AvlFixture, TreeQDeleteKeepsTheEntryUntilItsLastCellLeaves) {
  insert(10);
  MaCell* first = insert(20);
  MaCell* second = insert(20);
  insert(30);
  Alignment* a = first->ma;
  Alignment* b = second->ma;

  remove(a);
  DiagEntry* twenty = avl_find_nearest(tree, 20);
  ASSERT_EQ(twenty->key, 20);
  EXPECT_EQ(twenty->cells.head->ma, b);
  EXPECT_EQ(twenty->cells.head, twenty->cells.tail);

  remove(b);
  expect_valid(tree, {10, 30});
  EXPECT_EQ(avl_find_nearest(tree, 10)->next->key, 30);

  testing::internal::CaptureStderr();
  EXPECT_EQ(tree_q_delete(tree, b), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"tree_q_delete() searched element not found : data empty\" \n");
}

TEST_F(AvlFixture, RandomInsertionsAndDeletionsKeepTheInvariants) {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int32_t> pick(-300, 300);
  std::set<int32_t> keys;
  for (int step = 0; step < 4000; ++step) {
    const int32_t key = pick(random);
    if (keys.count(key) != 0) {
      remove_key(key);
      keys.erase(key);
    } else {
      insert(key);
      keys.insert(key);
    }
    expect_valid(tree, keys);

    // Nearest entry: the key, else the largest below, else the smallest above.
    const int32_t probe = pick(random);
    const DiagEntry* nearest = avl_find_nearest(tree, probe);
    auto above = keys.lower_bound(probe);
    if (keys.empty()) {
      EXPECT_EQ(nearest, nullptr);
    } else {
      const int32_t want = (above != keys.end() && *above == probe) ? probe
                           : above != keys.begin()                  ? *std::prev(above)
                                                                    : *above;
      ASSERT_NE(nearest, nullptr);
      EXPECT_EQ(nearest->key, want);
    }
    if (HasFailure()) FAIL() << "after step " << step << " (key " << key << ")";
  }
}

// A degenerate chain of nodes (every balance 0) that no AVL operation could
// build: the path stack must refuse to grow past its bound.
TEST(AvlHeight, PathsBeyondTheStackBoundAreFatal) {
  constexpr int CHAIN = 300;
  AvlTree tree;
  std::vector<AvlNode*> nodes;
  for (int i = 0; i < CHAIN; ++i) {
    AvlNode* n = new_avl_node();
    n->data.key = i;
    if (!nodes.empty()) nodes.back()->link[1] = n;
    nodes.push_back(n);
  }
  tree.root = nodes.front();

  auto fatal_text = [](auto operation) -> std::string {
    try {
      operation();
    } catch (const Fatal& failure) {
      EXPECT_EQ(failure.status, FAILURE_STATUS);
      return failure.text;
    }
    return "no failure";
  };
  EXPECT_EQ(fatal_text([&] { avl_probe(tree, CHAIN); }),
            "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n");
  EXPECT_EQ(fatal_text([&] { avl_find_path(tree, CHAIN); }),
            "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n");
  // Within the bound both work.
  EXPECT_NE(avl_find_path(tree, 100), nullptr);
  EXPECT_EQ(tree.found, nodes[100]);
  for (AvlNode* n : nodes) delete n;
}

}  // namespace
}  // namespace vesk
