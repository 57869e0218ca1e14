#include "app/driver.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "align/features.h"
#include "app/command_line.h"
#include "app/detection_gumbel.h"
#include "app/replaced_file.h"
#include "app/report.h"
#include "app/result_file.h"
#include "app/run_statistics.h"
#include "app/search.h"
#include "core/fatal.h"
#include "output/display.h"
#include "output/dotplot.h"
#include "output/ordering.h"
#include "seeds/hit_count.h"
#include "seeds/search_memory.h"
#include "seeds/text_index.h"
#include "seeds/text_index_file.h"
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
    context.first_storage =
        std::make_unique<SequenceData>(read_sequence_file(files[0], context.processors));
    context.second_storage =
        std::make_unique<SequenceData>(read_sequence_file(files[1], context.processors));
    context.first_file = context.first_storage.get();
  } else {
    context.second_storage =
        std::make_unique<SequenceData>(read_sequence_file(files[0], context.processors));
    context.first_file = context.second_storage.get();
  }
  context.second_file = context.second_storage.get();
}

// The run-wide totals: those of the loaded files, or with --stats-in those
// the statistics file describes, once the files are checked against them.
void take_totals(RunContext& context) {
  const Settings& s = context.settings;
  if (s.stats_in_name.empty()) {
    context.first_totals = file_totals(*context.first_file);
    context.second_totals = file_totals(*context.second_file);
    return;
  }
  const RunStatistics statistics = read_run_statistics(s, s.stats_in_name);
  check_statistics_files(statistics, s.stats_in_name, *context.first_file, *context.second_file);
  context.first_totals = statistics.first;
  context.second_totals = statistics.second;
}

void build_tables(RunContext& context) {
  const Settings& s = context.settings;
  const SequenceData& first = *context.first_file;
  const FileTotals& first_totals = context.first_totals;
  const FileTotals& second_totals = context.second_totals;
  context.dots = compute_dots_table(first.nbchunks, first.chunksize, s.strand_mode);
  context.word_pair_background = word_pair_probabilities(first_totals.trinucleotide_count,
                                                         second_totals.trinucleotide_count);
  context.base_freq = make_base_freq(first_totals.base_count, second_totals.base_count);
  context.pair_prob = make_pair_prob(context.base_freq);
  context.scoring = s.scoring;
  if (context.scoring.full_matrix == 0 && composition_adjust(context.scoring, context.pair_prob))
    warning(COMPOSITION_WARNING);
  context.lambda = s.lambda;
  context.k = s.k;
  if (s.gapped_stats) {
    IslandPlan plan;
    plan.threads = std::min(MAX_ISLAND_THREADS, context.processors);
    const IslandEstimate gapped = estimate_gapped_gumbel(context.scoring, context.base_freq, plan);
    context.lambda = gapped.lambda;
    context.k = gapped.k;
    context.island_k = gapped.k;
    context.gapped_islands = gapped.islands;
    context.gapped_cutoff = gapped.cutoff;
    context.gapped_lattice = gapped.lattice;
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
    // Searched through the text index, the chunks cost what their letters
    // do: the warning no longer holds. Nor does it without a search.
    if (!searches_through_text_index(context) && s.stats_out_name.empty())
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
// and a file with no chunk left to search is an error, not an empty result
// (except for a shard, --stats-in: the run it is part of has been checked
// when its statistics were written, and its other shards may have some).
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
  if (!any_searched && context.settings.stats_in_name.empty())
    option_error(context.settings, "no query sequence of \"", first.filename,
                 "\" is long enough to be indexed, please change the seed with the -p ##-# "
                 "parameter");
}

int32_t longest_chunk(const SequenceData& file, int32_t first, int32_t end) {
  int32_t longest = 0;
  for (int32_t c = first; c < end; ++c) longest = std::max(longest, file.chunksize[c]);
  return longest;
}

// Alignment scores are 32-bit: settings under which an alignment could score
// beyond that (the longest alignment the searched sequences allow times the
// largest pair score of the matrix in use) are refused before the search,
// rather than letting scores saturate.
void check_score_range(const RunContext& context) {
  const SequenceData& first = *context.first_file;
  const SequenceData& second = *context.second_file;
  const int64_t pairs = std::min(longest_chunk(first, context.first_chunk, context.end_chunk),
                                 longest_chunk(second, 0, second.nbchunks));
  const int64_t pair_score = largest_pair_score(context.scoring);
  const int64_t largest = pairs * pair_score;
  if (largest <= std::numeric_limits<int32_t>::max()) return;
  fatal(format("* Error : alignment scores could reach %lld (%lld aligned pairs x the largest pair "
               "score %lld), beyond the largest score %ld: lower the match score (-C or -M) or "
               "compare shorter sequences\n",
               static_cast<long long>(largest), static_cast<long long>(pairs),
               static_cast<long long>(pair_score),
               static_cast<long>(std::numeric_limits<int32_t>::max())));
}

std::string size_text(int64_t bytes) {
  constexpr const char* UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 4) value /= 1024.0, ++unit;
  if (unit == 0) return format("%lld bytes", static_cast<long long>(bytes));
  const int decimals = value < 10.0 ? 2 : (value < 100.0 ? 1 : 0);  // three figures
  return format("%.*f %s", decimals, value, UNITS[unit]);
}

