#include "align/xdrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

std::vector<uint8_t> codes(const std::string& letters) {
  std::vector<uint8_t> out;
  for (char c : letters) out.push_back(static_cast<uint8_t>(LETTER_TO_CODE[static_cast<unsigned char>(c)]));
  return out;
}

std::string random_dna(std::mt19937& rng, int length) {
  std::string s;
  for (int k = 0; k < length; ++k) s += "ACGT"[rng() % 4];
  return s;
}

// A mutated copy: substitutions, insertions and deletions at about `rate`.
std::string mutate(std::mt19937& rng, const std::string& s, double rate) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::string out;
  for (char c : s) {
    const double x = u(rng);
    if (x < rate / 3) continue;
    if (x < 2 * rate / 3) out += "ACGT"[rng() % 4];
    out += (x < rate) ? "ACGT"[rng() % 4] : c;
  }
  return out;
}

constexpr int64_t DEAD = -(int64_t{1} << 50);

// Straightforward full-matrix DP with the recurrences of the banded
// operations, cells restricted to the offsets lo..hi of j - i (i over A,
// j over B, both counted from the anchor in the direction dir).
struct Reference {
  std::vector<std::vector<int64_t>> H, E;
  int64_t corner() const { return std::max(H.back().back(), E.back().back()); }
  int64_t best_h() const {
    int64_t best = 0;
    for (std::size_t i = 1; i < H.size(); ++i)
      for (std::size_t j = 1; j < H[i].size(); ++j) best = std::max(best, H[i][j]);
    return best;
  }
};

Reference reference_dp(const ScoringSystem& s, const uint8_t* A, int a, int LA, const uint8_t* B,
                       int b, int LB, int dir, int lo, int hi) {
  Reference r;
  r.H.assign(LA + 1, std::vector<int64_t>(LB + 1, DEAD));
  r.E = r.H;
  const auto at = [&](const uint8_t* seq, int anchor, int k) {
    return dir > 0 ? seq + anchor + k - 1 : seq + anchor - k;
  };
  r.H[0][0] = 0;
  for (int i = 0; i <= LA; ++i)
    for (int j = 0; j <= LB; ++j) {
      if (j - i < lo || j - i > hi || (i == 0 && j == 0)) continue;
      if (i > 0 && j > 0) {
        const uint8_t* x = at(A, a, i);
        const uint8_t* y = at(B, b, j);
        const int64_t pair = x == y ? DEAD : s.matrix[*x][*y];
        const int64_t from = std::max(r.H[i - 1][j - 1], r.E[i - 1][j - 1]);
        if (from > DEAD / 2 && pair > DEAD / 2) r.H[i][j] = from + pair;
      }
      int64_t e = DEAD;
      if (i > 0) e = std::max({e, r.H[i - 1][j] + s.gap_open, r.E[i - 1][j] + s.gap_extend});
      if (j > 0) e = std::max({e, r.H[i][j - 1] + s.gap_open, r.E[i][j - 1] + s.gap_extend});
      r.E[i][j] = e > DEAD / 2 ? e : DEAD;
    }
  return r;
}

int64_t as_cell(int64_t value) { return value < MINUS_INFINITY ? MINUS_INFINITY : value; }

class XdropTest : public testing::Test {
 protected:
  ScoringSystem scoring = default_scoring_system();
  std::vector<int32_t> buffer = std::vector<int32_t>(1 << 16, 0);
  BandParameters band(int32_t delta) {
    return BandParameters{&scoring, delta, buffer.data(), static_cast<int32_t>(buffer.size())};
  }
};

TEST_F(XdropTest, UngappedScoreSumsTextFirst) {
  const auto a = codes("ACGTAC"), b = codes("ACGAAC");
  EXPECT_EQ(ungapped_score(scoring, {a.data(), 0, b.data(), 0, 0}), 0);
  EXPECT_EQ(ungapped_score(scoring, {a.data(), 0, b.data(), 0, -3}), 0);
  EXPECT_EQ(ungapped_score(scoring, {a.data(), 1, b.data(), 1, 4}), 5 + 5 - 4 + 5);
  scoring.matrix[CODE_A][CODE_C] = 7;   // query A against text C
  scoring.matrix[CODE_C][CODE_A] = -2;  // text C against query A
  const auto query = codes("A"), text = codes("C");
  EXPECT_EQ(ungapped_score(scoring, {query.data(), 0, text.data(), 0, 1}), -2);
}

TEST_F(XdropTest, BridgeOfEmptySegments) {
  const auto a = codes("ACG"), b = codes("TTT");
  EXPECT_EQ(xdrop_bridge(band(6), {a.data(), 0, 0}, {b.data(), 0, 0}, 50), 0);
  EXPECT_EQ(xdrop_bridge(band(6), {a.data(), 0, 0}, {b.data(), 0, 3}, 50), -24);
  EXPECT_EQ(xdrop_bridge(band(6), {a.data(), 0, 3}, {b.data(), 0, 0}, 50), -24);
}

// With a generous bound nothing inside the rectangle is pruned, so the
// bridge is the best global path of the band.
TEST_F(XdropTest, BridgeIsBestPathOfTheBand) {
  std::mt19937 rng(7);
  struct Case { int la, lb, delta; };
  for (const Case c : {Case{1, 1, 0}, Case{1, 5, 1}, Case{12, 9, 2}, Case{20, 20, 3},
                       Case{15, 30, 4}, Case{40, 33, 6}, Case{8, 8, 12}}) {
    for (int round = 0; round < 5; ++round) {
      const std::string sa = random_dna(rng, c.la);
      const std::string sb = round % 2 ? mutate(rng, sa, 0.2).substr(0, c.lb) : random_dna(rng, c.lb);
      const auto a = codes("GG" + sa), b = codes("T" + sb);
      const int lb = static_cast<int>(sb.size());
      const int w = c.delta + 1;
      const Reference ref = reference_dp(scoring, a.data(), 2, c.la, b.data(), 1, lb, +1,
                                         std::min(0, lb - c.la) - w, std::max(0, lb - c.la) + w);
      EXPECT_EQ(xdrop_bridge(band(c.delta), {a.data(), 2, c.la}, {b.data(), 1, lb}, 1000000),
                as_cell(ref.corner()))
          << sa << " / " << sb << " delta " << c.delta;
    }
  }
}

