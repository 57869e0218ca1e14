// Scoring and extension primitives of the gapped alignment stage, on two
// coded sequences A (the query chunk) and B (the text chunk): the score of
// an ungapped block, a banded gapped bridge between two blocks, banded
// x-drop extensions beyond the first and the last block, and their cheap
// greedy variants used to screen an alignment before paying for the full
// extension. None allocates: the banded ones use the caller's work buffer.
#pragma once

#include <cstdint>

#include "core/scoring.h"

namespace vesk {

constexpr int32_t MINUS_INFINITY = -1056964608;

// Implementation of the banded DP; both give the same results.
// Automatic: the bridge in 32-bit cells with AVX2 when the processor has it
// and the scores and the band fit the limits of those cells, everything
// else as Portable; Portable: 64-bit arithmetic, one cell at a time. Only
// tests need Portable.
enum class BandKernel { Automatic, Portable };

// What the banded operations read besides the sequences.
struct BandParameters {
  const ScoringSystem* scoring = nullptr;
  int32_t delta = 0;         // band half-width
  int32_t* buffer = nullptr;  // four band rows of work cells
  int32_t buffer_size = 0;
  BandKernel kernel = BandKernel::Automatic;
};

// Positions in every operation are indexes from the first code of A and of
// B. The pair score of an A residue x and a B residue y is matrix[x][y]
// (ungapped_score excepted); when A and B are the same stored sequence, a
// residue is never paired with itself (same address).

// Sum of matrix[B[b+k]][A[a+k]] for k < L (text residue first); 0 when
// L <= 0.
int32_t ungapped_score(const ScoringSystem& scoring, const uint8_t* A, int32_t a, const uint8_t* B,
                       int32_t b, int32_t L);

// Best banded global path from (a, b) to (a + LA, b + LB), or -bound when
// the band dies under the pruning threshold -bound. A bridge whose band
// would not fit in four rows of the work buffer is dead as well.
int32_t xdrop_bridge(const BandParameters& band, const uint8_t* A, int32_t a, int32_t LA,
                     const uint8_t* B, int32_t b, int32_t LB, int32_t bound);

// Banded x-drop extensions from the anchor (a, b): at most LA residues of A
// and LB of B beyond it (right: from a and b on; left: before them). best
// and the positions are in-out: they change only when a cell scores
// strictly more than best (right: exclusive ends; left: inclusive starts).
void right_xdrop_extend(const BandParameters& band, const uint8_t* A, int32_t a, int32_t LA,
                        const uint8_t* B, int32_t b, int32_t LB, int32_t X, int32_t& best,
                        int32_t& endA, int32_t& endB);
void left_xdrop_extend(const BandParameters& band, const uint8_t* A, int32_t a, int32_t LA,
                       const uint8_t* B, int32_t b, int32_t LB, int32_t X, int32_t& best,
                       int32_t& startA, int32_t& startB);

// Cheap lower estimates of the two extensions, one diagonal pass per shift
// 0, +1, -1, ..., +delta, -delta; same in-out values. The left variant reads
// B up to delta - 1 positions beyond b: a pair at or past B_length ends its
// pass (the right variant likewise stops at pairs before the start of B).
void right_greedy_extend(const ScoringSystem& scoring, int32_t delta, const uint8_t* A, int32_t a,
                         int32_t LA, const uint8_t* B, int32_t b, int32_t LB, int32_t X,
                         int32_t& best, int32_t& endA, int32_t& endB);
void left_greedy_extend(const ScoringSystem& scoring, int32_t delta, const uint8_t* A, int32_t a,
                        int32_t LA, const uint8_t* B, int32_t b, int32_t LB, int32_t X,
                        int32_t& best, int32_t& startA, int32_t& startB,
                        int32_t B_length = INT32_MAX);

}  // namespace vesk
