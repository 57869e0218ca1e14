// Aligning the chains of the hand-over batches on several threads while
// the strand worker scans on.
//
// The pool's workers take the chains of the batches a few at a time, the
// batches in the order they were started and each batch's chains in
// order. A worker aligns into a work record of its own (band buffer,
// alignment list, score bins, counters) and keeps every chain's
// alignments apart; when a batch is taken over, the strand's results
// receive them chain by chain in batch order, with the counters added up, and batches are taken
// over in the order they were started. Up to MAX_BATCHES_IN_FLIGHT
// batches wait or run at once, so that a batch holding a long chain does
// not hold the scan up.
//
// That gives the list, in the order, that aligning every batch in one
// thread gives: a chain's alignment reads nothing that another chain
// writes, except through the -O rule (the score bins and min_score). So
// when the batches in flight could make some bin exceed the -O limit, the
// batch is checked and runs alone: its chains are aligned as usual, each
// worker first keeping a copy of the chain's blocks, and when the batch is
// taken over, a claim whose screens could make a bin exceed the limit, or
// any claim after the minimum score has risen, is dropped and aligned
// again from the copies on the strand's results, in order, as a single
// chain thread would (the -O rule then acts at the very screen it would
// have). A batch of more tuples than the limit (whose claims could exceed
// it within a worker's records) is aligned directly on the strand's
// results by one worker, alone as well.
//
// Where the strand worker would wait for a batch to be complete (a full
// window of batches in flight, or join), it takes chains of that batch
// itself, as one more worker with a record of its own. The other way
// round, a worker with no chain to take runs the untaken tasks of the team
// the pool is lent to (the band probe the strand worker waits for), if
// any, rather than sit idle.
//
// Threads: the strand worker alone calls next_batch, start and join. The
// queue of batches and what the workers hand back (counters, processor
// times, freed tuples) are under the pool's lock; the alignments of chain
// i are written by the one worker that took it and read after the batch
// is complete.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "align/align_chain.h"
#include "core/alignment.h"
#include "core/strand.h"
#include "core/tuples.h"
#include "seeds/chaining.h"

namespace vesk {

struct RunContext;
class WorkTeam;

constexpr int MAX_CHAIN_WORKERS = 8;
// Two batches in flight keep the workers busy while the scan fills the
// next; each more holds another hand-over's chains (a genome pair close
// enough to align end to end: 291 MB peak with two, 300 with three, 312
// with four, for 3 % more time than four).
constexpr int MAX_BATCHES_IN_FLIGHT = 2;
// Chains a worker takes at a time: fewer visits to the lock, and room for
// fetching the chains' records ahead (chains of a genome pair: 32 took 12 %
// less processor time than 8, 64 the same as 32).
constexpr std::size_t CHAINS_PER_CLAIM = 32;
// A batch of at most this many chains is aligned by the strand worker
// itself, once the batches before it are taken over: searches of short
// sequences then never start the workers.
constexpr std::size_t INLINE_CHAINS = 8;
// The segments of inline batches wait until this many have come (their
// extensions then run many at once), or until anything else is aligned.
constexpr std::size_t WAITING_SEGMENTS = 256;

class ChainPool {
 public:
  // The pool writes the strand's results and its counters align_tested
  // and align_detected; band is the work area of the alignments made on
  // the strand's results. Tuples freed by the workers go to home once
  // their batch is taken over; the workers' processor time is added to
  // align_ticks when the pool ends. With no workers every batch is aligned
  // in the calling thread.
  ChainPool(StrandResults& results, SearchCounters& counters, WorkCells& band, TupleStock& home,
            int64_t& align_ticks, int nb_workers);
  ~ChainPool();  // joins every batch, then the workers
  ChainPool(const ChainPool&) = delete;
  ChainPool& operator=(const ChainPool&) = delete;

  // The record to fill with the next batch (emptied).
  BatchContents& next_batch();
  // Queues the batch filled into next_batch() (no chain: nothing), which
  // the pool owns from now on; first takes the oldest batch over when
  // MAX_BATCHES_IN_FLIGHT are in flight. A batch of at most INLINE_CHAINS
  // chains is aligned at once, in the calling thread.
  void start(const RunContext& context, const SequencePair& sequences, const ChainOrigin& origin);
  // Waits for every batch started and hands their alignments, counters
  // and freed tuples over to the strand's records and the home stock, in
  // order.
  void join();
  // Lends the idle workers to the team (null: to none, once no worker is
  // in a round of the team lent before): they are woken at each of its
  // rounds through its round hook. The team must be lent to none before it
  // ends.
  void lend_idle_workers(WorkTeam* team);

