// Gumbel parameters of gapped local alignment scores, estimated by the
// island method (Olsen, Bundschuh and Hwa 1999; Altschul, Bundschuh, Olsen
// and Hwa 2001). Random sequences drawn from the base composition of the
// two files are aligned with the scoring system (its A, C, G, T cells and
// its affine gap costs, with the gap model of the alignment stage: one gap
// state shared by both sequences) by a full local alignment DP. Every cell
// of positive score belongs to the island of the cell its optimal path
// starts from; an island counts once, by its peak score. Island peaks at or
// above a cutoff follow N(>= x) = K A exp(-lambda x) on an area of A cells:
// Lambda is the maximum likelihood estimate of the geometric tail on the
// score lattice, K the count at the cutoff per cell, the area shortened by
// the mean island lengths (an island that starts near the far edges of the
// simulated sequences is cut short: the edge correction).
//
// The random sequences come from a fixed seed, and the work is split into
// a fixed list of jobs whatever the number of threads, so that one scoring
// system and one composition always give the same estimate.
#pragma once

#include <cstdint>

#include "core/scoring.h"

namespace vesk {

// How much random sequence is aligned, and from which seed.
struct IslandPlan {
  int32_t length = 2048;       // residues of each random sequence
  int32_t jobs = 32;           // each aligns 8 pairs of random sequences
  uint64_t seed = 20011003;    // every job's sequences derive from it
  int32_t fit_islands = 8000;  // the cutoff keeps at least this many islands above it
  int32_t threads = 0;         // 0: as many as the processors, at most MAX_ISLAND_THREADS
};

constexpr int32_t MAX_ISLAND_THREADS = 16;
// Longest random sequence accepted (cell indexes stay within 32 bits).
constexpr int32_t MAX_ISLAND_LENGTH = 16384;

struct IslandEstimate {
  double lambda = 0.0;
  double k = 0.0;
  int32_t cutoff = 0;    // lowest island peak fitted
  int64_t islands = 0;   // islands whose peak is at least the cutoff
  double area = 0.0;     // cells aligned, edge-corrected
  int32_t lattice = 1;   // every score is a multiple of it
};

// Fatal (status 1) when the ungapped Lambda cannot be computed (the same
// message as compute_lambda), when a score is too large for the DP, or when
// the islands do not follow a Gumbel tail (gap costs so low that random
// local alignments grow with the sequences).
IslandEstimate estimate_gapped_gumbel(const ScoringSystem& scoring, const BaseFreq& base_freq,
                                      const IslandPlan& plan = {});

}  // namespace vesk
