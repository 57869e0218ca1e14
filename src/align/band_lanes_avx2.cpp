// Many end extensions at once, one per 16-bit lane of an AVX2 kernel (see
// band_dp.h). The one-extension kernel of band_dp_avx2.cpp keeps a row of
// one band in a vector and pays a chain of steps across its lanes for
// every row; here lane k of every vector belongs to the extension in lane
// k, so a row of sixteen extensions is one pass over the band positions
// with nothing moving across lanes, and a lane whose extension ends takes
// the next job at once.
//
// The values are those of the one-extension kernel, cell for cell, with
// the same 16-bit cells, saturating sums and checks (band_dp_avx2.cpp
// says why they match the 64-bit loops), except that the cells left of
// column 1 (H) or 0 (E) are computed rather than set dead: their sources
// are all dead, so they stay at or below DEAD_CEILING, below the
// threshold and below best like the dead cells they stand for.
#include "align/band_dp.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <bit>
#include <memory>
#include <vector>

#include "core/cache_line.h"
#include "core/codes.h"

namespace vesk::banded {

namespace {

#if defined(__x86_64__)

// Pair scores by class: codes whose scores against every code are the same
// (rows and columns of the matrix) share a class; the lanes take the first
// NB_CLASSES classes (A, C, G and T, with their lower case, in the usual
// systems) and give up on an extension that reads any other code. The
// score of an A residue of class a against a B residue of class b is
// table[4 a + b] - PAIR_BIAS, looked up sixteen at a time (pshufb).
constexpr int NB_CLASSES = 4;
constexpr uint8_t NO_CLASS = 0x80;  // its low bits read as class 0
constexpr int32_t PAIR_BIAS = 64;
static_assert(NARROW_SCORE_LIMIT < PAIR_BIAS && NARROW_SCORE_LIMIT + PAIR_BIAS <= INT8_MAX);

struct PairClasses {
  alignas(16) std::array<uint8_t, NB_CODES> of{};
  alignas(16) std::array<int8_t, 16> table{};
  bool usable = true;  // every score of the table within +-NARROW_SCORE_LIMIT
};

bool same_scores(const ScoringSystem& s, int x, int y) {
  for (int z = 0; z < NB_CODES; ++z)
    if (s.matrix[x][z] != s.matrix[y][z] || s.matrix[z][x] != s.matrix[z][y]) return false;
  return true;
}

PairClasses pair_classes(const ScoringSystem& s) {
  PairClasses classes;
  std::array<int, NB_CLASSES> first_of{};
  int nb = 0;
  for (int code = 0; code < NB_CODES; ++code) {
    int k = 0;
    while (k < nb && !same_scores(s, code, first_of[static_cast<std::size_t>(k)])) ++k;
    if (k == nb && nb < NB_CLASSES) first_of[static_cast<std::size_t>(nb++)] = code;
    classes.of[static_cast<std::size_t>(code)] = k < nb ? static_cast<uint8_t>(k) : NO_CLASS;
  }
  classes.table.fill(static_cast<int8_t>(PAIR_BIAS));  // unused pairs score 0
  for (int a = 0; a < nb; ++a)
    for (int b = 0; b < nb; ++b) {
      const int32_t score =
          s.matrix[first_of[static_cast<std::size_t>(a)]][first_of[static_cast<std::size_t>(b)]];
      classes.usable =
          classes.usable && score >= -NARROW_SCORE_LIMIT && score <= NARROW_SCORE_LIMIT;
      classes.table[static_cast<std::size_t>(NB_CLASSES * a + b)] =
          static_cast<int8_t>(score + PAIR_BIAS);
    }
  return classes;
}

// Residues. A lane loaded at step t0 computes its row r at step t0 + r; its
// row residue r is written at ring position t0 + r and its column residue
// c at t0 + c, so that at step t the ring's vector t holds every lane's row
// residue and vector t + lo + p every lane's column residue at band
// position p. A row entry holds ROW_FLAG plus a class, a column entry a
// class, one of the two times NB_CLASSES (the one of the A residue): their
// sum is the table index, and the flag's high byte makes pshufb clear the
// high byte of the sum. The residues are copied CODE_AHEAD rows ahead,
// every REFRESH_PERIOD steps; the ring holds what the steps between two
// copies read (from t + lo on) and write.
constexpr int32_t RING = 128;
constexpr uint32_t RING_MASK = RING - 1;
constexpr int32_t REFRESH_PERIOD = 8;
constexpr int32_t CODE_AHEAD = 16;
constexpr int32_t COPY_CHUNK = 16;  // residues copied at once (codes of a half of the table)
static_assert(CODE_AHEAD >= REFRESH_PERIOD &&
              REFRESH_PERIOD + CODE_AHEAD + COPY_CHUNK + 2 * NARROW_LANES <= RING);
static_assert(2 * COPY_CHUNK == NB_CODES);
constexpr int16_t ROW_FLAG = INT16_MIN;
constexpr std::size_t PREFETCH_JOBS = 16;              // job loads between a prefetch and its use
constexpr int32_t PREFETCH_RESIDUES = 3 * CACHE_LINE;  // of each sequence, most extensions

// A value v lies strictly between DEAD_CEILING and NARROW_REAL_FLOOR when
// v - GAP_BASE, unsigned, is below GAP_WIDTH.
constexpr int32_t GAP_BASE = DEAD_CEILING + 1;
constexpr int32_t GAP_WIDTH = NARROW_REAL_FLOOR - GAP_BASE;

// One value of each lane.
using LaneValues = std::array<int16_t, NARROW_LANES>;

// One lane's extension, beyond its vectors.
struct Lane {
  LaneJob* job = nullptr;
  const uint8_t* row_base = nullptr;
  const uint8_t* column_base = nullptr;
  int32_t step = 1;
  // A residue's class is shifted to count NB_CLASSES times, the other's not.
  int32_t row_shift = 0, column_shift = 0;
  int32_t t0 = 0, rows = 0, columns = 0;
  int32_t copied_rows = 0, copied_columns = 0;
  // The first residue of no class on each sequence, if any was copied.
  int32_t bad_row = INT32_MAX, bad_column = INT32_MAX;
};

const uint8_t* residue(const uint8_t* base, int32_t step, int32_t k) {
  return step > 0 ? base + (k - 1) : base - k;
}

class ExtensionLanes {
 public:
  ExtensionLanes(const Band& first, const PairClasses& classes)
      : scoring_(first.scoring),
        classes_(classes),
        lo_(first.lo),
        hi_(first.hi),
        width_(first.hi - first.lo + 1),
        centre_(-first.lo),
        threshold_(first.threshold) {
    for (auto& entry : row_ring_) entry.fill(ROW_FLAG);
  }
  ExtensionLanes(const ExtensionLanes&) = delete;
  ExtensionLanes& operator=(const ExtensionLanes&) = delete;

