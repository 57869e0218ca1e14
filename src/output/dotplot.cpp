#include "output/dotplot.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/fatal.h"
#include "output/display.h"
#include "sequence/fasta.h"

namespace vesk {

namespace {

// Room around the plot: tick labels and the query title on the left, tick
// labels, the text title and the legend below; the sequence names above
// (text, written upwards) and on the right (query) take what their longest
// label needs, at about CHARACTER_WIDTH pixels a character.
constexpr int32_t LEFT_MARGIN = 80;
constexpr int32_t BOTTOM_MARGIN = 72;
constexpr int32_t EDGE_MARGIN = 12;
constexpr int32_t NAME_GAP = 6;
constexpr int32_t CHARACTER_WIDTH = 6;
constexpr int32_t FONT_SIZE = 10;
constexpr int32_t TICK_LENGTH = 5;
constexpr int32_t TICK_SPACING_MIN = 80;

constexpr const char* FORWARD_COLOUR = "#0072b2";
constexpr const char* REVERSE_COLOUR = "#d55e00";
constexpr const char* BOUNDARY_COLOUR = "#b0b0b0";
constexpr const char* SEGMENT_WIDTH = "1.5";

// One axis: its sequences end to end, and its length in pixels.
struct Axis {
  std::string title;  // as XML text
  std::vector<const std::string*> names;
  std::vector<int64_t> starts;  // each sequence's first position along the axis, then the total
  int32_t pixels = 0;

  int64_t total() const { return starts.back(); }
  // Rounded to the nearest pixel, 0 .. pixels.
  int32_t pixel(int64_t position) const {
    return static_cast<int32_t>((position * pixels + total() / 2) / total());
  }
  int32_t first_pixel(std::size_t sequence) const { return pixel(starts[sequence]); }
  int32_t end_pixel(std::size_t sequence) const { return pixel(starts[sequence + 1]); }
  int32_t centre_pixel(std::size_t sequence) const {
    return (first_pixel(sequence) + end_pixel(sequence)) / 2;
  }
  // Whether the sequence spans enough pixels for its name.
  bool labelled(std::size_t sequence) const {
    return end_pixel(sequence) - first_pixel(sequence) >= LABEL_SPAN_MIN;
  }
};

int32_t side_pixels(int64_t total, int64_t longest) {
  const int64_t side = (total * PLOT_SIDE_MAX + longest / 2) / longest;
  return static_cast<int32_t>(std::clamp<int64_t>(side, PLOT_SIDE_MIN, PLOT_SIDE_MAX));
}

// "text: t.fa (2 sequences, 11000 bp)": the file's name without its
// directories, cut so that the title stays about as wide as the axis.
std::string axis_title(const char* role, const std::string& filename, int32_t sequences,
                       int64_t total, int32_t pixels) {
  constexpr std::size_t FILE_NAME_MIN = 8;
  const std::size_t slash = filename.rfind('/');
  const std::string file = filename == STANDARD_INPUT_NAME ? "standard input"
                           : slash == std::string::npos    ? filename
                                                           : filename.substr(slash + 1);
  const std::string counts = format(" (%ld sequence%s, %lld bp)", long(sequences),
                                    sequences == 1 ? "" : "s", static_cast<long long>(total));
  const std::size_t room = static_cast<std::size_t>(pixels / CHARACTER_WIDTH);
  const std::size_t used = std::strlen(role) + 2 + counts.size();
  const std::size_t file_room = room > used + FILE_NAME_MIN ? room - used : FILE_NAME_MIN;
  return std::string(role) + ": " + xml_text(file, file_room) + counts;
}

Axis make_axis(const Settings& s, const SequenceData& data, int32_t first, int32_t end,
               const char* role, int64_t longest) {
  Axis axis;
  axis.starts.push_back(0);
  for (int32_t c = first; c < end; ++c) {
    axis.names.push_back(&output_name(s, data, c));
    axis.starts.push_back(axis.starts.back() + data.chunksize[c]);
  }
  axis.pixels = side_pixels(axis.total(), longest);
  axis.title = axis_title(role, data.filename, end - first, axis.total(), axis.pixels);
  return axis;
}

// The longer of the two sides: every text sequence, or the query sequences searched.
int64_t longest_side(const RunContext& context) {
  int64_t query = 0;
  for (int32_t c = context.first_chunk; c < context.end_chunk; ++c)
    query += context.first_file->chunksize[c];
  return std::max<int64_t>(query, context.second_file->size);
}

// The pixel ends of a segment, on the plot's own grid (y counts up from
// the bottom), packed into one key so that equal segments sort together.
using SegmentKey = uint64_t;
constexpr int KEY_BITS = 16;

SegmentKey segment_key(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return (SegmentKey(x0) << (3 * KEY_BITS)) | (SegmentKey(y0) << (2 * KEY_BITS)) |
         (SegmentKey(x1) << KEY_BITS) | SegmentKey(y1);
}

int32_t key_part(SegmentKey key, int part) {
  return static_cast<int32_t>((key >> (part * KEY_BITS)) & ((SegmentKey{1} << KEY_BITS) - 1));
}

struct Plot {
  Axis text, query;
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<SegmentKey> forward, reverse;

