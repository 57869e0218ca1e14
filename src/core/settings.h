// The settings of a run: every value the command line can set, with its
// default. The command-line parser (app/command_line.h) fills one record
// once; from then on it is read-only, and values derived from it (the
// scoring system adjusted for the composition, lambda and K, the chaining
// bounds) live in the run context, never here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/scoring.h"
#include "core/seed_patterns.h"

namespace vesk {

constexpr int64_t MEMORY_LIMIT_DEFAULT = -1;

// --text-index: whether the searches against a second file may find the
// hits of short query chunks through an index of the text.
enum class TextIndexUse { Auto, Always, Never };

struct Settings {
  int32_t display_mode = 1;     // -d: output format 0..9
  int32_t strand_mode = 2;      // -r: 0 forward, 1 reverse complement, 2 both
  bool mask_lowercase = false;  // -l: no seed covers a lower-case letter
  bool quiet = false;           // -q: no progress dots, step texts or run report
  bool plain = false;           // --plain: -d 2 without its header line, -d 5 without track lines
  bool short_names = false;     // --short-names: sequences named by the first word of their header
  bool gapped_stats = false;    // --gapped-stats: Lambda and K estimated for gapped alignments
  int32_t sort_code = 70;       // -s: sort class (tens digit) and criterion (last digit)
  int32_t sort_class = 7;
  int32_t sort_criterion = 0;
  std::vector<std::string> output_names;             // -o, in the order given; the last one is used
  std::string dotplot_name;                          // --dotplot: SVG dot plot file (empty: none)
  std::string stats_out_name;                        // --stats-out: write the run-wide statistics, no search
  std::string stats_in_name;                         // --stats-in: run-wide statistics read back
  int32_t tandem = 16;                               // -T
  int32_t max_output = 1000000;                      // -O
  int32_t selected_chunk = 0;                        // -S: 0 = every chunk of the first file
  ScoringSystem scoring = default_scoring_system();  // -M, -C, -G
  int32_t xdrop = 25;                                // -X
  double max_evalue = 10.0;                          // -E
  double lambda = -1.0;                              // -L (negative: compute)
  double k = -1.0;
  int32_t window_min = 64;  // -W
  int32_t window_max = 65536;
  double window_coef = 16.0;               // -w (0 disables the post-processing)
  SeedTable seeds = default_seed_table();  // -p
  int32_t hit_criterion = 2;               // -c
  double entropy_min = 2.8;                // -e
  double trim = 0.001;                     // -t
  TextIndexUse text_index = TextIndexUse::Auto;  // --text-index
  std::string text_index_file;                   // --text-index-file (empty: none)
  int32_t threads = 0;                     // --threads: processors to plan for (0: the machine's)
  int32_t mutation_rate = 25;              // -m, percent
  int32_t indel_rate = 8;                  // -i, percent
  int32_t alpha = 5;                       // -a, percent
  // --memory-limit, bytes: MEMORY_LIMIT_DEFAULT for a share of the
  // physical memory, 0 for no limit.
  int64_t memory_limit = MEMORY_LIMIT_DEFAULT;
  std::vector<std::string> files;          // one or two input files
  std::string command_line;                // the arguments as given, blank-separated (SAM header)
};

// The version vesk reports (-v, the SAM header).
inline constexpr char VERSION_NUMBER[] = "1.14";

}  // namespace vesk
