// Gray-level test, first stage: thresholds, the reduced page, its histogram
// and the paper and background levels; with an infrared image, what is
// bright in infrared is painted white before the histogram is taken.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "blankpage/BPGrayTestState.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "toolkit/COMUnpack.h"

namespace bpgray {

// Takes ownership of p and frees the block held before, so p must not be that same block.
void Buffer::reset(uint8_t *p) {
  if (ptr) FreeMemory(ptr);
  ptr = p;
}

// The old block is released before the new one is requested, so its contents are lost even on
// failure. Zero bytes are raised to one, which leaves a null pointer to mean failure alone.
bool Buffer::alloc(uint64_t bytes) {
  reset(static_cast<uint8_t *>(AllocateMemory64(nullptr, bytes ? bytes : 1, 0x40)));
  return ptr != nullptr;
}

namespace {

// On a tie the darkest level wins; an empty histogram gives 0.
int32_t bandPeak(const int32_t *h) {
  int32_t p = 0;
  for (int i = 1; i < 256; ++i)
    if (h[i] > h[p]) p = i;
  return p;
}

// Nearest level below the peak with at most 99 pixels: counts of 500 at 200, 150 at 199 and 80 at
// 198 give 198. A peak that is itself that low is returned unchanged, and 0 means none was found.
int32_t bandLow(const int32_t *h, int32_t peak) {
  if (h[peak] <= 99) return peak;
  for (int i = peak - 1; i >= 1; --i)
    if (h[i] <= 99) return i;
  return 0;
}

// Mirror of bandLow towards white; here too 0 is returned when no level qualifies.
int32_t bandHigh(const int32_t *h, int32_t peak) {
  if (h[peak] <= 99) return peak;
  for (int i = peak + 1; i < 256; ++i)
    if (h[i] <= 99) return i;
  return 0;
}

}  // namespace

// G1: thresholds from T and the resolution.
void Test::thresholds() {
  dotsPerMm = ni().InImage.XRes / 25.4;
  // Whole dots in one millimetre: 300 dpi gives 11.81, kept as 11.
  minWidth = static_cast<int32_t>(dotsPerMm);
  const int32_t width10mm = static_cast<int32_t>(10 * dotsPerMm);
  MDBG(1, "", "", "[%s:%d] %s in , resolution= %d, width= %d, height= %d\n", PM_SOURCE_FILE, __LINE__, "5",
       in.xRes, in.pixel, in.line);
  MDBG(1, "", "", "[%s:%d] in , pNi->InImage.XRes= %d, MinWidth= %d, Width10mm= %d\n", PM_SOURCE_FILE, __LINE__,
       ni().InImage.XRes, minWidth, width10mm);
  const int32_t r = in.xRes;
  areaK = r <= 300 ? 1000 : r <= 450 ? 2500 : r <= 600 ? 4000 : r <= 900 ? 9800 : 17000;
  const BPGrayThresholds t = bpGrayThresholds(in.threshold, in.pixel, in.line);
  gradation = t.gradation, areaFlag = t.areaFlag, edgeTH = t.edgeTH, infoTH = t.infoTH, areaTH = t.areaTH;
  MDBG(1, "", "", "[%s:%d] in , AreaTH= %d\n ThresholdOfGradation= %d\n", PM_SOURCE_FILE, __LINE__,
       static_cast<int>(areaTH), gradation);
  // This looks at the resolution in the NIDATA, not in.xRes, and only exactly 600 gets the larger
  // value.
  maxInfo = ni().InImage.XRes == 600 ? 5000 : 3000;
}

// G3 with R3.2 to R3.5: the reduced page (and the infrared mask on it).
int32_t Test::reduce() {
  // Integer division brings the page to about 50 dpi: 300 dpi gives a scale of 6. The lower limit
  // of 1 covers resolutions under 50, and a page with both sides at 599 or less is not reduced.
  if (in.line > 599 || in.pixel > 599)
    scale = std::max(1, in.xRes / 50);
  else
    scale = 1;
  MDBG(1, "", "", "[%s:%d] in , scale= %d\n", PM_SOURCE_FILE, __LINE__, scale);
  uint8_t *out = nullptr;
  uint64_t ow = 0, oh = 0;
  int ok;
  // The converters do not share an argument order: DecimateGray takes rows before pixels and
  // returns height before width, the other two the reverse.
  if (in.bits == 1)
    ok = BitsToGrayScaled(in.src, &out, in.pixel, in.line, (static_cast<uint64_t>(in.pixel) + 7) / 8, &ow, &oh,
                          scale);
  else if (in.bits == 8)
    ok = DecimateGray(in.src, in.line, in.pixel, &out, &oh, &ow, scale);
  else
    ok = ColorToGrayScaled(in.src, &out, in.pixel, in.line, &ow, &oh, scale, in.ni);
  if (ok != 1) return ok == 0 ? ERR_LOWMEMORY : ERR_UNKNOWN;
  page.reset(out);
  // Counts are 32-bit: a reduced page past a billion pixels is refused as too big.
  if (ow * oh > (1ull << 30)) return ERR_LOWMEMORY;
  W = static_cast<int32_t>(ow), H = static_cast<int32_t>(oh);
  // bottomTrim may lower H later; fullH keeps the height of the reduced page.
  fullH = H;
  wDif8 = W >> 4, hDif8 = H >> 4;
  if (in.ir) {
    if (int32_t r = infraredMask(); r != 0) return r;
  } else {
    MDBG_IMG(0, page.ptr, W, H, W, 2, 50, 50, "blank_scale.tif");
  }
  MDBG(1, "", "", "[%s:%d] in , new_width2= %d\n", PM_SOURCE_FILE, __LINE__, W);
  MDBG(1, "", "", "[%s:%d] in , new_height2= %d\n", PM_SOURCE_FILE, __LINE__, H);
  return 0;
}

// Looks upwards from 128 for ten successive levels with at most 9 pixels and returns the tenth: a
// gap starting at 201 gives 210. Without such a gap the result is the first level with at most 19
// pixels, or 0 if there is none.
int32_t bpInfraredLimitOf(const int32_t *h) {
  if (h[128] <= 9) return 128;
  int32_t first = 0, run = 0;
  for (int32_t i = 128;; ++i) {
    if (first == 0 && h[i] <= 19) first = i;
    // Must come before the next test, which would otherwise read h[256].
    if (i + 1 == 256) return first;
    if (h[i + 1] > 9) {
      run = 0;
    } else if (++run == 10) {
      return i + 1;
    }
  }
}

// The infrared page is reduced by the same scale as the gray one, so equal coordinates mean the
// same spot. An empty infrared page leaves the sizes at 0 and the gray page unchanged.
int32_t Test::infraredMask() {
  int32_t irW = 0, irH = 0;
  Buffer irPage;
  if (in.irPixel > 0 && in.irLine > 0) {
    uint8_t *out = nullptr;
    uint64_t ow = 0, oh = 0;
    if (!DecimateGray(in.ir, in.irLine, in.irPixel, &out, &oh, &ow, scale)) return ERR_LOWMEMORY;
    irPage.reset(out);
    irW = static_cast<int32_t>(std::min<uint64_t>(ow, INT32_MAX));
    irH = static_cast<int32_t>(std::min<uint64_t>(oh, INT32_MAX));
  }
  MDBG(1, "", "", "[%s:%d] in , new_width_IR= %d\n", PM_SOURCE_FILE, __LINE__, irW);
  MDBG(1, "", "", "[%s:%d] in , new_height_IR= %d\n", PM_SOURCE_FILE, __LINE__, irH);
  MDBG_IMG(0, irPage.ptr, irW, irH, irW, 2, 50, 50, "blank_scale_IR.tif");
  MDBG_IMG(0, page.ptr, W, H, W, 2, 50, 50, "blank_scale.tif");
  int32_t h[256] = {};
  const int64_t n = static_cast<int64_t>(irW) * irH;
  for (int64_t k = 0; k + 1 < n; ++k) ++h[irPage.ptr[k]];
  const int32_t limit = bpInfraredLimitOf(h);
  // Reduced page pixel (y, x) follows reduced infrared pixel (y, x) where there is one.
  const int32_t rows = std::min(H, irH), cols = std::min(W, irW);
  // Only infrared values strictly above the limit whiten a pixel; gray pixels beyond the infrared
  // page's extent stay as they are.
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t *ir = irPage.ptr + static_cast<int64_t>(y) * irW;
    uint8_t *g = row(y);
    for (int32_t x = 0; x < cols; ++x)
      if (ir[x] > limit) g[x] = 255;
  }
  MDBG_IMG(0, page.ptr, W, H, W, 2, 50, 50, "blank_scale_Binary.tif");
  return 0;
}

