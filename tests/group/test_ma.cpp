/*
 * Checks the building blocks of alignment grouping on small hand-made data: cutting a run of
 * tuples out of a list to form an alignment, keeping alignments in a doubly linked queue ordered
 * by end2, and keeping small ranked tables of links between queue cells. A link is stored twice,
 * in the customer table of the earlier cell and in the producer table of the later one, and the
 * table tests follow how evictions keep both copies in step. Fixtures own the data and release in
 * TearDown whatever a test leaves linked. Warnings are checked by capturing standard error around
 * the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/alignment.h"
#include "group/ma_queue.h"

namespace vesk {
namespace {

constexpr int32_t DIAG_OFFSET = 100;

// A chain of five tuples t[0..4] in one tuple list, and an alignment list.
struct CreateMATest : testing::Test {
  TupleList owner;
  Tuple* t[5] = {};
  const ChainOrigin origin{1, 3, 2, DIAG_OFFSET};  // reverse, query chunk 3, text chunk 2
  AlignmentList list;

  void SetUp() override {
    // Built from the back because each tuple is pushed at the head; the list then reads t[0] to
    // t[4], with diagonals 100 to 104.
    for (int i = 4; i >= 0; --i) {
      t[i] = create_tuple(10 * (i + 1), DIAG_OFFSET + i, 5);
      t[i]->next = owner.first;
      owner.first = t[i];
    }
  }
  void TearDown() override {
    // By the end of the test a tuple hangs either from an alignment or from owner, never from
    // both, so the two calls together cover all five.
    free_alignment_list(list.head);
    free_tuple_chain(owner.first);
  }
};

TEST_F(CreateMATest, CutsChainsAndAppendsToTheAlignmentList) {
  // The list's head run: the list now starts after it.
  Alignment* a = create_alignment({1, 2, 30, 31}, 77, {owner, nullptr, t[0], t[1]}, origin, list);
  EXPECT_EQ(owner.first, t[2]);
  EXPECT_EQ(a->tuples, t[0]);
  EXPECT_EQ(t[1]->next, nullptr);
  EXPECT_EQ(list.head, a);
  EXPECT_EQ(list.tail, a);

  // A run in the middle, then the run that ends the list.
  Alignment* b = create_alignment({0, 0, 1, 1}, 5, {owner, t[2], t[3], t[3]}, origin, list);
  // Cutting t[3] out joins its neighbours: t[2], passed as the predecessor, now points to t[4].
  EXPECT_EQ(t[2]->next, t[4]);
  EXPECT_EQ(t[3]->next, nullptr);
  Alignment* c = create_alignment({0, 0, 1, 1}, 6, {owner, t[2], t[4], t[4]}, origin, list);
  // t[4] was last, so its predecessor becomes the end of the list and t[2] is the only tuple left
  // in owner.
  EXPECT_EQ(t[2]->next, nullptr);
  EXPECT_EQ(owner.first, t[2]);
  EXPECT_EQ(list.head, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, c);
  EXPECT_EQ(list.tail, c);
  EXPECT_EQ(c->next, nullptr);

  // Only the tuples taken over are re-based.
  EXPECT_EQ(t[0]->diag, 0);
  // The origin's offset is subtracted once: 101 - 100 = 1.
  EXPECT_EQ(t[1]->diag, 1);
  EXPECT_EQ(t[2]->diag, DIAG_OFFSET + 2);
  EXPECT_EQ(t[3]->diag, 3);
  EXPECT_EQ(t[4]->diag, 4);

  EXPECT_EQ(a->begin1, 1);
  EXPECT_EQ(a->begin2, 2);
  EXPECT_EQ(a->end1, 30);
  EXPECT_EQ(a->end2, 31);
  EXPECT_EQ(a->score, 77);
  EXPECT_EQ(a->reverse, 1);
  EXPECT_EQ(a->text_chunk, 2);
  EXPECT_EQ(a->query_chunk, 3);
  EXPECT_EQ(a->entropy, 0.0f);
  EXPECT_EQ(a->mutual_information, 0.0f);
  EXPECT_EQ(a->ts + a->tv, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a->mutations1[i] + a->mutations2[i], 0);
  for (int32_t g : a->gap_counts) EXPECT_EQ(g, 0);
}

// Queues of alignments that carry only an end2.
struct MAQueueTest : testing::Test {
  // Cells point into this vector, so it must be filled before the first push and not resized while
  // the queue holds cells.
  std::vector<Alignment> mas;
  MaQueue q;

  // Frees only the cells; the alignments belong to mas. The loop ends because popping an empty
  // queue returns null.
  void TearDown() override {
    while (MaCell* cell = queue_pop(q)) free_cell(cell);
  }
  void push_all() {
    for (Alignment& ma : mas) queue_push_sorted(q, &ma);
  }
  // Indexes of the alignments from head to tail, checking the backward links.
  std::vector<int> order() const {
    std::vector<int> out;
    const MaCell* prev = nullptr;
    for (const MaCell* c = q.head; c != nullptr; prev = c, c = c->next) {
      EXPECT_EQ(c->prev, prev);
      // The pointer difference is an index only because every queued alignment is an element of
      // mas.
      out.push_back(static_cast<int>(c->ma - mas.data()));
    }
    // After the walk prev is the last cell, or null for an empty queue, and tail must agree in
    // both cases.
    EXPECT_EQ(q.tail, prev);
    return out;
  }
  static std::vector<Alignment> with_end2(std::vector<int32_t> ends) {
    std::vector<Alignment> out(ends.size());
    for (size_t i = 0; i < ends.size(); ++i) out[i].end2 = ends[i];
    return out;
  }
};

TEST_F(MAQueueTest, PushKeepsEnd2OrderAndPushOrderOnTies) {
  mas = with_end2({5, 7, 7, 3, 7, 6});
  push_all();
  // The end2 values read 3, 5, 6, 7, 7, 7; the three sevens keep their push order 1, 2, 4.
  EXPECT_EQ(order(), (std::vector<int>{3, 0, 5, 1, 2, 4}));
  const MaCell* head = q.head;
  // A plain push allocates no link tables; code that needs them attaches them to the cell itself.
  EXPECT_EQ(head->customer, nullptr);
  EXPECT_EQ(head->producer, nullptr);
}

TEST_F(MAQueueTest, PopAndExtractUnlinkAndFixEnds) {
  mas = with_end2({1, 2, 3, 4});
  push_all();
  // Removal is tried at the tail, in the middle and at the head, then on the sole remaining cell.
  // A removed cell belongs to the caller, who frees it.
  MaCell* last = queue_extract(q, &mas[3]);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->ma, &mas[3]);
  free_cell(last);
  MaCell* middle = queue_extract(q, &mas[1]);
  free_cell(middle);
  EXPECT_EQ(order(), (std::vector<int>{0, 2}));
  MaCell* first = queue_pop(q);
  EXPECT_EQ(first->ma, &mas[0]);
  free_cell(first);
  EXPECT_EQ(order(), (std::vector<int>{2}));
  free_cell(queue_pop(q));
  // Removing the sole cell must reset both ends, or a later push would link to freed memory.
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
  EXPECT_EQ(queue_pop(q), nullptr);
}

TEST_F(MAQueueTest, ExtractOfMissingMAWarnsAndReturnsNull) {
  mas = with_end2({1, 2});
  queue_push_sorted(q, &mas[0]);
  testing::internal::CaptureStderr();
  EXPECT_EQ(queue_extract(q, &mas[1]), nullptr);
  // The whole text is compared, including the space before the newline, so rewording the warning
  // breaks this test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"queue_extract_MA() : missing MA in the queue\" \n");
  EXPECT_EQ(order(), (std::vector<int>{0}));
}

// Cells with both tables: cell 0 is the owner under test, cells 1 to 5 its
// partners.
struct MATableTest : testing::Test {
  MaCell cells[6];

  void SetUp() override {
    for (MaCell& c : cells) {
      // Both tables are needed in every cell, since an eviction from one cell's table also edits
      // its partner's.
      c.customer = new LinkTable;
      c.producer = new LinkTable;
    }
  }
  void TearDown() override {
    for (MaCell& c : cells) {
      delete c.customer;
      delete c.producer;
    }
  }
  // Links a to b (b follows a) on both sides.
  void link(MaCell& a, MaCell& b, int32_t value) {
    // The last argument is the cell owning the table. A failed ASSERT returns from this helper
    // only; the calling test carries on.
    ASSERT_EQ(link_table_insert(*a.customer, &b, value, &a), 1);
    ASSERT_EQ(link_table_insert(*b.producer, &a, value, &b), 1);
  }
  static void expect_table(const LinkTable& t, std::vector<const MaCell*> elems,
                           std::vector<int32_t> values) {
    // Must stop here on a mismatch, because the loop below indexes elems and values up to t.count.
    ASSERT_EQ(t.count, static_cast<int32_t>(elems.size()));
    for (int i = 0; i < LINK_TABLE_SIZE; ++i) {
      const bool used = i < t.count;
      // Slots past count must be null and zero, so a deletion or eviction has to wipe the slot it
      // vacates.
      EXPECT_EQ(t.elem[i], used ? elems[i] : nullptr) << i;
      EXPECT_EQ(t.value[i], used ? values[i] : 0) << i;
    }
  }
};

TEST_F(MATableTest, InsertKeepsBestFirstAndOlderFirstOnTies) {
  LinkTable& t = *cells[0].customer;
  link_table_insert(t, &cells[1], 20, &cells[0]);
  link_table_insert(t, &cells[2], 30, &cells[0]);
  link_table_insert(t, &cells[3], 20, &cells[0]);
  link_table_insert(t, &cells[4], 40, &cells[0]);
  expect_table(t, {&cells[4], &cells[2], &cells[1], &cells[3]}, {40, 30, 20, 20});
}

TEST_F(MATableTest, FullCustomerTableRefusesEqualAndEvictsWeakestWithItsMirror) {
  link(cells[0], cells[1], 40);
  link(cells[0], cells[2], 30);
  link(cells[0], cells[3], 20);
  link(cells[0], cells[4], 10);
  LinkTable& t = *cells[0].customer;

  // Four links fill the table. A newcomer must beat the weakest value, so 10 against 10 returns 0
  // and both sides stay as they were.
  EXPECT_EQ(link_table_insert(t, &cells[5], 10, &cells[0]), 0);
  expect_table(t, {&cells[1], &cells[2], &cells[3], &cells[4]}, {40, 30, 20, 10});
  expect_table(*cells[4].producer, {&cells[0]}, {10});

  // 35 beats 10: cells[4] is evicted, its producer entry for cells[0] goes too, and the newcomer
  // lands between 40 and 30.
  EXPECT_EQ(link_table_insert(t, &cells[5], 35, &cells[0]), 1);
  expect_table(t, {&cells[1], &cells[5], &cells[2], &cells[3]}, {40, 35, 30, 20});
  expect_table(*cells[4].producer, {}, {});
  expect_table(*cells[3].producer, {&cells[0]}, {20});
}

TEST_F(MATableTest, FullProducerTableEvictionLeavesTheCustomerSide) {
  for (int i = 1; i <= 4; ++i) link(cells[i], cells[0], 10 * i);
  EXPECT_EQ(link_table_insert(*cells[0].producer, &cells[5], 25, &cells[0]), 1);
  expect_table(*cells[0].producer, {&cells[4], &cells[3], &cells[5], &cells[2]}, {40, 30, 25, 20});
  // cells[1], the weakest producer at 10, is evicted by 25, and its customer entry for cells[0] is
  // removed with it.
  expect_table(*cells[1].customer, {}, {});
  expect_table(*cells[2].customer, {&cells[0]}, {20});
}

TEST_F(MATableTest, EvictionFromAForeignTableWarnsAndMirrorsNothing) {
  // Holds the same links as the customer table of cells[0] but is neither of that cell's own
  // tables, though cells[0] is passed as owner.
  LinkTable foreign;
  for (int i = 1; i <= 4; ++i) {
    link(cells[0], cells[i], 10 * i);
    link_table_insert(foreign, &cells[i], 10 * i, &cells[0]);
  }
  testing::internal::CaptureStderr();
  // The insertion still succeeds and evicts cells[1] from foreign; only the mirror step is
  // skipped, so the producer entry of cells[1] survives.
  EXPECT_EQ(link_table_insert(foreign, &cells[5], 50, &cells[0]), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"table_MA_insert() : missing l in concurrent list\" \n");
  expect_table(foreign, {&cells[5], &cells[4], &cells[3], &cells[2]}, {50, 40, 30, 20});
  expect_table(*cells[1].producer, {&cells[0]}, {10});
}

TEST_F(MATableTest, DeleteOfTheBestOfThreeShiftsTheRest) {
  LinkTable& t = *cells[0].customer;
  for (int i = 1; i <= 3; ++i) link_table_insert(t, &cells[i], 10 * i, &cells[0]);
  EXPECT_EQ(link_table_delete(t, &cells[3]), 1);
  // The two weaker links move up one slot, and the third slot must be cleared.
  expect_table(t, {&cells[2], &cells[1]}, {20, 10});
}

TEST_F(MATableTest, DeleteOfAMissingElementWarnsAndChangesNothing) {
  LinkTable& t = *cells[0].customer;
  link_table_insert(t, &cells[1], 10, &cells[0]);
  link_table_insert(t, &cells[2], 20, &cells[0]);
  testing::internal::CaptureStderr();
  // The result is 1 even when nothing was found, so only the warning tells the two cases apart.
  EXPECT_EQ(link_table_delete(t, &cells[3]), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"table_MA_delete() element not found\" \n");
  expect_table(t, {&cells[2], &cells[1]}, {20, 10});

  link_table_clear(t);
  expect_table(t, {}, {});
}

}  // namespace
}  // namespace vesk
