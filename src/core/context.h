// The run context: everything start-up builds before any search begins
// (settings, derived bounds, loaded files, derived tables, scoring system,
// Gumbel parameters, the range of query chunks). It is complete before the
// workers start and read-only from then on: workers receive it by const
// reference and share it without locks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/codes.h"
#include "core/scoring.h"
#include "core/sequence_data.h"
#include "core/settings.h"
#include "core/threads.h"

namespace vesk {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OutputFile = std::unique_ptr<std::FILE, FileCloser>;

struct RunContext {
  Settings settings;  // as parsed, never changed

  // The scoring system of the settings, adjusted for the composition of the
  // files (unless -C gave the whole matrix), and the Gumbel parameters:
  // those of -L, else computed for the adjusted system and the composition
  // (for ungapped scores, or with --gapped-stats: Lambda of gapped
  // alignments by the island method, from gapped_islands island peaks at or
  // above gapped_cutoff, whose K is island_k and whose scores are multiples
  // of gapped_lattice; K that of the chance alignments the search reports,
  // estimated as detection_summary says).
  ScoringSystem scoring = default_scoring_system();
  double lambda = -1.0;
  double k = -1.0;
  int64_t gapped_islands = 0;
  int32_t gapped_cutoff = 0;
  int32_t gapped_lattice = 1;
  double island_k = -1.0;
  std::string detection_summary;

  double mutation_fraction = 0.0;     // mutation_rate / 100
  double indel_fraction = 0.0;        // indel_rate / 100
  double alpha_fraction = 0.0;        // alpha / 100
  int32_t rho = 0;                    // seed-distance bound
  int32_t delta = 0;                  // indel bound
  int32_t chain_reach = 0;            // rho + 1 + delta
  std::vector<int32_t> delta_shifts;  // 0, -1, +1, ..., -delta, +delta

  MaskTable masked_code = DEFAULT_MASKED_CODE;

  // What the workers are sized for: --threads, else the machine's processors.
  int32_t processors = machine_processors();
  // The share of them of each strand search running at once (at least 1):
  // its strand worker, the threads of its banded scan and its chain pool.
  int32_t strand_processors = 1;
  // Tests only: the banded scan's chaining of a strand search disagrees
  // with its probe at this hit (counted from 0 over the hits it chains;
  // negative: never), so that the fallback to the one-thread scan runs.
  int64_t banded_disagreement_at = -1;
  // Tests only: the banded scan's window in text positions (0: chosen from
  // the strand's hits).
  int32_t banded_window = 0;

  // The loaded files; in one-file mode both roles are played by one record.
  std::unique_ptr<SequenceData> first_storage, second_storage;
  const SequenceData* first_file = nullptr;   // the query side
  const SequenceData* second_file = nullptr;  // the text side
  bool one_file_mode() const { return first_file == second_file; }

  // The run-wide totals of the two files: the composition and the E-value
  // search space (the first file's letters, with -S 0) are computed from
  // them. Those of the loaded files, or with --stats-in those of the files
  // the statistics describe (the whole query file a shard was cut from).
  FileTotals first_totals, second_totals;

  std::vector<uint8_t> data_rev;  // reverse complement of the first file (empty with -r 0)
  std::vector<int32_t> dots;      // progress dots per chunk of the first file

  BaseFreq base_freq{};
  PairProb pair_prob{};
  std::vector<double> word_pair_background;  // 64 x 64 trinucleotide pair probabilities
  // Per seed, the words of each key over the text side (seeds/hit_count.h);
  // empty for a seed too heavy to count.
  std::vector<std::vector<uint32_t>> text_key_counts;

  // Half-open range of first-file chunk indexes to search.
  int32_t first_chunk = 0;
  int32_t end_chunk = 0;

  std::FILE* output = stdout;  // result stream: the -o file or standard output
  OutputFile output_file;      // owns the -o file
  std::time_t start_time = 0;  // wall clock, seconds
};

}  // namespace vesk
