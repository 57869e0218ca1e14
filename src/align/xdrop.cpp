// Ungapped block score, banded bridge and end extensions, greedy screens.
#include "align/xdrop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "align/band_dp.h"

namespace vesk {

using namespace banded;

namespace {

bool band_fits(const BandParameters& band, int64_t width) {
  return band.buffer != nullptr && NB_BAND_ROWS * width <= band.buffer_size;
}

// Band half-width of the end extensions: delta + 1, narrowed to what four
// rows of the buffer hold (0 when not even one diagonal on each side fits).
int32_t extension_half_width(const BandParameters& band) {
  int64_t half = static_cast<int64_t>(band.delta) + 1;
  if (!band_fits(band, 2 * half + 1)) half = (band.buffer_size / NB_BAND_ROWS - 1) / 2;
  return band.buffer == nullptr ? 0 : static_cast<int32_t>(std::max<int64_t>(half, 0));
}

// The band of an x-drop extension, pruned at -X, rows along the longer
// sequence (A when the two are equal); none when there is nothing to
// extend or no room for the band.
std::optional<Band> extension_band(const BandParameters& band, Axis a_axis, Axis b_axis,
                                   int32_t X) {
  if (a_axis.length <= 0 || b_axis.length <= 0) return std::nullopt;
  const int32_t half = extension_half_width(band);
  if (half < 1) return std::nullopt;
  const bool rows_along_a = !(a_axis.length < b_axis.length);
  return Band{*band.scoring, rows_along_a ? a_axis : b_axis, rows_along_a ? b_axis : a_axis,
              rows_along_a, -half, half, store(-static_cast<int64_t>(X)), band.buffer,
              band.exclude_self_pairs, band.score_bytes};
}

// The end of an extension: the kernel's best cell, or the portable loops
// when the kernel gave up. report(i, j) is called for every H that beats
// best (best already raised; the kernel reports its last one only), with i
// residues of A and j of B.
template <class Report>
void finish_extension(const Band& dp, KernelStatus status, const ExtensionRun& fast, int32_t& best,
                      Report report) {
  const auto report_cell = [&](int32_t r, int32_t c) {
    if (dp.rows_along_a)
      report(r, c);
    else
      report(c, r);
  };
  if (status != KernelStatus::Unsupported) {
    if (fast.r >= 0) {
      best = fast.best;
      report_cell(fast.r, fast.c);
    }
    return;
  }
  const int32_t* last_h = nullptr;
  const int32_t* last_e = nullptr;
  run_band(
      dp,
      [&](int32_t r, int32_t c, int32_t h) {
        if (h <= best) return;
        best = h;
        report_cell(r, c);
      },
      last_h, last_e);
}

// The banded x-drop extension shared by both sides.
template <class Report>
void xdrop_extend(const BandParameters& band, Axis a_axis, Axis b_axis, int32_t X, int32_t& best,
                  Report report) {
  const std::optional<Band> dp = extension_band(band, a_axis, b_axis, X);
  if (!dp) return;
  ExtensionRun fast{best};
  finish_extension(*dp, run_extension_fast(*dp, band.kernel, fast), fast, best, report);
}

// What the two sides report: the cell i residues of A and j of B from the
// anchors, as exclusive ends (right) or inclusive starts (left).
auto right_report(const Stretch& a, const Stretch& b, ExtensionEnd& end) {
  return [at = &end, a_anchor = a.anchor, b_anchor = b.anchor](int32_t i, int32_t j) {
    at->a = a_anchor + i;
    at->b = b_anchor + j;
  };
}
auto left_report(const Stretch& a, const Stretch& b, ExtensionEnd& end) {
  return [at = &end, a_anchor = a.anchor, b_anchor = b.anchor](int32_t i, int32_t j) {
    at->a = a_anchor - i;
    at->b = b_anchor - j;
  };
}

Axis right_axis(const Stretch& s) { return Axis{s.sequence, s.anchor, s.room, +1}; }
Axis left_axis(const Stretch& s) { return Axis{s.sequence, s.anchor, s.room, -1}; }

// Shift of greedy pass number k: 0, +1, -1, +2, -2, ...
int32_t greedy_shift(int32_t k) { return (k % 2 == 1) ? (k + 1) / 2 : -(k / 2); }

// Score of a pass that resumes after best was reached on shift s_best.
int64_t resumed_score(const ScoringSystem& scoring, int32_t best, int32_t s, int32_t s_best) {
  return static_cast<int64_t>(scoring.gap_open) + best +
         static_cast<int64_t>(std::abs(s - s_best)) * scoring.gap_extend;
}

// Where a greedy pass starts: the pair of its first step, and the step it
// cannot reach (the end of B); x is null when that first pair lies
// outside B.
struct GreedyStart {
  const uint8_t* x = nullptr;
  const uint8_t* y = nullptr;
  int32_t limit = 0;
};

// The greedy passes shared by both sides. n steps per pass; pass number p
// runs on the diagonal shifted by s = greedy_shift(p), |s| <= delta, from
// the step after the resume step (start_after = 1, left) or from the resume
// step itself (start_after = 0, right); the resume step is the step of the
// last cell that raised best, 0 at first. A pass scores 0 at first for
// s = 0, else gap_open + best + |s - s_best| gap_extend, s_best being the
// shift of the last raise. It adds its first pair, then repeatedly: a
// residue against itself ends the pass (with exclude_self_pairs); a score
// above best raises best (raise(step, s)) and moves the resume step there;
// the next step is taken unless it reaches n; its pair is added, and a
// score below -X ends the pass. The passes need not form one consistent
// path: they only give a quick lower estimate of the extension.
//
// Both residues of a pass move by Step (+1 right, -1 left) at each step,
// so a pass either meets a residue against itself at its first pair (and
// then does nothing) or never; and B ends a pass only at its start or at
// start_of's limit.
template <int Step, class StartOf, class Raise>
void greedy_passes(const ScoringSystem& scoring, int32_t delta, int32_t n, int32_t start_after,
                   int32_t X, bool exclude_self_pairs, int32_t& best_out, StartOf start_of,
                   Raise raise) {
  if (n <= 0) return;
  const int64_t drop = -static_cast<int64_t>(X);
  int32_t resume = 0, s_best = 0;
  int32_t best = best_out;  // in a register: raise writes the end's positions
  const int32_t(&matrix)[NB_CODES][NB_CODES] = scoring.matrix;
  for (int32_t pass = 0;; ++pass) {
    const int32_t s = greedy_shift(pass);
    int32_t step = resume + start_after;
    if (std::abs(s) > delta || step >= n) break;
    const GreedyStart start = start_of(step, s, n);
    if (start.x == nullptr || (exclude_self_pairs && start.x == start.y)) continue;
    int64_t score = pass == 0 ? 0 : resumed_score(scoring, best, s, s_best);
    const uint8_t* x = start.x;
    const uint8_t* y = start.y;
    score += matrix[*x][*y];
    for (;;) {
      if (score > best) {
        best = saturate(score);
        best_out = best;
        raise(step, s);
        s_best = s;
        resume = step;
      }
      if (++step == start.limit) break;
      x += Step;
      y += Step;
      score += matrix[*x][*y];
      if (score < drop) break;
    }
  }
}

}  // namespace

int32_t ungapped_score(const ScoringSystem& scoring, const UngappedBlock& block) {
  const uint8_t* A = block.a;
  const uint8_t* B = block.b;
  const int32_t a = block.a_start, b = block.b_start, L = block.length;
  int64_t sum = 0;
  for (int32_t k = 0; k < L; ++k) sum += scoring.matrix[B[b + k]][A[a + k]];
  return saturate(sum);
}

int32_t xdrop_bridge(const BandParameters& band, const Stretch& a_stretch, const Stretch& b_stretch,
                     int32_t bound) {
  const uint8_t* A = a_stretch.sequence;
  const uint8_t* B = b_stretch.sequence;
  const int32_t a = a_stretch.anchor, LA = a_stretch.room, b = b_stretch.anchor,
                LB = b_stretch.room;
  const ScoringSystem& scoring = *band.scoring;
  if (LA <= 0 && LB <= 0) return 0;
  if (LA <= 0) return store(gap_cost(scoring, LB));
  if (LB <= 0) return store(gap_cost(scoring, LA));
  const int32_t dead = store(-static_cast<int64_t>(bound));
  // Rows along the shorter segment, so that the corner lies at a
  // non-negative band position LC - LR.
  const bool rows_along_a = LA < LB;
  const Axis a_axis{A, a, LA, +1}, b_axis{B, b, LB, +1};
  const Axis row = rows_along_a ? a_axis : b_axis;
  const Axis column = rows_along_a ? b_axis : a_axis;
  const int64_t half = static_cast<int64_t>(band.delta) + 1;
  const int64_t width = (column.length - row.length) + 2 * half + 1;
  if (!band_fits(band, width)) return dead;  // the band cannot be held: a dead bridge
  const Band dp{scoring, row, column, rows_along_a, static_cast<int32_t>(-half),
                static_cast<int32_t>(column.length - row.length + half), dead, band.buffer,
                band.exclude_self_pairs, band.score_bytes};
  const int32_t corner = column.length - row.length - dp.lo;
  KernelRun run;
  switch (run_band_fast(dp, band.kernel, corner, run)) {
    case KernelStatus::Completed: return std::max(run.corner_h, run.corner_e);
    case KernelStatus::Stopped: return dead;
    case KernelStatus::Unsupported: break;
  }
  const int32_t* last_h = nullptr;
  const int32_t* last_e = nullptr;
  if (!run_band(dp, [](int32_t, int32_t, int32_t) {}, last_h, last_e)) return dead;
  return std::max(last_h[corner], last_e[corner]);
}

int32_t xdrop_bridge_bound(const BandParameters& band, const Stretch& a_stretch,
                           const Stretch& b_stretch) {
  const int32_t LA = a_stretch.room, LB = b_stretch.room;
  const ScoringSystem& scoring = *band.scoring;
  if (LA <= 0 && LB <= 0) return 0;
  if (LA <= 0) return store(gap_cost(scoring, LB));
  if (LB <= 0) return store(gap_cost(scoring, LA));
  const int64_t half = static_cast<int64_t>(band.delta) + 1;
  if (!band_fits(band, std::abs(LA - LB) + 2 * half + 1)) return MINUS_INFINITY;  // a dead bridge
  if (band.kernel != BandKernel::Automatic || half > INT16_MAX) return UNKNOWN_BOUND;
  return bridge_upper_bound_fast(scoring, Axis{a_stretch.sequence, a_stretch.anchor, LA, +1},
                                 Axis{b_stretch.sequence, b_stretch.anchor, LB, +1},
                                 static_cast<int32_t>(half));
}

void right_xdrop_extend(const BandParameters& band, const Stretch& a, const Stretch& b, int32_t X,
                        ExtensionEnd& end) {
  xdrop_extend(band, right_axis(a), right_axis(b), X, end.best, right_report(a, b, end));
}

void left_xdrop_extend(const BandParameters& band, const Stretch& a, const Stretch& b, int32_t X,
                       ExtensionEnd& end) {
  xdrop_extend(band, left_axis(a), left_axis(b), X, end.best, left_report(a, b, end));
}

void xdrop_extend_both_ends(const BandParameters& left_band, const Stretch& left_a,
                            const Stretch& left_b, const BandParameters& right_band,
                            const Stretch& right_a, const Stretch& right_b, int32_t X,
                            ExtensionEnd& left, ExtensionEnd& right) {
  const std::optional<Band> left_dp =
      extension_band(left_band, left_axis(left_a), left_axis(left_b), X);
  const std::optional<Band> right_dp =
      extension_band(right_band, right_axis(right_a), right_axis(right_b), X);
  if (!left_dp || !right_dp || left_band.kernel != right_band.kernel) {
    left_xdrop_extend(left_band, left_a, left_b, X, left);
    right_xdrop_extend(right_band, right_a, right_b, X, right);
    return;
  }
  ExtensionRun left_run{left.best}, right_run{right.best};
  KernelStatus left_status, right_status;
  run_extensions_fast(*left_dp, left_run, left_status, *right_dp, right_run, right_status,
                      left_band.kernel);
  finish_extension(*left_dp, left_status, left_run, left.best, left_report(left_a, left_b, left));
  finish_extension(*right_dp, right_status, right_run, right.best,
                   right_report(right_a, right_b, right));
}

namespace {

void extend_one(ExtensionJob& job, int32_t X) {
  if (job.step > 0)
    right_xdrop_extend(job.band, job.a, job.b, X, job.end);
  else
    left_xdrop_extend(job.band, job.a, job.b, X, job.end);
}

}  // namespace

void xdrop_extend_many(std::vector<ExtensionJob>& jobs, int32_t X) {
  std::vector<Band> bands;
  std::vector<std::size_t> banded;  // the jobs of bands[k]
  bands.reserve(jobs.size());
  banded.reserve(jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    ExtensionJob& job = jobs[k];
    const bool right = job.step > 0;
    if (job.band.kernel != BandKernel::Automatic) {  // no lanes: one at a time
      extend_one(job, X);
      continue;
    }
    std::optional<Band> dp = extension_band(job.band, right ? right_axis(job.a) : left_axis(job.a),
                                            right ? right_axis(job.b) : left_axis(job.b), X);
    if (!dp) continue;  // nothing to extend
    bands.push_back(*dp);
    banded.push_back(k);
  }
  if (bands.empty()) return;
  std::vector<LaneJob> lanes(bands.size());
  for (std::size_t k = 0; k < bands.size(); ++k)
    lanes[k] = LaneJob{&bands[k], ExtensionRun{jobs[banded[k]].end.best}};
  run_extensions_in_lanes(lanes.data(), lanes.size(), BandKernel::Automatic);
  for (std::size_t k = 0; k < bands.size(); ++k) {
    ExtensionJob& job = jobs[banded[k]];
    const LaneJob& lane = lanes[k];
    if (lane.status == KernelStatus::Unsupported) {
      extend_one(job, X);
    } else if (job.step > 0) {
      finish_extension(bands[k], lane.status, lane.run, job.end.best,
                       right_report(job.a, job.b, job.end));
    } else {
      finish_extension(bands[k], lane.status, lane.run, job.end.best,
                       left_report(job.a, job.b, job.end));
    }
  }
}

void right_greedy_extend(const ScoringSystem& scoring, int32_t delta, const Stretch& a_stretch,
                         const Stretch& b_stretch, int32_t X, ExtensionEnd& end,
                         bool exclude_self_pairs) {
  const uint8_t* A = a_stretch.sequence;
  const uint8_t* B = b_stretch.sequence;
  const int32_t a = a_stretch.anchor, LA = a_stretch.room, b = b_stretch.anchor,
                LB = b_stretch.room;
  const auto start_of = [&](int32_t k, int32_t s, int32_t n) {
    const int64_t position = static_cast<int64_t>(b) + s + k;
    if (position < 0) return GreedyStart{};  // before the start of B
    return GreedyStart{A + a + k, B + position, n};
  };
  greedy_passes<1>(scoring, delta, std::min(LA, LB) - delta, 0, X, exclude_self_pairs, end.best,
                   start_of,
                   [&](int32_t k, int32_t s) {
                     end.a = a + k + 1;
                     end.b = b + s + k + 1;
                   });
}

void left_greedy_extend(const ScoringSystem& scoring, int32_t delta, const Stretch& a_stretch,
                        const Stretch& b_stretch, int32_t X, ExtensionEnd& end, int32_t b_length,
                        bool exclude_self_pairs) {
  const uint8_t* A = a_stretch.sequence;
  const uint8_t* B = b_stretch.sequence;
  const int32_t a = a_stretch.anchor, LA = a_stretch.room, b = b_stretch.anchor,
                LB = b_stretch.room;
  const auto start_of = [&](int32_t i, int32_t s, int32_t n) {
    const int64_t position = static_cast<int64_t>(b) - s - i;
    if (position < 0 || position >= b_length) return GreedyStart{};  // outside B
    // B ends the pass after its pair at position 0.
    const int32_t limit = static_cast<int32_t>(std::min<int64_t>(n, i + position + 1));
    return GreedyStart{A + a - i, B + position, limit};
  };
  greedy_passes<-1>(scoring, delta, std::min(LA, LB) - delta, 1, X, exclude_self_pairs, end.best,
                    start_of,
                    [&](int32_t i, int32_t s) {
                      end.a = a - i;
                      end.b = b - s - i;
                    });
}

}  // namespace vesk