// The memory the run holds before its first hit: the stored sequences with
// the text side's key counts or its index, and the tables of the strand
// searches that run at once (on the longest chunks, the costliest).
struct MemoryNeed {
  int64_t sequences = 0;   // with the text side's tables
  int64_t text_index = 0;  // of them, the text index with its build's tables
  StrandSearchMemory tables;
  int64_t searches = 0;  // strand searches at once
  int64_t total() const { return sequences + tables.total(); }
};

MemoryNeed memory_need(const RunContext& context) {
  const Settings& s = context.settings;
  const SequenceData& first = *context.first_file;
  const SequenceData& text = *context.second_file;
  std::vector<int32_t> lengths;
  for (int32_t c = context.first_chunk; c < context.end_chunk; ++c)
    if (first.chunksize[c] >= s.seeds.span_min) lengths.push_back(first.chunksize[c]);
  std::sort(lengths.rbegin(), lengths.rend());
  const SearchConcurrency concurrency = search_concurrency(context);
  const auto workers = std::min<std::size_t>(static_cast<std::size_t>(concurrency.chunk_workers),
                                             lengths.size());
  MemoryNeed need;
  need.searches = int64_t{concurrency.strands_at_once} * static_cast<int64_t>(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    const StrandSearchMemory one =
        strand_search_memory(s.seeds, lengths[i], context.rho, context.delta);
    need.tables.indexes += concurrency.strands_at_once * one.indexes;
    need.tables.diagonals += concurrency.strands_at_once * one.diagonals;
  }
  need.sequences = static_cast<int64_t>(first.data.size() + context.data_rev.size());
  if (!context.one_file_mode()) need.sequences += static_cast<int64_t>(text.data.size());
  if (searches_through_text_index(context)) {
    // The index, and the keys and count tables of its slices while it is built.
    need.text_index =
        text_index_bytes(s.seeds, text) + text_index_work_bytes(s.seeds, text, context.processors);
    need.sequences += need.text_index;
  } else {
    for (int32_t w : s.seeds.weights)  // the text side's key counts (seeds/hit_count.h)
      if (w <= HIT_COUNT_WEIGHT_MAX) need.sequences += static_cast<int64_t>(sizeof(uint32_t)) << w;
  }
  return need;
}

