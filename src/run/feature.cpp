/*
 * Runs the search on two levels of threads. run_search builds the strand records, sets the first
 * chunk and starts the chunk workers, which take chunk numbers from a shared counter and start one
 * thread for each strand to be searched. A strand thread searches, groups, filters and sorts
 * within its own Feature; the chunk worker joins its strands, merges their lists and adds the
 * result to the global list. Records are reused from chunk to chunk, so prepare_strand has to
 * reset them before a strand starts.
 */
#include "run/feature.h"

#include <time.h>

#include <cstdio>
#include <new>

#include "run/context.h"
#include "align/features.h"
#include "group/regroup.h"
#include "output/ordering.h"
#include "run/fatal.h"
#include "run/threads.h"
#include "seeds/hits.h"
#include "sequence/reverse.h"
#include "stats/gumbel.h"

namespace vesk {

namespace {

constexpr int TRI_WORDS = 64;
constexpr int32_t DOTS_PER_STRAND_OF_TWO = 40;

// Progress steps of a strand worker, in order; their texts appear once per
// step when a single chunk is selected.
enum ProgressStep {
  GROUPING_STARTED, GROUPING_FINISHED, FILTERING_STARTED, FILTERING_FINISHED, SORTING_STARTED,
  SORTING_FINISHED
};
// Indexed by ProgressStep, so the two must keep the same order; a step without a text would hand
// fputs a null pointer.
constexpr const char* PROGRESS_TEXT[WorkState::NB_PROGRESS_STEPS] = {
    "\n\n grouping   ....  ", "finished\n", " filtering   ...  ", "finished\n",
    " sorting   .....  ", "finished\n"};

// Prints once the last expected strand arrives. With strand_mode 2 the first arrival brings the
// count to 1 and stays silent, the second brings it to 2 and prints; modes 0 and 1 run one strand,
// whose first arrival passes the test.
void progress_step(const RunContext& context, WorkState& work, ProgressStep step) {
  if (context.settings.selected_chunk == 0) return;
  std::lock_guard<std::mutex> lock(work.progress_lock[step]);
  if (++work.progress_count[step] >= context.settings.strand_mode) {
    std::fputs(PROGRESS_TEXT[step], stderr);
    std::fflush(nullptr);
  }
}

// One strand of one chunk: hit detection and alignment, then grouping,
// filtering and sorting of its alignments.
void strand_worker(const RunContext& context, WorkState& work, Feature& f) {
  const SequenceData& first = *context.first_file;
  const SequenceData& second = *context.second_file;
  // The self searches apply only when query and text are the same single chunk; one file of
  // several chunks goes through the general search.
  if (!context.one_file_mode() || first.nbchunks > 1)
    search_query_vs_text(context, f.sequence, f.length, second, f);
  else if (f.reverse == 1)
    search_self_reverse(context, f.sequence, first.data.data() + first.chunkstart[f.query_chunk],
                        f.length, f);
  else
    search_self_forward(context, f.sequence, f.length, f);
  progress_step(context, work, GROUPING_STARTED);
  // An empty list skips the work but not the progress steps: a strand that left them out would
  // hold a two-strand count at 1 and the text would not appear.
  if (f.ma_head != nullptr) regroup_strand(context, f);
  progress_step(context, work, GROUPING_FINISHED);
  progress_step(context, work, FILTERING_STARTED);
  if (f.ma_head != nullptr)
    filter_alignments(context, f, f.sequence, second.data.data(), second.chunkstart);
  progress_step(context, work, FILTERING_FINISHED);
  progress_step(context, work, SORTING_STARTED);
  if (f.ma_head != nullptr) sort_strand(context, f);
  progress_step(context, work, SORTING_FINISHED);
  const int64_t now = processor_clock();
  f.t_postpro += now - f.clock_mark;
  f.clock_mark = now;
}

// Resets the per-chunk state but not the counters and times, which add up over chunks. It runs
// before the strand thread exists, so a relaxed store of min_score is enough.
void prepare_strand(Feature& f, const uint8_t* sequence, int32_t length, int32_t reverse,
                    int32_t chunk, int32_t min_score) {
  f.ma_head = f.ma_tail = nullptr;
  f.scan_pos = 0;
  f.text_chunk = 0;
  f.diag_offset = 0;
  f.dots_printed = 0;
  f.min_score.store(min_score, std::memory_order_relaxed);
  f.sequence = sequence;
  f.length = length;
  f.reverse = reverse;
  f.query_chunk = chunk;
}

void search_chunk(const RunContext& context, WorkState& work, int w, int32_t c) {
  const Settings& s = context.settings;
  const SequenceData& first = *context.first_file;
  // Worker 0 uses records 0 and 1, worker 1 records 2 and 3, so the workers share none.
  Feature& forward = *work.features[2 * w];
  Feature& reverse = *work.features[2 * w + 1];
  const int32_t length = first.chunksize[c];
  const int32_t start = first.chunkstart[c];
  // Without a selected chunk the whole file size counts as query length, which gives every chunk
  // the same threshold.
  const int64_t m = s.selected_chunk != 0 ? length : first.size;
  const int32_t threshold =
      gumbel_min_score(s.k, s.lambda, m, context.second_file->size, s.max_evalue);
  const bool search_forward = s.strand_mode != 1;
  const bool search_reverse = s.strand_mode != 0;
  if (search_forward) {
    prepare_strand(forward, first.data.data() + start, length, 0, c, threshold);
    forward.strand_thread = start_thread([&]() { strand_worker(context, work, forward); });
  }
  if (search_reverse) {
    prepare_strand(reverse, context.data_rev.data() + start, length, 1, c, threshold);
    reverse.strand_thread = start_thread([&]() { strand_worker(context, work, reverse); });
  }
  // Both strands must have ended before their lists are merged, and before the references their
  // lambdas captured go out of scope.
  if (search_forward) forward.strand_thread.join();
  if (search_reverse) reverse.strand_thread.join();
  AlignmentList chunk = merge_strands(context, forward, reverse);
  sort_chunk_results(context, chunk);
  merge_into_global_list(context, work.results, work.result_lock, chunk);
}

void chunk_worker(const RunContext& context, WorkState& work, int w) {
  while (true) {
    int32_t c = 0;
    {
      // The lock covers only the test and the increment, so no chunk is taken twice and searches
      // can overlap. From next_chunk 0 with end_chunk 3, the takes give 0, 1 and 2; a worker that
      // then reads 3 returns.
      std::lock_guard<std::mutex> lock(work.chunk_lock);
      if (work.next_chunk >= context.end_chunk) return;
      c = work.next_chunk++;
    }
    if (context.settings.selected_chunk != 0) work.selected_chunk_worker.store(w);
    search_chunk(context, work, w, c);
  }
}

}  // namespace

std::unique_ptr<Feature> InitFeature() {
  std::unique_ptr<Feature> f(new (std::nothrow) Feature);
  if (!f) allocation_error("feature", "InitFeature");
  f->dots_printed = 1;
  try {
    f->buffer01 = WorkCells(static_cast<std::size_t>(BAND_BUFFER_SIZE) + 1);
  } catch (const std::bad_alloc&) {
    allocation_error("feature->buffer01", "initialise_aligment");
  }
  f->align_tri_pair = make_int_table(TRI_WORDS, TRI_WORDS);
  return f;
}

int64_t processor_clock() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // A tick is 1000 ns: 2 s and 500000 ns give 2000000 + 500 = 2000500.
  return static_cast<int64_t>(now.tv_sec) * CLOCK_TICKS_PER_SECOND +
         now.tv_nsec / (1000000000 / CLOCK_TICKS_PER_SECOND);
}

