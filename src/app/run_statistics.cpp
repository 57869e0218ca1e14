/*
 * Writes the base and trinucleotide totals of a file pair as keyed text lines and turns such text
 * back into totals. The writer and the reader each spell out the same fixed line order, so a
 * change to one needs the same change in the other. Reading goes from the bytes of the file
 * through a line cursor that demands each key in turn, with version and scoring options compared
 * before the counts are read. The totals read are then compared with those of the sequences
 * loaded. A mismatch at any stage ends the run through fatal.
 */
#include "app/run_statistics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "core/codes.h"
#include "core/context.h"
#include "core/fatal.h"

namespace vesk {

namespace {

constexpr const char* FORMAT_LINE = "vesk-statistics 1";
// A statistics file is a few kilobytes; anything much larger is not one.
constexpr std::size_t STATISTICS_BYTES_MAX = std::size_t{1} << 20;
// Bounds the sequence number too, which read_totals narrows to int32_t without loss.
constexpr int64_t LETTERS_MAX = std::numeric_limits<int32_t>::max();
// Keeps the narrowing to uint32_t in read_counts lossless.
constexpr int64_t COUNT_MAX = std::numeric_limits<uint32_t>::max();

// The options the statistics are derived under, as one line.
std::string scoring_text(const Settings& s) {
  // The result is both written and compared as a whole string with the line read back, so a change
  // of spacing or number format makes the two differ.
  const ScoringSystem& scoring = s.scoring;
  std::string text = "matrix ";
  for (int row = CODE_A; row <= CODE_T; ++row)
    for (int column = CODE_A; column <= CODE_T; ++column)
      text += format(row == CODE_A && column == CODE_A ? "%ld" : ",%ld",
                     static_cast<long>(scoring.matrix[row][column]));
  text += format(" gaps %ld,%ld adjust %d gumbel ", static_cast<long>(scoring.gap_open),
                 static_cast<long>(scoring.gap_extend), scoring.full_matrix == 0 ? 1 : 0);
  // Only when both are negative does the line say computed; otherwise both numbers are written. 17
  // significant digits tell any two different doubles apart.
  if (s.lambda < 0 && s.k < 0) return text + "computed";
  return text + format("%.17g,%.17g", s.lambda, s.k);
}

// A file name on one line.
std::string one_line(const std::string& name) {
  // A line break inside a name would push the rest of it onto a line where the next key is
  // expected. The name read back may therefore differ from the one given, which does no harm as
  // same_counts and can_be_part ignore names.
  std::string line = name;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

// No blank follows the last count: numbers() would take it for the start of one value too many.
template <std::size_t N>
std::string counts_text(const std::array<uint32_t, N>& counts) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i)
    text += format(i == 0 ? "%lu" : " %lu", static_cast<unsigned long>(counts[i]));
  return text;
}

std::string totals_text(const char* side, const FileTotals& totals) {
  std::string text = format("%s_name %s\n", side, one_line(totals.name).c_str());
  text += format("%s_letters %lld\n", side, static_cast<long long>(totals.letters));
  text += format("%s_sequences %ld\n", side, static_cast<long>(totals.sequences));
  text += format("%s_bases %s\n", side, counts_text(totals.base_count).c_str());
  text += format("%s_trinucleotides %s\n", side, counts_text(totals.trinucleotide_count).c_str());
  return text;
}

// Reads the lines of a statistics file one after the other, each beginning
// with the key expected next.
class StatisticsReader {
 public:
  // A last line without a line break is kept, and a final line break adds no empty line:
  // "a\n\nb\n" gives "a", "" and "b". Carriage returns stay in the lines, so they fail the exact
  // comparisons.
  StatisticsReader(const std::string& name, const std::string& text) : name_(name) {
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = text.find('\n', begin);
      lines_.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
      begin = end == std::string::npos ? text.size() : end + 1;
    }
  }

  // Reports the line taken last, counted from 1; when the text has run out, that is one past its
  // last line.
  [[noreturn]] void malformed(const std::string& reason) const {
    fatal(format("* Error : statistics file \"%s\" : %s (line %ld)\n", name_.c_str(), reason.c_str(),
                 static_cast<long>(line_number_)));
  }

