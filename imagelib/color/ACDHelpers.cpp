/*
 * Supplies the dropout with a gray page, the lighter merge of two pages, the columns the document
 * fills and the paper level of each channel. Colour pages are read as packed three-byte pixels
 * without row padding. The paper level is reached in stages: count levels, flatten lone spikes,
 * smooth, list peaks, let ChooseLevel pick one per channel, then correct the three levels together
 * when they come out too dark or weak. Nothing is kept between calls.
 */
#include "color/ACDHelpers.h"

#include <cstdlib>
#include <cstring>

#include "core/PMDebug.h"
#include "toolkit/HistogramShape.h"

#define ACDLOG(fmt, ...) MDBG(1, "AutoColorDropout", "", fmt, ##__VA_ARGS__)

namespace acd {

long AutoColorDropout_Color2Gray(uint8_t *dst, const uint8_t *src, int wR, int wG, int wB, NIDATA *ni) {
  const NIINIMAGE &in = ni->InImage;
  const uint8_t filter = ni->OutImage.Gray.ColorFilter;
  ACDLOG("[%s:%d] %s In: filter=%d, lines=%d, pixels=%d\n", PM_SOURCE_FILE, __LINE__, "AutoColorDropout_Color2Gray",
         filter, int(in.Line), int(in.Pixel));
  const uint64_t count = uint64_t(in.Pixel) * in.Line;
  // Eight-bit input is copied whatever the filter and weights say; only on this path may dst be
  // null, and then the output size is not set either.
  if (in.BitsPerPixel == 8) {
    if (dst) {
      memcpy(dst, src, count);
      ni->OutImage.ImageHeight = in.Line;
      ni->OutImage.ImageWidth = in.Pixel;
    }
    ACDLOG("[%s:%d] %s Out: Success - 8 bit input so bypass\n", PM_SOURCE_FILE, __LINE__,
           "AutoColorDropout_Color2Gray");
    return 0;
  }
  const uint8_t *p = src;
  if (filter != 0) {
    const int c = filter == 2 ? 1 : filter == 3 ? 2 : 0;
    for (uint64_t i = 0; i < count; ++i, p += 3) dst[i] = p[c];
  } else if (wR == 3 && wG == 6 && wB == 1) {
    for (uint64_t i = 0; i < count; ++i, p += 3) dst[i] = uint8_t((3 * p[0] + 6 * p[1] + p[2]) / 10);
  } else if (wR == 0 && wG == 1 && wB == 0) {
    // Adds one level, unlike the weighted branch, and holds 255 so that the byte does not wrap to
    // 0.
    for (uint64_t i = 0; i < count; ++i, p += 3) dst[i] = p[1] == 255 ? 255 : uint8_t(p[1] + 1);
  } else if (wR == 1 && wG == 0 && wB == 0) {
    for (uint64_t i = 0; i < count; ++i, p += 3) dst[i] = p[0];
  } else if (wR == 0 && wG == 0 && wB == 1) {
    for (uint64_t i = 0; i < count; ++i, p += 3) dst[i] = p[2] > 253 ? 255 : uint8_t(p[2] + 2);
  } else {
    const int64_t sum = int64_t(wR) + wG + wB;
    for (uint64_t i = 0; i < count; ++i, p += 3)
      dst[i] = uint8_t(sum ? (int64_t(wR) * p[0] + int64_t(wG) * p[1] + int64_t(wB) * p[2]) / sum : 0);
  }
  ni->OutImage.ImageHeight = in.Line;
  ni->OutImage.ImageWidth = in.Pixel;
  ACDLOG("[%s:%d] %s Out: Success\n", PM_SOURCE_FILE, __LINE__, "AutoColorDropout_Color2Gray");
  return 0;
}

long AutoColorDropout_MergeLighter(const uint8_t *a, int32_t pixels, int32_t lines, const uint8_t *b, uint8_t *out) {
  const uint64_t n = uint64_t(pixels > 0 ? pixels : 0) * uint64_t(lines > 0 ? lines : 0);
  for (uint64_t i = 0; i < n; ++i) out[i] = (a[i] > 244 || b[i] > 244) ? 255 : (a[i] > b[i] ? a[i] : b[i]);
  return 0;
}

namespace {

template <typename Outside>
void ColumnRange(int32_t w, int32_t h, Outside outside, int32_t *pXStr, int32_t *pXEnd) {
  ACDLOG("[%s:%d] %s ==> in: \n", PM_SOURCE_FILE, __LINE__, "AutoColorDropout_SimpleCrop");
  auto columnOutside = [&](int32_t x) {
    for (int32_t y = 0; y < h; ++y)
      if (!outside(x, y)) return false;
    return true;
  };
  // These values stand when a half holds no document pixel; with both halves empty xs exceeds xe
  // and the width test below falls back to all columns.
  int32_t xs = w / 2, xe = w / 2 - 1;
  for (int32_t x = 0; x < w / 2; ++x)
    if (!columnOutside(x)) {
      xs = x;
      break;
    }
  for (int32_t x = w - 1; x >= w / 2; --x)
    if (!columnOutside(x)) {
      xe = x;
      break;
    }
  // A range under a quarter of the width is not believed: columns 400 to 620 of 1000 span 220,
  // below 250, and become 0 to 999. The end is the last column itself, whereas GetMaxChannelLevels
  // takes an exclusive xEnd.
  if (!(xs < xe && xe - xs >= w / 4)) xs = 0, xe = w - 1;
  *pXStr = xs;
  *pXEnd = xe;
  ACDLOG("[%s:%d] %s <== out: \n", PM_SOURCE_FILE, __LINE__, "AutoColorDropout_SimpleCrop");
}

}  // namespace

long AutoColorDropout_SimpleCropMask(const uint8_t *mask, int32_t w, int32_t h, int32_t, int32_t *pXStr,
                                     int32_t *pXEnd) {
  ColumnRange(
      w, h, [&](int32_t x, int32_t y) { return mask[int64_t(y) * w + x] == 255; }, pXStr, pXEnd);
  return 0;
}

long AutoColorDropout_SimpleCrop(const uint8_t *rgb, int32_t w, int32_t h, int32_t, int32_t *pXStr, int32_t *pXEnd,
                                 const NIDATA *ni) {
  const int bg = ni->InImage.BackgroundColor;
  // The tests against these are strict: a background of 200 gives 165 and 235, so 166 to 234 count
  // as outside.
  const int hi = bg < 221 ? bg + 35 : 255, lo = bg >= 35 ? bg - 35 : 0;
  ColumnRange(
      w, h,
      [&](int32_t x, int32_t y) {
        const uint8_t *p = rgb + 3 * (int64_t(y) * w + x);
        return p[0] > lo && p[0] < hi && p[1] > lo && p[1] < hi && p[2] > lo && p[2] < hi;
      },
      pXStr, pXEnd);
  return 0;
}

namespace {

constexpr int kNoLevel = -10000;
constexpr int kPeaks = 10;

struct Peak {
  int x = 0;                            // level 0-255
  int32_t h = 0;                        // pixels at that level (smoothed)
};

struct Channel {
  int32_t hist[256] = {};               // pixels per level
  int mode = kNoLevel;                  // most frequent level 21-254 while counting; kNoLevel for none
  int32_t modeCount = 0;                // pixels at mode
  int spike = 0;                        // last level whose spike was flattened, 0-255; 0 none
  Peak peaks[kPeaks];                   // local maxima from 253 down, up to kPeaks
  int peakCount = 0;                    // peaks found
  int level = 0;                        // chosen paper level, 0-255
  int32_t levelHeight = 0;              // pixels at level (smoothed)

