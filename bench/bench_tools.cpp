// Helpers of the search benchmark (bench/run.sh) and of the statistics
// benchmark (bench/gapped_stats.sh), four commands:
//
//   bench_tools simulate <text length> <seed> <directory>
//     writes text.fa (one random sequence), query.fa (five random sequences
//     making a fifth of the text's length) and truth.tsv: planted homologous
//     regions of 100 to 2000 bases, evolved from a text region at an identity
//     drawn in one of the bins 60-65 %, ..., 90-95 % (substitutions two
//     transitions for one transversion, a tenth of the differences short
//     indels of 1 to 3 bases), half of them reverse-complemented.
//   bench_tools evaluate <truth.tsv> <alignments.tsv>
//     one line per identity bin: regions, regions found, and a last line
//     with the alignments that overlap no planted region.
//   bench_tools cover <alignments.tsv> <max E-value>
//     the number of alignments and the query bases covered by those whose
//     E-value is at most the bound.
//   bench_tools random <length> <GC per cent> <seed> <file>
//     writes one random sequence of independent bases, C and G each of
//     probability GC / 2, A and T each (100 - GC) / 2.
//
// Alignments come as tab-separated lines in the blast tabular layout that
// every tool of the benchmark can write: query name, text name, identity,
// length, mismatches, gap openings, query start, query end, text start, text
// end (1-based, inclusive; a reverse-strand alignment has text start > text
// end), E-value (NA when the tool has none), score. Lines starting with '#'
// are ignored. The truth file is tab-separated, 0-based half-open:
// id, query name, query begin, query end, text name, text begin, text end,
// strand (+ or -), identity bin (its lower bound, per cent), target identity.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/random.h"

