#include "app/detection_gumbel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "align/features.h"
#include "core/fatal.h"
#include "core/random.h"
#include "core/threads.h"
#include "group/regroup.h"
#include "seeds/scan.h"
#include "stats/gumbel.h"

namespace vesk {

namespace {

// The first pass only places the minimum score: a quarter of the work.
constexpr int32_t FIRST_PASS_PARTS = 4;
// A round asks for a tenth more pairs than the count so far says are
// missing, so that the last round seldom falls just short.
constexpr double ROUND_MARGIN = 1.1;

SequenceData random_file(const char* name, int32_t length, const std::array<double, 4>& freq,
                         SplitMix64& random) {
  const BaseDraw draw(freq);
  SequenceData file;
  file.filename = name;
  file.data.resize(static_cast<std::size_t>(length));
  for (uint8_t& code : file.data) code = draw(random);
  file.size = length;
  file.nbchunks = 1;
  file.chunkname = {name};
  file.chunkword = {""};
  file.chunksize = {length};
  file.chunkstart = {0};
  return file;
}

// The run's search setup over one random pair: its settings (without
// progress, run report or -O limit), scoring, bounds and background, one
// processor (the pairs are the parallel work).
void copy_search_setup(const RunContext& run, RunContext& pair) {
  pair.settings = run.settings;
  pair.settings.quiet = true;
  pair.settings.max_output = std::numeric_limits<int32_t>::max();
  pair.scoring = run.scoring;
  pair.mutation_fraction = run.mutation_fraction;
  pair.indel_fraction = run.indel_fraction;
  pair.alpha_fraction = run.alpha_fraction;
  pair.rho = run.rho;
  pair.delta = run.delta;
  pair.chain_reach = run.chain_reach;
  pair.delta_shifts = run.delta_shifts;
  pair.masked_code = run.masked_code;
  pair.processors = 1;
  pair.base_freq = run.base_freq;
  pair.pair_prob = run.pair_prob;
  pair.word_pair_background = run.word_pair_background;
}

// The scores of the alignments the search, grouping and filtering of a
// strand worker keep on one pair of random sequences.
std::vector<int32_t> pair_scores(const RunContext& run, const DetectionPlan& plan, int32_t pair,
                                 int32_t min_score, WorkCells& band) {
  RunContext context;
  copy_search_setup(run, context);
  SplitMix64 random{job_seed(plan.seed, pair)};
  context.first_storage = std::make_unique<SequenceData>(
      random_file("random query", plan.query_length, run.base_freq[0], random));
  context.second_storage = std::make_unique<SequenceData>(
      random_file("random text", plan.text_length, run.base_freq[1], random));
  context.first_file = context.first_storage.get();
  context.second_file = context.second_storage.get();
  const SequenceData& query = *context.first_file;
  const SequenceData& text = *context.second_file;

  StrandResults results;
  results.min_score.store(min_score, std::memory_order_relaxed);
  SearchCounters counters;
  StageTimes times;
  times.start();
  const StrandInput input{query.data.data(), query.size, 0, 0};
  search_query_vs_text(context, input, text, nullptr, results, counters, times, band);
  AlignmentList& alignments = results.alignments;
  if (alignments.head != nullptr) regroup_strand(context, alignments, counters);
  if (alignments.head != nullptr)
    filter_alignments(context, results, input.sequence, text.data.data(), text.chunkstart);
  std::vector<int32_t> scores;
  for (const Alignment* a = alignments.head; a != nullptr; a = a->next) scores.push_back(a->score);
  free_alignment_list(alignments.head);
  return scores;
}

// The scores of the pairs of one pass searched so far, by pair: a round
// that asks for pairs [searched(), to) on T threads searches whole waves of
// T pairs (up to the pass's last pair), so that the next, smaller rounds
// often find their pairs searched already: the extra pairs cost no wall
// time, and only the pairs a round asked for are ever counted.
struct PairScores {
  std::vector<std::vector<int32_t>> by_pair;
  int32_t searched() const { return static_cast<int32_t>(by_pair.size()); }
};

// Pairs up to at least to (at most last) searched on the plan's threads.
void search_pairs(const RunContext& run, const DetectionPlan& plan, int32_t to, int32_t last,
                  int32_t min_score, PairScores& scores) {
  const int32_t from = scores.searched();
  if (to <= from) return;
  const int32_t wave = std::max(1, plan.threads);
  const int32_t waves = (to - from + wave - 1) / wave;
  const int32_t end = std::max(to, std::min(last, from + waves * wave));
  const int32_t count = std::min(wave, end - from);
  scores.by_pair.resize(static_cast<std::size_t>(end));
  std::atomic<int32_t> next{from};
  const auto work = [&]() {
    WorkCells band = make_band_buffer();
    for (int32_t pair = next++; pair < end; pair = next++)
      scores.by_pair[static_cast<std::size_t>(pair)] =
          pair_scores(run, plan, pair, min_score, band);
  };
  run_on_threads(static_cast<std::size_t>(count), [&work](std::size_t) { work(); });
}

// Alignments of score at_least or more on pairs [0, pairs).
int64_t tail_count(const PairScores& scores, int32_t pairs, int32_t at_least) {
  int64_t n = 0;
  for (int32_t p = 0; p < pairs; ++p) {
    const std::vector<int32_t>& pair = scores.by_pair[static_cast<std::size_t>(p)];
    n += std::count_if(pair.begin(), pair.end(), [&](int32_t s) { return s >= at_least; });
  }
  return n;
}

int32_t round_up(int32_t score, int32_t lattice) {
  const int32_t rest = ((score % lattice) + lattice) % lattice;
  return rest == 0 ? score : score + lattice - rest;
}

// Pairs of the next round: those that should bring the tail to
// tail_target, from the tail so far, or before the first round from the
// tail expected on one pair.
int32_t next_round(const DetectionPlan& plan, double first_per_pair,
                   const DetectionEstimate& so_far, int32_t tail_target) {
  const double per_pair = so_far.pairs == 0
                              ? first_per_pair
                              : static_cast<double>(std::max<int64_t>(so_far.tail, 1)) / so_far.pairs;
  const double missing = (tail_target - static_cast<double>(so_far.tail)) / per_pair;
  const double pairs = std::ceil(ROUND_MARGIN * missing);
  return static_cast<int32_t>(std::clamp(pairs, 1.0, static_cast<double>(plan.pairs_max)));
}

double pair_cells(const DetectionPlan& plan) {
  return static_cast<double>(plan.query_length) * plan.text_length;
}

// The pairs searched at estimate.min_score, until the tail at
// estimate.fit_score holds tail_target alignments or max_pairs are
// searched (first_per_pair: the tail expected on one pair); K from the tail.
void search_tail(const RunContext& run, double lambda, const DetectionPlan& plan,
                 double first_per_pair, int32_t tail_target, int32_t max_pairs,
                 DetectionEstimate& estimate) {
  PairScores scores;
  while (estimate.pairs < max_pairs) {
    const int32_t to = std::min(
        max_pairs, estimate.pairs + next_round(plan, first_per_pair, estimate, tail_target));
    search_pairs(run, plan, to, max_pairs, estimate.min_score, scores);
    estimate.pairs = to;
    estimate.tail = tail_count(scores, to, estimate.fit_score);
    if (estimate.tail >= tail_target) break;
  }
  const double area = estimate.pairs * pair_cells(plan);
  // No alignment in the tail: the K of one, an upper bound.
  const double tail = static_cast<double>(std::max<int64_t>(estimate.tail, 1));
  estimate.k = tail / (area * std::exp(-lambda * estimate.fit_score));
}

double run_max_evalue(const RunContext& run, const DetectionPlan& plan) {
  return std::max(run.settings.max_evalue, plan.lowest_max_evalue);
}

// The minimum score that k gives the run, and the fit score above it.
DetectionEstimate scores_for(const RunContext& run, double lambda, double k, int32_t lattice,
                             SearchSpace space, const DetectionPlan& plan) {
  DetectionEstimate estimate;
  estimate.min_score =
      gumbel_min_score(k, lambda, space.m, space.n, run_max_evalue(run, plan));
  estimate.fit_score =
      std::max(round_up(estimate.min_score + 1, lattice),
               round_up(gumbel_min_score(k, lambda, space.m, space.n, plan.fit_evalue) + 1,
                        lattice));
  return estimate;
}

// One pass: the pairs searched at the minimum score that k_threshold gives
// the run, until the tail holds tail_target alignments or max_pairs are
// searched; K from the tail. Before the first round, fit_evalue
// alignments are expected per search space (were k_threshold right).
DetectionEstimate detection_pass(const RunContext& run, double lambda, double k_threshold,
                                 int32_t lattice, SearchSpace space, const DetectionPlan& plan,
                                 int32_t tail_target, int32_t max_pairs) {
  DetectionEstimate estimate = scores_for(run, lambda, k_threshold, lattice, space, plan);
  const double first_per_pair =
      plan.fit_evalue * pair_cells(plan) / (static_cast<double>(space.m) * space.n);
  search_tail(run, lambda, plan, first_per_pair, tail_target, max_pairs, estimate);
  return estimate;
}

// Pairs the final pass needs for tail_target alignments at the fit score:
// whatever K is, fit_evalue of them are expected in the run's own search
// space there.
double pairs_needed(const DetectionPlan& plan, SearchSpace space) {
  return plan.tail_target / plan.fit_evalue * static_cast<double>(space.m) * space.n /
         pair_cells(plan);
}

// A search space whose final pass would need more than pairs_max pairs
// (its minimum score is high and its chance alignments rare) has its K
// carried from two lower minimum scores, CARRY_STEP points apart. Each
// holds CARRY_TAIL_PARTS times tail_target, for a steadier slope; the
// higher is the highest whose tail a K measured at a probe level further
// down (cheap, and close enough to place it) puts within half of
// pairs_max pairs. The line of ln K through the two levels is carried up
// to the run's minimum score; ln K rises with the minimum score only
// below a peak and falls above it, so a rise between the levels is not
// carried (K is held at the higher level's), which keeps K on the high
// side (E-values conservative). Against K measured at the run's own
// minimum score with many more pairs, on random pairs of 1 and 2 Mb and
// on a genome pair's composition, the carried K was 0.86 to 1.19 times it.
constexpr int32_t CARRY_STEP = 16;
constexpr int32_t CARRY_PROBE_STEPS = 2;
constexpr int32_t CARRY_TAIL_PARTS = 3;
constexpr int32_t CARRY_FIXED_POINT_ROUNDS = 16;

// ln K as a straight line of the minimum score through levels weighted by
// their tails (the variance of ln K being 1 / tail), not rising.
struct LineFit {
  double slope = 0.0, mean_score = 0.0, mean_value = 0.0, weight = 0.0, spread_sum = 0.0;
  double at(double score) const { return mean_value + slope * (score - mean_score); }
  // Standard error of at(score) from the tails' Poisson noise.
  double error(double score) const {
    const double d = score - mean_score;
    return std::sqrt(1.0 / weight + (spread_sum > 0.0 ? d * d / spread_sum : 0.0));
  }
};

LineFit fit_line(const std::vector<DetectionEstimate>& levels) {
  LineFit fit;
  double sum_score = 0.0, sum_value = 0.0;
  for (const DetectionEstimate& level : levels) {
    const double w = static_cast<double>(std::max<int64_t>(level.tail, 1));
    fit.weight += w;
    sum_score += w * level.min_score;
    sum_value += w * std::log(level.k);
  }
  fit.mean_score = sum_score / fit.weight;
  fit.mean_value = sum_value / fit.weight;
  double covariance = 0.0;
  for (const DetectionEstimate& level : levels) {
    const double w = static_cast<double>(std::max<int64_t>(level.tail, 1));
    const double d = level.min_score - fit.mean_score;
    fit.spread_sum += w * d * d;
    covariance += w * d * (std::log(level.k) - fit.mean_value);
  }
  if (fit.spread_sum > 0.0) fit.slope = std::min(0.0, covariance / fit.spread_sum);
  return fit;
}

// The highest minimum score (a multiple of the lattice, at most the run's
// for k) whose tail at offset points above it k puts within half of
// pairs_max pairs.
int32_t reachable_level(double lambda, double k, int32_t offset, int32_t lattice,
                        int32_t run_min_score, const DetectionPlan& plan) {
  const double pairs = 0.5 * plan.pairs_max;
  const double tail = static_cast<double>(CARRY_TAIL_PARTS) * plan.tail_target;
  const double fit = std::log(k * pair_cells(plan) * pairs / tail) / lambda;
  const int32_t level = static_cast<int32_t>(std::floor(fit)) - offset;
  return std::min(run_min_score, round_up(level - lattice + 1, lattice));
}

// K measured at one lower minimum score, with the run's distance from the
// minimum score to the fit score; k_guess places the first round.
DetectionEstimate level_pass(const RunContext& run, double lambda, int32_t min_score,
                             int32_t offset, double k_guess, int32_t tail_target,
                             const DetectionPlan& plan) {
  DetectionEstimate level;
  level.min_score = min_score;
  level.fit_score = min_score + offset;
  const double first_per_pair = k_guess * pair_cells(plan) * std::exp(-lambda * level.fit_score);
  search_tail(run, lambda, plan, first_per_pair, tail_target, plan.pairs_max, level);
  return level;
}

DetectionEstimate carried_estimate(const RunContext& run, double lambda, int32_t lattice,
                                   SearchSpace space, const DetectionPlan& plan,
                                   double k_guess) {
  const DetectionEstimate at_guess = scores_for(run, lambda, k_guess, lattice, space, plan);
  const int32_t offset = at_guess.fit_score - at_guess.min_score;
  const int32_t step = round_up(CARRY_STEP, lattice);
  const int32_t guessed_top =
      reachable_level(lambda, k_guess, offset, lattice, at_guess.min_score, plan);
  const DetectionEstimate probe = level_pass(run, lambda, guessed_top - CARRY_PROBE_STEPS * step,
                                             offset, k_guess, plan.tail_target, plan);
  const DetectionEstimate at_probe = scores_for(run, lambda, probe.k, lattice, space, plan);
  const int32_t top =
      reachable_level(lambda, probe.k, offset, lattice, at_probe.min_score, plan);
  const int32_t tail_target = CARRY_TAIL_PARTS * plan.tail_target;
  const std::vector<DetectionEstimate> levels = {
      level_pass(run, lambda, top - step, offset, probe.k, tail_target, plan),
      level_pass(run, lambda, top, offset, probe.k, tail_target, plan)};
  const LineFit fit = fit_line(levels);
  DetectionEstimate estimate = at_probe;
  for (int32_t round = 0; round < CARRY_FIXED_POINT_ROUNDS; ++round) {
    const DetectionEstimate next =
        scores_for(run, lambda, std::exp(fit.at(estimate.min_score)), lattice, space, plan);
    if (next.min_score == estimate.min_score) break;
    estimate = next;
  }
  estimate.k = std::exp(fit.at(estimate.min_score));
  estimate.tail = levels[0].tail + levels[1].tail;
  estimate.pairs = probe.pairs + levels[0].pairs + levels[1].pairs;
  estimate.carried_levels = static_cast<int32_t>(levels.size());
  estimate.lowest_level = levels[0].min_score;
  estimate.highest_level = levels[1].min_score;
  estimate.spread = std::exp(fit.error(estimate.min_score)) - 1.0;
  return estimate;
}

// The plan's pairs, shortened for a small search space: the pairs of one
// round (at least MIN_PAIRS_PER_ROUND of them) should hold about the tail
// the pass needs, not many times it (a light seed makes every cell costly).
// Powers of two, at least MIN_PAIR_LENGTH bases: the chance alignments,
// a few hundred bases long, stay away from the ends.
constexpr int32_t MIN_PAIRS_PER_ROUND = 4;
constexpr int32_t MIN_PAIR_LENGTH = 16384;

DetectionPlan sized_plan(const DetectionPlan& plan, SearchSpace space) {
  const double cells = static_cast<double>(plan.tail_target) / plan.fit_evalue *
                       static_cast<double>(space.m) * static_cast<double>(space.n) /
                       MIN_PAIRS_PER_ROUND;
  DetectionPlan sized = plan;
  while (static_cast<double>(sized.query_length) * sized.text_length / 4.0 >= cells &&
         std::min(sized.query_length, sized.text_length) / 2 >= MIN_PAIR_LENGTH) {
    sized.query_length /= 2;
    sized.text_length /= 2;
  }
  return sized;
}

// The first pass places the minimum score, the second measures K there.
DetectionEstimate measured_estimate(const RunContext& run, double lambda, int32_t lattice,
                                    SearchSpace space, const DetectionPlan& plan,
                                    double k_guess) {
  const DetectionEstimate first =
      detection_pass(run, lambda, k_guess, lattice, space, plan,
                     std::max(1, plan.tail_target / FIRST_PASS_PARTS),
                     std::max(1, plan.pairs_max / FIRST_PASS_PARTS));
  return detection_pass(run, lambda, first.k, lattice, space, plan, plan.tail_target,
                        plan.pairs_max);
}

}  // namespace

DetectionEstimate estimate_detection_k(const RunContext& run, double lambda, double gapped_k,
                                       int32_t lattice, SearchSpace space,
                                       const DetectionPlan& given) {
  const DetectionPlan plan = sized_plan(given, space);
  const double k_guess = gapped_k * plan.first_share;
  DetectionEstimate estimate =
      pairs_needed(plan, space) > plan.pairs_max
          ? carried_estimate(run, lambda, lattice, space, plan, k_guess)
          : measured_estimate(run, lambda, lattice, space, plan, k_guess);
  estimate.query_length = plan.query_length;
  estimate.text_length = plan.text_length;
  return estimate;
}

std::string uncertain_k_warning(const DetectionEstimate& estimate) {
  if (estimate.carried_levels > 0) {
    if (estimate.spread <= MAX_K_SPREAD) return "";
    return format("--gapped-stats: the K of the search, carried from the minimum scores %ld to "
                  "%ld of the random pairs to the run's %ld, is uncertain by about %.0f %%: its "
                  "E-values and bit scores too",
                  static_cast<long>(estimate.lowest_level),
                  static_cast<long>(estimate.highest_level),
                  static_cast<long>(estimate.min_score), 100.0 * estimate.spread);
  }
  if (estimate.tail >= RELIABLE_TAIL) return "";
  const double spread = 100.0 / std::sqrt(static_cast<double>(std::max<int64_t>(estimate.tail, 1)));
  return format("--gapped-stats: the K of the search rests on %lld chance alignment(s) found on "
                "%ld random pairs (their limit) for a search space this large: its E-values and "
                "bit scores are uncertain by about %.0f %% or more",
                static_cast<long long>(estimate.tail), static_cast<long>(estimate.pairs), spread);
}

std::string describe_detection(const DetectionEstimate& estimate, double island_k) {
  if (estimate.carried_levels > 0)
    return format("K of the search = %g (island K %g): carried to the minimum score %ld from "
                  "%d lower ones, %ld to %ld (%lld chance alignments on %ld random pairs of %ld "
                  "x %ld bases), uncertain by about %.0f %%",
                  estimate.k, island_k, static_cast<long>(estimate.min_score),
                  estimate.carried_levels, static_cast<long>(estimate.lowest_level),
                  static_cast<long>(estimate.highest_level),
                  static_cast<long long>(estimate.tail), static_cast<long>(estimate.pairs),
                  static_cast<long>(estimate.query_length),
                  static_cast<long>(estimate.text_length), 100.0 * estimate.spread);
  return format("K of the search = %g (island K %g): %lld chance alignments of score >= %ld "
                "found on %ld random pairs of %ld x %ld bases at the minimum score %ld",
                estimate.k, island_k, static_cast<long long>(estimate.tail),
                static_cast<long>(estimate.fit_score), static_cast<long>(estimate.pairs),
                static_cast<long>(estimate.query_length), static_cast<long>(estimate.text_length),
                static_cast<long>(estimate.min_score));
}

}  // namespace vesk
