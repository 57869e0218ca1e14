#include "app/command_line.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>

#include "core/fatal.h"
#include "output/display.h"
#include "sequence/fasta.h"

namespace vesk {

namespace {

// Opens the quotes around an option's name or a file name in error messages. The texts given to
// refuse start with the closing quote, so QUOTE, -X and the missing-value text join up as "-X"
// found without argument. A new message has to keep that leading quote.
constexpr const char* QUOTE = "\"";
constexpr int MAX_FILES = 2;
constexpr int MAX_COST_VALUES = 16;
// The highest code the range check lets through, though 89 itself is then refused for its last
// digit, which makes 88 the highest usable code.
constexpr int32_t SORT_CODE_MAX = 89;
constexpr int32_t SORT_CRITERION_REFUSED = 9;
// Serves both as the upper bound of a 32-bit conversion and as the maximum of options that have no
// tighter limit of their own.
constexpr int32_t INT32_LIMIT = std::numeric_limits<int32_t>::max();

const std::string SEPARATOR = std::string(79, ' ') + "\n";

// ---------------------------------------------------------------------------
// Usage screen

void append(std::string& text, const std::string& more) { text += more; }

// The index k is not checked, so it must be a valid position in PRESETS. The three bracketed costs
// follow the Match, Transversion, Transition order announced by the usage line printed above them.
// The casts to long match the %ld conversions, since int32_t need not be a long.
std::string preset_text(int k) {
  const CostPreset& p = PRESETS[k];
  return format("%2ld : [%3ld,%3ld,%3ld],(%3ld,%3ld)", static_cast<long>(k),
                static_cast<long>(p.match), static_cast<long>(p.transversion),
                static_cast<long>(p.transition), static_cast<long>(p.gap_open),
                static_cast<long>(p.gap_extend));
}

// The character after a pattern is a comma, or the closing quote after the last one, so two
// patterns P1 and P2 give (default "P1,P2").
std::string seed_list_text(const SeedTable& seeds) {
  std::string text = "                 (default  \"";
  for (int32_t i = 0; i < seeds.nb_patterns; ++i) {
    text += seeds.patterns[i];
    text += (i + 1 < seeds.nb_patterns) ? ',' : '"';
  }
  return text + ")\n";
}

}  // namespace

std::string usage_text(const Settings& s) {
  std::string u;
  append(u, "*  usage:\n");
  append(u, "  vesk [options] { file.mfas | file1.mfas file2.mfas }\n");
  append(u, "      -h       display this Help screen\n");
  append(u,
         "      -d <int>    0 : Display alignment positions (kept for compatibility)\n"
         "                  1 : Display alignment positions + alignments + stats (default)\n"
         "                  2 : Display blast-like tabular output\n"
         "                  3 : Display light tabular output (better for post-processing)\n"
         "                  4 : Display BED file output\n"
         "                  5 : Display PSL file output\n");
  append(u,
         "      -r <int>    0 : process forward (query) strand\n"
         "                  1 : process Reverse complement strand\n"
         "                  2 : process both forward and Reverse complement strands (default)\n");
  append(u, "      -o <str> Output file\n");
  append(u, "      -l       mask Lowercase regions (seed algorithm only)\n");
  append(u,
         "      -s <int> Sort according to\n"
         "                  0 : alignment scores\n"
         "                  1 : entropy\n"
         "                  2 : mutual information (experimental)\n"
         "                  3 : both entropy and score\n"
         "                  4 : positions on the 1st file\n"
         "                  5 : positions on the 2nd file\n"
         "                  6 : alignment % id\n"
         "                  7 : 1st file sequence % id\n"
         "                  8 : 2nd file sequence % id\n");
  append(u,
         "                  10-18 : (0-8) + sort by first fasta chunks first\n"
         "                  20-28 : (0-8) + sort by second fasta chunks first\n"
         "                  30-38 : (0-8) + sort by both first/second chunks first\n");
  append(u,
         "                  40-48 : (10-18) + sort chunk results with (0-8) criterion (first fasta file)\n"
         "                  50-58 : (20-28) + sort chunk results with (0-8) criterion (second fasta file)\n"
         "                  60-68 : (30-38) + sort chunk results with (0-8) criterion (first fasta file)\n"
         "                  70-75 : (30-38) + sort chunk results with (0-8) criterion (second fasta file)\n"
         "                  80-85 : (30-38) + sort chunk results with (0-8) criterion (both fasta files)\n");
  append(u, "      -v       display the current Version\n");
  append(u, SEPARATOR);
  append(u,
         "      -M <int> select a scoring Matrix (default 3):\n"
         "               [Match,Transversion,Transition],(Gopen,Gext)\n");
  append(u, "               " + preset_text(0) + "  " + preset_text(1) + "\n");
  append(u, "               " + preset_text(2) + "  " + preset_text(3) + "\n");
  append(u, "               " + preset_text(4) + "\n");
  append(u,
         "      -C <int>[,<int>[,<int>[,<int>]]]\n"
         "               reset match/mismatch/transistion/other Costs (penalties)\n"
         "               you can also give the 16 values of matrix (ACGT order)\n");
  append(u, "      -G <int>,<int> reset Gap opening/extension penalties\n");
  append(u, "      -L <real>,<real> reset Lambda and K parameters of Gumbel law\n");
  append(u, format("      -X <int>  Xdrop threshold score (default %ld)\n",
                   static_cast<long>(s.xdrop)));
  append(u, format("      -E <int>  E-value threshold (default %1.2g)\n", s.max_evalue));
  append(u, format("      -e <real> low complexity filter :\n"
                   "                minimal allowed Entropy of trinucleotide distribution\n"
                   "                ranging between 0 (no filter) and 6 (default %1.2f)\n",
                   s.entropy_min));
  append(u, SEPARATOR);
  append(u, format("      -O <int> limit number of Output alignments (default %ld)\n",
                   static_cast<long>(s.max_output)));
  append(u, format("      -S <int> Select sequence from the first multi-fasta file (default %ld)\n"
                   "                 * use 0 to select the full first multi-fasta file\n",
                   static_cast<long>(s.selected_chunk)));
  append(u, format("      -T <int> forbid aligning too close regions (e.g. Tandem repeats)\n"
                   "               valid for single sequence comparison only (default %ld bp)\n",
                   static_cast<long>(s.tandem)));
  append(u, SEPARATOR);
  append(u, format("      -p <str> seed Pattern(s)\n"
                   "                 * use '#' for match\n"
                   "                 * use '@' for match or transition\n"
                   "                 * use '-' or '_' for joker\n"
                   "                 * use ',' for seed separator (max: %ld seeds)\n"
                   "                 - example with one seed :\n"
                   "                    vesk file.fas -p  \"#@#--##--#-##@#\"\n"
                   "                 - example with two complementary seeds :\n"
                   "                    vesk file.fas -p \"##-#-#@#-##@-##,##@#--@--##-#--###\"\n",
                   static_cast<long>(SEED_MAX)));
  append(u, seed_list_text(s.seeds));
  append(u, format("      -c <int> seed hit Criterion : 1 or 2 seeds to consider a hit (default %ld)\n",
                   static_cast<long>(s.hit_criterion)));
  append(u, SEPARATOR);
  append(u, format("      -t <real> Trim out over-represented seeds codes\n"
                   "                ranging between 0.0 (no trim) and +inf (default %1.2g)\n",
                   s.trim));
  append(u, format("      -a <int> statistical tolerance Alpha (%%) (default %ld%%)\n",
                   static_cast<long>(s.alpha)));
  append(u, format("      -i <int> Indel rate (%%)                  (default %ld%%)\n",
                   static_cast<long>(s.indel_rate)));
  append(u, format("      -m <int> Mutation rate (%%)               (default %ld%%)\n",
                   static_cast<long>(s.mutation_rate)));
  append(u, SEPARATOR);
  append(u, format("      -W <int>,<int> Window <min,max> range for post-processing and grouping\n"
                   "                     alignments (default <%ld,%ld>)\n",
                   static_cast<long>(s.window_min), static_cast<long>(s.window_max)));
  append(u, format("      -w <real> Window size coefficient for post-processing and grouping\n"
                   "                alignments (default %g)\n"
                   "                NOTE : -w 0 disables post-processing\n",
                   s.window_coef));
  append(u, SEPARATOR);
  append(u,
         "      -d <int>    6 : Display SAM output\n"
         "                  7 : Display MAF output\n"
         "                  8 : Display PAF output\n"
         "                  9 : Display BED12 output (text side)\n");
  append(u, SEPARATOR);
  append(u, "      -q       Quiet: no progress, step texts or run report (warnings and errors stay)\n");
  append(u, "      --plain  -d 2 without its header line, -d 5 without its track lines\n");
  append(u, "      --short-names  name sequences by the first word of their header\n");
  append(u,
         "      --text-index=auto|always|never  find the hits of short query sequences through\n"
         "                     an index of the text (auto: when several are short beside it,\n"
         "                     or a lone one is very short)\n");
  append(u,
         "      --text-index-file <file>  keep the text index in a file: read from it when\n"
         "                     it was made from the same text and seeds, else made and\n"
         "                     written there\n");
  append(u, "      --dotplot <file>  also draw the reported alignments as an SVG dot plot\n");
  append(u, "      --memory-limit <size>  refuse a search needing more memory (e.g. 4G, 512M;\n"
            "               default 3/4 of the physical memory, 0: no limit)\n");
  append(u, "      -P <int>  (--threads) threads working at once, in total\n"
            "               (default: the processors this process may run on)\n");
  append(u, "      --stats-out <file>  write the run-wide statistics of the two files, no search\n");
  append(u, "      --stats-in <file>  composition and search space of the whole run (for a shard)\n");
  append(u, "      --gapped-stats  Lambda and K estimated for the alignments vesk reports\n");
  return u;
}

// Callers count on this not returning: after a refusal they carry on without a return statement,
// for example closing a file that would otherwise be null, and refuse is declared noreturn on the
// strength of it. The usage text is built from the settings as filled so far, so options already
// read appear in it with their new values.
void option_error(const Settings& settings, const std::string& first, const std::string& subject,
                  const std::string& last) {
  fatal("** ERROR:\n  " + first + subject + last + "\n" + usage_text(settings));
}

namespace {

// ---------------------------------------------------------------------------
// Value conversion. Numbers are read as prefixes (20abc reads 20); a value
// without digits is unreadable (it would read as 0, and a file name taken
// for the value of an option would go unnoticed), and so are overflow, nan
// and infinity.

enum class Conversion { Ok, Unreadable, OutOfRange };

// Base-10 integer prefix that fits 32 bits.
bool read_int32(const char* text, int32_t& value) {
  // strtoll sets errno on failure but does not clear it on success, so a value left by an earlier
  // call would look like an overflow here.
  errno = 0;
  char* end = nullptr;
  // Reading into 64 bits lets a number such as 3000000000 be seen whole and rejected by the
  // comparison with the 32-bit limits, where a direct narrowing would change it silently. The
  // caller's value is left untouched on failure.
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || v < std::numeric_limits<int32_t>::min() || v > INT32_LIMIT)
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Floating-point prefix: overflow, underflow, nan and infinity are unreadable.
bool read_double(const char* text, double& value, const char** end_out = nullptr) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // Stored before the checks, so a caller gets the stop position even when the conversion fails.
  if (end_out) *end_out = end;
  // Rejecting nan here matters to the callers' range checks: a test such as v < min || v > max is
  // false for nan and would let it pass.
  if (end == text || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// "%ld": blanks, a sign and at least one digit; end_out points after it.
bool scan_long(const char* text, long long& value, const char*& end_out, bool& overflow) {
  // Overflow is reported apart from unreadable text because strtoll still moves past all the
  // digits. A huge first number followed by a comma can thus be parsed to the end, and the caller
  // reports a range error instead of a format error. On failure, end_out and overflow keep their
  // old values.
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text, &end, 10);
  if (end == text) return false;
  overflow = (errno == ERANGE);
  end_out = end;
  return true;
}

// The index is shared state: run advances it from one argument to the next, and value advances it
// once more when an option takes the following argument.
struct Arguments {
  int argc;
  const char* const* argv;
  int index;  // the argument being read
};

// Works on a reference to the caller's Settings and writes each option as soon as it is accepted.
// For options that set a single value the last occurrence wins, while output names and input files
// accumulate.
class Parser {
 public:
  Parser(Settings& settings, Arguments args) : s_(settings), args_(args) {}

