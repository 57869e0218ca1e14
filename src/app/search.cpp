#include "app/search.h"

#include <algorithm>
#include <cstdio>

#include "align/features.h"
#include "core/threads.h"
#include "core/work_team.h"
#include "group/regroup.h"
#include "output/ordering.h"
#include "seeds/scan.h"
#include "seeds/search_memory.h"
#include "stats/gumbel.h"

namespace vesk {

namespace {

// A query chunk is short when the text is at least this many times longer.
constexpr int64_t TEXT_LENGTH_PER_SHORT_CHUNK = 8;
// A lone query chunk is searched through the text index when the text is
// at least this many times as long: the index then costs less than the
// scan of the text it saves (against a 5.7 Mb genome: a 1 kb sequence
// 0.10 s instead of 0.69 s, 100 kb 0.53 s instead of 0.81 s, 200 kb about
// even, 350 kb 1.7 s instead of 1.3 s; 15 threads).
constexpr int64_t TEXT_LENGTH_PER_LONE_CHUNK = 64;
constexpr int MAX_INDEXED_CHUNK_WORKERS = 64;

// Progress steps of a strand worker, in order; their texts appear once per
// step when a single chunk is selected.
enum ProgressStep {
  GROUPING_STARTED,
  GROUPING_FINISHED,
  FILTERING_STARTED,
  FILTERING_FINISHED,
  SORTING_STARTED,
  SORTING_FINISHED
};
constexpr const char* PROGRESS_TEXT[WorkState::NB_PROGRESS_STEPS] = {
    "\n\n grouping   ....  ", "finished\n", " filtering   ...  ", "finished\n",
    " sorting   .....  ",     "finished\n"};

void progress_step(const RunContext& context, WorkState& work, ProgressStep step) {
  if (context.settings.selected_chunk == 0 || context.settings.quiet) return;
  std::lock_guard<std::mutex> lock(work.progress_lock[step]);
  if (++work.progress_count[step] >= context.settings.strand_mode) {
    std::fputs(PROGRESS_TEXT[step], stderr);
    std::fflush(nullptr);
  }
}

// One strand of one chunk: hit detection and alignment, then grouping,
// filtering and sorting of its alignments.
void strand_worker(const RunContext& context, WorkState& work, StrandRecord& strand) {
  const SequenceData& first = *context.first_file;
  const SequenceData& second = *context.second_file;
  const StrandInput& input = strand.input;
  StrandResults& results = strand.results;
  AlignmentList& alignments = results.alignments;
  if (!context.one_file_mode() || first.nbchunks > 1)
    search_query_vs_text(context, input, second, work.text_index.get(), results, strand.counters,
                         strand.times, strand.band, {}, work.team_helpers);
  else if (input.reverse == 1)
    search_self_reverse(context, input, first.data.data() + first.chunkstart[input.query_chunk],
                        results, strand.counters, strand.times, strand.band);
  else
    search_self_forward(context, input, results, strand.counters, strand.times, strand.band);
  progress_step(context, work, GROUPING_STARTED);
  if (alignments.head != nullptr) regroup_strand(context, alignments, strand.counters);
  progress_step(context, work, GROUPING_FINISHED);
  progress_step(context, work, FILTERING_STARTED);
  if (alignments.head != nullptr)
    filter_alignments(context, results, input.sequence, second.data.data(), second.chunkstart);
  progress_step(context, work, FILTERING_FINISHED);
  progress_step(context, work, SORTING_STARTED);
  if (alignments.head != nullptr) sort_strand(context, alignments);
  progress_step(context, work, SORTING_FINISHED);
  strand.times.charge(strand.times.postpro);
}

// Every chunk starts with empty score bins and its own minimum score: the
// -O rule counts per query chunk and strand, so that a chunk's result does
// not depend on the chunks the same record served before it.
void prepare_strand(StrandRecord& strand, const StrandInput& input, int32_t min_score) {
  strand.input = input;
  strand.results.alignments = AlignmentList{};
  strand.results.score_bins.fill(0);
  strand.results.min_score.store(min_score, std::memory_order_relaxed);
}

// Chunk c is too short to be indexed (named at start-up): it is skipped,
// with the progress dots its strands would have printed, so that the line
// of dots stays complete. Returns whether it was.
bool skipped_as_too_short(const RunContext& context, int32_t c) {
  if (context.first_file->chunksize[c] >= context.settings.seeds.span_min) return false;
  if (context.settings.quiet) return true;
  const int strands = context.settings.strand_mode == 2 ? 2 : 1;
  for (int32_t dot = 0; dot < strands * context.dots[c]; ++dot) std::fputc('.', stderr);
  std::fflush(nullptr);
  return true;
}

// Chunk c on one strand (0 forward, 1 reverse), with its minimum score.
void prepare_chunk_strand(const RunContext& context, StrandRecord& record, int32_t c,
                          int strand) {
  const Settings& s = context.settings;
  const SequenceData& first = *context.first_file;
  const int32_t length = first.chunksize[c];
  const int32_t start = first.chunkstart[c];
  const int64_t m = s.selected_chunk != 0 ? length : context.first_totals.letters;
  const int32_t threshold =
      gumbel_min_score(context.k, context.lambda, m, context.second_file->size, s.max_evalue);
  const uint8_t* sequence = (strand == 0 ? first.data.data() : context.data_rev.data()) + start;
  prepare_strand(record, StrandInput{sequence, length, strand, c}, threshold);
}

void finish_chunk(const RunContext& context, WorkState& work, int32_t c, AlignmentList& forward,
                  AlignmentList& reverse) {
  AlignmentList chunk = merge_strands(context, forward, reverse);
  sort_chunk_results(context, chunk);
  work.chunk_results[static_cast<std::size_t>(c - context.first_chunk)] = chunk;
}

void search_chunk(const RunContext& context, WorkState& work, int w, int32_t c) {
  const Settings& s = context.settings;
  if (skipped_as_too_short(context, c)) return;
  StrandRecord& forward = *work.strands[2 * w];
  StrandRecord& reverse = *work.strands[2 * w + 1];
  const bool search_forward = s.strand_mode != 1;
  const bool search_reverse = s.strand_mode != 0;
  if (search_forward) prepare_chunk_strand(context, forward, c, 0);
  if (search_reverse) prepare_chunk_strand(context, reverse, c, 1);
  if (search_concurrency(context).strands_at_once == 1) {
    // Short indexed searches of many sequences, or one processor: the
    // strands one after the other.
    if (search_forward) strand_worker(context, work, forward);
    if (search_reverse) strand_worker(context, work, reverse);
  } else {
    if (search_forward)
      forward.thread = start_thread([&]() { strand_worker(context, work, forward); });
    if (search_reverse)
      reverse.thread = start_thread([&]() { strand_worker(context, work, reverse); });
    if (search_forward) forward.thread.join();
    if (search_reverse) reverse.thread.join();
  }
  finish_chunk(context, work, c, forward.results.alignments, reverse.results.alignments);
}

void chunk_worker(const RunContext& context, WorkState& work, int w) {
  while (true) {
    int32_t c = 0;
    {
      std::lock_guard<std::mutex> lock(work.chunk_lock);
      if (work.next_chunk >= context.end_chunk) return;
      c = work.next_chunk++;
    }
    if (context.settings.selected_chunk != 0) work.selected_chunk_worker.store(w);
    search_chunk(context, work, w, c);
  }
}

// Strand u % 2 of chunk first_chunk + u / 2, on the worker's record of
// that strand; the strand's list waits in the work state until the other
// strand is done, and whoever finishes a chunk's second strand merges it.
void search_strand_unit(const RunContext& context, WorkState& work, int w, int32_t u) {
  const int32_t c = context.first_chunk + u / 2;
  const int strand = u % 2;
  const auto at = static_cast<std::size_t>(c - context.first_chunk);
  StrandRecord& record = *work.strands[2 * static_cast<std::size_t>(w) + strand];
  prepare_chunk_strand(context, record, c, strand);
  strand_worker(context, work, record);
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(work.chunk_lock);
    work.strand_lists[2 * at + static_cast<std::size_t>(strand)] = record.results.alignments;
    last = --work.strands_left[at] == 0;
  }
  record.results.alignments = AlignmentList{};
  if (last)
    finish_chunk(context, work, c, work.strand_lists[2 * at], work.strand_lists[2 * at + 1]);
}

// The chunk worker when the strands take turns on both strands of many
// chunks: its units of work are strands, so that near the end the
// workers left without a chunk search the other strands of the chunks
// still running. Each worker still runs one strand at a time.
void strand_unit_worker(const RunContext& context, WorkState& work, int w) {
  while (true) {
    int32_t u = 0;
    {
      std::lock_guard<std::mutex> lock(work.chunk_lock);
      while (true) {
        if (work.next_unit >= 2 * (context.end_chunk - context.first_chunk)) return;
        u = work.next_unit++;
        if (!skipped_as_too_short(context, context.first_chunk + u / 2)) break;
        ++work.next_unit;  // both units of the chunk at once
      }
    }
    search_strand_unit(context, work, w, u);
  }
}

bool strands_as_units(const RunContext& context) {
  const Settings& s = context.settings;
  return search_concurrency(context).strands_at_once == 1 && s.strand_mode == 2 &&
         s.selected_chunk == 0 && context.processors > 1;
}

int chunk_workers(const RunContext& context, bool indexed) {
  if (!indexed) return NB_CHUNK_WORKERS;
  const int chunks = context.end_chunk - context.first_chunk;
  return std::clamp(std::min(context.processors, chunks), 1, MAX_INDEXED_CHUNK_WORKERS);
}

}  // namespace

