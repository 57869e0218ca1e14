// Reader of sequence files: multi-FASTA or FASTQ, plain or gzip-compressed,
// from a named file or from standard input ("-"). read_sequence_file reads
// one input in two passes: the first validates it, counts its letters and
// warns once per invalid byte value; the second stores the codes of all
// nucleotide letters back to back in one array allocated once with its
// exact size, with one chunk per entry (name, start, length) and the file's
// base and trinucleotide counts.
//
// The format is told by the bytes, never by the name: gzip when the input
// begins with the gzip magic (1f 8b; several members, as bgzip writes, are
// read one after the other), then FASTQ when the first byte that is no
// blank or line end is '@', FASTA otherwise. Entries without letters are
// dropped; letters before the first FASTA header form a chunk of their own
// named after the file. Failures throw Fatal with the exact message
// (status 1).
#pragma once

#include <string>

#include "core/sequence_data.h"

namespace vesk {

// The file name that reads standard input.
inline constexpr const char* STANDARD_INPUT_NAME = "-";

// The composition counts are made on up to `threads` threads.
SequenceData read_sequence_file(const std::string& filename, int threads = 1);

}  // namespace vesk
