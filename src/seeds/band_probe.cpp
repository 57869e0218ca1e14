// The banded probe of the scan's hits: see band_probe.h.
#include "seeds/band_probe.h"

#include <algorithm>

#include "seeds/probe_kernel.h"

namespace vesk {

namespace {

constexpr int32_t NO_HIT = -1;

// The table holds the band, 2 delta diagonals on each side and the
// entries the four-wide probe may read beyond its last.
std::size_t table_size(const BandLayout& layout) {
  return (std::size_t{1} << layout.band_bits) + 4 * static_cast<std::size_t>(layout.delta) +
         PROBE_LANES;
}

// Hits ahead of the one probed whose entries are fetched: the table does
// not stay in the cache from one window to the next.
constexpr std::size_t PREFETCH_DISTANCE = 24;
constexpr uintptr_t CACHE_LINE = 64;

}  // namespace

// A hint only.
void BandTable::fetch(const BandHit& hit, int64_t window_start) const {
  const int64_t e = window_start + hit.offset + layout_.spans[hit.pattern];
  const std::size_t own = local(layout_.slot(e - hit.q + layout_.diag_offset));
  const int32_t* low = ends_.data() + own - std::min<std::size_t>(own, layout_.delta);
  const int32_t* high = ends_.data() + own + layout_.delta;
  __builtin_prefetch(low, 1, 3);
  if (reinterpret_cast<uintptr_t>(high) / CACHE_LINE != reinterpret_cast<uintptr_t>(low) / CACHE_LINE)
    __builtin_prefetch(high, 1, 3);
}

int band_bits_for(uint32_t diag_mask, int32_t delta) {
  const uint64_t slots = uint64_t{diag_mask} + 1;
  int bits = MIN_BAND_BITS;
  while ((slots >> (bits + 1)) >= static_cast<uint64_t>(TARGET_BANDS)) ++bits;
  if ((uint64_t{1} << bits) <= 4 * static_cast<uint64_t>(delta) + PROBE_LANES) return 0;
  return (slots >> bits) >= 4 ? bits : 0;
}

BandTable::BandTable(const BandLayout& layout, int32_t band)
    : layout_(layout),
      base_((static_cast<uint32_t>(band) << layout.band_bits) -
            2 * static_cast<uint32_t>(layout.delta)),
      ends_(table_size(layout), NO_HIT),
      lone_((table_size(layout) + LONE_BITS - 1) / LONE_BITS, 0) {}

void BandTable::reset() {
  std::fill(ends_.begin(), ends_.end(), NO_HIT);
  std::fill(lone_.begin(), lone_.end(), 0);
}

// For each hit, as the one-thread probe does (chaining.cpp): the diagonals
// of [max(e, d0 - delta), min(p + m, d0 + delta)] are tried, d0 first,
// then d0 - 1, d0 + 1, ... (clamped into that range), for a previous hit
// ending at most rho before on the text and on the query. The branch-free
// pass over the whole interval rejects most hits before the ordered search.
void BandTable::process(const BandHit* hits, std::size_t nb_hits, int64_t window_start,
                        std::vector<ProbedHit>& found, int64_t* counted) {
  const BandLayout& l = layout_;
  const int64_t delta = l.delta, rho = l.rho, offset = l.diag_offset;
  const int64_t readable_end = static_cast<int64_t>(ends_.size());
  for (std::size_t h = 0; h < nb_hits; ++h) {
    if (h + PREFETCH_DISTANCE < nb_hits) fetch(hits[h + PREFETCH_DISTANCE], window_start);
    const BandHit& hit = hits[h];
    const int64_t p = window_start + hit.offset;
    const int64_t e = p + l.spans[hit.pattern];
    const int64_t q = hit.q;
    const int64_t d0 = e - q + offset;
    const std::size_t own = local(l.slot(d0));
    const uint64_t order = static_cast<uint64_t>(hit.offset) * l.nb_patterns + hit.pattern;
    const uint64_t key = (order << l.query_bits) | hit.q;
    if (!hit.margin) counted[(hit.offset + l.point_period - 1) >> l.point_bits] += 1;
    // A hit on its own diagonal before the end of the previous one there
    // finds that hit first and lies inside its block: the chaining leaves
    // the end as it is (join_probed_hit tells whether it did).
    if (ends_[own] > e) {
      if (!hit.margin) found.push_back(ProbedHit{key, ends_[own], 0, lone(own)});
      continue;
    }
    // Margin hits farther than delta from the band only keep the table right.
    const bool probed = !hit.margin || (own >= static_cast<std::size_t>(delta) &&
                                        own < (std::size_t{1} << l.band_bits) +
                                                  3 * static_cast<std::size_t>(delta));
    if (probed) {
      const int64_t low = e, high = p + l.m;
      const int64_t text_floor = e - rho, query_floor = q - rho;
      const int64_t lowest = std::max(low, d0 - delta), highest = std::min(high, d0 + delta);
      const std::size_t first = local(l.slot(lowest));
      bool any = any_recent_hit(ends_.data() + first, readable_end - static_cast<int64_t>(first),
                                highest - lowest + 1, std::max<int64_t>(text_floor, 0),
                                query_floor - offset + lowest);
      if (any) {
        any = false;
        for (int32_t i = 0; i < 2 * l.delta + 1; ++i) {
          int64_t d = d0 + l.delta_shifts[i];
          if (i > 0) d = std::max(low, std::min(high, d));
          const std::size_t entry = local(l.slot(d));
          const int32_t x = ends_[entry];
          if (x >= 0 && x >= text_floor && x - d + offset >= query_floor) {
            if (!hit.margin)
              found.push_back(ProbedHit{key, x, static_cast<int8_t>(d - d0), lone(entry)});
            any = true;
            break;
          }
        }
      }
      set_lone(own, !any);
    }
    ends_[own] = static_cast<int32_t>(e);
  }
}

}  // namespace vesk
