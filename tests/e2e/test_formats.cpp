// The interchange formats (-d 6 SAM, -d 7 MAF, -d 8 PAF, -d 9 BED12) on
// generated files with planted homologies, checked against the tabular and
// PSL outputs of the same run, against the letters of the input files and
// by the programs that read them (samtools, maf-convert, bedtools).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

std::vector<std::string> lines_without(const std::string& out, char comment) {
  std::vector<std::string> lines;
  for (const std::string& line : split(out, '\n'))
    if (!line.empty() && line[0] != comment) lines.push_back(line);
  return lines;
}

using Cigar = std::vector<std::pair<long, char>>;

Cigar parse_cigar(const std::string& text) {
  Cigar ops;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t used = 0;
    const long length = std::stol(text.substr(i), &used);
    ops.emplace_back(length, text.at(i + used));
    i += used + 1;
  }
  return ops;
}

// The value of the tag "XX:t:" among fields[from..].
std::string tag(const std::vector<std::string>& fields, std::size_t from, const std::string& name) {
  for (std::size_t i = from; i < fields.size(); ++i)
    if (fields[i].rfind(name, 0) == 0) return fields[i].substr(name.size());
  ADD_FAILURE() << "no tag " << name;
  return "";
}

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Two query sequences against two text sequences, headers with blanks:
// q1 holds a forward copy of a region of t1, q2 a reverse-complemented copy
// of a region of t2, both with substitutions and indels.
class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string region1 = random_dna(700, 31);
    const std::string region2 = random_dna(500, 32);
    t1 = random_dna(6000, 33);
    t1.replace(1000, region1.size(), region1);
    t2 = random_dna(5000, 34);
    t2.replace(3500, region2.size(), region2);
    q1 = random_dna(3000, 35);
    q1.replace(400, 700, mutate(region1, 0.88, 0.25, 36));
    q2 = random_dna(2500, 37);
    q2.replace(1200, 500, reverse_complement(mutate(region2, 0.9, 0.25, 38)));
    query = dir.write("q.fa", fasta_entry("q1 first query", q1) + fasta_entry("q2", q2));
    text = dir.write("t.fa", fasta_entry("t1 the\ttext", t1) + fasta_entry("t2", t2));
  }

  std::string run(const std::string& mode, const std::string& output = "",
                  const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args = {"-d", mode, "-E", "1e-10", query, text};
    args.insert(args.begin(), options.begin(), options.end());
    if (!output.empty()) args.insert(args.begin(), {"-o", output});
    const RunResult result = run_vesk(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  const std::string& query_letters(const std::string& name) const { return name[1] == '1' ? q1 : q2; }
  const std::string& text_letters(const std::string& name) const { return name[1] == '1' ? t1 : t2; }

  TempDir dir;
  std::string q1, q2, t1, t2, query, text;
};

TEST_F(Formats, PafAgreesWithTheTabularOutputAndSpellsTheInput) {
  const std::vector<std::string> blast = lines_without(run("2"), '#');
  const std::vector<std::string> paf = lines_without(run("8"), '#');
  ASSERT_EQ(paf.size(), blast.size());
  ASSERT_GE(paf.size(), 2u);
  bool seen_reverse = false;
  for (std::size_t i = 0; i < paf.size(); ++i) {
    SCOPED_TRACE(paf[i]);
    const std::vector<std::string> p = split(paf[i], '\t');
    const std::vector<std::string> b = split(blast[i], '\t');
    ASSERT_GE(p.size(), 12u);
    EXPECT_EQ(p[0], b[0]);
    EXPECT_EQ(p[5], b[1]);
    const std::string& q = query_letters(p[0]);
    const std::string& t = text_letters(p[5]);
    EXPECT_EQ(std::stol(p[1]), static_cast<long>(q.size()));
    EXPECT_EQ(std::stol(p[6]), static_cast<long>(t.size()));
    const long bq1 = std::stol(b[6]), bq2 = std::stol(b[7]);
    const long bt1 = std::stol(b[8]), bt2 = std::stol(b[9]);
    const bool reverse = bt1 > bt2;
    seen_reverse = seen_reverse || reverse;
    EXPECT_EQ(p[4], reverse ? "-" : "+");
    const long qs = std::stol(p[2]), qe = std::stol(p[3]);
    const long ts = std::stol(p[7]), te = std::stol(p[8]);
    EXPECT_EQ(qs, bq1 - 1);
    EXPECT_EQ(qe, bq2);
    EXPECT_EQ(ts, std::min(bt1, bt2) - 1);
    EXPECT_EQ(te, std::max(bt1, bt2));
    EXPECT_EQ(p[10], b[3]);  // alignment block length: the columns
    EXPECT_EQ(p[11], "255");

    // The CIGAR spans both ranges; its M columns spell the matches and
    // mismatches of the input letters.
    std::string query_row = q.substr(qs, qe - qs);
    if (reverse) query_row = reverse_complement(query_row);
    const std::string text_row = t.substr(ts, te - ts);
    long i1 = 0, i2 = 0, columns = 0, identical = 0, gaps = 0;
    for (const auto& [length, op] : parse_cigar(tag(p, 12, "cg:Z:"))) {
      columns += length;
      if (op == 'M') {
        for (long k = 0; k < length; ++k)
          if (upper(query_row.at(i1 + k)) == upper(text_row.at(i2 + k))) ++identical;
        i1 += length;
        i2 += length;
      } else {
        ASSERT_TRUE(op == 'I' || op == 'D') << op;
        (op == 'I' ? i1 : i2) += length;
        gaps += length;
      }
    }
    EXPECT_EQ(i1, qe - qs);
    EXPECT_EQ(i2, te - ts);
    EXPECT_EQ(columns, std::stol(p[10]));
    EXPECT_EQ(std::stol(p[9]), identical);
    EXPECT_EQ(std::stol(tag(p, 12, "NM:i:")), columns - identical);
    EXPECT_EQ(columns - identical - gaps, std::stol(b[4]));  // the mismatches of -d 2
    EXPECT_GT(std::stol(tag(p, 12, "AS:i:")), 0);
    EXPECT_NEAR(std::stod(tag(p, 12, "ev:f:")), std::stod(b[10]), std::stod(b[10]) * 0.06);
  }
  EXPECT_TRUE(seen_reverse);
}

// The SAM file is read by samtools (view, sort), and samtools calmd, given
// the text file as reference, finds the NM of every record. SEQ spells the
// aligned query letters between the hard clips, reverse-complemented for
// flag 16, and each query sequence has exactly one primary record.
TEST_F(Formats, SamIsReadBySamtoolsWithTheSameEditDistances) {
  const std::string sam = dir.file("out.sam");
  run("6", sam);
  const std::string samtools_err = " 2>>" + dir.file("samtools.err");
  ASSERT_EQ(shell("samtools view " + sam + " >/dev/null" + samtools_err), 0)
      << read_file(dir.file("samtools.err"));
  ASSERT_EQ(shell("samtools sort -o " + dir.file("sorted.bam") + " " + sam + samtools_err), 0)
      << read_file(dir.file("samtools.err"));
  ASSERT_EQ(shell("samtools calmd " + sam + " " + text + " >" + dir.file("calmd.sam") + samtools_err), 0)
      << read_file(dir.file("samtools.err"));

  const std::string content = read_file(sam);
  EXPECT_EQ(content.rfind("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:t1\tLN:6000\n@SQ\tSN:t2\tLN:5000\n"
                          "@PG\tID:vesk\tPN:vesk\tVN:1.14\tCL:",
                          0),
            0u)
      << content;
  const std::vector<std::string> records = lines_without(content, '@');
  const std::vector<std::string> recomputed = lines_without(read_file(dir.file("calmd.sam")), '@');
  ASSERT_EQ(recomputed.size(), records.size());
  ASSERT_GE(records.size(), 2u);
  std::vector<std::string> primaries;
  bool seen_reverse = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i]);
    const std::vector<std::string> r = split(records[i], '\t');
    const std::vector<std::string> c = split(recomputed[i], '\t');
    ASSERT_GE(r.size(), 11u);
    EXPECT_EQ(std::stol(tag(c, 11, "NM:i:")), std::stol(tag(r, 11, "NM:i:")));
    const int flag = std::stoi(r[1]);
    EXPECT_EQ(flag & ~(16 | 256), 0);
    if ((flag & 256) == 0) primaries.push_back(r[0]);
    seen_reverse = seen_reverse || (flag & 16) != 0;
    EXPECT_TRUE(r[0] == "q1" || r[0] == "q2");
    EXPECT_EQ(r[4], "255");
    EXPECT_EQ(r[10], "*");
    const Cigar cigar = parse_cigar(r[5]);
    const long left = cigar.front().second == 'H' ? cigar.front().first : 0;
    const long right = cigar.back().second == 'H' ? cigar.back().first : 0;
    long aligned = 0;
    for (const auto& [length, op] : cigar)
      if (op == '=' || op == 'X' || op == 'I') aligned += length;
    std::string read = query_letters(r[0]);
    EXPECT_EQ(static_cast<std::size_t>(left + aligned + right), read.size());
    if ((flag & 16) != 0) read = reverse_complement(read);
    EXPECT_EQ(r[9], read.substr(left, aligned));
  }
  std::sort(primaries.begin(), primaries.end());
  EXPECT_EQ(primaries, (std::vector<std::string>{"q1", "q2"}));
  EXPECT_TRUE(seen_reverse);
}