namespace {

constexpr int NB_QUERIES = 5;
constexpr int QUERY_FRACTION = 5;  // query total = text length / 5
constexpr int64_t QUERY_SLOT = 2500;  // one planted region per slot of the query
constexpr int64_t MIN_REGION = 100, MAX_REGION = 2000;
constexpr int LOWEST_BIN = 60, BIN_WIDTH = 5, NB_BINS = 7;
constexpr uint64_t PER_MILLION = 1000000;
constexpr uint64_t INDEL_SHARE_PER_MILLION = 100000;
constexpr uint64_t MAX_INDEL = 3;
constexpr int LINE_WIDTH = 60;

using Rng = vesk::SplitMix64;  // the same stream on every machine

std::string random_dna(int64_t length, Rng& rng) {
  std::string dna(static_cast<std::size_t>(length), 'A');
  for (char& c : dna) c = "ACGT"[rng.below(4)];
  return dna;
}

char transition(char b) { return b == 'A' ? 'G' : b == 'G' ? 'A' : b == 'C' ? 'T' : 'C'; }

char transversion(char b, Rng& rng) {
  return (b == 'A' || b == 'G' ? "CT" : "AG")[rng.below(2)];
}

std::string reverse_complement(const std::string& dna) {
  std::string out(dna.rbegin(), dna.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return out;
}

// Each base differs with probability 1 - identity (identity in millionths).
std::string evolve(const std::string& dna, uint64_t identity, Rng& rng) {
  const uint64_t difference = PER_MILLION - identity;
  std::string out;
  out.reserve(dna.size() + dna.size() / 8);
  for (std::size_t i = 0; i < dna.size(); ++i) {
    if (rng.below(PER_MILLION) >= difference) {
      out += dna[i];
    } else if (rng.below(PER_MILLION) < INDEL_SHARE_PER_MILLION) {
      const int64_t length = 1 + static_cast<int64_t>(rng.below(MAX_INDEL));
      if (rng.below(2) == 0)
        out += dna[i] + random_dna(length, rng);
      else
        i += static_cast<std::size_t>(length - 1);
    } else {
      out += rng.below(3) < 2 ? transition(dna[i]) : transversion(dna[i], rng);
    }
  }
  return out;
}

void write_fasta(const std::string& path, const std::vector<std::string>& names,
                 const std::vector<std::string>& sequences) {
  std::ofstream out(path);
  for (std::size_t s = 0; s < names.size(); ++s) {
    out << '>' << names[s] << '\n';
    for (std::size_t i = 0; i < sequences[s].size(); i += LINE_WIDTH)
      out << sequences[s].substr(i, LINE_WIDTH) << '\n';
  }
}

int simulate(int64_t text_length, uint64_t seed, const std::string& dir) {
  Rng rng{seed};
  std::string text = random_dna(text_length, rng);
  const int64_t query_length = text_length / QUERY_FRACTION / NB_QUERIES;
  std::vector<std::string> queries, names;
  for (int i = 0; i < NB_QUERIES; ++i) {
    queries.push_back(random_dna(query_length, rng));
    names.push_back("q" + std::to_string(i + 1));
  }
  const int64_t slots_per_query = query_length / QUERY_SLOT;
  const int64_t nb_regions = slots_per_query * NB_QUERIES;
  const int64_t text_slot = nb_regions > 0 ? text_length / nb_regions : text_length;
  // Text slots in a shuffled order, so that neighbours in the query do not
  // come from neighbours in the text.
  std::vector<int64_t> text_slots(static_cast<std::size_t>(nb_regions));
  for (int64_t i = 0; i < nb_regions; ++i) text_slots[static_cast<std::size_t>(i)] = i;
  for (int64_t i = nb_regions - 1; i > 0; --i)
    std::swap(text_slots[static_cast<std::size_t>(i)],
              text_slots[static_cast<std::size_t>(rng.below(static_cast<uint64_t>(i + 1)))]);
  std::ofstream truth(dir + "/truth.tsv");
  for (int64_t r = 0; r < nb_regions; ++r) {
    const int bin = static_cast<int>(r % NB_BINS);
    const bool reverse = (r / NB_BINS) % 2 == 1;
    const uint64_t identity = static_cast<uint64_t>(LOWEST_BIN + BIN_WIDTH * bin) * 10000 +
                              rng.below(static_cast<uint64_t>(BIN_WIDTH) * 10000);
    const int64_t length = rng.between(MIN_REGION, MAX_REGION);
    const int64_t text_begin =
        text_slots[static_cast<std::size_t>(r)] * text_slot + rng.between(0, text_slot - length);
    std::string copy = evolve(text.substr(static_cast<std::size_t>(text_begin),
                                          static_cast<std::size_t>(length)), identity, rng);
    if (reverse) copy = reverse_complement(copy);
    const int q = static_cast<int>(r / slots_per_query);
    const int64_t slot_begin = (r % slots_per_query) * QUERY_SLOT;
    const int64_t room = QUERY_SLOT - static_cast<int64_t>(copy.size());
    const int64_t query_begin = slot_begin + (room > 0 ? rng.between(0, room) : 0);
    const int64_t fits = std::min<int64_t>(static_cast<int64_t>(copy.size()), query_length - query_begin);
    queries[static_cast<std::size_t>(q)].replace(static_cast<std::size_t>(query_begin),
                                                 static_cast<std::size_t>(fits), copy, 0,
                                                 static_cast<std::size_t>(fits));
    truth << r << '\t' << names[static_cast<std::size_t>(q)] << '\t' << query_begin << '\t'
          << query_begin + fits << '\t' << "text" << '\t' << text_begin << '\t'
          << text_begin + length << '\t' << (reverse ? '-' : '+') << '\t'
          << LOWEST_BIN + BIN_WIDTH * bin << '\t' << static_cast<double>(identity) / 1e4 << '\n';
  }
  write_fasta(dir + "/text.fa", {"text"}, {text});
  write_fasta(dir + "/query.fa", names, queries);
  return 0;
}

struct Alignment {
  std::string query, text;
  int64_t qbegin = 0, qend = 0, tbegin = 0, tend = 0;  // 0-based half-open
  char strand = '+';
  double evalue = 0;
  bool has_evalue = false;
};

std::vector<Alignment> read_alignments(const std::string& path) {
  std::vector<Alignment> list;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    if (f.size() < 11) continue;
    Alignment a;
    a.query = f[0];
    a.text = f[1];
    const int64_t qs = std::stoll(f[6]), qe = std::stoll(f[7]);
    const int64_t ts = std::stoll(f[8]), te = std::stoll(f[9]);
    a.qbegin = std::min(qs, qe) - 1;
    a.qend = std::max(qs, qe);
    a.tbegin = std::min(ts, te) - 1;
    a.tend = std::max(ts, te);
    a.strand = ((qs > qe) != (ts > te)) ? '-' : '+';
    a.has_evalue = f[10] != "NA";
    if (a.has_evalue) a.evalue = std::strtod(f[10].c_str(), nullptr);
    list.push_back(a);
  }
  return list;
}

struct Region {
  std::string query, text;
  int64_t qbegin, qend, tbegin, tend;
  char strand;
  int bin;
};

std::vector<Region> read_truth(const std::string& path) {
  std::vector<Region> list;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Region r;
    std::string id, strand;
    double identity = 0;
    if (f >> id >> r.query >> r.qbegin >> r.qend >> r.text >> r.tbegin >> r.tend >> strand >>
        r.bin >> identity) {
      r.strand = strand[0];
      list.push_back(r);
    }
  }
  return list;
}

