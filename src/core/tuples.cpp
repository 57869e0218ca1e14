#include "core/tuples.h"

#include <mutex>
#include <new>

#include "core/cache_line.h"
#include "core/fatal.h"

#if defined(__SANITIZE_ADDRESS__)
#define VESK_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_POOL_POISONS 1
#endif
#endif
#if defined(VESK_POOL_POISONS)
#include <sanitizer/asan_interface.h>
#endif

namespace vesk {

namespace {

// A record in a pool's hands; under AddressSanitizer its bytes are
// poisoned there, so that a use after its release is still reported.
struct FreeRecord {
  FreeRecord* next;
};

#if defined(VESK_POOL_POISONS)
void poison(void* record, std::size_t size) { ASAN_POISON_MEMORY_REGION(record, size); }
void unpoison(void* record, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(record, size); }
#else
void poison(void*, std::size_t) {}
void unpoison(void*, std::size_t) {}
#endif

// Free records linked through their first word.
struct FreeList {
  FreeRecord* head = nullptr;
  std::size_t count = 0;
};

// Tuples and chains are made by the million (a genome pair holds over a
// million of each at once), and the allocator gave each a 32-byte chunk
// (24 and 16 bytes of record): a pool carves them from blocks instead.
// Each thread keeps the records it gives back and takes those first: a
// current list, and one full list set aside once the current one holds
// RECORDS_PER_BATCH; a second full list goes to the shared store, as do a
// thread's lists when it ends, so that the records given back on one
// thread (the output's) serve the others. A thread short of records takes
// its full list, else a stored one, else carves a new block. The blocks
// stay for the life of the process, reachable from the store.
template <class Record>
class RecordPool {
  static_assert(sizeof(Record) >= sizeof(FreeRecord));
  static_assert(alignof(Record) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static constexpr std::size_t RECORDS_PER_BATCH = 1024;
  static constexpr std::size_t RECORDS_PER_BLOCK = 4096;

 public:
  // An unconstructed record; the allocation error (variable, function)
  // when no block can be had.
  static void* take(const char* variable, const char* function) {
    Local& local = local_lists();
    if (local.current.head == nullptr) refill(local, variable, function);
    FreeRecord* record = local.current.head;
    unpoison(record, sizeof(Record));
    local.current.head = record->next;
    --local.current.count;
    return record;
  }

  static void give(void* released) {
    Local& local = local_lists();
    if (local.current.count >= RECORDS_PER_BATCH) {
      if (local.full.head != nullptr) store().put(local.full);
      local.full = local.current;
      local.current = FreeList{};
    }
    auto* record = static_cast<FreeRecord*>(released);
    record->next = local.current.head;
    local.current.head = record;
    ++local.current.count;
    poison(record, sizeof(Record));
  }

 private:
  // On cache lines of its own, and holding nothing elsewhere (its lists
  // run through the records and blocks): the threads that take its lock
  // would otherwise keep stealing the lines of whatever the allocator put
  // beside it, the hot records of another thread (measured: one strand of
  // ten 20 to 50 % slower).
  class alignas(CACHE_LINE) Store {
   public:
    // A batch goes in whole; its first record holds the link to the next
    // batch in its second word.
    void put(const FreeList& list) noexcept {
      std::lock_guard<std::mutex> hold(lock_);
      unpoison(list.head, sizeof(Record));
      batch_link(list.head) = batches_;
      poison(list.head, sizeof(Record));
      batches_ = list.head;
    }
    // A stored batch (its count is at most RECORDS_PER_BATCH: the bound is
    // taken), else the records of a new block.
    FreeList take_batch(const char* variable, const char* function) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (batches_ != nullptr) {
          FreeRecord* head = batches_;
          unpoison(head, sizeof(Record));
          batches_ = batch_link(head);
          poison(head, sizeof(Record));
          return FreeList{head, RECORDS_PER_BATCH};
        }
      }
      return carve(variable, function);
    }

   private:
    static_assert(sizeof(Record) >= 2 * sizeof(FreeRecord*));
    static FreeRecord*& batch_link(FreeRecord* head) {
      return reinterpret_cast<FreeRecord**>(head)[1];
    }

    // A block is a line holding the link to the next block, then its
    // records. It is allocated and its pages touched outside the lock: the
    // strand threads start at once and each carves its first blocks.
    FreeList carve(const char* variable, const char* function) {
      auto* block =
          new (std::nothrow) unsigned char[CACHE_LINE + RECORDS_PER_BLOCK * sizeof(Record)];
      if (block == nullptr) allocation_error(variable, function);
      FreeList list{nullptr, RECORDS_PER_BLOCK};
      for (std::size_t i = RECORDS_PER_BLOCK; i-- > 0;) {
        auto* record = reinterpret_cast<FreeRecord*>(block + CACHE_LINE + i * sizeof(Record));
        record->next = list.head;
        list.head = record;
        poison(record, sizeof(Record));
      }
      std::lock_guard<std::mutex> hold(lock_);
      *reinterpret_cast<unsigned char**>(block) = blocks_;
      blocks_ = block;
      return list;
    }

    std::mutex lock_;
    FreeRecord* batches_ = nullptr;
    unsigned char* blocks_ = nullptr;
  };

  struct Local {
    FreeList current, full;
    Local() = default;
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    ~Local() {
      if (current.head != nullptr) store().put(current);
      if (full.head != nullptr) store().put(full);
    }
  };