// bedtools reads the BED12 lines, splits them into their blocks and finds
// the planted regions of the text on their own strand only; each line is
// the text side of the PAF line of the same alignment, its blocks the M
// columns of the CIGAR.
TEST_F(Formats, Bed12IsReadByBedtoolsOnTheRightStrand) {
  const std::string bed = dir.file("out.bed");
  run("9", bed);
  const std::string err = " 2>>" + dir.file("bedtools.err");
  ASSERT_EQ(shell("bedtools bed12tobed6 -i " + bed + " >" + dir.file("blocks.bed") + err), 0)
      << read_file(dir.file("bedtools.err"));
  const std::string planted = dir.write("planted.bed", "t1\t1000\t1700\tr1\t0\t+\nt2\t3500\t4000\tr2\t0\t-\n");
  const std::string swapped = dir.write("swapped.bed", "t1\t1000\t1700\tr1\t0\t-\nt2\t3500\t4000\tr2\t0\t+\n");
  const std::string intersect = "bedtools intersect -s -split -u -a " + bed + " -b ";
  ASSERT_EQ(shell(intersect + planted + " >" + dir.file("found.bed") + err), 0)
      << read_file(dir.file("bedtools.err"));
  ASSERT_EQ(shell(intersect + swapped + " >" + dir.file("swapped_found.bed") + err), 0)
      << read_file(dir.file("bedtools.err"));

  const std::vector<std::string> lines = lines_without(read_file(bed), '#');
  const std::vector<std::string> paf = lines_without(run("8"), '#');
  ASSERT_EQ(lines.size(), paf.size());
  ASSERT_GE(lines.size(), 2u);
  long block_lines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::vector<std::string> b = split(lines[i], '\t');
    const std::vector<std::string> p = split(paf[i], '\t');
    ASSERT_EQ(b.size(), 12u);
    ASSERT_GE(p.size(), 12u);
    // BED names are the first word of the header, as SAM's (PAF keeps the whole header).
    const auto first_word = [](const std::string& name) { return name.substr(0, name.find('_')); };
    EXPECT_EQ(b[0], first_word(p[5]));
    EXPECT_EQ(b[1], p[7]);
    EXPECT_EQ(b[2], p[8]);
    EXPECT_EQ(b[3], first_word(p[0]) + ":" + p[2] + "-" + p[3]);
    const long score = std::stol(b[4]);
    EXPECT_TRUE(score >= 0 && score <= 1000) << score;
    EXPECT_EQ(b[5], p[4]);
    EXPECT_EQ(b[6], b[1]);
    EXPECT_EQ(b[7], b[2]);
    EXPECT_EQ(b[8], "0");
    const std::vector<std::string> sizes = split(b[10], ',');
    const std::vector<std::string> starts = split(b[11], ',');
    const long count = std::stol(b[9]);
    block_lines += count;
    // Blocks: from 0 to the end of the span, in order, apart.
    long end = 0, total = 0;
    for (long k = 0; k < count; ++k) {
      const long start = std::stol(starts.at(k)), size = std::stol(sizes.at(k));
      EXPECT_TRUE(k == 0 ? start == 0 : start > end) << k;
      EXPECT_GT(size, 0);
      end = start + size;
      total += size;
    }
    EXPECT_EQ(end, std::stol(b[2]) - std::stol(b[1]));
    long pairs = 0;
    for (const auto& [length, op] : parse_cigar(tag(p, 12, "cg:Z:")))
      if (op == 'M') pairs += length;
    EXPECT_EQ(total, pairs);
  }
  EXPECT_EQ(static_cast<long>(lines_without(read_file(dir.file("blocks.bed")), '#').size()), block_lines);
  std::vector<std::string> found;
  for (const std::string& line : lines_without(read_file(dir.file("found.bed")), '#'))
    found.push_back(split(line, '\t').at(0) + split(line, '\t').at(5));
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"t1+", "t2-"}));
  EXPECT_TRUE(read_file(dir.file("swapped_found.bed")).empty());
}

