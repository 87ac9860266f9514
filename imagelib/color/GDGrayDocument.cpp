// Gray document tone correction of one page into an 8-bit gray output.
#include "color/GDGrayDocument.h"

#include <algorithm>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"

// Lines of this correction: level 1, default log, "0 : [file:line] ...".
#define GDLOG(fmt, ...) MDBG(1, "", "", "%d : [%s:%d] " fmt, 0, PM_SOURCE_FILE, __LINE__, ##__VA_ARGS__)

namespace {

// Count of a level, 0 outside 0..limit-1.
inline uint64_t at(const uint32_t h[256], int i, int limit) { return (i < 0 || i >= limit) ? 0 : h[i]; }

// Highlight: the level where the running count from 254 down reaches n, isolated spikes skipped; 0 when none.
// A level that holds half the page or more is the paper, not a spike: a colour match or a dropout
// leaves the paper at one flat level, often 255, and skipping it would take the highlight from the
// ink and wash the page out.
uint32_t highlightLevel(const uint32_t h[256], uint32_t n) {
  uint64_t total = 0;
  for (int k = 0; k < 256; ++k) total += h[k];
  auto paper = [&](int k) { return h[k] != 0 && 2 * uint64_t(h[k]) >= total; };
  // Level 255 enters the running count only when it is paper; otherwise the count starts at zero.
  uint64_t sum = paper(255) ? h[255] : 0;
  for (int k = 254; k >= 1; --k) {
    sum += h[k];
    if (sum < n) continue;
    const uint64_t around = at(h, k, 255) + at(h, k - 1, 255) + at(h, k - 2, 255) + at(h, k + 1, 255) +
                            at(h, k + 2, 255);
    // A spike holds more than 70 percent of the five-level window, itself included. With 800 at k
    // and 50 at each of four neighbours, 8000 > 7000, so its pixels leave the sum again and the
    // scan goes on downward.
    if (!paper(k) && 10 * uint64_t(h[k]) > 7 * around) {
      GDLOG("don't meet the highlight standard: hist[%d] = %d, count = %d\n", k, int(h[k]), int(around));
      sum -= h[k];
      continue;
    }
    return uint32_t(k);
  }
  return 0;
}

// Shadow and half below the highlight hl (at least 1).
void shadowLevel(const uint32_t h[256], uint32_t n, uint32_t hl, GDLevels *lv) {
  uint64_t sum = 0;
  // Levels from the highlight up count as 0 in the window, so they cannot soften a spike just
  // below it.
  const int limit = int(hl);
  for (int i = 0; i < limit; ++i) {
    sum += h[i];
    if (sum >= n) {
      const uint64_t around = at(h, i, limit) + at(h, i - 1, limit) + at(h, i - 2, limit) + at(h, i + 1, limit) +
                              at(h, i + 2, limit);
      // The same 70 percent test as for the highlight, but without the exception for paper.
      if (10 * uint64_t(h[i]) > 7 * around) {
        GDLOG("don't meet the shadow standard: hist[%d] = %d, count = %d\n", i, int(h[i]), int(around));
        sum -= h[i];
        continue;
      }
    }
    // Zero doubles as the mark for not found yet, so the first nonzero level to pass n / 2 stays.
    // A rejected spike never gets this far.
    if (sum > n / 2 && lv->half == 0) lv->half = uint32_t(i);
    if (sum >= n) {
      lv->shadow = uint32_t(i);
      return;
    }
  }
  // Too few pixels below the highlight: the shadow lands on the highlight itself.
  lv->shadow = hl;
}

}  // namespace

// The unit is a hundredth of a percent: 100 on a 1000 by 1000 page gives 10,000 pixels. Single
// precision rounds large products, so integer arithmetic could return other counts.
uint32_t GDPercentileCount(uint32_t width, uint32_t height, uint32_t percent) {
  const uint32_t p = (percent == 0 || percent > 9999) ? 100 : percent;
  float f = static_cast<float>(width) * static_cast<float>(height);
  f = f * static_cast<float>(p);
  f = f / 10000.0f;
  return static_cast<uint32_t>(f);
}