// G5 (R3.6): dark bands along the top and bottom edges.
void Test::edgeBands() {
  // Cleared before the early return, since cleanUp and paperAndBack read darkBand on every page
  // that reaches them.
  darkBand = darkAtTop = topLow = bottomLow = 0;
  if (bg() <= 170) return;
  int32_t top[256] = {}, bottom[256] = {};
  // Without infrared 29 columns are skipped at each side. A page under 59 pixels wide then has
  // empty histograms, equal sums and so no band.
  const int32_t x0 = in.ir ? 0 : 29, x1 = in.ir ? W - 1 : W - 30;
  const int32_t topEnd = std::min(58, H - 1), bottomStart = std::max(0, H - 59);
  for (int32_t y = 0; y <= topEnd; ++y)
    for (int32_t x = x0; x <= x1; ++x) ++top[row(y)[x]];
  for (int32_t y = bottomStart; y < H; ++y)
    for (int32_t x = x0; x <= x1; ++x) ++bottom[row(y)[x]];
  const int32_t tp = bandPeak(top), bp = bandPeak(bottom);
  topLow = bandLow(top, tp), bottomLow = bandLow(bottom, bp);
  int64_t sumTop = 0, sumBottom = 0;
  // Pixels in the dark tail of each band, at or below the low end of its main peak.
  for (int i = 0; i <= topLow; ++i) sumTop += top[i];
  for (int i = 0; i <= bottomLow; ++i) sumBottom += bottom[i];
  // The dark tail must stay under four rows' worth of pixels: 1600 on a page 400 wide.
  const int64_t limit = 4ll * W;
  if (!in.ir) {
    // The edge with the larger dark tail is chosen; equal tails mean no band.
    if (sumBottom > sumTop && sumBottom < limit)
      darkBand = 1, darkAtTop = 0;
    else if (sumTop > sumBottom && sumTop < limit)
      darkBand = 1, darkAtTop = 1;
    return;
  }
  const int32_t topHigh = bandHigh(top, tp), bottomHigh = bandHigh(bottom, bp);
  int64_t highTop = 0, highBottom = 0;
  for (int i = topHigh; i < 256; ++i) highTop += top[i];
  for (int i = bottomHigh; i < 256; ++i) highBottom += bottom[i];
  // With infrared the dark tail must also match the bright tail of the opposite edge within 35
  // percent: 800 dark at the bottom against 1000 bright at the top differ by 0.2 and pass.
  if (sumBottom > sumTop) {
    if (highTop != 0 && std::llabs(highTop - sumBottom) / static_cast<double>(highTop) < 0.35 && sumBottom < limit)
      darkBand = 1, darkAtTop = 0;
  } else if (sumTop > sumBottom) {
    if (sumTop != 0 && std::llabs(sumTop - highBottom) / static_cast<double>(sumTop) < 0.35 && sumTop < limit)
      darkBand = 1, darkAtTop = 1;
  }
}

