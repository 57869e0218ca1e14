// Runs of nucleotide letters: the vector kernel against the byte loop and
// the letter table, for every byte value at every place of a vector.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/codes.h"
#include "sequence/letters.h"

namespace vesk {
namespace {

// The run and codes the letter table gives.
std::size_t expected_run(const std::vector<unsigned char>& bytes, std::vector<uint8_t>& codes) {
  std::size_t run = 0;
  while (run < bytes.size() && LETTER_TO_CODE[bytes[run]] != NOT_A_CODE) {
    codes[run] = static_cast<uint8_t>(LETTER_TO_CODE[bytes[run]]);
    ++run;
  }
  return run;
}

// Letters (upper and lower case, every nucleotide letter) up to one byte of
// any value at any place of the first vectors, and runs that fill the
// input: both kernels give the table's run and codes, with codes or not.
TEST(LetterRun, KernelsGiveTheLetterTablesRunAndCodes) {
  std::mt19937 rng(31);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (int round = 0; round < 20000; ++round) {
    const std::size_t n = static_cast<std::size_t>(pick(100));
    std::vector<unsigned char> bytes(n);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(CODE_TO_LETTER[pick(NB_CODES)]);
    if (n > 0 && pick(4) != 0)
      bytes[static_cast<std::size_t>(pick(static_cast<int>(n)))] =
          static_cast<unsigned char>(round % 256);
    std::vector<uint8_t> expected_codes(n, 0);
    const std::size_t expected = expected_run(bytes, expected_codes);
    for (const LetterKernel kernel : {LetterKernel::Automatic, LetterKernel::Portable}) {
      std::vector<uint8_t> codes(n, 0xEE);
      const std::size_t run = letter_run(bytes.data(), n, codes.data(), kernel);
      ASSERT_EQ(run, expected) << "round " << round << " kernel " << static_cast<int>(kernel);
      for (std::size_t i = 0; i < run; ++i)
        ASSERT_EQ(codes[i], expected_codes[i]) << "round " << round << " at " << i;
      EXPECT_EQ(letter_run(bytes.data(), n, nullptr, kernel), expected) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace vesk
