// The two levels of workers that run the search: the chunk workers share
// the query chunks; each searches a chunk's strands in one strand worker
// per strand and adds the chunk's alignments to the global result list.
//
// When the query chunks are short beside the text, the text is indexed
// once (text_index.h) and every chunk's hits are found through the index;
// a chunk worker then searches the two strands of such a chunk itself, one
// after the other, and there is a chunk worker per processor.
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
#include <vector>

#include "core/alignment.h"
#include "core/context.h"
#include "core/strand.h"
#include "seeds/text_index.h"

namespace vesk {

class TeamHelpers;

// Chunk workers when the text is scanned for every chunk.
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

// What the workers share while they run: the next chunk to take and the
// progress step counters, each under its lock, and the chunks' lists, each
// written by the worker that searched the chunk; once they have ended, the
// global result list made of them.
struct WorkState {
  std::mutex chunk_lock;
  int32_t next_chunk = 0;
  std::vector<AlignmentList> chunk_results;  // [c - first_chunk]
  // With strands as the workers' units (under chunk_lock): the next unit
  // (2 (c - first_chunk) + strand), each strand's list until its chunk is
  // merged, and the strands of each chunk not yet done.
  int32_t next_unit = 0;
  std::vector<AlignmentList> strand_lists;
  std::vector<int8_t> strands_left;
  AlignmentList results;
  static constexpr int NB_PROGRESS_STEPS = 6;
  std::array<std::mutex, NB_PROGRESS_STEPS> progress_lock;
  std::array<int32_t, NB_PROGRESS_STEPS> progress_count{};
  // Two records per chunk worker w: 2w forward, 2w + 1 reverse.
  std::vector<std::unique_ptr<StrandRecord>> strands;
  int nb_chunk_workers() const { return static_cast<int>(strands.size() / 2); }
  std::unique_ptr<const TextIndex> text_index;  // null: the text is scanned
  std::atomic<int32_t> selected_chunk_worker{-1};  // the worker that searched the -S chunk
  TeamHelpers* team_helpers = nullptr;  // during run_search, when processors are left over
  ~WorkState();                                    // frees the lists
};

// Whether run_search will index the text (see above).
bool searches_through_text_index(const RunContext& context);

// The chunk workers run_search will start, and the strand searches each
// runs at once (both strands, or one after the other through the index).
struct SearchConcurrency {
  int chunk_workers = NB_CHUNK_WORKERS;
  int strands_at_once = 2;
};
SearchConcurrency search_concurrency(const RunContext& context);
// The processors of each strand search running at once (RunContext).
int32_t strand_processors(const RunContext& context);

// Runs the whole search: both chunk workers, until no chunk is left; the
// text is indexed first when it is searched through its index and the
// work state holds none yet (one read from a file). Failures in any
// thread end the process through fatal_exit.
void run_search(const RunContext& context, WorkState& work);

}  // namespace vesk
