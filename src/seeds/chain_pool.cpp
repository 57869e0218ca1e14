#include "seeds/chain_pool.h"

#include <algorithm>
#include <limits>

#include "run/context.h"
#include "run/threads.h"

namespace vesk {

namespace {

constexpr int32_t COUNTER_LIMIT = std::numeric_limits<int32_t>::max();
constexpr unsigned STRAND_WORKERS = 2;  // the two strands of a chunk search at once
// Processors left to the strand workers per chain worker: the two strands
// share them, and the scans, bound by memory, lose more to busier
// neighbours than the chain workers gain beyond that.
constexpr unsigned PROCESSORS_PER_WORKER = 4;

// Adds to alignment an alignment event counter that stops at its largest value, as counting
// the events one by one would.
void add_count(int32_t& counter, int64_t amount) {
  counter = static_cast<int32_t>(std::min<int64_t>(COUNTER_LIMIT, counter + amount));
}

// Aligns one chain as a batch of its own (align_tested counted) and frees
// what is left of it.
void align_one(const RunContext& context, TupleList* chain, const uint8_t* query, int32_t m,
               const uint8_t* text, int32_t t, Feature& f, TupleStock& stock) {
  chain->next = nullptr;
  align_batch(context, chain, query, m, text, t, f, &stock);
}

// A worker's record mirrors what the chain walk reads of the Feature, as
// it was when the batch was queued, and starts its own list and counters.
void prepare_record(Feature& record, const Feature& f, int32_t min_score) {
  record.reverse = f.reverse;
  record.text_chunk = f.text_chunk;
  record.query_chunk = f.query_chunk;
  record.diag_offset = f.diag_offset;
  record.min_score.store(min_score, std::memory_order_relaxed);
  record.score_bins.fill(0);
  record.align_detected = 0;
}

void append(Feature& f, const AlignmentList& list) {
  if (list.head == nullptr) return;
  (f.ma_tail != nullptr ? f.ma_tail->next : f.ma_head) = list.head;
  f.ma_tail = list.tail;
}

}  // namespace

int default_chain_workers() {
  const unsigned processors = std::thread::hardware_concurrency();
  const unsigned left = processors > STRAND_WORKERS ? processors - STRAND_WORKERS : 0;
  return static_cast<int>(std::clamp<unsigned>(left / PROCESSORS_PER_WORKER, 1, MAX_CHAIN_WORKERS));
}

ChainPool::ChainPool(Feature& f, TupleStock& home, int nb_workers)
    : f_(f), home_(home), nb_workers_(std::clamp(nb_workers, 1, MAX_CHAIN_WORKERS)) {}

ChainPool::~ChainPool() {
  join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  f_.t_align += worker_ticks_;
}

BatchContents& ChainPool::next_batch() {
  next_batch_.chains.clear();
  next_batch_.nb_tuples = 0;
  return next_batch_;
}

// The -O rule raises min_score when a bin holds more than max_output
// alignments and its top lies above min_score; min_score never falls, so
// only those bins matter. Every finished segment of a chain takes at least
// one tuple and counts once in a bin, so no bin grows by more than the
// tuples aligned.
bool ChainPool::may_reach_output_limit(const RunContext& context, int64_t nb_tuples) const {
  const int64_t min_score = f_.min_score.load(std::memory_order_relaxed);
  int32_t fullest = 0;
  for (std::size_t bin = 0; bin < f_.score_bins.size(); ++bin)
    if ((int64_t{1} << bin) - 1 > min_score) fullest = std::max(fullest, f_.score_bins[bin]);
  return fullest + nb_tuples > context.settings.max_output;
}

void ChainPool::start(const RunContext& context, const uint8_t* query, int32_t m,
                      const uint8_t* text, int32_t t) {
  if (next_batch_.chains.empty()) return;
  if (next_batch_.chains.size() <= INLINE_CHAINS) return align_inline(context, query, m, text, t);
  if (workers_.empty())
    for (int w = 0; w < nb_workers_; ++w)
      workers_.push_back(start_thread([this]() { worker_main(); }));
  // A batch aligned on the Feature runs alone: the Feature is read below
  // and written by the merges.
  if (in_flight_ > 0 && newest().direct) join();
  if (in_flight_ == MAX_BATCHES_IN_FLIGHT) take_over_oldest();
  // The older batches are taken over until this one cannot reach the -O
  // limit with them; one that could reach it alone is aligned directly.
  const int64_t nb_tuples = next_batch_.nb_tuples;
  while (in_flight_ > 0 && may_reach_output_limit(context, tuples_in_flight_ + nb_tuples))
    take_over_oldest();
  const bool direct = may_reach_output_limit(context, nb_tuples);

  // The flight beyond the last one in flight: no worker looks at it.
  Flight& flight = flights_[(oldest_ + in_flight_) % MAX_BATCHES_IN_FLIGHT];
  std::swap(flight.batch, next_batch_);
  flight.results.assign(direct ? 0 : flight.batch.chains.size(), AlignmentList{});
  flight.direct = direct;
  flight.context = &context;
  flight.query = query;
  flight.m = m;
  flight.text = text;
  flight.t = t;
  flight.min_score = f_.min_score.load(std::memory_order_relaxed);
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
    const std::size_t n = flight.batch.chains.size();
    if (flight.next_chain >= n) continue;
    const std::size_t from = flight.next_chain;
    flight.next_chain = flight.direct ? n : std::min(n, from + CHAINS_PER_CLAIM);
    return Claim{&flight, from, flight.next_chain};
  }
  return Claim{};
}

