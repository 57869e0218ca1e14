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
// a window behind the newest: alignment an alignment alignment that is the best producer of its best
// customer absorbs it, any other leaves unchanged. No table ever keeps a
// cell that has been freed.
//
// Link value of Y followed by X (all arithmetic in 64 bits):
//   B(Y, X) = X.score + Y.score + gap_open
//           + |(X.begin1 - X.begin2) - (Y.end1 - Y.end2)| * gap_extend
//           - |min(X.begin1 - Y.end1, X.begin2 - Y.end2) * max_cost|
#pragma once

#include <cstdint>

#include "group/ma.h"
#include "run/context.h"
#include "run/feature.h"

namespace vesk {

// The reach of a join: gap products and distances are bounded by it.
constexpr int64_t GROUPING_REACH = 131072;
// The initial (largest accepted) cost of a splice pair.
constexpr int64_t SPLICE_COST_LIMIT = 524288;

// Regroups f's alignment list in place (nothing when -w is at most 1 or
// the window minimum exceeds the maximum). Afterwards f.ma_tail is the last
// alignment of the list, with a null next.
void regroup_strand(const RunContext& context, Feature& f);

// One sweep with f.window over the run that starts with alignment run; returns the
// first alignment after the run (null at the end of the list). On entry f.ma_tail
// must be the last alignment before the run (null when the run heads the list):
// absorbed alignments are unlinked behind it and freed, and every alignment kept becomes
// f.ma_tail in turn.
Alignment* main_regroup(const RunContext& context, Alignment* run, Feature& f);

// Tests the alignment of a tree cell just entered against the pending alignments of the
// diagonals around its start diagonal, nearest first, and records every
// promising link on both sides.
void grouping_test(const RunContext& context, MaCell* cell, Feature& f);

// Resolves, in order of end2, every pending alignment whose end2 is below limit.
void window_deleter(const RunContext& context, int32_t limit, Feature& f);

// Drops every alignment still pending, without joining, and frees the cells.
void clear_tree(Feature& f);

}  // namespace vesk
