// The probe of the chaining (chaining.h), run on many threads at once by
// bands of diagonals, for the scan of a long text.
//
// A hit's probe reads only the per-diagonal table of last hit ends, on its
// own diagonal and the delta diagonals on each side, and every hit writes
// its own entry (its end), except one that ends before the previous hit of
// its diagonal (a shorter pattern's word, one or two positions later): it
// lies inside that hit's block and leaves the entry as it is. That is the
// one decision of the chaining the probe makes without it (the chaining
// checks it; should it ever disagree, the scan falls back to one thread).
// Which earlier hit a hit finds, if any, depends on nothing else. So the
// folded diagonals are cut into bands, each band gets
// a table of its own covering the band and 2 delta diagonals on each side,
// and the hits of the band and of those margins, in the scan's order, give
// every hit of the band exactly the probe the one-thread scan gives it. A
// band's hits near an edge are also given to the neighbouring band as
// margin hits, which only keep its table right.
//
// What the chaining then needs of a hit that found an earlier one, beside
// the hit itself: the diagonal and end of that earlier hit, and whether that
// earlier hit found nothing itself (a lone hit, which clears the diagonal's
// chain pointer in the one-thread chaining; see join_probed_hit). Hits that
// find nothing need no chaining at all (their only other effect, clearing a
// chain pointer, is read through that flag), so only the hits that found
// one leave the band, as ProbedHit records keyed by their scan order.
//
// Threads: one band is processed by one thread at a time; its table is
// owned by it. The hits handed in are read only.
#pragma once

#include <cstdint>
#include <vector>

namespace vesk {

// One hit of a window of the scan: the query word end, the text word start
// within the window, the pattern, and whether it is a margin hit of the
// band it was given to.
struct BandHit {
  uint32_t q = 0;
  uint16_t offset = 0;
  uint8_t pattern = 0;
  uint8_t margin = 0;
};

// A hit that found an earlier hit in reach. key orders hits as the scan
// processes them: ((offset << pattern_bits | pattern) << query_bits) | q.
struct ProbedHit {
  uint64_t key = 0;
  int32_t found_end = 0;  // text end of the earlier hit
  int8_t shift = 0;       // its diagonal minus the hit's
  uint8_t found_lone = 0;  // the earlier hit found nothing itself
};

// How the folded diagonals are cut into bands, and what a probe reads.
struct BandLayout {
  uint32_t diag_mask = 0;  // the chaining's folded diagonals: 0 .. diag_mask
  int band_bits = 0;       // a band is 2^band_bits folded diagonals
  int32_t nb_bands = 0;
  int32_t delta = 0;
  int32_t rho = 0;
  int32_t span_spread = 0;  // longest span - shortest
  int32_t longest_span = 0;
  int64_t diag_offset = 0;  // the query length m (query-vs-text)
  int32_t m = 0;
  int query_bits = 0;
  int pattern_bits = 0;                   // bit_width(patterns - 1)
  const int32_t* spans = nullptr;         // of each pattern
  const int32_t* delta_shifts = nullptr;  // 0, -1, +1, ..., 2 delta + 1 of them
  int32_t window = 0;                     // text positions per window
  int32_t point_period = 0;               // hand-over period, 2^point_bits (divides window)
  int point_bits = 0;

  uint32_t slot(int64_t diag) const { return static_cast<uint32_t>(diag) & diag_mask; }
  int32_t band_of(uint32_t slot) const { return static_cast<int32_t>(slot >> band_bits); }
};

// Bands of at least 2^MIN_BAND_BITS diagonals, about TARGET_BANDS of them.
constexpr int MIN_BAND_BITS = 12;
constexpr int TARGET_BANDS = 128;

// The band size for the folded diagonals 0 .. diag_mask, 0 when the
// diagonals are too few to be cut into at least four bands wider than four
// delta.
int band_bits_for(uint32_t diag_mask, int32_t delta);

// The table of one band: the last hit end of every folded diagonal of the
// band and its margins, and whether that hit found nothing.
class BandTable {
 public:
  BandTable(const BandLayout& layout, int32_t band);

  // Forgets every hit (a new text chunk).
  void reset();
  // The hits given to the band in one window starting at text position
  // window_start of the chunk, in the scan's order: probes them, appends
  // the band's hits that found an earlier one to found, and counts the
  // band's hits by the hand-over point that first follows them (counted[k]
  // for the point window_start + k * point_period, k from 0 to window /
  // point_period).
  void process(const BandHit* hits, std::size_t nb_hits, int64_t window_start,
               std::vector<ProbedHit>& found, int64_t* counted);

  // How far back of a window's start the table keeps ends, which rho and
  // the spread of the spans must stay below.
  static constexpr int64_t KEPT_BACK = 16384;

 private:
  // The ends are kept in 16 bits, from origin_ on (0: none; end - origin_
  // + 1 otherwise). A window whose ends would not fit moves the origin to
  // KEPT_BACK before its start, and the ends before it are dropped: no end
  // a hit of the window can reach is.
  void begin_window(int64_t window_start);
  int64_t end_at(std::size_t entry) const {
    return ends_[entry] == 0 ? -1 : origin_ + ends_[entry] - 1;
  }
  void set_end(std::size_t entry, int64_t e) {
    ends_[entry] = static_cast<uint16_t>(e - origin_ + 1);
  }
  // Whether an end of the entries first .. last may be in reach of a hit
  // ending at e (false: certainly none).
  bool maybe_recent(std::size_t first, std::size_t last, int64_t e) const;
  std::size_t local(uint32_t slot) const {
    return static_cast<std::size_t>((slot - base_) & layout_.diag_mask);
  }
  bool probes(std::size_t entry) const;

  uint8_t lone(std::size_t entry) const {
    return static_cast<uint8_t>((lone_[entry / LONE_BITS] >> (entry % LONE_BITS)) & 1u);
  }
  void set_lone(std::size_t entry, bool lone) {
    const uint64_t bit = uint64_t{1} << (entry % LONE_BITS);
    uint64_t& word = lone_[entry / LONE_BITS];
    word = lone ? word | bit : word & ~bit;
  }

  static constexpr std::size_t LONE_BITS = 64;
  // The entries go by groups of 2^GROUP_BITS, each with the stamp (end >>
  // STAMP_BITS, 16 bits) of the latest end written in it: a table small
  // enough for the first cache level that tells the hits with nothing in
  // reach, whose own entries then need not be read.
  static constexpr int GROUP_BITS = 3;
  static constexpr int STAMP_BITS = 4;
  static constexpr uint16_t NO_STAMP = 0x8000;
  const BandLayout& layout_;
  uint32_t base_ = 0;  // the first folded diagonal of the table
  int64_t origin_ = 0;
  int64_t window_ = -1;          // the window being processed
  std::vector<uint16_t> ends_;   // the last hit end of each diagonal
  std::vector<uint64_t> lone_;   // bit set: that hit found nothing
  std::vector<uint16_t> stamps_;
  uint16_t recent_stamps_ = 0;
};

}  // namespace vesk
