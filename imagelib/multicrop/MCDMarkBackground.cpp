// Background marking of the reduced flatbed page: the bed's gray level from the
// dark side of strong edges (or a plain histogram), refined on the smoothed
// level histogram, then a 0/255 mark image with lone marks removed.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "multicrop/MCDDetect.h"
#include "multicrop/MCDLog.h"
#include "toolkit/HistogramShape.h"

namespace {

constexpr int kSamplesPerPass = 21;
// How far above a gray lid's level its noise and shading reach, levels.
constexpr int kGrayBedBandLevels = 14;

// The most frequent level of first..last, the first of equal counts.
int MostFrequentFrom(const int32_t *hist, int first, int last) {
  int best = first;
  for (int i = first + 1; i <= last; ++i)
    if (hist[i] > hist[best]) best = i;
  return best;
}

struct DarkRule {
  int ceiling;  // dark below this
  int floor;    // and above this on a gray bed (-1: none)
  bool isDark(double v) const { return v < ceiling && v > floor; }
};

// One sampling pass: lines of length len, line l starting at origin(l) and
// walking by step. Returns true with the pass sum when 21 samples were taken.
template <class Origin>
bool samplePass(const uint8_t *img, long lines, long len, long step, Origin origin, const DarkRule &dark,
                double *sum) {
  int state = 0, count = 0;
  double total = 0;
  for (long l = 0; l < lines; ++l) {
    const uint8_t *line = img + origin(l);
    for (long t = 5; t <= len - 7; ++t) {
      const int a = line[t * step], b = line[(t + 1) * step];
      double sample = -1;
      int kind = 0;
      if (b - a > 30 && dark.isDark(a) && (state == 0 || state == 1)) {
        sample = (line[(t - 5) * step] + line[(t - 4) * step] + line[(t - 3) * step] + line[(t - 2) * step] +
                  line[(t - 1) * step]) / 5.0;
        kind = 1;
      } else if (a - b > 30 && dark.isDark(b) && (state == 0 || state == 2)) {
        sample = (b + line[(t + 2) * step] + line[(t + 3) * step] + line[(t + 4) * step] + line[(t + 5) * step]) /
                 5.0;
        kind = 2;
      }
      if (kind && dark.isDark(sample)) {
        total += sample;
        state = kind;
        if (++count == kSamplesPerPass) {
          *sum = total;
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

int MCDMarkBackground(const uint8_t *gray_image, long width, long height, uint8_t *Mark_background_image, int mark_mode,
                      const NIDATA *pNi, MCDMarkLevels *levels) {
  uint64_t start = 0;
  MCD_ENTER(2, "MCDMark", " ");
  MGetTickCount(&start);
  const int g = pNi ? pNi->InImage.BackgroundColor : 0;
  const bool grayBed = g != 0;
  const DarkRule dark{grayBed ? 130 : 45, grayBed ? 80 : -1};
  const long w = width, h = height;
  const uint64_t pixels = (w > 0 && h > 0) ? uint64_t(w) * uint64_t(h) : 0;

  // 1. Four edge-sampling passes.
  double sums = 0;
  int passes = 0;
  if (pixels) {
    double s = 0;
    if (samplePass(gray_image, h, w, 1, [&](long l) { return l * w; }, dark, &s)) sums += s, ++passes;
    if (samplePass(gray_image, w - 1, h, w, [&](long l) { return w - 1 - l; }, dark, &s)) sums += s, ++passes;
    if (samplePass(gray_image, h - 1, w, -1, [&](long l) { return (h - 1 - l) * w + (w - 1); }, dark, &s))
      sums += s, ++passes;
    if (samplePass(gray_image, w, h, -w, [&](long l) { return (h - 1) * w + l; }, dark, &s)) sums += s, ++passes;
  }

  // 2. Base level.
  int base;
  if (passes) {
    const double avg = sums / (20.0 * passes);  // 21 samples over 20, as the levels were tuned
    MDBG(2, "", "", "[%s:%d] background_avg: %f\n", PM_SOURCE_FILE, __LINE__, avg);
    base = int(avg);
    MDBG(2, "", "", "[%s:%d] background_avg2: %f\n", PM_SOURCE_FILE, __LINE__, avg);
  } else {
    MDBG(2, "", "", "[%s:%d] background_avg: %f\n", PM_SOURCE_FILE, __LINE__, -1.0);
    int32_t count[256] = {};
    for (uint64_t i = 0; i + 1 < pixels; ++i) ++count[gray_image[i]];
    base = -1;
    if (count[0] > count[1] && count[0] > 2000) {
      base = 5;
    } else {
      for (int i = 1; i <= 69; ++i)
        if (count[i] >= count[i - 1] && count[i] >= count[i + 1] && count[i] > 2000) {
          base = i + 5;
          break;
        }
    }
    if (base < 0) {
      MDBG(2, "", "", "[%s:%d] Didn't find black background!\n", PM_SOURCE_FILE, __LINE__);
      return 1;
    }
    MDBG(2, "", "", "[%s:%d] background_avg2: %f\n", PM_SOURCE_FILE, __LINE__, double(base));
  }

  // 3. Level histogram without the last row and column, smoothed twice.
  int32_t H[256] = {};
  for (long y = 0; y + 1 < h; ++y) {
    const uint8_t *row = gray_image + uint64_t(y) * uint64_t(w);
    for (long x = 0; x + 1 < w; ++x) ++H[row[x]];
  }
  SmoothHistogram5Tap(H);
  SmoothHistogram5Tap(H);

  // 4. Level choice.
  base = std::min(std::max(base, 0), 255);
  int p = -1;
  for (int i = base - 1; i >= 0; --i)
    if (H[i] > H[base] && (p < 0 || H[i] > H[p])) p = i;
  if (p < 0) p = 0;
  int L0;
  if (p != 0 && !grayBed)
    L0 = p + 15;
  else if (grayBed && p >= 71 && p <= 127)
    // The darkest peak below the edges' dark side is the lid's only when no
    // level up to the lid's noise holds more pixels: a darker document (a
    // card among pale pages) must not pass for the lid.
    L0 = MostFrequentFrom(H, p, std::min(std::max(base, g) + kGrayBedBandLevels, 254));
  else if (!grayBed)
    L0 = base + kMCDDarkBedNoiseLevels;
  else
    L0 = base;
  double level = L0;
  int shown = p;
  if (mark_mode == 1) {
    const double mid = (L0 + 128) / 2.0;
    const int k = int(mid);
    int64_t upperMass = 0;
    for (int i = std::max(k, 0); i <= 255; ++i) upperMass += H[i];
    shown = 0;
    if (k > 255 || upperMass <= 30000) {
      level = L0;
    } else if (grayBed) {
      level = L0 + 10;
    } else if (k >= 1 && k <= 254 && H[k] > 100 && H[k - 1] < H[k + 1]) {
      // Walk down the slope to its foot; the walk stops at bin 2.
      int e = k, n = k - 1;
      for (;;) {
        n = e - 1;
        if (e < 3 || H[e - 1] <= 100 || H[e - 2] >= H[e]) break;
        --e;
      }
      level = std::max(n, L0);
      shown = n;
    } else {
      level = mid;
      shown = k;
    }
  }
  MDBG(2, "", "", "[%s:%d] background_avg: %f\n", PM_SOURCE_FILE, __LINE__, level);
  MDBG(2, "", "", "[%s:%d] background_max(gray_level): %d\n", PM_SOURCE_FILE, __LINE__, shown);

  // 5. Background band on a gray bed.
  int upper = 0, lower = 0;
  if (grayBed) {
    int v = int(level);
    for (int c = v - 15; c <= std::max(v, g) + kGrayBedBandLevels; ++c) {
      if (c < 1 || c > 254) continue;
      if (H[c] > H[c - 1] && H[c] > H[c + 1] && H[c] > 10000) {
        v = c;
        level = c;
        MDBG(2, "", "", "[%s:%d] background_avg(modify): %f\n", PM_SOURCE_FILE, __LINE__, level);
        break;
      }
    }
    for (int m = std::max(v, 1); m <= 254; ++m)
      if (H[m] < H[m - 1] && H[m] <= H[m + 1]) {
        upper = m;
        break;
      }
    if (v - upper < -24 || v - upper > 24 || std::abs(v - upper) < 8) upper = v + 20;
    for (int m = std::min(v, 254); m >= 1; --m)
      if (H[m] < H[m + 1] && H[m - 1] >= H[m]) {
        lower = m;
        break;
      }
    if (v - lower < -24 || v - lower > 24 || std::abs(v - lower) < 8) lower = v - 20;
    levels->upper = upper;
    levels->lower = lower;
    MDBG(2, "", "", "[%s:%d] mean_background_upper = %d\n", PM_SOURCE_FILE, __LINE__, upper);
    MDBG(2, "", "", "[%s:%d] mean_background_lower = %d\n", PM_SOURCE_FILE, __LINE__, lower);
  }

  // 6. Marking, one mark row per image row.
  const long mw = w + 2;
  int64_t darkCount = 0, darkSum = 0;
#pragma omp parallel if (pixels > 65536)
  {
    int64_t c = 0, s = 0;
#pragma omp for schedule(static)
    for (long y = 0; y < h; ++y) {
      const uint8_t *row = gray_image + uint64_t(y) * uint64_t(w);
      uint8_t *mark = Mark_background_image + uint64_t(y + 1) * uint64_t(mw) + 1;
      for (long x = 0; x < w; ++x) {
        const int v = row[x];
        if (grayBed) {
          mark[x] = (v >= lower && v <= upper) ? 0 : 255;
        } else {
          mark[x] = (v > level && v > 25) ? 255 : 0;
          if (v <= 49) ++c, s += v;
        }
      }
    }
#pragma omp atomic
    darkCount += c;
#pragma omp atomic
    darkSum += s;
  }
  MDBG(2, "", "", "[%s:%d] avg_temp(average of out area): %d\n", PM_SOURCE_FILE, __LINE__,
       (!grayBed && darkCount) ? int(darkSum / darkCount) : 0);

  // 7. Lone marks, in raster order (cleared pixels count for the ones after).
  for (long y = 1; y + 1 < h; ++y)
    for (long x = 1; x + 1 < w; ++x) {
      uint8_t *m = Mark_background_image + uint64_t(y + 1) * uint64_t(mw) + uint64_t(x + 1);
      if (!*m) continue;
      const int zeros = (m[-mw - 1] == 0) + (m[-mw] == 0) + (m[-mw + 1] == 0) + (m[-1] == 0) + (m[1] == 0) +
                        (m[mw - 1] == 0) + (m[mw] == 0) + (m[mw + 1] == 0);
      if (zeros >= 5) *m = 0;
    }

  // 8.
  levels->threshold = mark_mode == 1 ? L0 : int(level);
  MCD_LEAVE(2, "MCDMark", " ");
  MCD_TIME(start);
  return 0;
}
