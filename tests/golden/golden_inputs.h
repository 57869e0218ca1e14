// Fixed inputs of the golden-output tests, generated from fixed seeds with
// a generator of our own (splitmix64, integer arithmetic only) so that the
// files never depend on a standard library's distributions: random DNA
// with planted homologies, forward and reverse-complemented, at identities
// from 65 % to 95 %, with short indels, runs of N and a soft-masked stretch.
#pragma once

#include <string>

namespace vesk::golden {

// Two files: a query of three sequences against a text of two.
std::string pair_query_fasta();
std::string pair_text_fasta();
// One file of one sequence with direct, inverted and tandem repeats.
std::string self_fasta();
// One file of four sequences sharing regions in both orientations.
std::string multi_fasta();

}  // namespace vesk::golden
