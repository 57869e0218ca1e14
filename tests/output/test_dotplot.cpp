#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"
#include "e2e/harness.h"
#include "output/capture.h"
#include "output/dotplot.h"
#include "output/ma_lists.h"

namespace vesk {
namespace {

using testing_support::ListOwner;

// One query sequence of 1 Mb against two text sequences of 600 and 400 kb:
// both axes are 1 Mb, drawn on 1000 pixels, one pixel a kilobase.
class DotPlotSvg : public ::testing::Test {
 protected:
  DotPlotSvg() {
    first.filename = "q.fa";
    first.chunkname = {"q1"};
    first.chunksize = {1000000};
    first.chunkstart = {0};
    first.nbchunks = 1;
    first.size = 1000000;
    second.filename = "dir/t.fa";
    second.chunkname = {"t1", "t<2>_&_more"};
    second.chunkword = {"t1", "t<2>"};
    second.chunksize = {600000, 400000};
    second.chunkstart = {0, 600000};
    second.nbchunks = 2;
    second.size = 1000000;
    context.first_file = &first;
    context.second_file = &second;
    context.first_chunk = 0;
    context.end_chunk = 1;
  }

  void add(int32_t begin1, int32_t end1, int32_t begin2, int32_t end2, int32_t text_chunk,
           uint8_t reverse) {
    Alignment* ma = new Alignment{};
    ma->begin1 = begin1;
    ma->end1 = end1;
    ma->begin2 = begin2;
    ma->end2 = end2;
    ma->text_chunk = text_chunk;
    ma->reverse = reverse;
    if (owner.list.head == nullptr)
      owner.list.head = ma;
    else
      owner.list.tail->next = ma;
    owner.list.tail = ma;
  }

  std::string plot() const {
    return testing::written_by([this](std::FILE* out) { write_dotplot(context, owner.list, out); });
  }

  SequenceData first, second;
  RunContext context;
  ListOwner owner;
};

// The segments of the path with this id, "Mx yldx dy" a line, as their
// ends counted from the plot's bottom-left corner, y upwards.
std::vector<std::string> segments(const std::string& svg, const std::string& id) {
  int left = 0, top = 0, width = 0, height = 0;
  const std::size_t frame = svg.find("<rect id=\"frame\"");
  EXPECT_EQ(std::sscanf(svg.c_str() + frame,
                        "<rect id=\"frame\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"", &left,
                        &top, &width, &height),
            4);
  std::vector<std::string> out;
  const std::size_t path = svg.find("<path id=\"" + id + "\"");
  if (path == std::string::npos) return out;
  const std::size_t begin = svg.find(" d=\"", path) + 4;
  for (const std::string& line :
       test::split(svg.substr(begin, svg.find('"', begin) - begin), '\n')) {
    int x = 0, y = 0, dx = 0, dy = 0;
    if (line.empty()) continue;
    EXPECT_EQ(std::sscanf(line.c_str(), "M%d %dl%d %d", &x, &y, &dx, &dy), 4) << line;
    x -= left;
    y = top + height - y;
    out.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(x + dx) + "," +
                  std::to_string(y - dy));
  }
  return out;
}

// 400 forward alignments whose ends differ by less than half a kilobase
// fall on the same pixels and give one segment, from (100, 50) to (300,
// 250); so do 400 reverse ones on t2, whose query positions 50 and 250 kb
// on the reverse strand are 950 and 750 kb on the forward strand. One more
// forward alignment elsewhere is a second segment.
TEST_F(DotPlotSvg, AlignmentsOnTheSamePixelsAreDrawnOnceInTheirStrandsColour) {
  for (int32_t i = 0; i < 400; ++i) {
    add(50000 + i, 250000 + i, 100000 + i, 300000 + i, 0, 0);
    add(50000 + i, 250000 + i, 100000 + i, 300000 + i, 1, 1);
  }
  add(0, 1000000, 0, 400000, 1, 0);
  const std::string svg = plot();
  EXPECT_EQ(segments(svg, "forward"),
            (std::vector<std::string>{"100,50 300,250", "600,0 1000,1000"}));
  EXPECT_EQ(segments(svg, "reverse"), (std::vector<std::string>{"700,950 900,750"}));
  EXPECT_NE(svg.find("id=\"forward\" fill=\"none\" stroke=\"#0072b2\""), std::string::npos);
  EXPECT_NE(svg.find("id=\"reverse\" fill=\"none\" stroke=\"#d55e00\""), std::string::npos);
}

// Only the alignments the formats write (the first -O of the list) are drawn.
TEST_F(DotPlotSvg, OnlyTheReportedAlignmentsAreDrawn) {
  add(0, 1000, 0, 1000, 0, 0);
  add(500000, 501000, 0, 1000, 0, 1);
  add(900000, 901000, 0, 1000, 0, 0);
  context.settings.max_output = 2;
  const std::string svg = plot();
  EXPECT_EQ(segments(svg, "forward"), (std::vector<std::string>{"0,0 1,1"}));
  EXPECT_EQ(segments(svg, "reverse"), (std::vector<std::string>{"0,500 1,499"}));
}

// Names are those of the tabular formats, escaped; an empty list keeps
// the frame, the axes, both legend colours and the names.
TEST_F(DotPlotSvg, EmptyPlotHasItsAxesAndEscapedNames) {
  for (const bool short_names : {false, true}) {
    SCOPED_TRACE(short_names);
    context.settings.short_names = short_names;
    const std::string svg = plot();
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_EQ(svg.find("id=\"forward\""), std::string::npos);
    EXPECT_EQ(svg.find("id=\"reverse\""), std::string::npos);
    EXPECT_NE(svg.find("stroke=\"#0072b2\" d=\"M"), std::string::npos);  // the legend
    EXPECT_NE(svg.find("stroke=\"#d55e00\" d=\"M"), std::string::npos);
    EXPECT_NE(svg.find(short_names ? ">t&lt;2&gt;</text>" : ">t&lt;2&gt;_&amp;_more</text>"),
              std::string::npos);
    EXPECT_NE(svg.find(">text: t.fa (2 sequences, 1000000 bp)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">query: q.fa (1 sequence, 1000000 bp)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">800 kb</text>"), std::string::npos);
  }
}

TEST(XmlText, EscapesAndReplacesWhatXmlCannotHold) {
  const struct {
    std::string text;
    std::size_t max_characters;
    std::string expected;
  } cases[] = {
      {"a<b>&\"c'", std::string::npos, "a&lt;b&gt;&amp;&quot;c&apos;"},
      {"caf\xc3\xa9_\xe2\x82\xac_\xf0\x9f\xa7\xac", std::string::npos,
       "caf\xc3\xa9_\xe2\x82\xac_\xf0\x9f\xa7\xac"},
      {std::string("a\x01\x1f") + '\0' + "b", std::string::npos, "a???b"},  // control bytes
      {"x\xe9y", std::string::npos, "x?y"},                                 // Latin-1, not UTF-8
      {"x\xc3", std::string::npos, "x?"},  // cut inside a character
      {"\xc0\xaf\xed\xa0\x80\xef\xbf\xbe", std::string::npos,
       "????????"},  // overlong, surrogate, U+FFFE
      {"abcdef", 3, "abc\xe2\x80\xa6"},
      {"\xc3\xa9&\xc3\xa9&", 3, "\xc3\xa9&amp;\xc3\xa9\xe2\x80\xa6"},
      {"abc", 3, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_text(c.text, c.max_characters), c.expected) << c.text;
}

}  // namespace
}  // namespace vesk
