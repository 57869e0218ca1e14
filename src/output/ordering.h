// Ordering of alignment lists. The -s code picks a criterion key (its last
// digit, larger key = earlier in the output) and a group key (its tens digit,
// the sort class). The same keys serve the four sorting places: each strand
// sorts its own list (sort_strand), each chunk merges its two strand lists
// (merge_strands), optionally reorders them by groups (sort_chunk_results)
// and adds them to the global list (add_chunk_results, assemble_chunk_results), and the driver may
// reorder the global list once at the end (sort_global_results).
//
// Every operation relinks alignment records in place through their next field; no
// record is copied and no memory is allocated. Every sort is stable: records
// with equal keys keep their relative order.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/alignment.h"
#include "core/sequence_data.h"

namespace vesk {

struct RunContext;

// What the key functions read besides the alignment itself.
struct KeyData {
  const SequenceData* first_file = nullptr;  // chunk sizes of the query side (key 4)
  int32_t second_nbchunks = 0;               // number of text chunks (group key of class 8)
};

// Criterion key: 32-bit signed, larger first.
using SortKeyFunction = int32_t (*)(const KeyData&, const Alignment&);
// Group key: only compared for equality. 64-bit, so that the pair key of
// class 8 (nbchunks x text_chunk + query_chunk) is one value per pair of
// chunks whatever the number of chunks.
using GroupKeyFunction = int64_t (*)(const KeyData&, const Alignment&);

constexpr int NB_SORT_CRITERIA = 9;
constexpr int NB_SORT_CLASSES = 9;
// Every sort over the whole key starts at this bit; bit 31, the sign bit,
// is never examined.
constexpr int32_t RADIX_TOP_BIT = int32_t{1} << 30;
// From this -s code on, strand lists are kept in text-chunk order.
constexpr int32_t SORT_BY_TEXT_CHUNK_CODE = 20;

// The ordering chosen by the settings: the two key functions and what they read.
struct SortOrder {
  SortKeyFunction sort_key = nullptr;
  GroupKeyFunction group_key = nullptr;
  KeyData data;
  int32_t sort_code = 0;
  int32_t sort_class = 0;

  int32_t key(const Alignment& ma) const { return sort_key(data, ma); }
  int64_t group(const Alignment& ma) const { return group_key(data, ma); }
};

// The key tables, indexed by criterion (0..8) and by class (0..8).
SortKeyFunction sort_key_function(int32_t criterion);
GroupKeyFunction group_key_function(int32_t sort_class);

// Built from settings.sort_code, sort_class and sort_criterion and the two files.
SortOrder make_sort_order(const RunContext& context);

// Stable radix sort, most significant bit first, of the list head..tail
// (tail included; what follows tail is not touched), keys from largest to
// smallest over the bits bit, bit/2, ..., 1. With grouped, a run of
// consecutive records of equal group key moves as one block, classified by
// the key of its first record. Returns the new head and tail, the tail's
// next set to null. Recursion depth: one level per bit (31 from
// RADIX_TOP_BIT).
AlignmentList radix_sort(const SortOrder& order, Alignment* head, Alignment* tail, int32_t bit,
                         bool grouped);

// Sorts a strand's list: as a whole below -s 20, else
// each run of equal text_chunk separately, the runs keeping their order.
void sort_strand(const RunContext& context, AlignmentList& list);

// Merges the two sorted strand lists of a chunk into one, taking them out of
// the strands' records (both lists become empty). Below -s 20 by key;
// from -s 20 on by text_chunk ascending, then by key; on equal keys the
// reverse-strand record comes first. Either list may be empty.
AlignmentList merge_strands(const RunContext& context, AlignmentList& forward,
                            AlignmentList& reverse);

// The chunk worker's reordering of its merged list by groups (classes 5 to 8);
// nothing for the other classes.
void sort_chunk_results(const RunContext& context, AlignmentList& chunk);

// Adds one chunk's list to the global list: merged by key
// (class 0), merged by text_chunk then key (classes 2 and 5), else inserted
// as one block at the place of its query chunk. On equal keys the record
// already in the global list comes first, unless the chunk's query chunk
// comes before it in the file.
void add_chunk_results(const RunContext& context, AlignmentList& global, AlignmentList chunk);

// The global list of the chunks' lists, given in file order (chunks[i] the
// i-th chunk searched, possibly empty): the list that adding them one by
// one in that order with add_chunk_results gives. Empties chunks.
AlignmentList assemble_chunk_results(const RunContext& context, std::vector<AlignmentList>& chunks);

// The driver's last pass: reorders the global list by groups for the
// classes 4, 6 and 8; nothing for the other classes.
void sort_global_results(const RunContext& context, AlignmentList& global);

}  // namespace vesk
