// Multi-FASTA reader. read_sequence_file reads one file in two passes: the first
// validates it, counts its letters and warns once per invalid byte value;
// the second stores the codes of all nucleotide letters back to back in one
// array allocated once with its exact size, with one chunk per entry (name,
// start, length) and the file's base and trinucleotide counts. Entries
// without letters are dropped; letters before the first header form a chunk
// of their own named after the file. Failures throw Fatal with the exact
// message (status 1).
#pragma once

#include <string>

#include "core/sequence_data.h"

namespace vesk {

SequenceData read_sequence_file(const std::string& filename);

}  // namespace vesk
