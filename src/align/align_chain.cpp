// From chains of ungapped blocks to gapped alignments.
#include "align/align_chain.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>

#include "align/xdrop.h"
#include "core/alignment.h"
#include "core/cache_line.h"
#include "core/context.h"
#include "core/fatal.h"
#include "stats/low_complexity.h"

namespace vesk {

namespace {

// What the chain walk reads (the run's scoring and bounds, the two
// sequences of the strand search, the origin of the chain) and writes.
struct ChainWork {
  const RunContext& context;
  TupleList& chain;
  const uint8_t* query;
  int32_t m;
  const uint8_t* text;
  int32_t t;
  const ChainOrigin& origin;
  ChainAligner& aligner;
  BandParameters band;
  int32_t x_drop;
  TupleStock* stock;  // where freed tuples go (null: freed)
};

int32_t saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Tuple coordinates (ends exclusive): text from end - size to end; query
// from qend - size to qend, qend = end + diag_offset - diag.
int64_t tstart(const Tuple& tuple) { return static_cast<int64_t>(tuple.end) - tuple.size; }
int64_t tend(const Tuple& tuple) { return tuple.end; }
int64_t qend(const ChainWork& w, const Tuple& tuple) {
  return static_cast<int64_t>(tuple.end) + w.origin.diag_offset - tuple.diag;
}
int64_t qstart(const ChainWork& w, const Tuple& tuple) { return qend(w, tuple) - tuple.size; }

int32_t min_score(const ChainWork& w) {
  return w.aligner.results.min_score.load(std::memory_order_relaxed);
}

// sc(T): the ungapped score of the block.
int64_t block_score(const ChainWork& w, const Tuple& tuple) {
  return ungapped_score(w.context.scoring,
                        UngappedBlock{.a = w.query,
                                      .a_start = static_cast<int32_t>(qstart(w, tuple)),
                                      .b = w.text,
                                      .b_start = static_cast<int32_t>(tstart(tuple)),
                                      .length = tuple.size});
}

bool on_trivial_diagonal(const ChainWork& w, const Tuple& tuple) {
  return lies_on_trivial_diagonal(w.query, qstart(w, tuple), w.text, tstart(tuple));
}

// The band of a bridge from X to Y: it pairs positions with themselves
// only between two blocks of the trivial diagonal (see align/xdrop.h).
BandParameters band_between(const ChainWork& w, const Tuple& x, const Tuple& y) {
  BandParameters band = w.band;
  band.exclude_self_pairs = !(on_trivial_diagonal(w, x) && on_trivial_diagonal(w, y));
  return band;
}

// The band of an extension beyond the end block of a segment.
BandParameters band_beyond(const ChainWork& w, const Tuple& end_block) {
  BandParameters band = w.band;
  band.exclude_self_pairs = !on_trivial_diagonal(w, end_block);
  return band;
}

// Y (after X) is within reach when neither gap exceeds rho.
bool within_reach(const ChainWork& w, const Tuple& x, const Tuple& y) {
  return qstart(w, y) - qend(w, x) <= w.context.rho && tstart(y) - tend(x) <= w.context.rho;
}

// The gaps between X and a later Y on the query and on the text, and the
// stretches a bridge between them aligns (when neither gap is negative).
struct LinkGaps {
  int64_t gq, gt;
  Stretch query, text;
  bool bridged() const { return gq >= 0 && gt >= 0; }
};

LinkGaps link_gaps(const ChainWork& w, const Tuple& x, const Tuple& y) {
  const int64_t gq = qstart(w, y) - qend(w, x);
  const int64_t gt = tstart(y) - tend(x);
  return LinkGaps{gq, gt,
                  Stretch{w.query, static_cast<int32_t>(qend(w, x)), static_cast<int32_t>(gq)},
                  Stretch{w.text, static_cast<int32_t>(tend(x)), static_cast<int32_t>(gt)}};
}

// Link from X to a later Y, with gaps gq and gt on the query and the text:
// overlapping blocks (a negative gap) cost
//   min(gq, gt) max_cost + gap_open + |gq - gt| gap_extend;
// disjoint ones are bridged by the banded global alignment of the two gaps,
// pruned at -bound.
int64_t link_score(const ChainWork& w, const Tuple& x, const Tuple& y, const LinkGaps& gaps,
                   int64_t bound) {
  const ScoringSystem& scoring = w.context.scoring;
  const int64_t gq = gaps.gq, gt = gaps.gt;
  if (!gaps.bridged())
    return std::min(gq, gt) * scoring.max_cost + scoring.gap_open +
           (gq > gt ? gq - gt : gt - gq) * scoring.gap_extend;
  return xdrop_bridge(band_between(w, x, y), gaps.query, gaps.text, saturate(bound));
}

int64_t link_score(const ChainWork& w, const Tuple& x, const Tuple& y, int64_t bound) {
  return link_score(w, x, y, link_gaps(w, x, y), bound);
}

// link_score(w, x, y, bound) when it may exceed cut; otherwise cut itself
// or the link, whichever is computed: a bridge whose upper bound is at
// most cut is not run (most bridges of chance chains). A dead bridge
// (-bound) lies at most at cut too.
int64_t link_above(const ChainWork& w, const Tuple& x, const Tuple& y, int64_t bound, int64_t cut) {
  const LinkGaps gaps = link_gaps(w, x, y);
  const int64_t dead = std::max<int64_t>(-static_cast<int64_t>(saturate(bound)), MINUS_INFINITY);
  if (gaps.bridged() && dead <= cut && xdrop_bridge_bound(w.band, gaps.query, gaps.text) <= cut)
    return cut;
  return link_score(w, x, y, gaps, bound);
}

// Writes one tuple, its diagonal as stored, on standard error.
void print_tuple(const Tuple& tuple) {
  const int64_t end = tuple.end, diag = tuple.diag, size = tuple.size;
  std::fprintf(stderr, "\t tuple : [(%9ld,%9ld),(%9ld,%9ld)] \t diag : %9ld \t size : %9ld \n",
               static_cast<long>(end - diag - size), static_cast<long>(end - diag),
               static_cast<long>(end - size), static_cast<long>(end), static_cast<long>(diag),
               static_cast<long>(size));
}

// Cuts the overlap of X and a later Y out of both: with ov the larger
// overlap of the two sequences, Y keeps its end and loses ov at its start
// (size at least 0), X keeps its start and loses ov at its end (at most down
// to its start). A Y that ends before X begins on either sequence is
// reported and both are left unchanged.
void resolve_overlaps(const ChainWork& w, Tuple& x, Tuple& y) {
  if (qend(w, y) < qstart(w, x) || tend(y) < tstart(x)) {
    warning("negative tuple size in RESOLVE_OVERLAPS");
    print_tuple(x);
    print_tuple(y);
    std::fflush(nullptr);
    return;
  }
  if (qstart(w, y) >= qend(w, x) && tstart(y) >= tend(x)) return;
  const int64_t ov = std::max(qend(w, x) - qstart(w, y), tend(x) - tstart(y));
  y.size = static_cast<int32_t>(std::max<int64_t>(0, y.size - ov));
  const int64_t x_start = tstart(x);
  const int64_t x_size = x.size - ov;
  x.end = static_cast<int32_t>(x_size < 0 ? x_start : x.end - ov);
  x.size = static_cast<int32_t>(std::max<int64_t>(0, x_size));
}

// The banded extensions of the ends given (left, right: null for none),
// both at once when both are given.
void extend_banded(const SegmentEnds& ends, int32_t x_drop, ExtensionEnd* left,
                   ExtensionEnd* right) {
  if (left != nullptr && right != nullptr)
    return xdrop_extend_both_ends(ends.left_band, ends.left_a, ends.left_b, ends.right_band,
                                  ends.right_a, ends.right_b, x_drop, *left, *right);
  if (left != nullptr) left_xdrop_extend(ends.left_band, ends.left_a, ends.left_b, x_drop, *left);
  if (right != nullptr)
    right_xdrop_extend(ends.right_band, ends.right_a, ends.right_b, x_drop, *right);
}

// The segment first..last with its ends set up: the stretches and bands
// beyond them, and the greedy screens where a full chain_reach of room lies
// on both sequences (the other ends wait for their banded extensions).
SegmentEnds prepare_ends(const ChainWork& w, const Tuple& first, const Tuple& last) {
  const RunContext& context = w.context;
  const int32_t reach = context.chain_reach;
  const int32_t qs = static_cast<int32_t>(qstart(w, first));
  const int32_t ts = static_cast<int32_t>(tstart(first));
  const int32_t qe = static_cast<int32_t>(qend(w, last));
  const int32_t te = static_cast<int32_t>(tend(last));
  const int32_t la = std::min(reach, qs), lb = std::min(reach, ts);
  const int32_t ra = std::min(reach, std::max(0, w.m - qe)),
                rb = std::min(reach, std::max(0, w.t - te));
  SegmentEnds ends{.query = w.query,
                   .text = w.text,
                   .left_a = {w.query, qs, la},
                   .left_b = {w.text, ts, lb},
                   .right_a = {w.query, qe, ra},
                   .right_b = {w.text, te, rb},
                   .left_band = band_beyond(w, first),
                   .right_band = band_beyond(w, last),
                   .left = {0, qs, ts},   // best score, query start, text start
                   .right = {0, qe, te},  // best score, query end, text end
                   .greedy_left = la == reach && lb == reach,
                   .greedy_right = ra == reach && rb == reach};
  if (ends.greedy_left)
    left_greedy_extend(context.scoring, context.delta, ends.left_a, ends.left_b, w.x_drop,
                       ends.left, w.t, ends.left_band.exclude_self_pairs);
  if (ends.greedy_right)
    right_greedy_extend(context.scoring, context.delta, ends.right_a, ends.right_b, w.x_drop,
                        ends.right, ends.right_band.exclude_self_pairs);
  return ends;
}

// A segment with score S whose ends are extended (greedy screens or banded
// extensions): screened against the -O limit, the minimum score and the
// entropy filter, then recorded as an alignment with its full banded
// extensions, or dropped (its tuples freed).
void complete_segment(const RunContext& context, SegmentEnds& ends, int64_t score,
                      const ChainRun& run, const ChainOrigin& origin, ChainAligner& aligner) {
  ExtensionEnd& left = ends.left;
  ExtensionEnd& right = ends.right;
  const int64_t screen = score + left.best + right.best;
  apply_output_limit(context, aligner.results, saturate(screen));
  if (screen <= aligner.results.min_score.load(std::memory_order_relaxed) ||
      !entropy_passes(CodeRange{ends.query, left.a, right.a}, CodeRange{ends.text, left.b, right.b},
                      context.settings.entropy_min)) {
    free_tuples_between(run.chain, run.before, run.first, run.last, aligner.stock);
    return;
  }
  if (ends.greedy_left) left = ExtensionEnd{0, ends.left_a.anchor, ends.left_b.anchor};
  if (ends.greedy_right) right = ExtensionEnd{0, ends.right_a.anchor, ends.right_b.anchor};
  extend_banded(ends, context.settings.xdrop, ends.greedy_left ? &left : nullptr,
                ends.greedy_right ? &right : nullptr);
  create_alignment(AlignmentEnds{left.a, left.b, right.a, right.b},
                   saturate(score + left.best + right.best), run, origin,
                   aligner.results.alignments);
  aligner.counters.align_detected += 1;
}

// The segment first..last (preceded by before, or heading the chain) with
// its score S: extended at both ends, screened and recorded or dropped (see
// complete_segment); with a segment queue, the banded extensions wait in
// the queue, the segment cut out of its chain, and it is completed when the
// queue is.
void finalize_segment(ChainWork& w, Tuple* first, Tuple* last, Tuple* before, int64_t score) {
  SegmentEnds ends = prepare_ends(w, *first, *last);
  if (w.aligner.queue != nullptr) {
    (before != nullptr ? before->next : w.chain.first) = last->next;
    last->next = nullptr;
    return w.aligner.queue->push(w.context, ends, score, first, last, w.origin);
  }
  extend_banded(ends, w.x_drop, ends.greedy_left ? nullptr : &ends.left,
                ends.greedy_right ? nullptr : &ends.right);
  complete_segment(w.context, ends, score, ChainRun{w.chain, before, first, last}, w.origin,
                   w.aligner);
}

// Look-ahead before N (next) joins C (current) with the link b (link) and
// the score sN (next_score): among the tuples K (beyond) after N within
// reach of C, the first with sK > sN, bCK + sK > 0 and bCK > b + sN + bNK
// (bCK = link_beyond from C, bNK = link_next_beyond from N: going from C
// straight to K beats going through N) replaces everything between C and
// K, which is freed. Returns that K, or null when N should join.
Tuple* look_ahead(ChainWork& w, Tuple* current, Tuple* next, int64_t link, int64_t next_score) {
  Tuple* before_beyond = next;
  for (Tuple* beyond = next->next; beyond != nullptr && within_reach(w, *current, *beyond);
       before_beyond = beyond, beyond = beyond->next) {
    const int64_t beyond_score = block_score(w, *beyond);
    if (beyond_score <= next_score) continue;
    const int64_t link_beyond = link_score(w, *current, *beyond, beyond_score + w.x_drop);
    if (link_beyond + beyond_score <= 0) continue;
    const int64_t link_next_beyond = link_score(w, *next, *beyond, beyond_score + w.x_drop);
    if (link_beyond <= link + next_score + link_next_beyond) continue;
    resolve_overlaps(w, *current, *beyond);
    free_tuples_between(w.chain, current, next, before_beyond, w.stock);
    return beyond;
  }
  return nullptr;
}

}  // namespace

void SegmentQueue::push(const RunContext& context, const SegmentEnds& ends, int64_t score,
                        Tuple* first, Tuple* last, const ChainOrigin& origin) {
  context_ = &context;
  // The residues beyond the segment's ends, read when the queue is
  // completed: in the cache by then (the text is long, the segments
  // scattered on it).
  if (!ends.greedy_left)
    for (const Stretch* s : {&ends.left_a, &ends.left_b})
      __builtin_prefetch(s->sequence + std::max(0, s->anchor - 1 - CACHE_LINE));
  if (!ends.greedy_right)
    for (const Stretch* s : {&ends.right_a, &ends.right_b})
      __builtin_prefetch(s->sequence + s->anchor + CACHE_LINE);
  Waiting waiting{ends, score, first, last, origin};
  if (!ends.greedy_left) {
    waiting.left_job = static_cast<int32_t>(jobs_.size());
    jobs_.push_back(ExtensionJob{ends.left_band, ends.left_a, ends.left_b, -1, ends.left});
  }
  if (!ends.greedy_right) {
    waiting.right_job = static_cast<int32_t>(jobs_.size());
    jobs_.push_back(ExtensionJob{ends.right_band, ends.right_a, ends.right_b, +1, ends.right});
  }
  waiting_.push_back(waiting);
}

void SegmentQueue::complete(ChainAligner& aligner) {
  if (waiting_.empty()) return;
  xdrop_extend_many(jobs_, context_->settings.xdrop);
  for (Waiting& waiting : waiting_) {
    if (waiting.left_job >= 0)
      waiting.ends.left = jobs_[static_cast<std::size_t>(waiting.left_job)].end;
    if (waiting.right_job >= 0)
      waiting.ends.right = jobs_[static_cast<std::size_t>(waiting.right_job)].end;
    TupleList cut{nullptr, waiting.first};
    complete_segment(*context_, waiting.ends, waiting.score,
                     ChainRun{cut, nullptr, waiting.first, waiting.last}, waiting.origin, aligner);
  }
  waiting_.clear();
  jobs_.clear();
}

SegmentQueue::~SegmentQueue() {
  for (const Waiting& waiting : waiting_) free_tuple_chain(waiting.first);
}

// In the code: F = head, C = current, P = previous, N = next, K = beyond
// (the tuple after N), S = score, Sp = score_before, sN = next_score,
// sK = beyond_score, X = x_drop.
//
// The walk keeps the current segment F..C (P before C, Sp the score before
// C joined), its score S, and the candidate N after C. N joins when
// S + link(C, N) + sN > max(S, sN) (after the look-ahead); otherwise, in
// this order: back-off (N replaces C after P when Sp + sN + link(P, N) >=
// max(S, sN)), skip (K after N replaces N when S + sK + link(C, K) >=
// max(S, sK), bounded by sN + X), new segment (sN >= S: F..C is finalized
// when S > min_score), drop (sN <= min_score), lone block (N alone is
// finalized). Links to tuples beyond N are tried only within reach.
void align_chain(const RunContext& context, const SequencePair& sequences,
                 const ChainOrigin& origin, TupleList& chain, ChainAligner& aligner) {
  if (chain.first == nullptr) return;
  ChainWork w{context,
              chain,
              sequences.query,
              sequences.query_length,
              sequences.text,
              sequences.text_length,
              origin,
              aligner,
              BandParameters{&context.scoring, context.delta, aligner.band.data(),
                             static_cast<int32_t>(aligner.band.size()), BandKernel::Automatic,
                             true, &aligner.score_bytes()},
              context.settings.xdrop,
              aligner.stock};
  Tuple* head = chain.first;
  Tuple* current = head;
  Tuple* previous = nullptr;
  int64_t score = block_score(w, *current), score_before = 0;
  Tuple* next = current->next;
  while (next != nullptr) {
    const int64_t next_score = block_score(w, *next);
    // Only a link above the cut makes N join; a lower one is not used.
    const int64_t link = link_above(w, *current, *next, next_score + w.x_drop,
                                    std::max(score, next_score) - score - next_score);
    const int64_t total = score + link + next_score;
    if (total > std::max(score, next_score)) {
      if (Tuple* beyond = look_ahead(w, current, next, link, next_score)) {
        next = beyond;
        continue;
      }
      resolve_overlaps(w, *current, *next);
      previous = current, score_before = score, current = next, next = next->next, score = total;
      continue;
    }
    if (previous != nullptr && within_reach(w, *previous, *next)) {  // back-off
      const int64_t total_back =
          score_before + next_score + link_score(w, *previous, *next, next_score + w.x_drop);
      if (total_back >= std::max(score, next_score)) {
        resolve_overlaps(w, *previous, *next);
        free_tuples_between(chain, previous, current, current, w.stock);
        current = next, next = next->next, score = total_back;
        continue;
      }
    }
    Tuple* beyond = next->next;
    if (beyond != nullptr && within_reach(w, *current, *beyond)) {  // skip
      const int64_t beyond_score = block_score(w, *beyond);
      const int64_t total_skip =
          score + beyond_score + link_score(w, *current, *beyond, next_score + w.x_drop);
      if (total_skip >= std::max(score, beyond_score)) {
        resolve_overlaps(w, *current, *beyond);
        free_tuples_between(chain, current, next, next, w.stock);
        previous = current, score_before = score, current = beyond, next = beyond->next,
        score = total_skip;
        continue;
      }
    }
    if (next_score >= score) {  // new segment
      if (score > min_score(w))
        finalize_segment(w, head, current, nullptr, score);
      else
        free_tuples_between(chain, nullptr, head, current, w.stock);
      head = current = next, previous = nullptr, score = next_score, next = next->next;
    } else if (next_score <= min_score(w)) {  // drop
      free_tuples_between(chain, current, next, next, w.stock);
      next = current->next;
    } else {  // lone block
      finalize_segment(w, next, next, current, next_score);
      next = current->next;
    }
  }
  finalize_segment(w, head, current, nullptr, score);
}

bool output_limit_reachable(const RunContext& context, const StrandResults& results,
                            int64_t nb_tuples) {
  const int64_t min_score = results.min_score.load(std::memory_order_relaxed);
  int32_t fullest = 0;
  for (std::size_t bin = 0; bin < results.score_bins.size(); ++bin)
    if ((int64_t{1} << bin) - 1 > min_score) fullest = std::max(fullest, results.score_bins[bin]);
  return fullest + nb_tuples > context.settings.max_output;
}

// Bin of a score: its bit length (0 for a score <= 0); the top of bin k is
// 2^k - 1.
void apply_output_limit(const RunContext& context, StrandResults& results, int32_t score) {
  const int bin = score <= 0 ? 0 : std::bit_width(static_cast<uint32_t>(score));
  const int64_t top = (int64_t{1} << bin) - 1;
  if (results.score_bins[bin] < std::numeric_limits<int32_t>::max()) results.score_bins[bin] += 1;
  if (results.score_bins[bin] > context.settings.max_output &&
      results.min_score.load(std::memory_order_relaxed) < top) {
    std::fputc('\n', stderr);
    warning("-O limit reached => increasing score threshold");
    results.min_score.store(static_cast<int32_t>(top), std::memory_order_relaxed);
    std::fprintf(stderr, "the score threshold is now = %ld\n", static_cast<long>(top));
  }
}

// The first blocks of a chain, where the walk begins, on both sequences,
// and the text's line beyond each end, where an extension begins.
void prefetch_chain(const SequencePair& sequences, const ChainOrigin& origin,
                    const TupleList& chain) {
  constexpr int MAX_TUPLES = 4;
  const int64_t query_last = std::max<int64_t>(0, sequences.query_length - 1);
  int k = 0;
  for (const Tuple* t = chain.first; t != nullptr && k < MAX_TUPLES; t = t->next, ++k) {
    const int64_t start = static_cast<int64_t>(t->end) - t->size;
    // The query under the block: its first read (the block's score) missed
    // the cache for most chance chains (7 % of a genome pair's time).
    const int64_t query_end = static_cast<int64_t>(t->end) + origin.diag_offset - t->diag;
    __builtin_prefetch(sequences.query + std::clamp<int64_t>(query_end - t->size, 0, query_last));
    __builtin_prefetch(sequences.query + std::clamp<int64_t>(query_end - 1, 0, query_last));
    if (k == 0) __builtin_prefetch(sequences.text + std::max<int64_t>(0, start - CACHE_LINE));
    __builtin_prefetch(sequences.text + start);
    __builtin_prefetch(sequences.text + (static_cast<int64_t>(t->end) - 1));
    __builtin_prefetch(sequences.text +
                       std::min<int64_t>(sequences.text_length - 1, int64_t{t->end} + CACHE_LINE));
  }
}

void align_batch(const RunContext& context, const SequencePair& sequences,
                 const ChainOrigin& origin, TupleList* batch, ChainAligner& aligner) {
  while (batch != nullptr) {
    TupleList* chain = batch;
    batch = chain->next;
    chain->next = nullptr;
    count_event(aligner.counters.align_tested);
    align_chain(context, sequences, origin, *chain, aligner);
    free_tuple_lists(chain, aligner.stock);  // the emptied chain, with any tuple left in it
  }
}

}  // namespace vesk
