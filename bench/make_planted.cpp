// Generates the inputs of the large-input benchmark: a text of random DNA
// split into a few sequences, and a query of a few sequences of random DNA
// each holding planted copies of text regions (mutated to 85-95 % identity
// with substitutions and short indels, half of them reverse-complemented).
// Deterministic for a given seed. The planted regions are listed on
// standard output, one line each: query sequence, position in it, text
// sequence, position in it, length, strand.
//
//   make_planted <text bases> <query bases> <query sequences> <seed> <text.fa> <query.fa>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int TEXT_SEQUENCES = 4;
constexpr int COPIES_PER_QUERY_SEQUENCE = 20;
constexpr std::size_t MIN_REGION = 1000;
constexpr std::size_t MAX_REGION = 5000;
constexpr std::size_t LINE_LENGTH = 60;

using Generator = std::mt19937_64;

char random_base(Generator& generator) { return "ACGT"[generator() % 4]; }

std::string random_dna(std::size_t length, Generator& generator) {
  std::string dna(length, 'A');
  for (char& base : dna) base = random_base(generator);
  return dna;
}

char complement(char base) {
  switch (base) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return 'A';
  }
}

std::string reverse_complement(const std::string& dna) {
  std::string out(dna.rbegin(), dna.rend());
  for (char& base : out) base = complement(base);
  return out;
}

// Substitutions, and one indel of 1 to 3 bases for every ten differences.
std::string mutate(const std::string& dna, double identity, Generator& generator) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string out;
  out.reserve(dna.size() + dna.size() / 20);
  for (std::size_t i = 0; i < dna.size(); ++i) {
    if (unit(generator) >= 1.0 - identity) {
      out += dna[i];
    } else if (unit(generator) < 0.1) {
      const std::size_t length = 1 + generator() % 3;
      if (generator() % 2 == 0)
        out += dna[i] + random_dna(length, generator);
      else
        i += length - 1;
    } else {
      char base = random_base(generator);
      while (base == dna[i]) base = random_base(generator);
      out += base;
    }
  }
  return out;
}

void write_fasta(std::FILE* file, const std::string& name, const std::string& sequence) {
  std::fprintf(file, ">%s\n", name.c_str());
  for (std::size_t i = 0; i < sequence.size(); i += LINE_LENGTH) {
    const std::size_t n = std::min(LINE_LENGTH, sequence.size() - i);
    std::fwrite(sequence.data() + i, 1, n, file);
    std::fputc('\n', file);
  }
}

std::FILE* open_or_die(const char* path) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    std::perror(path);
    std::exit(1);
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: make_planted <text bases> <query bases> <query sequences> <seed> "
                 "<text.fa> <query.fa>\n");
    return 2;
  }
  const std::size_t text_bases = std::strtoull(argv[1], nullptr, 10);
  const std::size_t query_bases = std::strtoull(argv[2], nullptr, 10);
  const int query_sequences = std::atoi(argv[3]);
  Generator generator(std::strtoull(argv[4], nullptr, 10));
  if (query_sequences < 1 || text_bases < TEXT_SEQUENCES * MAX_REGION ||
      query_bases < query_sequences * COPIES_PER_QUERY_SEQUENCE * 2 * MAX_REGION) {
    std::fprintf(stderr, "make_planted: inputs too small for the planted copies\n");
    return 2;
  }

  std::vector<std::string> text(TEXT_SEQUENCES);
  for (std::string& sequence : text) sequence = random_dna(text_bases / TEXT_SEQUENCES, generator);
  std::FILE* text_file = open_or_die(argv[5]);
  for (int t = 0; t < TEXT_SEQUENCES; ++t) write_fasta(text_file, "text" + std::to_string(t + 1), text[t]);
  std::fclose(text_file);

  std::FILE* query_file = open_or_die(argv[6]);
  std::uniform_real_distribution<double> identity(0.85, 0.95);
  const std::size_t query_length = query_bases / query_sequences;
  for (int q = 0; q < query_sequences; ++q) {
    std::string sequence = random_dna(query_length, generator);
    // One copy in each slot of 2 x MAX_REGION bases: copies never overlap.
    const std::size_t slot = query_length / COPIES_PER_QUERY_SEQUENCE;
    for (int c = 0; c < COPIES_PER_QUERY_SEQUENCE; ++c) {
      const std::size_t length = MIN_REGION + generator() % (MAX_REGION - MIN_REGION + 1);
      const int t = static_cast<int>(generator() % TEXT_SEQUENCES);
      const std::size_t from = generator() % (text[t].size() - length);
      const bool reverse = generator() % 2 == 1;
      std::string copy = mutate(text[t].substr(from, length), identity(generator), generator);
      if (reverse) copy = reverse_complement(copy);
      if (copy.size() > slot) copy.resize(slot);
      const std::size_t at = c * slot;
      sequence.replace(at, copy.size(), copy);
      std::printf("query%d\t%zu\ttext%d\t%zu\t%zu\t%c\n", q + 1, at, t + 1, from, length,
                  reverse ? '-' : '+');
    }
    write_fasta(query_file, "query" + std::to_string(q + 1), sequence);
  }
  std::fclose(query_file);
  return 0;
}
