// The two levels of workers that run the search: two chunk workers share
// the query chunks; each searches a chunk's strands in one strand worker
// per strand and adds the chunk's alignments to the global result list.
//
// Ownership and threads: a StrandRecord belongs to its strand worker while
// it runs (its chain pool's workers write into it only as chain_pool.h
// says). Counters and times add up over every chunk a record serves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/alignment.h"
#include "core/context.h"
#include "core/strand.h"

namespace vesk {

constexpr int NB_CHUNK_WORKERS = 2;

// Everything one strand worker owns: the records it hands to the stages.
struct StrandRecord {
  StrandInput input;
  StrandResults results;
  SearchCounters counters;
  StageTimes times;
  WorkCells band = make_band_buffer();
  std::thread thread;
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
  std::array<std::unique_ptr<StrandRecord>, 2 * NB_CHUNK_WORKERS> strands;
  std::atomic<int32_t> selected_chunk_worker{-1};  // the worker that searched the -S chunk
  ~WorkState();                                    // frees the result list
};

// Runs the whole search: both chunk workers, until no chunk is left.
// Failures in any thread end the process through fatal_exit.
void run_search(const RunContext& context, WorkState& work);

}  // namespace vesk
