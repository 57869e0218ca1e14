#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/strand.h"
#include "group/avl.h"
#include "group/regroup.h"

namespace vesk {
namespace {

constexpr int32_t DEFAULT_DELTA = 6;  // the indel bound of the default settings
constexpr int32_t TEXT_SIZE = 1000000;

// One ungapped block: its start in both sequences and its length.
struct Block {
  int32_t start1, start2, size;
};

struct Shape {
  int32_t begin1, begin2, end1, end2, score;
};

// A strand record with a hand-built alignment list, and a run context with
// the default scoring system.
struct Strand {
  RunContext context;
  SequenceData text;
  AlignmentList alignments;
  SearchCounters counters;
  GroupingArea area;

  Strand() {
    text.size = TEXT_SIZE;
    context.first_file = context.second_file = &text;
    context.delta = DEFAULT_DELTA;
  }
  ~Strand() { free_alignment_list(alignments.head); }

  // Appends an alignment with its tuple chain to the alignment list.
  Alignment* add(const Shape& s, const std::vector<Block>& blocks, int32_t chunk = 0) {
    Alignment* m = new Alignment{};
    m->begin1 = s.begin1;
    m->begin2 = s.begin2;
    m->end1 = s.end1;
    m->end2 = s.end2;
    m->score = s.score;
    m->text_chunk = chunk;
    Tuple** link = &m->tuples;
    for (const Block& b : blocks) {
      *link = create_tuple(b.start2 + b.size, b.start2 - b.start1, b.size);
      link = &(*link)->next;
    }
    if (alignments.tail != nullptr)
      alignments.tail->next = m;
    else
      alignments.head = m;
    alignments.tail = m;
    return m;
  }
  // An alignment made of one block spanning it.
  Alignment* add_block(int32_t begin1, int32_t begin2, int32_t length, int32_t score,
                       int32_t chunk = 0) {
    return add({begin1, begin2, begin1 + length, begin2 + length, score},
               {{begin1, begin2, length}}, chunk);
  }

  std::vector<Alignment*> list() const {
    std::vector<Alignment*> out;
    for (Alignment* m = alignments.head; m != nullptr; m = m->next) out.push_back(m);
    return out;
  }

  // Enters m into Q and T as a sweep does, and returns its tree cell.
  MaCell* enter(Alignment* m) {
    queue_push_sorted(area.by_end2, m);
    const int32_t key = m->end1 - m->end2;
    DiagEntry* nearest = avl_find_nearest(area.by_diagonal, key);
    DiagEntry* entry = avl_probe(area.by_diagonal, key);
    if (entry->cells.head == nullptr) return new_data(entry, nearest, m);
    MaCell* cell = queue_push_sorted(entry->cells, m);
    cell->customer = new LinkTable{};
    cell->producer = new LinkTable{};
    return cell;
  }
};

// A strand whose standard error is captured for the whole test.
struct RegroupTest : testing::Test, Strand {
  void SetUp() override { testing::internal::CaptureStderr(); }
  void TearDown() override { captured(); }

  // Standard error since the test began (read once).
  std::string captured() {
    if (!capturing_) return "";
    capturing_ = false;
    return testing::internal::GetCapturedStderr();
  }

