// Colour page (whole or banded) to the 8-bit working image. On a dark bed the
// largest channel, lifted for dark pixels with a clear colour cast; on a gray
// or white lid the channel farthest from the lid's own colour, so that every
// step that asks "is this the lid?" asks it of each channel.
#include <algorithm>
#include <cstdlib>

#include "LevelPeak.h"
#include "LidColour.h"
#include "core/PMDebug.h"
#include "multicrop/MCDGlassCoverage.h"
#include "multicrop/MCDPipeline.h"

namespace {

// A dark pixel with a cast lifted on a dark bed: its largest channel at most
// kCastDarkTop, another channel more than kCastLevels below it, lifted by kCastLift.
constexpr int kCastDarkTop = 39, kCastLevels = 25, kCastLift = 20;
// The lid's colour is counted on about this many pixels an inch each way
// (one a half millimetre, the glass checks' cell), the step taken from the
// across resolution for rows too.
constexpr int kLidSampleDpi = 50;
// Channels whose differences from the lid disagree by no more than the lid's
// noise show no hue; each level past it adds kHueGrowth levels of distance.
constexpr int kHueFromLevels = qvlevels::kLidNearLevels;
constexpr int kHueGrowth = 2;
// A hued pixel reads at most this far from the lid: twice the marking's contrast.
constexpr int kHueReachLevels = 2 * kMCDLightBedContrast;

struct PixelLayout {
  int step = 0, offset = 0;  // bytes a pixel; the red sample's byte
};

PixelLayout PixelLayoutOf(const NIDATA &ni) {
  switch (ni.InImage.ScanMode & 0x7f) {
    case 4: return PixelLayout{.step = 3, .offset = 0};
    case 8: return PixelLayout{.step = 4, .offset = 0};
    case 16: return PixelLayout{.step = 4, .offset = 1};
    default: return PixelLayout{};
  }
}

// The lid's largest channel, as the dark bed's rule reads it.
int LargestChannel(const MCDColourRule &rule) { return std::max({rule.lid[0], rule.lid[1], rule.lid[2]}); }
// The lid's own working level: the rule's, or its largest channel.
int LidWorkingLevel(const MCDColourRule &rule) { return rule.level ? rule.level : LargestChannel(rule); }

// A pixel's level by the rule (kFromLid and kHue: its fromLid and hueOnWhite;
// lid: its colour; lidLevel: LidWorkingLevel), the rule's choices fixed for a
// whole loop.
template <bool kFromLid, bool kHue>
inline int LevelOf(const uint8_t *s, const int (&lid)[3], int lidLevel) {
  if (!kFromLid) {
    const int r = s[0], g = s[1], b = s[2];
    const int m = std::max(r, std::max(g, b));
    // A cast: another channel more than kCastLevels below the largest.
    const bool cast = m - std::min(r, std::min(g, b)) > kCastLevels;
    return m + (cast && m <= kCastDarkTop ? kCastLift : 0);
  }
  // The farthest channel above the lid's colour (up, the largest difference)
  // and the farthest below it (down, minus the least); equal ones read above
  // it, as the largest channel did.
  const int d0 = int(s[0]) - lid[0], d1 = int(s[1]) - lid[1], d2 = int(s[2]) - lid[2];
  const int up = std::max(d0, std::max(d1, d2)), down = -std::min(d0, std::min(d1, d2));
  int distance = up >= down ? up : down;
  // up + down: how far the channels' differences from the lid lie apart.
  if (kHue) distance = MCDHueDistance(distance, up + down);
  const int level = lidLevel + (up >= down ? distance : -distance);
  return std::clamp(level, 0, 255);
}

// A lid near white whose channels agree within its noise: shading moves them alike.
bool NeutralWhiteLid(const MCDColourRule &rule, int reported) {
  const auto [low, high] = std::minmax({rule.lid[0], rule.lid[1], rule.lid[2]});
  return rule.fromLid && MCDIsLightBed(reported) && high - low <= kHueFromLevels;
}

// The rows by the rule, kStep bytes a pixel.
template <bool kFromLid, bool kHue, int kStep>
void ConvertRows(const uint8_t *src, uint64_t width, uint64_t rows, uint8_t *out, int offset,
                 const MCDColourRule &rule) {
  const int lidLevel = LidWorkingLevel(rule);
#pragma omp parallel for schedule(static) if (width * rows > 65536)
  for (int64_t y = 0; y < int64_t(rows); ++y) {
    const int lid[3] = {rule.lid[0], rule.lid[1], rule.lid[2]};  // kept in registers by the row's loop
    const uint8_t *s = src + uint64_t(y) * width * kStep + offset;
    uint8_t *d = out + uint64_t(y) * width;
    for (uint64_t x = 0; x < width; ++x, s += kStep) d[x] = uint8_t(LevelOf<kFromLid, kHue>(s, lid, lidLevel));
  }
}

template <bool kFromLid, bool kHue>
void ConvertRows(const uint8_t *src, uint64_t width, uint64_t rows, uint8_t *out, const PixelLayout &l,
                 const MCDColourRule &rule) {
  if (l.step == 3) ConvertRows<kFromLid, kHue, 3>(src, width, rows, out, l.offset, rule);
  else ConvertRows<kFromLid, kHue, 4>(src, width, rows, out, l.offset, rule);
}

void Convert(const uint8_t *src, uint64_t width, uint64_t rows, uint8_t *out, const PixelLayout &l,
             const MCDColourRule &rule) {
  if (!rule.fromLid) ConvertRows<false, false>(src, width, rows, out, l, rule);
  else if (!rule.hueOnWhite) ConvertRows<true, false>(src, width, rows, out, l, rule);
  else ConvertRows<true, true>(src, width, rows, out, l, rule);
}

// Calls visit(pixel) for every sampled pixel of the parts.
template <class Visit>
void ForEachSample(const MCDColourRows *parts, int count, uint64_t width, const PixelLayout &l, uint64_t every,
                   Visit visit) {
  for (int k = 0; k < count; ++k)
    for (uint64_t y = 0; y < parts[k].rows; y += every) {
      const uint8_t *row = parts[k].pixels + y * width * l.step + l.offset;
      for (uint64_t x = 0; x < width; x += every) visit(row + x * l.step);
    }
}

// The lid's colour on the glass's edge band of the parts, when it agrees with the report.
bool EdgeBandColour(const NIDATA &ni, uint64_t width, const MCDColourRows *parts, int count, const PixelLayout &l,
                    uint8_t rgb[3]) {
  uint64_t height = 0;
  for (int k = 0; k < count; ++k) height += parts[k].rows;
  if (width > UINT32_MAX || height > UINT32_MAX) return false;
  const auto rowAt = [&](uint32_t y) {
    uint64_t row = y;
    int k = 0;
    while (k < count - 1 && row >= parts[k].rows) row -= parts[k++].rows;
    return parts[k].pixels + row * width * l.step;
  };
  const qvlevels::GlassPixels glass{.width = uint32_t(width),
                                    .height = uint32_t(height),
                                    .xRes = ni.InImage.XRes,
                                    .yRes = ni.InImage.YRes,
                                    .step = unsigned(l.step),
                                    .offset = unsigned(l.offset),
                                    .channels = 3};
  const qvlevels::LidColour lid = qvlevels::MeasureGlassLid(rowAt, glass);
  if (!lid.found || !qvlevels::GlassAgreesWithReport(lid.level, int(ni.InImage.BackgroundColor))) return false;
  for (int c = 0; c < 3; ++c) rgb[c] = lid.rgb[c];
  return true;
}

// The lid's colour from the whole page: its largest channel near the report;
// false when no pixel lies near it.
bool PageColour(const NIDATA &ni, uint64_t width, const MCDColourRows *parts, int count, const PixelLayout &l,
                MCDColourRule *out) {
  MCDColourRule &rule = *out;
  const int reported = ni.InImage.BackgroundColor;
  const uint64_t every = std::max<uint64_t>(1, ni.InImage.XRes / kLidSampleDpi);
  const auto largest = [](const uint8_t *p) { return int(std::max({p[0], p[1], p[2]})); };
  // The lid's largest channel: its most frequent level near the report (a
  // tinted lid's other channels may lie farther from it).
  uint64_t counts[qvlevels::kLevels] = {};
  ForEachSample(parts, count, width, l, every, [&](const uint8_t *p) { ++counts[largest(p)]; });
  const qvlevels::LevelPeak top = qvlevels::WindowedPeak(counts, kMCDBedNoiseLevels, reported - kMCDLidWindowLevels,
                                                         reported + kMCDLidWindowLevels);
  // No lid near the report: its neutral colour.
  if (top.count == 0) return false;
  // Each channel's peak among the pixels of about that largest channel.
  uint64_t channel[3][qvlevels::kLevels] = {};
  ForEachSample(parts, count, width, l, every, [&](const uint8_t *p) {
    if (std::abs(largest(p) - top.level) > qvlevels::kLidNearLevels) return;
    for (int c = 0; c < 3; ++c) ++channel[c][p[c]];
  });
  int peak[3];
  for (int c = 0; c < 3; ++c) peak[c] = qvlevels::WindowedPeak(channel[c], kMCDBedNoiseLevels).level;
  // The lid's colour: the mean of the pixels near the peaks in every channel
  // (a colour near the lid in one channel only is no lid pixel).
  uint64_t n = 0, sum[3] = {0, 0, 0};
  ForEachSample(parts, count, width, l, every, [&](const uint8_t *p) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(p[c]) - peak[c]) > qvlevels::kLidNearLevels) return;
    ++n;
    for (int c = 0; c < 3; ++c) sum[c] += p[c];
  });
  for (int c = 0; c < 3; ++c) rule.lid[c] = uint8_t(n ? (sum[c] + n / 2) / n : uint64_t(peak[c]));
  return true;
}

}  // namespace