// Searches levels 1 to 163 for a peak followed by a valley and reports a dark page when no pair
// exists. A peak holds at least a tenth of n and exceeds the next two levels; its valley lies more
// than three levels further and about that same tenth lower.
bool GDDarkPage(const uint32_t h[256], uint32_t n) {
  const int64_t q = n / 10;
  auto c = [&](int i) { return int64_t(h[i]); };
  int peaks = 0, valley = 0;  // pairs found and the last pair's valley
  int level = 1;
  while (level <= 163 && peaks < 10) {
    const bool shape = c(level) >= q && c(level) > c(level + 1) && c(level) > c(level + 2);
    // Once a pair exists, a new peak must also rise q above the last valley. Until then, lower
    // levels that are not peak-shaped pull the valley along.
    if (!shape || (peaks > 0 && c(level) < c(valley) + q)) {
      if (peaks > 0 && !shape && c(level) < c(valley)) valley = level;
      ++level;
      continue;
    }
    const int p = level;
    const int64_t d = std::min(c(p) / 4, q);
    int v = p + 1;
    level = 164;  // a peak still open past 163 is dropped
    for (; v <= 163; ++v) {
      // A valley candidate is where the counts start to rise, or an empty level after which they
      // do not fall.
      const bool candidate = (c(v) < c(v + 1) && c(v + 1) <= c(v + 2)) || (c(v) == 0 && c(v + 1) <= c(v + 2));
      if (!candidate) {
        if (c(v) > c(p)) {
          level = v + 1;
          break;
        }
        continue;
      }
      // The peak is given up when the candidate is higher, or comes within d of it just before a
      // higher level.
      if (c(p) < c(v) || (c(p) <= c(v) + d && c(v + 1) > c(p))) {
        level = v + 1;
        break;
      }
      if (v <= p + 3) continue;
      if (c(p) >= c(v) + q - 1) {
        // A peak starting at most two levels past the last valley, where the counts were still
        // falling, moves that valley instead of adding a pair.
        if (peaks > 0 && p <= valley + 2 && c(valley + 1) < c(valley - 1)) {
          valley = v;
        } else {
          ++peaks;
          valley = v;
        }
        level = v + 1;
        break;
      }
    }
  }
  return peaks == 0;
}

GDLevels GDDocumentLevels(const uint32_t h[256], uint32_t n, int mean, uint32_t gamma) {
  GDLevels lv;
  lv.highlight = highlightLevel(h, n);
  const int hl = int(lv.highlight);
  // Both bounds around the mean are exclusive: highlight 40 is tested for a dark page with mean
  // 30, but not with mean 25.
  if ((hl == 0 && mean < 15) || (hl >= 1 && hl <= 63 && hl > mean - 15 && hl < mean + 15)) {
    if (GDDarkPage(h, n)) {
      lv.dark = true;
      return lv;
    }
  }
  if (hl != 0) shadowLevel(h, n, lv.highlight, &lv);
  const int half = int(lv.half);
  // Half 205 with mean 210 and gamma 220 makes the page white.
  if (half > mean - 15 && half < mean + 15 && half > 196 && gamma == 220) {
    lv.white = true;
    return lv;
  }
  // A shadow more than 5 above half drops to it: half 40 and shadow 50 give 40.
  if (lv.shadow > 164)
    lv.shadow = 0;
  else if (lv.half + 5 < lv.shadow)
    lv.shadow = lv.half;
  return lv;
}

// Takes the brightest peak above 128 and the darkest below it, or 128 where there is none, and
// moves both inward. The scans stop at 253 and 2 because peak() reads two levels to either side.
GDLevels GDAutoContrastLevels(const uint32_t h[256], uint32_t p) {
  auto peak = [&](int k) {
    const uint32_t c = h[k];
    // Both direct neighbours must exceed a sixteenth of the level, which rules out a lone spike.
    return c > h[k - 2] && c > h[k - 1] && c > h[k + 1] && c > h[k + 2] && h[k - 1] > c / 16 && h[k + 1] > c / 16;
  };
  uint32_t upper = 128, lower = 128;
  for (int k = 253; k >= 129; --k)
    if (peak(k)) {
      upper = uint32_t(k);
      break;
    }
  for (int k = 2; k <= 127; ++k)
    if (peak(k)) {
      lower = uint32_t(k);
      break;
    }
  // Offsets grow by 1 for each 10 of p: 100 gives 15 and 5, 300 gives 35 and 25.
  const int32_t a = p >= 560 ? 60 : (int32_t(p) - 100) / 10 + 15;
  const int32_t b = p >= 460 ? 40 : (int32_t(p) - 100) / 10 + 5;
  GDLevels lv;
  lv.highlight = upper - uint32_t(a);
  lv.shadow = lower + uint32_t(b);
  return lv;
}

PMDouble<GDGrayDocumentFunc> &GDGrayDocumentDouble() {
  static PMDouble<GDGrayDocumentFunc> d;
  return d;
}

