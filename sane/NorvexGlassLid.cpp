#include "NorvexGlassLid.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "LevelPeak.h"
#include "NorvexImageRecords.h"

namespace {

constexpr double kMmPerInch = 25.4;
// A lid's level spreads by its sensor noise and by its own unevenness: levels within
// this of a peak count as the peak.
constexpr int kLidSpreadLevels = 14;
// The share of the band (per cent) that one lid level must hold to be the lid.
constexpr int kLidSharePercent = 55;
// A report this far from what the glass shows names another lid (a dark bed against a
// white lid is some 200 levels apart; a lid's drift between scans is a few levels).
constexpr int kLidAgreeLevels = 48;
// The record's scan modes whose rows this reads: 8-bit gray and 24-bit colour.
constexpr uint8_t kScanModeGray = 2, kScanModeColour = 4;
// A page holds a band only when it is this many band depths across and down: the two
// bands across it take at most half of it.
constexpr uint32_t kBandsAcrossPage = 4;

using Histogram = std::array<uint64_t, qvlevels::kLevels>;

// The glass's edge band: four boxes [x0, x1) x [y0, y1) of the page.
struct Box {
  uint32_t x0, y0, x1, y1;
};

// Calls visit(pixel) for each pixel of the boxes (its channels in a row).
template <class Visit>
void forEachPixel(const uint8_t *data, const NIINIMAGE &in, unsigned channels, const std::array<Box, 4> &boxes,
                  Visit visit) {
  for (const Box &b : boxes)
    for (uint32_t y = b.y0; y < b.y1; ++y) {
      const uint8_t *row = data + uint64_t(y) * in.BytesPerLine;
      for (uint32_t x = b.x0; x < b.x1; ++x) visit(row + uint64_t(x) * channels);
    }
}

// 0.299 R + 0.587 G + 0.114 B, rounded: a colour lid's one level.
int lumaOf(const int (&rgb)[3]) { return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000; }

}  // namespace

int GlassEdgeLevel(const uint8_t *data, const NIINIMAGE &in) {
  // Raw gray or RGB rows only (not JPEG data, not bilevel).
  const unsigned channels = in.ScanMode == kScanModeGray && in.BitsPerPixel == 8      ? 1u
                            : in.ScanMode == kScanModeColour && in.BitsPerPixel == 24 ? 3u
                                                                                      : 0u;
  if (!data || channels == 0 || in.XRes == 0 || in.YRes == 0) return -1;
  if (uint64_t(in.Pixel) * channels > in.BytesPerLine) return -1;
  const uint32_t fromX = uint32_t(kGlassBandFromMm / kMmPerInch * in.XRes);
  const uint32_t toX = uint32_t(kGlassBandToMm / kMmPerInch * in.XRes + 0.5);
  const uint32_t fromY = uint32_t(kGlassBandFromMm / kMmPerInch * in.YRes);
  const uint32_t toY = uint32_t(kGlassBandToMm / kMmPerInch * in.YRes + 0.5);
  const uint32_t w = in.Pixel, h = in.Line;
  if (toX <= fromX || toY <= fromY || w < kBandsAcrossPage * toX || h < kBandsAcrossPage * toY) return -1;
  const std::array<Box, 4> band{Box{.x0 = fromX, .y0 = fromY, .x1 = w - fromX, .y1 = toY},          // top
                                Box{.x0 = fromX, .y0 = h - toY, .x1 = w - fromX, .y1 = h - fromY},  // bottom
                                Box{.x0 = fromX, .y0 = toY, .x1 = toX, .y1 = h - toY},              // left
                                Box{.x0 = w - toX, .y0 = toY, .x1 = w - fromX, .y1 = h - toY}};     // right
  // Each channel's peak: the level whose neighbourhood holds the most of the band.
  Histogram hist[3]{};
  uint64_t total = 0;
  forEachPixel(data, in, channels, band, [&](const uint8_t *p) {
    ++total;
    for (unsigned c = 0; c < channels; ++c) ++hist[c][p[c]];
  });
  if (total == 0) return -1;
  qvlevels::LevelPeak peak[3];
  int level[3];
  for (unsigned c = 0; c < channels; ++c) {
    peak[c] = qvlevels::WindowedPeak(hist[c].data(), kLidSpreadLevels);
    level[c] = qvlevels::WindowMean(hist[c].data(), peak[c], kLidSpreadLevels);
  }
  if (channels == 1) return peak[0].count * 100 < total * kLidSharePercent ? -1 : level[0];
  // In colour a pixel is the lid's only when each of its channels lies near the lid's:
  // a colour near the lid in one channel (or in its luma) is no lid.
  uint64_t lid = 0;
  forEachPixel(data, in, channels, band, [&](const uint8_t *p) {
    bool near = true;
    for (unsigned c = 0; c < channels; ++c) near = near && std::abs(int(p[c]) - peak[c].level) <= kLidSpreadLevels;
    lid += near;
  });
  if (lid * 100 < total * kLidSharePercent) return -1;
  return lumaOf(level);
}

uint8_t AutomaticLidLevel(int deviceLevel, int glassLevel) {
  const bool glassDiffers = glassLevel >= 0 && std::abs(glassLevel - deviceLevel) > kLidAgreeLevels;
  return LidLevelOf(QV_BG_SETTING_MODE_AUTO, glassDiffers ? glassLevel : deviceLevel);
}
