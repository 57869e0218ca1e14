#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "align/align_chain.h"
#include "app/driver.h"
#include "core/context.h"
#include "core/strand.h"
#include "core/tuples.h"
#include "core/work_team.h"
#include "e2e/harness.h"
#include "seeds/chaining.h"
#include "seeds/scan.h"
#include "stats/chain_bounds.h"
#include "stats/gumbel.h"

namespace vesk {
namespace {

// The chaining distances of the default settings.
constexpr int32_t DEFAULT_RHO = 135;
constexpr int32_t DEFAULT_DELTA = 6;
constexpr int32_t SPAN12 = 12;
constexpr int32_t SPAN15 = 15;

using Block = std::tuple<int32_t, int32_t, int32_t>;  // end, diag, size
using Chain = std::vector<Block>;

Chain blocks_of(const TupleList& chain) {
  Chain blocks;
  for (const Tuple* t = chain.first; t != nullptr; t = t->next)
    blocks.emplace_back(t->end, t->diag, t->size);
  return blocks;
}

std::vector<Chain> chains_from(const TupleList* chain) {
  std::vector<Chain> chains;
  for (; chain != nullptr; chain = chain->next) chains.push_back(blocks_of(*chain));
  return chains;
}

std::vector<Chain> strand_chains(const ChainingState& state) {
  return chains_from(state.chain_head->next);
}

std::vector<uint8_t> random_codes(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> base(CODE_A, CODE_T);
  std::vector<uint8_t> codes(n);
  for (uint8_t& c : codes) c = static_cast<uint8_t>(base(rng));
  return codes;
}

std::vector<uint8_t> reverse_complement(const std::vector<uint8_t>& codes) {
  std::vector<uint8_t> reverse(codes.rbegin(), codes.rend());
  for (uint8_t& c : reverse) c = COMPLEMENT_CODE[c];
  return reverse;
}

// A text file of the given chunks, back to back.
SequenceData text_file(const std::vector<std::vector<uint8_t>>& chunks) {
  SequenceData file;
  file.filename = "text.fa";
  for (const std::vector<uint8_t>& chunk : chunks) {
    file.chunkstart.push_back(static_cast<int32_t>(file.data.size()));
    file.chunksize.push_back(static_cast<int32_t>(chunk.size()));
    file.chunkname.push_back("chunk" + std::to_string(file.nbchunks));
    file.data.insert(file.data.end(), chunk.begin(), chunk.end());
    ++file.nbchunks;
  }
  file.size = static_cast<int32_t>(file.data.size());
  return file;
}

// What the strand worker handed over at one hand-over point.
struct Observed {
  int32_t text_chunk = 0;
  int32_t position = 0;
  bool final = false;
  std::vector<Chain> batch;
  bool operator==(const Observed&) const = default;
};

struct Recorder {
  std::vector<Observed> seen;
  HandOverObserver observer() {
    return [this](const HandOver& h) {
      seen.push_back(Observed{h.text_chunk, h.position, h.final, chains_from(h.batch)});
    };
  }
  std::vector<Block> all_blocks() const {
    std::vector<Block> blocks;
    for (const Observed& o : seen)
      for (const Chain& chain : o.batch) blocks.insert(blocks.end(), chain.begin(), chain.end());
    return blocks;
  }
  std::size_t chain_count() const {
    std::size_t n = 0;
    for (const Observed& o : seen) n += o.batch.size();
    return n;
  }
};

// The records a strand worker hands to a strand search.
struct StrandRecords {
  StrandResults results;
  SearchCounters counters;
  StageTimes times;
  WorkCells band = make_band_buffer();
  ~StrandRecords() { free_alignment_list(results.alignments.head); }
};

StrandInput input_of(const std::vector<uint8_t>& sequence, int32_t length) {
  return StrandInput{sequence.data(), length, 0, 0};
}

class HitsTest : public ::testing::Test {
 protected:
  HitsTest() : f_(std::make_unique<StrandRecords>()) {
    set_bounds(DEFAULT_RHO, DEFAULT_DELTA);
    context_.dots = {0};  // no progress dots
  }
  void fresh_records() { f_ = std::make_unique<StrandRecords>(); }
  // The searches on the fixture's records.
  void search_text(const std::vector<uint8_t>& query, int32_t m, const SequenceData& text,
                   const HandOverObserver& observer = {}) {
    search_query_vs_text(context_, input_of(query, m), text, nullptr, f_->results, f_->counters,
                         f_->times, f_->band, observer, helpers_);
  }
  void search_forward(const std::vector<uint8_t>& sequence, int32_t n,
                      const HandOverObserver& observer = {}) {
    search_self_forward(context_, input_of(sequence, n), f_->results, f_->counters, f_->times,
                        f_->band, observer);
  }
  void search_reverse(const std::vector<uint8_t>& reverse, const std::vector<uint8_t>& sequence,
                      int32_t n, const HandOverObserver& observer = {}) {
    search_self_reverse(context_, input_of(reverse, n), sequence.data(), f_->results, f_->counters,
                        f_->times, f_->band, observer);
  }
  ChainingState chaining(const std::vector<uint8_t>& query, int32_t m) {
    return ChainingState(context_, SearchVariant::QueryVsText, input_of(query, m), f_->results,
                         f_->counters);
  }
  // Aligns a batch on the fixture's records, with the query-vs-text origin.
  void align(TupleList* batch, const std::vector<uint8_t>& query, int32_t m, const uint8_t* text,
             int32_t t) {
    ChainAligner aligner{f_->results, f_->counters, band_};
    align_batch(context_, SequencePair{query.data(), m, text, t}, ChainOrigin{0, 0, 0, m}, batch,
                aligner);
  }
  void set_bounds(int32_t rho, int32_t delta) {
    context_.rho = rho;
    context_.delta = delta;
    context_.chain_reach = rho + 1 + delta;
    context_.delta_shifts = delta_shift_order(delta);
  }
  void use_seeds(const std::vector<std::string>& patterns) {
    SeedTable& seeds = context_.settings.seeds;
    seeds = SeedTable{};
    seeds.patterns = patterns;
    seeds.nb_patterns = static_cast<int32_t>(patterns.size());
    setup_motifs(seeds);
  }
  int32_t& pos(ChainingState& s, int64_t diag) { return s.last_tuple_pos_with_diag[s.slot(diag)]; }
  Tuple* ptr(ChainingState& s, int64_t diag) {
    return s.last_tuple_ptr_with_diag.find(s.slot(diag));
  }

