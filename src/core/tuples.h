// Ungapped blocks of seed hits and the chains they form. A Tuple is one
// block on one diagonal (end on the text, exclusive; diag = end - query end
// + diag_offset; size); a TupleList is one chain of tuples in creation
// order. Both are plain records linked through raw `next` pointers and
// relinked in place; the owner of a chain frees it with the functions here.
// Their memory comes from blocks kept for the life of the process, and a
// record given back serves the next one made, on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk {

struct Tuple {
  Tuple* next = nullptr;
  int32_t end = 0;   // one past the block's last text position
  int32_t diag = 0;  // end - (block end on the query) + diag_offset
  int32_t size = 0;  // block length, the same on both sequences
};

struct TupleList {
  TupleList* next = nullptr;  // next chain of the strand, in creation order
  Tuple* first = nullptr;     // first tuple of the chain
};

// Allocation failures end the program with the "t" / "tl" messages.
Tuple* create_tuple(int32_t end, int32_t diag, int32_t size);
TupleList* create_tuple_list();

// Frees the tuples first, first->next, ... up to the end of their chain.
void free_tuple_chain(Tuple* first);
// Frees every chain of the list from head on, with their tuples.
void free_tuple_lists(TupleList* head);

// The run first..last of chain, preceded by before (null: first is the
// chain's head), is unlinked and freed.
void free_tuples_between(TupleList& chain, Tuple* before, Tuple* first, Tuple* last);

// Freed tuples and chains kept for reuse by one thread of a strand search,
// so that the millions of short-lived chains a search builds cost no
// allocation once the search runs: the strand worker takes from its stock,
// each chain-pool worker gives to a stock of its own, which goes, under the
// pool's lock, to its batch's stock and then to the strand worker's (no two
// threads ever touch one stock at once). absorb takes constant time.
// Destruction frees what is left.
//
// The tuples lie on TUPLE_LANES lists, given to and taken from in turn:
// the records were mostly given back by other threads, and reading one to
// find the next is a cache miss that one list lets no other overlap, while
// a take on one lane finds its record fetched by the take before on that
// lane, several takes back.
struct TupleStock {
  static constexpr std::size_t TUPLE_LANES = 4;
  std::array<Tuple*, TUPLE_LANES> tuples{};  // each linked through next
  std::array<Tuple*, TUPLE_LANES>
      tuples_tail{};  // last of each, so that absorb takes constant time
  std::size_t give_lane = 0, take_lane = 0;
  TupleList* lists = nullptr;  // linked through next
  TupleList* lists_tail = nullptr;
  TupleStock() = default;
  ~TupleStock();
  TupleStock(const TupleStock&) = delete;
  TupleStock& operator=(const TupleStock&) = delete;

  // Moves every record of other into this stock.
  void absorb(TupleStock& other);
};

// The constructors and the freeing functions above, drawing from and giving
// to a stock; a null stock allocates and frees as they do.
Tuple* create_tuple(int32_t end, int32_t diag, int32_t size, TupleStock* stock);
TupleList* create_tuple_list(TupleStock* stock);
void free_tuple_chain(Tuple* first, TupleStock* stock);
void free_tuple_lists(TupleList* head, TupleStock* stock);
void free_tuples_between(TupleList& chain, Tuple* before, Tuple* first, Tuple* last,
                         TupleStock* stock);

}  // namespace vesk