  bool takes(const LaneJob& job) const {
    const Band& band = *job.band;
    return &band.scoring == &scoring_ && band.lo == lo_ && band.hi == hi_ &&
           band.threshold == threshold_ && band.row.length >= 1 && band.column.length >= 1 &&
           band.row.step == band.column.step && fits_narrow_kernel(band, job.run.best) &&
           self_pair_position(band) < 0;
  }

  __attribute__((target("avx2"))) void run(const std::vector<LaneJob*>& jobs) {
    for (std::size_t k = 0; k < std::min(jobs.size(), NARROW_LANES + PREFETCH_JOBS); ++k)
      prefetch(*jobs[k]->band);
    std::size_t next = 0;
    int nb_active = 0;
    for (int k = 0; k < NARROW_LANES; ++k) {
      if (next < jobs.size()) {
        load(k, *jobs[next++]);
        ++nb_active;
      } else {
        idle(k);
      }
    }
    while (nb_active > 0) {
      if (t_ % REFRESH_PERIOD == 0)
        for (int k = 0; k < NARROW_LANES; ++k)
          if (lanes_[static_cast<std::size_t>(k)].job != nullptr) copy_ahead(k);
      ++t_;
      for (uint32_t ended = step(); ended != 0; ended &= ended - 1) {
        const int k = std::countr_zero(ended);
        finish(k);
        if (next + NARROW_LANES + PREFETCH_JOBS < jobs.size())
          prefetch(*jobs[next + NARROW_LANES + PREFETCH_JOBS]->band);
        if (next < jobs.size()) {
          load(k, *jobs[next++]);
        } else {
          idle(k);
          --nb_active;
        }
      }
    }
  }

