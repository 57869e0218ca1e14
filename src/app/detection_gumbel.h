// K of the chance alignments the search itself reports. The island method
// (stats/island_gumbel.h) counts every gapped local alignment of random
// sequences; the seeds and chains of the search find only a share of them
// (a few per cent), and the share falls as the minimum score of the run
// rises: a segment is screened against it before its full extension, and
// the higher the score a chance alignment needs, the less of it lies within
// the screened stretch. At one minimum score the share does not depend on
// the sequence lengths, so the search is run, with the run's own settings
// (seeds, chaining, scoring, x-drop, filters) and its own minimum score, on
// pairs of random sequences of the run's composition drawn from a fixed
// seed, and
//   K = N(>= S) / (A exp(-Lambda S))
// over the tail of the scores it reports, A the cells searched, S the score
// of E-value fit_evalue in the run's search space (above the minimum score,
// where the share still rises with the score; fitted lower, K would be too
// small for the smaller E-values). The pairs are searched until
// tail_target alignments reach S, or pairs_max pairs. The minimum score
// follows from K: a first pass from a guess, a second from the first
// pass's K.
//
// A large search space has a high minimum score, whose chance alignments
// are too rare for pairs_max pairs (a genome pair's would need some 50
// times the run's own cells). Its K is carried: measured the same way at
// two lower minimum scores within reach, and ln K carried along the line
// through them to the run's minimum score (a rise held flat: above its
// peak ln K falls with the minimum score); the report gives the
// uncertainty that the counts leave it.
//
// The pairs are searched in rounds, each pair by a search of its own (its
// records, its chain pool) and their scores summed in pair order; the size of a round follows from the counts of the
// rounds before (the pairs that should bring the tail to tail_target), so
// that the estimate does not depend on the number of threads.
//
// The pairs are searched at the minimum score of the run's -E, but of
// -E lowest_max_evalue when -E is smaller (-E 1e-5: the share of the
// chance alignments found above that minimum score is not measured, and
// is taken as at -E 10).
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"

namespace vesk {

struct DetectionPlan {
  // Bases of each random query and text: long, so that indexing the query
  // and scanning the text cost little beside the hits of every cell pair;
  // halved together (to 16384 at least) while a quarter of a round of
  // pairs would still hold the tail that a small search space needs.
  int32_t query_length = 262144;
  int32_t text_length = 262144;
  int32_t pairs_max = 128;
  int32_t tail_target = 100;  // chance alignments at or above the fit score
  double fit_evalue = 2.0;
  double lowest_max_evalue = 10.0;
  double first_share = 0.03;  // the first pass's K: this share of the gapped K
  uint64_t seed = 20261225;
  int32_t threads = 1;
};

// The search space of the run's E-values: m query letters, n text letters.
struct SearchSpace {
  int64_t m = 0, n = 0;
};

struct DetectionEstimate {
  double k = 0.0;
  int32_t min_score = 0;  // the minimum score the pairs were searched with
  int32_t fit_score = 0;  // S of the fit
  int64_t tail = 0;       // alignments of score >= fit_score
  int32_t pairs = 0;      // pairs searched in the final pass
  int32_t query_length = 0, text_length = 0;  // bases of each pair
  // A K carried from carried_levels lower minimum scores (lowest_level to
  // highest_level; tail and pairs are then those of all levels), with the
  // relative uncertainty spread that the levels' counts give it; 0 levels:
  // K measured at min_score itself.
  int32_t carried_levels = 0;
  int32_t lowest_level = 0, highest_level = 0;
  double spread = 0.0;
};

// A K uncertain by more than a quarter is warned about: a measured K when
// its tail is below RELIABLE_TAIL (the uncertainty is about
// 1 / sqrt(tail)), a carried K when its spread is above MAX_K_SPREAD.
constexpr double MAX_K_SPREAD = 0.25;
constexpr int64_t RELIABLE_TAIL = 16;

// The warning of an uncertain estimate; empty when it is reliable.
std::string uncertain_k_warning(const DetectionEstimate& estimate);

// The run report's line on the estimate.
std::string describe_detection(const DetectionEstimate& estimate, double island_k);

// lambda: the gapped Lambda; gapped_k: the island K (the first guess);
// lattice: every score is a multiple of it.
DetectionEstimate estimate_detection_k(const RunContext& run, double lambda, double gapped_k,
                                       int32_t lattice, SearchSpace space,
                                       const DetectionPlan& plan);

}  // namespace vesk
