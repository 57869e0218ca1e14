// splitmix64: a small generator whose stream depends on its seed only, the
// same on every machine, for random sequences that must be reproducible.
#pragma once

#include <array>
#include <cstdint>

namespace vesk {

struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
  int64_t between(int64_t lo, int64_t hi) {  // inclusive
    return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1)));
  }
  // Uniform in [0, 1), 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Streams far apart, one per job, for any two seeds.
inline uint64_t job_seed(uint64_t seed, int32_t job) {
  SplitMix64 mix{seed};
  return mix.next() ^ (static_cast<uint64_t>(job) * 0xD1B54A32D192ED03ULL);
}

// Draws base codes 0..3 with the given frequencies.
struct BaseDraw {
  double upper[3];
  explicit BaseDraw(const std::array<double, 4>& freq) {
    double sum = 0.0;
    for (int b = 0; b < 3; ++b) upper[b] = sum += freq[b];
  }
  uint8_t operator()(SplitMix64& random) const {
    const double u = random.unit();
    uint8_t b = 0;
    while (b < 3 && u >= upper[b]) ++b;
    return b;
  }
};

}  // namespace vesk