  // Keeps the mode up to date while counting; on a tie the level that reached the count first
  // stays. Levels 0 to 20 and 255 enter hist but cannot become the mode.
  void Count(int v) {
    ++hist[v];
    if (v >= 21 && v <= 254 && hist[v] > modeCount) mode = v, modeCount = hist[v];
  }
};

// 1 + the flanks: runs of bins above 500 falling away from the peak.
int PeakWidth(const int32_t *h, int x) {
  int right = 0, left = 0;
  for (int j = x + 1; j <= 253 && h[j] > 500 && h[j] < h[j - 1] && h[j] > h[j + 1]; ++j) ++right;
  for (int j = x - 1; j >= 2 && h[j] > 500 && h[j] < h[j + 1] && h[j] > h[j - 1]; --j) ++left;
  const int w = 1 + right + left;
  // Peak 3000 followed by 2000, 1000, 400 has a right flank of 2, as 400 is not above 500. A width
  // of 71 or more turns into 0, so ChooseLevel ranks so broad a hump as the narrowest.
  return w >= 71 ? 0 : w;
}

void ChooseLevel(Channel &c, const char *name) {
  int i1 = 0;
  for (int k = 1; k < kPeaks; ++k)
    if (c.peaks[k].h > c.peaks[i1].h) i1 = k;
  int i2 = i1 == 0 ? 1 : 0;
  for (int k = 0; k < kPeaks; ++k)
    if (k != i1 && c.peaks[k].h > c.peaks[i2].h) i2 = k;
  const Peak p1 = c.peaks[i1], p2 = c.peaks[i2];
  // Without a second peak of weight the highest one wins. With no peaks at all this gives level 0,
  // which GetMaxChannelLevels replaces at its end if the other channels are dark too.
  if (p2.h <= 800) {
    c.level = p1.x, c.levelHeight = p1.h;
    return;
  }
  const int w1 = PeakWidth(c.hist, p1.x), w2 = PeakWidth(c.hist, p2.x);
  ACDLOG("(%s) width_1st=%d ,width_2nd=%d  ", name, w1, w2);
  const Peak &larger = p2.x > p1.x ? p2 : p1;
  Peak choice = (w1 || w2) ? (w1 < w2 ? p2 : p1) : larger;
  if (std::abs(w2 - w1) <= 9) choice = larger;
  // Up to 19 levels apart the higher peak wins. More than 50 apart, on either side of 128, the
  // brighter wins even if lower: 9000 pixels at 100 lose to 5000 at 240.
  const int dist = std::abs(p2.x - p1.x);
  Peak level;
  if (dist <= 19)
    level = p1.h < p2.h ? p2 : p1;
  else if (dist <= 50)
    level = choice;
  else if (p2.x > 128 && p1.x <= 128)
    level = p2;
  else if (p2.x <= 128 && p1.x > 128)
    level = p1;
  else
    level = choice;
  c.level = level.x, c.levelHeight = level.h;
}

}  // namespace

int32_t GetMaxChannelLevels(const uint8_t *rgb, int32_t width, int32_t height, int32_t *levelR, int32_t *levelG,
                            int32_t *levelB, int32_t xStart, int32_t xEnd, const uint8_t *mask, int32_t useMask) {
  Channel ch[3];
  const int64_t w = width > 0 ? width : 0;
  const int32_t x0 = xStart < 0 ? 0 : xStart, x1 = xEnd > width ? width : xEnd;
  int32_t *out[3] = {levelR, levelG, levelB};
  for (int64_t y = 0; y < height; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      if (useMask && mask && mask[y * w + x] == 255) continue;
      const uint8_t *p = rgb + 3 * (y * w + x);
      for (int c = 0; c < 3; ++c) ch[c].Count(p[c]);
    }
  for (int c = 0; c < 3; ++c) *out[c] = ch[c].mode;
  // With a mask the raw mode is the answer; repair, smoothing and peak choice are left out.
  if (useMask) return 0;

  // A level that holds half the counted pixels or more is the paper itself, not
  // a spike: a noiseless or colour-matched page puts its paper on one level, and
  // repairing it would take the paper colour from the form or the ink.
  const int64_t counted = int64_t(height > 0 ? height : 0) * (x1 > x0 ? x1 - x0 : 0);
  for (Channel &c : ch) {
    int32_t *h = c.hist;
    for (int i = 1; i <= 254; ++i)
      if (std::abs(h[i] - h[i - 1]) > 20000 && std::abs(h[i] - h[i + 1]) > 20000 && h[i - 1] <= 19999 &&
          h[i + 1] <= 19999 && 2 * int64_t(h[i]) < counted) {
        // A bin of 50000 between 1000 and 3000, among 200000 counted pixels, becomes 2000, and its
        // level is remembered for the corrections below. The repair comes before the smoothing,
        // which would spread the spike.
        h[i] = (h[i - 1] + h[i + 1]) / 2;
        c.spike = i;
      }
    if (h[255] >= 20001) c.spike = 255;
    SmoothHistogram5Tap(h);
    for (int b = 253; b >= 2 && c.peakCount < kPeaks; --b)
      if (h[b] >= h[b - 1] && h[b] >= h[b + 1] && h[b] > h[b - 2] && h[b] > h[b + 2] && h[b] > 1000)
        c.peaks[c.peakCount++] = Peak{b, h[b]};
  }
  bool dark = true;
  for (const Channel &c : ch) {
    bool low = false;
    for (int k = 0; k < c.peakCount; ++k) low = low || c.peaks[k].x <= 14;
    dark = dark && c.peakCount > 2 && low;
  }
  // Near-black peaks are cleared only when each channel has one among at least three peaks; a
  // height of 0 then keeps them from winning the choice.
  if (dark)
    for (Channel &c : ch)
      for (Peak &p : c.peaks)
        if (p.x <= 14) p = Peak{};
  static const char *const kNames[3] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    ChooseLevel(ch[c], kNames[c]);
    *out[c] = ch[c].level;
  }
  ACDLOG("max_R_Level=%d ,max_G_Level=%d  ,max_B_Level=%d in: ", *levelR, *levelG, *levelB);

