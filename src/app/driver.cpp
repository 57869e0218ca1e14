#include "app/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "align/features.h"
#include "app/command_line.h"
#include "app/report.h"
#include "app/search.h"
#include "core/fatal.h"
#include "output/display.h"
#include "output/ordering.h"
#include "sequence/fasta.h"
#include "sequence/reverse.h"
#include "stats/chain_bounds.h"
#include "stats/gumbel.h"
#include "stats/island_gumbel.h"

namespace vesk {

namespace {

constexpr const char* SELECT_ALL_WARNING =
    "the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be "
    "slow !!";
constexpr const char* COMPOSITION_WARNING =
    "substitution matrix was modified due to sequences composition bias";

void derive_bounds(RunContext& context) {
  const Settings& s = context.settings;
  context.mutation_fraction = s.mutation_rate / 100.0;
  context.indel_fraction = s.indel_rate / 100.0;
  context.alpha_fraction = s.alpha / 100.0;
  const int32_t k = s.seeds.weights[0] / 2;
  context.rho = seed_distance_bound(1.0 - context.mutation_fraction, k, context.alpha_fraction);
  context.delta = random_walk_quantile(context.indel_fraction, context.rho, context.alpha_fraction);
  context.chain_reach = context.rho + 1 + context.delta;
  context.delta_shifts = delta_shift_order(context.delta);
}

// Two names: the first file is the query side, the second the text side.
// One name: the one file plays both roles.
void load_files(RunContext& context) {
  const std::vector<std::string>& files = context.settings.files;
  if (files.size() == 2) {
    context.first_storage = std::make_unique<SequenceData>(read_sequence_file(files[0]));
    context.second_storage = std::make_unique<SequenceData>(read_sequence_file(files[1]));
    context.first_file = context.first_storage.get();
  } else {
    context.second_storage = std::make_unique<SequenceData>(read_sequence_file(files[0]));
    context.first_file = context.second_storage.get();
  }
  context.second_file = context.second_storage.get();
}

void build_tables(RunContext& context) {
  const Settings& s = context.settings;
  const SequenceData& first = *context.first_file;
  const SequenceData& second = *context.second_file;
  context.dots = compute_dots_table(first.nbchunks, first.chunksize, s.strand_mode);
  context.word_pair_background =
      word_pair_probabilities(first.trinucleotide_count, second.trinucleotide_count);
  context.base_freq = make_base_freq(first.base_count, second.base_count);
  context.pair_prob = make_pair_prob(context.base_freq);
  context.scoring = s.scoring;
  if (context.scoring.full_matrix == 0 && composition_adjust(context.scoring, context.pair_prob))
    warning(COMPOSITION_WARNING);
  context.lambda = s.lambda;
  context.k = s.k;
  if (s.gapped_stats) {
    const IslandEstimate gapped = estimate_gapped_gumbel(context.scoring, context.base_freq);
    context.lambda = gapped.lambda;
    context.k = gapped.k;
    context.gapped_islands = gapped.islands;
    context.gapped_cutoff = gapped.cutoff;
  } else if (s.lambda < 0 && s.k < 0) {
    context.lambda = compute_lambda(context.scoring, context.pair_prob);
    context.k = compute_k(context.scoring, context.pair_prob, context.lambda);
  }
  if (s.strand_mode != 0) context.data_rev = reverse_complement_chunks(first);
}

void select_chunks(RunContext& context) {
  const Settings& s = context.settings;
  const SequenceData& first = *context.first_file;
  if (s.selected_chunk == 0) {
    context.first_chunk = 0;
    context.end_chunk = first.nbchunks;
    warning(SELECT_ALL_WARNING);
    return;
  }
  if (s.selected_chunk > first.nbchunks)
    option_error(s, "selected fastachunk does not exist in\"", first.filename,
                 "\" file , please check your -S parameter");
  context.first_chunk = s.selected_chunk - 1;
  context.end_chunk = s.selected_chunk;
}

// A chunk shorter than the shortest seed cannot be indexed. A selected
// chunk (-S n) that short is an error, checked before any worker starts so
// that the error never has to stop running threads; among all the chunks
// (-S 0) each such chunk is named in a warning and skipped by the workers,
// and a file with no chunk left to search is an error, not an empty result.
void check_chunk_sizes(const RunContext& context) {
  const SequenceData& first = *context.first_file;
  const int32_t span = context.settings.seeds.span_min;
  bool any_searched = false;
  for (int32_t c = context.first_chunk; c < context.end_chunk; ++c) {
    if (first.chunksize[c] >= span) {
      any_searched = true;
      continue;
    }
    if (context.settings.selected_chunk != 0)
      option_error(
          context.settings, "selected query chunk \"", first.filename,
          "\" is too small to be indexed, please change the seed with the -p ##-# parameter");
    warning(format("query sequence \"%s\" is shorter than the seeds (%ld bases): skipped",
                   first.chunkname[c].c_str(), static_cast<long>(span))
                .c_str());
  }
  if (!any_searched)
    option_error(context.settings, "no query sequence of \"", first.filename,
                 "\" is long enough to be indexed, please change the seed with the -p ##-# "
                 "parameter");
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Creates every -o file in order (the last one receives the results). An
// output that is one of the input files is refused: it would destroy it.
void open_output(RunContext& context) {
  const Settings& s = context.settings;
  for (const std::string& name : s.output_names) {
    for (const std::string& input : s.files)
      if (input != STANDARD_INPUT_NAME && same_file(name, input))
        option_error(s, "Can't create file \"", name, "\"");
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr) option_error(s, "Can't create file \"", name, "\"");
    context.output_file.reset(file);
    context.output = file;
  }
}

// The results are complete only once they are on disk: a failed write or
// flush is a failure, never a success.
void finish_output(RunContext& context) {
  std::FILE* out = context.output;
  if (std::fflush(out) != 0 || std::ferror(out))
    fatal(format("* Error : the results could not be written: %s\n", std::strerror(errno)));
  if (context.output_file) {
    std::FILE* file = context.output_file.release();
    if (std::fclose(file) != 0)
      fatal(format("* Error : the results could not be written: %s\n", std::strerror(errno)));
    context.output = stdout;
  }
}

int run(int argc, char** argv) {
  Settings settings;
  switch (parse_command_line(argc, argv, settings)) {
    case CommandLineAction::Help:
      std::fputs(usage_text(settings).c_str(), stderr);
      return 0;
    case CommandLineAction::Version:
      std::fputs(VERSION_TEXT.c_str(), stderr);
      return 0;
    case CommandLineAction::Run:
      break;
  }
  std::unique_ptr<RunContext> context = start_up(std::move(settings));
  WorkState work;
  run_search(*context, work);
  sort_global_results(*context, work.results);
  display_results(*context, work.results);
  finish_output(*context);
  const long elapsed = static_cast<long>(std::time(nullptr) - context->start_time);
  if (!context->settings.quiet) {
    print_parameters(stderr, *context);
    print_statistics(stderr, *context, work, elapsed);
  }
  return 0;
}

}  // namespace

std::unique_ptr<RunContext> start_up(Settings settings) {
  if (settings.files.empty())
    option_error(settings, "No file found", " ... ", "give at least one file ...");
  auto context = std::make_unique<RunContext>();
  context->settings = std::move(settings);
  context->masked_code = make_masked_code(context->settings.mask_lowercase);
  derive_bounds(*context);
  load_files(*context);
  build_tables(*context);
  context->start_time = std::time(nullptr);
  select_chunks(*context);
  check_chunk_sizes(*context);
  open_output(*context);
  return context;
}

int vesk_main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Fatal& failure) {
    std::fputs(failure.text.c_str(), stderr);
    std::fflush(nullptr);
    return failure.status;
  } catch (const std::bad_alloc&) {
    std::fputs("* Allocation Error : out of memory\n", stderr);
    std::fflush(nullptr);
    return FAILURE_STATUS;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "* Error : %s\n", failure.what());
    std::fflush(nullptr);
    return FAILURE_STATUS;
  }
}

}  // namespace vesk
