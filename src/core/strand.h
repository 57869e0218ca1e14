// The records of one strand search, each holding what one kind of work
// reads or writes, so that a function's parameters say what it touches:
//   StrandInput     the query chunk on the searched strand (read-only);
//   StrandResults   the strand's alignments, the score bins of the -O rule
//                   and the minimum score that rule raises (written by the
//                   alignment stage, then by grouping, filtering, sorting);
//   SearchCounters  the event counters of the run report;
//   StageTimes      the processor time of each stage;
//   WorkCells       work rows of the banded extensions.
//
// Threads: every record belongs to its strand worker. The chain pool's
// workers align into records of their own, merged by the strand worker;
// only when the -O limit may be reached does one of them align on the
// strand's StrandResults itself, alone, and the only field the scan reads
// meanwhile is min_score (atomic), which that worker may raise.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/alignment.h"

namespace vesk {

// Cells of the band work rows of the banded extensions.
constexpr int32_t BAND_BUFFER_SIZE = 4194304;

// A work array of cells left uninitialised: for work arrays that are
// always written before they are read, so that the pages of a large one
// are committed only where used (the band rows use a few hundred of the 4
// million cells), and neither its making nor its release walks the cells
// (a vector constructs and destroys them one by one, which unoptimised and
// sanitized builds do not leave out).
class WorkCells {
 public:
  WorkCells() = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit WorkCells(std::size_t size) : cells_(new int32_t[size]), size_(size) {}

  int32_t* data() { return cells_.get(); }
  const int32_t* data() const { return cells_.get(); }
  std::size_t size() const { return size_; }
  int32_t& operator[](std::size_t i) { return cells_[i]; }
  const int32_t& operator[](std::size_t i) const { return cells_[i]; }

 private:
  std::unique_ptr<int32_t[]> cells_;
  std::size_t size_ = 0;
};

// BAND_BUFFER_SIZE + 1 cells, not initialised; the allocation error when
// the memory cannot be had.
WorkCells make_band_buffer();

// The query chunk of a strand search, on the searched strand.
struct StrandInput {
  const uint8_t* sequence = nullptr;
  int32_t length = 0;
  int32_t reverse = 0;  // 0 forward, 1 reverse complement
  int32_t query_chunk = 0;
};

constexpr int NB_SCORE_BINS = 32;

struct StrandResults {
  AlignmentList alignments;
  std::array<int32_t, NB_SCORE_BINS> score_bins{};  // screened alignments by score bit length
  std::atomic<int32_t> min_score{0};                // lowest score an alignment must exceed
};

// Event counters; each stops at its largest value rather than overflow.
struct SearchCounters {
  int32_t keys_removed = 0;  // seed index
  int32_t single_hits = 0;   // scan and chaining
  int32_t single_hit_tests = 0;
  int32_t single_hit_ext = 0;
  int32_t chains_built = 0;
  int32_t align_tested = 0;  // alignment of chains
  int32_t align_detected = 0;
  int32_t grouping_tests = 0;  // grouping
  int32_t align_postpros = 0;
  int32_t align_linked = 0;
};

// Adds one to an event counter, or amount, stopping at the largest value.
void count_event(int32_t& counter);
void add_events(int32_t& counter, int64_t amount);

// Processor-clock reading of the calling thread, in ticks.
int64_t processor_clock();
// Ticks per second of processor_clock().
constexpr int64_t CLOCK_TICKS_PER_SECOND = 1000000;

// Processor time, in clock ticks, spent indexing, chaining, aligning and
// post-processing. charge adds the time since the last reading (or since
// start) to one of them.
struct StageTimes {
  int64_t clock_mark = 0;
  int64_t preproc = 0, chain = 0, align = 0, postpro = 0;

  void start() { clock_mark = processor_clock(); }
  void charge(int64_t& stage) {
    const int64_t now = processor_clock();
    stage += now - clock_mark;
    clock_mark = now;
  }
};

}  // namespace vesk
