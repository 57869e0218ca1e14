#include "seeds/hit_count.h"

#include <algorithm>
#include <limits>

#include "core/fatal.h"
#include "seeds/packed_keys.h"

namespace vesk {

namespace {

constexpr uint8_t MATCH_MASK = 3;  // a '#' care step reads the whole base

// The keys of every position of one chunk, as the scan computes them: from
// a window of packed bases when the spans fit in it, else word by word.
class ChunkKeys {
 public:
  ChunkKeys(const std::vector<CompiledSeed>& seeds, const MaskTable& masked_code)
      : seeds_(seeds), masked_code_(masked_code), keys_(seeds.size() + SEEDS_PER_GROUP) {
    for (const CompiledSeed& seed : seeds) newest_ = std::max(newest_, seed.span - 1);
    windowed_ = pack_seeds(seeds, newest_, packed_);
  }

  // Calls on_key(s, key) for every seed whose word at a position of the
  // chunk covers no masked code and ends inside the chunk.
  template <class OnKey>
  void walk(const uint8_t* data, int32_t length, OnKey on_key) {
    uint64_t window = 0;
    int64_t next_fed = 0;
    int32_t next_masked = -1;
    for (int32_t a = 0; a < length; ++a) {
      if (next_masked < a) {  // the first masked code at or after a (or the end)
        next_masked = a;
        while (next_masked < length && !masked_code_[data[next_masked]]) ++next_masked;
      }
      const int64_t room = static_cast<int64_t>(next_masked) - a;
      if (windowed_) {
        for (; next_fed <= static_cast<int64_t>(a) + newest_; ++next_fed)
          window = (window << 2) | (next_fed < length ? CODE_TO_BASE[data[next_fed]] : 0u);
        packed_seed_keys(packed_, window, keys_.data());
      }
      for (std::size_t s = 0; s < seeds_.size(); ++s) {
        if (seeds_[s].span > room) continue;
        on_key(s, windowed_ ? keys_[s] : unmasked_seed_key(seeds_[s], data + a));
      }
    }
  }

 private:
  const std::vector<CompiledSeed>& seeds_;
  const MaskTable& masked_code_;
  std::vector<int32_t> keys_;  // the keys read from the window, room for a whole group
  PackedSeeds packed_;
  int32_t newest_ = 0;
  bool windowed_ = false;
};

// Sum over the keys of (query words) x text_words(k), saturated.
template <class TextWords>
int64_t sum_hits(const KeyList& index, std::size_t text_keys, TextWords text_words) {
  int64_t hits = 0;
  const std::size_t keys = std::min(index.first.size() - 1, text_keys);
  for (std::size_t k = 0; k < keys; ++k) {
    const int64_t query_words = index.first[k + 1] - index.first[k];
    int64_t product = 0;
    if (query_words == 0) continue;
    if (__builtin_mul_overflow(query_words, text_words(k), &product) ||
        __builtin_add_overflow(hits, product, &hits))
      return std::numeric_limits<int64_t>::max();
  }
  return hits;
}

}  // namespace

std::vector<std::vector<uint32_t>> count_text_keys(const SeedTable& seeds,
                                                   const MaskTable& masked_code,
                                                   const SequenceData& text) {
  std::vector<CompiledSeed> compiled;
  std::vector<std::vector<uint32_t>> counts;
  for (int s = 0; s < seeds.nb_patterns; ++s) {
    compiled.push_back(compile_seed(seeds, s));
    counts.push_back(seeds.weights[s] > HIT_COUNT_WEIGHT_MAX
                         ? std::vector<uint32_t>()
                         : allocate_vector<uint32_t>(std::size_t{1} << seeds.weights[s], 0,
                                                     "text_key_counts", "count_text_keys"));
  }
  ChunkKeys keys(compiled, masked_code);
  for (int32_t c = 0; c < text.nbchunks; ++c)
    keys.walk(text.data.data() + text.chunkstart[c], text.chunksize[c],
              [&](std::size_t s, int32_t key) {
                // A file holds fewer than 2^32 words: no count overflows.
                if (!counts[s].empty()) ++counts[s][static_cast<uint32_t>(key)];
              });
  return counts;
}

int64_t count_hits(const KeyList& index, const std::vector<uint32_t>& text_counts) {
  return sum_hits(index, text_counts.size(),
                  [&](std::size_t k) { return int64_t{text_counts[k]}; });
}

int64_t count_hits_through_offsets(const KeyList& index, const TextKeyList& text) {
  if (text.first == nullptr) return 0;
  return sum_hits(index, text.nb_keys,
                  [&](std::size_t k) { return int64_t{text.first[k + 1]} - text.first[k]; });
}

double expected_hits(const CompiledSeed& seed, int64_t query_words, int64_t text_words,
                     const BaseFreq& base_freq) {
  const auto& q = base_freq[0];
  const auto& t = base_freq[1];
  const double same_base = q[0] * t[0] + q[1] * t[1] + q[2] * t[2] + q[3] * t[3];
  const double same_class = (q[CODE_A] + q[CODE_G]) * (t[CODE_A] + t[CODE_G]) +
                            (q[CODE_C] + q[CODE_T]) * (t[CODE_C] + t[CODE_T]);
  double shared_key = 1.0;
  for (const CareStep& step : seed.care)
    shared_key *= step.value_mask == MATCH_MASK ? same_base : same_class;
  return static_cast<double>(query_words) * static_cast<double>(text_words) * shared_key +
         static_cast<double>(std::min(query_words, text_words));
}

}  // namespace vesk