// G7 items 1 to 8. Returns 0, or ERR_UNKNOWN for a page without a usable peak.
int32_t Test::peaks() {
  int32_t *h = hist;
  // Levels outside the histogram count as empty, so the peak tests need no special case near
  // either end.
  auto hb = [h](int32_t i) { return i < 0 || i > 255 ? 0 : h[i]; };
  // Removes a pile-up at pure black: 30000 at level 0 over 500 at level 1 becomes 499, just too
  // low to stand out as a peak.
  if (h[0] - h[1] > 20000) h[0] = h[1] > 0 ? h[1] - 1 : 0;
  h[255] = h[254];
  backgroundPeak = 255;
  // A single level more than 20000 above both neighbours is taken as a uniform background and
  // flattened to their mean. If there are several, the brightest is remembered; 255 stands for
  // none.
  for (int i = 1; i <= 254; ++i)
    if (h[i] - h[i - 1] > 20000 && h[i] - h[i + 1] > 20000) {
      h[i] = (h[i - 1] + h[i + 1]) / 2;
      backgroundPeak = i;
    }
  MDBG(1, "", "", "[%s:%d] in , BackgroundPeak= %d\n", PM_SOURCE_FILE, __LINE__, backgroundPeak);
  // Smoothing in place: the two lower neighbours already hold their new values when a level is
  // averaged, so the direction of the loop affects the result.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 2; i <= 252; ++i) h[i] = (h[i - 2] + h[i - 1] + h[i] + h[i + 1] + h[i + 2]) / 5;
  int32_t largest = 0;
  for (int i = 0; i < 256; ++i) largest = std::max(largest, h[i]);
  // A quarter of the highest count, but at most 100: 200 gives 50, 1000 gives 100.
  minPeak = std::min(largest >> 2, 100);
  n = 0, P[0] = P[1] = P[2] = 0, N[0] = N[1] = N[2] = 0, V = 0, maxValue = 0, maxIndex = 0;
  // Only three peaks are kept, though n goes on counting beyond them.
  auto store = [&](int32_t slot, int32_t i) {
    if (slot >= 1 && slot <= 3) P[slot - 1] = i, N[slot - 1] = h[i];
  };
  for (int32_t i = 1; i <= 253; ++i) {
    bool candidate;
    if (in.ir) {
      candidate = hb(i - 2) <= hb(i - 1) && hb(i - 1) <= h[i] && h[i] >= h[i + 1] && h[i + 1] > hb(i + 2) &&
                  h[i] > 100;
    } else {
      // Either a rise and fall over five levels, or a new maximum that also exceeds the levels
      // three away on both sides.
      candidate = (hb(i - 2) < hb(i - 1) && hb(i - 1) <= h[i] && h[i] > h[i + 1] && h[i + 1] > hb(i + 2)) ||
                  (h[i] >= maxValue && h[i] > hb(i - 3) && h[i] > hb(i + 3));
      candidate = candidate && h[i] > minPeak;
    }
    if (candidate) {
      bool near = false;
      if (!in.ir)
        for (int s = 0; s < 3; ++s)
          if (P[s] != 0 && std::abs(i - P[s]) <= 9) near = true;
      // A candidate within 9 levels of a stored peak overwrites the latest slot instead of adding
      // one: 200 followed by 206 leaves one peak at 206. The infrared variant counts each
      // candidate separately.
      if (near) {
        store(n, i);
      } else {
        ++n;
        store(n, i);
      }
    }
    // The first low point after the first peak; once V is set or a second peak is counted it is
    // not moved.
    if (n == 1 && V == 0 && hb(i - 2) >= hb(i - 1) && hb(i - 1) >= h[i] && h[i] <= h[i + 1] && h[i + 1] <= hb(i + 2))
      V = i;
    if (h[i] > maxValue) maxValue = h[i], maxIndex = i;
  }
  // Puts a peak at the black end in front, as level 1, and moves the stored ones up a slot. V is
  // cleared because the valley found before lay above a different first peak; paperAndBack then
  // falls back on the midpoint.
  auto darkEnd = [&](int32_t count) {
    ++n;
    if (n == 2) {
      P[1] = P[0], N[1] = N[0];
      P[0] = 1, N[0] = count, V = 0;
    } else if (n == 3) {
      P[2] = P[1], N[2] = N[1], P[1] = P[0], N[1] = N[0];
      P[0] = 1, N[0] = count, V = 0;
    }
  };
  if (h[1] > h[0] && h[1] > h[2] && h[1] > (in.ir ? 100 : minPeak)) {
    darkEnd(h[1]);
    if (h[1] > maxValue) maxValue = h[1], maxIndex = 1;
  }
  if (h[0] > h[1] && h[0] > minPeak && (h[1] > h[2] || h[0] > h[2])) {
    darkEnd(h[0]);
    if (h[0] > maxValue) maxValue = h[0], maxIndex = 1;
  }
  // Without a peak the page is still usable if over half its pixels were nearly black or nearly
  // white, as counted before smoothing. It is then treated as flat, and peaksFound stays false so
  // that reducePeaks does not reset flat and backLevel.
  if (P[0] == 0 && n == 0 && P[1] == 0) {
    if (!(numberOfExtreme > 0.5 * static_cast<double>(nSize))) return ERR_UNKNOWN;
    flat = 1, P[1] = 255, n = 2;
    backLevel = bg() >= 128 ? 255 : 0;
    V = bg() >= 128 ? 250 : 20;
    peaksFound = false;
  } else {
    peaksFound = true;
  }
  return 0;
}

