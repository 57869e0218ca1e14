#include "seeds/chain_pool.h"

#include <algorithm>
#include <limits>

#include "core/context.h"
#include "core/threads.h"
#include "core/work_team.h"

namespace vesk {

namespace {

// Aligns one chain as a batch of its own (align_tested counted) and frees
// what is left of it.
void align_one(const RunContext& context, const SequencePair& sequences, const ChainOrigin& origin,
               TupleList* chain, ChainAligner& aligner) {
  chain->next = nullptr;
  align_batch(context, sequences, origin, chain, aligner);
}

void append(AlignmentList& list, const AlignmentList& more) {
  if (more.head == nullptr) return;
  (list.tail != nullptr ? list.tail->next : list.head) = more.head;
  list.tail = more.tail;
}

// The chains of a claim were made by the strand worker on another
// processor: their records are fetched some chains ahead of chain i, the
// list records first, then the tuples they lead to, then the text around
// those (each stage reads only what the stage before fetched). Only the
// claim's own chains (before end) are read: the others may be aligned by
// other workers meanwhile.
constexpr std::size_t LISTS_AHEAD = 6, TUPLES_AHEAD = 4, TEXT_AHEAD = 2;

void prefetch_claimed(const SequencePair& sequences, const ChainOrigin& origin,
                      const std::vector<TupleList*>& chains, std::size_t i, std::size_t end) {
  if (i + LISTS_AHEAD < end) __builtin_prefetch(chains[i + LISTS_AHEAD]);
  if (i + TUPLES_AHEAD < end) __builtin_prefetch(chains[i + TUPLES_AHEAD]->first);
  if (i + TEXT_AHEAD < end) prefetch_chain(sequences, origin, *chains[i + TEXT_AHEAD]);
}

}  // namespace

ChainPool::ChainPool(StrandResults& results, SearchCounters& counters, WorkCells& band,
                     TupleStock& home, int64_t& align_ticks, int nb_workers)
    : results_(results),
      counters_(counters),
      home_(home),
      align_ticks_(align_ticks),
      band_(band),
      nb_workers_(std::clamp(nb_workers, 0, MAX_CHAIN_WORKERS)) {}

ChainPool::~ChainPool() {
  join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  align_ticks_ += worker_ticks_ - visiting_ticks_;
}

void ChainPool::lend_idle_workers(WorkTeam* team) {
  {
    std::unique_lock<std::mutex> guard(lock_);
    if (lent_to_ != nullptr) lent_to_->set_round_hook({});
    lent_to_ = team;
    visits_ended_.wait(guard, [this]() { return visiting_ == 0; });
  }
  if (team == nullptr) return;
  team->set_round_hook([this]() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++team_rounds_;
    }
    work_ready_.notify_all();
  });
}

// A worker with no chain to take runs the lent team's untaken tasks
// outside the lock (held on entry and on return); whether it should look
// for work again rather than wait: it ran some, or a round started since.
bool ChainPool::visit_lent_team(std::unique_lock<std::mutex>& guard) {
  if (lent_to_ == nullptr) return false;
  WorkTeam* team = lent_to_;
  const uint64_t rounds = team_rounds_;
  ++visiting_;
  guard.unlock();
  const int64_t begin = processor_clock();
  const bool ran = team->run_untaken_tasks();
  const int64_t ticks = ran ? processor_clock() - begin : 0;
  guard.lock();
  visiting_ticks_ += ticks;
  if (--visiting_ == 0) visits_ended_.notify_all();
  return ran || team_rounds_ != rounds;
}

BatchContents& ChainPool::next_batch() {
  next_batch_.chains.clear();
  next_batch_.nb_tuples = 0;
  return next_batch_;
}

bool ChainPool::may_reach_output_limit(const RunContext& context, int64_t nb_tuples) const {
  return output_limit_reachable(context, results_, nb_tuples);
}