// The refusal: how much, what takes it, where the limit comes from, what to change.
// What takes the memory, and what to change: the largest part of the need.
std::string memory_refusal(const Settings& s, const MemoryNeed& need, int64_t budget) {
  int32_t heaviest = 0;
  for (int32_t w : s.seeds.weights) heaviest = std::max(heaviest, w);
  const std::string limit =
      s.memory_limit == MEMORY_LIMIT_DEFAULT ? "3/4 of the physical memory" : "--memory-limit";
  const std::string head = format(
      "* Error : the search would need about %s of memory, beyond "
      "the limit of %s (%s): ",
      size_text(need.total()).c_str(), size_text(budget).c_str(), limit.c_str());
  if (need.text_index >
      std::max({need.sequences - need.text_index, need.tables.indexes, need.tables.diagonals}))
    return head + format(
                      "the text index takes %s (4 bytes per letter of the text and seed, "
                      "with the tables of its build). Scan the text for each query "
                      "sequence instead (--text-index=never: slower for many sequences), "
                      "use lighter seeds (-p), or set --memory-limit\n",
                      size_text(need.text_index).c_str());
  const std::string why =
      need.tables.indexes >= std::max(need.sequences, need.tables.diagonals)
          ? format("the seed indexes take %s (2^%ld slots for a seed of %ld bits, for each of "
                   "the %ld strand searches run at once)",
                   size_text(need.tables.indexes).c_str(), static_cast<long>(heaviest),
                   static_cast<long>(heaviest), static_cast<long>(need.searches))
          : format("the sequences and text tables take %s and the tables of the %ld strand "
                   "searches run at once %s",
                   size_text(need.sequences).c_str(), static_cast<long>(need.searches),
                   size_text(need.tables.total()).c_str());
  return head + why +
         ". Use lighter seeds (-p: each bit of a seed doubles its index), search one strand at a "
         "time (-r 0, then -r 1), or set --memory-limit\n";
}

// A run over its memory budget stops here, before any search.
void check_memory_budget(const RunContext& context) {
  const int64_t budget = memory_budget(context.settings);
  if (budget == 0) return;
  const MemoryNeed need = memory_need(context);
  if (need.total() > budget) fatal(memory_refusal(context.settings, need, budget));
}

// The pairs searched at once for the K of the search: one per processor,
// as many as the memory budget holds (each holds the tables of a strand
// search of its random query, its random sequences and its band rows).
// The estimate does not depend on it.
int32_t detection_threads(const RunContext& context, const DetectionPlan& plan) {
  const int64_t budget = memory_budget(context.settings);
  if (budget == 0) return context.processors;
  const int64_t per_pair =
      strand_search_memory(context.settings.seeds, plan.query_length, context.rho, context.delta)
          .total() +
      int64_t{plan.query_length} + plan.text_length +
      static_cast<int64_t>(sizeof(int32_t)) * BAND_BUFFER_SIZE;
  return static_cast<int32_t>(std::clamp<int64_t>(budget / per_pair, 1, context.processors));
}

// With --gapped-stats, K of the chance alignments this search reports, in
// the run's search space (that of its E-values) and under its -E.
void estimate_detected_k(RunContext& context) {
  const Settings& s = context.settings;
  if (!s.gapped_stats) return;
  const SearchSpace space{
      s.selected_chunk != 0 ? context.first_file->chunksize[s.selected_chunk - 1]
                            : context.first_totals.letters,
      context.second_file->size};
  DetectionPlan plan;
  plan.threads = detection_threads(context, plan);
  const DetectionEstimate detected = estimate_detection_k(
      context, context.lambda, context.island_k, context.gapped_lattice, space, plan);
  context.k = detected.k;
  context.detection_summary = describe_detection(detected, context.island_k);
  const std::string uncertain = uncertain_k_warning(detected);
  if (!uncertain.empty()) warning(uncertain.c_str());
}