  const int sR = ch[0].spike, sG = ch[1].spike, sB = ch[2].spike;
  // Dark levels give way to the spikes noted earlier: 60, 60, 60 with spikes at 240 become 240. A
  // spike of 0, meaning none, cannot pass the distance test of 100.
  if (*levelR <= 69 && *levelG <= 69 && *levelB <= 69 && std::abs(*levelR - sR) > 100 &&
      std::abs(*levelG - sG) > 100 && std::abs(*levelB - sB) > 100 && *levelR < sR && *levelG != sG && *levelB != sB)
    *levelR = sR, *levelG = sG, *levelB = sB;
  const double all = 3.0 * double(w) * double(height > 0 ? height : 0);
  bool weak = all > 0;
  // The total covers three channels, so 0.1 of it equals 30 % of the page's pixels in one channel.
  for (int c = 0; c < 3 && weak; ++c) weak = double(ch[c].levelHeight) / all < 0.1 && ch[c].hist[ch[c].spike] > 20000;
  if (weak && *levelR < sR && *levelG != sG && *levelB != sB) *levelR = sR, *levelG = sG, *levelB = sB;
  // Last resort for three levels still at 39 or below: the raw modes if all are above 128, else a
  // gray of 180. A mode of kNoLevel fails that test.
  if (*levelR <= 39 && *levelG <= 39 && *levelB <= 39) {
    if (ch[0].mode > 128 && ch[1].mode > 128 && ch[2].mode > 128)
      *levelR = ch[0].mode, *levelG = ch[1].mode, *levelB = ch[2].mode;
    else
      *levelR = *levelG = *levelB = 180;
  }
  return 0;
}

}  // namespace acd

#undef ACDLOG
