// The Snakemake workflow of workflow/ run locally (snakemake --cores 2) on
// small generated inputs: the gathered output of a sharded search is, byte
// for byte, what one vesk run on the whole query file writes, and the
// many-genomes summary holds what the single-pair runs give. Skipped when
// snakemake is not installed (scripts/dev.sh installs it for the tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

const std::string SNAKEFILE = std::string(VESK_WORKFLOW) + "/Snakefile";

bool snakemake_missing() { return shell("command -v snakemake > /dev/null 2>&1") != 0; }

struct WorkflowRun {
  int status = -1;
  std::string log;  // snakemake's standard output and error
};

// snakemake --cores 2 in dir with these --config items (KEY=VALUE, no quote).
WorkflowRun run_workflow(const TempDir& dir, const std::vector<std::string>& config) {
  std::string command = "cd '" + dir.path() + "' && snakemake -s '" + SNAKEFILE +
                        "' --cores 2 --quiet --config 'vesk=" + VESK_BINARY + "'";
  for (const std::string& item : config) command += " '" + item + "'";
  const std::string log = dir.file("snakemake.log");
  WorkflowRun run;
  run.status = shell(command + " > '" + log + "' 2>&1");
  run.log = read_file(log);
  return run;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string fastq_entry(const std::string& name, const std::string& sequence) {
  return "@" + name + "\n" + sequence + "\n+\n" + std::string(sequence.size(), 'I') + "\n";
}

// A text of two sequences, and a query of mutated pieces of it (every other
// one reverse-complemented) with what a query file may hold besides: letters
// before the first header, a sequence too short for the seeds, one without
// homology, and one with a weak copy of a region before a strong one.
struct ShardInputs {
  std::string text_fasta, query_fasta, query_fastq;
  int sequences = 0;
};

ShardInputs shard_inputs() {
  ShardInputs in;
  const std::string text = random_dna(24000, 501);
  in.text_fasta = fasta_entry("t1 first half", text.substr(0, 12000)) +
                  fasta_entry("t2", text.substr(12000));
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 10; ++i) {
    const std::size_t length = 150 + static_cast<std::size_t>(i) * 130;
    std::string piece = mutate(text.substr(600 + static_cast<std::size_t>(i) * 2200, length), 0.88,
                               0.1, 510 + i);
    if (i % 2 == 1) piece = reverse_complement(piece);
    entries.emplace_back("q" + std::to_string(i + 1) + " piece", piece);
    if (i == 4) entries.emplace_back("tiny", "ACGTAC");
  }
  entries.emplace_back("unrelated", random_dna(800, 530));
  const std::string region = text.substr(20000, 900);
  entries.emplace_back("weak_then_strong", mutate(region.substr(0, 300), 0.78, 0.05, 531) +
                                               random_dna(200, 532) + mutate(region, 0.96, 0.1, 533));
  in.query_fasta = random_dna(300, 540) + "\n";  // a sequence named after the file
  for (const auto& [name, sequence] : entries) {
    in.query_fasta += fasta_entry(name, sequence);
    in.query_fastq += fastq_entry(name, sequence);
  }
  in.sequences = static_cast<int>(entries.size()) + 1;
  return in;
}

struct ShardCase {
  const char* name;
  int format;
  int shards;
  std::vector<std::string> options;
  bool fastq_gzip = false;
  // -O is set to cut the output inside the last query sequence's block
  // right after its first (secondary) record.
  bool cut_inside_a_block = false;
};

void PrintTo(const ShardCase& c, std::ostream* out) { *out << c.name; }

class WorkflowShards : public ::testing::TestWithParam<ShardCase> {};

// The -O value that ends a -d 6 output of these options right after the
// first record of the last query sequence's block, which must be secondary
// there: the whole run then makes that record the primary one.
std::string limit_inside_last_block(const std::vector<std::string>& args) {
  const RunResult whole = run_vesk(args);
  std::vector<std::vector<std::string>> records;
  for (const std::string& line : split(whole.out, '\n'))
    if (!line.empty() && line[0] != '@') records.push_back(split(line, '\t'));
  EXPECT_FALSE(records.empty());
  if (records.empty()) return "1";
  std::size_t first = records.size() - 1;
  while (first > 0 && records[first - 1][0] == records.back()[0]) --first;
  EXPECT_EQ(records.back()[0], "weak_then_strong");
  EXPECT_GT(records.size() - first, 1u);
  EXPECT_NE(std::stoi(records[first][1]) & 256, 0) << "the block's first record is primary";
  return std::to_string(first + 1);
}

