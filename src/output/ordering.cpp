#include "output/ordering.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/context.h"
#include "core/fatal.h"

namespace vesk {

namespace {

constexpr float KEY_SCALE = 1000.0f;     // entropy and mutual information in thousandths
constexpr int64_t PER_THOUSAND = 1000;  // identity keys in thousandths
constexpr int32_t LAST_POSITION_KEY = std::numeric_limits<int32_t>::max();


// Sort classes with a group key of their own, and where the chunk worker and
// the driver reorder by groups.
constexpr int32_t CLASS_BY_KEY = 0;
constexpr int32_t CLASS_MERGED_BY_TEXT = 2;
constexpr int32_t CLASS_TEXT_RUNS_MERGED_BY_TEXT = 5;
constexpr int32_t CLASS_QUERY_BLOCKS_BY_KEY = 4;
constexpr int32_t CLASS_QUERY_TEXT_BLOCKS_BY_KEY = 6;
constexpr int32_t CLASS_CHUNK_PAIRS_BY_KEY = 8;
constexpr int32_t FIRST_CLASS_SORTED_PER_CHUNK = 5;

int32_t clamp_to_key(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// A single-precision product truncated toward zero; out-of-range values are
// clamped and nan gives 0, so that the conversion is always defined.
int32_t truncate_to_key(float value) {
  if (std::isnan(value)) return 0;
  const double wide = value;
  if (wide >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (wide <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(wide);
}

// 1000 - 1000 differences / length, integer division toward zero; a zero
// length gives 0 rather than a division by zero.
int32_t identity_key(int64_t differences, int64_t length) {
  if (length == 0) return 0;
  return clamp_to_key(PER_THOUSAND - (PER_THOUSAND * differences) / length);
}

int64_t mismatches(const Alignment& ma) { return int64_t{ma.ts} + ma.tv; }

int32_t key_score(const KeyData&, const Alignment& ma) { return ma.score; }
int32_t key_entropy(const KeyData&, const Alignment& ma) {
  return truncate_to_key(KEY_SCALE * ma.entropy);
}
int32_t key_mutual_information(const KeyData&, const Alignment& ma) {
  return truncate_to_key(KEY_SCALE * ma.mutual_information);
}
int32_t key_entropy_score(const KeyData&, const Alignment& ma) {
  return truncate_to_key(static_cast<float>(ma.score) * ma.entropy);
}
// Both strands are keyed by the distance from the alignment's forward-strand
// end to the end of the query chunk, so that smaller positions come first.
int32_t key_first_position(const KeyData& data, const Alignment& ma) {
  if (ma.reverse == 1) return ma.begin1;
  return clamp_to_key(int64_t{data.first_file->chunksize[ma.query_chunk]} - ma.end1);
}
int32_t key_second_position(const KeyData&, const Alignment& ma) {
  return LAST_POSITION_KEY - ma.begin2;
}
int32_t key_alignment_identity(const KeyData&, const Alignment& ma) {
  return identity_key(mismatches(ma) + ma.gap_counts[GAP_COLUMNS],
                      int64_t{ma.gap_counts[QUERY_GAP_COLUMNS]} + ma.end2 - ma.begin2);
}
int32_t key_first_identity(const KeyData&, const Alignment& ma) {
  const int64_t length = int64_t{ma.end1} - ma.begin1;
  return identity_key(mismatches(ma) + ma.gap_counts[QUERY_GAP_COLUMNS],
                      length < 0 ? -length : length);
}
int32_t key_second_identity(const KeyData&, const Alignment& ma) {
  return identity_key(mismatches(ma) + ma.gap_counts[TEXT_GAP_COLUMNS],
                      int64_t{ma.end2} - ma.begin2);
}

constexpr std::array<SortKeyFunction, NB_SORT_CRITERIA> SORT_KEYS = {
    key_score,          key_entropy,        key_mutual_information,
    key_entropy_score,  key_first_position, key_second_position,
    key_alignment_identity, key_first_identity, key_second_identity};

int64_t group_none(const KeyData&, const Alignment&) { return 0; }
int64_t group_query_chunk(const KeyData&, const Alignment& ma) { return ma.query_chunk; }
int64_t group_text_chunk(const KeyData&, const Alignment& ma) { return ma.text_chunk; }
int64_t group_chunk_pair(const KeyData& data, const Alignment& ma) {
  return int64_t{data.second_nbchunks} * ma.text_chunk + ma.query_chunk;
}

constexpr std::array<GroupKeyFunction, NB_SORT_CLASSES> GROUP_KEYS = {
    group_none,        group_none,        group_none,
    group_none,        group_query_chunk, group_text_chunk,
    group_query_chunk, group_text_chunk,  group_chunk_pair};

// A list under construction, appended to at its tail.
struct ListBuilder {
  Alignment* head = nullptr;
  Alignment* tail = nullptr;

  void append(Alignment* first, Alignment* last) {
    if (head == nullptr)
      head = first;
    else
      tail->next = first;
    tail = last;
  }
  AlignmentList finish() {
    if (tail != nullptr) tail->next = nullptr;
    return AlignmentList{head, tail};
  }
};

// The record after node within a list ending at tail, or null past the tail.
Alignment* next_within(const Alignment* node, const Alignment* tail) {
  return node == tail ? nullptr : node->next;
}

// Stable merge of two lists: records of first are taken first unless the
// head of second strictly goes before the head of first.
template <class GoesBefore>
AlignmentList merge_lists(AlignmentList first, AlignmentList second,
                          GoesBefore second_before_first) {
  if (first.head == nullptr) return second;
  if (second.head == nullptr) return first;
  ListBuilder merged;
  Alignment* a = first.head;
  Alignment* b = second.head;
  while (a != nullptr && b != nullptr) {
    if (second_before_first(*b, *a)) {
      Alignment* following = next_within(b, second.tail);
      merged.append(b, b);
      b = following;
    } else {
      Alignment* following = next_within(a, first.tail);
      merged.append(a, a);
      a = following;
    }
  }
  if (a != nullptr) merged.append(a, first.tail);
  if (b != nullptr) merged.append(b, second.tail);
  return merged.finish();
}

// Inserts the block (all of one query chunk) into the global list at the
// place of its query chunk.
void insert_query_block(AlignmentList& global, AlignmentList block) {
  const int32_t chunk = block.head->query_chunk;
  if (block.tail->next != nullptr)
    warning("MergeSort_MALists() : \\\"query chunk sorted\\\" list is corrupted");
  if (global.tail->query_chunk < chunk) {
    global.tail->next = block.head;
    block.tail->next = nullptr;
    global.tail = block.tail;
    return;
  }
  Alignment* before = nullptr;
  Alignment* at = global.head;
  if (at->query_chunk <= chunk) {
    // The tail's query chunk is not smaller than the block's: the walk stops by the tail.
    while (at->query_chunk < chunk) {
      before = at;
      at = at->next;
    }
  }
  block.tail->next = at;
  if (before == nullptr)
    global.head = block.head;
  else
    before->next = block.head;
}

}  // namespace

SortKeyFunction sort_key_function(int32_t criterion) {
  if (criterion < 0 || criterion >= NB_SORT_CRITERIA)
    fatal(format("* Error : sort criterion %d out of range\n", static_cast<int>(criterion)));
  return SORT_KEYS[criterion];
}

GroupKeyFunction group_key_function(int32_t sort_class) {
  if (sort_class < 0 || sort_class >= NB_SORT_CLASSES)
    fatal(format("* Error : sort class %d out of range\n", static_cast<int>(sort_class)));
  return GROUP_KEYS[sort_class];
}

SortOrder make_sort_order(const RunContext& context) {
  const Settings& s = context.settings;
  SortOrder order;
  order.sort_key = sort_key_function(s.sort_criterion);
  order.group_key = group_key_function(s.sort_class);
  order.data.first_file = context.first_file;
  order.data.second_nbchunks = context.second_file != nullptr ? context.second_file->nbchunks : 0;
  order.sort_code = s.sort_code;
  order.sort_class = s.sort_class;
  return order;
}

// One level: every record (or group run) goes to the ones list when its key
// has the bit set, else to the zeros list, both in list order; the two lists
// are then sorted on the next lower bit, and the ones come first.
AlignmentList radix_sort(const SortOrder& order, Alignment* head, Alignment* tail, int32_t bit,
                         bool grouped) {
  if (head == nullptr) return AlignmentList{};
  if (head == tail) {
    tail->next = nullptr;
    return AlignmentList{head, tail};
  }
  ListBuilder ones, zeros;
  Alignment* node = head;
  while (node != nullptr) {
    Alignment* run_last = node;
    if (grouped) {
      while (run_last != tail && order.group(*run_last->next) == order.group(*run_last))
        run_last = run_last->next;
    }
    Alignment* following = next_within(run_last, tail);
    (order.key(*node) & bit ? ones : zeros).append(node, run_last);
    node = following;
  }
  AlignmentList sorted_ones = ones.finish();
  AlignmentList sorted_zeros = zeros.finish();
  const int32_t lower_bit = bit >> 1;
  if (lower_bit > 0) {
    sorted_ones = radix_sort(order, sorted_ones.head, sorted_ones.tail, lower_bit, grouped);
    sorted_zeros = radix_sort(order, sorted_zeros.head, sorted_zeros.tail, lower_bit, grouped);
  }
  ListBuilder result;
  if (sorted_ones.head != nullptr) result.append(sorted_ones.head, sorted_ones.tail);
  if (sorted_zeros.head != nullptr) result.append(sorted_zeros.head, sorted_zeros.tail);
  return result.finish();
}

void sort_strand(const RunContext& context, AlignmentList& list) {
  if (list.head == nullptr) return;
  const SortOrder order = make_sort_order(context);
  if (order.sort_code < SORT_BY_TEXT_CHUNK_CODE) {
    const AlignmentList sorted = radix_sort(order, list.head, list.tail, RADIX_TOP_BIT, false);
    list.head = sorted.head;
    list.tail = sorted.tail;
    return;
  }
  // The search produces the list in text-chunk order: sort each run of one
  // text chunk on its own.
  ListBuilder runs;
  Alignment* node = list.head;
  while (node != nullptr) {
    Alignment* run_last = node;
    while (run_last != list.tail && run_last->next->text_chunk == node->text_chunk)
      run_last = run_last->next;
    Alignment* following = next_within(run_last, list.tail);
    const AlignmentList sorted = radix_sort(order, node, run_last, RADIX_TOP_BIT, false);
    runs.append(sorted.head, sorted.tail);
    node = following;
  }
  const AlignmentList sorted = runs.finish();
  list.head = sorted.head;
  list.tail = sorted.tail;
}

AlignmentList merge_strands(const RunContext& context, AlignmentList& forward,
                            AlignmentList& reverse) {
  const AlignmentList forward_list = forward;
  const AlignmentList reverse_list = reverse;
  forward = reverse = AlignmentList{};
  const SortOrder order = make_sort_order(context);
  const bool by_text_chunk = order.sort_code >= SORT_BY_TEXT_CHUNK_CODE;
  // The reverse list goes first on ties: a forward record is taken only
  // when it strictly goes before.
  return merge_lists(reverse_list, forward_list, [&](const Alignment& f, const Alignment& r) {
    if (by_text_chunk && f.text_chunk != r.text_chunk) return f.text_chunk < r.text_chunk;
    return order.key(f) > order.key(r);
  });
}

void sort_chunk_results(const RunContext& context, AlignmentList& chunk) {
  const SortOrder order = make_sort_order(context);
  if (order.sort_class < FIRST_CLASS_SORTED_PER_CHUNK) return;
  chunk = radix_sort(order, chunk.head, chunk.tail, RADIX_TOP_BIT, true);
}

namespace {

// Whether chunk list c goes before global list g's record under the merge
// of the sort class: by key (class 0), by text_chunk then key (classes 2
// and 5). Equal keys keep the query chunks in file order, the order that
// searching the chunks one after the other gives: the list then does not
// depend on which chunk worker finished first.
bool merged_before(const SortOrder& order, const Alignment& c, const Alignment& g) {
  if (order.sort_class != CLASS_BY_KEY && c.text_chunk != g.text_chunk)
    return c.text_chunk < g.text_chunk;
  const int32_t kc = order.key(c), kg = order.key(g);
  return kc != kg ? kc > kg : c.query_chunk < g.query_chunk;
}

bool merged_by_key(const SortOrder& order) {
  return order.sort_class == CLASS_BY_KEY || order.sort_class == CLASS_MERGED_BY_TEXT ||
         order.sort_class == CLASS_TEXT_RUNS_MERGED_BY_TEXT;
}

void add_chunk(const SortOrder& order, AlignmentList& global, AlignmentList chunk) {
  if (chunk.head == nullptr) return;
  if (global.head == nullptr) {
    global = chunk;
  } else if (merged_by_key(order)) {
    global = merge_lists(global, chunk, [&](const Alignment& c, const Alignment& g) {
      return merged_before(order, c, g);
    });
  } else {
    insert_query_block(global, chunk);
  }
}

}  // namespace

void add_chunk_results(const RunContext& context, AlignmentList& global, AlignmentList chunk) {
  add_chunk(make_sort_order(context), global, chunk);
}

AlignmentList assemble_chunk_results(const RunContext& context,
                                     std::vector<AlignmentList>& chunks) {
  const SortOrder order = make_sort_order(context);
  // Classes 0 and 2: every chunk list is sorted under the merge's order
  // (the strand sort and merge_strands make it so) and two chunks never
  // tie, so merging in pairs, level by level, gives the list that merging
  // the chunks one by one in file order gives, without walking the growing
  // list once per chunk. Class 5 reorders each chunk by groups first: its
  // chunks are merged one by one.
  if (order.sort_class == CLASS_BY_KEY || order.sort_class == CLASS_MERGED_BY_TEXT) {
    for (std::size_t width = 1; width < chunks.size(); width *= 2)
      for (std::size_t i = 0; i + width < chunks.size(); i += 2 * width) {
        add_chunk(order, chunks[i], chunks[i + width]);
        chunks[i + width] = AlignmentList{};
      }
    AlignmentList all = chunks.empty() ? AlignmentList{} : chunks[0];
    chunks.clear();
    return all;
  }
  // The other classes: blocks in file order, each after the last.
  AlignmentList all;
  for (AlignmentList& chunk : chunks) {
    if (chunk.head == nullptr) continue;
    if (order.sort_class == CLASS_TEXT_RUNS_MERGED_BY_TEXT) {
      add_chunk(order, all, chunk);
    } else {
      (all.tail != nullptr ? all.tail->next : all.head) = chunk.head;
      all.tail = chunk.tail;
    }
  }
  chunks.clear();
  return all;
}

void sort_global_results(const RunContext& context, AlignmentList& global) {
  const SortOrder order = make_sort_order(context);
  if (order.sort_class != CLASS_QUERY_BLOCKS_BY_KEY &&
      order.sort_class != CLASS_QUERY_TEXT_BLOCKS_BY_KEY &&
      order.sort_class != CLASS_CHUNK_PAIRS_BY_KEY)
    return;
  global = radix_sort(order, global.head, global.tail, RADIX_TOP_BIT, true);
}

}  // namespace vesk
