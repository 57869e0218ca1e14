#include "align/features.h"

#include <math.h>  // lgamma_r

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

#include "align/columns.h"
#include "core/alignment.h"
#include "core/context.h"
#include "core/fatal.h"
#include "core/threads.h"
#include "stats/low_complexity.h"

namespace vesk {

// The totals are 64-bit sums, so that they stay exact beyond 2^32 words.
std::vector<double> word_pair_probabilities(const std::array<uint32_t, 64>& first_counts,
                                            const std::array<uint32_t, 64>& second_counts) {
  std::vector<double> probabilities =
      allocate_vector<double>(static_cast<std::size_t>(NB_WORDS) * NB_WORDS, 0.0, "probabilities",
                              "computeWordMutationProbabilities");
  uint64_t first_total = 0;
  uint64_t second_total = 0;
  for (int w = 0; w < NB_WORDS; ++w) {
    first_total += first_counts[w];
    second_total += second_counts[w];
  }
  if (first_total == 0 || second_total == 0) return probabilities;
  const double norm = static_cast<double>(first_total) * static_cast<double>(second_total);
  for (int x = 0; x < NB_WORDS; ++x)
    for (int y = 0; y < NB_WORDS; ++y)
      probabilities[static_cast<std::size_t>(NB_WORDS) * x + y] =
          static_cast<double>(first_counts[x]) * static_cast<double>(second_counts[y]) / norm;
  return probabilities;
}

// ln P = ln n! - n ln 3 - ln m0! - ln m1! - ln m2!, with ln k! = lgamma(k + 1):
// the product (n! / 3^n) alone leaves the double range beyond about 250
// mutations, its logarithm never does.
namespace {

// ln k! by lgamma_r: lgamma itself writes the sign to a global, and the
// output's texts are drawn on several threads.
double log_factorial(double k) {
  int sign = 0;
  return ::lgamma_r(k + 1.0, &sign);
}

}  // namespace

double triplet_probability(const int32_t mutations1[3]) {
  constexpr int NB_CODON_POSITIONS = 3;
  double total = 0.0;
  double log_denominator = 0.0;
  for (int k = 0; k < NB_CODON_POSITIONS; ++k) {
    const double count = mutations1[k] > 0 ? static_cast<double>(mutations1[k]) : 0.0;
    total += count;
    log_denominator += log_factorial(count);
  }
  if (total == 0.0) return 1.0;
  return std::exp(log_factorial(total) - total * std::log(3.0) - log_denominator);
}

double word_pair_information(const IntTable& pairs, const std::vector<double>& background) {
  const int32_t rows = std::min<int32_t>(pairs.rows, NB_WORDS);
  const int32_t columns = std::min<int32_t>(pairs.columns, NB_WORDS);
  int64_t total = 0;
  for (int32_t x = 0; x < rows; ++x)
    for (int32_t y = 0; y < columns; ++y) total += std::max<int32_t>(0, pairs[x][y]);
  if (total == 0) return 0.0;
  const bool has_background = background.size() >= static_cast<std::size_t>(NB_WORDS) * NB_WORDS;
  double sum = 0.0;
  for (int32_t x = 0; x < rows; ++x) {
    for (int32_t y = 0; y < columns; ++y) {
      const int32_t n = pairs[x][y];
      if (n <= 0) continue;
      if (x == y) {
        const double q = static_cast<double>(n) / static_cast<double>(total);
        sum += q * std::log(q);
      } else if (has_background) {
        const double p = background[static_cast<std::size_t>(NB_WORDS) * x + y];
        if (p > 0.0) sum += p * std::log(p);
      }
    }
  }
  return sum / std::log(2.0);
}

bool alignment_features(const RunContext& context, int32_t min_score, TrinucleotideCounts& counts,
                        Alignment& ma, const uint8_t* seq1, const uint8_t* seq2) {
  if (min_score >= ma.score) return true;

  std::fill(std::begin(ma.mutations1), std::end(ma.mutations1), 0);
  ma.ts = 0;
  ma.tv = 0;
  std::fill(std::begin(ma.gap_counts), std::end(ma.gap_counts), 0);
  std::fill(std::begin(ma.mutations2), std::end(ma.mutations2), 0);
  counts.tri1.fill(0);
  counts.tri2.fill(0);
  counts.tri_match.fill(0);
  if (counts.tri_pair.rows < NB_WORDS || counts.tri_pair.columns < NB_WORDS)
    counts.tri_pair = make_int_table(NB_WORDS, NB_WORDS);
  else
    std::fill(counts.tri_pair.values.begin(), counts.tri_pair.values.end(), 0);

  alignment_stats(context, seq1, seq2, ma, counts);

  const double entropy =
      std::min({trinucleotide_entropy(counts.tri1), trinucleotide_entropy(counts.tri2),
                trinucleotide_entropy(counts.tri_match)});
  ma.entropy = static_cast<float>(entropy);
  ma.mutual_information =
      static_cast<float>(word_pair_information(counts.tri_pair, context.word_pair_background));
  // An entropy equal to the threshold survives.
  return context.settings.entropy_min > ma.entropy;
}

namespace {

// The filter's threads take this many alignments at a time: few enough that
// they end together (alignments differ much in length), enough that the
// shared counter is seldom touched.
constexpr std::size_t ALIGNMENTS_PER_CLAIM = 16;
// Threads are started only for this many alignments each (fewer: one).
constexpr std::size_t ALIGNMENTS_PER_THREAD = 64;

// drop[k]: alignment_features' answer for all[k], on up to `threads`
// threads: it reads only the run context, the sequences and the alignment
// it writes, so which thread computes which alignment changes nothing.
std::vector<uint8_t> drop_answers(const RunContext& context, int32_t min_score,
                                  const std::vector<Alignment*>& all, const uint8_t* seq1,
                                  const uint8_t* text_data,
                                  const std::vector<int32_t>& text_chunk_starts,
                                  std::size_t threads) {
  std::vector<uint8_t> drop(all.size(), 0);
  std::atomic<std::size_t> next{0};
  run_on_threads(threads, [&](std::size_t) {
    TrinucleotideCounts counts;  // its pair table is made by the first alignment_features
    for (std::size_t from = next.fetch_add(ALIGNMENTS_PER_CLAIM); from < all.size();
         from = next.fetch_add(ALIGNMENTS_PER_CLAIM))
      for (std::size_t k = from; k < std::min(all.size(), from + ALIGNMENTS_PER_CLAIM); ++k) {
        Alignment& ma = *all[k];
        const uint8_t* seq2 =
            text_data + text_chunk_starts[static_cast<std::size_t>(ma.text_chunk)];
        drop[k] = alignment_features(context, min_score, counts, ma, seq1, seq2) ? 1 : 0;
      }
  });
  return drop;
}

}  // namespace

void filter_alignments(const RunContext& context, StrandResults& results, const uint8_t* seq1,
                       const uint8_t* text_data, const std::vector<int32_t>& text_chunk_starts) {
  AlignmentList& list = results.alignments;
  std::vector<Alignment*> all;
  for (Alignment* ma = list.head; ma != nullptr; ma = ma->next) all.push_back(ma);
  // Nothing raises the minimum score any more: the -O rule acts while the
  // chains are aligned.
  const int32_t min_score = results.min_score.load(std::memory_order_relaxed);
  const std::size_t threads =
      std::clamp<std::size_t>(all.size() / ALIGNMENTS_PER_THREAD, 1,
                              static_cast<std::size_t>(std::max(1, context.strand_processors)));
  const std::vector<uint8_t> drop =
      drop_answers(context, min_score, all, seq1, text_data, text_chunk_starts, threads);
  Alignment* kept_tail = nullptr;
  list.head = nullptr;
  for (std::size_t k = 0; k < all.size(); ++k) {
    Alignment* ma = all[k];
    if (drop[k] != 0) {
      ma->next = nullptr;
      free_alignment(ma);
      continue;
    }
    (kept_tail != nullptr ? kept_tail->next : list.head) = ma;
    kept_tail = ma;
  }
  if (kept_tail != nullptr) kept_tail->next = nullptr;
  list.tail = kept_tail;
}

}  // namespace vesk
