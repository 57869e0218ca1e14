#include "stats/island_gumbel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/random.h"
#include "core/threads.h"
#include "stats/gumbel.h"

namespace vesk {

namespace {

constexpr int NB_BASES = 4;
// LANES independent pairs of sequences at once: lane l of a cell holds the
// cell of pair l, so that the DP runs on whole vectors with no dependence
// between lanes. GCC/clang vector extension: plain SSE2 code by default, AVX2 in
// the clone chosen at run time.
constexpr int LANES = 8;
using Lanes = int32_t __attribute__((vector_size(LANES * sizeof(int32_t))));

// A gap state never reached; far from overflow after any sum of scores.
constexpr int32_t DEAD = -(1 << 29);
// Largest |score| and |gap cost| the DP takes: MAX_ISLAND_LENGTH of them
// stay within 32 bits.
constexpr int32_t SCORE_LIMIT = 1 << 16;
// Cells are recorded from RECORD_NATS / (ungapped Lambda) on: the gapped
// Lambda is lower, so every island worth fitting peaks above that.
constexpr double RECORD_NATS = 7.0;
// Islands are fitted when they start at least EDGE_MARGIN times the mean
// extent of the fitted islands away from the far edges, so that hardly any
// of them reaches an edge.
constexpr double EDGE_MARGIN = 4.0;
// Islands so long that fewer than this share of the starting cells is left
// are no local alignments any more: the scores grow with the sequences.
constexpr double MIN_INTERIOR_SHARE = 0.5;
// Islands met recently, per lane, until their peak is written out.
constexpr int32_t CACHE_SLOTS = 1024;
// Columns between two tests for cells to record: such cells are rare, and
// testing a whole vector costs a horizontal reduction.
constexpr int32_t RECORD_BLOCK = 16;

constexpr const char* GROWING_MESSAGE =
    "* Error : gapped Lambda and K cannot be estimated: with these gap costs, local alignments "
    "of random sequences grow with the sequences (no Gumbel law); raise the gap costs with -G, "
    "or leave out --gapped-stats\n";
constexpr const char* SCORE_RANGE_MESSAGE =
    "* Error : gapped Lambda and K cannot be estimated: scores or gap costs beyond 65536\n";

// The highest cell of one island, and how far it lies from the island's start.
struct IslandPeak {
  int32_t lane = 0;
  int32_t origin = -1;  // row x (length + 1) + column of the starting cell
  int32_t peak = 0;
  int32_t start_row = 0;
  int32_t start_column = 0;
  int32_t rows = 0;  // peak row - start row + 1
  int32_t columns = 0;
};

bool by_island(const IslandPeak& a, const IslandPeak& b) {
  return a.lane != b.lane ? a.lane < b.lane : a.origin < b.origin;
}

// Direct-mapped memory of the islands being met, per lane: a cell above the
// record score raises its island's peak here; an island pushed out by
// another one is written out (and merged again later if it comes back).
class PeakCache {
 public:
  explicit PeakCache(int32_t stride) : stride_(stride), slots_(LANES * CACHE_SLOTS) {}

  void record(int32_t lane, int32_t origin, int32_t score, int32_t row, int32_t column) {
    IslandPeak& slot = slots_[lane * CACHE_SLOTS + (origin & (CACHE_SLOTS - 1))];
    if (slot.origin != origin) {
      if (slot.origin >= 0) out_.push_back(slot);
      slot = IslandPeak{lane, origin, -1, origin / stride_, origin % stride_, 0, 0};
    }
    if (score > slot.peak) {
      slot.peak = score;
      slot.rows = row - slot.start_row + 1;
      slot.columns = column - slot.start_column + 1;
    }
  }

  // Every island once, with its peak.
  std::vector<IslandPeak> finish() {
    for (const IslandPeak& slot : slots_)
      if (slot.origin >= 0) out_.push_back(slot);
    std::sort(out_.begin(), out_.end(), by_island);
    std::vector<IslandPeak> merged;
    for (const IslandPeak& p : out_) {
      if (!merged.empty() && merged.back().lane == p.lane && merged.back().origin == p.origin) {
        if (p.peak > merged.back().peak) merged.back() = p;
      } else {
        merged.push_back(p);
      }
    }
    return merged;
  }