 private:
  bool capturing_ = true;
};

std::vector<Block> blocks_of(const Alignment& m) {
  std::vector<Block> out;
  for (const Tuple* t = m.tuples; t != nullptr; t = t->next)
    out.push_back({t->end - t->diag - t->size, t->end - t->size, t->size});
  return out;
}

bool operator==(const Block& a, const Block& b) {
  return a.start1 == b.start1 && a.start2 == b.start2 && a.size == b.size;
}

// B = 100 + 80 - 16 + 0 x (-4) - 10 x 5 = 114 > 100: joined.
TEST_F(RegroupTest, JoinsTwoMAsTenPositionsApartOnOneDiagonal) {
  Alignment* left = add_block(0, 0, 50, 100);
  add_block(60, 60, 40, 80);
  regroup_strand(context, alignments, counters);

  ASSERT_EQ(list(), std::vector<Alignment*>{left});
  EXPECT_EQ(alignments.tail, left);
  EXPECT_EQ(left->score, 114);
  EXPECT_EQ(left->begin1, 0);
  EXPECT_EQ(left->end1, 100);
  EXPECT_EQ(left->end2, 100);
  EXPECT_EQ(blocks_of(*left), (std::vector<Block>{{0, 0, 50}, {60, 60, 40}}));
  EXPECT_EQ(counters.align_linked, 1);
  // Three sweeps: 1 + 2 tests, then the joined alignment again as a newcomer (1);
  // one test of the single alignment in each later sweep.
  EXPECT_EQ(counters.grouping_tests, 6);
  EXPECT_EQ(counters.align_postpros, 4);
  EXPECT_EQ(captured(), "");
}

// B = 164 - 30 x 5 = 14: no link, both kept unchanged.
TEST_F(RegroupTest, KeepsTwoMAsThirtyPositionsApart) {
  Alignment* left = add_block(0, 0, 50, 100);
  Alignment* right = add_block(80, 80, 40, 80);
  regroup_strand(context, alignments, counters);

  ASSERT_EQ(list(), (std::vector<Alignment*>{left, right}));
  EXPECT_EQ(left->score, 100);
  EXPECT_EQ(left->end2, 50);
  EXPECT_EQ(blocks_of(*left), (std::vector<Block>{{0, 0, 50}}));
  EXPECT_EQ(blocks_of(*right), (std::vector<Block>{{80, 80, 40}}));
  EXPECT_EQ(counters.align_linked, 0);
  EXPECT_EQ(counters.grouping_tests, 9);
  EXPECT_EQ(captured(), "");
}

TEST_F(RegroupTest, ARunOfOneMAIsTestedOncePerSweep) {
  Alignment* only = add_block(5, 7, 30, 60);
  regroup_strand(context, alignments, counters);
  EXPECT_EQ(list(), std::vector<Alignment*>{only});
  EXPECT_EQ(only->score, 60);
  EXPECT_EQ(counters.grouping_tests, 3);
  EXPECT_EQ(counters.align_postpros, 3);
  EXPECT_EQ(counters.align_linked, 0);
}

// The window settings decide the sweeps; -w up to 1 switches grouping off.
TEST(RegroupWindows, SweepsFollowTheWindowSettings) {
  const struct {
    int32_t min, max;
    double coef;
    int32_t tests, linked;
  } cases[] = {
      {64, 65536, 16.0, 6, 1},  // windows 64, 1025, 16401
      {64, 64, 16.0, 4, 1},     // one sweep
      {64, 1025, 16.0, 5, 1},   // the maximum itself is swept
      {100, 50, 16.0, 0, 0},    // no sweep
      {64, 65536, 1.0, 0, 0},      {64, 65536, 0.0, 0, 0},
      {0, 2147483647, 1e16, 5, 1},  // windows 0, 1, then beyond 32 bits
  };
  for (const auto& c : cases) {
    Strand t;
    t.context.settings.window_min = c.min;
    t.context.settings.window_max = c.max;
    t.context.settings.window_coef = c.coef;
    Alignment* left = t.add_block(0, 0, 50, 100);
    t.add_block(60, 60, 40, 80);
    regroup_strand(t.context, t.alignments, t.counters);
    EXPECT_EQ(t.counters.grouping_tests, c.tests) << c.min << "," << c.max << " -w " << c.coef;
    EXPECT_EQ(t.counters.align_linked, c.linked) << c.min << "," << c.max << " -w " << c.coef;
    EXPECT_EQ(t.list().size(), c.linked != 0 ? 1u : 2u);
    EXPECT_EQ(left->score, c.linked != 0 ? 114 : 100);
    if (c.linked == 0) {
      EXPECT_EQ(t.counters.align_postpros, 0);
    }
  }
}

// Runs are the stretches of one text chunk: alignments of different chunks never
// join, and each run is regrouped on its own.
TEST_F(RegroupTest, RunsAreRegroupedSeparately) {
  Alignment* a = add_block(0, 0, 50, 100, 0);
  add_block(60, 60, 40, 80, 0);
  Alignment* c = add_block(0, 0, 50, 100, 1);
  Alignment* d = add_block(60, 60, 40, 80, 2);
  regroup_strand(context, alignments, counters);
  EXPECT_EQ(list(), (std::vector<Alignment*>{a, c, d}));
  EXPECT_EQ(alignments.tail, d);
  EXPECT_EQ(a->score, 114);
  EXPECT_EQ(c->score, 100);
  EXPECT_EQ(counters.align_linked, 1);
}

// L (diagonal -2) and P (diagonal 0) both precede R; R prefers P (124 over
// 106) while L's best customer is R: L is dropped unchanged when it leaves,
// and R stays pending until P absorbs it.
TEST_F(RegroupTest, AProducerNotPreferredByItsBestCustomerIsDropped) {
  Alignment* l = add({10, 12, 88, 90, 100}, {{10, 12, 78}});
  Alignment* p = add_block(0, 0, 92, 100);
  add_block(100, 100, 50, 80);
  regroup_strand(context, alignments, counters);

  ASSERT_EQ(list(), (std::vector<Alignment*>{l, p}));
  EXPECT_EQ(l->score, 100);
  EXPECT_EQ(l->end1, 88);
  EXPECT_EQ(l->end2, 90);
  EXPECT_EQ(blocks_of(*l), (std::vector<Block>{{10, 12, 78}}));
  EXPECT_EQ(p->score, 124);
  EXPECT_EQ(p->end2, 150);
  EXPECT_EQ(blocks_of(*p), (std::vector<Block>{{0, 0, 92}, {100, 100, 50}}));
  EXPECT_EQ(counters.align_linked, 1);
  EXPECT_EQ(captured(), "");
}

// X lies within P's end (B = 150 - 16 - 5 x 5 = 109 links P to X) but ends
// first: when X leaves, P is still pending with X in its customer table.
// Reading the freed cell there later is a use after free.
TEST_F(RegroupTest, ADroppedCellLeavesNoTraceInPendingProducers) {
  Alignment* p = add_block(0, 0, 100, 100);
  Alignment* x = add_block(95, 95, 4, 50);
  regroup_strand(context, alignments, counters);
  ASSERT_EQ(list(), (std::vector<Alignment*>{p, x}));
  EXPECT_EQ(p->score, 100);
  EXPECT_EQ(p->end2, 100);
  EXPECT_EQ(counters.align_linked, 0);
  EXPECT_EQ(captured(), "");
}

// P links to L (169) and R (119), L to R (124). L leaves first and absorbs
// R while P is pending with L's cell among its customers: P must see the
// joined cell instead, and then absorbs it (B = 124 + 100 - 16 - 25 = 183).
TEST_F(RegroupTest, AJoinedCellReplacesTheFreedOneInPendingProducers) {
  Alignment* p = add_block(0, 0, 100, 100);
  add_block(95, 95, 4, 110);
  add_block(109, 109, 41, 80);
  regroup_strand(context, alignments, counters);
  ASSERT_EQ(list(), std::vector<Alignment*>{p});
  EXPECT_EQ(p->score, 183);
  EXPECT_EQ(p->end1, 150);
  EXPECT_EQ(p->end2, 150);
  // The middle block was cut out: P runs straight into R's block.
  EXPECT_EQ(blocks_of(*p), (std::vector<Block>{{0, 0, 100}, {109, 109, 41}}));
  EXPECT_EQ(counters.align_linked, 2);
  EXPECT_EQ(captured(), "");
}

// With a zero gap extension cost the band must still be finite and wide:
// a shift of 40 diagonals then costs only the gap opening.
TEST(RegroupBand, ZeroGapExtensionGivesAWideBand) {
  const struct {
    int32_t gap_extend;
    bool joined;
  } cases[] = {{0, true}, {-4, false}};
  for (const auto& c : cases) {
    Strand t;
    t.context.scoring.gap_extend = c.gap_extend;
    Alignment* left = t.add_block(0, 0, 50, 100);
    t.add_block(100, 60, 40, 80);
    regroup_strand(t.context, t.alignments, t.counters);
    EXPECT_EQ(t.counters.align_linked, c.joined ? 1 : 0) << c.gap_extend;
    EXPECT_EQ(left->score, c.joined ? 114 : 100) << c.gap_extend;
    if (c.joined) {
      EXPECT_EQ(left->end1, 140);
      EXPECT_EQ(left->end2, 100);
    }
  }
}

// Condition c: (|g2 - g1| + W) x min(g1, g2) <= 131072. With W = 1 and
// gaps 65536 and 131071 the product is exactly 2^32, which wraps to 0 in 32
// bits; the link value 134 would pass.
TEST_F(RegroupTest, TupleGapProductsAreNotTruncated) {
  context.delta = 0;
  const struct {
    Shape earlier;
    Block last;
    Shape later;
    Block first;
    int32_t links;
  } cases[] = {
      // The joinable pair ten positions apart: link 114.
      {{0, 0, 50, 50, 100}, {0, 0, 50}, {60, 60, 100, 100, 80}, {60, 60, 40}, 1},
      {{0, 0, 200000, 200000, 100},
       {0, 0, 100000},
       {200010, 200010, 234465, 300000, 100},
       {165536, 231071, 68929},
       0},
  };
  for (const auto& c : cases) {
    Alignment* y = add(c.earlier, {c.last});
    Alignment* x = add(c.later, {c.first});
    enter(y);
    MaCell* cell = enter(x);
    counters.grouping_tests = 0;
    grouping_test(context, cell, area, counters);
    EXPECT_EQ(counters.grouping_tests, 2);
    ASSERT_EQ(cell->producer->count, c.links);
    if (c.links != 0) {
      EXPECT_EQ(cell->producer->value[0], 114);
    }
    clear_tree(area);
    free_alignment_list(alignments.head);
    alignments.head = alignments.tail = nullptr;
  }
  EXPECT_EQ(captured(), "");
}

// L = blocks l1 then l2, R = block r1 beginning 65536 and 131071 after l1
// ends: the link holds (r1 overlaps l2 in sequence 1, B = 236024) but the
// only splice pair costs 65536 x 131071, which wraps to -65536 in 32 bits.
TEST_F(RegroupTest, SplicePairCostsAreNotTruncated) {
  context.delta = 0;
  Alignment* l = add({0, 0, 70000, 100000, 200000}, {{0, 0, 100}, {69000, 99000, 1000}});
  Alignment* r = add({65636, 131171, 66636, 132171, 200000}, {{65636, 131171, 1000}});
  enter(l);
  MaCell* cell = enter(r);
  grouping_test(context, cell, area, counters);
  ASSERT_EQ(cell->producer->count, 1);
  EXPECT_EQ(cell->producer->value[0], 236024);
  clear_tree(area);

  regroup_strand(context, alignments, counters);
  ASSERT_EQ(list(), (std::vector<Alignment*>{l, r}));
  EXPECT_EQ(counters.align_linked, 0);
  EXPECT_EQ(blocks_of(*l), (std::vector<Block>{{0, 0, 100}, {69000, 99000, 1000}}));
  EXPECT_EQ(blocks_of(*r), (std::vector<Block>{{65636, 131171, 1000}}));
  EXPECT_EQ(captured(), "");
}

// Dense random lists (many alignments on a few nearby diagonals, so that alignments are
// re-entered, linked twice to one pending cell and linked both ways) must
// regroup without touching freed memory (the run under AddressSanitizer is
// the real check): every join removes one alignment, kept chains stay ordered and
// scores never drop.
TEST_F(RegroupTest, DenseRandomListsStayConsistent) {
  constexpr int SEEDS = 64;
  for (uint32_t seed = 0; seed < SEEDS; ++seed) {
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return static_cast<int32_t>(random() % n); };
    context.delta = below(8);
    const int32_t count = 20 + below(150);
    const int32_t span = 100 + below(400);
    std::map<const Alignment*, int32_t> first_score;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t begin2 = below(static_cast<uint32_t>(span));
      const int32_t begin1 = std::max(0, begin2 + below(21) - 10);
      std::vector<Block> blocks;
      int32_t p1 = begin1, p2 = begin2;
      for (int32_t t = below(4); t >= 0; --t) {
        p1 += below(8);
        p2 += below(8);
        const int32_t size = 1 + below(40);
        blocks.push_back({p1, p2, size});
        p1 += size;
        p2 += size;
      }
      const int32_t score = seed % 3 == 0 ? 200 + below(2000) : 20 + below(300);
      first_score[add({begin1, begin2, p1, p2, score}, blocks, below(10) == 0 ? 1 : 0)] = score;
    }
    const int32_t linked_before = counters.align_linked;
    regroup_strand(context, alignments, counters);

