#include "NorvexGlassLid.h"

#include <algorithm>
#include <array>
#include <cstdlib>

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

using Histogram = std::array<uint64_t, 256>;

int lumaAt(const uint8_t *row, uint32_t x, unsigned channels) {
  if (channels == 1) return row[x];
  const uint8_t *p = row + uint64_t(x) * channels;
  return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
}

// Adds the rectangle [x0, x1) x [y0, y1) of the page to h.
void addBox(const uint8_t *data, const NIINIMAGE &in, unsigned channels, uint32_t x0, uint32_t y0, uint32_t x1,
            uint32_t y1, Histogram *h) {
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t *row = data + uint64_t(y) * in.BytesPerLine;
    for (uint32_t x = x0; x < x1; ++x) ++(*h)[size_t(lumaAt(row, x, channels))];
  }
}

}  // namespace

int GlassEdgeLevel(const uint8_t *data, const NIINIMAGE &in) {
  // Raw gray or RGB rows only (not JPEG data, not bilevel).
  const unsigned channels = in.ScanMode == 2 && in.BitsPerPixel == 8    ? 1u
                            : in.ScanMode == 4 && in.BitsPerPixel == 24 ? 3u
                                                                        : 0u;
  if (!data || channels == 0 || in.XRes == 0 || in.YRes == 0) return -1;
  if (uint64_t(in.Pixel) * channels > in.BytesPerLine) return -1;
  const uint32_t fromX = uint32_t(kGlassBandFromMm / kMmPerInch * in.XRes);
  const uint32_t toX = uint32_t(kGlassBandToMm / kMmPerInch * in.XRes + 0.5);
  const uint32_t fromY = uint32_t(kGlassBandFromMm / kMmPerInch * in.YRes);
  const uint32_t toY = uint32_t(kGlassBandToMm / kMmPerInch * in.YRes + 0.5);
  const uint32_t w = in.Pixel, h = in.Line;
  if (toX <= fromX || toY <= fromY || w < 4 * toX || h < 4 * toY) return -1;
  Histogram hist{};
  addBox(data, in, channels, fromX, fromY, w - fromX, toY, &hist);          // top
  addBox(data, in, channels, fromX, h - toY, w - fromX, h - fromY, &hist);  // bottom
  addBox(data, in, channels, fromX, toY, toX, h - toY, &hist);              // left
  addBox(data, in, channels, w - toX, toY, w - fromX, h - toY, &hist);      // right
  uint64_t total = 0;
  for (uint64_t n : hist) total += n;
  // The level whose neighbourhood holds the most of the band.
  uint64_t best = 0;
  int peak = -1;
  for (int level = 0; level < 256; ++level) {
    uint64_t n = 0;
    for (int k = std::max(0, level - kLidSpreadLevels); k <= std::min(255, level + kLidSpreadLevels); ++k)
      n += hist[size_t(k)];
    if (n > best) best = n, peak = level;
  }
  if (total == 0 || best * 100 < total * kLidSharePercent) return -1;
  // The peak's own level: the mean of its neighbourhood.
  uint64_t sum = 0;
  for (int k = std::max(0, peak - kLidSpreadLevels); k <= std::min(255, peak + kLidSpreadLevels); ++k)
    sum += uint64_t(k) * hist[size_t(k)];
  return int((sum + best / 2) / best);
}

uint8_t AutomaticLidLevel(int deviceLevel, int glassLevel) {
  const bool glassDiffers = glassLevel >= 0 && std::abs(glassLevel - deviceLevel) > kLidAgreeLevels;
  return LidLevelOf(QV_BG_SETTING_MODE_AUTO, glassDiffers ? glassLevel : deviceLevel);
}