void ChainPool::start(const RunContext& context, const SequencePair& sequences,
                      const ChainOrigin& origin) {
  if (next_batch_.chains.empty()) return;
  if (next_batch_.chains.size() <= INLINE_CHAINS || nb_workers_ == 0)
    return align_inline(context, sequences, origin);
  complete_waiting();
  if (workers_.empty()) {
    // Room first: a thread started must never meet a failing push_back.
    workers_.reserve(static_cast<std::size_t>(nb_workers_));
    helper_ = std::make_unique<WorkerRecord>();
    for (int w = 0; w < nb_workers_; ++w)
      workers_.push_back(start_thread([this]() { worker_main(); }));
  }
  // A direct or checked batch runs alone: the strand's results are read
  // below and written by its take-over (and a direct batch's worker). A
  // batch that could reach the -O limit with those in flight waits for
  // them, then is checked or direct if it still could.
  if (in_flight_ > 0 && (newest().direct || newest().checked)) join();
  if (in_flight_ == MAX_BATCHES_IN_FLIGHT) take_over_oldest();
  const int64_t nb_tuples = next_batch_.nb_tuples;
  bool reachable = may_reach_output_limit(context, tuples_in_flight_ + nb_tuples);
  if (reachable) {
    join_flights();
    reachable = may_reach_output_limit(context, nb_tuples);
  }
  const bool direct = reachable && nb_tuples > context.settings.max_output;
  const bool checked = reachable && !direct;

  // The flight beyond the last one in flight: no worker looks at it.
  Flight& flight = flights_[(oldest_ + in_flight_) % MAX_BATCHES_IN_FLIGHT];
  std::swap(flight.batch, next_batch_);
  flight.results.assign(direct ? 0 : flight.batch.chains.size(), AlignmentList{});
  flight.direct = direct;
  flight.checked = checked;
  flight.claims.resize(
      checked ? (flight.batch.chains.size() + CHAINS_PER_CLAIM - 1) / CHAINS_PER_CLAIM : 0);
  flight.context = &context;
  flight.sequences = sequences;
  flight.origin = origin;
  flight.min_score = results_.min_score.load(std::memory_order_relaxed);
  flight.next_chain = 0;
  flight.active = 0;
  flight.align_detected = 0;
  flight.score_bins.fill(0);
  tuples_in_flight_ += flight.batch.nb_tuples;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++in_flight_;
  }
  work_ready_.notify_all();
}

ChainPool::Claim ChainPool::claim() {
  for (int k = 0; k < in_flight_; ++k) {
    Flight& flight = flights_[(oldest_ + k) % MAX_BATCHES_IN_FLIGHT];
    if (flight.next_chain < flight.batch.chains.size()) return claim_from(flight);
  }
  return Claim{};
}

ChainPool::Claim ChainPool::claim_from(Flight& flight) {
  const std::size_t n = flight.batch.chains.size();
  const std::size_t from = flight.next_chain;
  flight.next_chain = flight.direct ? n : std::min(n, from + CHAINS_PER_CLAIM);
  return Claim{&flight, from, flight.next_chain};
}

void ChainPool::align_claim(const Claim& work, WorkerRecord& record, TupleStock& returned) {
  Flight& flight = *work.flight;
  ChainAligner aligner =
      flight.direct
          ? ChainAligner{results_, counters_, band_, &returned, &band_bytes_}
          : ChainAligner{record.results, record.counters, record.band, &returned,
                         &record.score_bytes};
  const std::vector<TupleList*>& chains = flight.batch.chains;
  ClaimRecord* kept = flight.checked ? &flight.claims[work.from / CHAINS_PER_CLAIM] : nullptr;
  for (std::size_t i = work.from; i < work.to; ++i) {
    prefetch_claimed(flight.sequences, flight.origin, chains, i, work.to);
    TupleList* chain = chains[i];
    if (kept != nullptr) kept->keep(*chain);
    if (!flight.direct) record.results.alignments = AlignmentList{};
    align_one(*flight.context, flight.sequences, flight.origin, chain, aligner);
    if (!flight.direct) flight.results[i] = record.results.alignments;
  }
}

