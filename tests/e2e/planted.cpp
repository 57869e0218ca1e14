/*
 * Builds pairs of random sequences that share one region, and returns where that region lies in
 * each. plant draws the region, passes it through mutate and, for the reverse strand,
 * reverse_complement, and then surrounds both versions with unrelated DNA. Each random step takes
 * its seed from the caller's, so a case can be repeated.
 */
#include "e2e/planted.h"

#include <random>

#include "e2e/harness.h"

namespace vesk::test {

namespace {

char transition(char base) {
  switch (base) {
    case 'A': return 'G';
    case 'G': return 'A';
    case 'C': return 'T';
    default: return 'C';
  }
}

char transversion(char base, unsigned choice) {
  const bool purine = base == 'A' || base == 'G';
  const char* options = purine ? "CT" : "AG";
  return options[choice % 2];
}

}  // namespace

std::string reverse_complement(const std::string& dna) {
  std::string out(dna.rbegin(), dna.rend());
  for (char& c : out) {
    switch (c) {
      case 'A': c = 'T'; break;
      case 'C': c = 'G'; break;
      case 'G': c = 'C'; break;
      case 'T': c = 'A'; break;
      default: break;
    }
  }
  return out;
}

std::string mutate(const std::string& dna, double identity, double indel_share, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double difference = 1.0 - identity;
  std::string out;
  out.reserve(dna.size() + dna.size() / 10);
  for (std::size_t i = 0; i < dna.size(); ++i) {
    const char base = dna[i];
    // With identity 0.9 the difference is 0.1, so about nine bases in ten are copied unchanged.
    if (unit(generator) >= difference) {
      out += base;
      continue;
    }
    if (unit(generator) < indel_share) {
      const std::size_t length = 1 + generator() % 3;
      if (generator() % 2 == 0) {
        out += base;
        out += random_dna(length, generator());
      } else {
        // The loop's own step skips the last deleted base. Near the end fewer bases may be left
        // than the length drawn, and the loop then just stops.
        i += length - 1;  // deletion of this base and the next ones
      }
    } else {
      out += unit(generator) < 2.0 / 3.0 ? transition(base) : transversion(base, generator());
    }
  }
  return out;
}

Planted plant(std::size_t query_length, std::size_t text_length, std::size_t region_length,
              double identity, bool reverse, unsigned seed) {
  Planted p;
  p.reverse = reverse;
  // The factor 7 keeps the six derived seeds of neighbouring cases apart: seed 1 uses 8 to 13,
  // seed 2 uses 15 to 20.
  const std::string region = random_dna(region_length, seed * 7 + 1);
  std::string copy = mutate(region, identity, 0.1, seed * 7 + 2);
  if (reverse) copy = reverse_complement(copy);
  p.text_begin = text_length / 3;
  // The region must fit in the last two thirds of the text, and the copy, which insertions can
  // lengthen, in the second half of the query; otherwise the unsigned subtraction wraps. A text of
  // 9000 with a region of 600 gets 3000 letters before it and 5400 after.
  p.text = random_dna(p.text_begin, seed * 7 + 3) + region +
           random_dna(text_length - p.text_begin - region_length, seed * 7 + 4);
  p.text_end = p.text_begin + region_length;
  p.query_begin = query_length / 2;
  p.query = random_dna(p.query_begin, seed * 7 + 5) + copy +
            random_dna(query_length - p.query_begin - copy.size(), seed * 7 + 6);
  p.query_end = p.query_begin + copy.size();
  return p;
}

std::string fasta_entry(const std::string& name, const std::string& sequence) {
  std::string out = ">" + name + "\n";
  for (std::size_t i = 0; i < sequence.size(); i += 60) out += sequence.substr(i, 60) + "\n";
  return out;
}

}  // namespace vesk::test