  int32_t x(int32_t pixel) const { return left + pixel; }
  int32_t y(int32_t pixel) const { return top + height - pixel; }
};

// A segment from (text begin, query begin) to (text end, query end), the
// query positions on the forward strand: a reverse-strand alignment runs
// down from C - begin1 to C - end1, C being its query sequence's length.
SegmentKey alignment_segment(const RunContext& context, const Plot& plot, const Alignment& ma) {
  const int64_t text_start = plot.text.starts[ma.text_chunk];
  const int64_t query_start = plot.query.starts[ma.query_chunk - context.first_chunk];
  int64_t query_begin = ma.begin1, query_end = ma.end1;
  if (ma.reverse == 1) {
    const int64_t length = context.first_file->chunksize[ma.query_chunk];
    query_begin = length - ma.begin1;
    query_end = length - ma.end1;
  }
  return segment_key(
      plot.text.pixel(text_start + ma.begin2), plot.query.pixel(query_start + query_begin),
      plot.text.pixel(text_start + ma.end2), plot.query.pixel(query_start + query_end));
}

void sort_unique(std::vector<SegmentKey>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Room for the longest label drawn on the axis.
int32_t name_room(const Axis& axis) {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < axis.names.size(); ++i)
    if (axis.labelled(i))
      longest = std::max(longest, std::min(axis.names[i]->size(), LABEL_CHARACTERS_MAX + 1));
  return EDGE_MARGIN +
         (longest == 0 ? 0 : NAME_GAP + static_cast<int32_t>(longest) * CHARACTER_WIDTH);
}

Plot make_plot(const RunContext& context, const AlignmentList& list) {
  const Settings& s = context.settings;
  const SequenceData& text = *context.second_file;
  Plot plot;
  const int64_t longest = longest_side(context);
  plot.text = make_axis(s, text, 0, text.nbchunks, "text", longest);
  plot.query =
      make_axis(s, *context.first_file, context.first_chunk, context.end_chunk, "query", longest);
  plot.width = plot.text.pixels;
  plot.height = plot.query.pixels;
  plot.left = LEFT_MARGIN;
  plot.top = name_room(plot.text);
  for_each_reported(s, list, [&](const Alignment& ma) {
    (ma.reverse == 1 ? plot.reverse : plot.forward).push_back(alignment_segment(context, plot, ma));
  });
  sort_unique(plot.forward);
  sort_unique(plot.reverse);
  return plot;
}

void write_segments(std::FILE* out, const Plot& plot, const std::vector<SegmentKey>& keys,
                    const char* id, const char* colour) {
  if (keys.empty()) return;
  std::fprintf(out,
               "<path id=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"%s\" "
               "stroke-linecap=\"round\" d=\"\n",
               id, colour, SEGMENT_WIDTH);
  // The far end relative to the near one: shorter, and a dot is "l0 0".
  for (const SegmentKey key : keys)
    std::fprintf(out, "M%d %dl%d %d\n", plot.x(key_part(key, 3)), plot.y(key_part(key, 2)),
                 key_part(key, 1) - key_part(key, 3), key_part(key, 2) - key_part(key, 0));
  std::fputs("\"/>\n", out);
}

// A grey line across the plot at each sequence start but the first, one
// per pixel.
void write_boundaries(std::FILE* out, const Plot& plot) {
  std::vector<int32_t> columns, rows;
  for (std::size_t i = 1; i < plot.text.names.size(); ++i)
    columns.push_back(plot.text.first_pixel(i));
  for (std::size_t i = 1; i < plot.query.names.size(); ++i)
    rows.push_back(plot.query.first_pixel(i));
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (columns.empty() && rows.empty()) return;
  std::fprintf(out,
               "<path id=\"boundaries\" fill=\"none\" stroke=\"%s\" stroke-width=\"0.5\" d=\"\n",
               BOUNDARY_COLOUR);
  for (const int32_t column : columns)
    std::fprintf(out, "M%d %dV%d\n", plot.x(column), plot.y(0), plot.y(plot.height));
  for (const int32_t row : rows)
    std::fprintf(out, "M%d %dH%d\n", plot.x(0), plot.y(row), plot.x(plot.width));
  std::fputs("\"/>\n", out);
}

// The smallest step of 1, 2 or 5 times a power of ten whose ticks lie at
// least TICK_SPACING_MIN pixels apart.
int64_t tick_step(const Axis& axis) {
  for (int64_t power = 1;; power *= 10)
    for (const int64_t multiple : {1, 2, 5})
      if (multiple * power * axis.pixels >= TICK_SPACING_MIN * axis.total())
        return multiple * power;
}

std::string tick_label(int64_t position, int64_t step) {
  constexpr int64_t KILO = 1000, MEGA = 1000000;
  if (position == 0) return "0";
  if (step >= MEGA) return format("%g Mb", static_cast<double>(position) / MEGA);
  if (step >= KILO) return format("%g kb", static_cast<double>(position) / KILO);
  return format("%lld", static_cast<long long>(position));
}

void write_text_axis(std::FILE* out, const Plot& plot) {
  const int32_t bottom = plot.y(0);
  const int64_t step = tick_step(plot.text);
  std::fputs("<g id=\"text-axis\" text-anchor=\"middle\">\n", out);
  for (int64_t position = 0; position <= plot.text.total(); position += step) {
    const int32_t x = plot.x(plot.text.pixel(position));
    std::fprintf(out, "<path stroke=\"black\" d=\"M%d %dv%d\"/>", x, bottom, TICK_LENGTH);
    std::fprintf(out, "<text x=\"%d\" y=\"%d\">%s</text>\n", x,
                 bottom + TICK_LENGTH + FONT_SIZE + 2, tick_label(position, step).c_str());
  }
  std::fprintf(out, "<text x=\"%d\" y=\"%d\">%s</text>\n</g>\n", plot.x(plot.width / 2),
               bottom + 3 * FONT_SIZE + 8, plot.text.title.c_str());
}

void write_query_axis(std::FILE* out, const Plot& plot) {
  const int32_t label_x = plot.left - TICK_LENGTH - 2;
  const int64_t step = tick_step(plot.query);
  std::fputs("<g id=\"query-axis\" text-anchor=\"end\">\n", out);
  for (int64_t position = 0; position <= plot.query.total(); position += step) {
    const int32_t y = plot.y(plot.query.pixel(position));
    std::fprintf(out, "<path stroke=\"black\" d=\"M%d %dh%d\"/>", plot.left, y, -TICK_LENGTH);
    std::fprintf(out, "<text x=\"%d\" y=\"%d\">%s</text>\n", label_x, y + FONT_SIZE / 2 - 1,
                 tick_label(position, step).c_str());
  }
  std::fprintf(out,
               "<text text-anchor=\"middle\" transform=\"translate(%d %d) rotate(-90)\">%s</text>\n"
               "</g>\n",
               FONT_SIZE + 4, plot.y(plot.height / 2), plot.query.title.c_str());
}

// Text names above the plot, written upwards from its top edge; query
// names to its right. Each is centred on its sequence.
void write_names(std::FILE* out, const Plot& plot) {
  std::fputs("<g id=\"text-names\">\n", out);
  for (std::size_t i = 0; i < plot.text.names.size(); ++i) {
    if (!plot.text.labelled(i)) continue;
    std::fprintf(out, "<text transform=\"translate(%d %d) rotate(-90)\">%s</text>\n",
                 plot.x(plot.text.centre_pixel(i)) + FONT_SIZE / 2 - 1, plot.top - NAME_GAP,
                 xml_text(*plot.text.names[i], LABEL_CHARACTERS_MAX).c_str());
  }
  std::fputs("</g>\n<g id=\"query-names\">\n", out);
  for (std::size_t i = 0; i < plot.query.names.size(); ++i) {
    if (!plot.query.labelled(i)) continue;
    std::fprintf(out, "<text x=\"%d\" y=\"%d\">%s</text>\n", plot.x(plot.width) + NAME_GAP,
                 plot.y(plot.query.centre_pixel(i)) + FONT_SIZE / 2 - 1,
                 xml_text(*plot.query.names[i], LABEL_CHARACTERS_MAX).c_str());
  }
  std::fputs("</g>\n", out);
}

void write_legend(std::FILE* out, const Plot& plot) {
  const int32_t y = plot.y(0) + BOTTOM_MARGIN - EDGE_MARGIN;
  std::fputs("<g id=\"legend\" stroke-width=\"3\">\n", out);
  const struct {
    const char* colour;
    const char* label;
  } entries[] = {{FORWARD_COLOUR, "forward strand"}, {REVERSE_COLOUR, "reverse strand"}};
  int32_t x = plot.left;
  for (const auto& entry : entries) {
    std::fprintf(out, "<path stroke=\"%s\" d=\"M%d %dh20\"/><text x=\"%d\" y=\"%d\">%s</text>\n",
                 entry.colour, x, y - FONT_SIZE / 2 + 1, x + 26, y, entry.label);
    x += 130;
  }
  std::fputs("</g>\n", out);
}

// The length of a UTF-8 sequence led by byte b (0: b cannot lead one).
std::size_t utf8_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xc2 && b <= 0xdf) return 2;
  if (b >= 0xe0 && b <= 0xef) return 3;
  if (b >= 0xf0 && b <= 0xf4) return 4;
  return 0;
}