int64_t overlap(int64_t a, int64_t b, int64_t c, int64_t d) {
  return std::max<int64_t>(0, std::min(b, d) - std::max(a, c));
}

int evaluate(const std::string& truth_path, const std::string& alignments_path) {
  const std::vector<Region> regions = read_truth(truth_path);
  const std::vector<Alignment> alignments = read_alignments(alignments_path);
  std::map<int, std::pair<int, int>> bins;  // bin -> regions, found
  std::vector<bool> hits_region(alignments.size(), false);
  for (const Region& r : regions) {
    bool found = false;
    for (std::size_t i = 0; i < alignments.size(); ++i) {
      const Alignment& a = alignments[i];
      if (a.query != r.query || a.text != r.text) continue;
      const int64_t oq = overlap(a.qbegin, a.qend, r.qbegin, r.qend);
      const int64_t ot = overlap(a.tbegin, a.tend, r.tbegin, r.tend);
      if (oq > 0 && ot > 0) hits_region[i] = true;
      if (a.strand == r.strand && 2 * oq >= r.qend - r.qbegin && 2 * ot >= r.tend - r.tbegin)
        found = true;
    }
    bins[r.bin].first += 1;
    bins[r.bin].second += found ? 1 : 0;
  }
  for (const auto& [bin, counts] : bins)
    std::printf("bin\t%d\t%d\t%d\n", bin, counts.first, counts.second);
  std::printf("spurious\t%ld\n",
              static_cast<long>(std::count(hits_region.begin(), hits_region.end(), false)));
  return 0;
}

int cover(const std::string& alignments_path, double max_evalue) {
  const std::vector<Alignment> alignments = read_alignments(alignments_path);
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> ranges;
  for (const Alignment& a : alignments)
    if (!a.has_evalue || a.evalue <= max_evalue) ranges[a.query].push_back({a.qbegin, a.qend});
  int64_t covered = 0;
  for (auto& [name, list] : ranges) {
    std::sort(list.begin(), list.end());
    int64_t reach = -1;
    for (const auto& [b, e] : list) {
      const int64_t from = std::max(b, reach);
      if (e > from) covered += e - from;
      reach = std::max(reach, e);
    }
  }
  std::printf("%zu\t%ld\n", alignments.size(), static_cast<long>(covered));
  return 0;
}

int random_sequence(int64_t length, double gc_percent, uint64_t seed, const std::string& path) {
  Rng rng{seed};
  const uint64_t strong = static_cast<uint64_t>(gc_percent * PER_MILLION / 100.0 + 0.5);
  std::string dna(static_cast<std::size_t>(length), 'A');
  for (char& c : dna) {
    const bool is_strong = rng.below(PER_MILLION) < strong;
    c = (is_strong ? "CG" : "AT")[rng.below(2)];
  }
  write_fasta(path, {"random" + std::to_string(seed)}, {dna});
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_tools simulate <text length> <seed> <directory>\n"
               "       bench_tools evaluate <truth.tsv> <alignments.tsv>\n"
               "       bench_tools cover <alignments.tsv> <max E-value>\n"
               "       bench_tools random <length> <GC per cent> <seed> <file>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "simulate" && argc == 5)
    return simulate(std::atoll(argv[2]), std::strtoull(argv[3], nullptr, 10), argv[4]);
  if (command == "evaluate" && argc == 4) return evaluate(argv[2], argv[3]);
  if (command == "cover" && argc == 4) return cover(argv[2], std::strtod(argv[3], nullptr));
  if (command == "random" && argc == 6)
    return random_sequence(std::atoll(argv[2]), std::strtod(argv[3], nullptr),
                           std::strtoull(argv[4], nullptr, 10), argv[5]);
  return usage();
}
