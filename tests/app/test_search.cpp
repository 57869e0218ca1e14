// The chunk and strand workers on files loaded as at start-up: what one
// query sequence yields must not depend on the sequences searched before it.
#include "app/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/driver.h"
#include "e2e/harness.h"
#include "e2e/planted.h"

namespace vesk {
namespace {

using test::fasta_entry;
using test::mutate;
using test::random_dna;

using Found = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int>;  // ends, score, strand

// Two query sequences with two copies each of a text region, and one with a
// single copy, under -O 2: each of the first two fills the region's score
// bin to the limit. The -O rule counts per query sequence and strand, so
// the single copy is found whichever sequences the same worker searched
// before it, and the order of the query file changes nothing.
TEST(ChunkWorkers, OutputLimitCountsEachQuerySequenceAlone) {
  test::TempDir dir;
  const std::string region = random_dna(600, 41);
  std::string text = random_dna(20000, 42);
  text.replace(9000, region.size(), region);
  const std::string copy = mutate(region, 0.9, 0.1, 43);
  std::string twice = random_dna(6000, 44);
  twice.replace(1000, copy.size(), copy);
  twice.replace(4000, copy.size(), copy);
  std::string once = random_dna(6000, 44);
  once.replace(1000, copy.size(), copy);
  const std::string text_file = dir.write("t.fa", fasta_entry("t", text));

  // The same letters in both files: only the names and their order differ.
  const std::string fasta_late = fasta_entry("a", twice) + fasta_entry("b", twice) + fasta_entry("c", once);
  const std::string fasta_early = fasta_entry("c", once) + fasta_entry("a", twice) + fasta_entry("b", twice);
  const auto run = [&](const std::string& name, const std::string& fasta) {
    Settings settings;
    settings.files = {dir.write(name, fasta), text_file};
    settings.max_output = 2;
    ::testing::internal::CaptureStderr();
    std::unique_ptr<RunContext> context = start_up(settings);
    WorkState work;
    run_search(*context, work);
    ::testing::internal::GetCapturedStderr();
    std::map<std::string, std::vector<Found>> found;
    for (const Alignment* ma = work.results.head; ma != nullptr; ma = ma->next)
      found[context->first_file->chunkname[ma->query_chunk]].emplace_back(
          ma->begin1, ma->end1, ma->begin2, ma->end2, ma->score, ma->reverse);
    for (auto& [name, list] : found) std::sort(list.begin(), list.end());
    return found;
  };
  const auto late = run("late.fa", fasta_late);
  const auto early = run("early.fa", fasta_early);
  ASSERT_EQ(early.count("c"), 1u);
  EXPECT_EQ(early.at("c").size(), 1u);
  EXPECT_EQ(late, early);
}

}  // namespace
}  // namespace vesk
