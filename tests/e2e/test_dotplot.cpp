// --dotplot on generated files with planted homologies: the plot holds one
// segment per reported alignment on its strand, in every mode of the
// search, rsvg-convert (Debian librsvg2-bin) renders it, the results beside
// it are unchanged, and a plot file that cannot be written is refused
// before the search.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The "M" commands of the path with this id (0 when there is none).
int segment_count(const std::string& svg, const std::string& id) {
  const std::size_t path = svg.find("<path id=\"" + id + "\"");
  if (path == std::string::npos) return 0;
  int count = 0;
  for (std::size_t at = path; svg[at] != '>'; ++at) count += svg[at] == 'M' ? 1 : 0;
  return count;
}

// The texts of the group with this id.
std::vector<std::string> group_texts(const std::string& svg, const std::string& id) {
  std::vector<std::string> texts;
  const std::size_t end = svg.find("</g>", svg.find("<g id=\"" + id + "\""));
  for (std::size_t at = svg.find("<g id=\"" + id + "\""); (at = svg.find("<text", at)) < end;) {
    const std::size_t begin = svg.find('>', at) + 1;
    at = svg.find("</text>", begin);
    texts.push_back(svg.substr(begin, at - begin));
  }
  return texts;
}

// The tabular lines (header left out) of a -d 2 output, and how many are on
// the reverse strand (descending subject range).
struct Reported {
  int forward = 0, reverse = 0;
};
Reported reported(const std::string& blast) {
  Reported r;
  for (const std::string& line : split(blast, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = split(line, '\t');
    (std::stol(f.at(8)) > std::stol(f.at(9)) ? r.reverse : r.forward) += 1;
  }
  return r;
}

bool rsvg_renders(const TempDir& dir, const std::string& svg) {
  const std::string err = dir.file("rsvg.err");
  const int status = shell("rsvg-convert -o " + dir.file("plot.png") + " " + svg + " 2>" + err);
  EXPECT_EQ(read_file(err), "");
  return status == 0 && std::filesystem::file_size(dir.file("plot.png")) > 0;
}

// q1 holds a forward copy of a region of t1, q2 a reverse-complemented
// copy of a region of t2; the header of q1 holds XML's special characters.
class Dotplot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (shell("command -v rsvg-convert >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "rsvg-convert (Debian librsvg2-bin) is not installed";
    const std::string region1 = random_dna(700, 51);
    const std::string region2 = random_dna(500, 52);
    std::string t1 = random_dna(6000, 53), t2 = random_dna(5000, 54);
    t1.replace(1000, region1.size(), region1);
    t2.replace(3500, region2.size(), region2);
    std::string q1 = random_dna(3000, 55), q2 = random_dna(2500, 56);
    q1.replace(400, 700, mutate(region1, 0.88, 0.25, 57));
    q2.replace(1200, 500, reverse_complement(mutate(region2, 0.9, 0.25, 58)));
    const std::string queries = fasta_entry("q1 <first> & \"query\"", q1) + fasta_entry("q2", q2);
    const std::string texts = fasta_entry("t1", t1) + fasta_entry("t2", t2);
    query = dir.write("q.fa", queries);
    text = dir.write("t.fa", texts);
    both = dir.write("both.fa", queries + texts);
  }

  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-d", "2", "-E", "1e-10"});
    return run_vesk(args);
  }

  TempDir dir;
  std::string query, text, both;
};

// One segment per alignment of the -d 2 output, on its strand; the -d 2
// output is the one of the same run without the plot; the plot replaces
// an earlier file of its name and leaves no temporary file behind.
TEST_F(Dotplot, EveryModeDrawsTheReportedAlignments) {
  const std::string plot = dir.file("plot.svg");
  const struct {
    const char* mode;
    std::vector<std::string> args;
    std::vector<std::string> query_names;
  } cases[] = {
      {"two files", {query, text}, {"q1_&lt;first&gt;_&amp;_&quot;query&quot;", "q2"}},
      {"two files, short names", {"--short-names", query, text}, {"q1", "q2"}},
      {"one file", {both}, {"q1_&lt;first&gt;_&amp;_&quot;query&quot;", "q2", "t1", "t2"}},
      {"-S 2", {"-S", "2", query, text}, {"q2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    dir.write("plot.svg", "an earlier plot\n");
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--dotplot=" + plot);
    const RunResult with_plot = run(args);
    ASSERT_EQ(with_plot.status, 0) << with_plot.err;
    EXPECT_EQ(with_plot.out, run(c.args).out);
    const Reported r = reported(with_plot.out);
    EXPECT_GE(r.reverse, 1);  // q2's copy
    const std::string svg = read_file(plot);
    EXPECT_EQ(segment_count(svg, "forward"), r.forward);
    EXPECT_EQ(segment_count(svg, "reverse"), r.reverse);
    EXPECT_EQ(group_texts(svg, "query-names"), c.query_names);
    EXPECT_EQ(group_texts(svg, "text-names").size(), c.args.size() == 1 ? 4u : 2u);
    EXPECT_TRUE(rsvg_renders(dir, plot));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_FALSE(contains(entry.path().string(), ".tmp")) << entry.path();
  }
}

TEST_F(Dotplot, EmptyResultGivesAnEmptyPlot) {
  const std::string plot = dir.file("empty.svg");
  const std::string unrelated = dir.write("u.fa", fasta_entry("u", random_dna(4000, 59)));
  const RunResult result = run({"--dotplot", plot, "-r", "0", unrelated, text});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(reported(result.out).forward + reported(result.out).reverse, 0);
  const std::string svg = read_file(plot);
  EXPECT_EQ(segment_count(svg, "forward") + segment_count(svg, "reverse"), 0);
  EXPECT_TRUE(contains(svg, "<rect id=\"frame\"")) << svg;
  EXPECT_TRUE(rsvg_renders(dir, plot));
}

// Refused at start-up with the name of the file, before the search (no run
// report) and before the -o file is created; an input stays as it was.
TEST_F(Dotplot, PlotThatCannotBeWrittenIsRefusedBeforeTheSearch) {
  const std::string out = dir.file("out.txt");
  const std::string input = read_file(query);
  for (const std::string& plot : {dir.file("no/such/dir/plot.svg"), query, dir.path(),
                                  dir.path() + "/./out.txt", std::string("/dev/null")}) {
    SCOPED_TRACE(plot);
    const RunResult result = run({"-o", out, "--dotplot", plot, query, text});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "** ERROR:\n  Can't create file \"" + plot + "\"\n"))
        << result.err;
    EXPECT_FALSE(contains(result.err, "real-time spent"));
    EXPECT_FALSE(file_exists(out));
  }
  EXPECT_EQ(read_file(query), input);
}

}  // namespace
}  // namespace vesk::test