// delta 0: a path that needs a gap of 5 lies outside the band -1..+1.
TEST_F(XdropTest, BridgeStaysInsideNarrowBand) {
  // Every pair of the diagonal is a transversion (-40); shifting by 5 pairs
  // CCCCC with CCCCC between two gaps of 5 (-39).
  const auto a = codes("AAAAACCCCC"), b = codes("CCCCCAAAAA");
  const Reference full = reference_dp(scoring, a.data(), 0, 10, b.data(), 0, 10, +1, -10, 10);
  const Reference narrow = reference_dp(scoring, a.data(), 0, 10, b.data(), 0, 10, +1, -1, 1);
  ASSERT_GT(full.corner(), narrow.corner());
  EXPECT_EQ(xdrop_bridge(band(0), {a.data(), 0, 10}, {b.data(), 0, 10}, 1000), narrow.corner());
}

// Both sides of the band are usable: one extra residue in either segment.
TEST_F(XdropTest, BridgeUsesBothSidesOfTheBand) {
  const std::string plain = "ACGTACGTAC", extra = "ACGTTACGTA";
  const int expected = 4 * 5 - 16 + 5 * 5 - 16;
  for (const auto& [x, y] : {std::pair{plain, extra}, std::pair{extra, plain}}) {
    const auto a = codes(x), b = codes(y);
    EXPECT_EQ(xdrop_bridge(band(0), {a.data(), 0, 10}, {b.data(), 0, 10}, 1000), expected) << x;
  }
}

TEST_F(XdropTest, DeadBridgeReturnsMinusBound) {
  const auto a = codes("AAAAAAAAAAAA"), b = codes("CCCCCCCCCCCC");
  EXPECT_EQ(xdrop_bridge(band(3), {a.data(), 0, 12}, {b.data(), 0, 12}, 10), -10);
}

// A bridge whose four band rows do not fit in the buffer is dead; it never
// writes past the buffer, and a buffer that just fits changes nothing.
TEST_F(XdropTest, BridgeNeverOverrunsTheBuffer) {
  std::mt19937 rng(3);
  const std::string sa = random_dna(rng, 10), sb = mutate(rng, sa, 0.1) + random_dna(rng, 20);
  const auto a = codes(sa), b = codes(sb);
  const int lb = static_cast<int>(sb.size());
  const int32_t delta = 2;
  const int32_t rows = 4 * ((lb - 10) + 2 * (delta + 1) + 1);
  const int32_t wide = xdrop_bridge(band(delta), {a.data(), 0, 10}, {b.data(), 0, lb}, 1000);
  constexpr int32_t CANARY = 0x5eed;
  for (const int32_t size : {rows, rows - 1, 12}) {
    std::vector<int32_t> small(rows + 16, CANARY);
    const BandParameters p{&scoring, delta, small.data(), size};
    const int32_t got = xdrop_bridge(p, {a.data(), 0, 10}, {b.data(), 0, lb}, 1000);
    EXPECT_EQ(got, size == rows ? wide : -1000) << size;
    EXPECT_TRUE(std::all_of(small.begin() + size, small.end(), [](int32_t v) { return v == CANARY; }))
        << size;
  }
}

// The bridge written plainly from its recurrences (64-bit values stored as
// clamped 32-bit cells, rows along the shorter segment, pruning at -bound
// after the H values of a row), to check every implementation against.
int64_t cell(int64_t v) {
  return std::clamp<int64_t>(v, MINUS_INFINITY, std::numeric_limits<int32_t>::max());
}

int64_t reference_bridge(const ScoringSystem& s, int32_t delta, int64_t buffer_size,
                         const uint8_t* A, int a, int LA, const uint8_t* B, int b, int LB,
                         int32_t bound) {
  const auto gap = [&](int64_t length) { return s.gap_open + (length - 1) * s.gap_extend; };
  if (LA <= 0 && LB <= 0) return 0;
  if (LA <= 0) return cell(gap(LB));
  if (LB <= 0) return cell(gap(LA));
  const int64_t dead = cell(-static_cast<int64_t>(bound));
  const bool rows_along_a = LA < LB;
  const uint8_t* R = rows_along_a ? A + a : B + b;
  const uint8_t* C = rows_along_a ? B + b : A + a;
  const int LR = std::min(LA, LB), LC = std::max(LA, LB);
  const int lo = -(delta + 1), hi = LC - LR + delta + 1, width = hi - lo + 1, centre = -lo;
  if (4 * static_cast<int64_t>(width) > buffer_size) return dead;
  std::vector<int64_t> H(width, MINUS_INFINITY), E(width, MINUS_INFINITY);
  for (int p = 0; p < width; ++p) {
    const int o = lo + p;
    if (o == 0) H[p] = 0;
    if (o > 0 && o <= LC) E[p] = cell(gap(o));
  }
  int live_lo = 0, live_hi = width - 1;
  for (int r = 1; r <= LR; ++r) {
    std::vector<int64_t> Hn(width, MINUS_INFINITY), En(width, MINUS_INFINITY);
    for (int p = live_lo; p <= live_hi; ++p) {
      const int c = r + lo + p;
      if (c < 1 || c > LC) continue;
      const uint8_t* x = R + r - 1;
      const uint8_t* y = C + c - 1;
      const int64_t score =
          x == y ? MINUS_INFINITY : rows_along_a ? s.matrix[*x][*y] : s.matrix[*y][*x];
      Hn[p] = cell(std::max(H[p], E[p]) + score);
    }
    const auto kill = [&](int p) { H[p] = E[p] = Hn[p] = En[p] = MINUS_INFINITY; };
    while (live_lo < centre && r - 1 + lo + live_lo >= 0 && Hn[live_lo] < dead && H[live_lo] < dead)
      kill(live_lo++);
    while (live_hi > centre && Hn[live_hi] < dead && H[live_hi] < dead) kill(live_hi--);
    if (live_lo == centre && live_hi == centre) return dead;
    for (int p = live_lo; p <= live_hi; ++p) {
      const int c = r + lo + p;
      if (c < 0 || c > LC) continue;
      int64_t e = MINUS_INFINITY;
      if (p + 1 < width) e = std::max({e, H[p + 1] + s.gap_open, E[p + 1] + s.gap_extend});
      if (p > 0) e = std::max({e, Hn[p - 1] + s.gap_open, En[p - 1] + s.gap_extend});
      En[p] = cell(e);
    }
    H = Hn;
    E = En;
  }
  const int corner = LC - LR - lo;
  return std::max(H[corner], E[corner]);
}