// The text is indexed once when it is searched against query chunks of
// which at least two are short beside it, or against a single chunk (one
// sequence, or -S n) that is very short beside it (--text-index=auto), or
// whenever it can be (--text-index=always): not in the comparison of a
// single sequence with itself, nor for patterns too heavy for the index.
bool searches_through_text_index(const RunContext& context) {
  const Settings& s = context.settings;
  const SequenceData& first = *context.first_file;
  const SequenceData& text = *context.second_file;
  if (s.text_index == TextIndexUse::Never) return false;
  if (context.one_file_mode() && first.nbchunks == 1) return false;
  if (text_index_bytes(s.seeds, text) < 0) return false;
  if (s.text_index == TextIndexUse::Always) return true;
  int32_t short_chunks = 0;
  for (int32_t c = context.first_chunk; c < context.end_chunk && short_chunks < 2; ++c)
    if (first.chunksize[c] >= s.seeds.span_min &&
        first.chunksize[c] <= text.size / TEXT_LENGTH_PER_SHORT_CHUNK)
      ++short_chunks;
  if (short_chunks >= 2) return true;
  // A lone chunk can be scanned for instead: the index must also leave room.
  const int32_t lone = context.first_chunk;
  const int64_t budget = memory_budget(s);
  const int64_t index_bytes =
      text_index_bytes(s.seeds, text) + text_index_work_bytes(s.seeds, text, context.processors);
  return context.end_chunk - lone == 1 && first.chunksize[lone] >= s.seeds.span_min &&
         first.chunksize[lone] <= text.size / TEXT_LENGTH_PER_LONE_CHUNK &&
         (budget == 0 || index_bytes <= budget / 2);
}