 private:
  // The first residues of both sequences beyond the anchors: mostly out of
  // the cache (the text is long, the anchors scattered), and read when the
  // job is loaded, PREFETCH_JOBS loads after the prefetch.
  static void prefetch(const Band& band) {
    for (const Axis* axis : {&band.row, &band.column}) {
      const uint8_t* at = axis->sequence + axis->anchor;
      for (int32_t ahead = 0; ahead < PREFETCH_RESIDUES; ahead += CACHE_LINE)
        __builtin_prefetch(axis->step > 0 ? at + ahead : at - 1 - ahead);
    }
  }

  __attribute__((target("avx2"))) void load(int k, LaneJob& job) {
    const Band& band = *job.band;
    const auto lane = static_cast<std::size_t>(k);
    constexpr int32_t A_SHIFT = std::countr_zero(static_cast<unsigned>(NB_CLASSES));
    lanes_[lane] = Lane{&job,
                        band.row.sequence + band.row.anchor,
                        band.column.sequence + band.column.anchor,
                        band.row.step,
                        band.rows_along_a ? A_SHIFT : 0,
                        band.rows_along_a ? 0 : A_SHIFT,
                        t_,
                        band.row.length,
                        band.column.length};
    for (int32_t p = 0; p < NARROW_LANES; ++p) {
      const int32_t o = lo_ + p;
      const auto at = static_cast<std::size_t>(p);
      h_[at][lane] = (p < width_ && o == 0) ? 0 : NARROW_DEAD;
      e_[at][lane] = (p < width_ && o > 0 && o <= band.column.length)
                         ? static_cast<int16_t>(gap_cost(scoring_, o))
                         : NARROW_DEAD;
      alive_[at][lane] = p < width_ ? -1 : 0;
    }
    row_[lane] = 0;
    room_[lane] = static_cast<int16_t>(band.column.length - lo_);
    last_row_[lane] = static_cast<int16_t>(band.row.length);
    best_[lane] = static_cast<int16_t>(job.run.best);
    best_r_[lane] = best_c_[lane] = -1;
    gap_[lane] = -1;  // unsigned: above every value in the gap
    active_[lane] = -1;
    copy_ahead(k);
  }

  void idle(int k) {
    const auto lane = static_cast<std::size_t>(k);
    lanes_[lane].job = nullptr;
    for (std::size_t p = 0; p < NARROW_LANES; ++p) {
      h_[p][lane] = e_[p][lane] = NARROW_DEAD;
      alive_[p][lane] = 0;
    }
    row_[lane] = 0;
    last_row_[lane] = -1;
    active_[lane] = 0;
  }

  // The COPY_CHUNK entries into lane `lane` of the ring, from position `at`
  // on (each straight from its vector lane: through memory, the narrow
  // loads would wait for the wide store).
  template <int I = 0>
  __attribute__((target("avx2"), always_inline)) static void scatter(
      __m256i entries, std::array<LaneValues, RING>& ring, std::size_t lane, int32_t at) {
    if constexpr (I < COPY_CHUNK) {
      const __m128i half = I < COPY_CHUNK / 2 ? _mm256_castsi256_si128(entries)
                                              : _mm256_extracti128_si256(entries, 1);
      ring[static_cast<uint32_t>(at + I) & RING_MASK][lane] =
          static_cast<int16_t>(_mm_extract_epi16(half, I % (COPY_CHUNK / 2)));
      scatter<I + 1>(entries, ring, lane, at);
    }
  }