// Scoring systems the bridge must handle alike: the defaults; a skewed,
// asymmetric matrix with large scores; a pair score beyond what 32-bit
// cells are trusted with; free gap extension; free gaps (where a gap cell
// copies its neighbour, so that a neighbour wrongly kept alive shows).
std::vector<ScoringSystem> bridge_scorings() {
  std::vector<ScoringSystem> out(5, default_scoring_system());
  std::mt19937 rng(99);
  for (auto& row : out[1].matrix)
    for (int32_t& v : row) v = static_cast<int32_t>(rng() % 18001) - 9000;
  out[1].gap_open = -7000;
  out[1].gap_extend = -3000;
  out[2].matrix[CODE_G][CODE_T] = 1 << 29;
  out[2].matrix[CODE_T][CODE_G] = -(1 << 29);
  out[3].gap_extend = 0;
  out[4].gap_open = out[4].gap_extend = 0;
  return out;
}

// Random bridges against the plain recurrences, with every implementation:
// unrelated and related segments (some with codes beyond ACGT), gaps of
// very different lengths (bands wider than the 32-bit cells take), tight
// and loose bounds, self comparisons where the band crosses the diagonal of
// a residue against itself, and buffers that only just hold the band or not.
TEST_F(XdropTest, BridgeMatchesPlainRecurrences) {
  const std::vector<ScoringSystem> scorings = bridge_scorings();
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (int round = 0; round < 700; ++round) {
      const ScoringSystem& s = scorings[pick(8) < 4 ? 0 : 1 + pick(4)];
      const int32_t delta = pick(9);
      int la = pick(6) == 0 ? pick(4) : pick(90);
      int lb = pick(10) == 0 ? la + 400 + pick(300) : std::max(0, la + pick(2 * delta + 9) - delta - 4);
      if (pick(2) == 0) std::swap(la, lb);
      std::vector<uint8_t> A(la + 2 * 24), B(lb + 2 * 24);
      for (uint8_t& c : A) c = static_cast<uint8_t>(pick(20) == 0 ? pick(NB_CODES) : pick(4));
      const bool related = pick(3) == 0;
      for (std::size_t k = 0; k < B.size(); ++k)
        B[k] = related && k < A.size() && pick(5) != 0 ? A[k] : static_cast<uint8_t>(pick(4));
      const bool self = pick(6) == 0;
      const int a = 24, b = self ? 24 + pick(9) - 4 : 24;
      const uint8_t* Bp = self ? A.data() : B.data();
      if (self) lb = std::min(lb, static_cast<int>(A.size()) - b);
      const int32_t bounds[] = {1 + pick(300), pick(40), -pick(20), 1 << 24,
                                std::numeric_limits<int32_t>::max()};
      const int32_t bound = bounds[pick(8) < 4 ? 0 : pick(5)];
      const int64_t width = std::abs(la - lb) + 2 * (delta + 1) + 1;
      const int32_t size = pick(8) == 0 ? static_cast<int32_t>(4 * width - pick(2))
                                        : static_cast<int32_t>(buffer.size());
      const int64_t expected = reference_bridge(s, delta, size, A.data(), a, la, Bp, b, lb, bound);
      for (const BandKernel kernel :
           {BandKernel::Automatic, BandKernel::WideCells, BandKernel::Portable}) {
        const BandParameters p{&s, delta, buffer.data(), size, kernel};
        ASSERT_EQ(xdrop_bridge(p, {A.data(), a, la}, {Bp, b, lb}, bound), expected)
            << "seed " << seed << " round " << round << " kernel " << static_cast<int>(kernel)
            << " la " << la << " lb " << lb << " delta " << delta << " bound " << bound
            << " self " << self;
      }
    }
  }
}

// The AVX2 bridge looks the pair scores of a row residue up in a table of
// bytes when they all fit in one, and gathers them otherwise: scores at
// the two ends of a byte (127, -128) and just beyond (128, -129), in the
// row or the column of a residue, with lower-case codes (the upper half of
// the table) in the sequences or not, give what the plain recurrences give.
TEST_F(XdropTest, BridgeScoresAtTheEdgesOfAByte) {
  struct Edge {
    uint8_t x, y;
    int32_t score;
  };
  const std::vector<std::vector<Edge>> cases = {
      {{CODE_A, CODE_C, 127}, {CODE_C, CODE_A, -128}},
      {{CODE_G, CODE_G, 128}},
      {{CODE_T, CODE_A, -129}, {CODE_A, CODE_T, 127}},
      {{CODE_C, CODE_G + LOWER_CASE_OFFSET, 127}, {CODE_G + LOWER_CASE_OFFSET, CODE_C, -128}},
      {{CODE_T + LOWER_CASE_OFFSET, CODE_T, 128}},
  };
  std::mt19937 rng(11);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    ScoringSystem s = default_scoring_system();
    for (const Edge& e : cases[k]) s.matrix[e.x][e.y] = e.score;
    for (int round = 0; round < 300; ++round) {
      const int32_t delta = pick(7);
      const int la = pick(80), lb = std::max(0, la + pick(2 * delta + 3) - delta - 1);
      const bool lower = pick(2) == 0;
      std::vector<uint8_t> A(la + 48), B(lb + 48);
      for (auto* v : {&A, &B})
        for (uint8_t& c : *v)
          c = static_cast<uint8_t>(pick(4) + (lower && pick(3) == 0 ? LOWER_CASE_OFFSET : 0));
      const int32_t bound = pick(2) == 0 ? 1 + pick(300) : 1 << 24;
      const int64_t expected = reference_bridge(s, delta, static_cast<int64_t>(buffer.size()),
                                                A.data(), 24, la, B.data(), 24, lb, bound);
      for (const BandKernel kernel :
           {BandKernel::Automatic, BandKernel::WideCells, BandKernel::Portable}) {
        const BandParameters p{&s, delta, buffer.data(), static_cast<int32_t>(buffer.size()), kernel};
        ASSERT_EQ(xdrop_bridge(p, {A.data(), 24, la}, {B.data(), 24, lb}, bound), expected)
            << "case " << k << " round " << round << " kernel " << static_cast<int>(kernel);
      }
    }
  }
}

