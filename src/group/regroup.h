// Regrouping: joins alignments that follow each other along nearly the same
// diagonal. When alignment R begins shortly after alignment L ends, on a nearby diagonal,
// and the joined alignment, charged for one gap and for the bridged stretch,
// scores more than either part, L absorbs R: L takes R's end, the link
// value as its score and the spliced tuple chain; R is removed from the
// alignment list.
//
// The list is processed run by run (consecutive alignments of one text chunk),
// each run swept with growing windows. A sweep enters the alignments in list order
// into Q (pending alignments by end2) and T (pending alignments by diagonal), tests each
// newcomer against the pending alignments of nearby diagonals, records the
// promising pairs in producer/customer tables, and resolves the pending alignments
// a window behind the newest: an alignment that is the best producer of its best
// customer absorbs it, any other leaves unchanged. No table ever keeps a
// cell that has been freed.
//
// Link value of Y followed by X (all arithmetic in 64 bits):
//   B(Y, X) = X.score + Y.score + gap_open
//           + |(X.begin1 - X.begin2) - (Y.end1 - Y.end2)| * gap_extend
//           - |min(X.begin1 - Y.end1, X.begin2 - Y.end2) * max_cost|
#pragma once

#include <cstdint>

#include "core/alignment.h"
#include "core/context.h"
#include "core/strand.h"
#include "group/avl.h"
#include "group/ma_queue.h"

namespace vesk {

// The reach of a join: gap products and distances are bounded by it.
constexpr int64_t GROUPING_REACH = 131072;
// The initial (largest accepted) cost of a splice pair.
constexpr int64_t SPLICE_COST_LIMIT = 524288;

// The work area of the sweeps: the window of the current sweep, the
// largest limit passed to window_deleter, and the pending alignments by
// end2 (Q: cells without tables) and by diagonal (T: cells with tables).
struct GroupingArea {
  int32_t window = 0;
  int32_t bound = 0;
  MaQueue by_end2;
  AvlTree by_diagonal;
};

// Regroups a strand's alignment list in place (nothing when -w is at most
// 1 or the window minimum exceeds the maximum). Afterwards list.tail is
// the last alignment of the list, with a null next. Counts
// grouping_tests, align_postpros and align_linked.
void regroup_strand(const RunContext& context, AlignmentList& list, SearchCounters& counters);

// One sweep with area.window over the run that starts with alignment run;
// returns the first alignment after the run (null at the end of the
// list). On entry list.tail must be the last alignment before the run
// (null when the run heads the list): absorbed alignments are unlinked
// behind it and freed, and every alignment kept becomes list.tail in turn.
Alignment* main_regroup(const RunContext& context, Alignment* run, GroupingArea& area,
                        AlignmentList& list, SearchCounters& counters);

// Tests the alignment of a tree cell just entered against the pending
// alignments of the diagonals around its start diagonal, nearest first,
// and records every promising link on both sides.
void grouping_test(const RunContext& context, MaCell* cell, GroupingArea& area,
                   SearchCounters& counters);

// Resolves, in order of end2, every pending alignment whose end2 is below
// limit.
void window_deleter(const RunContext& context, int32_t limit, GroupingArea& area,
                    SearchCounters& counters);

// Drops every alignment still pending, without joining, and frees the cells.
void clear_tree(GroupingArea& area);

}  // namespace vesk