 private:
  int32_t stride_;
  std::vector<IslandPeak> slots_;
  std::vector<IslandPeak> out_;
};

// What one job aligns: LANES queries of `length` codes, query[(row - 1)
// LANES + lane], against LANES texts given as a profile,
// profile[(x (length + 1) + column) LANES + lane] = the score of query code
// x against the lane's text residue at the column (1-based).
struct JobInput {
  const int32_t* query;
  const int32_t* profile;
  int32_t length;
  int32_t gap_open;
  int32_t gap_extend;
  int32_t record_min;
};

// Cells of the previous row: H, E and their islands' origins, LANES each.
struct RowBuffers {
  std::vector<int32_t> h, e, h_origin, e_origin;
  explicit RowBuffers(int32_t length)
      : h(static_cast<std::size_t>(length + 1) * LANES, 0),
        e(static_cast<std::size_t>(length + 1) * LANES, DEAD),
        h_origin(static_cast<std::size_t>(length + 1) * LANES, 0),
        e_origin(static_cast<std::size_t>(length + 1) * LANES, 0) {}
};

// Lanes of m set take a, the others b.
#define VESK_SELECT(m, a, b) (((m) & (a)) | (~(m) & (b)))

// The local alignment DP of one job, row by row (rows along the query):
//   H(i, j) = max(0, H(i-1, j-1), E(i-1, j-1)) + s(i, j),
//   E(i, j) = max(H(i-1, j) + open, E(i-1, j) + extend,
//                 H(i, j-1) + open, E(i, j-1) + extend),
// row 0 and column 0 H = 0, E dead. A cell takes the island of the cell it
// comes from; H restarting from 0 starts an island at its own cell.
[[gnu::always_inline]] inline void align_job_body(const JobInput& in, RowBuffers& rows,
                                                  PeakCache& cache) {
  const int32_t length = in.length;
  const int32_t stride = length + 1;
  const Lanes zero{};
  const Lanes dead = zero + DEAD;
  const Lanes gap_open = zero + in.gap_open;
  const Lanes gap_extend = zero + in.gap_extend;
  const Lanes record_min = zero + in.record_min;
  constexpr std::size_t BYTES = sizeof(Lanes);
  int32_t* const h_row = rows.h.data();
  int32_t* const e_row = rows.e.data();
  int32_t* const ho_row = rows.h_origin.data();
  int32_t* const eo_row = rows.e_origin.data();
  for (int32_t i = 1; i <= length; ++i) {
    // The row's query codes select, lane by lane, one of the four profile planes.
    Lanes codes, plane[NB_BASES];
    std::memcpy(&codes, in.query + static_cast<std::size_t>(i - 1) * LANES, BYTES);
    for (int x = 0; x < NB_BASES; ++x) plane[x] = codes == (zero + x);
    const int32_t* const planes[NB_BASES] = {in.profile, in.profile + stride * LANES,
                                             in.profile + 2 * stride * LANES,
                                             in.profile + 3 * stride * LANES};
    // Column 0: the boundary, H = 0 and E dead, in both rows.
    Lanes h_diag = zero, e_diag = dead, ho_diag = zero, eo_diag = zero;
    Lanes h_left = zero, e_left = dead, ho_left = zero, eo_left = zero;
    const int32_t row_origin = i * stride;
    for (int32_t block = 1; block <= length; block += RECORD_BLOCK) {
      const int32_t block_end = std::min(length, block + RECORD_BLOCK - 1);
      Lanes high = zero;  // lanes with a cell at or above record_min in the block
      for (int32_t j = block; j <= block_end; ++j) {
        const std::size_t at = static_cast<std::size_t>(j) * LANES;
        Lanes h_up, e_up, ho_up, eo_up, score = zero;
        std::memcpy(&h_up, h_row + at, BYTES);
        std::memcpy(&e_up, e_row + at, BYTES);
        std::memcpy(&ho_up, ho_row + at, BYTES);
        std::memcpy(&eo_up, eo_row + at, BYTES);
        for (int x = 0; x < NB_BASES; ++x) {
          Lanes scores_x;
          std::memcpy(&scores_x, planes[x] + at, BYTES);
          score |= scores_x & plane[x];
        }

        const Lanes from_gap = e_diag > h_diag;
        const Lanes best = VESK_SELECT(from_gap, e_diag, h_diag);
        const Lanes best_origin = VESK_SELECT(from_gap, eo_diag, ho_diag);
        const Lanes extends = best > zero;
        const Lanes h = (best & extends) + score;
        const Lanes h_origin = VESK_SELECT(extends, best_origin, zero + (row_origin + j));

        Lanes e = h_up + gap_open;
        Lanes e_origin = ho_up;
        Lanes candidate = e_up + gap_extend;
        Lanes better = candidate > e;
        e = VESK_SELECT(better, candidate, e);
        e_origin = VESK_SELECT(better, eo_up, e_origin);
        candidate = h_left + gap_open;
        better = candidate > e;
        e = VESK_SELECT(better, candidate, e);
        e_origin = VESK_SELECT(better, ho_left, e_origin);
        candidate = e_left + gap_extend;
        better = candidate > e;
        e = VESK_SELECT(better, candidate, e);
        e_origin = VESK_SELECT(better, eo_left, e_origin);
        high |= h >= record_min;

        h_diag = h_up, e_diag = e_up, ho_diag = ho_up, eo_diag = eo_up;
        std::memcpy(h_row + at, &h, BYTES);
        std::memcpy(e_row + at, &e, BYTES);
        std::memcpy(ho_row + at, &h_origin, BYTES);
        std::memcpy(eo_row + at, &e_origin, BYTES);
        h_left = h, e_left = e, ho_left = h_origin, eo_left = e_origin;
      }
      int32_t any = 0;
      for (int l = 0; l < LANES; ++l) any |= high[l];
      if (any == 0) continue;
      // Rare: the block's cells, now in the row buffers, are recorded one by one.
      for (int32_t j = block; j <= block_end; ++j)
        for (int l = 0; l < LANES; ++l) {
          const std::size_t at = static_cast<std::size_t>(j) * LANES + l;
          if (h_row[at] >= in.record_min) cache.record(l, ho_row[at], h_row[at], i, j);
        }
    }
  }
}

#undef VESK_SELECT

#if defined(__x86_64__)
__attribute__((target("avx2"))) void align_job_avx2(const JobInput& in, RowBuffers& rows,
                                                     PeakCache& cache) {
  align_job_body(in, rows, cache);
}
#endif

void align_job_portable(const JobInput& in, RowBuffers& rows, PeakCache& cache) {
  align_job_body(in, rows, cache);
}

// The 4 x 4 scores: first-file code (query) by second-file code (text).
struct BaseScores {
  int32_t s[NB_BASES][NB_BASES];
};

BaseScores base_scores(const ScoringSystem& scoring) {
  BaseScores scores{};
  for (int x = 0; x < NB_BASES; ++x)
    for (int y = 0; y < NB_BASES; ++y) scores.s[x][y] = scoring.matrix[x][y];
  return scores;
}

// One job: its query and texts drawn from its own seed, aligned, and the
// islands of its lanes with their peaks.
std::vector<IslandPeak> run_job(const BaseScores& scores, const BaseFreq& base_freq,
                                const IslandPlan& plan, int32_t job, int32_t record_min,
                                int32_t gap_open, int32_t gap_extend) {
  const int32_t length = plan.length;
  const std::size_t stride = static_cast<std::size_t>(length) + 1;
  SplitMix64 random{job_seed(plan.seed, job)};
  const BaseDraw query_draw(base_freq[0]);
  const BaseDraw text_draw(base_freq[1]);
  std::vector<int32_t> query(static_cast<std::size_t>(length) * LANES);
  std::vector<int32_t> profile(NB_BASES * stride * LANES, 0);
  for (int lane = 0; lane < LANES; ++lane) {
    for (int32_t row = 0; row < length; ++row)
      query[static_cast<std::size_t>(row) * LANES + lane] = query_draw(random);
    for (std::size_t column = 1; column < stride; ++column) {
      const uint8_t y = text_draw(random);
      for (int x = 0; x < NB_BASES; ++x)
        profile[(x * stride + column) * LANES + lane] = scores.s[x][y];
    }
  }
  const JobInput input{query.data(), profile.data(), length, gap_open, gap_extend, record_min};
  RowBuffers rows(length);
  PeakCache cache(static_cast<int32_t>(stride));
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2"))
    align_job_avx2(input, rows, cache);
  else
    align_job_portable(input, rows, cache);
#else
  align_job_portable(input, rows, cache);
#endif
  return cache.finish();
}

int32_t thread_count(const IslandPlan& plan) {
  int32_t threads = plan.threads;
  if (threads <= 0) {
    threads = std::min(MAX_ISLAND_THREADS, machine_processors());
  }
  return std::min(threads, plan.jobs);
}

// Every job's islands, in job order whatever the threads.
std::vector<std::vector<IslandPeak>> run_jobs(const BaseScores& scores, const BaseFreq& base_freq,
                                              const IslandPlan& plan, int32_t record_min,
                                              int32_t gap_open, int32_t gap_extend) {
  std::vector<std::vector<IslandPeak>> islands(static_cast<std::size_t>(plan.jobs));
  std::atomic<int32_t> next_job{0};
  const auto work = [&]() {
    for (int32_t job = next_job++; job < plan.jobs; job = next_job++)
      islands[static_cast<std::size_t>(job)] =
          run_job(scores, base_freq, plan, job, record_min, gap_open, gap_extend);
  };
  const int32_t count = thread_count(plan);
  run_on_threads(static_cast<std::size_t>(count), [&work](std::size_t) { work(); });
  return islands;
}

// Every score a path can add up is a multiple of unit, the greatest common
// divisor of the scores of the pairs that occur and of the gap costs;
// period is the largest such pair score (at least unit).
struct ScoreLattice {
  int32_t unit = 1;
  int32_t period = 1;
};

ScoreLattice score_lattice(const BaseScores& scores, const PairProb& pair_prob, int32_t gap_open,
                           int32_t gap_extend) {
  ScoreLattice lattice{std::gcd(gap_open, gap_extend), 0};
  for (int x = 0; x < NB_BASES; ++x)
    for (int y = 0; y < NB_BASES; ++y)
      if (pair_prob[x][y] > 0.0) {
        lattice.unit = std::gcd(lattice.unit, scores.s[x][y]);
        lattice.period = std::max(lattice.period, scores.s[x][y]);
      }
  lattice.unit = std::max(lattice.unit, 1);
  lattice.period = std::max(lattice.period, lattice.unit);
  return lattice;
}

void check_score_range(const BaseScores& scores, int32_t gap_open, int32_t gap_extend) {
  bool fits = gap_open >= -SCORE_LIMIT && gap_extend >= -SCORE_LIMIT;
  for (const auto& row : scores.s)
    for (int32_t s : row) fits = fits && std::abs(s) <= SCORE_LIMIT;
  if (!fits) fatal(SCORE_RANGE_MESSAGE);
}

// The tail fit. The cutoff is the plan.fit_islands-th highest peak.
//
// Edges: an island that starts near the far edges of the random sequences
// is cut short there, which thins the tail, so only the islands that start
// at least EDGE_MARGIN times the mean extent of the islands above the
// cutoff away from both far edges are fitted, on the area of those
// starting cells.
//
// Lattice: peak counts on the score lattice are modulated with the period
// of the largest pair score (with scores 3, -2, -3, peaks at multiples of 3
// are more frequent than their neighbours), so the excesses over the cutoff
// are counted in steps of that period: with k = floor(excess / step), k is
// geometric, exp(-lambda step) = m / (m + 1) for the mean m of k; K is
// N(>= x) exp(lambda x) per starting cell, averaged over the cutoffs of one
// step.
IslandEstimate fit_tail(std::vector<IslandPeak>& peaks, const IslandPlan& plan,
                        const ScoreLattice& lattice) {
  const auto fit = static_cast<std::size_t>(std::max(plan.fit_islands, 2));
  if (peaks.size() < fit) fatal(GROWING_MESSAGE);
  std::sort(peaks.begin(), peaks.end(),
            [](const IslandPeak& a, const IslandPeak& b) { return a.peak > b.peak; });
  IslandEstimate estimate;
  estimate.lattice = lattice.unit;
  estimate.cutoff = peaks[fit - 1].peak;
  const auto end = std::partition_point(peaks.begin(), peaks.end(), [&](const IslandPeak& p) {
    return p.peak >= estimate.cutoff;
  });
  double rows = 0.0, columns = 0.0;
  for (auto p = peaks.begin(); p != end; ++p) rows += p->rows, columns += p->columns;
  const double extent = std::max(rows, columns) / static_cast<double>(end - peaks.begin());
  const double length = plan.length;
  const double interior = length - std::ceil(EDGE_MARGIN * extent);
  if (interior < MIN_INTERIOR_SHARE * length) fatal(GROWING_MESSAGE);

  const int32_t step = lattice.period;
  int64_t steps = 0, n = 0;
  std::vector<int64_t> at_least(static_cast<std::size_t>(step / lattice.unit), 0);
  for (auto p = peaks.begin(); p != end; ++p) {
    if (p->start_row > interior || p->start_column > interior) continue;
    const int32_t excess = p->peak - estimate.cutoff;
    steps += excess / step;
    for (int32_t r = 0; r * lattice.unit <= std::min(excess, step - lattice.unit); ++r)
      ++at_least[static_cast<std::size_t>(r)];
    ++n;
  }
  if (steps == 0) fatal(GROWING_MESSAGE);
  estimate.islands = n;
  estimate.lambda = std::log1p(static_cast<double>(n) / static_cast<double>(steps)) / step;
  estimate.area = static_cast<double>(plan.jobs) * LANES * interior * interior;
  double k = 0.0;
  for (std::size_t r = 0; r < at_least.size(); ++r)
    k += static_cast<double>(at_least[r]) *
         std::exp(estimate.lambda * (estimate.cutoff + static_cast<double>(r) * lattice.unit));
  estimate.k = k / static_cast<double>(at_least.size()) / estimate.area;
  return estimate;
}

}  // namespace

IslandEstimate estimate_gapped_gumbel(const ScoringSystem& scoring, const BaseFreq& base_freq,
                                      const IslandPlan& plan) {
  const BaseScores scores = base_scores(scoring);
  const int32_t gap_open = scoring.gap_open;
  const int32_t gap_extend = scoring.gap_extend;
  check_score_range(scores, gap_open, gap_extend);
  const PairProb pair_prob = make_pair_prob(base_freq);
  const double ungapped_lambda = compute_lambda(scoring, pair_prob);
  const int32_t record_min =
      std::max<int32_t>(1, static_cast<int32_t>(std::floor(RECORD_NATS / ungapped_lambda)));

  IslandPlan checked = plan;
  checked.length = std::clamp(plan.length, 1, MAX_ISLAND_LENGTH);
  checked.jobs = std::max(plan.jobs, 1);
  std::vector<IslandPeak> peaks;
  for (std::vector<IslandPeak>& job :
       run_jobs(scores, base_freq, checked, record_min, gap_open, gap_extend))
    peaks.insert(peaks.end(), job.begin(), job.end());
  return fit_tail(peaks, checked, score_lattice(scores, pair_prob, gap_open, gap_extend));
}

}  // namespace vesk