    const std::vector<Alignment*> kept = list();
    EXPECT_EQ(static_cast<int32_t>(kept.size()) + counters.align_linked - linked_before, count);
    EXPECT_EQ(alignments.tail, kept.back());
    for (const Alignment* m : kept) {
      EXPECT_GE(m->score, first_score[m]);
      const std::vector<Block> chain = blocks_of(*m);
      ASSERT_FALSE(chain.empty());
      for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_GE(chain[i].size, 0);
        if (i > 0) {
          EXPECT_GE(chain[i].start1, chain[i - 1].start1 + chain[i - 1].size) << "seed " << seed;
          EXPECT_GE(chain[i].start2, chain[i - 1].start2 + chain[i - 1].size) << "seed " << seed;
        }
      }
    }
    free_alignment_list(alignments.head);
    alignments.head = alignments.tail = nullptr;
  }
}

// An alignment without a chain is removed at the end of the sweep; when it heads
// its run the warning says so, and the last alignment before the run is relinked.
TEST_F(RegroupTest, RemovingTheFirstMAOfARunWarns) {
  Alignment* a = add_block(0, 0, 50, 100, 0);
  Alignment* chainless = add_block(0, 0, 10, 40, 1);
  free_tuple_chain(chainless->tuples);
  chainless->tuples = nullptr;
  Alignment* far = add_block(500000, 500000, 10, 40, 1);
  context.settings.window_max = context.settings.window_min;  // one sweep
  regroup_strand(context, alignments, counters);
  EXPECT_EQ(list(), (std::vector<Alignment*>{a, far}));
  EXPECT_EQ(alignments.tail, far);
  EXPECT_EQ(captured(), "* Warning : \"main_regroup() : prev_MA undefined\" \n");
}

}  // namespace
}  // namespace vesk