// The text side's key counts, for the hit counts of the strand searches
// that scan the text (an index of the text holds them already).
void count_text_side_keys(RunContext& context) {
  if (searches_through_text_index(context)) return;
  context.text_key_counts =
      count_text_keys(context.settings.seeds, context.masked_code, *context.second_file);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The name with its directory part resolved (links, "." and ".."): two
// spellings of one path give one string even before the file exists.
std::string resolved_path(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  char* real = ::realpath(directory.c_str(), nullptr);
  if (real == nullptr) return name;
  std::string resolved = std::string(real) + "/" + name.substr(slash + 1);
  std::free(real);
  return resolved;
}

// Whether a file written by the run would replace one of its inputs or
// the results.
bool names_an_input_or_output(const Settings& s, const std::string& name) {
  bool named = false;
  for (const std::string& input : s.files)
    named = named || (input != STANDARD_INPUT_NAME && same_file(name, input));
  for (const std::string& output : s.output_names)
    named = named || same_file(name, output) || resolved_path(name) == resolved_path(output);
  return named;
}

// A file written under a temporary name and renamed over its own (the dot
// plot, the statistics file) is refused at start-up, before any search,
// when it would replace an input or the results, when a file of that name
// exists that is not a regular file we may write, or when its directory
// does not take the temporary file (created and removed here). Checked
// before the -o file is created, which a refusal leaves untouched.
void check_replaced_file(const RunContext& context, const std::string& name) {
  const Settings& s = context.settings;
  if (name.empty()) return;
  bool refused = names_an_input_or_output(s, name);
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0)
    refused = refused || !S_ISREG(info.st_mode) || ::access(name.c_str(), W_OK) != 0;
  if (!refused) {
    const std::string temporary = temporary_name(name);
    const int probe = create_exclusive(temporary);
    refused = probe < 0;
    if (probe >= 0) {
      ::close(probe);
      ::unlink(temporary.c_str());
    }
  }
  if (refused) option_error(s, "Can't create file \"", name, "\"");
}

// The text index file is read, or written when it does not hold this
// run's index: it may be none of the inputs, outputs and other files the
// run writes (a file that can only be read is fine while it holds the
// index; writing it is checked when it must be written).
void check_text_index_file(const RunContext& context) {
  const Settings& s = context.settings;
  const std::string& name = s.text_index_file;
  if (name.empty()) return;
  bool refused = names_an_input_or_output(s, name);
  for (const std::string* other : {&s.dotplot_name, &s.stats_out_name})
    refused = refused || (!other->empty() && resolved_path(name) == resolved_path(*other));
  if (refused) option_error(s, "Can't use file \"", name, "\" as the text index file");
}

// --text-index-file: the file is mapped and checked in all that needs no
// text on a thread of its own while the input files are read (its failures
// wait in the future, and count only if the run searches through a text
// index, after those of the start-up).
std::future<MappedIndexFile> start_mapping_text_index_file(const Settings& s) {
  if (s.text_index_file.empty() || !s.stats_out_name.empty()) return {};
  const int threads = s.threads > 0 ? s.threads : machine_processors();
  return std::async(
      std::launch::async,
      [name = s.text_index_file, seeds = s.seeds, masked_code = make_masked_code(s.mask_lowercase),
       threads] { return map_text_index_file(name, seeds, masked_code, threads); });
}

// The run's text index taken from the mapped file when it holds it; else
// built, and written there before the search (a stale file is replaced,
// with a warning saying why).
void use_text_index_file(const RunContext& context, std::future<MappedIndexFile>& mapping,
                         WorkState& work) {
  const Settings& s = context.settings;
  const std::string& name = s.text_index_file;
  if (name.empty() || !searches_through_text_index(context)) return;
  const SequenceData& text = *context.second_file;
  IndexFileRead read = match_text_index_file(mapping.get(), text, context.processors);
  if (read.state == IndexFileState::Loaded) {
    work.text_index = std::make_unique<const TextIndex>(std::move(read.index));
    return;
  }
  if (read.state == IndexFileState::Stale)
    warning(format("the text index file \"%s\" was %s: it is made again", name.c_str(),
                   read.reason.c_str())
                .c_str());
  work.text_index = std::make_unique<const TextIndex>(
      build_text_index(s.seeds, context.masked_code, text, context.processors));
  ReplacedFile file(name, "text index file");
  write_text_index_file(file.stream(), *work.text_index, s.seeds, context.masked_code, text,
                        context.processors);
  file.replace_target();  // a failed write shows in the stream's error state
}

void write_dotplot_file(const RunContext& context, const AlignmentList& list) {
  if (context.settings.dotplot_name.empty()) return;
  ReplacedFile file(context.settings.dotplot_name, "dot plot");
  write_dotplot(context, list, file.stream());
  file.replace_target();
}

