// Scoring and extension primitives of the gapped alignment stage, on two
// coded sequences A (the query chunk) and B (the text chunk): the score of
// an ungapped block, a banded gapped bridge between two blocks, banded
// x-drop extensions beyond the first and the last block, and their cheap
// greedy variants used to screen an alignment before paying for the full
// extension. None allocates: the banded ones use the caller's work buffer.
#pragma once

#include <cstdint>

#include "align/scoring.h"

namespace vesk {

constexpr int32_t MINUS_INFINITY = -1056964608;

// What the banded operations read besides the sequences.
struct BandParameters {
  const ScoringSystem* scoring = nullptr;
  int32_t delta = 0;         // band half-width
  int32_t* buffer = nullptr;  // four band rows of work cells
  int32_t buffer_size = 0;
};

// Sum of matrix[B[b+k]][A[a+k]] for k < L; 0 when L <= 0.
int32_t ungapped_score(const ScoringSystem& scoring, const uint8_t* A, int32_t a, const uint8_t* B,
                       int32_t b, int32_t L);

int32_t xdrop_bridge(const BandParameters& band, const uint8_t* A, int32_t a, int32_t LA,
                     const uint8_t* B, int32_t b, int32_t LB, int32_t bound);

void right_xdrop_extend(const BandParameters& band, const uint8_t* A, int32_t a, int32_t LA,
                        const uint8_t* B, int32_t b, int32_t LB, int32_t X, int32_t& best,
                        int32_t& endA, int32_t& endB);
void left_xdrop_extend(const BandParameters& band, const uint8_t* A, int32_t a, int32_t LA,
                       const uint8_t* B, int32_t b, int32_t LB, int32_t X, int32_t& best,
                       int32_t& startA, int32_t& startB);

void right_greedy_extend(const ScoringSystem& scoring, int32_t delta, const uint8_t* A, int32_t a,
                         int32_t LA, const uint8_t* B, int32_t b, int32_t LB, int32_t X,
                         int32_t& best, int32_t& endA, int32_t& endB);
void left_greedy_extend(const ScoringSystem& scoring, int32_t delta, const uint8_t* A, int32_t a,
                        int32_t LA, const uint8_t* B, int32_t b, int32_t LB, int32_t X,
                        int32_t& best, int32_t& startA, int32_t& startB);

}  // namespace vesk