// G7 item 9: three peaks reduced to two.
void Test::reducePeaks() {
  flat = 0, backLevel = 0;
  if (n != 3) return;
  // d is a whole number, so the ratio must reach 6 to exceed 5: counts 650 and 100 give 5, 700 and
  // 100 give 6.
  const int32_t d = N[1] == 0 ? 0 : std::abs(N[0] - N[1]) / N[1];
  const bool ratioAbove5 = N[1] == 0 || d > 5;
  if (bg() == 0) {
    // Two dark peaks on a black background are merged, keeping the level of the stronger one.
    if ((P[0] <= 39 && P[1] <= 39 && ratioAbove5) || (P[0] <= 19 && P[1] <= 19)) {
      if (N[0] <= N[1]) P[0] = P[1], N[0] = N[1];
      // V must be taken before P[1] is overwritten by the third peak.
      V = P[1] + 20;
      P[1] = P[2], N[1] = N[2], n = 2;
    }
  } else if (bg() == 255 && P[0] > 128 && P[1] > 128) {
    if (N[0] > N[1]) {
      V = P[1] + 20;
    } else {
      // Peaks at 190, 210 and 240 give V = 230 and leave 210 and 240. With the third at 220, V
      // would pass it, so the midpoint 215 is used.
      V = P[2] >= P[1] + 20 ? P[1] + 20 : (P[1] + P[2]) / 2;
      P[0] = P[1], N[0] = N[1];
    }
    P[1] = P[2], N[1] = N[2], n = 2;
  }
}

