/*
 * Prints the run report as plain text to the stream it is given, reading the run context and the
 * work records without changing them. The driver calls print_parameters and then print_statistics
 * on standard error, after the search and the writing of the results, and skips both in quiet
 * mode. The first part describes the files, seeds and scoring; the second gives the Gumbel
 * parameters, the derived bounds and a block of counters and processor times for each chunk worker
 * reported. Both rely on values that start_up settled, such as the checked chunk number and the
 * scoring matrix in use.
 */
#include "app/report.h"

#include <algorithm>
#include <string>

namespace vesk {

namespace {

// The row index is 0 for the query side and 1 for the text side. The frequencies come from the
// run-wide totals, so with --stats-in they describe the files of the statistics file.
double gc_percent(const BaseFreq& base_freq, int file) {
  return (base_freq[file][CODE_C] + base_freq[file][CODE_G]) * 100.0;
}

// The line describing the query-side file: its selected chunk or its whole size.
void print_first_file(std::FILE* out, const RunContext& context) {
  const SequenceData& first = *context.first_file;
  const int32_t select = context.settings.selected_chunk;
  const double gc = gc_percent(context.base_freq, 0);
  // Chunk numbers start at 1 and 0 stands for all chunks, so -S 3 reads chunksize[2].
  // select_chunks has already refused a number above nbchunks, which keeps the index in range.
  if (select != 0)
    std::fprintf(out, "\"%s\", %ld chunk(s), selected chunk: %ld (size : %ld bp, GC: %2.2f%%)\n",
                 first.filename.c_str(), static_cast<long>(first.nbchunks),
                 static_cast<long>(select), static_cast<long>(first.chunksize[select - 1]), gc);
  else
    std::fprintf(out, "\"%s\", %ld chunk(s), (overall size : %ld bp, GC: %2.2f%%)\n",
                 first.filename.c_str(), static_cast<long>(first.nbchunks),
                 static_cast<long>(first.size), gc);
}

void print_files(std::FILE* out, const RunContext& context) {
  if (context.one_file_mode()) {
    std::fprintf(out, "  DNA file : ");
    print_first_file(out, context);
    return;
  }
  const SequenceData& second = *context.second_file;
  std::fprintf(out, "  first DNA file : ");
  print_first_file(out, context);
  std::fprintf(out, "  second DNA file : ");
  std::fprintf(out, "\"%s\"  %ld chunk(s), (overall size : %ld bp,  GC: %2.2f%%)\n\n",
               second.filename.c_str(), static_cast<long>(second.nbchunks),
               static_cast<long>(second.size), gc_percent(context.base_freq, 1));
}

void print_scoring(std::FILE* out, const RunContext& context) {
  const Settings& s = context.settings;
  const ScoringSystem& scoring = context.scoring;
  std::fprintf(out,
               " original substitution costs (match,mismatch,transition,other) = %ld,%ld,%ld,%ld\n",
               static_cast<long>(scoring.costs[COST_MATCH]),
               static_cast<long>(scoring.costs[COST_TRANSVERSION]),
               static_cast<long>(scoring.costs[COST_TRANSITION]),
               static_cast<long>(scoring.costs[COST_OTHER]));
  // This is the matrix the search scored with: build_tables may have passed it through
  // composition_adjust, so it need not match the costs printed above it.
  for (int row = CODE_A; row <= CODE_T; ++row) {
    std::fprintf(out, "\t");
    // The first column takes the format without a comma, so a row holding 5, -4, -3, -4 prints as
    // " 5,-4,-3,-4" after the tab.
    for (int column = CODE_A; column <= CODE_T; ++column)
      std::fprintf(out, column == CODE_A ? "%2ld" : ",%2ld",
                   static_cast<long>(scoring.matrix[row][column]));
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "  gap costs (open,extend) = %ld,%ld\n", static_cast<long>(scoring.gap_open),
               static_cast<long>(scoring.gap_extend));
  std::fprintf(out, "  x-drop cost = %ld\n", static_cast<long>(s.xdrop));
  // The rates are printed as the whole percentages of the settings; derive_bounds divides them by
  // 100 for the search, 15 becoming 0.15.
  std::fprintf(out, "  mutation rate = %ld%%\n", static_cast<long>(s.mutation_rate));
  std::fprintf(out, "  indels rate = %ld%%\n", static_cast<long>(s.indel_rate));
  std::fprintf(out, "  tolerance  = %ld%%\n", static_cast<long>(s.alpha));
}

// The pointer to member picks which counter to read from both records, so one function serves
// every line. The 32-bit counts are widened before they are added: two counts of 2,000,000,000
// would overflow an int32_t sum.
void print_counter(std::FILE* out, const char* label, int32_t SearchCounters::*counter,
                   const SearchCounters& f, const SearchCounters& r) {
  const int64_t forward = f.*counter, reverse = r.*counter;
  std::fprintf(out, "  %s =   f:%9ld   r:%9ld   total:%9ld \n", label, static_cast<long>(forward),
               static_cast<long>(reverse), static_cast<long>(forward + reverse));
}

double seconds(int64_t ticks) { return static_cast<double>(ticks) / CLOCK_TICKS_PER_SECOND; }

// The counters and processor times of one chunk worker's two records.
void print_worker_block(std::FILE* out, const RunContext& context, const WorkState& work, int w) {
  // Worker w owns two neighbouring records, forward at 2w and reverse at 2w + 1, so worker 1 has
  // records 2 and 3. Both are dereferenced here and must exist, even if only one strand was
  // searched.
  const SearchCounters& f = work.strands[2 * w]->counters;
  const SearchCounters& r = work.strands[2 * w + 1]->counters;
  std::fprintf(out, "  ----\n");
  print_counter(out, "# keys removed    ", &SearchCounters::keys_removed, f, r);
  std::fprintf(out, "  -\n");
  print_counter(out, "# single hit      ", &SearchCounters::single_hits, f, r);
  const bool single_hit_criterion = context.settings.hit_criterion == 1;
  if (single_hit_criterion) {
    print_counter(out, "# single hit tests", &SearchCounters::single_hit_tests, f, r);
    print_counter(out, "# single hit ext.s", &SearchCounters::single_hit_ext, f, r);
  }
  print_counter(out, "# chains built    ", &SearchCounters::chains_built, f, r);
  print_counter(out, "# align. tested   ", &SearchCounters::align_tested, f, r);
  print_counter(out, "# align. detected ", &SearchCounters::align_detected, f, r);
  std::fprintf(out, "  -\n");
  print_counter(out, "# grouping tests  ", &SearchCounters::grouping_tests, f, r);
  print_counter(out, "# align. linked   ", &SearchCounters::align_linked, f, r);
  print_counter(out, "# align. postpros ", &SearchCounters::align_postpros, f, r);
  std::fprintf(out, "  ----\n");
  struct TimeLine {
    const char* label;
    int64_t StageTimes::*ticks;
  };
  const StageTimes& ft = work.strands[2 * w]->times;
  const StageTimes& rt = work.strands[2 * w + 1]->times;
  const TimeLine lines[] = {{"pre-proc.", &StageTimes::preproc},
                            {single_hit_criterion ? "ch./h.(+)" : "chain.(+)", &StageTimes::chain},
                            {"align.(-)", &StageTimes::align},
                            {"post-pro.", &StageTimes::postpro}};
  int64_t all = 0;
  // The sum over all stages and both strands has to be complete before the first line is printed,
  // since each percentage is a share of it.
  for (const TimeLine& line : lines) all += ft.*line.ticks + rt.*line.ticks;
  for (const TimeLine& line : lines) {
    const int64_t forward = ft.*line.ticks, reverse = rt.*line.ticks;
    // The small constant keeps the division defined when no time was recorded, giving 0%. The cast
    // drops the fraction, so 1 tick out of 3 shows as 33% and the shares can add up to less than
    // 100.
    const long percent = static_cast<long>(100.0 * static_cast<double>(forward + reverse) /
                                           (static_cast<double>(all) + 0.000001));
    std::fprintf(out, "  %s cpu-time =   f:%8.2fs   r:%8.2fs   total:%8.2fs [%ld%%]\n", line.label,
                 seconds(forward), seconds(reverse), seconds(forward + reverse), percent);
  }
}

}  // namespace

void print_parameters(std::FILE* out, const RunContext& context) {
  std::fprintf(out, "\n%s\n", std::string(79, '-').c_str());
  print_files(out, context);
  // The lines above describe the files as loaded; this one gives the first-side totals read from
  // the statistics file, which can cover more than the shard searched here.
  if (!context.settings.stats_in_name.empty())
    std::fprintf(out,
                 "  run-wide statistics : \"%s\" (first file \"%s\", %ld chunk(s), overall size : "
                 "%lld bp)\n\n",
                 context.settings.stats_in_name.c_str(), context.first_totals.name.c_str(),
                 static_cast<long>(context.first_totals.sequences),
                 static_cast<long long>(context.first_totals.letters));
  std::fprintf(out, "* Parameters\n");
  const SeedTable& seeds = context.settings.seeds;
  for (int32_t i = 0; i < seeds.nb_patterns; ++i)
    std::fprintf(out, "  seed[%ld]: pattern = \"%s\", weight = %ld bits, span = %ld bases\n",
                 static_cast<long>(i), seeds.patterns[i].c_str(),
                 static_cast<long>(seeds.weights[i]), static_cast<long>(seeds.spans[i]));
  print_scoring(out, context);
}

void print_statistics(std::FILE* out, const RunContext& context, const WorkState& work,
                      long elapsed_seconds) {
  std::fprintf(out, "* Statistical parameters\n");
  std::fprintf(out, "  lambda = %g\n", context.lambda);
  // With --gapped-stats this is the K that estimate_detected_k stored last; the island estimate it
  // replaced stays in island_k.
  std::fprintf(out, "  K      = %g\n", context.k);
  if (context.settings.gapped_stats)
    std::fprintf(out,
                 "  statistics = gapped alignments, island method (%ld islands, peak >= %ld)\n",
                 static_cast<long>(context.gapped_islands),
                 static_cast<long>(context.gapped_cutoff));
  if (context.settings.gapped_stats)
    std::fprintf(out, "  %s\n", context.detection_summary.c_str());
  std::fprintf(out, "  rho    = %ld\n", static_cast<long>(context.rho));
  std::fprintf(out, "  delta  = %ld\n", static_cast<long>(context.delta));
  if (context.settings.selected_chunk == 0) {
    for (int w = 0; w < work.nb_chunk_workers(); ++w) print_worker_block(out, context, work, w);
  } else {
    // Only the worker that took the selected chunk is reported. A negative index would reach
    // before the first record, so it is raised to 0.
    print_worker_block(out, context, work, std::max(0, work.selected_chunk_worker.load()));
  }
  // Wall-clock time in whole seconds, counted from start_time, which start_up sets after the files
  // are loaded and the tables built.
  std::fprintf(out, "     real-time spent = %ds\n", static_cast<int>(elapsed_seconds));
}

}  // namespace vesk