  // Residues copied+1..upto (and up to COPY_CHUNK - 1 beyond, within
  // length) of one sequence of lane k into its ring, each at t0 + its
  // number: its class shifted, plus flag; bad becomes the first of them of
  // no class, if any comes before it. Whole chunks of COPY_CHUNK residues
  // are translated in a vector; the rest one by one.
  __attribute__((target("avx2"), always_inline)) void copy_residues(
      const uint8_t* base, int32_t step, int32_t shift, int16_t flag, int32_t upto, int32_t length,
      std::size_t lane, int32_t t0, int32_t& copied, int32_t& bad,
      std::array<LaneValues, RING>& ring) const {
    const __m128i lower = _mm_load_si128(reinterpret_cast<const __m128i*>(classes_.of.data()));
    const __m128i upper =
        _mm_load_si128(reinterpret_cast<const __m128i*>(classes_.of.data() + COPY_CHUNK));
    const __m128i reversed = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i flags = _mm256_set1_epi16(flag);
    const __m128i shift_count = _mm_cvtsi32_si128(shift);
    int32_t k = copied + 1;
    while (k <= upto) {
      if (k + COPY_CHUNK - 1 <= length) {
        const uint8_t* first = residue(base, step, k);
        __m128i codes = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(step > 0 ? first : first - (COPY_CHUNK - 1)));
        if (step < 0) codes = _mm_shuffle_epi8(codes, reversed);
        const __m128i of =
            _mm_blendv_epi8(_mm_shuffle_epi8(lower, codes), _mm_shuffle_epi8(upper, codes),
                            _mm_cmpgt_epi8(codes, _mm_set1_epi8(COPY_CHUNK - 1)));
        const auto no_class = static_cast<uint32_t>(_mm_movemask_epi8(of));
        if (no_class != 0) bad = std::min(bad, k + std::countr_zero(no_class));
        const __m128i class_bits = _mm_and_si128(of, _mm_set1_epi8(NB_CLASSES - 1));
        const __m256i entries =
            _mm256_or_si256(flags, _mm256_sll_epi16(_mm256_cvtepu8_epi16(class_bits), shift_count));
        scatter(entries, ring, lane, t0 + k);
        k += COPY_CHUNK;
      } else {
        const uint8_t c = classes_.of[*residue(base, step, k)];
        if (c == NO_CLASS) bad = std::min(bad, k);
        ring[static_cast<uint32_t>(t0 + k) & RING_MASK][lane] =
            static_cast<int16_t>(flag | ((c & (NB_CLASSES - 1)) << shift));
        ++k;
      }
    }
    copied = std::max(copied, k - 1);
  }

  // The residues of lane k up to CODE_AHEAD rows beyond the rows done.
  __attribute__((target("avx2"))) void copy_ahead(int k) {
    const auto at = static_cast<std::size_t>(k);
    Lane& lane = lanes_[at];
    const int32_t done = t_ - lane.t0;
    if (lane.copied_rows >= std::min(lane.rows, done + CODE_AHEAD) &&
        lane.copied_columns >= std::min(lane.columns, done + CODE_AHEAD + hi_))
      return;
    copy_residues(lane.row_base, lane.step, lane.row_shift, ROW_FLAG,
                  std::min(lane.rows, done + CODE_AHEAD), lane.rows, at, lane.t0, lane.copied_rows,
                  lane.bad_row, row_ring_);
    copy_residues(lane.column_base, lane.step, lane.column_shift, 0,
                  std::min(lane.columns, done + CODE_AHEAD + hi_), lane.columns, at, lane.t0,
                  lane.copied_columns, lane.bad_column, column_ring_);
  }

  // The job of lane k once its extension ended, after r rows: what the
  // one-extension kernel gives, unless a value fell in the gap or a
  // residue of no class was read.
  void finish(int k) {
    const auto at = static_cast<std::size_t>(k);
    const Lane& lane = lanes_[at];
    LaneJob& job = *lane.job;
    const int32_t rows_done = row_[at];
    const bool sure = static_cast<uint16_t>(gap_[at]) >= GAP_WIDTH && lane.bad_row > rows_done &&
                      lane.bad_column > std::min(lane.columns, rows_done + hi_);
    job.status = sure ? KernelStatus::Completed : KernelStatus::Unsupported;
    if (sure && best_r_[at] >= 0) job.run = ExtensionRun{best_[at], best_r_[at], best_c_[at]};
  }