void ChainPool::align_claim(const Claim& work, Feature& record, TupleStock& returned) {
  Flight& flight = *work.flight;
  for (std::size_t i = work.from; i < work.to; ++i) {
    TupleList* chain = flight.batch.chains[i];
    if (flight.direct) {
      align_one(*flight.context, chain, flight.query, flight.m, flight.text, flight.t, f_,
                returned);
      continue;
    }
    record.ma_head = record.ma_tail = nullptr;
    align_one(*flight.context, chain, flight.query, flight.m, flight.text, flight.t, record,
              returned);
    flight.results[i] = AlignmentList{record.ma_head, record.ma_tail};
  }
}

void ChainPool::worker_main() {
  // The processor time of the whole thread, taken once at its end: a
  // reading costs a system call, too much for every claim.
  const int64_t begin = processor_clock();
  std::unique_ptr<Feature> record = InitFeature();
  TupleStock returned;
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    const Claim work = claim();
    if (work.flight == nullptr) {
      if (stop_) {
        worker_ticks_ += processor_clock() - begin;
        return;
      }
      work_ready_.wait(guard);
      continue;
    }
    Flight& flight = *work.flight;
    ++flight.active;
    guard.unlock();
    if (!flight.direct) prepare_record(*record, f_, flight.min_score);
    align_claim(work, *record, returned);
    guard.lock();
    if (!flight.direct) {
      flight.align_detected += record->align_detected;
      for (std::size_t bin = 0; bin < flight.score_bins.size(); ++bin)
        add_count(flight.score_bins[bin], record->score_bins[bin]);
    }
    flight.returned.absorb(returned);
    --flight.active;
    if (complete(flight)) batch_done_.notify_all();
  }
}

void ChainPool::take_over_oldest() {
  Flight& flight = flights_[oldest_];
  {
    // Once complete and out of the window of flights in flight, no worker
    // looks at the flight until it is queued again.
    std::unique_lock<std::mutex> guard(lock_);
    batch_done_.wait(guard, [&]() { return complete(flight); });
    oldest_ = (oldest_ + 1) % MAX_BATCHES_IN_FLIGHT;
    --in_flight_;
  }
  home_.absorb(flight.returned);
  if (!flight.direct) {
    add_count(f_.align_tested, static_cast<int64_t>(flight.batch.chains.size()));
    for (const AlignmentList& list : flight.results) append(f_, list);
    f_.align_detected += flight.align_detected;
    for (std::size_t bin = 0; bin < f_.score_bins.size(); ++bin)
      add_count(f_.score_bins[bin], flight.score_bins[bin]);
  }
  tuples_in_flight_ -= flight.batch.nb_tuples;
  flight.batch.chains.clear();
  flight.results.clear();
}

// After the batches before it, in order, on the strand's record, like a
// direct batch; its processor time is the strand worker's.
void ChainPool::align_inline(const RunContext& context, const uint8_t* query, int32_t m,
                             const uint8_t* text, int32_t t) {
  join();
  for (TupleList* chain : next_batch_.chains)
    align_one(context, chain, query, m, text, t, f_, home_);
  next_batch_.chains.clear();
  next_batch_.nb_tuples = 0;
}

void ChainPool::join() {
  while (in_flight_ > 0) take_over_oldest();
}

}  // namespace vesk