// The 16-bit bridge kernel at the ends of what it takes and just beyond
// (where it must give up or leave the band to the other kernels): pair
// scores of 63 and 64 (either sign), gap costs of 255 and 256, 200 and 201
// rows, bands of 32 and 33 positions, bounds at and beyond the real range,
// related and unrelated segments; each kernel gives what the plain
// recurrences give.
TEST_F(XdropTest, BridgeAtTheLimitsOfSixteenBitCells) {
  struct Limits {
    int32_t pair, gap_open, gap_extend, rows, delta, bound;
  };
  const std::vector<Limits> cases = {
      {63, -16, -4, 200, 14, 16384}, {-63, -16, -4, 200, 14, 16384},  {64, -16, -4, 120, 6, 75},
      {-64, -16, -4, 120, 6, 75},    {5, -255, -255, 150, 14, 16384}, {5, -256, -4, 150, 6, 100},
      {5, -16, -256, 150, 6, 100},   {5, -16, -4, 201, 6, 100},       {5, -16, -4, 40, 15, 100},
      {5, -16, -4, 199, 6, 16385},   {5, -16, -4, 100, 6, 1 << 20},   {63, -1, -1, 200, 14, 1},
  };
  std::mt19937 rng(17);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Limits& c = cases[k];
    ScoringSystem s = default_scoring_system();
    s.matrix[CODE_A][CODE_A] = c.pair;
    s.matrix[CODE_C][CODE_G] = -std::abs(c.pair);
    s.gap_open = c.gap_open;
    s.gap_extend = c.gap_extend;
    for (int round = 0; round < 40; ++round) {
      const int la = c.rows, lb = la + pick(4);
      std::vector<uint8_t> A(la + 48), B(lb + 48);
      const bool related = round % 2 == 0;
      for (uint8_t& x : A) x = static_cast<uint8_t>(pick(4));
      for (std::size_t j = 0; j < B.size(); ++j)
        B[j] = related && j < A.size() && pick(6) != 0 ? A[j] : static_cast<uint8_t>(pick(4));
      const int64_t expected = reference_bridge(s, c.delta, static_cast<int64_t>(buffer.size()),
                                                A.data(), 24, la, B.data(), 24, lb, c.bound);
      for (const BandKernel kernel :
           {BandKernel::Automatic, BandKernel::WideCells, BandKernel::Portable}) {
        const BandParameters p{&s, c.delta, buffer.data(), static_cast<int32_t>(buffer.size()),
                               kernel};
        ASSERT_EQ(xdrop_bridge(p, {A.data(), 24, la}, {B.data(), 24, lb}, c.bound), expected)
            << "case " << k << " round " << round << " kernel " << static_cast<int>(kernel);
      }
    }
  }
}

// Many bridges of the ordinary scoring (the 16-bit kernel's usual work)
// agree between the kernels: unrelated to nearly identical segments, bands
// of 1 to 33 positions, bounds that prune a little or a lot, lower-case
// codes, self comparisons; the pruning of a band's edges, which most
// bridges meet only a few times, is met here tens of thousands of times.
TEST_F(XdropTest, BridgeKernelsAgreeOnManyOrdinaryBridges) {
  std::mt19937 rng(23);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::vector<uint8_t> A(256), B(256);
  for (int round = 0; round < 20000; ++round) {
    const int identity = pick(5);  // out of 5: 0 unrelated .. 4 nearly identical
    for (std::size_t k = 0; k < A.size(); ++k) {
      A[k] = static_cast<uint8_t>(pick(4) + (pick(50) == 0 ? LOWER_CASE_OFFSET : 0));
      B[k] = pick(5) < identity ? A[k] : static_cast<uint8_t>(pick(4));
    }
    const int32_t delta = pick(13);
    const int la = pick(160), lb = std::max(0, la + pick(2 * delta + 1) - delta);
    const bool self = pick(10) == 0;
    const uint8_t* Bp = self ? A.data() : B.data();
    const int a = 64, b = self ? 64 + pick(9) - 4 : 64;
    const int32_t bound = 1 + pick(pick(2) == 0 ? 60 : 400);
    int32_t values[3];
    int k = 0;
    for (const BandKernel kernel :
         {BandKernel::Automatic, BandKernel::WideCells, BandKernel::Portable}) {
      const BandParameters p{&scoring, delta, buffer.data(), static_cast<int32_t>(buffer.size()),
                             kernel};
      values[k++] = xdrop_bridge(p, {A.data(), a, la}, {Bp, b, lb}, bound);
    }
    ASSERT_EQ(values[0], values[2]) << "round " << round << " la " << la << " lb " << lb;
    ASSERT_EQ(values[1], values[2]) << "round " << round << " la " << la << " lb " << lb;
  }
}

// The bridge's upper bound is the bridge without pruning (the plain
// recurrences with a bound that prunes nothing) wherever it is computed,
// and never below the bridge at any bound: related and unrelated
// stretches, bands up to the widest the bound takes and beyond, stretches
// up to its longest and beyond, codes beyond ACGT, self comparisons (whose
// excluded pairs only lower the bridge), scores up to a byte's and free
// gaps. Values near the 16-bit floor are only checked to be no lower.
TEST_F(XdropTest, BridgeBoundIsTheUnprunedBridge) {
  std::vector<ScoringSystem> scorings(4, default_scoring_system());
  std::mt19937 rng(41);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (auto& row : scorings[1].matrix)
    for (int32_t& v : row) v = pick(255) - 127;
  scorings[1].gap_open = -300;
  scorings[1].gap_extend = -100;
  scorings[2].gap_open = scorings[2].gap_extend = 0;
  scorings[3].gap_open = -1;
  scorings[3].gap_extend = 0;
  int computed = 0, unknown = 0;
  std::vector<uint8_t> A(700), B(700);
  for (int round = 0; round < 6000; ++round) {
    const ScoringSystem& s = scorings[static_cast<std::size_t>(pick(8) < 5 ? 0 : 1 + pick(3))];
    const int identity = pick(5);  // out of 5
    const bool odd_codes = pick(10) == 0;
    for (std::size_t k = 0; k < A.size(); ++k) {
      A[k] = static_cast<uint8_t>(odd_codes && pick(100) == 0 ? 4 + pick(NB_CODES - 4) : pick(4));
      B[k] = pick(5) < identity ? A[k] : static_cast<uint8_t>(pick(4));
    }
    const int32_t delta = pick(18);
    const int la = pick(12) == 0 ? 250 + pick(20) : pick(6) == 0 ? pick(3) : pick(160);
    const int lb = std::max(0, la + pick(2 * delta + 9) - delta - 4);
    const bool self = pick(10) == 0;
    const uint8_t* Bp = self ? A.data() : B.data();
    const int a = 64, b = self ? 64 + pick(9) - 4 : 64;
    const BandParameters p{&s, delta, buffer.data(), static_cast<int32_t>(buffer.size()),
                           pick(20) == 0 ? BandKernel::Portable : BandKernel::Automatic};
    const int32_t upper = xdrop_bridge_bound(p, {A.data(), a, la}, {Bp, b, lb});
    const std::string where = "round " + std::to_string(round) + " la " + std::to_string(la) +
                              " lb " + std::to_string(lb) + " delta " + std::to_string(delta);
    if (upper == std::numeric_limits<int32_t>::max()) {
      ++unknown;
    } else {
      ++computed;
      const int64_t unpruned =
          reference_bridge(s, delta, static_cast<int64_t>(buffer.size()), A.data(), a, la, Bp, b,
                           lb, std::numeric_limits<int32_t>::max());
      if (!self && unpruned > -16000) {
        ASSERT_EQ(upper, unpruned) << where;
      }
      ASSERT_GE(upper, std::min<int64_t>(unpruned, -16000)) << where;
    }
    for (const int32_t bound : {1 + pick(60), 1 + pick(400), std::numeric_limits<int32_t>::max()})
      ASSERT_LE(xdrop_bridge(p, {A.data(), a, la}, {Bp, b, lb}, bound),
                std::max<int64_t>(upper, -static_cast<int64_t>(bound)))
          << where << " bound " << bound;
  }
  EXPECT_GT(computed, 3000);
  EXPECT_GT(unknown, 300);  // long stretches, wide bands, odd codes, the portable kernel
}