void ChainPool::worker_main() {
  // The processor time of the whole thread, taken once at its end: a
  // reading costs a system call, too much for every claim.
  const int64_t begin = processor_clock();
  std::unique_ptr<WorkerRecord> record = std::make_unique<WorkerRecord>();
  TupleStock returned;
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    const Claim work = claim();
    if (work.flight == nullptr) {
      if (stop_) {
        worker_ticks_ += processor_clock() - begin;
        return;
      }
      if (!visit_lent_team(guard)) work_ready_.wait(guard);
      continue;
    }
    run_claim(work, *record, returned, guard);
  }
}

void ChainPool::run_claim(const Claim& work, WorkerRecord& record, TupleStock& returned,
                          std::unique_lock<std::mutex>& guard) {
  Flight& flight = *work.flight;
  ++flight.active;
  guard.unlock();
  if (!flight.direct) record.prepare(flight.min_score);
  align_claim(work, record, returned);
  guard.lock();
  if (flight.checked) {
    ClaimRecord& kept = flight.claims[work.from / CHAINS_PER_CLAIM];
    kept.score_bins = record.results.score_bins;
    kept.align_detected = record.counters.align_detected;
  } else if (!flight.direct) {
    flight.align_detected += record.counters.align_detected;
    for (std::size_t bin = 0; bin < flight.score_bins.size(); ++bin)
      add_events(flight.score_bins[bin], record.results.score_bins[bin]);
  }
  flight.returned.absorb(returned);
  --flight.active;
  if (complete(flight)) batch_done_.notify_all();
}

// The strand worker would only wait here: it aligns chains of the flight
// itself until none is left to take, then waits for the workers' last
// claims. A claim it runs is recorded like a worker's, so the flight's
// result is the same whoever aligned which chain.
void ChainPool::help_until_complete(Flight& flight, std::unique_lock<std::mutex>& guard) {
  while (!complete(flight)) {
    if (flight.next_chain < flight.batch.chains.size())
      run_claim(claim_from(flight), *helper_, helper_returned_, guard);
    else
      batch_done_.wait(guard);
  }
}

void ChainPool::take_over_oldest() {
  Flight& flight = flights_[oldest_];
  {
    // Once complete and out of the window of flights in flight, no worker
    // looks at the flight until it is queued again.
    std::unique_lock<std::mutex> guard(lock_);
    help_until_complete(flight, guard);
    oldest_ = (oldest_ + 1) % MAX_BATCHES_IN_FLIGHT;
    --in_flight_;
  }
  home_.absorb(flight.returned);
  if (flight.checked) {
    take_over_checked(flight);
  } else if (!flight.direct) {
    add_events(counters_.align_tested, static_cast<int64_t>(flight.batch.chains.size()));
    for (const AlignmentList& list : flight.results) append(results_.alignments, list);
    add_to_strand(flight.score_bins, flight.align_detected);
  }
  tuples_in_flight_ -= flight.batch.nb_tuples;
  flight.batch.chains.clear();
  flight.results.clear();
  std::vector<ClaimRecord>().swap(flight.claims);  // the copies go back at once
}

// Claim by claim in order: one aligned with the strand's present minimum
// score whose screens cannot make a live bin exceed the -O limit gives what
// aligning it on the strand's results gives; any other is aligned again
// there, from the blocks kept.
void ChainPool::take_over_checked(Flight& flight) {
  const std::size_t n = flight.batch.chains.size();
  for (std::size_t from = 0; from < n; from += CHAINS_PER_CLAIM) {
    const std::size_t to = std::min(n, from + CHAINS_PER_CLAIM);
    const ClaimRecord& claim = flight.claims[from / CHAINS_PER_CLAIM];
    if (results_.min_score.load(std::memory_order_relaxed) != flight.min_score ||
        may_reach_output_limit(*flight.context, claim)) {
      for (std::size_t i = from; i < to; ++i) {
        free_alignment_list(flight.results[i].head);
        align_again(flight, claim, i - from);
      }
      continue;
    }
    for (std::size_t i = from; i < to; ++i) append(results_.alignments, flight.results[i]);
    add_to_strand(claim.score_bins, claim.align_detected);
  }
  add_events(counters_.align_tested, static_cast<int64_t>(n));
}

