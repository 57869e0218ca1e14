// Regrouping sweeps: entry of pending alignments, the grouping test, the window
// deleter with its splice and join, and the removal of absorbed alignments.
//
// Link bookkeeping. A link Y -> X is held on both sides, X in the customer
// table of Y's cell and Y in the producer table of X's cell, counted as
// multisets: an alignment entered again after a join may be linked twice to one
// pending cell, once through the tables it inherits and once by its new
// test. Every operation keeps the two sides equal, so before a cell is
// freed it can leave every table that holds it: its customers' producer
// tables (by the resolution steps) and its producers' customer tables
// (removed after a drop, replaced by the joined cell after a join).
#include "group/regroup.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "group/avl.h"
#include "core/fatal.h"

namespace vesk {

namespace {

// A penalty beyond any possible sum of two scores: products of costs and
// distances are capped there, which keeps them in 64 bits and leaves every
// comparison with a score unchanged.
constexpr int64_t PENALTY_CAP = int64_t{1} << 40;

// The four positions of a tuple of an alignment (64-bit, so that differences of
// them never overflow).
struct TupleSpan {
  int64_t start1, end1, start2, end2;
};

TupleSpan span(const Tuple& t) {
  TupleSpan s{};
  s.end2 = t.end;
  s.start2 = s.end2 - t.size;
  s.end1 = s.end2 - t.diag;
  s.start1 = s.end1 - t.size;
  return s;
}

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// a x b for a, b >= 0, capped at PENALTY_CAP.
int64_t capped_product(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > PENALTY_CAP / b) return PENALTY_CAP;
  return std::min(a * b, PENALTY_CAP);
}

int32_t clamp_to_int32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t diagonal(const Alignment& m) { return m.end1 - m.end2; }

// B(y, x): see the header.
int64_t link_value(const ScoringSystem& scoring, const Alignment& y, const Alignment& x) {
  const int64_t shift =
      abs64((int64_t{x.begin1} - x.begin2) - (int64_t{y.end1} - y.end2));
  const int64_t gap_length_cost = scoring.gap_extend >= 0
                                      ? capped_product(shift, scoring.gap_extend)
                                      : -capped_product(shift, -int64_t{scoring.gap_extend});
  const int64_t bridged =
      std::min(int64_t{x.begin1} - y.end1, int64_t{x.begin2} - y.end2);
  return int64_t{x.score} + y.score + scoring.gap_open + gap_length_cost -
         capped_product(abs64(bridged), abs64(scoring.max_cost));
}

// W = 2 x delta + 1, the width of the diagonal strip of one chain.
int64_t strip_width(const RunContext& context) { return 2 * int64_t{context.delta} + 1; }

// Half-width of the candidate band around a start diagonal:
//   D = gap_open / gap_extend + score / (-gap_extend) + 1,
// the diagonal shift whose gap costs as much as the alignment scores. A zero gap
// extension cost makes any shift cheap: the band then covers every diagonal
// a pair passing the distance test can lie on, |shift| <= 2 (lim - 1).
int64_t band_half_width(const ScoringSystem& scoring, int32_t score, int64_t lim) {
  if (scoring.gap_extend == 0) return 2 * (lim - 1);
  const int64_t extend = scoring.gap_extend;
  return scoring.gap_open / extend + score / -extend + 1;
}

Tuple* last_tuple(Tuple* t) {
  if (t == nullptr) return nullptr;
  while (t->next != nullptr) t = t->next;
  return t;
}

// Condition c of the grouping test, with tx the first tuple of the later alignment
// and ty the last tuple of the earlier one, g1 and g2 the gaps between them:
//   (|g2 - g1| + W) x min(g1, g2) <= GROUPING_REACH,
// which holds whenever the tuples overlap (min <= 0).
bool gap_is_bridgeable(const Tuple* tx, const Tuple* ty, int64_t width) {
  if (tx == nullptr || ty == nullptr) return false;
  const TupleSpan x = span(*tx), y = span(*ty);
  const int64_t g1 = x.start1 - y.end1;
  const int64_t g2 = x.start2 - y.end2;
  const int64_t gap = std::min(g1, g2);
  if (gap <= 0) return true;
  if (gap > GROUPING_REACH) return false;  // the first factor is at least 1
  return (abs64(g2 - g1) + width) * gap <= GROUPING_REACH;
}

bool table_holds(const LinkTable* table, const MaCell* elem) {
  if (table == nullptr) return false;
  for (int i = 0; i < table->count; ++i)
    if (table->elem[i] == elem) return true;
  return false;
}

// Removes one entry of elem from a table that may not hold it, without a
// warning.
void remove_if_held(LinkTable* table, MaCell* elem) {
  if (table_holds(table, elem)) link_table_delete(*table, elem);
}

// Removes every entry of elem (a re-entered alignment can be linked twice to the
// same pending cell: once through the table it inherited, once retested).
void remove_all(LinkTable* table, MaCell* elem) {
  while (table_holds(table, elem)) link_table_delete(*table, elem);
}

// Enters m into Q and T and returns its new tree cell, with empty tables.
MaCell* enter_pending(GroupingArea& area, Alignment* m) {
  queue_push_sorted(area.by_end2, m);
  const int32_t key = diagonal(*m);
  DiagEntry* nearest = avl_find_nearest(area.by_diagonal, key);
  DiagEntry* entry = avl_probe(area.by_diagonal, key);
  if (entry->cells.head == nullptr) return new_data(entry, nearest, m);
  MaCell* cell = queue_push_sorted(entry->cells, m);
  cell->customer = new (std::nothrow) LinkTable{};
  if (cell->customer == nullptr) allocation_error("l->customer", "\"main_regroup\"");
  cell->producer = new (std::nothrow) LinkTable{};
  if (cell->producer == nullptr) allocation_error("l->producer", "\"main_regroup\"");
  return cell;
}

// Before a cell dropped by the window deleter is freed, the producers still
// pending forget it (once per link).
void forget_cell(MaCell* cell) {
  for (int i = 0; i < cell->producer->count; ++i)
    remove_if_held(cell->producer->elem[i]->customer, cell);
}

// Splice point of the chains of l (first tuple tl) and r (first tuple tr).
// Case A, tl ending before tr in both sequences: from s, the last tuple of
// l still ending before tr, pairs (u of l, v of r) with v the first tuple
// from the current one on that ends after u; the best pair overlaps
// (cost 0, the last such pair wins) or has the smallest g1 x g2 below
// SPLICE_COST_LIMIT. Case B: tl and the first tuple of r ending after it.
// b of the pair (a, b) is then shortened from its start to begin after a
// ends, and l's chain runs to a and continues with r's chain from b; the
// tuples cut out are freed and r loses its chain. Returns false (changing
// nothing) when there is no splice point.
bool splice_chains(Alignment& l, Alignment& r) {
  Tuple* tl = l.tuples;
  Tuple* tr = r.tuples;
  if (tl == nullptr || tr == nullptr) return false;
  const TupleSpan first_l = span(*tl), first_r = span(*tr);
  Tuple* a = nullptr;
  Tuple* b = nullptr;
  if (first_l.end1 <= first_r.end1 && first_l.end2 <= first_r.end2) {
    Tuple* s = tl;
    while (s->next != nullptr && span(*s->next).end1 <= first_r.end1 &&
           span(*s->next).end2 <= first_r.end2)
      s = s->next;
    int64_t best_cost = SPLICE_COST_LIMIT;
    Tuple* v = tr;
    for (Tuple* u = s; u != nullptr; u = u->next) {
      const TupleSpan su = span(*u);
      while (v != nullptr && (span(*v).end1 < su.end1 || span(*v).end2 < su.end2)) v = v->next;
      if (v == nullptr) break;
      const TupleSpan sv = span(*v);
      const int64_t g1 = sv.start1 - su.end1;
      const int64_t g2 = sv.start2 - su.end2;
      if (g1 <= 0 || g2 <= 0) {
        a = u;
        b = v;
        best_cost = 0;
      } else if (g1 < best_cost && g2 < best_cost && g1 * g2 < best_cost) {
        // Both factors are below 2^19 here, so the product fits easily.
        a = u;
        b = v;
        best_cost = g1 * g2;
      }
    }
  } else {
    a = tl;
    b = tr;
    while (b != nullptr && !(span(*b).end1 >= first_l.end1 && span(*b).end2 >= first_l.end2))
      b = b->next;
  }
  if (a == nullptr || b == nullptr) return false;

  // b ends after a in both sequences: keep at most end(b) - end(a) of it.
  const TupleSpan sa = span(*a), sb = span(*b);
  b->size = static_cast<int32_t>(
      std::min({int64_t{b->size}, sb.end1 - sa.end1, sb.end2 - sa.end2}));

  free_tuple_chain(a->next);
  for (Tuple* t = tr; t != b;) {
    Tuple* next = t->next;
    t->next = nullptr;
    free_tuple_chain(t);
    t = next;
  }
  a->next = b;
  r.tuples = nullptr;
  return true;
}

// L (cell lc) absorbs R (cell rc), whose chains are already spliced: R
// leaves Q and T, L takes the new score and R's end and is entered again as
// a newcomer whose cell nc inherits lc's producers and rc's customers.
void join(const RunContext& context, MaCell* lc, MaCell* rc, GroupingArea& area,
          SearchCounters& counters) {
  Alignment* l = lc->ma;
  Alignment* r = rc->ma;
  counters.align_linked += 1;

  tree_q_delete(area.by_diagonal, r);  // returns rc
  if (MaCell* queued = queue_extract(area.by_end2, r); queued != nullptr) {
    if (queued->customer != nullptr) warning("window_deleter : list_MA_pac->customer is not empty");
    if (queued->producer != nullptr) warning("window_deleter : list_MA_pac->customer is not empty");
    free_cell(queued);
  }
  r->tuples = nullptr;

  l->score = clamp_to_int32(link_value(context.scoring, *l, *r));
  l->end1 = r->end1;
  l->end2 = r->end2;

  // A link back from R to L (possible once L had been re-entered) would
  // leave nc linked to itself through freed cells: drop it first.
  remove_all(lc->producer, rc);
  remove_all(rc->customer, lc);

  // L's other customers and R's other producers forget the pair. Both
  // tables are read as they were: with L linked twice to R, removing L from
  // R's producer table would otherwise shift the entries still to be read.
  const LinkTable l_customers = *lc->customer;
  const LinkTable r_producers = *rc->producer;
  for (int i = 1; i < l_customers.count; ++i)
    if (l_customers.elem[i] != rc) link_table_delete(*l_customers.elem[i]->producer, lc);
  for (int i = 1; i < r_producers.count; ++i)
    if (r_producers.elem[i] != lc) link_table_delete(*r_producers.elem[i]->customer, rc);
  delete lc->customer;
  lc->customer = nullptr;
  delete rc->producer;
  rc->producer = nullptr;

  MaCell* nc = enter_pending(area, l);
  delete nc->customer;
  delete nc->producer;
  nc->customer = rc->customer;
  rc->customer = nullptr;
  nc->producer = lc->producer;
  lc->producer = nullptr;

  // L's producers still pending now precede the joined cell.
  for (int i = 0; i < nc->producer->count; ++i) {
    LinkTable* customers = nc->producer->elem[i]->customer;
    for (int j = 0; customers != nullptr && j < customers->count; ++j)
      if (customers->elem[j] == lc) customers->elem[j] = nc;
  }

  // R's customers now follow the joined cell, with L's new score as the
  // value. Removing rc has just freed a slot, so the insertion cannot be
  // refused; were it refused, the link is dropped on both sides so that no
  // table is left holding a cell without its counterpart.
  const LinkTable customers = *nc->customer;
  for (int i = 0; i < customers.count; ++i) {
    MaCell* c = customers.elem[i];
    link_table_delete(*c->producer, rc);
    if (link_table_insert(*c->producer, nc, l->score, c) == 0) link_table_delete(*nc->customer, c);
  }

  grouping_test(context, nc, area, counters);
  free_cell(lc);
  free_cell(rc);
}

// The resolution of a pending cell taken out of Q and T: true when it
// absorbed its customer (the join has freed it).
bool resolve(const RunContext& context, MaCell* lc, GroupingArea& area,
             SearchCounters& counters) {
  while (lc->customer->count > 0) {
    MaCell* rc = lc->customer->elem[0];
    if (rc->producer->count == 0 || rc->producer->elem[0] != lc) {
      // L's best customer prefers another producer: L is dropped.
      for (int i = 0; i < lc->customer->count; ++i)
        link_table_delete(*lc->customer->elem[i]->producer, lc);
      return false;
    }
    if (splice_chains(*lc->ma, *rc->ma)) {
      join(context, lc, rc, area, counters);
      return true;
    }
    link_table_delete(*lc->customer, rc);
    link_table_delete(*rc->producer, lc);
  }
  return false;
}

// Frees the first cell of the root's entry when the entry cannot be found
// through its alignment (a broken invariant), so that clear_tree always ends.
void drop_root_cell(AvlTree& tree) {
  DiagEntry& entry = tree.root->data;
  free_cell(queue_pop(entry.cells));
  if (entry.cells.head == nullptr && avl_find_path(tree, entry.key) == &entry) {
    unthread_entry(&entry);
    avl_delete_found(tree);
  }
}

// window <- floor(window x coef) + 1; false when that exceeds max (a value
// beyond 32 bits included) or does not grow.
bool next_window(int32_t& window, double coef, int32_t max) {
  const double next = std::floor(static_cast<double>(window) * coef) + 1.0;
  if (!(next <= static_cast<double>(max)) || next <= static_cast<double>(window)) return false;
  window = static_cast<int32_t>(next);
  return true;
}

}  // namespace