// Reduces the page to packed gray, takes histogram and mean, derives levels and maps the pixels
// through one table. pDst needs Pixel * Line bytes, since output rows carry no padding.
extern "C" long GrayDocument(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long percent, long brightness,
                             long contrast, long gamma, long autoContrast) {
  if (const GDGrayDocumentFunc d = GDGrayDocumentDouble().get()) return d(pSrc, pDst, pNi, percent, brightness, contrast, gamma, autoContrast);
  GDLOG("GrayDocument in\n");
  if (!pSrc || !pDst || !pNi) return ERR_BADVALUE;
  const NIINIMAGE &in = pNi->InImage;
  const uint32_t W = in.Pixel, L = in.Line;
  const uint16_t gam = static_cast<uint16_t>(gamma);
  uint32_t p = static_cast<uint16_t>(percent);
  GDLOG("Brightness=%d, Contrast=%d, gamma=%d, percent=%d, color filter=%d, autocontrast=%d\n", int(brightness),
        int(contrast), int(gam), int(p), int(pNi->OutImage.Gray.ColorFilter), int(autoContrast));
  // Repeats the rule of GDPercentileCount because GDAutoContrastLevels receives p itself.
  if (p == 0 || p > 9999) p = 100;
  const uint32_t n = GDPercentileCount(W, L, p);
  const uint64_t size = uint64_t(W) * L;

  // Gray page, packed. The pixel size comes from the bit depth; the mode only
  // places the channels. Rows are BytesPerLine apart when that covers them.
  const size_t bpp = in.BitsPerPixel >= 32 ? 4 : in.BitsPerPixel >= 24 ? 3 : 1;
  const uint64_t row = uint64_t(W) * bpp;
  const uint64_t stride = in.BytesPerLine > row ? in.BytesPerLine : row;
  const uint8_t *gray = pSrc;
  uint8_t *copy = nullptr;
  // A packed 8-bit page is read directly; others are gathered into a copy first.
  if (bpp > 1 || stride != row) {
    copy = static_cast<uint8_t *>(AllocateMemory64(nullptr, size ? size : 1, PM_ALLOC_ZERO));
    if (!copy) {
      GDLOG("GrayDocument out - Allocate Failed\n");
      return ERR_LOWMEMORY;
    }
    const size_t skip = (bpp == 4 && (in.ScanMode & NI_MODE_ARGB)) ? 1 : 0;
    // Filter 0 mixes the channels, so 200, 100, 50 gives 125; 1 to 3 pick one channel, and larger
    // values count as 3.
    const int filter = std::min<int>(pNi->OutImage.Gray.ColorFilter, 3);
    uint8_t *d = copy;
    for (uint32_t y = 0; y < L; ++y) {
      const uint8_t *s = pSrc + y * stride;
      if (bpp == 1) {
        memcpy(d, s, W);
        d += W;
        continue;
      }
      s += skip;
      for (uint32_t x = 0; x < W; ++x, s += bpp) {
        const unsigned r = s[0], g = s[1], b = s[2];
        *d++ = static_cast<uint8_t>(filter == 0 ? (3 * r + 6 * g + b) / 10 : filter == 1 ? r : filter == 2 ? g : b);
      }
    }
    gray = copy;
  }
  uint32_t hist[256] = {};
  float sum = 0.0f;  // single precision, in pixel order: the mean's rounding is part of the rules
  for (uint64_t j = 0; j < size; ++j) {
    ++hist[gray[j]];
    sum += static_cast<float>(gray[j]);
  }
  const int mean = size ? static_cast<int>(sum / static_cast<float>(size)) : 0;

  GDLevels lv = autoContrast ? GDAutoContrastLevels(hist, p) : GDDocumentLevels(hist, n, mean, gam);
  // Both successful exits after the levels go through here, so the copy is freed and the output
  // size set.
  auto finish = [&](const char *what) {
    pNi->OutImage.ImageWidth = W;
    pNi->OutImage.ImageHeight = L;
    if (copy) FreeMemory(copy);
    GDLOG("GrayDocument out - Success%s\n", what);
    return 0L;
  };
  if (lv.dark || lv.white) {
    memset(pDst, lv.dark ? 0 : 255, size);
    return finish(lv.dark ? " [black]" : " [white]");
  }
  // A BackgroundLevel of 0 selects 230. The limit can lower the highlight but not raise it.
  const uint32_t limit = pNi->OutImage.Gray.BackgroundLevel ? pNi->OutImage.Gray.BackgroundLevel : 230;
  lv.highlight = std::min(lv.highlight, limit);
  // The first test also keeps the unsigned subtraction from wrapping. Highlight 200 with shadow
  // 150 is only 50 apart, so the shadow becomes 96.
  if (lv.shadow > lv.highlight || lv.highlight - lv.shadow <= 71) lv.shadow = std::min<uint32_t>(lv.shadow, 96);
  GDLOG("Brightness=%d, Contrast=%d, Highlight=%d, Shadow=%d, gamma=%d\n", int(brightness), int(contrast),
        int(lv.highlight), int(lv.shadow), int(gam));
  uint8_t table[256];
  BuildToneTable(table, int(brightness), int(contrast), static_cast<uint8_t>(lv.highlight),
                 static_cast<uint8_t>(lv.shadow), gam, 0);
  // Bending the table costs 256 lookups instead of one more per pixel; auto contrast goes without
  // the curve.
  if (!autoContrast)
    for (int i = 0; i < 256; ++i) table[i] = kGDDocumentCurve[table[i]];
  for (uint64_t j = 0; j < size; ++j) pDst[j] = table[gray[j]];
  return finish("");
}

#undef GDLOG