  // The whole next line.
  const std::string& line() {
    ++line_number_;
    if (line_number_ > lines_.size()) malformed("the file ends too early");
    return lines_[line_number_ - 1];
  }

  // The rest of the next line, which must begin with the key and a blank.
  std::string value(const std::string& key) {
    const std::string& text = line();
    // Comparing the blank along with the key keeps a longer key with the same beginning from
    // matching. A line shorter than the key simply compares unequal.
    if (text.compare(0, key.size() + 1, key + " ") != 0) malformed("\"" + key + "\" expected");
    return text.substr(key.size() + 1);
  }

  // The next line's values: count numbers, each 0..max, one blank apart.
  std::vector<int64_t> numbers(const std::string& key, std::size_t count, int64_t max) {
    // With count 2, "12 7" moves begin from 0 to 3 to 5, past the size of 4, and is accepted. "12
    // 7 9" leaves begin at 5 within a size of 6, and "12" yields one value: both are refused. Two
    // blanks in a row give an empty value, which number() refuses.
    const std::string text = value(key);
    std::vector<int64_t> values;
    std::size_t begin = 0;
    while (values.size() < count && begin <= text.size()) {
      std::size_t end = text.find(' ', begin);
      if (end == std::string::npos) end = text.size();
      values.push_back(number(key, text.substr(begin, end - begin), max));
      begin = end + 1;
    }
    if (values.size() != count || begin <= text.size())
      malformed(format("\"%s\" needs %ld values", key.c_str(), static_cast<long>(count)));
    return values;
  }

  // Empty lines at the end are tolerated.
  void expect_end() {
    while (line_number_ < lines_.size())
      if (!line().empty()) malformed("unexpected line after the counts");
  }

 private:
  // Ten digits are enough for COUNT_MAX, 4294967295, and cannot overflow strtoll; 9999999999
  // converts and then fails against max. Signs and blanks are no digits, so -1 can stand for a
  // malformed value.
  int64_t number(const std::string& key, const std::string& digits, int64_t max) const {
    const bool all_digits =
        !digits.empty() && digits.size() <= 10 &&
        digits.find_first_not_of("0123456789") == std::string::npos;
    const int64_t v = all_digits ? std::strtoll(digits.c_str(), nullptr, 10) : -1;
    if (v < 0 || v > max) malformed("\"" + key + "\" has a malformed value \"" + digits + "\"");
    return v;
  }

  std::string name_;
  std::vector<std::string> lines_;
  // Lines taken so far, which is also the index of the next one.
  std::size_t line_number_ = 0;
};

template <std::size_t N>
std::array<uint32_t, N> read_counts(StatisticsReader& reader, const std::string& key) {
  const std::vector<int64_t> values = reader.numbers(key, N, COUNT_MAX);
  std::array<uint32_t, N> counts{};
  for (std::size_t i = 0; i < N; ++i) counts[i] = static_cast<uint32_t>(values[i]);
  return counts;
}

// The int64_t start value makes the addition 64 bits wide; 64 counts near COUNT_MAX would wrap in
// 32 bits.
template <std::size_t N>
int64_t sum(const std::array<uint32_t, N>& counts) {
  return std::accumulate(counts.begin(), counts.end(), int64_t{0});
}

// Takes the lines in the order totals_text writes them. Indexing with [0] is sound because
// numbers() returns exactly the count asked for or does not return.
FileTotals read_totals(StatisticsReader& reader, const std::string& side) {
  FileTotals totals;
  totals.name = reader.value(side + "_name");
  totals.letters = reader.numbers(side + "_letters", 1, LETTERS_MAX)[0];
  totals.sequences = static_cast<int32_t>(reader.numbers(side + "_sequences", 1, LETTERS_MAX)[0]);
  totals.base_count = read_counts<4>(reader, side + "_bases");
  totals.trinucleotide_count = read_counts<64>(reader, side + "_trinucleotides");
  // Every sequence has a letter; every trinucleotide ends at a base.
  if (totals.sequences < 1 || totals.sequences > totals.letters ||
      sum(totals.base_count) > totals.letters ||
      sum(totals.trinucleotide_count) > sum(totals.base_count))
    reader.malformed("the counts of the " + side + " file do not add up");
  return totals;
}

