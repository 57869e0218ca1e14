// From chains of ungapped blocks to gapped alignments.
#include "align/align_chain.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>

#include "align/xdrop.h"
#include "core/alignment.h"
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
  int32_t X;
  TupleStock* stock;  // where freed tuples go (null: freed)
};

int32_t saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Tuple coordinates (ends exclusive): text from end - size to end; query
// from qend - size to qend, qend = end + diag_offset - diag.
int64_t tstart(const Tuple& T) { return static_cast<int64_t>(T.end) - T.size; }
int64_t tend(const Tuple& T) { return T.end; }
int64_t qend(const ChainWork& w, const Tuple& T) {
  return static_cast<int64_t>(T.end) + w.origin.diag_offset - T.diag;
}
int64_t qstart(const ChainWork& w, const Tuple& T) { return qend(w, T) - T.size; }

int32_t min_score(const ChainWork& w) {
  return w.aligner.results.min_score.load(std::memory_order_relaxed);
}

// sc(T): the ungapped score of the block.
int64_t block_score(const ChainWork& w, const Tuple& T) {
  return ungapped_score(w.context.scoring,
                        UngappedBlock{.a = w.query,
                                      .a_start = static_cast<int32_t>(qstart(w, T)),
                                      .b = w.text,
                                      .b_start = static_cast<int32_t>(tstart(T)),
                                      .length = T.size});
}

// Y (after X) is within reach when neither gap exceeds rho.
bool within_reach(const ChainWork& w, const Tuple& X, const Tuple& Y) {
  return qstart(w, Y) - qend(w, X) <= w.context.rho && tstart(Y) - tend(X) <= w.context.rho;
}

// Link from X to a later Y, with gaps gq and gt on the query and the text:
// overlapping blocks (a negative gap) cost
//   min(gq, gt) max_cost + gap_open + |gq - gt| gap_extend;
// disjoint ones are bridged by the banded global alignment of the two gaps,
// pruned at -bound.
int64_t link_score(const ChainWork& w, const Tuple& X, const Tuple& Y, int64_t bound) {
  const ScoringSystem& scoring = w.context.scoring;
  const int64_t gq = qstart(w, Y) - qend(w, X);
  const int64_t gt = tstart(Y) - tend(X);
  if (gq < 0 || gt < 0)
    return std::min(gq, gt) * scoring.max_cost + scoring.gap_open +
           (gq > gt ? gq - gt : gt - gq) * scoring.gap_extend;
  return xdrop_bridge(w.band,
                      Stretch{w.query, static_cast<int32_t>(qend(w, X)), static_cast<int32_t>(gq)},
                      Stretch{w.text, static_cast<int32_t>(tend(X)), static_cast<int32_t>(gt)},
                      saturate(bound));
}