TEST_P(WorkflowShards, GatheredOutputIsThatOfOneRun) {
  if (snakemake_missing()) GTEST_SKIP() << "snakemake is not installed";
  const ShardCase& c = GetParam();
  TempDir dir;
  const ShardInputs in = shard_inputs();
  const std::string text = dir.write("text.fa", in.text_fasta);
  const std::string query = c.fastq_gzip ? dir.write("query.fq.gz", gzip_compress(in.query_fastq))
                                         : dir.write("query.fa", in.query_fasta);
  std::vector<std::string> options = c.options;
  if (c.cut_inside_a_block) {
    std::vector<std::string> args = {"-d", "6"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {query, text});
    options.insert(options.end(), {"-O", limit_inside_last_block(args)});
  }
  std::vector<std::string> args = {"-d", std::to_string(c.format)};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {query, text});
  const RunResult whole = run_vesk(args);
  ASSERT_EQ(whole.status, 0) << whole.err;

  const WorkflowRun run = run_workflow(
      dir, {"query=" + query, "text=" + text, "shards=" + std::to_string(c.shards),
            "format=" + std::to_string(c.format), "options=" + joined(options)});
  ASSERT_EQ(run.status, 0) << run.log;
  const std::string gathered = read_file(dir.file("vesk.out"));
  EXPECT_GT(split(whole.out, '\n').size(), 6u);
  EXPECT_TRUE(gathered == whole.out) << "gathered:\n" << gathered << "\none run:\n" << whole.out;
  if (c.shards > in.sequences) {
    // The shards beyond the sequences are empty; one holds the tiny sequence
    // alone (the sixth sequence of the FASTQ file, which has no leading one).
    EXPECT_EQ(read_file(dir.file("vesk_work/shards/" + std::to_string(c.shards - 1) + ".seq")), "");
    const std::string tiny_shard = c.fastq_gzip ? "5" : "6";
    EXPECT_NE(read_file(dir.file("vesk_work/logs/search." + tiny_shard + ".log"))
                  .find("query sequence \"tiny\" is shorter than the seeds"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WorkflowShards,
    ::testing::Values(
        ShardCase{"tabular_3_shards", 2, 3, {"-E", "1e-5"}},
        ShardCase{"plain_psl_1_shard", 5, 1, {"--plain"}},
        ShardCase{"bed_tracks_limit", 4, 3, {"-O", "6"}},
        ShardCase{"sam_limit_inside_a_block", 6, 3, {"-s", "74"}, false, true},
        ShardCase{"maf_more_shards_than_sequences", 7, 40, {"-E", "1"}},
        ShardCase{"full_display_fastq_gzip", 1, 3, {}, true},
        ShardCase{"positions_more_shards_than_sequences", 0, 20, {"-s", "14"}, true}),
    [](const ::testing::TestParamInfo<ShardCase>& info) { return std::string(info.param.name); });

// Options the workflow sets itself, or whose order shards cannot keep, are
// refused before any job runs.
TEST(Workflow, RefusesWhatShardsCannotReproduce) {
  if (snakemake_missing()) GTEST_SKIP() << "snakemake is not installed";
  TempDir dir;
  const std::string query = dir.write("query.fa", fasta_entry("q", random_dna(500, 1)));
  const std::string text = dir.write("text.fa", fasta_entry("t", random_dna(500, 2)));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-s 20", "vesk workflow: -s 20 orders alignments across query sequences, which shards cannot "
                "reproduce: use -s 1x, 3x or 7x (the default 70)"},
      {"-E 1e-5 --output=x.txt", "vesk workflow: the option --output cannot be given in options: the "
                                 "workflow names its output files itself"},
  };
  for (const auto& [options, message] : cases) {
    const WorkflowRun run =
        run_workflow(dir, {"query=" + query, "text=" + text, "shards=2", "options=" + options});
    EXPECT_NE(run.status, 0) << options;
    EXPECT_NE(run.log.find(message), std::string::npos) << run.log;
    EXPECT_FALSE(file_exists(dir.file("vesk_work")));
  }
}

// ---------------------------------------------------------------------------
// Many genomes

struct Genome {
  std::string file;  // in the genomes directory
  std::vector<std::string> sequences;
  long letters() const {
    long total = 0;
    for (const std::string& s : sequences) total += static_cast<long>(s.size());
    return total;
  }
};

// Three genomes sharing a core, one of them in two sequences, at 95 and 90 %
// identity; gamma holds a part of the core twice, so that alignments overlap
// on the other genomes.
std::map<std::string, Genome> three_genomes() {
  const std::string core = random_dna(16000, 601);
  return {
      {"alpha", {"alpha.fa", {core.substr(0, 9000) + random_dna(2000, 602), core.substr(9000)}}},
      {"beta", {"beta.fasta", {mutate(core, 0.95, 0.1, 603) + random_dna(1500, 604)}}},
      {"gamma",
       {"gamma.fna",
        {random_dna(3000, 605) + mutate(core.substr(4000, 8000), 0.9, 0.1, 606) +
         random_dna(500, 607) + mutate(core.substr(6000, 3000), 0.9, 0.1, 608)}}},
  };
}

long union_length(std::vector<std::pair<long, long>> intervals) {
  std::sort(intervals.begin(), intervals.end());
  long total = 0, reach = -1;
  for (const auto& [begin, end] : intervals) {
    if (begin > reach) {
      total += end - begin;
      reach = end;
    } else if (end > reach) {
      total += end - reach;
      reach = end;
    }
  }
  return total;
}

