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

// Pairs [from, to) searched on the plan's threads, in pair order.
void search_pairs(const RunContext& run, const DetectionPlan& plan, int32_t from, int32_t to,
                  int32_t min_score, std::vector<std::vector<int32_t>>& scores) {
  scores.resize(static_cast<std::size_t>(to));
  std::atomic<int32_t> next{from};
  const auto work = [&]() {
    WorkCells band = make_band_buffer();
    for (int32_t pair = next++; pair < to; pair = next++)
      scores[static_cast<std::size_t>(pair)] = pair_scores(run, plan, pair, min_score, band);
  };
  const int32_t count = std::clamp(plan.threads, 1, to - from);
  ThreadGroup threads(static_cast<std::size_t>(count));
  for (int32_t t = 1; t < count; ++t) threads.start(work);
  work();
}

int64_t tail_count(const std::vector<std::vector<int32_t>>& scores, int32_t at_least) {
  int64_t n = 0;
  for (const std::vector<int32_t>& pair : scores)
    n += std::count_if(pair.begin(), pair.end(), [&](int32_t s) { return s >= at_least; });
  return n;
}

int32_t round_up(int32_t score, int32_t lattice) {
  const int32_t rest = ((score % lattice) + lattice) % lattice;
  return rest == 0 ? score : score + lattice - rest;
}

// Pairs of the next round: those that should bring the tail to
// tail_target, from the tail so far, or before the first
// round from the E-value of the fit score (fit_evalue alignments per
// search space, were K right).
int32_t next_round(const DetectionPlan& plan, SearchSpace space, const DetectionEstimate& so_far,
                   int32_t tail_target) {
  const double pair_cells = static_cast<double>(plan.query_length) * plan.text_length;
  const double per_pair =
      so_far.pairs == 0
          ? plan.fit_evalue * pair_cells / (static_cast<double>(space.m) * space.n)
          : static_cast<double>(std::max<int64_t>(so_far.tail, 1)) / so_far.pairs;
  const double missing = (tail_target - static_cast<double>(so_far.tail)) / per_pair;
  const double pairs = std::ceil(ROUND_MARGIN * missing);
  return static_cast<int32_t>(std::clamp(pairs, 1.0, static_cast<double>(plan.pairs_max)));
}

// One pass: the pairs searched at the minimum score that k_threshold gives
// the run, until the tail holds tail_target alignments or max_pairs are
// searched; K from the tail.
DetectionEstimate detection_pass(const RunContext& run, double lambda, double k_threshold,
                                 int32_t lattice, SearchSpace space, const DetectionPlan& plan,
                                 int32_t tail_target, int32_t max_pairs) {
  const double max_evalue = std::max(run.settings.max_evalue, plan.lowest_max_evalue);
  DetectionEstimate estimate;
  estimate.min_score = gumbel_min_score(k_threshold, lambda, space.m, space.n, max_evalue);
  estimate.fit_score = std::max(
      round_up(estimate.min_score + 1, lattice),
      round_up(gumbel_min_score(k_threshold, lambda, space.m, space.n, plan.fit_evalue) + 1,
               lattice));
  std::vector<std::vector<int32_t>> scores;
  while (estimate.pairs < max_pairs) {
    const int32_t to =
        std::min(max_pairs, estimate.pairs + next_round(plan, space, estimate, tail_target));
    search_pairs(run, plan, estimate.pairs, to, estimate.min_score, scores);
    estimate.pairs = to;
    estimate.tail = tail_count(scores, estimate.fit_score);
    if (estimate.tail >= tail_target) break;
  }
  const double area = static_cast<double>(estimate.pairs) * plan.query_length * plan.text_length;
  // No alignment in the tail: the K of one, an upper bound.
  const double tail = static_cast<double>(std::max<int64_t>(estimate.tail, 1));
  estimate.k = tail / (area * std::exp(-lambda * estimate.fit_score));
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

}  // namespace

DetectionEstimate estimate_detection_k(const RunContext& run, double lambda, double gapped_k,
                                       int32_t lattice, SearchSpace space,
                                       const DetectionPlan& given) {
  const DetectionPlan plan = sized_plan(given, space);
  const DetectionEstimate first =
      detection_pass(run, lambda, gapped_k * plan.first_share, lattice, space, plan,
                     std::max(1, plan.tail_target / FIRST_PASS_PARTS),
                     std::max(1, plan.pairs_max / FIRST_PASS_PARTS));
  DetectionEstimate estimate = detection_pass(run, lambda, first.k, lattice, space, plan,
                                              plan.tail_target, plan.pairs_max);
  estimate.query_length = plan.query_length;
  estimate.text_length = plan.text_length;
  return estimate;
}

std::string uncertain_k_warning(const DetectionEstimate& estimate) {
  if (estimate.tail >= RELIABLE_TAIL) return "";
  const double spread = 100.0 / std::sqrt(static_cast<double>(std::max<int64_t>(estimate.tail, 1)));
  return format("--gapped-stats: the K of the search rests on %lld chance alignment(s) found on "
                "%ld random pairs (their limit) for a search space this large: its E-values and "
                "bit scores are uncertain by about %.0f %% or more",
                static_cast<long long>(estimate.tail), static_cast<long>(estimate.pairs), spread);
}

}  // namespace vesk
