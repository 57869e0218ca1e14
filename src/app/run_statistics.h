// The run-wide statistics of a query/text pair in a small text file:
// --stats-out writes them, --stats-in reads them back, so that a run on a
// shard of the query file (some of its sequences, in their order) computes
// what the run on the whole file computes. The composition-adjusted
// matrix, Lambda and K come from the base and trinucleotide counts of the
// two files, and the E-values of -S 0 take the first file's letters as the
// query side of the search space; the file holds those counts, not values
// derived from them, so a shard derives them exactly as the whole run does.
//
// The file is text, one line per item, in this order (values separated by
// one blank):
//   vesk-statistics 1
//   version <vesk version>
//   scoring matrix <16 ACGT values>,... gaps <open>,<extend> adjust <0|1> gumbel <computed|lambda,K>
//   first_name <file name as given>
//   first_letters <n>
//   first_sequences <n>
//   first_bases <A> <C> <G> <T>
//   first_trinucleotides <64 counts, AAA first, 16 b1 + 4 b2 + b3>
//   second_name, second_letters, ... the same for the second file
// The scoring line records the options the statistics are derived under
// (the ACGT matrix as -M and -C set it, -G, whether it is adjusted for the
// composition, -L): a run with other ones is refused, as is a run whose
// second file differs from the one described or whose first file cannot
// be a part of the one described.
#pragma once

#include <string>

#include "core/sequence_data.h"
#include "core/settings.h"

namespace vesk {

struct RunStatistics {
  FileTotals first, second;
};

// The file's text for these totals, under the scoring options of settings.
std::string run_statistics_text(const Settings& settings, const RunStatistics& statistics);

// Reads the text of statistics file name: refuses a malformed text, another
// version of vesk and other scoring options than those of settings (Fatal).
RunStatistics parse_run_statistics(const Settings& settings, const std::string& name,
                                   const std::string& text);

// Reads and parses the file name.
RunStatistics read_run_statistics(const Settings& settings, const std::string& name);

// Refuses (Fatal) a second file whose totals are not the ones described,
// and a first file that cannot be a part of the one described (more
// letters or sequences, or a larger count of some base or trinucleotide).
void check_statistics_files(const RunStatistics& statistics, const std::string& name,
                            const SequenceData& first, const SequenceData& second);

}  // namespace vesk
