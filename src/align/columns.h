// The column sequence of an alignment and the statistics drawn from it.
//
// An alignment records its ends and its chain of ungapped tuples, not its columns.
// walk_columns rebuilds them in sequence order: the left border (before the
// first tuple), each tuple with the stretch that follows it up to the next
// tuple, then the right border. Every stretch is re-aligned by one banded
// global DP with affine gaps, anchored at both of its ends; its traceback,
// tie rules and candidate orders are fixed, so every consumer of the walk
// (the statistics here, the alignment picture, the PSL blocks) sees exactly
// the same columns. A consumer is a ColumnSink; it passes its own function
// names for the warning and allocation texts of the walk.
//
// Guarantees: each stretch costs (min(L1, L2) + 1) x band-width cells; no
// table is read or written outside its band; a stretch that cannot be
// aligned (a border whose end cell lies outside its band, a stretch of
// negative length between overlapping tuples, a traceback step without
// predecessor) gives no column at all: the sink hears stretch_abandoned()
// instead, after the consumer's warning where there is one.
#pragma once

#include <array>
#include <cstdint>

#include "core/scoring.h"

namespace vesk {

struct RunContext;
struct Alignment;

enum class Column : uint8_t {
  Pair,         // a letter of each sequence
  GapInSecond,  // a letter of sequence 1 against '-'
  GapInFirst,   // '-' against a letter of sequence 2
};

// Receives the columns in sequence order. pos1 and pos2 are 0-based indexes
// into sequence 1 and sequence 2; in a gap column, the index on the gap side
// is that of the next letter of that sequence. opens_gap marks the gap
// columns the traceback found as gap openings.
class ColumnSink {
 public:
  virtual void column(Column kind, int32_t pos1, int32_t pos2, bool opens_gap) = 0;
  // A stretch whose columns are unknown lies here.
  virtual void stretch_abandoned() {}

 protected:
  ~ColumnSink() = default;
};

// The function names a consumer reports in its texts: warnings
// "<name>() 1" (an aligned pair without predecessor), "<name>() 2" (a gap
// column without predecessor), "<name>() 3" (an unknown step code), and the
// allocation errors of the traceback buffers "bk".
struct WalkNames {
  const char* left;        // warnings of the left border
  const char* between;     // warnings of a stretch between two tuples
  const char* right;       // warnings of the right border
  const char* between_bk;  // allocation of "bk" between two tuples
  const char* right_bk;    // allocation of "bk" for the right border
};

// The walk of ma over seq1 (the query chunk on the alignment's strand) and seq2
// (its text chunk), with the scoring system and delta of the context.
void walk_columns(const RunContext& context, const Alignment& ma, const uint8_t* seq1,
                  const uint8_t* seq2, const WalkNames& names, ColumnSink& sink);

// Trinucleotide counters of one alignment walk: the words of sequence 1,
// of sequence 2 and of the runs of identical pairs, and the 64 x 64 table
// of the pairs of words (tri1 x tri2).
struct TrinucleotideCounts {
  std::array<uint32_t, 64> tri1{}, tri2{}, tri_match{};
  IntTable tri_pair;
};

// Adds the statistics of ma's columns to ma (mutations1, ts, tv, gap_counts,
// mutations2) and to the trinucleotide counters (tri_pair 64 x 64); the
// caller zeroes them first. Words of three bases run across stretch boundaries; they
// restart after an abandoned stretch.
void alignment_stats(const RunContext& context, const uint8_t* seq1, const uint8_t* seq2,
                     Alignment& ma, TrinucleotideCounts& counts);

}  // namespace vesk
