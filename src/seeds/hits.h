// Hit detection and chaining. The query chunk is indexed with every seed
// pattern; the text is scanned position by position, and every text word
// whose key the index holds makes hits with the query words of that key.
// Hits on the same or nearby diagonals within reach on both sequences are
// chained into lists of ungapped blocks (one hit suffices with -c 1 when
// its ungapped extension beats the strand's minimum score). Chains that no
// later hit can reach are handed over, every HANDOVER_PERIOD text
// positions, to a chain thread that turns them into alignments while the
// scan goes on; at the end of each text chunk the rest are handed over in
// the strand worker itself.
#pragma once

#include <cstdint>

#include "run/feature.h"
#include "sequence/fasta.h"

namespace vesk {

struct RunContext;

constexpr int32_t HANDOVER_PERIOD = 16384;
constexpr int32_t HANDOVER_BUDGET = 5;
constexpr int32_t DIAG_USED_MAX = 65535;

// The query chunk of f against every chunk of the text file.
int search_query_vs_text(const RunContext& context, const uint8_t* query, int32_t m,
                         const SequenceData& text, Feature& f);
// One file of one sequence: its reverse complement against itself.
int search_self_reverse(const RunContext& context, const uint8_t* reverse_sequence,
                        const uint8_t* sequence, int32_t n, Feature& f);
// One file of one sequence against itself, forward.
int search_self_forward(const RunContext& context, const uint8_t* sequence, int32_t n, Feature& f);

}  // namespace vesk