// Writes one tuple, its diagonal as stored, on standard error.
void print_tuple(const Tuple& T) {
  const int64_t end = T.end, diag = T.diag, size = T.size;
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
void resolve_overlaps(const ChainWork& w, Tuple& X, Tuple& Y) {
  if (qend(w, Y) < qstart(w, X) || tend(Y) < tstart(X)) {
    warning("negative tuple size in RESOLVE_OVERLAPS");
    print_tuple(X);
    print_tuple(Y);
    std::fflush(nullptr);
    return;
  }
  if (qstart(w, Y) >= qend(w, X) && tstart(Y) >= tend(X)) return;
  const int64_t ov = std::max(qend(w, X) - qstart(w, Y), tend(X) - tstart(Y));
  Y.size = static_cast<int32_t>(std::max<int64_t>(0, Y.size - ov));
  const int64_t x_start = tstart(X);
  const int64_t x_size = X.size - ov;
  X.end = static_cast<int32_t>(x_size < 0 ? x_start : X.end - ov);
  X.size = static_cast<int32_t>(std::max<int64_t>(0, x_size));
}

// The segment first..last (preceded by before, or heading the chain) with
// its score S: extended at both ends (greedy screens where a full
// chain_reach of room lies on both sequences, banded otherwise), screened
// against the -O limit, the minimum score and the entropy filter, then
// recorded as an alignment with its full banded extensions, or dropped.
void finalize_segment(ChainWork& w, Tuple* first, Tuple* last, Tuple* before, int64_t S) {
  const RunContext& context = w.context;
  const int32_t L = context.chain_reach;
  const int32_t qs = static_cast<int32_t>(qstart(w, *first));
  const int32_t ts = static_cast<int32_t>(tstart(*first));
  const int32_t qe = static_cast<int32_t>(qend(w, *last));
  const int32_t te = static_cast<int32_t>(tend(*last));
  const int32_t la = std::min(L, qs), lb = std::min(L, ts);
  const int32_t ra = std::min(L, std::max(0, w.m - qe)), rb = std::min(L, std::max(0, w.t - te));
  const ScoringSystem& scoring = context.scoring;

  const Stretch left_a{w.query, qs, la}, left_b{w.text, ts, lb};
  const Stretch right_a{w.query, qe, ra}, right_b{w.text, te, rb};
  ExtensionEnd left{0, qs, ts};  // best, startA, startB
  const bool greedy_left = la == L && lb == L;
  if (greedy_left)
    left_greedy_extend(scoring, context.delta, left_a, left_b, w.X, left, w.t);
  else
    left_xdrop_extend(w.band, left_a, left_b, w.X, left);
  ExtensionEnd right{0, qe, te};  // best, endA, endB
  const bool greedy_right = ra == L && rb == L;
  if (greedy_right)
    right_greedy_extend(scoring, context.delta, right_a, right_b, w.X, right);
  else
    right_xdrop_extend(w.band, right_a, right_b, w.X, right);

  const int64_t screen = S + left.best + right.best;
  apply_output_limit(context, w.aligner.results, saturate(screen));
  if (screen <= min_score(w) ||
      !entropy_passes(w.query, left.a, right.a, w.text, left.b, right.b,
                      context.settings.entropy_min)) {
    free_tuples_between(w.chain, before, first, last, w.stock);
    return;
  }
  if (greedy_left) {
    left = ExtensionEnd{0, qs, ts};
    left_xdrop_extend(w.band, left_a, left_b, w.X, left);
  }
  if (greedy_right) {
    right = ExtensionEnd{0, qe, te};
    right_xdrop_extend(w.band, right_a, right_b, w.X, right);
  }
  create_alignment(AlignmentEnds{left.a, left.b, right.a, right.b},
                   saturate(S + left.best + right.best),
                   ChainRun{w.chain, before, first, last}, w.origin, w.aligner.results.alignments);
  w.aligner.counters.align_detected += 1;
}

// Look-ahead before N joins C (link b, score sN): among the tuples K after
// N within reach of C, the first with sK > sN, bCK + sK > 0 and
// bCK > b + sN + bNK (going from C straight to K beats going through N)
// replaces everything between C and K, which is freed. Returns that K, or
// null when N should join.
Tuple* look_ahead(ChainWork& w, Tuple* C, Tuple* N, int64_t b, int64_t sN) {
  Tuple* W = N;
  for (Tuple* K = N->next; K != nullptr && within_reach(w, *C, *K); W = K, K = K->next) {
    const int64_t sK = block_score(w, *K);
    if (sK <= sN) continue;
    const int64_t bCK = link_score(w, *C, *K, sK + w.X);
    if (bCK + sK <= 0) continue;
    const int64_t bNK = link_score(w, *N, *K, sK + w.X);
    if (bCK <= b + sN + bNK) continue;
    resolve_overlaps(w, *C, *K);
    free_tuples_between(w.chain, C, N, W, w.stock);
    return K;
  }
  return nullptr;
}

}  // namespace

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
                             static_cast<int32_t>(aligner.band.size())},
              context.settings.xdrop,
              aligner.stock};
  Tuple* F = chain.first;
  Tuple* C = F;
  Tuple* P = nullptr;
  int64_t S = block_score(w, *C), Sp = 0;
  Tuple* N = C->next;
  while (N != nullptr) {
    const int64_t sN = block_score(w, *N);
    const int64_t b = link_score(w, *C, *N, sN + w.X);
    const int64_t total = S + b + sN;
    if (total > std::max(S, sN)) {
      if (Tuple* K = look_ahead(w, C, N, b, sN)) {
        N = K;
        continue;
      }
      resolve_overlaps(w, *C, *N);
      P = C, Sp = S, C = N, N = N->next, S = total;
      continue;
    }
    if (P != nullptr && within_reach(w, *P, *N)) {  // back-off
      const int64_t total_back = Sp + sN + link_score(w, *P, *N, sN + w.X);
      if (total_back >= std::max(S, sN)) {
        resolve_overlaps(w, *P, *N);
        free_tuples_between(chain, P, C, C, w.stock);
        C = N, N = N->next, S = total_back;
        continue;
      }
    }
    Tuple* K = N->next;
    if (K != nullptr && within_reach(w, *C, *K)) {  // skip
      const int64_t sK = block_score(w, *K);
      const int64_t total_skip = S + sK + link_score(w, *C, *K, sN + w.X);
      if (total_skip >= std::max(S, sK)) {
        resolve_overlaps(w, *C, *K);
        free_tuples_between(chain, C, N, N, w.stock);
        P = C, Sp = S, C = K, N = K->next, S = total_skip;
        continue;
      }
    }
    if (sN >= S) {  // new segment
      if (S > min_score(w))
        finalize_segment(w, F, C, nullptr, S);
      else
        free_tuples_between(chain, nullptr, F, C, w.stock);
      F = C = N, P = nullptr, S = sN, N = N->next;
    } else if (sN <= min_score(w)) {  // drop
      free_tuples_between(chain, C, N, N, w.stock);
      N = C->next;
    } else {  // lone block
      finalize_segment(w, N, N, C, sN);
      N = C->next;
    }
  }
  finalize_segment(w, F, C, nullptr, S);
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
