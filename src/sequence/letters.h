// Runs of nucleotide letters in the bytes of an input: how many letters
// come before the first byte that is none (LETTER_TO_CODE), and their
// codes. The FASTA reader's two passes spend most of their time here.
// Internal to the sequence stage (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// Automatic: 32 bytes at a time with AVX2 when the processor has it, else
// as Portable, one byte at a time. Both give the same results; only tests
// need Portable.
enum class LetterKernel { Automatic, Portable };

// The number of nucleotide letters at the start of bytes[0, n); when codes
// is not null, their codes are written to codes[0, run), and codes[run, n)
// may be written too (room for n codes is needed).
std::size_t letter_run(const unsigned char* bytes, std::size_t n, uint8_t* codes,
                       LetterKernel kernel = LetterKernel::Automatic);

}  // namespace vesk