// Names are left out, so the same sequences under another path still match.
bool same_counts(const FileTotals& a, const FileTotals& b) {
  return a.letters == b.letters && a.sequences == b.sequences && a.base_count == b.base_count &&
         a.trinucleotide_count == b.trinucleotide_count;
}

template <std::size_t N>
bool at_most(const std::array<uint32_t, N>& part, const std::array<uint32_t, N>& whole) {
  for (std::size_t i = 0; i < N; ++i)
    if (part[i] > whole[i]) return false;
  return true;
}

// Equal totals pass: the whole file counts as a part of itself.
bool can_be_part(const FileTotals& part, const FileTotals& whole) {
  return part.letters <= whole.letters && part.sequences <= whole.sequences &&
         at_most(part.base_count, whole.base_count) &&
         at_most(part.trinucleotide_count, whole.trinucleotide_count);
}

}  // namespace

std::string run_statistics_text(const Settings& settings, const RunStatistics& statistics) {
  std::string text = std::string(FORMAT_LINE) + "\n";
  text += format("version %s\n", VERSION_NUMBER);
  text += "scoring " + scoring_text(settings) + "\n";
  text += totals_text("first", statistics.first);
  text += totals_text("second", statistics.second);
  return text;
}

RunStatistics parse_run_statistics(const Settings& settings, const std::string& name,
                                   const std::string& text) {
  StatisticsReader reader(name, text);
  if (reader.line() != FORMAT_LINE) reader.malformed("not a vesk statistics file");
  // Compared before the scoring line is read, so that a file of another version is reported as
  // such and not as a scoring mismatch.
  const std::string version = reader.value("version");
  if (version != VERSION_NUMBER)
    fatal(format("* Error : statistics file \"%s\" was written by vesk %s, not by vesk %s\n",
                 name.c_str(), version.c_str(), VERSION_NUMBER));
  if (reader.value("scoring") != scoring_text(settings))
    fatal(format("* Error : statistics file \"%s\" was written with other scoring options (-M, -C, "
                 "-G, -L) than this run's\n",
                 name.c_str()));
  RunStatistics statistics;
  statistics.first = read_totals(reader, "first");
  statistics.second = read_totals(reader, "second");
  reader.expect_end();
  return statistics;
}

RunStatistics read_run_statistics(const Settings& settings, const std::string& name) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
  std::string text;
  std::vector<char> block(1 << 16);
  errno = 0;
  // Stops at the first block that passes the limit, so a huge file costs at most 64 KiB beyond 1
  // MiB of text. Exactly 1 MiB is still accepted.
  while (file != nullptr && text.size() <= STATISTICS_BYTES_MAX) {
    const std::size_t length = std::fread(block.data(), 1, block.size(), file.get());
    text.append(block.data(), length);
    // A short block means end of file or a read error; ferror tells them apart below.
    if (length < block.size()) break;
  }
  if (file == nullptr || std::ferror(file.get()))
    fatal(format("* Error : unable to read \"%s\": errno = %d \n", name.c_str(), errno));
  if (text.size() > STATISTICS_BYTES_MAX)
    fatal(format("* Error : statistics file \"%s\" is too large to be one\n", name.c_str()));
  return parse_run_statistics(settings, name, text);
}

void check_statistics_files(const RunStatistics& statistics, const std::string& name,
                            const SequenceData& first, const SequenceData& second) {
  // The second file must match exactly, while the first may be a shard and is only held to the
  // upper bounds of the whole.
  if (!same_counts(file_totals(second), statistics.second))
    fatal(format("* Error : statistics file \"%s\" describes another second file than \"%s\"\n",
                 name.c_str(), second.filename.c_str()));
  if (!can_be_part(file_totals(first), statistics.first))
    fatal(format("* Error : \"%s\" cannot be a part of the first file that statistics file \"%s\" "
                 "describes\n",
                 first.filename.c_str(), name.c_str()));
}

}  // namespace vesk
