// The work record of one strand of one query chunk (Feature), and the two
// levels of workers that run the search: two chunk workers share the query
// chunks; each searches a chunk's strands in one strand worker per strand
// and adds the chunk's alignments to the global result list.
//
// Ownership and threads: a Feature belongs to its strand worker while it
// runs. The chain pool's workers align into records of their own, which
// the strand worker merges into its Feature; only when the -O limit may be
// reached does one of them align on the Feature itself, alone, and then
// the only field the scan reads meanwhile is min_score (atomic), which
// that worker may raise. Counters and times add up over every chunk a
// record serves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "align/scoring.h"
#include "group/avl.h"
#include "group/ma.h"
#include "seeds/tuples.h"

namespace vesk {

struct RunContext;

// Cells of the band work rows of the banded extensions.
constexpr int32_t BAND_BUFFER_SIZE = 4194304;

// alignment An alignment allocator whose default construction leaves the element
// uninitialised: for work arrays that are always written before they are
// read, so that the pages of a large one are committed only where used
// (the band rows use a few hundred of the 4 million cells of buffer01).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using WorkCells = std::vector<int32_t, UninitialisedAllocator<int32_t>>;
constexpr int NB_SCORE_BINS = 32;
constexpr int NB_CHUNK_WORKERS = 2;

struct Feature {
  const uint8_t* sequence = nullptr;  // the query chunk on the searched strand
  int32_t length = 0;
  int32_t reverse = 0;      // 0 forward, 1 reverse complement
  int32_t diag_offset = 0;  // of the current search
  WorkCells buffer01;  // BAND_BUFFER_SIZE + 1 cells, not initialised
  int32_t dots_printed = 0;
  std::array<int32_t, NB_SCORE_BINS> score_bins{};  // screened alignments by score bit length
  std::atomic<int32_t> min_score{0};  // lowest score alignment an alignment alignment must exceed

  TupleList* tl_head = nullptr;  // sentinel of the strand's chain list
  TupleList* tl_tail = nullptr;
  Alignment* ma_head = nullptr;  // the strand's alignment list
  Alignment* ma_tail = nullptr;
  int32_t scan_pos = 0;
  int32_t text_chunk = 0;
  int32_t query_chunk = 0;

  std::thread strand_thread;

  // Processor time, in clock ticks, spent indexing, chaining, aligning and
  // post-processing.
  int64_t clock_mark = 0;
  int64_t t_preproc = 0, t_chain = 0, t_align = 0, t_postpro = 0;

  int32_t keys_removed = 0, single_hits = 0, single_hit_tests = 0, single_hit_ext = 0,
          align_tested = 0, chains_built = 0, align_detected = 0, grouping_tests = 0,
          align_postpros = 0, align_linked = 0;

  // Grouping work area of the current sweep: its window, the largest limit
  // passed to window_deleter, the pending alignments by end2 (Q, cells without
  // tables) and by diagonal (T, cells with tables).
  int32_t window = 0;
  int32_t bound = 0;
  MaQueue Q;
  AvlTree T;

  // Trinucleotide counters of one alignment walk.
  std::array<uint32_t, 64> align_tri1{}, align_tri2{}, align_tri_match{};
  IntTable align_tri_pair;
};

// Builds one record: dots_printed 1, everything else zero, the band buffer,
// score_bins and align_tri_pair allocated.
std::unique_ptr<Feature> InitFeature();

// Processor-clock reading of the calling thread, in ticks.
int64_t processor_clock();
// Ticks per second of processor_clock().
constexpr int64_t CLOCK_TICKS_PER_SECOND = 1000000;

// The head and tail of a singly linked alignment list.
struct AlignmentList {
  Alignment* head = nullptr;
  Alignment* tail = nullptr;
};

// What the workers share while they run: the next chunk to take, the
// global result list, the progress step counters, each under its lock.
struct WorkState {
  std::mutex chunk_lock;
  int32_t next_chunk = 0;
  std::mutex result_lock;
  AlignmentList results;
  static constexpr int NB_PROGRESS_STEPS = 6;
  std::array<std::mutex, NB_PROGRESS_STEPS> progress_lock;
  std::array<int32_t, NB_PROGRESS_STEPS> progress_count{};
  // The four records: worker 0 forward, worker 0 reverse, worker 1 forward, worker 1 reverse.
  std::array<std::unique_ptr<Feature>, 2 * NB_CHUNK_WORKERS> features;
  std::atomic<int32_t> selected_chunk_worker{-1};  // the worker that searched the -S chunk
  ~WorkState();  // frees the result list
};

// Runs the whole search: both chunk workers, until no chunk is left.
// Failures in any thread end the process through fatal_exit.
void run_search(const RunContext& context, WorkState& work);

// Progress dots for done out of total positions of the text file.
void print_progress(const RunContext& context, int64_t done, int64_t total, Feature& f);

}  // namespace vesk