// What chains aligned on a worker's records added to them, added to the
// strand's.
void ChainPool::add_to_strand(const std::array<int32_t, NB_SCORE_BINS>& score_bins,
                              int32_t align_detected) {
  counters_.align_detected += align_detected;
  for (std::size_t bin = 0; bin < results_.score_bins.size(); ++bin)
    add_events(results_.score_bins[bin], score_bins[bin]);
}

// Whether the claim's screens, added to the strand's bins, could make a bin
// above the minimum score exceed the -O limit.
bool ChainPool::may_reach_output_limit(const RunContext& context, const ClaimRecord& claim) const {
  const int64_t min_score = results_.min_score.load(std::memory_order_relaxed);
  for (std::size_t bin = 0; bin < claim.score_bins.size(); ++bin)
    if (claim.score_bins[bin] > 0 && (int64_t{1} << bin) - 1 > min_score &&
        int64_t{results_.score_bins[bin]} + claim.score_bins[bin] > context.settings.max_output)
      return true;
  return false;
}

// Chain k of the claim, rebuilt from its kept blocks, aligned on the
// strand's results (align_tested is counted by the take-over).
void ChainPool::align_again(const Flight& flight, const ClaimRecord& claim, std::size_t k) {
  TupleList* chain = create_tuple_list(&home_);
  Tuple** link = &chain->first;
  for (uint32_t b = k == 0 ? 0 : claim.chain_ends[k - 1]; b < claim.chain_ends[k]; ++b) {
    const ClaimRecord::Block& block = claim.blocks[b];
    *link = create_tuple(block.end, block.diag, block.size, &home_);
    link = &(*link)->next;
  }
  ChainAligner aligner{results_, counters_, band_, &home_, &band_bytes_};
  align_chain(*flight.context, flight.sequences, flight.origin, *chain, aligner);
  free_tuple_lists(chain, &home_);
}

// After the batches before it, in order, on the strand's results, like a
// direct batch; its processor time is the strand worker's.
// Its segments wait in the pool's queue when the batch cannot reach the
// -O limit with those waiting already (the queue is completed first
// otherwise), so that their extensions run many at once.
void ChainPool::align_inline(const RunContext& context, const SequencePair& sequences,
                             const ChainOrigin& origin) {
  join_flights();
  const int64_t nb_tuples = next_batch_.nb_tuples;
  const bool queued = !may_reach_output_limit(context, tuples_waiting_ + nb_tuples);
  if (!queued) complete_waiting();
  ChainAligner aligner{
      results_, counters_, band_, &home_, &band_bytes_, queued ? &waiting_ : nullptr};
  for (const TupleList* chain : next_batch_.chains) prefetch_chain(sequences, origin, *chain);
  for (TupleList* chain : next_batch_.chains) align_one(context, sequences, origin, chain, aligner);
  next_batch_.chains.clear();
  next_batch_.nb_tuples = 0;
  if (queued) tuples_waiting_ += nb_tuples;
  if (waiting_.size() >= WAITING_SEGMENTS) complete_waiting();
}

void ChainPool::complete_waiting() {
  ChainAligner aligner{results_, counters_, band_, &home_, &band_bytes_};
  waiting_.complete(aligner);
  tuples_waiting_ = 0;
}

void ChainPool::join_flights() {
  while (in_flight_ > 0) take_over_oldest();
}

void ChainPool::join() {
  join_flights();
  complete_waiting();
}

}  // namespace vesk
