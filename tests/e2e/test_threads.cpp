// One strand's scan of a long text spread over several threads (the
// banded probe, from 8 processors for the two strands of one query
// sequence) against the one-thread scan (-P 1) and the scan with chain
// workers (-P 7), with 15 (the odd processor helps both strands' band
// teams) and 16: the results and the run report's counters never change.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk::test {
namespace {

// A text of two sequences, the first long enough to be scanned in bands,
// and a query made of pieces of it at falling identities (some reverse
// complemented), a tandem repeat, a run of N and random stretches.
struct LongPair {
  std::string query, text;
};

LongPair long_pair() {
  std::string text = random_dna(420000, 501);
  for (std::size_t i = 0; i < 3000; ++i) text[200000 + i] = "ACGGT"[i % 5];
  std::string query;
  const double identities[] = {0.99, 0.95, 0.9, 0.85, 0.8, 0.75, 0.7};
  for (int k = 0; k < 28; ++k) {
    const std::size_t from = static_cast<std::size_t>(k) * 14000 + 3000;
    std::string piece = mutate(text.substr(from, 1500 + k * 90), identities[k % 7], 0.15, 510 + k);
    if (k % 3 == 1) piece = reverse_complement(piece);
    query += random_dna(700, 600 + k) + piece;
  }
  query += std::string(400, 'N') + text.substr(199000, 5000) + random_dna(3000, 700);
  return {query, fasta_entry("long", text) + fasta_entry("short", text.substr(50000, 30000))};
}

// The run report's event counters, summed over its blocks (one per query
// sequence worker; which worker searched a sequence depends on timing).
std::map<std::string, long> counters(const std::string& report) {
  std::map<std::string, long> totals;
  for (const std::string& line : split(report, '\n')) {
    const std::size_t at = line.find("total:");
    if (line.find("  # ") == 0 && at != std::string::npos)
      totals[line.substr(0, line.find('='))] += std::stol(line.substr(at + 6));
  }
  return totals;
}

TEST(Threads, LongTextsGiveTheSameOutputOnAnyNumberOfThreads) {
  TempDir dir;
  const LongPair pair = long_pair();
  const std::string query = dir.write("query.fa", fasta_entry("query", pair.query));
  const std::string text = dir.write("text.fa", pair.text);
  const std::vector<std::vector<std::string>> displays = {
      {"-d", "1"}, {"-d", "5", "-s", "10"}, {"-d", "2", "-O", "40"}};
  for (const std::vector<std::string>& display : displays) {
    std::vector<std::string> args = display;
    args.insert(args.end(), {"-P", "1", query, text});
    const RunResult one = run_vesk(args, dir.path());
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_GT(split(one.out, '\n').size(), 10u) << display[1];
    for (const char* threads : {"7", "15", "16"}) {
      args[args.size() - 3] = threads;
      const RunResult many = run_vesk(args, dir.path());
      ASSERT_EQ(many.status, 0) << many.err;
      EXPECT_TRUE(many.out == one.out) << display[1] << " -P " << threads;
      EXPECT_EQ(counters(many.err), counters(one.err)) << display[1] << " -P " << threads;
    }
  }
}

}  // namespace
}  // namespace vesk::test