void regroup_strand(const RunContext& context, AlignmentList& list, SearchCounters& counters) {
  GroupingArea area;
  const Settings& s = context.settings;
  if (!(s.window_coef > 1.0) || s.window_min > s.window_max) return;
  Alignment* before = nullptr;  // the last alignment of the runs already regrouped
  while ((before != nullptr ? before->next : list.head) != nullptr) {
    area.window = s.window_min;
    do {
      list.tail = before;
      main_regroup(context, before != nullptr ? before->next : list.head, area, list, counters);
    } while (next_window(area.window, s.window_coef, s.window_max));
    // A run keeps at least the alignments that absorbed others; should none be left,
    // before stays and the next run follows it directly.
    before = list.tail;
  }
  if (list.tail != nullptr) list.tail->next = nullptr;
}

Alignment* main_regroup(const RunContext& context, Alignment* run, GroupingArea& area,
                        AlignmentList& list, SearchCounters& counters) {
  area.by_diagonal = AvlTree{};
  area.by_end2 = MaQueue{};
  area.bound = 0;
  if (run == nullptr) return nullptr;
  const int32_t chunk = run->text_chunk;

  for (Alignment* m = run; m != nullptr && m->text_chunk == chunk; m = m->next) {
    MaCell* cell = enter_pending(area, m);
    grouping_test(context, cell, area, counters);
    const int64_t limit = int64_t{m->begin2} - area.window;
    if (limit > area.bound) {
      area.bound = clamp_to_int32(limit);
      window_deleter(context, area.bound, area, counters);
    }
    counters.align_postpros += 1;
  }
  area.bound = context.second_file->size;
  window_deleter(context, area.bound, area, counters);
  clear_tree(area);

  // Absorbed alignments (their chain taken over) leave the list.
  Alignment* m = run;
  while (m != nullptr && m->text_chunk == chunk) {
    Alignment* next = m->next;
    if (m->tuples == nullptr) {
      if (m == run) warning("main_regroup() : prev_MA undefined");
      if (list.tail != nullptr)
        list.tail->next = next;
      else
        list.head = next;
      free_alignment(m);
    } else {
      list.tail = m;
    }
    m = next;
  }
  return m;
}