struct Outcome {
  int32_t best, first, second;
  bool operator==(const Outcome&) const = default;
};

enum class Kind { RightXdrop, LeftXdrop, RightGreedy, LeftGreedy };

// Runs one extension with best = 0 and the positions at the anchor.
Outcome extend(Kind kind, const BandParameters& p, const uint8_t* A, int32_t a, int32_t LA,
               const uint8_t* B, int32_t b, int32_t LB, int32_t X) {
  ExtensionEnd end{0, a, b};
  const Stretch sa{A, a, LA}, sb{B, b, LB};
  switch (kind) {
    case Kind::RightXdrop: right_xdrop_extend(p, sa, sb, X, end); break;
    case Kind::LeftXdrop: left_xdrop_extend(p, sa, sb, X, end); break;
    case Kind::RightGreedy:
      right_greedy_extend(*p.scoring, p.delta, sa, sb, X, end, p.exclude_self_pairs);
      break;
    case Kind::LeftGreedy:
      left_greedy_extend(*p.scoring, p.delta, sa, sb, X, end, INT32_MAX, p.exclude_self_pairs);
      break;
  }
  return Outcome{end.best, end.a, end.b};
}

TEST_F(XdropTest, AllMismatchExtensionChangesNothing) {
  const auto a = codes(std::string(40, 'A')), b = codes(std::string(40, 'C'));
  for (Kind kind : {Kind::RightXdrop, Kind::LeftXdrop, Kind::RightGreedy, Kind::LeftGreedy})
    EXPECT_EQ(extend(kind, band(4), a.data(), 20, 20, b.data(), 20, 20, 25), (Outcome{0, 20, 20}))
        << static_cast<int>(kind);
}

// With a huge X the extension finds the best cell of the band, and the
// reported end is a cell with that score.
TEST_F(XdropTest, ExtensionsFindBestCellOfTheBand) {
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    const int delta = round % 5;
    const std::string core = random_dna(rng, 10 + round);
    const std::string sa = random_dna(rng, 3) + core + random_dna(rng, 3);
    const std::string sb = random_dna(rng, 2) + mutate(rng, core, 0.25) + random_dna(rng, 4);
    const auto A = codes(sa), B = codes(sb);
    const int la = static_cast<int>(sa.size()), lb = static_cast<int>(sb.size());
    const int w = delta + 1;
    {
      const Outcome o = extend(Kind::RightXdrop, band(delta), A.data(), 0, la, B.data(), 0, lb, 1 << 20);
      const Reference ref = reference_dp(scoring, A.data(), 0, la, B.data(), 0, lb, +1, -w, w);
      EXPECT_EQ(o.best, ref.best_h()) << sa << " / " << sb;
      if (o.best > 0) {
        EXPECT_EQ(ref.H[o.first][o.second], o.best);
      }
    }
    {
      const Outcome o = extend(Kind::LeftXdrop, band(delta), A.data(), la, la, B.data(), lb, lb, 1 << 20);
      const Reference ref = reference_dp(scoring, A.data(), la, la, B.data(), lb, lb, -1, -w, w);
      EXPECT_EQ(o.best, ref.best_h()) << sa << " / " << sb;
      if (o.best > 0) {
        EXPECT_EQ(ref.H[la - o.first][lb - o.second], o.best);
      }
    }
  }
}

TEST_F(XdropTest, ExtensionStopsAtBestCellBeforeJunk) {
  const std::string sa = "TTACGTACGTAC" + std::string(14, 'G');
  const std::string sb = "GACGTACGTAC" + std::string(15, 'T');
  const auto A = codes(sa), B = codes(sb);
  const int32_t la = static_cast<int32_t>(sa.size()), lb = static_cast<int32_t>(sb.size());
  // Right from (2, 1): "ACGTACGTAC" matches (10 residues).
  EXPECT_EQ(extend(Kind::RightXdrop, band(3), A.data(), 2, la - 2, B.data(), 1, lb - 1, 25),
            (Outcome{50, 12, 11}));
  // Left from (12, 11): the same ten residues, mirrored.
  EXPECT_EQ(extend(Kind::LeftXdrop, band(3), A.data(), 12, 12, B.data(), 11, 11, 25),
            (Outcome{50, 2, 1}));
}