// The code point of the well-formed UTF-8 sequence text[at .. at + length),
// or -1: a continuation byte missing, an overlong form, a surrogate or a
// value beyond U+10FFFF.
int32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length) {
  constexpr int32_t MIN_OF_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
  if (length == 0 || at + length > text.size()) return -1;
  int32_t code = length == 1 ? static_cast<unsigned char>(text[at])
                             : static_cast<unsigned char>(text[at]) & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xc0) != 0x80) return -1;
    code = (code << 6) | (b & 0x3f);
  }
  if (code < MIN_OF_LENGTH[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
    return -1;
  return code;
}

// XML 1.0 characters: tab, line ends, and from the blank on, but the
// surrogates and U+FFFE, U+FFFF (surrogates never decode here).
bool xml_character(int32_t code) {
  if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
  return code != 0xfffe && code != 0xffff;
}

const char* entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
  }
}

}  // namespace

std::string xml_text(std::string_view text, std::size_t max_characters) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (characters == max_characters) return out + "\u2026";
    const std::size_t length = utf8_length(static_cast<unsigned char>(text[at]));
    const int32_t code = utf8_code_point(text, at, length);
    ++characters;
    if (code < 0 || !xml_character(code)) {
      out.push_back('?');
      ++at;
    } else if (const char* name = entity(text[at])) {
      out += name;
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

void write_dotplot(const RunContext& context, const AlignmentList& list, std::FILE* out) {
  const Plot plot = make_plot(context, list);
  const int32_t width = plot.left + plot.width + name_room(plot.query);
  const int32_t height = plot.top + plot.height + BOTTOM_MARGIN;
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", out);
  std::fprintf(out,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"%d\">\n",
               width, height, width, height, FONT_SIZE);
  std::fprintf(out, "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", width, height);
  write_boundaries(out, plot);
  write_segments(out, plot, plot.forward, "forward", FORWARD_COLOUR);
  write_segments(out, plot, plot.reverse, "reverse", REVERSE_COLOUR);
  std::fprintf(out,
               "<rect id=\"frame\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
               "stroke=\"black\"/>\n",
               plot.left, plot.top, plot.width, plot.height);
  write_text_axis(out, plot);
  write_query_axis(out, plot);
  write_names(out, plot);
  write_legend(out, plot);
  std::fputs("</svg>\n", out);
}

}  // namespace vesk