// Every MAF row spells the letters at its coordinates (on the reverse
// strand for a '-' query row), the text row first; maf-convert reads the
// file and turns it into the very PSL lines of -d 5.
TEST_F(Formats, MafRowsSpellTheInputAndConvertToThePslOutput) {
  const std::string maf = dir.file("out.maf");
  run("7", maf);
  const std::string content = read_file(maf);
  ASSERT_EQ(content.rfind("##maf version=1\n", 0), 0u) << content;
  const std::vector<std::string> lines = split(content, '\n');
  std::size_t blocks = 0;
  bool seen_reverse = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].rfind("a score=", 0) != 0) continue;
    ++blocks;
    ASSERT_LT(i + 3, lines.size());
    EXPECT_GT(std::stol(lines[i].substr(8)), 0);
    std::size_t columns = 0;
    for (std::size_t row = 1; row <= 2; ++row) {
      SCOPED_TRACE(lines[i + row]);
      std::istringstream in(lines[i + row]);
      std::string s, name, strand, letters;
      long start = 0, size = 0, source_size = 0;
      in >> s >> name >> start >> size >> strand >> source_size >> letters;
      EXPECT_EQ(s, "s");
      EXPECT_EQ(name[0], row == 1 ? 't' : 'q');
      std::string source = row == 1 ? text_letters(name) : query_letters(name);
      EXPECT_EQ(source_size, static_cast<long>(source.size()));
      if (strand == "-") {
        seen_reverse = true;
        source = reverse_complement(source);
      } else {
        EXPECT_EQ(strand, "+");
      }
      std::string spelled;
      for (char c : letters)
        if (c != '-') spelled.push_back(c);
      EXPECT_EQ(spelled, source.substr(start, size));
      if (row == 1) columns = letters.size();
      EXPECT_EQ(letters.size(), columns);
    }
    EXPECT_TRUE(lines.at(i + 3).empty());
  }
  EXPECT_GE(blocks, 2u);
  EXPECT_TRUE(seen_reverse);

  const std::string converted = dir.file("converted.psl");
  ASSERT_EQ(shell("maf-convert psl " + maf + " >" + converted + " 2>" + dir.file("convert.err")), 0)
      << read_file(dir.file("convert.err"));
  // -d 5 names the sequences by their whole header (blanks as '_'), MAF by its first word.
  std::vector<std::string> psl;
  for (const std::string& line : lines_without(run("5"), '#')) {
    if (line.rfind("track", 0) == 0) continue;
    std::vector<std::string> fields = split(line, '\t');
    ASSERT_EQ(fields.size(), 21u);
    std::string joined;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f == 9 || f == 13) fields[f] = fields[f].substr(0, fields[f].find('_'));
      joined += (f == 0 ? "" : "\t") + fields[f];
    }
    psl.push_back(joined);
  }
  EXPECT_EQ(lines_without(read_file(converted), '#'), psl);
}

