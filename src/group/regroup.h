// Regrouping: joins alignments that follow each other along nearly the same
// diagonal. When MA R begins shortly after MA L ends, on a nearby diagonal,
// and the joined alignment, charged for one gap and for the bridged stretch,
// scores more than either part, L absorbs R: L takes R's end, the link
// value as its score and the spliced tuple chain; R is removed from the
// alignment list.
//
// The list is processed run by run (consecutive MAs of one text chunk),
// each run swept with growing windows. A sweep enters the MAs in list order
// into Q (pending MAs by end2) and T (pending MAs by diagonal), tests each
// newcomer against the pending MAs of nearby diagonals, records the
// promising pairs in producer/customer tables, and resolves the pending MAs
// a window behind the newest: an MA that is the best producer of its best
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
// MA of the list, with a null next.
void regroup_strand(const RunContext& context, Feature& f);

// One sweep with f.window over the run that starts with MA run; returns the
// first MA after the run (null at the end of the list). On entry f.ma_tail
// must be the last MA before the run (null when the run heads the list):
// absorbed MAs are unlinked behind it and freed, and every MA kept becomes
// f.ma_tail in turn.
MA* main_regroup(const RunContext& context, MA* run, Feature& f);

// Tests the MA of a tree cell just entered against the pending MAs of the
// diagonals around its start diagonal, nearest first, and records every
// promising link on both sides.
void grouping_test_MA(const RunContext& context, list_MA* cell, Feature& f);

// Resolves, in order of end2, every pending MA whose end2 is below limit.
void window_deleter(const RunContext& context, int32_t limit, Feature& f);

// Drops every MA still pending, without joining, and frees the cells.
void clear_tree(Feature& f);

}  // namespace vesk
