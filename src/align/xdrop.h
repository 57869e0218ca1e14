// Scoring and extension primitives of the gapped alignment stage, on two
// coded sequences A (the query chunk) and B (the text chunk): the score of
// an ungapped block, a banded gapped bridge between two blocks, banded
// x-drop extensions beyond the first and the last block, and their cheap
// greedy variants used to screen an alignment before paying for the full
// extension. None allocates: the banded ones use the caller's work buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "core/scoring.h"

namespace vesk {

constexpr int32_t MINUS_INFINITY = -1056964608;

// Implementation of the banded DP; all give the same results.
// Automatic: with AVX2 when the processor has it, the bridge in 16-bit
// cells when the band holds at most 32 positions and the scores are small,
// else in 32-bit cells when they fit the limits of those cells, the end
// extensions in 16-bit cells when the band holds at most 16 positions and
// the scores are small (see band_dp_avx2.cpp), everything else as
// Portable; WideCells: the bridge in 32-bit cells where they fit, the rest
// as Portable; Portable: 64-bit arithmetic, one cell at a time. Only tests
// and benchmarks need WideCells and Portable.
enum class BandKernel { Automatic, WideCells, Portable };

// The pair scores of each code as bytes, for both frames of a band (a
// residue of the row sequence against every code of the column one, the
// row being A or B), made on first use for one scoring system: the AVX2
// kernels look the scores up there. Reused from call to call by whoever
// owns it (one thread); a cache met with another scoring system starts
// again, and the scores of a system must not change while a cache holds
// them.
struct PairScoreBytes {
  PairScoreBytes() {}  // the tables are written before they are read
  // Forgets every table, for the scoring system s.
  void start(const ScoringSystem* s) {
    scoring = s;
    for (int frame = 0; frame < 2; ++frame) made[frame] = bytes[frame] = small[frame] = 0;
  }
  const ScoringSystem* scoring = nullptr;
  uint32_t made[2] = {};   // per frame, the codes whose table was made
  uint32_t bytes[2] = {};  // of those, the codes whose scores all fit in a byte
  uint32_t small[2] = {};  // and those within the limit of the extension kernel
  alignas(16) int8_t tables[2][NB_CODES][NB_CODES];
};

// What the banded operations read besides the sequences.
struct BandParameters {
  const ScoringSystem* scoring = nullptr;
  int32_t delta = 0;          // band half-width
  int32_t* buffer = nullptr;  // four band rows of work cells
  int32_t buffer_size = 0;
  BandKernel kernel = BandKernel::Automatic;
  bool exclude_self_pairs = true;  // see "Self pairs" below
  PairScoreBytes* score_bytes = nullptr;  // byte tables kept between calls (null: none)
};

// Positions in every operation are indexes from the first code of A and of
// B. The pair score of an A residue x and a B residue y is matrix[x][y]
// (ungapped_score excepted); when A and B are the same stored sequence and
// exclude_self_pairs is set, a residue is never paired with itself (same
// address).
//
// Self pairs. A sequence compared with itself has a trivial alignment, each
// position against itself, whose blocks lie on the trivial diagonal. The
// single-sequence self comparison never seeds it; in a file of several
// sequences each one is also compared with itself, and its trivial
// alignment is built from such blocks. No other alignment may run onto that
// diagonal: a stretch pairs positions with themselves only where it
// continues the trivial diagonal, between two of its blocks or beyond the
// end block of an alignment (lies_on_trivial_diagonal tells whether a block
// lies there); every other stretch excludes self pairs.
inline bool lies_on_trivial_diagonal(const uint8_t* a, int64_t a_start, const uint8_t* b,
                                     int64_t b_start) {
  return a + a_start == b + b_start;
}

// A stretch of a coded sequence seen from an anchor position: room
// residues are available beyond the anchor (right and bridges: anchor ..
// anchor + room - 1; left: the room residues before the anchor).
struct Stretch {
  const uint8_t* sequence = nullptr;
  int32_t anchor = 0;
  int32_t room = 0;
};

// The in-out values of an extension: the best score and the positions on
// A and B where it was reached (right: exclusive ends; left: inclusive
// starts). They change only when a cell scores strictly more than best.
struct ExtensionEnd {
  int32_t best = 0;
  int32_t a = 0;
  int32_t b = 0;
};

// An ungapped block: length residues of A from a_start against as many of
// B from b_start.
struct UngappedBlock {
  const uint8_t* a = nullptr;
  int32_t a_start = 0;
  const uint8_t* b = nullptr;
  int32_t b_start = 0;
  int32_t length = 0;
};

// Sum of matrix[B[b_start + k]][A[a_start + k]] for k < length (text
// residue first); 0 when length <= 0.
int32_t ungapped_score(const ScoringSystem& scoring, const UngappedBlock& block);

// Best banded global path from (a.anchor, b.anchor) to (a.anchor + a.room,
// b.anchor + b.room), or -bound when the band dies under the pruning
// threshold -bound. A bridge whose band would not fit in four rows of the
// work buffer is dead as well.
int32_t xdrop_bridge(const BandParameters& band, const Stretch& a, const Stretch& b, int32_t bound);

// An upper bound U of that bridge, for any bound: xdrop_bridge(band, a, b,
// bound) <= max(U, -bound), at about a third of the bridge's cost; INT32_MAX
// when none is computed (see bridge_upper_bound_fast in band_dp.h). Enough
// to tell most bridges that cannot reach a given score without them.
int32_t xdrop_bridge_bound(const BandParameters& band, const Stretch& a, const Stretch& b);

// Banded x-drop extensions from the anchors, pruned at -X.
void right_xdrop_extend(const BandParameters& band, const Stretch& a, const Stretch& b, int32_t X,
                        ExtensionEnd& end);
void left_xdrop_extend(const BandParameters& band, const Stretch& a, const Stretch& b, int32_t X,
                       ExtensionEnd& end);

// Both of the above for the two ends of one segment, the left one first:
// the same results, the two bands run side by side where they can.
void xdrop_extend_both_ends(const BandParameters& left_band, const Stretch& left_a,
                            const Stretch& left_b, const BandParameters& right_band,
                            const Stretch& right_a, const Stretch& right_b, int32_t X,
                            ExtensionEnd& left, ExtensionEnd& right);

// An end extension run with others by xdrop_extend_many: the arguments of
// right_xdrop_extend (step +1) or left_xdrop_extend (step -1), and its end.
struct ExtensionJob {
  BandParameters band;
  Stretch a, b;
  int32_t step = 1;
  ExtensionEnd end;
};

// Leaves every job's end as right_xdrop_extend or left_xdrop_extend would
// with x-drop X; the extensions that suit the vector kernels run many at
// once, one per lane. The jobs share their work buffer.
void xdrop_extend_many(std::vector<ExtensionJob>& jobs, int32_t X);

// Cheap lower estimates of the two extensions, one diagonal pass per shift
// 0, +1, -1, ..., +delta, -delta. The left variant reads B up to delta - 1
// positions beyond b.anchor: a pair at or past b_length ends its pass (the
// right variant likewise stops at pairs before the start of B).
void right_greedy_extend(const ScoringSystem& scoring, int32_t delta, const Stretch& a,
                         const Stretch& b, int32_t X, ExtensionEnd& end,
                         bool exclude_self_pairs = true);
void left_greedy_extend(const ScoringSystem& scoring, int32_t delta, const Stretch& a,
                        const Stretch& b, int32_t X, ExtensionEnd& end,
                        int32_t b_length = INT32_MAX, bool exclude_self_pairs = true);

}  // namespace vesk