  CommandLineAction run();

 private:
  const char* option() const { return name_.c_str(); }
  [[noreturn]] void refuse(const std::string& last) const { option_error(s_, QUOTE, option(), last); }

  // The option's value: the part after '=' of "--name=value", otherwise the
  // next argument. An empty "--name=" and a missing last argument are refused.
  const char* value(const char* missing_text = "\" found without argument") {
    // An attached value takes precedence, and the next argument is then left to be read as an
    // argument of its own. The returned pointer aims into attached_value_ and stays valid only
    // until read_option or run resets it.
    if (attached_value_) {
      if (attached_value_->empty()) refuse(missing_text);
      return attached_value_->c_str();
    }
    if (args_.index + 1 >= args_.argc) refuse(missing_text);
    // The index moves before the read, so the loop in run resumes after the value. The argument is
    // taken whatever its first character is, which is what lets negative costs such as -G -16,-4
    // through.
    return args_.argv[++args_.index];
  }

  // An option without a value refuses "--name=value".
  void no_value() const {
    // Without this check --quiet=no would be accepted and would switch quiet on. A short form such
    // as -q=no is never split and ends up as an invalid argument.
    if (attached_value_) refuse("\" does not take a value");
  }

  void option_int(int32_t& destination, int32_t min, int32_t max);
  void option_double(double& destination, double min, double max);
  void option_int_pair(int32_t& first, int32_t& second, int32_t min, int32_t max);
  void option_lambda();
  void option_sort();
  void option_costs();
  void option_pattern();
  void option_text_index();
  void option_memory_limit();
  void option_file_value(std::string& destination);
  void file_name(const char* name);