int MCDHueDistance(int distance, int hue) {
  const int grown = std::min({kHueGrowth * distance, distance + kHueGrowth * (hue - kHueFromLevels), kHueReachLevels});
  return std::max(distance, grown);
}

MCDColourRule MCDColourRuleOf(const NIDATA &ni, uint64_t width, const MCDColourRows *parts, int count) {
  const int reported = ni.InImage.BackgroundColor;
  const uint8_t neutral = uint8_t(reported);
  MCDColourRule rule{
      .fromLid = reported != 0, .lid = {neutral, neutral, neutral}, .level = 0,
                     .onEdges = false,
                     .onPage = false,
                     .hueOnWhite = false};
  const PixelLayout l = PixelLayoutOf(ni);
  if (!rule.fromLid || !l.step || !parts || count < 1) return rule;
  rule.onEdges = EdgeBandColour(ni, width, parts, count, l, rule.lid);
  if (!rule.onEdges) rule.onPage = PageColour(ni, width, parts, count, l, &rule);
  // Worked at the level its road was chosen by where its largest channel
  // cannot stand for it: a pale lid, a coloured mat reported by its luma.
  const int largest = LargestChannel(rule);
  rule.level = MCDIsShiftedLid(reported)                             ? uint8_t(MCDWorkingLidLevel(reported))
               : std::abs(largest - reported) > kMCDLidWindowLevels ? uint8_t(reported)
                                                                     : uint8_t(largest);
  rule.hueOnWhite = NeutralWhiteLid(rule, reported);
  return rule;
}

int MCDRGBToGray(const uint8_t *src, uint64_t width, uint64_t height, uint8_t *out, const NIDATA *pNi,
                 const MULTIBANDIMAGE *bands, int bandCount, const MCDColourRule &rule) {
  uint64_t start = 0;
  MGetTickCount(&start);
  MDBG(2, "", "", "\n =>In %s <MCDRGBToGray> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  const PixelLayout l = PixelLayoutOf(*pNi);
  if (l.step) {
    if (bandCount < 1) {
      Convert(src, width, height, out, l, rule);
    } else {
      uint64_t row = 0;
      for (int k = 0; k < bandCount && k < 30; ++k) {
        Convert(bands[k].pData, width, bands[k].unLines, out + row * width, l, rule);
        row += bands[k].unLines;
      }
    }
  }
  MDBG(2, "", "", "\n <=Out %s <MCDRGBToGray> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  uint64_t end = 0;
  MGetTickCount(&end);
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Time=%ld ms\n", PM_SOURCE_FILE, __LINE__, long(end - start));
  return 0;
}
