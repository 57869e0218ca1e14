// The result output: the ordered global list written in the format chosen
// with -d, to context.output. Modes: 0 positions, 1 positions with the full
// alignment (header lines, then the picture), 2 blast-like tabular, 3 light
// tabular, 4 BED-like, 5 PSL, 6 SAM, 7 MAF, 8 PAF, 9 BED12 of the text side.
// Modes 2, 3 and 4 open with a header line, mode 6 with its header lines
// (@HD, @SQ per text chunk, @PG), mode 7 with its version line, all written
// even for an empty list; at most max_output alignments follow, in list
// order. Modes 4 and 5 write a track line before the first alignment and
// whenever the query chunk changes from one alignment to the next. With
// --plain (settings.plain) mode 2 has no header line and mode 5 no track
// lines: plain BLAST tabular and plain PSL. Sequences are named by their
// whole header (blanks as '_'), or by its first word with --short-names
// (settings.short_names) and always in SAM, MAF and BED12.
//
// Printed positions are 1-based in modes 0 to 3 and 6 (SAM: text
// positions only) and 0-based half-open in modes 4, 5, 7, 8 and 9; a
// reverse-strand alignment is written in forward-strand positions of its
// query chunk (in SAM, its record holds the reverse-complemented query; in
// MAF, its query row counts on the reverse strand).
#pragma once

#include <cstdint>
#include <string>

#include "core/alignment.h"
#include "core/sequence_data.h"
#include "core/settings.h"

namespace vesk {

struct RunContext;

enum DisplayMode : int32_t {
  DISPLAY_POSITIONS = 0,
  DISPLAY_FULL = 1,
  DISPLAY_BLAST_LIKE = 2,
  DISPLAY_LIGHT = 3,
  DISPLAY_BED_LIKE = 4,
  DISPLAY_PSL = 5,
  DISPLAY_SAM = 6,
  DISPLAY_MAF = 7,
  DISPLAY_PAF = 8,
  DISPLAY_BED12 = 9,
};
constexpr int32_t DISPLAY_MODE_MAX = DISPLAY_BED12;

void display_results(const RunContext& context, const AlignmentList& list);

// Calls visit on each alignment the formats report: the first max_output
// of the list, in list order.
template <class Visit>
void for_each_reported(const Settings& settings, const AlignmentList& list, Visit&& visit) {
  int32_t counted = 0;
  for (const Alignment* ma = list.head; ma != nullptr && counted < settings.max_output;
       ma = ma == list.tail ? nullptr : ma->next, ++counted)
    visit(*ma);
}

// A chunk's name where the formats follow --short-names: its whole header
// (blanks as '_'), or its first word with --short-names.
const std::string& output_name(const Settings& settings, const SequenceData& data, int32_t chunk);

}  // namespace vesk