  RunContext context_;
  std::unique_ptr<StrandRecords> f_;
  TeamHelpers* helpers_ = nullptr;  // shared by search_text's band teams
  WorkCells band_ = make_band_buffer();
};

// Hand-made hits against a query of QUERY_LENGTH codes: diagonal e - q + QUERY_LENGTH.
constexpr int32_t QUERY_LENGTH = 1000;
constexpr int32_t D = QUERY_LENGTH;  // the diagonal of hits with q = e

struct ReachCase {
  const char* name;
  int32_t shift;  // diagonal of the first hit relative to the second one's
  int32_t gap;    // text distance between the two hit ends
  int32_t span;   // of both hits
  std::vector<Chain> expected;
};

class ReachTest : public HitsTest, public ::testing::WithParamInterface<ReachCase> {};

// Two hits, the second (e = 500) on diagonal D: whether and how they chain.
TEST_P(ReachTest, SecondHitChainsWithTheFirst) {
  const ReachCase& c = GetParam();
  std::vector<uint8_t> query(QUERY_LENGTH, CODE_A);
  ChainingState state = chaining(query, QUERY_LENGTH);
  begin_text_chunk(state, nullptr, 10000);
  const int32_t e2 = 500, e1 = e2 - c.gap;
  process_hit(state, e1, e1 + QUERY_LENGTH - (D + c.shift), c.span);
  process_hit(state, e2, e2 + QUERY_LENGTH - D, c.span);
  EXPECT_EQ(strand_chains(state), c.expected);
  EXPECT_EQ(f_->counters.chains_built, c.expected.empty() ? 0 : 1);
  EXPECT_EQ(f_->counters.single_hits, 2);
  EXPECT_EQ(pos(state, D), e2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReachTest,
    ::testing::Values(
        ReachCase{"ends20ApartMakeTwoBlocks", 0, 20, SPAN12, {{{480, D, 12}, {500, D, 12}}}},
        ReachCase{"ends13ApartMakeOneBlock", 0, 13, SPAN12, {{{500, D, 12 + 13}}}},
        ReachCase{"ends14ApartMakeTwoBlocks", 0, 14, SPAN12, {{{486, D, 12}, {500, D, 12}}}},
        ReachCase{"firstBlockHasTheSmallestSpan", 0, 20, SPAN15, {{{480, D, 12}, {500, D, 15}}}},
        ReachCase{"rhoApartInReach", 0, DEFAULT_RHO, SPAN12, {{{365, D, 12}, {500, D, 12}}}},
        ReachCase{"beyondRhoLone", 0, DEFAULT_RHO + 1, SPAN12, {}},
        // At rho on the text, the query side decides: one base closer on d0 - 1, farther on d0 + 1.
        ReachCase{
            "lowerNeighbourAtRho", -1, DEFAULT_RHO, SPAN12, {{{365, D - 1, 12}, {500, D, 12}}}},
        ReachCase{"upperNeighbourAtRhoOutOfReach", 1, DEFAULT_RHO, SPAN12, {}},
        ReachCase{
            "neighbourAtDelta", DEFAULT_DELTA, 20, SPAN12, {{{480, D + 6, 12}, {500, D, 12}}}},
        ReachCase{"neighbourBeyondDelta", DEFAULT_DELTA + 1, 20, SPAN12, {}}),
    [](const ::testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

TEST_F(HitsTest, HitInsideABlockOnlyCounts) {
  std::vector<uint8_t> query(QUERY_LENGTH, CODE_A);
  ChainingState state = chaining(query, QUERY_LENGTH);
  begin_text_chunk(state, nullptr, 10000);
  process_hit(state, 480, 480, SPAN12);
  process_hit(state, 493, 493, SPAN12);
  const std::vector<Chain> before = strand_chains(state);
  ASSERT_EQ(before, (std::vector<Chain>{{{493, D, 25}}}));
  process_hit(state, 490, 490, SPAN12);
  EXPECT_EQ(strand_chains(state), before);
  EXPECT_EQ(pos(state, D), 493);
  EXPECT_EQ(f_->counters.single_hits, 3);
  EXPECT_EQ(f_->counters.chains_built, 1);
}

// Recent hits on d0 - 1 and d0 + 1: the probe tries d0 - 1 first.
TEST_F(HitsTest, ProbeTriesTheLowerNeighbourFirst) {
  set_bounds(DEFAULT_RHO, 1);  // the two neighbours do not see each other
  std::vector<uint8_t> query(QUERY_LENGTH, CODE_A);
  ChainingState state = chaining(query, QUERY_LENGTH);
  begin_text_chunk(state, nullptr, 10000);
  process_hit(state, 480, 480 + QUERY_LENGTH - (D + 1), SPAN12);
  process_hit(state, 481, 481 + QUERY_LENGTH - (D - 1), SPAN12);
  process_hit(state, 500, 500, SPAN12);
  EXPECT_EQ(strand_chains(state), (std::vector<Chain>{{{481, D - 1, 12}, {500, D, 12}}}));
}

// -c 1: query and text agree everywhere except 8 transversions after the
// seed's end + 4; the right walk goes on through the dip (it stops only
// once S < -X - R) and ends at the last base.
class SingleHitTest : public HitsTest {
 protected:
  static constexpr int32_t HIT = 20;
  static constexpr int32_t LENGTH = HIT + 4 + 8 + 10;
  SingleHitTest() : query_(LENGTH, CODE_A), text_(LENGTH, CODE_A) {
    context_.settings.hit_criterion = 1;
    for (int32_t i = HIT + 4; i < HIT + 12; ++i) text_[i] = CODE_C;
    const auto& matrix = context_.scoring.matrix;
    score_ = (LENGTH - 8) * matrix[CODE_A][CODE_A] + 8 * matrix[CODE_A][CODE_C];
  }
  std::vector<uint8_t> query_, text_;
  int32_t score_ = 0;
};

TEST_F(SingleHitTest, ExtensionAboveMinScoreStartsAChain) {
  f_->results.min_score.store(score_ - 1);
  ChainingState state = chaining(query_, LENGTH);
  begin_text_chunk(state, text_.data(), LENGTH);
  process_hit(state, HIT, HIT, SPAN12);
  EXPECT_EQ(strand_chains(state), (std::vector<Chain>{{{LENGTH, LENGTH, LENGTH}}}));
  EXPECT_EQ(pos(state, LENGTH), LENGTH);  // the block end, not the hit's
  EXPECT_EQ(f_->counters.single_hit_tests, 1);
  EXPECT_EQ(f_->counters.single_hit_ext, 1);
  EXPECT_EQ(f_->counters.chains_built, 1);
  EXPECT_EQ(f_->counters.single_hits, 1);
}

TEST_F(SingleHitTest, ExtensionScoringExactlyMinScoreIsALoneHit) {
  f_->results.min_score.store(score_);
  ChainingState state = chaining(query_, LENGTH);
  begin_text_chunk(state, text_.data(), LENGTH);
  process_hit(state, HIT, HIT, SPAN12);
  EXPECT_TRUE(strand_chains(state).empty());
  EXPECT_EQ(pos(state, LENGTH), HIT);
  EXPECT_EQ(ptr(state, LENGTH), nullptr);
  EXPECT_EQ(f_->counters.single_hit_tests, 1);
  EXPECT_EQ(f_->counters.single_hit_ext, 0);
  EXPECT_EQ(f_->counters.chains_built, 0);
}

// Appends a hand-made chain of blocks (end, diag, size) to the strand's list.
void add_chain(ChainingState& state, const Chain& blocks) {
  TupleList* chain = create_tuple_list();
  state.chain_tail->next = chain;
  state.chain_tail = chain;
  state.chain_order.push_back(chain);
  Tuple** link = &chain->first;
  for (const auto& [end, diag, size] : blocks) {
    *link = create_tuple(end, diag, size);
    link = &(*link)->next;
  }
}

// Hand-over at c = 1000 with chain_reach 142: ready means every end < 858.
constexpr int32_t HAND_OVER_AT = 1000;
const Chain READY = {{800, D, 12}, {857, D, 12}};
const Chain NOT_READY = {{800, D, 12}, {858, D, 12}};

TEST_F(HitsTest, PeriodicPassTakesReadyChainsBeforeTheTail) {
  std::mt19937 rng(19);
  const std::vector<uint8_t> query = random_codes(rng, QUERY_LENGTH);
  const std::vector<uint8_t> text = random_codes(rng, QUERY_LENGTH);
  ChainingState state = chaining(query, QUERY_LENGTH);
  const Chain tail = {{100, D + 5, 12}};
  for (const Chain& c : {READY, NOT_READY, READY, tail}) add_chain(state, c);
  TupleList* batch = collect_ready_chains(state, HAND_OVER_AT, false);
  EXPECT_EQ(chains_from(batch), (std::vector<Chain>{READY, READY}));
  EXPECT_EQ(strand_chains(state), (std::vector<Chain>{NOT_READY, tail}));
  EXPECT_EQ(blocks_of(*state.chain_tail), tail);
  align(batch, query, QUERY_LENGTH, text.data(), QUERY_LENGTH);
  EXPECT_EQ(f_->counters.align_tested, 2);

  batch = collect_ready_chains(state, HAND_OVER_AT, true);
  EXPECT_EQ(chains_from(batch), (std::vector<Chain>{NOT_READY, tail}));
  EXPECT_EQ(state.chain_head->next, nullptr);
  EXPECT_EQ(state.chain_tail, state.chain_head);
  align(batch, query, QUERY_LENGTH, text.data(), QUERY_LENGTH);
  EXPECT_EQ(f_->counters.align_tested, 4);
}

TEST_F(HitsTest, BudgetOfNotReadyChainsEndsThePass) {
  for (const int not_ready : {HANDOVER_BUDGET - 1, HANDOVER_BUDGET}) {
    SCOPED_TRACE(not_ready);
    std::vector<uint8_t> query(QUERY_LENGTH, CODE_A);
    ChainingState state = chaining(query, QUERY_LENGTH);
    for (int i = 0; i < not_ready; ++i) add_chain(state, NOT_READY);
    add_chain(state, READY);
    add_chain(state, READY);  // the tail
    TupleList* batch = collect_ready_chains(state, HAND_OVER_AT, false);
    EXPECT_EQ(chains_from(batch).size(), not_ready < HANDOVER_BUDGET ? 1u : 0u);
    free_tuple_lists(batch);
  }
}

// A recent hit on d0 extends a block of chain B found through d0 + 1 while
// d0's tuple pointer designates a tuple of chain A. Once A is handed over
// and freed, the next hit on d0 must not follow that pointer (a
// use-after-free under AddressSanitizer).
TEST_F(HitsTest, HandedOverTuplesAreNeverFollowed) {
  set_bounds(3, 1);  // a short rho: a diagonal's last hit can outlive its last tuple's reach
  use_seeds({"#-----------#"});
  std::vector<uint8_t> query(QUERY_LENGTH, CODE_A);
  ChainingState state = chaining(query, QUERY_LENGTH);
  begin_text_chunk(state, nullptr, 10000);
  const int32_t span = context_.settings.seeds.span_min;
  auto hit = [&](int32_t e, int32_t diag) { process_hit(state, e, e + QUERY_LENGTH - diag, span); };
  hit(100, D + 1);  // lone
  hit(101, D);      // chain B: (100, D+1), (101, D)
  hit(103, D + 1);  // extends B's block on D+1
  hit(105, D - 1);  // lone
  hit(106, D + 1);
  hit(106, D);  // d0's last hit is too old: chain A through D-1: (105, D-1), (106, D)
  hit(109, D + 1);
  hit(110, D);  // found through D+1: extends B's block on D
  hit(111, D + 50);
  hit(112, D + 50);  // chain C, the tail
  ASSERT_EQ(strand_chains(state), (std::vector<Chain>{{{109, D + 1, 22}, {110, D, 22}},
                                                      {{105, D - 1, 13}, {106, D, 13}},
                                                      {{112, D + 50, 14}}}));
  ASSERT_EQ(pos(state, D), 110);
  ASSERT_EQ(ptr(state, D), state.chain_head->next->next->first->next);  // into chain A

  TupleList* batch = collect_ready_chains(state, 112, false);
  ASSERT_EQ(chains_from(batch), (std::vector<Chain>{{{105, D - 1, 13}, {106, D, 13}}}));
  EXPECT_EQ(ptr(state, D), nullptr);
  EXPECT_EQ(ptr(state, D - 1), nullptr);
  free_tuple_lists(batch);  // as the chain thread does once it has aligned it

  hit(112, D);  // d0's hit at 110 is in reach; its chain is started afresh
  EXPECT_EQ(
      strand_chains(state),
      (std::vector<Chain>{{{109, D + 1, 22}, {110, D, 22}}, {{112, D + 50, 14}}, {{112, D, 15}}}));
}

// The diagonals touched in a text chunk are reset at the next one; once
// the record is full, the whole tables are.
TEST_F(HitsTest, NextChunkResetsTheTouchedDiagonals) {
  for (const int32_t hits : {DIAG_USED_MAX - 1, DIAG_USED_MAX}) {
    SCOPED_TRACE(hits);
    const int32_t m = DIAG_USED_MAX + 100;
    std::vector<uint8_t> query(m, CODE_A);
    ChainingState state = chaining(query, m);
    begin_text_chunk(state, nullptr, m);
    for (int32_t i = 0; i < hits; ++i) process_hit(state, 20 + i, 20 + i, SPAN12);
    const int64_t untouched = m + 7;
    pos(state, untouched) = 5;  // as a hit the full record could not note
    begin_text_chunk(state, nullptr, m);
    EXPECT_EQ(pos(state, m), -1);
    EXPECT_EQ(ptr(state, m), nullptr);
    EXPECT_EQ(pos(state, untouched), hits < DIAG_USED_MAX ? 5 : -1);
  }
}

TEST_F(HitsTest, HandOverPointsEveryPeriodAndAtTheEnd) {
  struct Case {
    int32_t length;
    std::vector<std::pair<int32_t, bool>> points;
  };
  for (const Case& c :
       {Case{HANDOVER_PERIOD, {{0, false}, {HANDOVER_PERIOD, true}}},
        Case{HANDOVER_PERIOD + 1,
             {{0, false}, {HANDOVER_PERIOD, false}, {HANDOVER_PERIOD + 1, true}}}}) {
    SCOPED_TRACE(c.length);
    std::mt19937 rng(7);
    const std::vector<uint8_t> query = random_codes(rng, 200);
    const SequenceData text = text_file({random_codes(rng, static_cast<std::size_t>(c.length))});
    Recorder recorder;
    search_text(query, 200, text, recorder.observer());
    std::vector<std::pair<int32_t, bool>> points;
    for (const Observed& o : recorder.seen) points.emplace_back(o.position, o.final);
    EXPECT_EQ(points, c.points);
  }
}

// Progress is measured in text-file positions: after the last chunk all
// 80 dots of a one-strand run are out.
TEST_F(HitsTest, ProgressCoversTheWholeTextFile) {
  context_.settings.selected_chunk = 1;
  context_.settings.strand_mode = 1;
  std::mt19937 rng(3);
  const std::vector<uint8_t> query = random_codes(rng, 100);
  const SequenceData text = text_file({random_codes(rng, 1000), random_codes(rng, 3000)});
  Recorder recorder;
  ::testing::internal::CaptureStderr();
  search_text(query, 100, text, recorder.observer());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string(80, '.'));
  EXPECT_EQ(recorder.seen.back().text_chunk, 1);
}

// Forward self comparison of a sequence holding one 20-base block copied
// `distance` bases further on: pairs closer than -T are skipped, and a word
// is never paired with itself.
TEST_F(HitsTest, SelfForwardSkipsTandemsAndTheTrivialMatch) {
  struct Case {
    int32_t tandem, distance;
    bool found;
  };
  for (const Case& c : {Case{16, 16, false}, Case{16, 17, true}, Case{0, 16, true}}) {
    SCOPED_TRACE(testing::Message() << "-T " << c.tandem << ", copies " << c.distance << " apart");
    context_.settings.tandem = c.tandem;
    std::mt19937 rng(11);
    std::vector<uint8_t> sequence = random_codes(rng, 300);
    for (int32_t i = 0; i < 20; ++i) sequence[150 + c.distance + i] = sequence[150 + i];
    Recorder recorder;
    search_forward(sequence, 300, recorder.observer());
    const std::vector<Block> blocks = recorder.all_blocks();
    EXPECT_EQ(recorder.chain_count(), c.found ? 1u : 0u);
    for (const auto& [end, diag, size] : blocks) EXPECT_EQ(diag, c.distance);
    fresh_records();
  }
}

// Reverse self comparison: of the two mirror images of a reverse-complement
// copy, only the one whose text word lies left of the other is kept.
TEST_F(HitsTest, SelfReverseKeepsOneMirrorCopy) {
  constexpr int32_t n = 400, x = 100, y = 250, block = 20;
  std::mt19937 rng(5);
  std::vector<uint8_t> sequence = random_codes(rng, n);
  for (int32_t i = 0; i < block; ++i)
    sequence[y + i] = COMPLEMENT_CODE[sequence[x + block - 1 - i]];
  const std::vector<uint8_t> reverse = reverse_complement(sequence);
  Recorder recorder;
  search_reverse(reverse, sequence, n, recorder.observer());
  ASSERT_EQ(recorder.chain_count(), 1u);
  for (const auto& [end, diag, size] : recorder.all_blocks()) {
    EXPECT_EQ(diag, x + y + block);  // e - q + n, q = e - x + (n - y - block)
    EXPECT_GT(end, x);
    EXPECT_LT(end, y);  // the left copy (random flanks may lengthen it a little)
  }
}

// Patterns of span 0 or weight 0 make every pair of positions a hit; the
// search still ends, in every variant and under both hit criteria.
TEST_F(HitsTest, EmptyAndWeightlessPatternsAreHarmless) {
  use_seeds({"##", "", "--"});
  std::mt19937 rng(13);
  const std::vector<uint8_t> sequence = random_codes(rng, 120);
  const std::vector<uint8_t> reverse = reverse_complement(sequence);
  const SequenceData text = text_file({random_codes(rng, 90), random_codes(rng, 60)});
  for (const int32_t criterion : {1, 2}) {
    SCOPED_TRACE(criterion);
    context_.settings.hit_criterion = criterion;
    search_text(sequence, 120, text);
    search_forward(sequence, 120);
    search_reverse(reverse, sequence, 120);
    EXPECT_GT(f_->counters.single_hits, 0);
    EXPECT_EQ(f_->counters.align_tested, f_->counters.chains_built);
  }
}

// A random query and a random text into which pieces of the query are
// copied every `every` bases, 10 % of their bases left as the text's, so
// that chains are handed over at several periodic points; a random second
// text chunk of extra_chunk bases when it is not 0, and after it a third
// chunk of again_length bases made as the first when that is not 0.
struct SimilarPair {
  std::vector<uint8_t> query;
  SequenceData text;
};

SimilarPair similar_pair(uint32_t seed, int32_t query_length, int32_t text_length, int32_t piece,
                         int32_t every, int32_t extra_chunk, int32_t again_length = 0) {
  std::mt19937 rng(seed);
  SimilarPair pair;
  pair.query = random_codes(rng, query_length);
  std::uniform_int_distribution<int> start(0, query_length - piece);
  std::uniform_int_distribution<int> percent(0, 99);
  auto similar_text = [&](int32_t length) {
    std::vector<uint8_t> text = random_codes(rng, static_cast<std::size_t>(length));
    for (int32_t at = 1000; at + piece < length; at += every) {
      const int from = start(rng);
      for (int i = 0; i < piece; ++i)
        if (percent(rng) >= 10) text[at + i] = pair.query[from + i];
    }
    return text;
  };
  std::vector<std::vector<uint8_t>> chunks{similar_text(text_length)};
  if (extra_chunk != 0) chunks.push_back(random_codes(rng, extra_chunk));
  if (again_length != 0) chunks.push_back(similar_text(again_length));
  pair.text = text_file(chunks);
  return pair;
}

// A 20 kb query and a 60 kb text.
SimilarPair similar_pair(uint32_t seed) { return similar_pair(seed, 20000, 60000, 400, 1500, 0); }

using FoundAlignment = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t>;  // ranges, score

std::vector<FoundAlignment> alignments_of(const StrandResults& results) {
  std::vector<FoundAlignment> list;
  for (const Alignment* ma = results.alignments.head; ma != nullptr; ma = ma->next)
    list.emplace_back(ma->begin1, ma->end1, ma->begin2, ma->end2, ma->score);
  return list;
}

// The same search twice: the same batches at the same points, and the same
// alignments in the same order, whatever the timing of the chain threads.
TEST_F(HitsTest, BatchesAndAlignmentsArePureFunctionsOfTheInput) {
  const SimilarPair pair = similar_pair(17);
  std::vector<Recorder> runs(2);
  std::vector<std::vector<FoundAlignment>> alignments;
  for (Recorder& run : runs) {
    fresh_records();
    search_text(pair.query, 20000, pair.text, run.observer());
    EXPECT_EQ(static_cast<std::size_t>(f_->counters.align_tested), run.chain_count());
    EXPECT_EQ(f_->counters.chains_built, f_->counters.align_tested);
    alignments.push_back(alignments_of(f_->results));
    EXPECT_FALSE(alignments.back().empty());
  }
  EXPECT_EQ(runs[0].seen, runs[1].seen);
  EXPECT_EQ(alignments[0], alignments[1]);
  std::size_t periodic = 0;
  for (const Observed& o : runs[0].seen)
    if (!o.final) periodic += o.batch.size();
  EXPECT_GT(periodic, 10u);
}

// A text long enough for the banded scan, a short chunk scanned on one
// thread, then again a text long enough for the banded scan (which the
// bands scan anew after the one-thread scan).
SimilarPair long_similar_pair(uint32_t seed) {
  return similar_pair(seed, 30000, 400000, 600, 2500, 5000, 200000);
}

// The banded scan (several processors for the strand search) hands over
// the batches of the one-thread scan at the same points, in the same
// order, and gives the same alignments and counters; when its chaining
// disagrees with its probe, the chunk's work is undone and the one-thread
// scan gives them again.
TEST_F(HitsTest, BandedScanGivesTheOneThreadScan) {
  const SimilarPair pair = long_similar_pair(29);
  const int32_t m = 30000;
  context_.strand_processors = 1;
  Recorder one;
  search_text(pair.query, m, pair.text, one.observer());
  const std::vector<FoundAlignment> expected = alignments_of(f_->results);
  const SearchCounters counted = f_->counters;
  ASSERT_GT(expected.size(), 50u);
  ASSERT_GT(one.chain_count(), 1000u);
  // Windows of one hand-over period and of two, each with and without a
  // disagreement, and with helpers beside the band team.
  TeamHelpers two_helpers(2);
  struct Case {
    int32_t window;
    int64_t disagreement;
    TeamHelpers* helpers;
  };
  for (const Case& c : {Case{16384, -1, nullptr}, Case{16384, 5000, nullptr},
                        Case{32768, -1, nullptr}, Case{32768, 5000, nullptr},
                        Case{16384, -1, &two_helpers}, Case{32768, 5000, &two_helpers}}) {
    const auto [window, disagreement, helpers] = c;
    SCOPED_TRACE(testing::Message()
                 << window << " " << disagreement << " " << (helpers != nullptr));
    context_.strand_processors = 7;
    context_.banded_window = window;
    context_.banded_disagreement_at = disagreement;
    helpers_ = helpers;
    fresh_records();
    Recorder banded;
    search_text(pair.query, m, pair.text, banded.observer());
    if (disagreement < 0) {
      EXPECT_EQ(banded.seen, one.seen);
    } else {  // the hand-overs of the undone attempt, then the one-thread scan's
      EXPECT_GT(banded.seen.size(), one.seen.size());
    }
    EXPECT_EQ(alignments_of(f_->results), expected);
    EXPECT_EQ(f_->counters.single_hits, counted.single_hits);
    EXPECT_EQ(f_->counters.chains_built, counted.chains_built);
    EXPECT_EQ(f_->counters.align_tested, counted.align_tested);
    EXPECT_EQ(f_->counters.align_detected, counted.align_detected);
  }
  helpers_ = nullptr;
}

// The chain pool aligns the batches on several threads; the alignments,
// their order and the counters must be those of aligning every batch in
// turn on one thread (the pool has two workers here), also when the -O
// limit is reached on the way: within batches of more tuples than the
// limit (40: aligned on the strand's record itself), and within checked
// batches (150 and 300: each limit is reached twice, and the claims that
// could reach it are aligned again on the strand's record).
TEST_F(HitsTest, ChainPoolAlignsAsOneThreadWould) {
  const SimilarPair pair = similar_pair(23, 20000, 200000, 400, 1500, 0);
  const int32_t m = 20000;
  context_.strand_processors = 4;
  for (const int32_t max_output : {1000000, 40, 150, 300}) {
    SCOPED_TRACE(max_output);
    context_.settings.max_output = max_output;
    fresh_records();
    Recorder recorder;
    ::testing::internal::CaptureStderr();  // the -O warning
    search_text(pair.query, m, pair.text, recorder.observer());

    StrandRecords one;
    WorkCells band = make_band_buffer();
    ChainAligner aligner{one.results, one.counters, band};
    for (const Observed& o : recorder.seen) {
      TupleList* batch = nullptr;
      for (auto chain = o.batch.rbegin(); chain != o.batch.rend(); ++chain) {
        TupleList* list = create_tuple_list();
        Tuple** link = &list->first;
        for (const auto& [end, diag, size] : *chain) {
          *link = create_tuple(end, diag, size);
          link = &(*link)->next;
        }
        list->next = batch;
        batch = list;
      }
      align_batch(context_,
                  SequencePair{pair.query.data(), m, pair.text.data.data(), pair.text.size},
                  ChainOrigin{0, 0, 0, m}, batch, aligner);
    }
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.find("-O limit reached") != std::string::npos, max_output < 1000000);
    EXPECT_FALSE(alignments_of(one.results).empty());
    EXPECT_EQ(alignments_of(f_->results), alignments_of(one.results));
    EXPECT_EQ(f_->results.score_bins, one.results.score_bins);
    EXPECT_EQ(f_->results.min_score.load(), one.results.min_score.load());
    EXPECT_EQ(f_->counters.align_tested, one.counters.align_tested);
    EXPECT_EQ(f_->counters.align_detected, one.counters.align_detected);
  }
}

// End to end in-process: files loaded and the run context built as at
// start-up, one strand searched, its alignments inspected.
constexpr int32_t GENOME = 20000;
constexpr int32_t REGION = 600;

struct Span {
  int32_t begin1, end1, begin2, end2;
};

std::string complement_of(const std::string& dna) {
  std::string out(dna.rbegin(), dna.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return out;
}

// About 90% identity: one position in ten gets a random base.
std::string mutated(const std::string& dna, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out = dna;
  for (char& c : out)
    if (rng() % 10 == 0) c = "ACGT"[rng() % 4];
  return out;
}

class SearchTest : public ::testing::Test {
 protected:
  void load(const std::vector<std::string>& sequences) {
    Settings settings;
    for (std::size_t i = 0; i < sequences.size(); ++i)
      settings.files.push_back(
          dir_.write("s" + std::to_string(i) + ".fa", ">s\n" + sequences[i] + "\n"));
    settings.selected_chunk = 1;
    ::testing::internal::CaptureStderr();
    context_ = start_up(settings);
    ::testing::internal::GetCapturedStderr();
  }

  // The alignments of one strand of the first file's only sequence.
  std::vector<Span> search(bool reverse) {
    const RunContext& cx = *context_;
    const SequenceData& first = *cx.first_file;
    const StrandInput input{reverse ? cx.data_rev.data() : first.data.data(), first.chunksize[0],
                            reverse ? 1 : 0, 0};
    StrandRecords f;
    f.results.min_score.store(gumbel_min_score(cx.k, cx.lambda, input.length, cx.second_file->size,
                                               cx.settings.max_evalue));
    ::testing::internal::CaptureStderr();
    if (!cx.one_file_mode())
      search_query_vs_text(cx, input, *cx.second_file, nullptr, f.results, f.counters, f.times, f.band);
    else if (reverse)
      search_self_reverse(cx, input, first.data.data(), f.results, f.counters, f.times, f.band);
    else
      search_self_forward(cx, input, f.results, f.counters, f.times, f.band);
    ::testing::internal::GetCapturedStderr();
    std::vector<Span> spans;
    for (const Alignment* ma = f.results.alignments.head; ma != nullptr; ma = ma->next) {
      EXPECT_EQ(ma->reverse, input.reverse);
      spans.push_back(Span{ma->begin1, ma->end1, ma->begin2, ma->end2});
    }
    return spans;
  }

  test::TempDir dir_;
  std::unique_ptr<RunContext> context_;
};

// Whether one alignment covers most of the region at (begin1, begin2).
bool covers(const std::vector<Span>& spans, int32_t begin1, int32_t begin2) {
  constexpr int32_t SLACK = 60;
  for (const Span& s : spans)
    if (s.begin1 <= begin1 + SLACK && s.end1 >= begin1 + REGION - SLACK &&
        s.begin2 <= begin2 + SLACK && s.end2 >= begin2 + REGION - SLACK)
      return true;
  return false;
}

// Whether an alignment reaches into the region on the text side.
bool touches(const std::vector<Span>& spans, int32_t begin2) {
  for (const Span& s : spans)
    if (s.end2 > begin2 && s.begin2 < begin2 + REGION) return true;
  return false;
}

TEST_F(SearchTest, TwoFilesFindTheSharedRegionOnItsStrand) {
  constexpr int32_t qa = 5000, tb = 12000;
  for (const bool reverse_copy : {false, true}) {
    SCOPED_TRACE(reverse_copy ? "reverse-complement copy" : "forward copy");
    const std::string a = test::random_dna(GENOME, 1);
    std::string b = test::random_dna(GENOME, 2);
    const std::string region = a.substr(qa, REGION);
    b.replace(tb, REGION, mutated(reverse_copy ? complement_of(region) : region, 3));
    load({a, b});
    const std::vector<Span> right = search(reverse_copy);
    const std::vector<Span> wrong = search(!reverse_copy);
    EXPECT_TRUE(covers(right, reverse_copy ? GENOME - qa - REGION : qa, tb));
    EXPECT_FALSE(touches(wrong, tb));
  }
}

TEST_F(SearchTest, SelfComparisonFindsTheInnerCopy) {
  constexpr int32_t x = 4000, y = 13000;
  for (const bool reverse_copy : {false, true}) {
    SCOPED_TRACE(reverse_copy ? "reverse-complement copy" : "forward copy");
    std::string s = test::random_dna(GENOME, 4);
    const std::string region = s.substr(x, REGION);
    s.replace(y, REGION, mutated(reverse_copy ? complement_of(region) : region, 5));
    load({s});
    const std::vector<Span> right = search(reverse_copy);
    const std::vector<Span> wrong = search(!reverse_copy);
    // Forward: the later copy (text) against the earlier (query). Reverse:
    // the earlier copy (text) against the later one on the reverse strand.
    if (reverse_copy)
      EXPECT_TRUE(covers(right, GENOME - y - REGION, x));
    else
      EXPECT_TRUE(covers(right, x, y));
    EXPECT_FALSE(touches(wrong, x));
    EXPECT_FALSE(touches(wrong, y));
  }
}

}  // namespace
}  // namespace vesk
