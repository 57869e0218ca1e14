#include "output/picture.h"

#include "align/columns.h"
#include "core/context.h"
#include "core/codes.h"

namespace vesk {
namespace {

using Line = std::array<char, DISPLAY_WIDTH + 1>;

constexpr int64_t MARKER_PERIOD = 10;
constexpr int32_t LAST_COLUMN = DISPLAY_WIDTH - 1;
constexpr char GAP_LETTER = '-';
constexpr char BLANK = ' ';
constexpr int LETTER_MASK = 15;  // code modulo 16: the letter, case dropped
constexpr int TRANSITION_BIT = 2;

constexpr WalkNames PICTURE_WALK_NAMES = {
    "display_left_alignment_SG_Border_noflush", "display_alignment_SG_Border_noflush",
    "display_right_alignment_SG_Border_noflush", "display_alignment_SG_Border_noflush",
    "display_right_alignment_SG_Border_noflush"};

// "|<pos>" from column on when pos is a multiple of 10 and the marker ends at
// column 79 at the latest; otherwise a blank, unless a marker already runs
// through column.
void put_marker(Line& marks, int32_t column, char letter, int64_t pos) {
  if (letter != GAP_LETTER && pos % MARKER_PERIOD == 0 && column + number_width(pos) <= LAST_COLUMN)
    std::snprintf(&marks[static_cast<std::size_t>(column)], marks.size() - column, "|%ld",
                  static_cast<long>(pos));
  else if (marks[static_cast<std::size_t>(column)] == 0)
    marks[static_cast<std::size_t>(column)] = BLANK;
}

// Ends a marker line at column; a marker running past it is removed whole,
// by cutting the line at the last blank before column (at 0 without one).
void end_marker_line(Line& marks, int32_t column) {
  if (marks[static_cast<std::size_t>(column)] != 0) {
    int32_t cut = column - 1;
    while (cut > 0 && marks[static_cast<std::size_t>(cut)] != BLANK) --cut;
    column = cut < 0 ? 0 : cut;
  }
  marks[static_cast<std::size_t>(column)] = 0;
}

// '|' for the same letter (case dropped, U as T), ':' for a transition, '.'
// for any other pair.
char match_mark(uint8_t a, uint8_t b) {
  auto fold = [](uint8_t code) {
    const int letter = code & LETTER_MASK;
    return letter == CODE_U ? CODE_T : letter;
  };
  const int x = fold(a);
  const int y = fold(b);
  if (x == y) return '|';
  return (x ^ y) == TRANSITION_BIT ? ':' : '.';
}

class PictureSink final : public ColumnSink {
 public:
  PictureSink(std::FILE* out, const uint8_t* seq1, const uint8_t* seq2, bool reverse,
              int64_t query_length)
      : out_(out), seq1_(seq1), seq2_(seq2), reverse_(reverse), query_length_(query_length) {}

  void column(Column kind, int32_t pos1, int32_t pos2, bool) override {
    const char letter1 = kind == Column::GapInFirst ? GAP_LETTER : CODE_TO_LETTER[seq1_[pos1]];
    const char letter2 = kind == Column::GapInSecond ? GAP_LETTER : CODE_TO_LETTER[seq2_[pos2]];
    const char mark = kind == Column::Pair ? match_mark(seq1_[pos1], seq2_[pos2]) : BLANK;
    const int64_t shown1 = reverse_ ? query_length_ - pos1 : static_cast<int64_t>(pos1) + 1;
    display_column(block_, out_, letter1, shown1, mark, letter2, static_cast<int64_t>(pos2) + 1);
  }

  void finish() { display_flush(block_, out_); }

 private:
  std::FILE* out_;
  const uint8_t* seq1_;
  const uint8_t* seq2_;
  bool reverse_;
  int64_t query_length_;
  DisplayBlock block_;
};

}  // namespace

int32_t number_width(int64_t n) {
  int32_t width = n < 0 ? 2 : 1;
  // Stay negative so that the most negative value needs no negation.
  int64_t rest = n < 0 ? n : -n;
  while (rest <= -MARKER_PERIOD) {
    rest /= MARKER_PERIOD;
    ++width;
  }
  return width;
}

void display_column(DisplayBlock& block, std::FILE* out, char letter1, int64_t pos1, char mark,
                    char letter2, int64_t pos2) {
  const int32_t c = block.column;
  put_marker(block.marks1, c, letter1, pos1);
  put_marker(block.marks2, c, letter2, pos2);
  block.letters1[static_cast<std::size_t>(c)] = letter1;
  block.match_line[static_cast<std::size_t>(c)] = mark;
  block.letters2[static_cast<std::size_t>(c)] = letter2;
  block.column = c + 1;
  if (block.column == DISPLAY_WIDTH) display_flush(block, out);
}

void display_flush(DisplayBlock& block, std::FILE* out) {
  const int32_t c = block.column;
  if (c == 0) return;
  end_marker_line(block.marks1, c);
  end_marker_line(block.marks2, c);
  block.letters1[static_cast<std::size_t>(c)] = 0;
  block.match_line[static_cast<std::size_t>(c)] = 0;
  block.letters2[static_cast<std::size_t>(c)] = 0;
  std::fprintf(out, "%s\n%s\n%s\n%s\n%s\n\n", block.marks1.data(), block.letters1.data(),
               block.match_line.data(), block.letters2.data(), block.marks2.data());
  block = DisplayBlock{};
}

void display_alignment(const RunContext& context, std::FILE* out, const uint8_t* seq1,
                          const uint8_t* seq2, const Alignment& ma) {
  int64_t query_length = 0;
  if (ma.reverse != 0 && context.first_file != nullptr)
    query_length = context.first_file->chunksize[static_cast<std::size_t>(ma.query_chunk)];
  PictureSink sink(out, seq1, seq2, ma.reverse != 0, query_length);
  walk_columns(context, ma, seq1, seq2, PICTURE_WALK_NAMES, sink);
  sink.finish();
}

}  // namespace vesk
