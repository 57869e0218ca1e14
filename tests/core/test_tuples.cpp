#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/tuples.h"

namespace vesk {
namespace {

// Enough records for several blocks and batches of the pool.
constexpr int32_t CHAIN_LENGTH = 10000;

TupleList* make_chain(int32_t tag, TupleStock* stock) {
  TupleList* chain = create_tuple_list(stock);
  for (int32_t i = CHAIN_LENGTH; i-- > 0;) {
    Tuple* tuple = create_tuple(i, tag, i + tag, stock);
    tuple->next = chain->first;
    chain->first = tuple;
  }
  return chain;
}

// Whether the chain still holds what make_chain wrote.
bool chain_is_intact(const TupleList& chain, int32_t tag) {
  int32_t i = 0;
  for (const Tuple* t = chain.first; t != nullptr; t = t->next, ++i)
    if (t->end != i || t->diag != tag || t->size != i + tag) return false;
  return i == CHAIN_LENGTH;
}

// Threads make chains, hand them to other threads, which check and free
// them while making their own: records given back on one thread are made
// again on another, and no two live records ever share memory.
TEST(TuplePool, RecordsMadeAndGivenBackOnManyThreadsStayDistinct) {
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 6;
  std::vector<std::vector<TupleList*>> made(THREADS, std::vector<TupleList*>(ROUNDS));
  std::vector<int> failures(THREADS, 0);
  {
    std::vector<std::thread> threads;
    for (int w = 0; w < THREADS; ++w)
      threads.emplace_back([&made, w]() {
        TupleStock stock;  // half of the chains through a stock, half without
        for (int r = 0; r < ROUNDS; ++r)
          made[w][r] = make_chain(w * ROUNDS + r, r % 2 == 0 ? &stock : nullptr);
        // The stock is empty: its destruction gives nothing back.
      });
    for (std::thread& thread : threads) thread.join();
  }
  std::set<const void*> live;
  for (const auto& chains : made)
    for (const TupleList* chain : chains) {
      live.insert(chain);
      for (const Tuple* t = chain->first; t != nullptr; t = t->next) live.insert(t);
    }
  EXPECT_EQ(live.size(), std::size_t{THREADS} * ROUNDS * (CHAIN_LENGTH + 1));
  {
    std::vector<std::thread> threads;
    for (int w = 0; w < THREADS; ++w)
      threads.emplace_back([&made, &failures, w]() {
        const int from = (w + 1) % THREADS;  // another thread's chains
        for (int r = 0; r < ROUNDS; ++r) {
          TupleList* mine = make_chain(-1 - w, nullptr);
          if (!chain_is_intact(*made[from][r], from * ROUNDS + r)) ++failures[w];
          if (!chain_is_intact(*mine, -1 - w)) ++failures[w];
          free_tuple_lists(made[from][r]);
          TupleStock stock;
          free_tuple_lists(mine, &stock);  // the stock's destruction frees them
        }
      });
    for (std::thread& thread : threads) thread.join();
  }
  for (int w = 0; w < THREADS; ++w) EXPECT_EQ(failures[w], 0) << "thread " << w;
}

// A stock gives back exactly the tuples given to it, each once, also those
// absorbed from another stock, whatever their number beside its lanes';
// then it allocates.
TEST(TupleStockTest, GivesBackEveryTupleGivenOnce) {
  for (const int32_t given : {1, 5, 10}) {
    SCOPED_TRACE(given);
    TupleStock stock, other;
    std::set<Tuple*> kept;
    for (TupleStock* into : {&stock, &other})
      for (int32_t k = 0; k < given + (into == &other ? 3 : 0); ++k) {
        Tuple* tuple = create_tuple(k, 0, 1);
        kept.insert(tuple);
        free_tuple_chain(tuple, into);
      }
    stock.absorb(other);
    std::set<Tuple*> taken;
    for (std::size_t k = 0; k < kept.size(); ++k) taken.insert(create_tuple(1, 2, 3, &stock));
    EXPECT_EQ(taken, kept);
    Tuple* fresh = create_tuple(1, 2, 3, &stock);
    EXPECT_EQ(kept.count(fresh), 0u);
    for (Tuple* tuple : taken) free_tuple_chain(tuple);
    free_tuple_chain(fresh);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// A tuple read after it was given back is reported, as it would be had it
// been freed to the allocator.
TEST(TuplePoolDeathTest, AUseAfterReleaseIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Tuple* tuple = create_tuple(7, 8, 9);
  free_tuple_chain(tuple);
  EXPECT_DEATH({ [[maybe_unused]] volatile int32_t end = tuple->end; }, "use-after-poison");
}
#endif

}  // namespace
}  // namespace vesk