WorkState::~WorkState() { free_alignment_list(results.head); }

void run_search(const RunContext& context, WorkState& work) {
  for (std::unique_ptr<Feature>& f : work.features) f = InitFeature();
  work.next_chunk = context.first_chunk;
  std::thread workers[NB_CHUNK_WORKERS];
  // w is captured by value, since the loop changes it while earlier workers may still read it.
  for (int w = 0; w < NB_CHUNK_WORKERS; ++w)
    workers[w] = start_thread([&context, &work, w]() { chunk_worker(context, work, w); });
  for (std::thread& worker : workers) worker.join();
}

void print_progress(const RunContext& context, int64_t done, int64_t total, Feature& f) {
  const Settings& s = context.settings;
  const double limit = s.selected_chunk == 0 ? context.dots[f.query_chunk]
                                        : (s.strand_mode == 2 ? DOTS_PER_STRAND_OF_TWO : DOTS_PER_RUN);
  // Cross-multiplying avoids dividing by a zero total. With limit 40, total 1000 and done 500,
  // dots are added while 1000 * dots_printed < 20000, so up to 20; a later call adds only the
  // difference.
  while (f.dots_printed < limit &&
         static_cast<double>(total) * f.dots_printed < static_cast<double>(done) * limit) {
    std::fputc('.', stderr);
    std::fflush(nullptr);
    ++f.dots_printed;
  }
}

}  // namespace vesk
