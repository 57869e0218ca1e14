#include "golden/golden_inputs.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "core/random.h"
#include "e2e/planted.h"

namespace vesk::golden {

namespace {

constexpr int LINE_WIDTH = 60;
constexpr uint64_t PER_MILLE = 1000;
constexpr uint64_t INDEL_SHARE_PER_MILLE = 100;  // of the differences
constexpr uint64_t MAX_INDEL = 3;

using Rng = SplitMix64;  // a fixed, portable stream of 64-bit values

std::string random_dna(std::size_t length, Rng& rng) {
  std::string dna(length, 'A');
  for (char& base : dna) base = "ACGT"[rng.below(4)];
  return dna;
}

char transition(char base) {
  switch (base) {
    case 'A': return 'G';
    case 'G': return 'A';
    case 'C': return 'T';
    default: return 'C';
  }
}

char transversion(char base, Rng& rng) {
  const bool purine = base == 'A' || base == 'G';
  return (purine ? "CT" : "AG")[rng.below(2)];
}

using test::reverse_complement;

// A copy at the given identity (per cent): each base differs with
// probability 1 - identity; a tenth of the differences are indels of 1 to
// 3 bases, the rest substitutions, two transitions for one transversion.
std::string mutate(const std::string& dna, int identity, Rng& rng) {
  const uint64_t difference = static_cast<uint64_t>(100 - identity) * (PER_MILLE / 100);
  std::string out;
  for (std::size_t i = 0; i < dna.size(); ++i) {
    const char base = dna[i];
    if (rng.below(PER_MILLE) >= difference) {
      out += base;
    } else if (rng.below(PER_MILLE) < INDEL_SHARE_PER_MILLE) {
      const std::size_t length = 1 + rng.below(MAX_INDEL);
      if (rng.below(2) == 0)
        out += base + random_dna(length, rng);
      else
        i += length - 1;
    } else {
      out += rng.below(3) < 2 ? transition(base) : transversion(base, rng);
    }
  }
  return out;
}

// Copies a mutated (and possibly reverse-complemented) piece of `from`
// over `to` at `at`.
void plant(const std::string& from, std::size_t begin, std::size_t length, std::string& to,
           std::size_t at, int identity, bool reverse, Rng& rng) {
  std::string copy = mutate(from.substr(begin, length), identity, rng);
  if (reverse) copy = reverse_complement(copy);
  to.replace(at, copy.size(), copy);
}

std::string fasta_entry(const std::string& name, const std::string& sequence) {
  std::string out = ">" + name + "\n";
  for (std::size_t i = 0; i < sequence.size(); i += LINE_WIDTH)
    out += sequence.substr(i, LINE_WIDTH) + "\n";
  return out;
}

void fill(std::string& sequence, std::size_t at, std::size_t length, char letter) {
  sequence.replace(at, length, length, letter);
}

void lower(std::string& sequence, std::size_t at, std::size_t length) {
  for (std::size_t i = at; i < at + length; ++i)
    sequence[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(sequence[i])));
}

struct PairFiles {
  std::vector<std::string> query, text;
};

// Twelve regions of the text, 150 to 1500 bases, at identities 65 % to
// 95 %, every other one reverse-complemented, planted in the three query
// sequences; a run of N in a text and a query, a soft-masked query stretch.
PairFiles make_pair() {
  Rng rng{20240601};
  PairFiles files;
  files.text = {random_dna(200000, rng), random_dna(100000, rng)};
  files.query = {random_dna(80000, rng), random_dna(60000, rng), random_dna(40000, rng)};
  constexpr int NB_REGIONS = 12;
  for (int i = 0; i < NB_REGIONS; ++i) {
    const std::string& text = files.text[i % 2];
    std::string& query = files.query[i % 3];
    const std::size_t length = 150 + static_cast<std::size_t>(i) * 123;
    const std::size_t text_at = 5000 + static_cast<std::size_t>(i / 2) * 15000;
    const std::size_t query_at = 3000 + static_cast<std::size_t>(i / 3) * 9000;
    const int identity = 65 + 5 * (i % 7);
    plant(text, text_at, length, query, query_at, identity, i % 2 == 1, rng);
  }
  fill(files.text[0], 150000, 500, 'N');
  fill(files.query[1], 50000, 50, 'N');
  lower(files.query[0], 30000, 2000);
  return files;
}

}  // namespace

std::string pair_query_fasta() {
  const PairFiles files = make_pair();
  return fasta_entry("q1 first query", files.query[0]) + fasta_entry("q2", files.query[1]) +
         fasta_entry("q3", files.query[2]);
}

std::string pair_text_fasta() {
  const PairFiles files = make_pair();
  return fasta_entry("t1", files.text[0]) + fasta_entry("t2", files.text[1]);
}

std::string self_fasta() {
  Rng rng{20240602};
  std::string s = random_dna(240000, rng);
  // Direct and inverted repeats, 300 to 1800 bases, identities 70 % to 95 %.
  constexpr int NB_REPEATS = 8;
  for (int i = 0; i < NB_REPEATS; ++i) {
    const std::size_t length = 300 + static_cast<std::size_t>(i) * 210;
    const std::size_t from = 4000 + static_cast<std::size_t>(i) * 13000;
    const std::size_t to = 130000 + static_cast<std::size_t>(i) * 13000;
    plant(s, from, length, s, to, 70 + 5 * (i % 6), i % 2 == 1, rng);
  }
  // A tandem array: a 40-base unit 30 times, each copy at 90 %.
  const std::string unit = random_dna(40, rng);
  std::string array;
  for (int i = 0; i < 30; ++i) array += mutate(unit, 90, rng);
  s.replace(110000, array.size(), array);
  fill(s, 120000, 300, 'N');
  return fasta_entry("self", s);
}

std::string multi_fasta() {
  Rng rng{20240603};
  std::vector<std::string> s;
  for (int i = 0; i < 4; ++i) s.push_back(random_dna(20000, rng));
  plant(s[0], 2000, 1200, s[1], 7000, 90, false, rng);
  plant(s[0], 12000, 800, s[2], 15000, 80, true, rng);
  plant(s[1], 14000, 1500, s[3], 3000, 75, false, rng);
  plant(s[2], 5000, 600, s[3], 17000, 95, true, rng);
  plant(s[3], 8000, 1000, s[0], 16000, 100, false, rng);
  plant(s[1], 9000, 400, s[1], 17500, 85, true, rng);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::string name = "m";  // appended, not "m" + ...: g++ 12 warns falsely on that form
    name += std::to_string(i + 1);
    out += fasta_entry(name, s[i]);
  }
  return out;
}

}  // namespace vesk::golden