// G8: rows of the background peak's mean level at the bottom are cut off.
int32_t Test::bottomTrim() {
  paperLevel = n == 1 ? P[0] : 0;
  MDBG(1, "", "", "[%s:%d] in , new_height= %d\n", PM_SOURCE_FILE, __LINE__, H);
  if (backgroundPeak != 255 && W > 0) {
    int32_t y = H - 1;
    for (; y >= 0; --y) {
      int64_t sum = 0;
      const uint8_t *g = row(y);
      for (int32_t x = 0; x < W; ++x) sum += g[x];
      if (static_cast<int64_t>(static_cast<double>(sum) / W) != backgroundPeak) break;
    }
    // The first row that differs and the one above it go as well: with rows 490 to 499 matching, y
    // stops at 489 and H becomes 488. If every row matches, H stays unchanged.
    if (y >= 0 && y < H - 1) H = y - 1;
  }
  MDBG(1, "", "", "[%s:%d] in , new_height= %d\n", PM_SOURCE_FILE, __LINE__, H);
  return H < 1 ? ERR_UNKNOWN : 0;
}

// G10: which level is the paper and which the background. Returns 0, 1 to go
// straight to the margin, or ERR_LOWMEMORY.
int32_t Test::paperAndBack() {
  darkPaper = 0;
  if (n == 2) {
    if (V == 0) V = (P[0] + P[1]) / 2;
    MDBG(1, "", "", "[%s:%d] in , ValleyLevel= %d\n", PM_SOURCE_FILE, __LINE__, V);
    Buffer cls;
    if (!cls.alloc(static_cast<uint64_t>(H))) return ERR_LOWMEMORY;
    // Two probe columns, 10 and 20 pixels right of the middle, clamped to the last column on a
    // narrow page.
    const int32_t x0 = std::min(W / 2 + 10, W - 1), x1 = std::min(W / 2 + 20, W - 1);
    int64_t c1 = 0, c2 = 0, tr = 0, cr = 0;
    for (int32_t y = 0; y < H; ++y) {
      // Class 1 is darker than V, class 2 the rest. tr counts class changes down the first probe
      // column; cr counts jumps across V in the second, where a level equal to V does not count.
      cls.ptr[y] = row(y)[x0] < V ? 1 : 2;
      (cls.ptr[y] == 1 ? c1 : c2)++;
      if (y >= 1) {
        if (cls.ptr[y] != cls.ptr[y - 1]) ++tr;
        const int32_t a = row(y)[x1], b = row(y - 1)[x1];
        if ((a > V && b < V) || (a < V && b > V)) ++cr;
      }
    }
    auto clsAt = [&](int32_t y) { return cls.ptr[std::min(H - 1, std::max(0, y))]; };
    bool all1 = true, all2 = true;
    // The three outermost rows at top and bottom decide whether the probe column starts and ends
    // in one class; clamping lets short pages repeat rows.
    for (int32_t y : {0, 1, 2, H - 1, H - 2, H - 3}) all1 &= clsAt(y) == 1, all2 &= clsAt(y) == 2;
    // A and C make the first peak the paper, B and D the second. C and D also set darkPaper: the
    // outer rows all share one class and nothing shows a separate surround. Dark rows at both ends
    // with 300 bright rows between give tr = 2 and, if the second column agrees, B.
    enum { A, B, C, D } o;
    const bool brightBack = P[0] > 140 && bg() == 255 && (in.ir || N[1] > 2000);
    if (flat == 1)
      o = c1 > c2 ? A : B;
    else if (all1)
      o = (tr == 2 && c2 > 20 && cr == 2) || (P[0] <= 49 && bg() == 0) || brightBack ? B : C;
    else if (all2)
      o = tr == 2 && c1 > 20 && cr == 2 ? A : brightBack ? (c1 > 19 || c1 >= c2 ? A : B) : D;
    else
      o = c1 > c2 ? A : B;
    backLevel = o == A || o == C ? P[1] : P[0];
    paperLevel = o == A || o == C ? P[0] : P[1];
    darkPaper = o == C || o == D ? 1 : 0;
    n = 2;
  } else {
    // With a single peak, a background spike more than 20 levels away supplies the missing
    // background level.
    const bool near = backgroundPeak != 255 && n == 1 && std::abs(P[0] - backgroundPeak) > 20;
    if (near && P[0] > backgroundPeak) {
      // The paper level moves to P[1] before P[0] is overwritten. A spike at 120 with paper at 200
      // gives V = 121 and peaks 120 and 200.
      V = backgroundPeak + 1, N[0] = 0, backLevel = backgroundPeak, paperLevel = P[0], P[1] = P[0];
      P[0] = backgroundPeak;
    } else if (near) {
      V = backgroundPeak - 1, backLevel = backgroundPeak, P[1] = backgroundPeak, paperLevel = P[0], N[0] = 0;
    } else if (flat == 0 && darkBand == 0) {
      return 1;
    }
  }
  MDBG(1, "", "", "[%s:%d] PaperLevel = %d\n", PM_SOURCE_FILE, __LINE__, paperLevel);
  MDBG(1, "", "", "[%s:%d] BackLevel = %d\n", PM_SOURCE_FILE, __LINE__, backLevel);
  MDBG(1, "", "", "[%s:%d] ValleyLevel = %d\n", PM_SOURCE_FILE, __LINE__, V);
  return 0;
}

