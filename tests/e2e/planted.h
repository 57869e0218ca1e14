// Generated test data with planted homologies: random DNA in which a
// region of the text reappears, mutated (transitions twice as frequent as
// transversions, short indels) and possibly reverse-complemented, in the
// query. Deterministic for a given seed.
#pragma once

#include <cstddef>
#include <string>

namespace vesk::test {

struct Planted {
  std::string query, text;
  std::size_t query_begin = 0, query_end = 0;  // the copy in the query, 0-based half-open
  std::size_t text_begin = 0, text_end = 0;    // the region in the text
  bool reverse = false;                        // the copy is reverse-complemented
};

std::string reverse_complement(const std::string& dna);

// A copy of dna with the given identity: substitutions (ts/tv about 2) and
// indels of 1 to 3 bases making up indel_share of the differences.
std::string mutate(const std::string& dna, double identity, double indel_share, unsigned seed);

Planted plant(std::size_t query_length, std::size_t text_length, std::size_t region_length,
              double identity, bool reverse, unsigned seed);

// ">name\n" and the sequence in lines of 60.
std::string fasta_entry(const std::string& name, const std::string& sequence);

}  // namespace vesk::test
