// The lid a flatbed page shows and the levels every layer judges it by. The lid
// is measured where it lies: in the band just inside the glass's edges, where no
// document usually lies, not as the page's commonest colour (a form larger than
// the lid around it would pass for the lid). Header-only: the image library and
// the SANE backend both measure their lids with it.
#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>

#include "LevelPeak.h"

namespace qvlevels {

// A lid from this level up is white: documents are found as darker than it.
constexpr int kWhiteLidFrom = 200;
// A lid below this level is the dark bed (the level 0 the crop takes for it).
constexpr int kDarkLidBelow = 64;
// A pixel lies near the lid when each of its channels lies within this many
// levels of the lid's: the lid's noise and its unevenness.
constexpr int kLidNearLevels = 12;
// A sensor's ripple: a channel's peak is sought among levels this near, so that a
// paper a few levels off the lid does not merge with it into one peak between them.
constexpr int kLidRippleLevels = 3;
// A report this far from what the glass shows names another lid (a dark bed against a
// white lid is some 200 levels apart; a lid's drift between scans is a few levels).
constexpr int kLidAgreeLevels = 48;
// The band the lid is measured on, millimetres inside each edge of the glass.
constexpr double kGlassBandFromMm = 1.0;
constexpr double kGlassBandToMm = 5.0;
// The share of the band (per cent) that lies near one colour for that colour to be the lid.
constexpr int kLidSharePercent = 55;
// A page holds a band only when it is this many band depths across and down: the two
// bands across it take at most half of it.
constexpr uint32_t kBandsAcrossPage = 4;

// The glass a page shows: its size, resolution, and how its pixels lie in a row.
struct GlassPixels {
  uint32_t width, height;  // pixels
  uint32_t xRes, yRes;     // dpi
  unsigned step;           // bytes a pixel
  unsigned offset;         // the first channel's byte in a pixel
  unsigned channels;       // 1 gray, 3 red, green, blue
};

// The lid the band shows.
struct LidColour {
  bool found;         // most of the band lies near one colour
  int level;          // that colour's luma (its level on a gray page); -1 when not found
  uint8_t rgb[3];     // its channels (a gray page's level three times)
};

// 0.299 R + 0.587 G + 0.114 B, rounded: a colour lid's one level.
inline int LumaOf(int r, int g, int b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; }

// Whether the level the glass shows and the scanner's report name the same lid.
inline bool GlassAgreesWithReport(int glassLevel, int reported) {
  return std::abs(glassLevel - reported) <= kLidAgreeLevels;
}

namespace detail {
struct Box {
  uint32_t x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

using BandHistograms = std::array<std::array<uint64_t, kLevels>, 3>;

// Each channel's histogram of the boxes' pixels (kChannels of them from the
// offset on, step bytes a pixel); rowAt(y) gives row y's first byte. Two
// histograms a channel, for alternate pixels: a lid's pixels fall in a few
// bins, and one histogram would wait on each count before the next.
template <unsigned kChannels, class RowAt>
uint64_t CountBand(RowAt &&rowAt, const GlassPixels &g, const std::array<Box, 4> &boxes, BandHistograms *hist) {
  std::array<std::array<uint32_t, kLevels>, 2 * kChannels> part{};
  uint64_t total = 0, counted = 0;  // pixels, and those in part
  const auto flush = [&] {
    for (unsigned c = 0; c < kChannels; ++c)
      for (int v = 0; v < kLevels; ++v) {
        (*hist)[c][v] += uint64_t(part[2 * c][v]) + part[2 * c + 1][v];
        part[2 * c][v] = part[2 * c + 1][v] = 0;
      }
    counted = 0;
  };
  for (const Box &b : boxes)
    for (uint32_t y = b.y0; y < b.y1; ++y) {
      if (b.x1 <= b.x0) continue;
      // Counts of 32 bits, emptied before a row could overflow them.
      if (counted + (b.x1 - b.x0) > UINT32_MAX) flush();
      counted += b.x1 - b.x0;
      const uint8_t *p = rowAt(y) + uint64_t(b.x0) * g.step + g.offset;
      uint32_t x = b.x0;
      for (; x + 1 < b.x1; x += 2, p += 2 * g.step)
        for (unsigned c = 0; c < kChannels; ++c) ++part[2 * c][p[c]], ++part[2 * c + 1][p[g.step + c]];
      if (x < b.x1)
        for (unsigned c = 0; c < kChannels; ++c) ++part[2 * c][p[c]];
      total += b.x1 - b.x0;
    }
  flush();
  return total;
}

// The boxes' pixels near the peaks in every channel: how many, and their sums.
template <unsigned kChannels, class RowAt>
uint64_t SumNearPeaks(RowAt &&rowAt, const GlassPixels &g, const std::array<Box, 4> &boxes, const int (&peak)[3],
                      int near, uint64_t (&sum)[3]) {
  uint64_t count = 0;
  for (const Box &b : boxes)
    for (uint32_t y = b.y0; y < b.y1; ++y) {
      const uint8_t *p = rowAt(y) + uint64_t(b.x0) * g.step + g.offset;
      for (uint32_t x = b.x0; x < b.x1; ++x, p += g.step) {
        unsigned in = 1;
        for (unsigned c = 0; c < kChannels; ++c) in &= unsigned(std::abs(int(p[c]) - peak[c]) <= near);
        count += in;
        for (unsigned c = 0; c < kChannels; ++c) sum[c] += p[c] * in;
      }
    }
  return count;
}
}  // namespace detail

// The lid the glass's edge band shows (the band from kGlassBandFromMm to
// kGlassBandToMm inside each edge): each channel's peak, and the colour of those
// peaks when kLidSharePercent of the band lies near it in every channel (a colour
// near the lid in one channel, or in its luma, is no lid). Not found for a
// document across the band or a page too small for a band.
template <class RowAt>
LidColour MeasureGlassLid(RowAt &&rowAt, const GlassPixels &g) {
  LidColour none{.found = false, .level = -1, .rgb = {0, 0, 0}};
  if (g.xRes == 0 || g.yRes == 0 || (g.channels != 1 && g.channels != 3)) return none;
  constexpr double kMmPerInch = 25.4;
  const uint32_t fromX = uint32_t(kGlassBandFromMm / kMmPerInch * g.xRes);
  const uint32_t toX = uint32_t(kGlassBandToMm / kMmPerInch * g.xRes + 0.5);
  const uint32_t fromY = uint32_t(kGlassBandFromMm / kMmPerInch * g.yRes);
  const uint32_t toY = uint32_t(kGlassBandToMm / kMmPerInch * g.yRes + 0.5);
  const uint32_t w = g.width, h = g.height;
  if (toX <= fromX || toY <= fromY || uint64_t(w) < kBandsAcrossPage * uint64_t(toX) ||
      uint64_t(h) < kBandsAcrossPage * uint64_t(toY))
    return none;
  using detail::Box;
  const std::array<Box, 4> band{Box{.x0 = fromX, .y0 = fromY, .x1 = w - fromX, .y1 = toY},          // top
                                Box{.x0 = fromX, .y0 = h - toY, .x1 = w - fromX, .y1 = h - fromY},  // bottom
                                Box{.x0 = fromX, .y0 = toY, .x1 = toX, .y1 = h - toY},              // left
                                Box{.x0 = w - toX, .y0 = toY, .x1 = w - fromX, .y1 = h - toY}};     // right
  detail::BandHistograms hist{};
  const uint64_t total =
      g.channels == 1 ? detail::CountBand<1>(rowAt, g, band, &hist) : detail::CountBand<3>(rowAt, g, band, &hist);
  if (total == 0) return none;
  // Each channel's peak, then the mean of the levels near it, twice: a ripple
  // wider than the peak's window centres on itself.
  int peak[3] = {0, 0, 0};
  for (unsigned c = 0; c < g.channels; ++c) {
    peak[c] = WindowedPeak(hist[c].data(), kLidRippleLevels).level;
    for (int pass = 0; pass < 2; ++pass)
      peak[c] = WindowMean(hist[c].data(), WindowedPeak(hist[c].data(), kLidNearLevels, peak[c], peak[c]),
                           kLidNearLevels);
  }
  // The lid: the pixels near the peaks in every channel (a colour near the lid in
  // one channel, or in its luma, is no lid), their mean its colour.
  uint64_t sum[3] = {0, 0, 0};
  const uint64_t lid = g.channels == 1 ? detail::SumNearPeaks<1>(rowAt, g, band, peak, kLidNearLevels, sum)
                                       : detail::SumNearPeaks<3>(rowAt, g, band, peak, kLidNearLevels, sum);
  if (lid == 0 || lid * 100 < total * kLidSharePercent) return none;
  int level[3];
  for (unsigned c = 0; c < 3; ++c) level[c] = int((sum[c < g.channels ? c : 0] + lid / 2) / lid);
  return LidColour{.found = true,
                   .level = g.channels == 1 ? level[0] : LumaOf(level[0], level[1], level[2]),
                   .rgb = {uint8_t(level[0]), uint8_t(level[1]), uint8_t(level[2])}};
}

}  // namespace qvlevels