 private:
  // A worker's own records. Before each claim of an ordinary batch they
  // start an empty list, empty bins and align_detected at zero, with the
  // minimum score the strand had when the batch was queued.
  struct WorkerRecord {
    StrandResults results;
    SearchCounters counters;
    WorkCells band = make_band_buffer();
    PairScoreBytes score_bytes;  // the byte tables of band's kernels, kept between claims
    void prepare(int32_t min_score) {
      results.min_score.store(min_score, std::memory_order_relaxed);
      results.score_bins.fill(0);
      counters.align_detected = 0;
    }
  };
  // A claim of a checked flight: the blocks of its chains before they were
  // aligned (chain k of the claim: blocks[chain_ends[k - 1] .. chain_ends[k]]),
  // and what aligning them added to the worker's records.
  struct ClaimRecord {
    struct Block {
      int32_t end, diag, size;
    };
    std::vector<Block> blocks;
    std::vector<uint32_t> chain_ends;
    std::array<int32_t, NB_SCORE_BINS> score_bins{};
    int32_t align_detected = 0;
    void keep(const TupleList& chain) {
      for (const Tuple* t = chain.first; t != nullptr; t = t->next)
        blocks.push_back(Block{t->end, t->diag, t->size});
      chain_ends.push_back(static_cast<uint32_t>(blocks.size()));
    }
  };
  struct Flight {
    BatchContents batch;
    std::vector<AlignmentList> results;  // alignments of chain i
    bool direct = false;  // aligned on the strand's results themselves, by one worker
    bool checked = false;             // see the contract above
    std::vector<ClaimRecord> claims;  // checked: claim k, from chain k * CHAINS_PER_CLAIM on
    const RunContext* context = nullptr;
    SequencePair sequences;
    ChainOrigin origin;
    int32_t min_score = 0;
    // Under the lock:
    std::size_t next_chain = 0;  // first chain not taken
    int active = 0;              // workers aligning some of its chains
    int32_t align_detected = 0;
    std::array<int32_t, NB_SCORE_BINS> score_bins{};
    TupleStock returned;
  };
  struct Claim {
    Flight* flight = nullptr;
    std::size_t from = 0, to = 0;
  };

  bool may_reach_output_limit(const RunContext& context, int64_t nb_tuples) const;
  Flight& newest() { return flights_[(oldest_ + in_flight_ - 1) % MAX_BATCHES_IN_FLIGHT]; }
  bool complete(const Flight& flight) const {
    return flight.next_chain >= flight.batch.chains.size() && flight.active == 0;
  }
  void worker_main();
  bool visit_lent_team(std::unique_lock<std::mutex>& guard);
  Claim claim();                     // under the lock; none when no chain is left to take
  Claim claim_from(Flight& flight);  // under the lock; flight has chains left to take
  // Aligns a claim outside the lock (guard held on entry and on return)
  // and hands its records over to the flight.
  void run_claim(const Claim& work, WorkerRecord& record, TupleStock& returned,
                 std::unique_lock<std::mutex>& guard);
  void help_until_complete(Flight& flight, std::unique_lock<std::mutex>& guard);
  void align_claim(const Claim& work, WorkerRecord& record, TupleStock& returned);
  void take_over_oldest();
  void take_over_checked(Flight& flight);
  void add_to_strand(const std::array<int32_t, NB_SCORE_BINS>& score_bins, int32_t align_detected);
  bool may_reach_output_limit(const RunContext& context, const ClaimRecord& claim) const;
  void align_again(const Flight& flight, const ClaimRecord& claim, std::size_t k);
  void align_inline(const RunContext& context, const SequencePair& sequences,
                    const ChainOrigin& origin);
  void complete_waiting();  // the waiting segments, on the strand's results
  void join_flights();

  StrandResults& results_;
  SearchCounters& counters_;
  TupleStock& home_;
  int64_t& align_ticks_;
  // Band rows of the alignments made on the strand's results (direct and
  // inline batches, which never run at the same time), and their kernels'
  // byte tables.
  WorkCells& band_;
  PairScoreBytes band_bytes_;
  // Segments of inline batches waiting for their extensions (strand worker
  // only; while some wait, no batch is in flight), and the tuples of their
  // batches.
  SegmentQueue waiting_;
  int64_t tuples_waiting_ = 0;
  int nb_workers_;
  BatchContents next_batch_;
  std::array<Flight, MAX_BATCHES_IN_FLIGHT> flights_;
  int oldest_ = 0;                // the window of flights in flight: written by the strand
  int in_flight_ = 0;             // worker under the lock, read by the workers under it
  int64_t tuples_in_flight_ = 0;  // strand worker only
  std::mutex lock_;
  std::condition_variable work_ready_;  // a batch was queued, or stop
  std::condition_variable batch_done_;  // a batch became complete
  bool stop_ = false;
  // The team lent to, its rounds started, the workers in one of them, and
  // their processor time there (counted by the team's tasks as theirs).
  WorkTeam* lent_to_ = nullptr;
  uint64_t team_rounds_ = 0;
  int visiting_ = 0;
  std::condition_variable visits_ended_;
  int64_t visiting_ticks_ = 0;
  // The strand worker's record and freed tuples for the claims it aligns
  // while it waits for a flight (see help_until_complete).
  std::unique_ptr<WorkerRecord> helper_;
  TupleStock helper_returned_;
  int64_t worker_ticks_ = 0;  // processor time of the workers that have ended
  std::vector<std::thread> workers_;
};

}  // namespace vesk
