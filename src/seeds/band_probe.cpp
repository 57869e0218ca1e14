// The banded probe of the scan's hits: see band_probe.h.
#include "seeds/band_probe.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk {

namespace {

// The table holds the band and 2 delta diagonals on each side.
std::size_t table_size(const BandLayout& layout) {
  return (std::size_t{1} << layout.band_bits) + 4 * static_cast<std::size_t>(layout.delta);
}

}  // namespace

int band_bits_for(uint32_t diag_mask, int32_t delta) {
  const uint64_t slots = uint64_t{diag_mask} + 1;
  int bits = MIN_BAND_BITS;
  while ((slots >> (bits + 1)) >= static_cast<uint64_t>(TARGET_BANDS)) ++bits;
  if ((uint64_t{1} << bits) <= 4 * static_cast<uint64_t>(delta)) return 0;
  return (slots >> bits) >= 4 ? bits : 0;
}

BandTable::BandTable(const BandLayout& layout, int32_t band)
    : layout_(layout),
      base_((static_cast<uint32_t>(band) << layout.band_bits) -
            2 * static_cast<uint32_t>(layout.delta)),
      ends_(table_size(layout), 0),
      lone_((table_size(layout) + LONE_BITS - 1) / LONE_BITS, 0),
      stamps_(((table_size(layout) + static_cast<std::size_t>(layout.delta)) >> GROUP_BITS) + 2,
              NO_STAMP),
      recent_stamps_(
          static_cast<uint16_t>(((layout.rho + layout.span_spread) >> STAMP_BITS) + 2)) {}

void BandTable::reset() {
  std::fill(ends_.begin(), ends_.end(), uint16_t{0});
  std::fill(lone_.begin(), lone_.end(), 0);
  std::fill(stamps_.begin(), stamps_.end(), NO_STAMP);
  window_ = -1;
}

void BandTable::begin_window(int64_t window_start) {
  const int64_t origin = window_start - KEPT_BACK;
  const int64_t moved = origin - origin_;
  origin_ = origin;
  if (moved >= 0xFFFF || moved < 0) {
    std::fill(ends_.begin(), ends_.end(), uint16_t{0});
    return;
  }
  const auto by = static_cast<uint16_t>(moved);
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i step = _mm_set1_epi16(static_cast<int16_t>(by));
  for (; i + 8 <= ends_.size(); i += 8) {
    auto* at = reinterpret_cast<__m128i*>(ends_.data() + i);
    _mm_storeu_si128(at, _mm_subs_epu16(_mm_loadu_si128(at), step));
  }
#endif
  for (; i < ends_.size(); ++i) ends_[i] = ends_[i] > by ? static_cast<uint16_t>(ends_[i] - by) : 0;
}

// The latest end written in a group, e_l, is at least x - spread for every
// end x of the group (the hits come in the scan's order: text word starts
// never decrease) and at most e + spread. So an end x >= e - rho in the
// group gives (e >> STAMP_BITS) - (e_l >> STAMP_BITS) in [-1, (rho +
// spread) >> STAMP_BITS + 1]: the test below is true then; when it is
// false, no end of the group is in reach. Stamps wrap around: an old one
// may pass the test by chance, which only costs the exact probe.
bool BandTable::maybe_recent(std::size_t first, std::size_t last, int64_t e) const {
  const auto now = static_cast<uint16_t>((e >> STAMP_BITS) + 1);
  for (std::size_t g = first >> GROUP_BITS; g <= last >> GROUP_BITS; ++g)
    if (static_cast<uint16_t>(now - stamps_[g]) <= recent_stamps_) return true;
  return false;
}

// The band and delta diagonals on each side: the hits whose probe the band
// answers (those farther out, margin hits, only keep the table right).
bool BandTable::probes(std::size_t entry) const {
  const auto delta = static_cast<std::size_t>(layout_.delta);
  return entry >= delta && entry < (std::size_t{1} << layout_.band_bits) + 3 * delta;
}

// For each hit, as the one-thread probe does (chaining.cpp): the diagonals
// of [max(e, d0 - delta), min(p + m, d0 + delta)] are tried, d0 first,
// then d0 - 1, d0 + 1, ... (clamped into that range), for a previous hit
// ending at most rho before on the text and on the query.
void BandTable::process(const BandHit* hits, std::size_t nb_hits, int64_t window_start,
                        std::vector<ProbedHit>& found, int64_t* counted) {
  if (window_start != window_) {
    // The origin moves only when the window's ends would not fit in 16 bits.
    const int64_t highest = window_start + layout_.window + layout_.longest_span;
    if (window_ < 0 || highest - origin_ + 1 > UINT16_MAX) begin_window(window_start);
    window_ = window_start;
  }
  const BandLayout& l = layout_;
  const int64_t rho = l.rho, offset = l.diag_offset;
  const auto delta = static_cast<std::size_t>(l.delta);
  // The hits of a band come by increasing offset: counted by runs.
  std::size_t counting = 0;
  int64_t run = 0;
  for (std::size_t h = 0; h < nb_hits; ++h) {
    const BandHit& hit = hits[h];
    const int64_t p = window_start + hit.offset;
    const int64_t e = p + l.spans[hit.pattern];
    const int64_t q = hit.q;
    const int64_t d0 = e - q + offset;
    const std::size_t own = local(l.slot(d0));
    if (!hit.margin) {
      const auto point =
          static_cast<std::size_t>((hit.offset + l.point_period - 1) >> l.point_bits);
      if (point != counting) counted[counting] += run, counting = point, run = 0;
      ++run;
    }
    const auto stamp = static_cast<uint16_t>(e >> STAMP_BITS);
    // No end within delta diagonals in reach: a lone hit.
    if (!maybe_recent(own - std::min(own, delta), own + delta, e)) {
      if (probes(own)) set_lone(own, true);
      set_end(own, e);
      stamps_[own >> GROUP_BITS] = stamp;
      continue;
    }
    const uint64_t order = uint64_t{hit.offset} << l.pattern_bits | hit.pattern;
    const uint64_t key = (order << l.query_bits) | hit.q;
    // A hit on its own diagonal before the end of the previous one there
    // finds that hit first and lies inside its block: the chaining leaves
    // the end as it is (join_probed_hit tells whether it did).
    const int64_t previous = end_at(own);
    if (previous > e) {
      if (!hit.margin)
        found.push_back(ProbedHit{key, static_cast<int32_t>(previous), 0, lone(own)});
      continue;
    }
    if (probes(own)) {
      const int64_t low = e, high = p + l.m;
      const int64_t text_floor = e - rho, query_floor = q - rho;
      bool any = false;
      for (std::size_t i = 0; i < 2 * delta + 1; ++i) {
        int64_t d = d0 + l.delta_shifts[i];
        if (i > 0) d = std::max(low, std::min(high, d));
        const std::size_t entry = local(l.slot(d));
        const int64_t x = end_at(entry);
        if (x >= 0 && x >= text_floor && x - d + offset >= query_floor) {
          if (!hit.margin)
            found.push_back(ProbedHit{key, static_cast<int32_t>(x), static_cast<int8_t>(d - d0),
                                      lone(entry)});
          any = true;
          break;
        }
      }
      set_lone(own, !any);
    }
    set_end(own, e);
    stamps_[own >> GROUP_BITS] = stamp;
  }
  counted[counting] += run;
}

}  // namespace vesk