// Random end extensions with the 16-bit kernel and with the 64-bit loops,
// one at a time and both ends of a segment at once: the same best and the
// same cell. Related and unrelated stretches, codes
// beyond ACGT, self comparisons, a best that does not start at 0, and the
// limits of the kernel on both sides (pair scores of 63 and 64, gap costs
// of 255 and 256, 200 rows and more, bands of 16 positions and more,
// thresholds and bests far below 0), where it must leave the work to the
// loops.
TEST_F(XdropTest, ExtensionKernelMatchesPortableLoops) {
  std::vector<ScoringSystem> scorings(5, default_scoring_system());
  scorings[1].matrix[CODE_A][CODE_A] = 63;
  scorings[1].matrix[CODE_C][CODE_G] = -63;
  scorings[2].matrix[CODE_G][CODE_G] = 64;
  scorings[2].matrix[CODE_T][CODE_C] = -64;
  scorings[3].gap_open = -255;
  scorings[3].gap_extend = -1;
  scorings[4].gap_open = -256;
  scorings[4].gap_extend = 0;
  constexpr int SIZE = 600;
  for (const uint32_t seed : {21u, 22u, 23u}) {
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (int round = 0; round < 1500; ++round) {
      const ScoringSystem& s = scorings[pick(2) == 0 ? 0 : pick(5)];
      std::vector<uint8_t> A(SIZE), B(SIZE);
      const bool other_codes = pick(4) == 0;
      for (uint8_t& c : A) c = static_cast<uint8_t>(other_codes && pick(8) == 0 ? pick(NB_CODES) : pick(4));
      const bool related = pick(2) == 0;
      for (int k = 0; k < SIZE; ++k) B[k] = related && pick(5) != 0 ? A[k] : static_cast<uint8_t>(pick(4));
      const bool self = pick(6) == 0;
      const uint8_t* Bp = self ? A.data() : B.data();
      const bool right = pick(2) == 0;
      const int la = pick(8) == 0 ? 150 + pick(120) : pick(150), lb = pick(8) == 0 ? 150 + pick(120) : pick(150);
      // Room for up to 270 residues on the side extended, 150 on the other.
      const auto anchor = [&] { return right ? 155 + pick(170) : 285 + pick(160); };
      const int a = anchor();
      const int b = self ? a + pick(9) - 4 : anchor();
      const int32_t xs[] = {1 + pick(60), 1 << 20, 16000 + pick(1000)};
      const int32_t X = xs[pick(8) < 6 ? 0 : pick(3)];
      const int32_t bests[] = {0, pick(40) - 10, -20000};
      const int32_t best = bests[pick(8) < 6 ? 0 : pick(3)];
      const int32_t delta = pick(9);
      std::vector<Outcome> outcomes;
      for (const BandKernel kernel :
           {BandKernel::Automatic, BandKernel::WideCells, BandKernel::Portable}) {
        const BandParameters p{&s, delta, buffer.data(), static_cast<int32_t>(buffer.size()), kernel};
        ExtensionEnd end{best, a, b};
        if (right)
          right_xdrop_extend(p, {A.data(), a, la}, {Bp, b, lb}, X, end);
        else
          left_xdrop_extend(p, {A.data(), a, la}, {Bp, b, lb}, X, end);
        outcomes.push_back(Outcome{end.best, end.a, end.b});
      }
      ASSERT_EQ(outcomes[0], outcomes[1])
          << "seed " << seed << " round " << round << " right " << right << " a " << a << " b "
          << b << " la " << la << " lb " << lb << " delta " << delta << " X " << X << " best "
          << best << " self " << self;
      // Both ends of a segment at once, this extension on its side and one
      // of other lengths on the other, as one at a time with the loops.
      const int other_la = pick(150), other_lb = pick(150);
      const Stretch sa{A.data(), a, la}, sb{Bp, b, lb};
      const Stretch oa{A.data(), a, other_la}, ob{Bp, b, other_lb};
      const Stretch& left_a = right ? oa : sa;
      const Stretch& left_b = right ? ob : sb;
      const Stretch& right_a = right ? sa : oa;
      const Stretch& right_b = right ? sb : ob;
      BandParameters p{&s, delta, buffer.data(), static_cast<int32_t>(buffer.size())};
      ExtensionEnd both_left{best, a, b}, both_right{best, a, b};
      xdrop_extend_both_ends(p, left_a, left_b, p, right_a, right_b, X, both_left, both_right);
      p.kernel = BandKernel::Portable;
      ExtensionEnd one_left{best, a, b}, one_right{best, a, b};
      left_xdrop_extend(p, left_a, left_b, X, one_left);
      right_xdrop_extend(p, right_a, right_b, X, one_right);
      ASSERT_EQ((Outcome{both_left.best, both_left.a, both_left.b}),
                (Outcome{one_left.best, one_left.a, one_left.b}))
          << "both ends, left: seed " << seed << " round " << round;
      ASSERT_EQ((Outcome{both_right.best, both_right.a, both_right.b}),
                (Outcome{one_right.best, one_right.a, one_right.b}))
          << "both ends, right: seed " << seed << " round " << round;
    }
  }
}

