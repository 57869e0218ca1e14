// The dot plot: an SVG picture of the alignments the formats report (the
// first max_output of the ordered list, as display_results writes them),
// whatever the -d mode. Text positions run across (left to right), query
// positions up (bottom to top); the sequences of each side lie end to end
// along its axis: every text sequence, and the query sequences searched
// (all of them, or the one chosen with -S). A forward-strand alignment is
// a segment rising from (text begin, query begin); a reverse-strand one
// falls, its query positions taken on the forward strand of the query. The
// two strands have two colours, named in a legend.
//
// Size: the longer axis is PLOT_SIDE_MAX pixels, the other one in
// proportion but at least PLOT_SIDE_MIN. Segment ends are rounded to whole
// pixels and a segment is drawn once however many alignments fall on the
// same pixels, so the file grows with the distinct pixel segments, not
// with the alignments. Sequence starts are grey lines across the plot (one
// per pixel column or row); a sequence is named beside the plot (the same
// name as in the tabular formats: the whole header, or its first word with
// --short-names, cut to LABEL_CHARACTERS_MAX characters) when it spans at
// least LABEL_SPAN_MIN pixels. Each axis has ticks with their positions
// (bp, kb or Mb, counted along the sequences end to end) and a title with
// the file name, the number of sequences and their total length. An empty
// list gives the same picture without segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/alignment.h"

namespace vesk {

struct RunContext;

constexpr int32_t PLOT_SIDE_MAX = 1000;
constexpr int32_t PLOT_SIDE_MIN = 250;
constexpr int32_t LABEL_SPAN_MIN = 12;
constexpr std::size_t LABEL_CHARACTERS_MAX = 24;

// Writes the whole SVG document to out.
void write_dotplot(const RunContext& context, const AlignmentList& list, std::FILE* out);

// The text as XML character data or attribute value: &, <, >, " and ' as
// entities, well-formed UTF-8 kept, and every byte that is not part of an
// XML character (control bytes, bytes of malformed UTF-8) as '?'. Beyond
// max_characters characters the text is cut and ends with an ellipsis.
std::string xml_text(std::string_view text, std::size_t max_characters = std::string_view::npos);

}  // namespace vesk
