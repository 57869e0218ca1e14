// Settings of a run and the command line that sets them. Every setting has
// its default here; parse_command_line applies the options in the order
// they are met (a later option overrides alignment an alignment earlier one), records one or two
// input file names, and refuses anything it cannot accept with one uniform
// report ("** ERROR:\n  " ... then the usage screen) thrown as Fatal with
// status 1. Output files are only named here: they are created once the
// whole start-up has succeeded, so that a refused command never truncates
// anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "align/scoring.h"
#include "seeds/seeds.h"

namespace vesk {

struct Settings {
  int32_t display_mode = 1;      // -d: output format 0..5
  int32_t strand_mode = 2;      // -r: 0 forward, 1 reverse complement, 2 both
  bool mask_lowercase = false;   // -l: no seed covers a lower-case letter
  int32_t sort_code = 70;        // -s: sort class (tens digit) and criterion (last digit)
  int32_t sort_class = 7;
  int32_t sort_criterion = 0;
  std::vector<std::string> output_names;  // -o, in the order given; the last one is used
  int32_t tandem = 16;          // -T
  int32_t max_output = 1000000; // -O
  int32_t selected_chunk = 0;           // -S: 0 = every chunk of the first file
  ScoringSystem scoring = default_scoring_system();  // -M, -C, -G
  int32_t xdrop = 25;           // -X
  double max_evalue = 10.0;         // -E
  double lambda = -1.0;         // -L (negative: compute)
  double k = -1.0;
  int32_t window_min = 64;      // -W
  int32_t window_max = 65536;
  double window_coef = 16.0;    // -w (0 disables the post-processing)
  SeedTable seeds = default_seed_table();  // -p
  int32_t hit_criterion = 2;    // -c
  double entropy_min = 2.8;     // -e
  double trim = 0.001;          // -t
  int32_t mutation_rate = 25;   // -m, percent
  int32_t indel_rate = 8;       // -i, percent
  int32_t alpha = 5;            // -a, percent
  std::vector<std::string> files;  // one or two input files
};

enum class CommandLineAction { Run, Help, Version };

// Processes argv[1..argc-1]. Returns Help or Version as soon as -h or -v is
// met (the remaining arguments are not examined); Run when every argument
// was accepted. Refusals throw Fatal.
CommandLineAction parse_command_line(int argc, const char* const* argv, Settings& settings);

// The usage screen, with the current values of the settings as defaults.
std::string usage_text(const Settings& settings);

// "** ERROR:\n  " + first + subject + last + "\n" + the usage screen, status 1.
[[noreturn]] void option_error(const Settings& settings, const std::string& first,
                               const std::string& subject, const std::string& last);

inline constexpr const char* VERSION_TEXT = "version 1.14\n";

}  // namespace vesk