void write_statistics_file(const RunContext& context) {
  const RunStatistics statistics{context.first_totals, context.second_totals};
  ReplacedFile file(context.settings.stats_out_name, "statistics file");
  std::fputs(run_statistics_text(context.settings, statistics).c_str(), file.stream());
  file.replace_target();
}

// Opens the result stream of the last -o (an earlier -o is overridden like
// any option, and left untouched), before the search, so that a target
// that cannot be written stops the run at once. An output that is one of
// the input files is refused: it would destroy it.
void open_output(RunContext& context) {
  const Settings& s = context.settings;
  if (s.output_names.empty()) return;
  const std::string& name = s.output_names.back();
  for (const std::string& input : s.files)
    if (input != STANDARD_INPUT_NAME && same_file(name, input))
      option_error(s, "Can't create file \"", name, "\"");
  std::FILE* file = open_result_file(name);
  if (file == nullptr) option_error(s, "Can't create file \"", name, "\"");
  context.output_file.reset(file);
  context.output = file;
}

// The results are complete only once they are on disk, in place of the -o
// file: a failed write, flush or rename is a failure, never a success.
void finish_output(RunContext& context) {
  std::FILE* results = context.output;
  static_cast<void>(context.output_file.release());  // closed by finish_results
  context.output = stdout;
  finish_results(results);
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
  std::future<MappedIndexFile> mapping = start_mapping_text_index_file(settings);
  std::unique_ptr<RunContext> context = start_up(std::move(settings));
  if (!context->settings.stats_out_name.empty()) {
    write_statistics_file(*context);
    return 0;
  }
  WorkState work;
  use_text_index_file(*context, mapping, work);
  run_search(*context, work);
  sort_global_results(*context, work.results);
  display_results(*context, work.results);
  finish_output(*context);
  write_dotplot_file(*context, work.results);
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
  if (!settings.stats_in_name.empty() && !settings.stats_out_name.empty())
    option_error(settings, "\"--stats-in", "\" and \"--stats-out",
                 "\" cannot be given together");
  auto context = std::make_unique<RunContext>();
  context->settings = std::move(settings);
  context->masked_code = make_masked_code(context->settings.mask_lowercase);
  if (context->settings.threads > 0) context->processors = context->settings.threads;
  derive_bounds(*context);
  load_files(*context);
  take_totals(*context);
  build_tables(*context);
  context->start_time = std::time(nullptr);
  select_chunks(*context);
  check_chunk_sizes(*context);
  context->strand_processors = strand_processors(*context);
  // --stats-out writes its file and ends: no search, no results.
  if (!context->settings.stats_out_name.empty()) {
    check_score_range(*context);
    check_replaced_file(*context, context->settings.stats_out_name);
    return context;
  }
  check_replaced_file(*context, context->settings.dotplot_name);
  check_text_index_file(*context);
  check_score_range(*context);
  check_memory_budget(*context);
  estimate_detected_k(*context);
  count_text_side_keys(*context);
  open_output(*context);
  return context;
}

namespace {

// Blocks of up to MMAP_THRESHOLD bytes come from the allocator's heaps, and
// up to TRIM_THRESHOLD bytes of free memory stay there: the work buffers
// of a query sequence (hits, diagonal tables, a few hundred kB) would
// otherwise be mapped and unmapped for every sequence and strand, their
// pages faulted in again each time (the allocator raises its threshold by
// itself only after freeing such a block, which a run whose text index is
// read from a file may never do). Larger values keep more free memory in
// each thread's heap: with 32 MB and 64 MB, the peak memory of a 4 Mb
// genome pair rose from 103 to 145 MB; with these it stays as it was.
constexpr int MMAP_THRESHOLD = 1 << 20;
constexpr int TRIM_THRESHOLD = 8 << 20;

void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
  mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);
#endif
}

// Every failure of the main thread ends here: its message, then its status.
int run_reporting_failures(int argc, char** argv) {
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

}  // namespace

int vesk_main(int argc, char** argv) {
  keep_freed_memory();
  const int status = run_reporting_failures(argc, argv);
  if (status != 0) discard_result_file();
  return status;
}

}  // namespace vesk