// The walk visits X's own entry first, then the entries of the band
// [d0 - D, d0 + D] around X's start diagonal d0 outwards through the
// thread, always the nearer of the two side candidates (the smaller side
// on a tie). Each cell of an entry, from the largest end2 down, is one
// grouping test; X links after Y when
//   a. Y is not X,
//   b. |X.begin2 - Y.end2| + 1 <= lim and |X.begin1 - Y.end1| + 1 <= lim,
//      lim = GROUPING_REACH / W,
//   c. the gap between X's first and Y's last tuple is bridgeable,
//   d. B(Y, X) > max(X.score, Y.score).
void grouping_test(const RunContext& context, MaCell* cell, GroupingArea& area,
                   SearchCounters& counters) {
  Alignment* x = cell->ma;
  const ScoringSystem& scoring = context.scoring;
  const int64_t width = strip_width(context);
  const int64_t lim = GROUPING_REACH / width;
  const int64_t d0 = int64_t{x->begin1} - x->begin2;
  const int64_t half = band_half_width(scoring, x->score, lim);

  auto test_entry = [&](const DiagEntry* entry) {
    for (MaCell* c = entry->cells.tail; c != nullptr; c = c->prev) {
      counters.grouping_tests += 1;
      const Alignment* y = c->ma;
      if (y == x) continue;
      if (abs64(int64_t{x->begin2} - y->end2) + 1 > lim ||
          abs64(int64_t{x->begin1} - y->end1) + 1 > lim)
        continue;
      if (!gap_is_bridgeable(x->tuples, last_tuple(y->tuples), width)) continue;
      const int64_t value = link_value(scoring, *y, *x);
      if (value <= std::max(x->score, y->score)) continue;
      const int32_t link = clamp_to_int32(value);
      if (link_table_insert(*c->customer, cell, link, c) != 0 &&
          link_table_insert(*cell->producer, c, link, cell) == 0)
        link_table_delete(*c->customer, cell);
    }
  };

  const DiagEntry* own = avl_find_nearest(area.by_diagonal, diagonal(*x));
  if (own == nullptr) return;
  test_entry(own);
  const DiagEntry* lower = own->prev;
  const DiagEntry* upper = own->next;
  for (;;) {
    if (lower != nullptr && lower->key < d0 - half) lower = nullptr;
    if (upper != nullptr && upper->key > d0 + half) upper = nullptr;
    if (lower == nullptr && upper == nullptr) break;
    if (upper != nullptr && (lower == nullptr || upper->key - d0 < d0 - lower->key)) {
      test_entry(upper);
      upper = upper->next;
    } else {
      test_entry(lower);
      lower = lower->prev;
    }
  }
}