std::string six_decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// The summary row of a pair from its own PAF: aligned bases of each genome
// (union of the intervals of each sequence), identical pairs / columns.
// overlaps tells whether intervals overlapped on either side.
std::string expected_row(const std::string& query, const std::string& text, const Genome& q,
                         const Genome& t, const std::string& paf, bool& overlaps) {
  std::map<std::string, std::vector<std::pair<long, long>>> on_query, on_text;
  long alignments = 0, identical = 0, columns = 0, lengths = 0;
  for (const std::string& line : split(paf, '\n')) {
    if (line.empty()) continue;
    const std::vector<std::string> f = split(line, '\t');
    on_query[f[0]].emplace_back(std::stol(f[2]), std::stol(f[3]));
    on_text[f[5]].emplace_back(std::stol(f[7]), std::stol(f[8]));
    lengths += std::stol(f[3]) - std::stol(f[2]) + std::stol(f[8]) - std::stol(f[7]);
    identical += std::stol(f[9]);
    columns += std::stol(f[10]);
    ++alignments;
  }
  long query_aligned = 0, text_aligned = 0;
  for (const auto& [name, intervals] : on_query) query_aligned += union_length(intervals);
  for (const auto& [name, intervals] : on_text) text_aligned += union_length(intervals);
  overlaps = query_aligned + text_aligned < lengths;
  return query + "\t" + text + "\t" + std::to_string(q.letters()) + "\t" + std::to_string(t.letters()) +
         "\t" + std::to_string(alignments) + "\t" + std::to_string(query_aligned) + "\t" +
         std::to_string(text_aligned) + "\t" +
         six_decimals(static_cast<double>(query_aligned) / static_cast<double>(q.letters())) + "\t" +
         six_decimals(static_cast<double>(text_aligned) / static_cast<double>(t.letters())) + "\t" +
         std::to_string(identical) + "\t" + std::to_string(columns) + "\t" +
         six_decimals(static_cast<double>(identical) / static_cast<double>(columns));
}

const std::string SUMMARY_HEADER =
    "query\ttext\tquery_letters\ttext_letters\talignments\tquery_aligned\ttext_aligned\t"
    "query_fraction\ttext_fraction\tidentical\tcolumns\tidentity";

struct GenomesCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pairs;  // in the summary's order
  bool reference = false;                                  // against alpha, outside the directory
};

class WorkflowGenomes : public ::testing::TestWithParam<GenomesCase> {};

void PrintTo(const GenomesCase& c, std::ostream* out) { *out << c.name; }

TEST_P(WorkflowGenomes, SummaryHoldsWhatThePairRunsGive) {
  if (snakemake_missing()) GTEST_SKIP() << "snakemake is not installed";
  const GenomesCase& c = GetParam();
  TempDir dir;
  const std::map<std::string, Genome> genomes = three_genomes();
  std::map<std::string, std::string> paths;
  std::filesystem::create_directory(dir.file("genomes"));
  for (const auto& [name, genome] : genomes) {
    std::string fasta;
    for (std::size_t k = 0; k < genome.sequences.size(); ++k)
      fasta += fasta_entry(name + "_" + std::to_string(k + 1), genome.sequences[k]);
    const bool outside = c.reference && name == "alpha";
    paths[name] = dir.write(outside ? genome.file : "genomes/" + genome.file, fasta);
  }
  dir.write("genomes/notes.txt", "not a genome\n");
  std::vector<std::string> config = {"genomes=" + dir.file("genomes"), "options=-E 1e-10"};
  if (c.reference) config.push_back("reference=" + paths["alpha"]);
  const WorkflowRun run = run_workflow(dir, config);
  ASSERT_EQ(run.status, 0) << run.log;

  std::string expected = SUMMARY_HEADER + "\n";
  bool any_overlap = false;
  for (const auto& [query, text] : c.pairs) {
    const RunResult pair = run_vesk({"-d", "8", "-E", "1e-10", paths[query], paths[text]});
    ASSERT_EQ(pair.status, 0) << pair.err;
    EXPECT_FALSE(pair.out.empty()) << query << " " << text;
    EXPECT_TRUE(read_file(dir.file("pairs/" + query + "/" + text + ".paf")) == pair.out)
        << query << " " << text;
    bool overlaps = false;
    expected += expected_row(query, text, genomes.at(query), genomes.at(text), pair.out, overlaps) + "\n";
    any_overlap = any_overlap || overlaps;
  }
  EXPECT_TRUE(any_overlap) << "no aligned bases counted twice by the alignments";
  EXPECT_EQ(read_file(dir.file("summary.tsv")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, WorkflowGenomes,
    ::testing::Values(GenomesCase{"every_pair", {{"alpha", "beta"}, {"alpha", "gamma"}, {"beta", "gamma"}}},
                      GenomesCase{"against_a_reference", {{"beta", "alpha"}, {"gamma", "alpha"}}, true}),
    [](const ::testing::TestParamInfo<GenomesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::test