// Returns 0 to go on to cleanUp, 1 to skip it, 2 when the margin is already set, or a negative
// error. The order matters: edgeBands reads the page and numberOfExtreme the raw histogram, both
// before peaks alters the counts.
int32_t Test::levels() {
  thresholds();
  if (!points.alloc(kRecordBytes) || !clusters.alloc(kRecordBytes)) return ERR_LOWMEMORY;
  MGetTickCount(&start);
  MDBG(1, "", "", "[%s:%d] %s in \n", PM_SOURCE_FILE, __LINE__, "blank_page(new)");
  MDBG(0x80000000, "", "", "Blackground Color=%ld \n", static_cast<long>(bg()));
  if (int32_t r = reduce(); r != 0) return r;
  // Taken before bottomTrim, so the share tests below refer to the whole reduced page.
  nSize = static_cast<int64_t>(W) * H;
  MDBG(1, "", "", "[%s:%d] in , nSize= %d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(nSize));
  if (W < 1 || H < 1) return ERR_UNKNOWN;
  memset(hist, 0, sizeof hist);
  for (int64_t k = 0; k + 1 < nSize; ++k) ++hist[page.ptr[k]];
  bool pure = false;
  numberOfExtreme = 0;
  if (in.irNoneCropped) {
    darkBand = darkAtTop = topLow = bottomLow = 0;
  } else {
    edgeBands();
    numberOfExtreme = hist[0] + hist[1] + hist[2];
    for (int i = 235; i < 256; ++i) numberOfExtreme += hist[i];
    MDBG(1, "", "", "[%s:%d] in , NumberOfExtreme= %d\n", PM_SOURCE_FILE, __LINE__,
         static_cast<int>(numberOfExtreme));
    // Over three quarters nearly black or nearly white, or more than a tenth at 255 with at least
    // 10 pixels at 254. Such a page skips the peak search and gets fixed peaks at 0 and 255.
    pure = numberOfExtreme > 0.75 * static_cast<double>(nSize) ||
           (nSize < 10ll * hist[255] && hist[254] > 9);
  }
  MDBG(1, "", "", "[%s:%d] in , IsAfterGrayQualityImage= %d\n", PM_SOURCE_FILE, __LINE__, pure ? 1 : 0);
  if (pure) {
    MDBG(0x80000000, "", "", "Peak = %ld\t\n", 2L);
    V = bg() >= 128 ? 250 : 20;
    flat = 1, P[0] = 0, P[1] = 255, N[1] = 0, maxIndex = 0, n = 2;
    backgroundPeak = 255;
  } else {
    if (int32_t r = peaks(); r != 0) return r;
    // peaks still has to succeed here, but background painting and the margin choice are skipped
    // in favour of a fixed margin of 6.
    if (in.irNoneCropped) {
      MDBG(0x80000000, "", "", "Peak = %ld\t\n", static_cast<long>(n));
      flat = 0, paperLevel = 0, margin = 6;
      return 2;
    }
    if (peaksFound) reducePeaks();
    MDBG(1, "", "", "[%s:%d] in , FirstPeakLevel= %d\n", PM_SOURCE_FILE, __LINE__, P[0]);
    MDBG(1, "", "", "[%s:%d] in , SecondPeakLevel= %d\n", PM_SOURCE_FILE, __LINE__, P[1]);
    MDBG(1, "", "", "[%s:%d] in , ThirdPeakLevel= %d\n", PM_SOURCE_FILE, __LINE__, P[2]);
    MDBG(1, "", "", "[%s:%d] in , ValleyLevel= %d\n", PM_SOURCE_FILE, __LINE__, V);
    MDBG(1, "", "", "[%s:%d] in , nMaxHistIndex= %d\n", PM_SOURCE_FILE, __LINE__, maxIndex);
    MDBG(1, "", "", "[%s:%d] in , NumOfPeak= %d\n", PM_SOURCE_FILE, __LINE__, n);
    if (int32_t r = bottomTrim(); r != 0) return r;
    // Black at more than half the highest smoothed count becomes an additional first peak. This
    // follows bottomTrim, which needs the former backgroundPeak; V = 0 makes paperAndBack use the
    // midpoint if two peaks result.
    if (hist[0] > (maxValue >> 1)) {
      ++n;
      N[1] = N[0], P[1] = P[0], P[0] = 0, backgroundPeak = 0, V = 0;
    }
    MDBG(0x80000000, "", "", "Peak = %ld\t\n", static_cast<long>(n));
  }
  return paperAndBack();
}

int32_t Test::run() {
  int32_t r = levels();
  if (r < 0) return r;
  if (r == 0) {
    r = cleanUp();
    if (r < 0) return r;
  }
  // 2 means levels has set the margin already; replacing it here would undo that choice.
  if (r != 2) chooseMargin();
  return verdict();
}

}  // namespace bpgray

int32_t bpInfraredLimit(const int32_t *hist) { return bpgray::bpInfraredLimitOf(hist); }

int32_t bpGrayLevelTest(const BPGrayTestInput &in) {
  if (!in.src || !in.ni) return ERR_UNKNOWN;
  // reduce sends every depth other than 1 and 8 to the colour converter, so unsupported depths
  // have to be refused here.
  if (in.bits != 1 && in.bits != 8 && in.bits != 24 && in.bits != 32) return ERR_UNKNOWN;
  bpgray::Test t(in);
  return t.run();
}