  // The short form, or one of the long forms (as documented, and in lower
  // case where the documented one mixes cases).
  bool is(const char* short_form, std::initializer_list<const char*> long_forms) const {
    // The comparison is exact, so abbreviated long names are not recognised, and spelling variants
    // have to be listed one by one.
    if (name_ == short_form) return true;
    for (const char* long_form : long_forms)
      if (name_ == long_form) return true;
    return false;
  }

  // Splits "--name=value" into its name and value; any other argument is a name.
  void read_option(const char* arg) {
    name_ = arg;
    // Clears the value of the previous option, which value would otherwise hand to this one.
    attached_value_.reset();
    // The first equals sign is the one that splits, so --output=a=b gives the name --output and
    // the value a=b.
    const char* equals = std::strchr(arg, '=');
    if (std::strncmp(arg, "--", 2) != 0 || equals == nullptr) return;
    name_.assign(arg, equals);
    attached_value_.emplace(equals + 1);
  }

  Settings& s_;
  Arguments args_;
  std::string name_;                           // the option's name as typed, for the reports
  std::optional<std::string> attached_value_;  // the value of "--name=value"
};

void Parser::option_int(int32_t& destination, int32_t min, int32_t max) {
  int32_t v = 0;
  if (!read_int32(value(), v))
    refuse("\" is not followed by an integer or by an integer outside the range");
  if (v < min || v > max) refuse("\" is followed by an integer outside the range");
  // Written only once both checks have passed, so the destination still holds its former value
  // when the usage text is printed by a refusal.
  destination = v;
}

void Parser::option_double(double& destination, double min, double max) {
  double v = 0.0;
  if (!read_double(value(), v)) refuse("\" is not followed by a double");
  if (v < min || v > max) refuse("\" is followed by a double outside the range");
  destination = v;
}

// "%ld,%ld": two integers separated by a comma.
void Parser::option_int_pair(int32_t& first, int32_t& second, int32_t min, int32_t max) {
  const char* text = value();
  long long a = 0, b = 0;
  bool overflow_a = false, overflow_b = false;
  const char* rest = nullptr;
  // Evaluation stops at the first part that fails, so rest is dereferenced only after a successful
  // scan has set it. With 10,20 the first scan leaves rest on the comma and the second starts at
  // the 2. Blanks are accepted before each number but not before the comma, and text after the
  // second number is ignored.
  if (!scan_long(text, a, rest, overflow_a) || *rest != ',' ||
      !scan_long(rest + 1, b, rest, overflow_b))
    refuse("\" is not followed by an <int>,<int>");
  if (overflow_a || overflow_b || a < min || a > max || b < min || b > max)
    refuse("\" is followed by integers  outside the range");
  first = static_cast<int32_t>(a);
  second = static_cast<int32_t>(b);
}

// "%lf,%lf", each value in 1e-9..1e9.
void Parser::option_lambda() {
  // The same two bounds serve lambda and K. Both are strictly positive, which the --gapped-stats
  // check at the end of run relies on to recognise a lambda given by -L.
  constexpr double LAMBDA_MIN = 1e-9, LAMBDA_MAX = 1e9;
  const char* text = value();
  double lambda = 0.0, k = 0.0;
  const char* rest = nullptr;
  const bool first_read = read_double(text, lambda, &rest);
  // A null second_text stands for a first number that was unreadable or not followed by a comma;
  // the next line then skips the second conversion, and all these cases end in one message.
  const char* second_text = first_read && *rest == ',' ? rest + 1 : nullptr;
  const bool second_read = second_text && read_double(second_text, k, &rest);
  if (!second_read) refuse("\" is not followed by an <real>,<real>");
  if (lambda < LAMBDA_MIN || lambda > LAMBDA_MAX || k < LAMBDA_MIN || k > LAMBDA_MAX)
    refuse("\" is followed by integers outside the range");
  s_.lambda = lambda;
  s_.k = k;
}

void Parser::option_sort() {
  int32_t code = 0;
  option_int(code, 0, SORT_CODE_MAX);
  // The last digit is the criterion and the tens digit the class: 47 gives class 4 and criterion
  // 7, while 39 is in range but refused for its 9.
  if (code % 10 == SORT_CRITERION_REFUSED) refuse("\" is followed by integers outside the range");
  s_.sort_code = code;
  s_.sort_class = code / 10;
  s_.sort_criterion = code % 10;
}

// A comma-separated list of 1 to 4 or exactly 16 integers in -10000..10000.
void Parser::option_costs() {
  const std::string text = value();
  std::vector<int32_t> values;
  std::size_t begin = 0;
  while (true) {
    // Tested before an element is read, so exactly 16 values pass and the error comes only when a
    // seventeenth is present.
    if (values.size() == MAX_COST_VALUES)
      option_error(s_, " -\"", option(), "\" has too many arguments");
    const std::size_t comma = text.find(',', begin);
    // Each element is cut out before conversion so that an empty one is caught: in 1,,2 or with a
    // trailing comma, the empty piece has no digits and is refused.
    const std::string element =
        text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    int32_t v = 0;
    if (!read_int32(element.c_str(), v)) refuse("\" is not followed by a list of integers");
    if (v < -COST_LIMIT || v > COST_LIMIT) refuse("\" is followed by an integer outside the range");
    values.push_back(v);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  if (values.size() > 4 && values.size() < MAX_COST_VALUES)
    option_error(s_, " -\"", option(), "\" has an incorrect number of arguments");
  // Runs only on a complete, checked list of 1 to 4 or 16 values, so a refused list leaves the
  // scoring as it was.
  set_costs(s_.scoring, values);
}

void Parser::option_text_index() {
  const std::string text = value();
  if (text == "auto") s_.text_index = TextIndexUse::Auto;
  else if (text == "always") s_.text_index = TextIndexUse::Always;
  else if (text == "never") s_.text_index = TextIndexUse::Never;
  else refuse("\" is not followed by auto, always or never");
}

// A file name value; an empty one is refused like a missing one.
void Parser::option_file_value(std::string& destination) {
  destination = value("\" found without filename");
  // value refuses an empty text only in the --name= form; this catches an empty separate argument
  // as well.
  if (destination.empty()) refuse("\" found without filename");
}

void Parser::option_pattern() {
  const std::string text = value("\" found without motif");
  // Covers the whole argument, for a plainer message when no seed has a symbol that counts. A
  // single bad seed among good ones, such as the second of ##,--, passes here and is caught by the
  // weight check further down, which names its position counting from 1.
  if (text.find_first_of("#@") == std::string::npos)
    option_error(s_, " pattern \"", text, "\"  doesn't have any \"#\" or \"@\" symbol");
  std::vector<std::string> patterns;
  std::size_t begin = 0;
  while (true) {
    // Tested before a pattern is added, so SEED_MAX patterns are accepted and one more is refused.
    if (patterns.size() == SEED_MAX) option_error(s_, " pattern \"", text, "\" has too many seeds");
    const std::size_t comma = text.find(',', begin);
    patterns.push_back(
        text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  // The index of a pattern has 2^weight slots: refuse what cannot be allocated.
  for (const std::string& pattern : patterns)
    if (pattern_weight(pattern) > SEED_WEIGHT_MAX)
      option_error(s_, " pattern \"", text,
                   format("\" has a seed heavier than %ld bits", static_cast<long>(SEED_WEIGHT_MAX)));
  // A seed of weight 0 (a stray comma, jokers only) puts every word pair
  // under one key: the search would compare everything with everything.
  for (std::size_t i = 0; i < patterns.size(); ++i)
    if (pattern_weight(patterns[i]) == 0)
      option_error(s_, " pattern \"", text,
                   format("\" has seed %zu of weight 0 (\"%s\"): a seed needs a \"#\" or \"@\" "
                          "symbol",
                          i + 1, patterns[i].c_str()));
  // The table is touched only after every pattern has passed. Count, spans and weights are resized
  // together with the patterns, dropping whatever the previous seeds left there, before
  // setup_motifs receives the table.
  SeedTable& seeds = s_.seeds;
  seeds.patterns = patterns;
  seeds.nb_patterns = static_cast<int32_t>(patterns.size());
  seeds.spans.assign(patterns.size(), 0);
  seeds.weights.assign(patterns.size(), 0);
  setup_motifs(seeds);
}

// A size in bytes: a number (a fraction allowed) and an optional unit K, M,
// G or T (powers of 1024, either case), nothing else; 0 sets no limit.
void Parser::option_memory_limit() {
  constexpr const char* UNITS = "KMGT";
  const char* text = value();
  const char* rest = nullptr;
  double size = 0.0;
  if (!read_double(text, size, &rest) || rest == text || size < 0)
    refuse("\" is not followed by a size (e.g. 4G)");
  // The end of the text has to be ruled out first: strchr also finds the terminating null of
  // UNITS, so a plain number would otherwise be taken as having a unit.
  if (*rest != '\0') {
    const char* unit = std::strchr(UNITS, std::toupper(static_cast<unsigned char>(*rest)));
    if (unit == nullptr || rest[1] != '\0') refuse("\" is not followed by a size (e.g. 4G)");
    // The position in UNITS gives the power, so the order of its letters matters. For 1.5G the G
    // is at index 2, the exponent is 30 and the size 1610612736. A text such as 4GB has been
    // refused because something follows the unit letter.
    size = std::ldexp(size, 10 * static_cast<int>(unit - UNITS + 1));
  }
  // Keeps the conversion to int64_t within range, as casting too large a double is undefined; a
  // size that ldexp turned into infinity is stopped here too. The cast drops a fraction of a byte.
  if (size >= 0x1p62) refuse("\" is followed by a size outside the range");
  s_.memory_limit = static_cast<int64_t>(size);
}

// The reader reads a file twice from its beginning: a directory, a FIFO or
// a device cannot be read so (opening a FIFO would even wait for a writer).
// "-" is standard input, read once into memory: it may stand for one file
// only.
void Parser::file_name(const char* name) {
  if (s_.files.size() == MAX_FILES)
    option_error(s_, "Too many files : \"", name, "\" is the third one ...");
  if (std::strcmp(name, STANDARD_INPUT_NAME) == 0) {
    for (const std::string& file : s_.files)
      if (file == STANDARD_INPUT_NAME)
        option_error(s_, QUOTE, name,
                     "\" is given twice : standard input can be read for one file only");
    s_.files.emplace_back(name);
    return;
  }
  struct stat info {};
  // A failing stat is not an error yet: the name goes on to fopen, whose failure gives the "Can't
  // open file" message.
  if (::stat(name, &info) == 0 && !S_ISREG(info.st_mode))
    option_error(s_, QUOTE, name, "\" is not a regular file");
  // Opened only to prove that the file can be read, so that a bad name is reported while the
  // command line is still being parsed.
  std::FILE* file = std::fopen(name, "r");
  if (file == nullptr) option_error(s_, "Can't open file \"", name, QUOTE);
  std::fclose(file);
  s_.files.emplace_back(name);
}

CommandLineAction Parser::run() {
  for (args_.index = 1; args_.index < args_.argc; ++args_.index) {
    const char* arg = args_.argv[args_.index];
    if (arg[0] != '-' || std::strcmp(arg, STANDARD_INPUT_NAME) == 0) {
      name_ = arg;
      attached_value_.reset();
      file_name(arg);
      continue;
    }
    read_option(arg);
    if (is("-h", {"--help"})) {
      no_value();
      return CommandLineAction::Help;
    } else if (is("-d", {"--display"})) {
      option_int(s_.display_mode, 0, DISPLAY_MODE_MAX);
    } else if (is("-r", {"--reverse"})) {
      option_int(s_.strand_mode, 0, 2);
    } else if (is("-l", {"--lowercase"})) {
      no_value();
      s_.mask_lowercase = true;
    } else if (is("-s", {"--sort"})) {
      option_sort();
    } else if (is("-o", {"--output"})) {
      s_.output_names.emplace_back(value("\" found without filename"));
    } else if (is("-T", {"--Tandems", "--tandems"})) {
      option_int(s_.tandem, 0, INT32_LIMIT);
    } else if (is("-O", {"--nbO", "--nbo"})) {
      option_int(s_.max_output, 1, INT32_LIMIT);
    } else if (is("-S", {"--nbs"})) {
      option_int(s_.selected_chunk, 0, INT32_LIMIT);
    } else if (is("-M", {"--Matrix", "--matrix"})) {
      int32_t preset = 0;
      option_int(preset, 0, NB_PRESETS - 1);
      select_preset(s_.scoring, preset);
    } else if (is("-C", {"--Costs", "--costs"})) {
      option_costs();
    } else if (is("-G", {"--Gaps", "--gaps"})) {
      constexpr int32_t GAP_LIMIT = 100000;
      int32_t open = 0, extend = 0;
      option_int_pair(open, extend, -GAP_LIMIT, GAP_LIMIT);
      set_gap_costs(s_.scoring, open, extend);
    } else if (is("-X", {"--Xdrop", "--xdrop"})) {
      option_int(s_.xdrop, 0, 100);
    } else if (is("-E", {"--Expectation", "--expectation"})) {
      option_double(s_.max_evalue, 1e-100, 1e10);
    } else if (is("-L", {"--Lambda", "--lambda"})) {
      option_lambda();
    } else if (is("-W", {"--Windows", "--windows"})) {
      option_int_pair(s_.window_min, s_.window_max, 0, INT32_LIMIT);
    } else if (is("-w", {"--window"})) {
      option_double(s_.window_coef, 0.0, 1e16);
    } else if (is("-p", {"--pattern"})) {
      option_pattern();
    } else if (is("-c", {"--hitcriterion"})) {
      option_int(s_.hit_criterion, 1, 2);
    } else if (is("-e", {"--entropy"})) {
      option_double(s_.entropy_min, 0.0, 6.0);
    } else if (is("-t", {"--trim"})) {
      option_double(s_.trim, 0.0, 1e100);
    } else if (is("-v", {"--version"})) {
      no_value();
      return CommandLineAction::Version;
    } else if (is("-m", {"--mutations"})) {
      option_int(s_.mutation_rate, 0, 99);
    } else if (is("-a", {"--alpha"})) {
      option_int(s_.alpha, 1, 99);
    } else if (is("-i", {"--indels"})) {
      option_int(s_.indel_rate, 0, 100);
    } else if (is("-q", {"--quiet"})) {
      no_value();
      s_.quiet = true;
    } else if (is("--plain", {})) {
      no_value();
      s_.plain = true;
    } else if (is("--short-names", {})) {
      no_value();
      s_.short_names = true;
    } else if (is("--text-index", {})) {
      option_text_index();
    } else if (is("--text-index-file", {})) {
      option_file_value(s_.text_index_file);
    } else if (is("--dotplot", {})) {
      // An empty name would mean no plot: refused like a missing one.
      option_file_value(s_.dotplot_name);
    } else if (is("-P", {"--threads"})) {
      option_int(s_.threads, 1, INT32_LIMIT);
    } else if (is("--stats-out", {})) {
      option_file_value(s_.stats_out_name);
    } else if (is("--stats-in", {})) {
      option_file_value(s_.stats_in_name);
      std::FILE* file = std::fopen(s_.stats_in_name.c_str(), "r");
      if (file == nullptr) option_error(s_, "Can't open file \"", s_.stats_in_name, QUOTE);
      std::fclose(file);
    } else if (is("--memory-limit", {})) {
      option_memory_limit();
    } else if (is("--gapped-stats", {})) {
      no_value();
      s_.gapped_stats = true;
    } else {
      option_error(s_, QUOTE, arg, "\" is not a valid argument");
    }
  }
  if (s_.gapped_stats && s_.lambda >= 0)
    option_error(s_, QUOTE, "--gapped-stats",
                 "\" and \"-L\" both set Lambda and K: give only one of them");
  return CommandLineAction::Run;
}

}  // namespace

// The settings passed in must already hold the defaults, since only the options present are
// written. The recorded command line starts with the program name and joins the arguments with
// single spaces without quoting, so an argument containing a blank cannot be told from two
// arguments.
CommandLineAction parse_command_line(int argc, const char* const* argv, Settings& settings) {
  settings.command_line.clear();
  for (int i = 0; i < argc; ++i) {
    if (i > 0) settings.command_line.push_back(' ');
    settings.command_line += argv[i];
  }
  return Parser(settings, Arguments{argc, argv, 1}).run();
}

}  // namespace vesk