WorkState::~WorkState() {
  for (const AlignmentList& chunk : chunk_results) free_alignment_list(chunk.head);
  free_alignment_list(results.head);
}

SearchConcurrency search_concurrency(const RunContext& context) {
  const bool indexed = searches_through_text_index(context);
  const int strands = context.settings.strand_mode == 2 ? 2 : 1;
  const int workers = chunk_workers(context, indexed);
  const int chunks = std::max(1, context.end_chunk - context.first_chunk);
  // Searched through the text index, the strands of a sequence take turns
  // unless the sequences are too few for the processors.
  const bool strands_together =
      context.processors > 1 &&
      (!indexed || std::min(workers, chunks) * strands <= context.processors);
  return SearchConcurrency{workers, strands_together ? strands : 1};
}

namespace {

int strand_searches_at_once(const RunContext& context) {
  const SearchConcurrency concurrency = search_concurrency(context);
  const int chunks = std::max(1, context.end_chunk - context.first_chunk);
  return std::max(1, std::min(concurrency.chunk_workers, chunks) * concurrency.strands_at_once);
}

// The processors the strand searches' shares leave over (15 for two
// strands: one), which help their band teams: the band probe is the
// stage the strand workers wait for (the distant genome pair 3.31 ->
// 3.06 s with a third band worker per strand).
int spare_processors(const RunContext& context) {
  return std::max(0, context.processors - strand_searches_at_once(context) *
                                              static_cast<int>(context.strand_processors));
}

}  // namespace

int32_t strand_processors(const RunContext& context) {
  return std::max(1, context.processors / strand_searches_at_once(context));
}

void run_search(const RunContext& context, WorkState& work) {
  if (work.text_index == nullptr && searches_through_text_index(context))
    work.text_index = std::make_unique<const TextIndex>(
        build_text_index(context.settings.seeds, context.masked_code, *context.second_file,
                         context.processors));
  const int nb_workers = chunk_workers(context, work.text_index != nullptr);
  work.strands.clear();
  for (int r = 0; r < 2 * nb_workers; ++r) work.strands.push_back(std::make_unique<StrandRecord>());
  work.next_chunk = context.first_chunk;
  const auto nb_chunks = static_cast<std::size_t>(context.end_chunk - context.first_chunk);
  work.chunk_results.assign(nb_chunks, AlignmentList{});
  const bool units = strands_as_units(context);
  std::unique_ptr<TeamHelpers> helpers;
  if (work.text_index == nullptr && spare_processors(context) > 0)
    helpers = std::make_unique<TeamHelpers>(spare_processors(context));
  work.team_helpers = helpers.get();
  if (units) {
    work.next_unit = 0;
    work.strand_lists.assign(2 * nb_chunks, AlignmentList{});
    work.strands_left.assign(nb_chunks, 2);
  }
  {
    // A record per worker, for the run report's blocks; no more threads
    // than processors (the workers left without one keep empty records).
    const int nb_threads = std::min(nb_workers, context.processors);
    ThreadGroup workers(static_cast<std::size_t>(nb_threads));
    for (int w = 0; w < nb_threads; ++w)
      workers.start([&context, &work, w, units]() {
        if (units)
          strand_unit_worker(context, work, w);
        else
          chunk_worker(context, work, w);
      });
  }
  work.team_helpers = nullptr;
  work.results = assemble_chunk_results(context, work.chunk_results);
}

}  // namespace vesk