  template <class T>
  __attribute__((target("avx2"), always_inline)) static __m256i load_lanes(const T& values) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(values.data()));
  }
  template <class T>
  __attribute__((target("avx2"), always_inline)) static void save_lanes(T& values, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(values.data()), v);
  }
  // Bit k set for the lanes k where mask is set.
  __attribute__((target("avx2"), always_inline)) static uint32_t lane_bits(__m256i mask) {
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packs_epi16(mask, _mm256_setzero_si256()), 0xD8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(packed)) & 0xFFFF;
  }

  // Row r + 1 of every lane (the recurrences of band_dp.h: H, the raise of
  // best, the pruning from both edges, E); the lanes whose extension ended
  // there (its band died or its last row was done).
  __attribute__((target("avx2"))) uint32_t step() {
    const __m256i dead = _mm256_set1_epi16(NARROW_DEAD);
    const __m256i threshold = _mm256_set1_epi16(static_cast<int16_t>(threshold_));
    const __m256i open = _mm256_set1_epi16(static_cast<int16_t>(scoring_.gap_open));
    const __m256i extend = _mm256_set1_epi16(static_cast<int16_t>(scoring_.gap_extend));
    const __m256i gap_base = _mm256_set1_epi16(static_cast<int16_t>(GAP_BASE));
    const __m256i table = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(classes_.table.data())));
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(PAIR_BIAS));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i r = _mm256_add_epi16(load_lanes(row_), one);
    const __m256i room = _mm256_sub_epi16(load_lanes(room_), one);  // LC - lo - r
    const __m256i row_codes = load_lanes(row_ring_[static_cast<uint32_t>(t_) & RING_MASK]);
    __m256i gap = load_lanes(gap_);
    alignas(32) std::array<std::array<int16_t, NARROW_LANES>, NARROW_LANES> current, prunable;

    // H: cells beyond column LC (p > room) and outside the live range die.
    // Pruning (after the H values of the row): from the lowest position up
    // while below the centre (once the previous row's cell there lies
    // inside the rectangle: r >= 1 - lo for every position, as none died
    // before), from the highest down while above it, the live positions
    // below the threshold in both rows. The low side's scan goes up with
    // the H values, which it reads no further.
    __m256i row_max = dead;
    __m256i position = _mm256_set1_epi16(-1);  // p - 1
    __m256i scanning = _mm256_cmpgt_epi16(r, _mm256_set1_epi16(static_cast<int16_t>(-lo_)));
    for (int32_t p = 0; p < width_; ++p) {
      const auto at = static_cast<std::size_t>(p);
      const __m256i above_h = load_lanes(h_[at]);
      const __m256i columns =
          load_lanes(column_ring_[static_cast<uint32_t>(t_ + lo_ + p) & RING_MASK]);
      const __m256i pair =
          _mm256_sub_epi16(_mm256_shuffle_epi8(table, _mm256_add_epi16(row_codes, columns)), bias);
      __m256i h = _mm256_adds_epi16(_mm256_max_epi16(above_h, load_lanes(e_[at])), pair);
      const __m256i live = load_lanes(alive_[at]);
      h = _mm256_blendv_epi8(dead, h, _mm256_and_si256(live, _mm256_cmpgt_epi16(room, position)));
      position = _mm256_add_epi16(position, one);
      gap = _mm256_min_epu16(gap, _mm256_sub_epi16(h, gap_base));
      row_max = _mm256_max_epi16(row_max, h);
      save_lanes(current[at], h);
      const __m256i below = _mm256_and_si256(_mm256_cmpgt_epi16(threshold, h),
                                             _mm256_cmpgt_epi16(threshold, above_h));
      if (p < centre_)
        prune(at, live, below, scanning);
      else
        save_lanes(prunable[at], below);
    }
    const __m256i active = load_lanes(active_);
    const __m256i raised = _mm256_and_si256(active, _mm256_cmpgt_epi16(row_max, load_lanes(best_)));
    if (!_mm256_testz_si256(raised, raised)) raise(r, current, active);
    scanning = _mm256_set1_epi16(-1);
    for (int32_t p = width_ - 1; p > centre_; --p) {
      const auto at = static_cast<std::size_t>(p);
      prune(at, load_lanes(alive_[at]), load_lanes(prunable[at]), scanning);
    }

    // E, from above (the previous row, live positions only) and from the
    // left (this row); cells beyond column LC and outside the live range
    // die. The band died where no position but the centre lives.
    __m256i left_h = dead, left_e = dead;
    __m256i any_live = _mm256_setzero_si256();
    position = _mm256_set1_epi16(-1);
    for (int32_t p = 0; p < width_; ++p) {
      const auto at = static_cast<std::size_t>(p);
      const __m256i live = load_lanes(alive_[at]);
      if (p != centre_) any_live = _mm256_or_si256(any_live, live);
      const __m256i h = _mm256_blendv_epi8(dead, load_lanes(current[at]), live);
      __m256i from = _mm256_adds_epi16(left_h, open);
      if (p + 1 < width_) {
        const __m256i live_above = load_lanes(alive_[at + 1]);
        const __m256i above_h = _mm256_blendv_epi8(dead, load_lanes(h_[at + 1]), live_above);
        const __m256i above_e = _mm256_blendv_epi8(dead, load_lanes(e_[at + 1]), live_above);
        from = _mm256_max_epi16(from, _mm256_max_epi16(_mm256_adds_epi16(above_h, open),
                                                       _mm256_adds_epi16(above_e, extend)));
      }
      __m256i e = _mm256_max_epi16(from, _mm256_adds_epi16(left_e, extend));
      e = _mm256_blendv_epi8(dead, e, _mm256_and_si256(live, _mm256_cmpgt_epi16(room, position)));
      position = _mm256_add_epi16(position, one);
      gap = _mm256_min_epu16(gap, _mm256_sub_epi16(e, gap_base));
      save_lanes(h_[at], h);
      save_lanes(e_[at], e);
      left_h = h;
      left_e = e;
    }
    const __m256i band_died = _mm256_cmpeq_epi16(any_live, _mm256_setzero_si256());
    save_lanes(row_, r);
    save_lanes(room_, room);
    save_lanes(gap_, gap);
    const __m256i ended = _mm256_and_si256(
        active, _mm256_or_si256(band_died, _mm256_cmpeq_epi16(r, load_lanes(last_row_))));
    return lane_bits(ended);
  }

  // The cells of the row that beat best, in the order of computation: best
  // and its first cell.
  __attribute__((target("avx2"))) void raise(
      __m256i r, const std::array<std::array<int16_t, NARROW_LANES>, NARROW_LANES>& current,
      __m256i active) {
    __m256i best = load_lanes(best_), best_r = load_lanes(best_r_), best_c = load_lanes(best_c_);
    const __m256i first_column = _mm256_add_epi16(r, _mm256_set1_epi16(static_cast<int16_t>(lo_)));
    for (int32_t p = 0; p < width_; ++p) {
      const __m256i h = load_lanes(current[static_cast<std::size_t>(p)]);
      const __m256i above = _mm256_and_si256(active, _mm256_cmpgt_epi16(h, best));
      best = _mm256_blendv_epi8(best, h, above);
      best_r = _mm256_blendv_epi8(best_r, r, above);
      best_c = _mm256_blendv_epi8(
          best_c, _mm256_add_epi16(first_column, _mm256_set1_epi16(static_cast<int16_t>(p))),
          above);
    }
    save_lanes(best_, best);
    save_lanes(best_r_, best_r);
    save_lanes(best_c_, best_c);
  }

  // One position of a pruning scan: a live position that is prunable dies
  // while the scan goes on; a live one that is not ends the scan.
  __attribute__((target("avx2"), always_inline)) void prune(std::size_t at, __m256i live,
                                                            __m256i prunable, __m256i& scanning) {
    const __m256i stays = _mm256_andnot_si256(prunable, live);
    scanning = _mm256_andnot_si256(stays, scanning);
    save_lanes(alive_[at], _mm256_andnot_si256(scanning, live));
  }

  const ScoringSystem& scoring_;
  const PairClasses& classes_;
  int32_t lo_, hi_, width_, centre_, threshold_;
  int32_t t_ = 0;  // steps done
  std::array<Lane, NARROW_LANES> lanes_{};
  // [band position][lane]: H and E of the row done last, live positions.
  alignas(32) std::array<LaneValues, NARROW_LANES> h_{}, e_{}, alive_{};
  alignas(32) std::array<LaneValues, RING> row_ring_{}, column_ring_{};
  alignas(32) LaneValues row_{}, room_{}, last_row_{}, best_{}, best_r_{}, best_c_{}, gap_{},
      active_{};
};

#endif

}  // namespace

void run_extensions_in_lanes(LaneJob* jobs, std::size_t nb_jobs, BandKernel kernel) {
#if defined(__x86_64__)
  if (nb_jobs == 0 || kernel != BandKernel::Automatic || !__builtin_cpu_supports("avx2")) return;
  const PairClasses classes = pair_classes(jobs[0].band->scoring);
  if (!classes.usable) return;
  auto lanes = std::make_unique<ExtensionLanes>(*jobs[0].band, classes);
  std::vector<LaneJob*> taken;
  taken.reserve(nb_jobs);
  for (std::size_t k = 0; k < nb_jobs; ++k)
    if (lanes->takes(jobs[k])) taken.push_back(&jobs[k]);
  lanes->run(taken);
#else
  static_cast<void>(jobs), static_cast<void>(nb_jobs), static_cast<void>(kernel);
#endif
}

}  // namespace vesk::banded