  // Never destroyed: a thread may give records back while the process ends.
  static Store& store() {
    static Store* const shared = new Store;
    return *shared;
  }
  static Local& local_lists() {
    thread_local Local local;
    return local;
  }
  static void refill(Local& local, const char* variable, const char* function) {
    if (local.full.head != nullptr) {
      local.current = local.full;
      local.full = FreeList{};
    } else {
      local.current = store().take_batch(variable, function);
    }
  }
};

}  // namespace

Tuple* create_tuple(int32_t end, int32_t diag, int32_t size) {
  return new (RecordPool<Tuple>::take("t", "CreateTuple")) Tuple{nullptr, end, diag, size};
}

TupleList* create_tuple_list() {
  return new (RecordPool<TupleList>::take("tl", "CreateTupleList")) TupleList{};
}

void free_tuple_chain(Tuple* first) {
  while (first != nullptr) {
    Tuple* next = first->next;
    RecordPool<Tuple>::give(first);
    first = next;
  }
}

void free_tuple_lists(TupleList* head) {
  while (head != nullptr) {
    TupleList* next = head->next;
    free_tuple_chain(head->first);
    RecordPool<TupleList>::give(head);
    head = next;
  }
}

void free_tuples_between(TupleList& chain, Tuple* before, Tuple* first, Tuple* last) {
  free_tuples_between(chain, before, first, last, nullptr);
}

TupleStock::~TupleStock() {
  for (Tuple* lane : tuples) free_tuple_chain(lane);
  while (lists != nullptr) {
    TupleList* next = lists->next;
    RecordPool<TupleList>::give(lists);
    lists = next;
  }
}

void TupleStock::absorb(TupleStock& other) {
  for (std::size_t lane = 0; lane < TUPLE_LANES; ++lane) {
    if (other.tuples[lane] == nullptr) continue;
    other.tuples_tail[lane]->next = tuples[lane];
    if (tuples[lane] == nullptr) tuples_tail[lane] = other.tuples_tail[lane];
    tuples[lane] = other.tuples[lane];
    other.tuples[lane] = other.tuples_tail[lane] = nullptr;
  }
  if (other.lists != nullptr) {
    other.lists_tail->next = lists;
    if (lists == nullptr) lists_tail = other.lists_tail;
    lists = other.lists;
    other.lists = other.lists_tail = nullptr;
  }
}

namespace {

// The records of a stock were mostly given back long ago, by other
// threads: taking one is a cache miss. Each take therefore fetches the
// record two takes ahead (the one after the new head, whose own line the
// take before fetched), so that a take finds its record in the cache.
template <class Record>
Record* take_from_stock(Record*& head, Record*& tail) {
  Record* taken = head;
  head = taken->next;
  if (head == nullptr)
    tail = nullptr;
  else
    __builtin_prefetch(head->next, 1);
  return taken;
}

}  // namespace

Tuple* create_tuple(int32_t end, int32_t diag, int32_t size, TupleStock* stock) {
  if (stock == nullptr) return create_tuple(end, diag, size);
  for (std::size_t k = 0; k < TupleStock::TUPLE_LANES; ++k) {
    const std::size_t lane = (stock->take_lane + k) % TupleStock::TUPLE_LANES;
    if (stock->tuples[lane] == nullptr) continue;
    stock->take_lane = lane + 1;
    Tuple* t = take_from_stock(stock->tuples[lane], stock->tuples_tail[lane]);
    *t = Tuple{nullptr, end, diag, size};
    return t;
  }
  return create_tuple(end, diag, size);
}

TupleList* create_tuple_list(TupleStock* stock) {
  if (stock == nullptr || stock->lists == nullptr) return create_tuple_list();
  TupleList* tl = take_from_stock(stock->lists, stock->lists_tail);
  *tl = TupleList{};
  return tl;
}

void free_tuple_chain(Tuple* first, TupleStock* stock) {
  if (stock == nullptr) return free_tuple_chain(first);
  while (first != nullptr) {
    Tuple* next = first->next;
    const std::size_t lane = stock->give_lane;
    stock->give_lane = (lane + 1) % TupleStock::TUPLE_LANES;
    if (stock->tuples[lane] == nullptr) stock->tuples_tail[lane] = first;
    first->next = stock->tuples[lane];
    stock->tuples[lane] = first;
    first = next;
  }
}

void free_tuple_lists(TupleList* head, TupleStock* stock) {
  if (stock == nullptr) return free_tuple_lists(head);
  while (head != nullptr) {
    TupleList* next = head->next;
    free_tuple_chain(head->first, stock);
    // These tuples now belong to the stock, so the chain must not keep pointing at them.
    head->first = nullptr;
    if (stock->lists == nullptr) stock->lists_tail = head;
    head->next = stock->lists;
    stock->lists = head;
    head = next;
  }
}

void free_tuples_between(TupleList& chain, Tuple* before, Tuple* first, Tuple* last,
                         TupleStock* stock) {
  Tuple* after = last->next;
  if (before != nullptr)
    before->next = after;
  else
    chain.first = after;
  // Cuts the run off from the rest of the chain; without this the release below would go on
  // through the tuples after last.
  last->next = nullptr;
  free_tuple_chain(first, stock);
}

}  // namespace vesk