// Each head L of Q below limit leaves Q and T. While L has customers: when
// L is the best producer of its best customer R and their chains splice, L
// absorbs R; when they do not splice, the next best customer is tried; when
// R prefers another producer, L is dropped. A dropped L is freed.
void window_deleter(const RunContext& context, int32_t limit, GroupingArea& area,
                    SearchCounters& counters) {
  while (area.by_end2.head != nullptr && area.by_end2.head->ma->end2 < limit) {
    Alignment* l = area.by_end2.head->ma;
    MaCell* lc = tree_q_delete(area.by_diagonal, l);
    free_cell(queue_pop(area.by_end2));
    if (lc == nullptr) {
      warning("window_deleter : missing list_MA_left in T ");
      continue;
    }
    if (!resolve(context, lc, area, counters)) {
      forget_cell(lc);
      free_cell(lc);
    }
  }
}

void clear_tree(GroupingArea& area) {
  while (area.by_diagonal.root != nullptr) {
    const MaCell* first = area.by_diagonal.root->data.cells.head;
    if (first == nullptr) {
      drop_root_cell(area.by_diagonal);
      continue;
    }
    Alignment* ma = first->ma;
    if (MaCell* queued = queue_extract(area.by_end2, ma); queued != nullptr)
      free_cell(queued);
    else
      warning("clear_tree() : missing prod_and_cust in Q ");
    if (MaCell* cell = tree_q_delete(area.by_diagonal, ma); cell != nullptr) {
      free_cell(cell);
    } else {
      warning("clear_tree() : missing prod_and_cust in T ");
      drop_root_cell(area.by_diagonal);
    }
  }
  while (MaCell* queued = queue_pop(area.by_end2)) free_cell(queued);
}

}  // namespace vesk
