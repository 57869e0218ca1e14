/*
 * Checks the printed picture of an alignment character by character: position markers, sequence 1,
 * match marks, sequence 2, markers again, then an empty line. The fixture tests run
 * display_alignment on a captured stream and compare the text. The DisplayColumn tests instead
 * feed a DisplayBlock column by column, to put a marker at a chosen place. A block is printed when
 * its eightieth column arrives, a shorter one by display_flush.
 */
#include "output/picture.h"

#include <gtest/gtest.h>

#include "align/ma_builder.h"
#include "output/capture.h"

namespace vesk {
namespace {

using testing::codes;
using testing::make_context;
using testing::make_ma;
using testing::written_by;

// A blank marker line of n columns with "|<p>" at the column of each p.
std::string markers(int n, std::initializer_list<std::pair<int, long>> at) {
  std::string line(static_cast<std::size_t>(n), ' ');
  for (const auto& [column, p] : at) {
    std::string text = "|";  // appended, not "|" + ...: g++ 12 warns falsely on that form
    text += std::to_string(p);
    // Overwrites as many blanks as the marker has characters, so the line keeps its length n only
    // if the marker fits: "|10" at column 9 fills columns 9 to 11.
    line.replace(static_cast<std::size_t>(column), text.size(), text);
  }
  return line;
}

class Picture : public ::testing::Test {
 protected:
  std::string picture(const Alignment& ma, const std::vector<uint8_t>& s1,
                      const std::vector<uint8_t>& s2) {
    return written_by(
        [&](std::FILE* out) { display_alignment(*context, out, s1.data(), s2.data(), ma); });
  }
  // Built anew for each test, so a test may change delta or the first file before calling
  // picture().
  std::unique_ptr<RunContext> context = make_context(2);
};

TEST_F(Picture, BlockOfMarksLettersAndPositions) {
  // A transition at the sixth column, a transversion at the twelfth.
  const auto s1 = codes("ACGTACGTACGTACGTACGTACGTA");
  const auto s2 = codes("ACGTATGTACGAACGTACGTACGTA");
  const auto ma = make_ma(0, 0, 25, 25, {{0, 0, 25}});
  EXPECT_EQ(picture(*ma, s1, s2),
            "         |10       |20   \n"
            "ACGTACGTACGTACGTACGTACGTA\n"
            "|||||:|||||.|||||||||||||\n"
            "ACGTATGTACGAACGTACGTACGTA\n"
            "         |10       |20   \n"
            "\n");
}

TEST_F(Picture, BlocksWrapAtEightyColumns) {
  const auto s = codes(std::string(81, 'A'));
  // Position 80 sits at column 79: its marker does not fit.
  const std::string full = markers(80, {{9, 10}, {19, 20}, {29, 30}, {39, 40}, {49, 50},
                                        {59, 60}, {69, 70}});
  const std::string block80 = full + "\n" + std::string(80, 'A') + "\n" + std::string(80, '|') +
                              "\n" + std::string(80, 'A') + "\n" + full + "\n\n";
  // Exactly eighty columns give one block and no empty second one; the eighty-first letter opens a
  // block of a single column.
  EXPECT_EQ(picture(*make_ma(0, 0, 80, 80, {{0, 0, 80}}), s, s), block80);
  EXPECT_EQ(picture(*make_ma(0, 0, 81, 81, {{0, 0, 81}}), s, s), block80 + " \nA\n|\nA\n \n\n");
}

TEST(DisplayColumn, MarkerOnlyWhereItEndsBeforeColumnEighty) {
  struct Case {
    int column;
    long position;
    bool shown;
  };
  // The bar and the digits must end by column 79: "|10" at 77 fills 77 to 79 and is shown, "|100"
  // there would need column 80.
  for (const Case& c : {Case{78, 10, false}, Case{77, 10, true}, Case{77, 100, false},
                        Case{75, 1000, true}, Case{76, 1000, false}}) {
    SCOPED_TRACE(std::to_string(c.position) + " at " + std::to_string(c.column));
    const std::string text = written_by([&](std::FILE* out) {
      DisplayBlock block;
      for (int k = 0; k < c.column; ++k) display_column(block, out, 'A', 1, '|', 'A', 1);
      // The filler position 1 draws no marker. The padding loop below ends because column returns
      // to 0 once the full block is printed.
      display_column(block, out, 'A', c.position, '|', 'A', 1);
      while (block.column != 0) display_column(block, out, 'A', 1, '|', 'A', 1);
    });
    const std::string expected =
        c.shown ? markers(80, {{c.column, c.position}}) : std::string(80, ' ');
    EXPECT_EQ(text.substr(0, text.find('\n')), expected);
  }
}

TEST(DisplayColumn, MarkerRunningPastTheLastBlockIsRemoved) {
  // The last block ends at column 42; "|120" was written at 40..43.
  const std::string text = written_by([](std::FILE* out) {
    DisplayBlock block;
    for (int k = 0; k < 40; ++k) display_column(block, out, 'A', 1, '|', 'A', 1);
    display_column(block, out, 'A', 120, '|', 'A', 1);
    display_column(block, out, 'A', 1, '|', 'A', 1);
    display_flush(block, out);
    display_flush(block, out);  // nothing left: prints nothing
  });
  // The upper line is cut to 39 characters, one column before the marker; the lower line had no
  // marker and keeps all 42.
  EXPECT_EQ(text, std::string(39, ' ') + "\n" + std::string(42, 'A') + "\n" +
                      std::string(42, '|') + "\n" + std::string(42, 'A') + "\n" +
                      std::string(42, ' ') + "\n\n");
}

TEST_F(Picture, LastMarkerOfTwentyColumnsDoesNotFit) {
  const auto s = codes(std::string(20, 'C'));
  const std::string text = picture(*make_ma(0, 0, 20, 20, {{0, 0, 20}}), s, s);
  EXPECT_EQ(text.substr(0, text.find('\n')), "         |10      ");
}

TEST_F(Picture, GapColumnsShowDashesAndNoMarker) {
  // Between the tuples: nothing in sequence 1, TTT in sequence 2; lower
  // case letters print as such and match their upper-case counterparts.
  const auto s1 = codes("ACGTACGTacgt");
  const auto s2 = codes("ACGTACGTTTTACGT");
  // The gap takes columns 8 to 10, so position 10 of sequence 1 moves to column 12 while that of
  // sequence 2 stays at column 9.
  const auto ma = make_ma(0, 0, 12, 15, {{0, 0, 8}, {8, 11, 4}});
  EXPECT_EQ(picture(*ma, s1, s2),
            "            |10\n"
            "ACGTACGT---acgt\n"
            "||||||||   ||||\n"
            "ACGTACGTTTTACGT\n"
            "         |10   \n"
            "\n");
}

TEST_F(Picture, ReverseStrandShowsForwardPositions) {
  context->first_storage = std::make_unique<SequenceData>();
  context->first_storage->chunksize = {1000};
  context->first_file = context->first_storage.get();
  const auto s = codes("ACGTA");
  auto ma = make_ma(0, 0, 5, 5, {{0, 0, 5}});
  ma->reverse = 1;
  // Positions count down from the chunk length, 1000, 999 and so on, so only the first column has
  // a marker, which just fits the five columns.
  EXPECT_EQ(picture(*ma, s, s), "|1000\nACGTA\n|||||\nACGTA\n     \n\n");
}

TEST_F(Picture, StretchThatCannotBeAlignedShowsNothing) {
  context->delta = 0;
  const auto s1 = codes("ACGTACC");
  const auto s2 = codes("ACGTAAAAC");
  const auto ma = make_ma(0, 0, 7, 9, {{0, 0, 4}});  // right border 3 against 5
  ::testing::internal::CaptureStderr();
  const std::string text = picture(*ma, s1, s2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "* Warning : \"display_right_alignment_SG_Border_noflush() 1\" \n");
  // Only the tuple's four columns are printed; the failed border adds none to either sequence.
  EXPECT_EQ(text, "    \nACGT\n||||\nACGT\n    \n\n");
}

}  // namespace
}  // namespace vesk