// --plain -d 2 and -d 5 are the lines of the normal output without its
// header and track lines, and Biopython (Debian's python3-biopython, under
// Debian's python3) reads one record per line.
TEST_F(Formats, PlainTabularAndPslAreReadByBiopython) {
  struct PlainCase {
    const char* mode;
    const char* reader;     // the format name of tests/read_with_biopython.py
    const char* left_out;   // the lines --plain leaves out begin so
  };
  for (const PlainCase& c : {PlainCase{"2", "blast-tab", "#"}, PlainCase{"5", "psl", "track"}}) {
    SCOPED_TRACE(c.mode);
    const std::string plain_file = dir.file(std::string("plain") + c.mode);
    run(c.mode, plain_file, {"--plain"});
    const std::string plain = read_file(plain_file);
    std::string expected;
    for (const std::string& line : split(run(c.mode), '\n'))
      if (!line.empty() && line.rfind(c.left_out, 0) != 0) expected += line + "\n";
    EXPECT_EQ(plain, expected);
    const std::vector<std::string> lines = lines_without(plain, '#');
    ASSERT_GE(lines.size(), 2u);
    const std::string count_file = dir.file("count");
    const std::string err_file = dir.file("biopython.err");
    ASSERT_EQ(shell(std::string("/usr/bin/python3 ") + VESK_TEST_SCRIPTS + "/read_with_biopython.py " +
                    c.reader + " " + plain_file + " >" + count_file + " 2>" + err_file),
              0)
        << read_file(err_file);
    EXPECT_EQ(read_file(count_file), std::to_string(lines.size()) + "\n");
  }
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The headers "q1 first query" and "t1 the<tab>text" are named q1_first_query
// and t1_the_text by default (SAM and MAF write q1 and t1 whatever the
// option), and q1 and t1 with --short-names; nothing else changes (but the
// command line of the SAM header). -d 0 and -d 3 write no names, -d 4 the
// query's only.
TEST_F(Formats, ShortNamesAreTheFirstWordOfTheHeader) {
  for (const std::string mode : {"0", "1", "2", "3", "4", "5", "6", "7", "8"}) {
    SCOPED_TRACE(mode);
    const std::string full = run(mode);
    const std::string short_names =
        replace_all(run(mode, "", {"--short-names"}), "vesk --short-names ", "vesk ");
    const bool by_word = mode == "6" || mode == "7";
    const bool query_named = !by_word && mode != "0" && mode != "3";
    EXPECT_EQ(full.find("q1_first_query") != std::string::npos, query_named);
    EXPECT_EQ(full.find("t1_the_text") != std::string::npos, query_named && mode != "4");
    EXPECT_EQ(short_names,
              replace_all(replace_all(full, "q1_first_query", "q1"), "t1_the_text", "t1"));
  }
  // -d 2 and -d 5 name both sides in their columns 1 and 2, 10 and 14.
  const std::vector<std::string> blast = lines_without(run("2", "", {"--short-names"}), '#');
  ASSERT_FALSE(blast.empty());
  for (const std::string& line : blast) {
    const std::vector<std::string> fields = split(line, '\t');
    EXPECT_TRUE(fields.at(0) == "q1" || fields.at(0) == "q2") << line;
    EXPECT_TRUE(fields.at(1) == "t1" || fields.at(1) == "t2") << line;
  }
  for (const std::string& line : lines_without(run("5", "", {"--short-names", "--plain"}), '#')) {
    const std::vector<std::string> fields = split(line, '\t');
    ASSERT_EQ(fields.size(), 21u) << line;
    EXPECT_TRUE(fields[9] == "q1" || fields[9] == "q2") << line;
    EXPECT_TRUE(fields[13] == "t1" || fields[13] == "t2") << line;
  }
}

}  // namespace
}  // namespace vesk::test
