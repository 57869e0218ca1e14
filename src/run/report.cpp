/*
 * Writes the run report as plain text to the stream the caller passes. print_parameters gives the
 * input files, the seeds and the scoring system in that order, through one helper for the files
 * and one for the scoring; print_statistics writes its own block and depends on nothing the first
 * call leaves behind. Both only read the context, so the values shown are those it holds at the
 * time of the call.
 */
#include "run/report.h"

#include <string>

namespace vesk {

namespace {

// Adds the C and G entries of one file's row, 0 for the first file and 1 for the second. The
// entries have to be fractions of one: 0.2 and 0.3 give 50.
double gc_percent(const BaseFreq& base_freq, int file) {
  return (base_freq[file][CODE_C] + base_freq[file][CODE_G]) * 100.0;
}

// The line describing the query-side file: its selected chunk or its whole size.
void print_first_file(std::FILE* out, const RunContext& context) {
  const SequenceData& first = *context.first_file;
  const int32_t select = context.settings.gp_select;
  const double gc = gc_percent(context.base_freq, 0);
  // Chunk numbers given by the user start at 1, with 0 meaning no selection, while chunksize
  // starts at 0: selecting chunk 3 reads chunksize[2]. The test for 0 therefore also keeps the
  // index from becoming -1.
  if (select != 0)
    std::fprintf(out, "\"%s\", %ld chunk(s), selected chunk: %ld (size : %ld bp, GC: %2.2f%%)\n",
                 first.filename.c_str(), static_cast<long>(first.nbchunks), static_cast<long>(select),
                 static_cast<long>(first.chunksize[select - 1]), gc);
  else
    std::fprintf(out, "\"%s\", %ld chunk(s), (overall size : %ld bp, GC: %2.2f%%)\n",
                 first.filename.c_str(), static_cast<long>(first.nbchunks),
                 static_cast<long>(first.size), gc);
}

void print_files(std::FILE* out, const RunContext& context) {
  // With one file the function returns here, before second_file or the second row of base_freq is
  // used.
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
  const ScoringSystem& scoring = s.scoring;
  // The label's order is not simply that of the names: its mismatch figure is the transversion
  // cost, printed ahead of the transition cost. The casts to long here and below match %ld, as
  // int32_t may be narrower.
  std::fprintf(out, " original substitution costs (match,mismatch,transition,other) = %ld,%ld,%ld,%ld\n",
               static_cast<long>(scoring.costs[COST_MATCH]),
               static_cast<long>(scoring.costs[COST_TRANSVERSION]),
               static_cast<long>(scoring.costs[COST_TRANSITION]),
               static_cast<long>(scoring.costs[COST_OTHER]));
  // One tab-indented line per row code. The first column goes without a comma and the others bring
  // their own, so a row of 5, -4, -3, -4 prints as " 5,-4,-3,-4". Both loops rely on the codes
  // from CODE_A to CODE_T being consecutive.
  for (int row = CODE_A; row <= CODE_T; ++row) {
    std::fprintf(out, "\t");
    for (int column = CODE_A; column <= CODE_T; ++column)
      std::fprintf(out, column == CODE_A ? "%2ld" : ",%2ld",
                   static_cast<long>(scoring.matrix[row][column]));
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "  gap costs (open,extend) = %ld,%ld\n", static_cast<long>(scoring.gap_open),
               static_cast<long>(scoring.gap_extend));
  std::fprintf(out, "  x-drop cost = %ld\n", static_cast<long>(s.gp_xdrop));
  std::fprintf(out, "  mutation rate = %ld%%\n", static_cast<long>(s.gp_mutation_rate));
  std::fprintf(out, "  indels rate = %ld%%\n", static_cast<long>(s.gp_indel_rate));
  std::fprintf(out, "  tolerance  = %ld%%\n", static_cast<long>(s.gp_alpha));
}

}  // namespace

void print_parameters(std::FILE* out, const RunContext& context) {
  std::fprintf(out, "\n%s\n", std::string(79, '-').c_str());
  print_files(out, context);
  std::fprintf(out, "* Parameters\n");
  const SeedTable& seeds = context.settings.seeds;
  // The index i runs over three parallel arrays, so each needs at least gp_nb_motifs entries; with
  // none, no seed line is printed.
  for (int32_t i = 0; i < seeds.gp_nb_motifs; ++i)
    std::fprintf(out, "  seed[%ld]: pattern = \"%s\", weight = %ld bits, span = %ld bases\n",
                 static_cast<long>(i), seeds.gp_motif[i].c_str(),
                 static_cast<long>(seeds.gp_motif_bitweight[i]),
                 static_cast<long>(seeds.gp_motif_span[i]));
  print_scoring(out, context);
}

void print_statistics(std::FILE* out, const RunContext& context, long elapsed_seconds) {
  std::fprintf(out, "* Statistical parameters\n");
  std::fprintf(out, "  lambda = %g\n", context.settings.gp_lambda);
  std::fprintf(out, "  K      = %g\n", context.settings.gp_k);
  // rho and delta come from the context itself, not from its settings, so they must have been set
  // there before this call.
  std::fprintf(out, "  rho    = %ld\n", static_cast<long>(context.rho));
  std::fprintf(out, "  delta  = %ld\n", static_cast<long>(context.delta));
  std::fprintf(out, "     real-time spent = %ds\n", static_cast<int>(elapsed_seconds));
}

}  // namespace vesk