// Batches of end extensions run many at once (one per lane of the vector
// kernel, a lane taking the next job as its own ends) give every job what
// it gets alone with the 64-bit loops. A batch shares a scoring system,
// band and X, as the chain walk's do, with jobs of every length (none,
// one row, beyond the kernel's rows), related and unrelated stretches,
// codes beyond ACGT, self comparisons near and far from the trivial
// diagonal, bests not starting at 0, and a few jobs of another X or band
// that the lanes must leave to the one-at-a-time path.
TEST_F(XdropTest, ManyExtensionsAtOnceMatchOneAtATime) {
  std::vector<ScoringSystem> scorings(4, default_scoring_system());
  scorings[1].matrix[CODE_A][CODE_A] = 63;
  scorings[1].matrix[CODE_C][CODE_G] = -63;
  scorings[2].matrix[CODE_G][CODE_G] = 64;  // beyond the lanes' scores
  scorings[3].gap_open = -255;
  scorings[3].gap_extend = -1;
  constexpr int SIZE = 700;
  for (const uint32_t seed : {31u, 32u, 33u, 34u}) {
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (int batch = 0; batch < 12; ++batch) {
      const ScoringSystem& s = scorings[batch % 4];
      const int32_t delta = batch < 8 ? 6 : pick(9);
      const int32_t X = pick(3) == 0 ? 1 + pick(60) : 25;
      const int nb_jobs = batch == 0 ? 1 : 1 + pick(400);
      std::vector<std::vector<uint8_t>> sequences;
      std::vector<ExtensionJob> jobs, alone;
      sequences.reserve(2 * static_cast<std::size_t>(nb_jobs));
      for (int k = 0; k < nb_jobs; ++k) {
        std::vector<uint8_t> A(SIZE), B(SIZE);
        const bool other_codes = pick(6) == 0;
        for (uint8_t& c : A)
          c = static_cast<uint8_t>(other_codes && pick(20) == 0 ? pick(NB_CODES) : pick(4));
        const int kinship = pick(3);  // unrelated, 80 % or 95 % identical
        for (int i = 0; i < SIZE; ++i)
          B[i] = kinship > 0 && pick(kinship == 1 ? 5 : 20) != 0 ? A[i]
                                                                 : static_cast<uint8_t>(pick(4));
        sequences.push_back(std::move(A));
        sequences.push_back(std::move(B));
        const uint8_t* a_codes = sequences[sequences.size() - 2].data();
        const bool self = pick(8) == 0;
        const uint8_t* b_codes = self ? a_codes : sequences.back().data();
        const int step = pick(2) == 0 ? 1 : -1;
        const auto length = [&] {
          return pick(10) == 0 ? 200 + pick(60) : pick(10) == 0 ? pick(2) : pick(150);
        };
        const int la = length(), lb = length();
        const auto anchor = [&] { return step > 0 ? 10 + pick(400) : 290 + pick(400); };
        const int a = anchor();
        const int b = self ? a + (pick(2) == 0 ? pick(17) - 8 : 300 * step) : anchor();
        const int32_t best = pick(8) == 0 ? pick(40) - 10 : 0;
        BandParameters p{&s, delta, buffer.data(), static_cast<int32_t>(buffer.size())};
        if (pick(40) == 0) p.delta = delta + 1;  // another band
        const Stretch sa{a_codes, a, std::min(la, step > 0 ? SIZE - a : a)};
        const Stretch sb{b_codes, b, std::min(lb, step > 0 ? SIZE - b : b)};
        jobs.push_back(ExtensionJob{p, sa, sb, step, ExtensionEnd{best, a, b}});
        p.kernel = BandKernel::Portable;
        alone.push_back(ExtensionJob{p, sa, sb, step, ExtensionEnd{best, a, b}});
      }
      xdrop_extend_many(jobs, X);
      for (std::size_t k = 0; k < jobs.size(); ++k) {
        ExtensionJob& job = alone[k];
        if (job.step > 0)
          right_xdrop_extend(job.band, job.a, job.b, X, job.end);
        else
          left_xdrop_extend(job.band, job.a, job.b, X, job.end);
        ASSERT_EQ((Outcome{jobs[k].end.best, jobs[k].end.a, jobs[k].end.b}),
                  (Outcome{job.end.best, job.end.a, job.end.b}))
            << "seed " << seed << " batch " << batch << " job " << k << " step " << job.step
            << " la " << job.a.room << " lb " << job.b.room << " self "
            << (job.a.sequence == job.b.sequence);
      }
    }
  }
}

// The greedy passes: shift 0 first, then +1 (nothing), then -1, which
// resumes from the last raise with gap_open + best - gap_extend.
TEST_F(XdropTest, GreedyPassesFollowShiftedDiagonals) {
  const std::string sa = "ACGTTGCATGCAT", sb = "ACGTGCATGCAT";
  const auto A = codes(sa), B = codes(sb);
  EXPECT_EQ(extend(Kind::RightGreedy, band(1), A.data(), 0, 13, B.data(), 0, 12, 25),
            (Outcome{31, 11, 10}));
  const auto RA = codes(std::string(sa.rbegin(), sa.rend()));
  const auto RB = codes(std::string(sb.rbegin(), sb.rend()));
  EXPECT_EQ(extend(Kind::LeftGreedy, band(1), RA.data(), 13, 13, RB.data(), 12, 12, 25),
            (Outcome{30, 3, 3}));
}

// The greedy passes written plainly from their description, positions as
// indexes and every pair checked against both ends of B.
Outcome reference_greedy(bool right, const ScoringSystem& s, int32_t delta, const uint8_t* A, int a,
                         int LA, const uint8_t* B, int b, int LB, int32_t X, int64_t B_length,
                         int32_t best) {
  Outcome o{best, a, b};
  const int n = std::min(LA, LB) - delta;
  if (n <= 0) return o;
  const auto position = [&](int s_, int k) -> int64_t { return right ? int64_t{b} + s_ + k : int64_t{b} - s_ - k; };
  const auto valid = [&](int s_, int k) {
    const int64_t y = position(s_, k);
    return y >= 0 && (right || y < B_length);
  };
  const auto x_of = [&](int k) { return right ? a + k : a - k; };
  const auto pair = [&](int s_, int k) -> int64_t { return s.matrix[A[x_of(k)]][B[position(s_, k)]]; };
  int resume = 0, s_best = 0;
  for (int pass = 0;; ++pass) {
    const int sh = pass % 2 == 1 ? (pass + 1) / 2 : -(pass / 2);
    int step = resume + (right ? 0 : 1);
    if (std::abs(sh) > delta || step >= n) break;
    int64_t score = pass == 0 ? 0 : int64_t{s.gap_open} + o.best + int64_t{std::abs(sh - s_best)} * s.gap_extend;
    if (!valid(sh, step)) continue;
    score += pair(sh, step);
    while (&A[x_of(step)] != &B[position(sh, step)]) {
      if (score > o.best) {
        o.best = static_cast<int32_t>(std::clamp<int64_t>(score, INT32_MIN, INT32_MAX));
        o.first = right ? a + step + 1 : a - step;
        o.second = right ? static_cast<int32_t>(position(sh, step) + 1) : static_cast<int32_t>(position(sh, step));
        s_best = sh;
        resume = step;
      }
      if (++step == n || !valid(sh, step)) break;
      score += pair(sh, step);
      if (score < -int64_t{X}) break;
    }
  }
  return o;
}

// Random greedy screens on both sides against the plain passes: unrelated
// and related sequences, passes cut by either end of B, self comparisons,
// a best that does not start at 0, codes beyond ACGT, and a pair score
// beyond a byte.
TEST_F(XdropTest, GreedyMatchesPlainPasses) {
  constexpr int SIZE = 220;
  ScoringSystem wide = scoring;
  wide.matrix[CODE_G][CODE_G] = 200;
  for (const uint32_t seed : {5u, 6u, 7u}) {
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (int round = 0; round < 1000; ++round) {
      const ScoringSystem& s = pick(8) == 0 ? wide : scoring;
      const bool other_codes = pick(6) == 0;
      std::vector<uint8_t> A(SIZE), B(SIZE);
      for (uint8_t& c : A)
        c = static_cast<uint8_t>(other_codes && pick(10) == 0 ? pick(NB_CODES) : pick(4));
      const bool related = pick(2) == 0;
      for (int k = 0; k < SIZE; ++k) B[k] = related && pick(6) != 0 ? A[k] : static_cast<uint8_t>(pick(4));
      const bool self = pick(5) == 0;
      const uint8_t* Bp = self ? A.data() : B.data();
      const int32_t delta = pick(9), X = 1 + pick(60);
      const int32_t best = pick(3) == 0 ? pick(40) - 10 : 0;
      const bool right = pick(2) == 0;
      const int la = pick(160), lb = pick(160);
      int a = 0, b = 0;
      int64_t B_length = SIZE;
      if (right) {
        a = pick(SIZE - la + 1);
        b = self ? std::clamp(a + pick(7) - 3, 0, SIZE - lb) : pick(SIZE - lb + 1);
      } else {
        a = la + pick(SIZE - la - delta);
        // Mostly lb <= b, as in a search; otherwise B's start may end a pass.
        const int low = pick(4) == 0 ? 0 : lb;
        b = self ? std::clamp(a + pick(7) - 3, low, SIZE - delta - 1) : low + pick(SIZE - low - delta);
        B_length = pick(2) == 0 ? b + pick(delta + 2) : SIZE;
      }
      const Outcome expected = reference_greedy(right, s, delta, A.data(), a, la, Bp, b, lb, X, B_length, best);
      ExtensionEnd end{best, a, b};
      if (right)
        right_greedy_extend(s, delta, {A.data(), a, la}, {Bp, b, lb}, X, end);
      else
        left_greedy_extend(s, delta, {A.data(), a, la}, {Bp, b, lb}, X, end,
                           static_cast<int32_t>(B_length));
      const Outcome got{end.best, end.a, end.b};
      ASSERT_EQ(got, expected) << "seed " << seed << " round " << round << " right " << right
                               << " a " << a << " b " << b << " la " << la << " lb " << lb
                               << " delta " << delta << " self " << self;
    }
  }
}

// Too little room beyond the band: the greedy extensions do nothing.
TEST_F(XdropTest, GreedyNeedsMoreRoomThanDelta) {
  const auto A = codes("ACGTACGT"), B = codes("ACGTACGT");
  EXPECT_EQ(extend(Kind::RightGreedy, band(8), A.data(), 0, 8, B.data(), 0, 8, 25).best, 0);
  EXPECT_EQ(extend(Kind::RightGreedy, band(7), A.data(), 0, 8, B.data(), 0, 8, 25).best, 5);
}

// One stored sequence against itself from the same anchor: the main
// diagonal pairs every residue with itself and is never used.
TEST_F(XdropTest, SelfComparisonNeverPairsAPositionWithItself) {
  const auto S = codes("GACACACACACACACACACACACACACACACACACACACG");
  const auto copy = S;
  const int32_t a = 20, len = 18;
  struct Case { Kind kind; int32_t reach; };  // the greedy stops delta short of the end
  for (const Case c : {Case{Kind::RightXdrop, len}, Case{Kind::RightGreedy, len - 3}}) {
    const Kind kind = c.kind;
    const Outcome same = extend(kind, band(3), S.data(), a, len, S.data(), a, len, 25);
    const Outcome other = extend(kind, band(3), S.data(), a, len, copy.data(), a, len, 25);
    EXPECT_EQ(other, (Outcome{5 * c.reach, a + c.reach, a + c.reach}));
    EXPECT_LT(same.best, other.best);
    EXPECT_TRUE(same.best == 0 || same.first != same.second) << static_cast<int>(kind);
  }
  for (Kind kind : {Kind::LeftXdrop, Kind::LeftGreedy}) {
    const Outcome same = extend(kind, band(3), S.data(), a, len, S.data(), a, len, 25);
    EXPECT_TRUE(same.best == 0 || same.first != same.second) << static_cast<int>(kind);
  }
  // A bridge along the self diagonal must leave it.
  const Reference ref = reference_dp(scoring, S.data(), 4, 12, S.data(), 4, 12, +1, -4, 4);
  EXPECT_EQ(xdrop_bridge(band(3), {S.data(), 4, 12}, {S.data(), 4, 12}, 1000000), ref.corner());
  EXPECT_LT(ref.corner(), 5 * 12);
  // The banded extension's best equals the reference with the self cells excluded.
  const Reference right = reference_dp(scoring, S.data(), a, len, S.data(), a, len, +1, -4, 4);
  EXPECT_EQ(extend(Kind::RightXdrop, band(3), S.data(), a, len, S.data(), a, len, 1 << 20).best,
            right.best_h());

  // With self pairs allowed (a stretch that continues the trivial
  // diagonal), the stored sequence aligns with itself as with a copy.
  BandParameters allowed = band(3);
  allowed.exclude_self_pairs = false;
  for (Kind kind : {Kind::RightXdrop, Kind::LeftXdrop, Kind::RightGreedy, Kind::LeftGreedy})
    EXPECT_EQ(extend(kind, allowed, S.data(), a, len, S.data(), a, len, 25),
              extend(kind, band(3), S.data(), a, len, copy.data(), a, len, 25))
        << static_cast<int>(kind);
  for (BandKernel kernel : {BandKernel::Automatic, BandKernel::Portable}) {
    allowed.kernel = kernel;
    EXPECT_EQ(xdrop_bridge(allowed, {S.data(), 4, 12}, {S.data(), 4, 12}, 1000000), 5 * 12);
  }
}

// A buffer too small for the extension band narrows the band to what fits
// and never writes past it; one that fits changes nothing.
TEST_F(XdropTest, ExtensionNeverOverrunsTheBuffer) {
  std::mt19937 rng(5);
  const std::string sa = random_dna(rng, 60), sb = mutate(rng, sa, 0.2);
  const auto A = codes(sa), B = codes(sb);
  const int la = 60, lb = static_cast<int>(sb.size());
  const int32_t delta = 4, fits = 4 * (2 * (delta + 1) + 1);
  const Outcome wide = extend(Kind::RightXdrop, band(delta), A.data(), 0, la, B.data(), 0, lb, 25);
  constexpr int32_t CANARY = 0x5eed;
  for (const int32_t size : {fits, fits - 1, 12, 11}) {
    std::vector<int32_t> small(fits + 16, CANARY);
    const BandParameters p{&scoring, delta, small.data(), size};
    const Outcome got = extend(Kind::RightXdrop, p, A.data(), 0, la, B.data(), 0, lb, 25);
    if (size == fits) {
      EXPECT_EQ(got, wide);
    }
    if (size == 11) {
      EXPECT_EQ(got, (Outcome{0, 0, 0}));  // not even one diagonal on each side fits
    }
    EXPECT_TRUE(std::all_of(small.begin() + size, small.end(), [](int32_t v) { return v == CANARY; }))
        << size;
  }
}

}  // namespace
}  // namespace vesk
