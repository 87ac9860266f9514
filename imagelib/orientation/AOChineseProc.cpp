// CJK driver of the stroke path: each contour candidate's neighbourhood,
// turned by the page angle, becomes a small bilevel word image that the
// stroke procedure judges in four quarter turns.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/PMArray2D.h"
#include "core/PMDebug.h"
#include "orientation/AOModule.h"
#include "orientation/AOStroke.h"
#include "toolkit/COMUnpack.h"

namespace {

// Passed to the MDBG calls as the tag at the head of each log line.
const char kSource[] = "AOChineseProc";
constexpr int32_t kMaxWord = 256;  // stroke coordinates are bytes

// Angles from 270 up are brought into 0 to 90, so 300 is turned as 30. Sine and cosine are then
// never negative for the angles angleTurns admits.
double reducedAngle(double angle) { return angle >= 270 ? angle - 270 : angle; }

// Only these angles turn correctly: the step tables hold magnitudes.
bool angleTurns(double angle) { return angle >= 0 && angle < 360 && (angle <= 90 || angle >= 270); }

// Both ends are inclusive: a window with uMin 10 and uMax 14 spans five columns, which is why the
// sizes below add one to the difference and two more for the margin.
struct Window {
  int64_t uMin, uMax;  // turned columns, page pixels
  int64_t vMin, vMax;  // turned rows, page pixels
  int32_t threshold;   // gray level from which a sample is paper
};

// The turned box of a candidate and its threshold, as the word image takes it.
Window turnedWindow(const AOPContour &c, double angle, int32_t rowOffset, int32_t colOffset, const uint8_t *gray,
                    int32_t width, int32_t height) {
  const int64_t X1 = int64_t(c.minX) + colOffset, X2 = int64_t(c.maxX) + colOffset;
  const int64_t Y1 = int64_t(c.minY) + rowOffset, Y2 = int64_t(c.maxY) + rowOffset;
  // Without a turn the candidate's box is already the window, so its points are not visited and
  // the threshold stays at the middle gray.
  if (angle == 0) return Window{.uMin = X1, .uMax = X2, .vMin = Y1, .vMax = Y2, .threshold = 128};
  const double a = reducedAngle(angle) * 0.017453292519943295;
  // Fixed point with 10 fraction bits: at 45 degrees both factors are 724. The sums below carry
  // this scale until the final shift by 10, which rounds down for negative coordinates too.
  const int64_t sn = int64_t(1024 * std::sin(a)), cs = int64_t(1024 * std::cos(a));
  int64_t uMin = INT64_MAX, uMax = INT64_MIN, vMin = INT64_MAX, vMax = INT64_MIN;
  int32_t g = 0;
  for (int32_t k = 0; k < c.count; ++k) {
    const int64_t X = int64_t(c.points[k].x) + colOffset, Y = int64_t(c.points[k].y) + rowOffset;
    // Points off the page have no gray value to read.
    if (gray && X >= 0 && X < width && Y >= 0 && Y < height) g = std::max<int32_t>(g, gray[Y * width + X]);
    // The turn itself: v is the turned row and u the turned column. RotateWordImage applies the
    // inverse to find the page point of the window's corner, so a changed sign here needs the
    // matching change there.
    const int64_t v = sn * X + cs * Y, u = cs * X - sn * Y;
    uMin = std::min(uMin, u), uMax = std::max(uMax, u), vMin = std::min(vMin, v), vMax = std::max(vMax, v);
  }
  // A candidate without points leaves the minima and maxima at their extreme start values, so its
  // plain box is used instead.
  if (c.count <= 0) return Window{.uMin = X1, .uMax = X2, .vMin = Y1, .vMax = Y2, .threshold = 128};
  // The threshold follows the brightest contour point g as 96 + g / 4: g = 100 gives 121, g = 255
  // gives 159. Where no gray was read, or all of it was 0, it is 128; the sizing pass hands in no
  // gray page and uses only the box.
  return Window{.uMin = uMin >> 10,
                .uMax = uMax >> 10,
                .vMin = vMin >> 10,
                .vMax = vMax >> 10,
                .threshold = g == 0 ? 128 : (g + 384) >> 2};
}

// True for boxes longer than four times their width: 40 x 10 compares 100 with 100 and stays, 41 x
// 10 compares 102 with about 101.2 and goes. A box with one side 0 and the other not is rejected
// as well.
bool tooElongated(const AOPContour &c) {
  const int32_t bw = c.maxX - c.minX, bh = c.maxY - c.minY;
  return 2.0 * (double(bw) + bh) > 5 * std::sqrt(double(int32_t(int64_t(bw) * bh)));
}

}  // namespace

void FillStepTable(int64_t *table, int64_t n, int64_t step) {
  for (int64_t i = 0; i < n; ++i) table[i] = step * i;
}

// Row i holds i times every gray level, so a bilinear weight is looked up instead of multiplied.
// The rows must reach 128 inclusive, because the weight 128 - fx is 128 when fx is 0.
void FillProductTable(int64_t *const *table, int32_t rows, int32_t columns) {
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < columns; ++j) table[i][j] = int64_t(i) * j;
}

// Returns 0, or a negative code naming the step that failed. On failure everything allocated so
// far is released and *out stays empty, so the caller has nothing to free; after success it must
// call FreeChineseBuffers.
int32_t PrepareChineseBuffers(int32_t width, int32_t height, int32_t bytesPerLine, int32_t colourCode, int32_t xo,
                              int32_t yo, double angle, const AOPContourList *contours, const uint8_t *page,
                              AOChineseBuffers *out) {
  *out = AOChineseBuffers{};
  const double a = reducedAngle(angle) * 0.017453292519943295;
  // The sampling steps have 7 fraction bits, coarser than the 10 bits used for the window, to
  // match the 0 to 128 weights of the product table.
  const int64_t sn = std::llabs(int64_t(128 * std::sin(a))), cs = std::llabs(int64_t(128 * std::cos(a)));
  // Sizes: the spans of all candidates, and every turned window itself (the
  // candidate sides alone fall short for narrow candidates).
  // Candidates the word image cannot take (elongated, beyond 256 rows or
  // columns) are skipped later and do not size anything.
  int64_t side = 0, maxX = INT64_MIN, minX = INT64_MAX, maxY = INT64_MIN, minY = INT64_MAX, window = 0;
  for (int32_t i = 0; i < contours->count; ++i) {
    const AOPContour &c = contours->items[i];
    // The page spans, which only feed D, take in each candidate, also one passed over a few lines
    // below; window and side count just those that fit.
    maxX = std::max<int64_t>(maxX, int64_t(c.maxX) + xo), minX = std::min<int64_t>(minX, int64_t(c.minX) + xo);
    maxY = std::max<int64_t>(maxY, int64_t(c.maxY) + yo), minY = std::min<int64_t>(minY, int64_t(c.minY) + yo);
    const Window w = turnedWindow(c, angle, yo, xo, nullptr, width, height);
    // One for the inclusive ends and one pixel of margin on either side. The further 2 in the
    // tests is the border the builder reads, so the largest turned span that fits is 251: 254 with
    // margins, 256 with the border.
    const int64_t ww = w.uMax - w.uMin + 3, wh = w.vMax - w.vMin + 3;
    if (tooElongated(c) || ww + 2 > kMaxWord || wh + 2 > kMaxWord) continue;
    window = std::max({window, ww + 2, wh + 2});
    side = std::max<int64_t>({side, int64_t(c.maxX) - c.minX, int64_t(c.maxY) - c.minY});
  }
  int64_t D = 0;
  if (contours->count > 0) {
    const int64_t spanX = maxX - std::min<int64_t>(width, minX), spanY = maxY - std::min<int64_t>(height, minY);
    D = std::max(spanX + (spanX >> 1), spanY + (spanY >> 1));
  }
  // D bounds the row and column indices of the step tables. Taking window into account keeps each
  // fitting word image within them, even where the spans are small.
  D = std::max<int64_t>({D, window, 0});
  // J is the row stride of the word image and the side of each square plane. The floor of 1 keeps
  // the allocation from being empty when there are no candidates.
  const int64_t J = std::max<int64_t>({2 * side, window, 1});
  uint64_t *steps = nullptr;
  // One block holds three tables: D + 1 sine steps, D + 1 cosine steps and height + 1 row offsets,
  // together height + 2D + 3 entries.
  if (!AllocUInt64Array(uint64_t(height) + 2 * uint64_t(D) + 3, &steps)) return -1000;
  int64_t **product = nullptr;
  if (!AllocInt64Array2D(129, 256, &product)) {
    FreeUInt64Array(&steps);
    return -2000;
  }
  // For other colour codes the caller's page is used directly as 8-bit gray and stays the
  // caller's; the owned flag keeps it from being freed here.
  uint8_t *gray = const_cast<uint8_t *>(page);
  bool owned = false;
  if (colourCode == 1 || colourCode == 4) {
    gray = nullptr;
    const int ok = colourCode == 1
                       ? BitsToGrayScaled(page, &gray, uint64_t(width), uint64_t(height), uint64_t(bytesPerLine),
                                          nullptr, nullptr, 1)
                       : RGBToGrayScaled(page, &gray, uint64_t(width), uint64_t(height), nullptr, nullptr, 1);
    if (!ok) {
      FreeInt64Array2D(&product);
      FreeUInt64Array(&steps);
      return colourCode == 1 ? -3000 : -4000;
    }
    owned = true;
  }
  uint8_t *area = nullptr;
  if (!AllocByteArray(12 * uint64_t(J) * uint64_t(J), &area)) {
    if (owned) FreeByteArray(&gray);
    FreeInt64Array2D(&product);
    FreeUInt64Array(&steps);
    return -5000;
  }
  // Every plane starts as paper.
  std::memset(area, 255, size_t(12 * J * J));
  int64_t *s = reinterpret_cast<int64_t *>(steps);
  FillStepTable(s, D + 1, sn);              // sine steps
  FillStepTable(s + D + 1, D + 1, cs);      // cosine steps
  FillStepTable(s + 2 * (D + 1), int64_t(height) + 1, width);
  FillProductTable(product, 129, 256);
  *out = AOChineseBuffers{.gray = gray,
                          .grayOwned = owned,
                          .wordArea = area,
                          .J = int32_t(J),
                          .D = D,
                          .steps = steps,
                          .sine = s,
                          .cosine = s + D + 1,
                          .rowOffset = s + 2 * (D + 1),
                          .product = product};
  return 0;
}

// The sine, cosine and row offset pointers lie inside steps and go with it. Clearing the struct at
// the end makes a second call harmless.
int32_t FreeChineseBuffers(AOChineseBuffers *b) {
  if (b->grayOwned && b->gray) FreeByteArray(&b->gray);
  if (b->wordArea) FreeByteArray(&b->wordArea);
  if (b->steps) FreeUInt64Array(&b->steps);
  if (b->product) FreeInt64Array2D(&b->product);
  *b = AOChineseBuffers{};
  return 0;
}

// Walks the word image and looks up, for each of its pixels, the page point it came from, so no
// pixel of the window is left unset. Writes 0 for ink, 255 for paper and 128 for points off the
// page, which the ink tests for 0 do not count.
int32_t SampleRotatedBinary(const AOChineseBuffers &b, int32_t width, int32_t height, const AOSampleWindow &win) {
  for (int32_t i = win.vFrom; i < win.vTo; ++i) {
    uint8_t *row = b.wordArea + int64_t(i) * b.J;
    for (int32_t j = win.uFrom; j < win.uTo; ++j) {
      const int64_t ry = b.cosine[i] - b.sine[j], rx = b.sine[i] + b.cosine[j];
      // The shift rounds down and the mask gives the matching fraction, also below zero: ry = -5
      // gives row -1 and fraction 123, and -128 + 123 is -5 again.
      const int64_t y = win.y0 + (ry >> 7), x = win.x0 + (rx >> 7);
      const int64_t fy = ry & 127, fx = rx & 127;  // ry - floor(ry / 128) * 128
      // The last row and column are excluded too, since the interpolation reads the pixel to the
      // right and the row below.
      if (y < 0 || y >= int64_t(height) - 1 || x < 0 || x >= int64_t(width) - 1) {
        row[j] = 128;
        continue;
      }
      const int64_t p = b.rowOffset[y] + x;
      // Bilinear mean of four neighbours. The weights sum to 128 * 128 = 16384, hence the shift by
      // 14; with both fractions 0 the result is exactly the pixel at p.
      const int64_t value = ((b.product[fx][b.gray[p + width + 1]] + b.product[128 - fx][b.gray[p + width]]) * fy +
                             (b.product[fx][b.gray[p + 1]] + b.product[128 - fx][b.gray[p]]) * (128 - fy)) >>
                            14;
      row[j] = value < win.threshold ? 0 : 255;
    }
  }
  return 0;
}

// Returns -1 when the candidate is skipped, 1 when it was drawn and more follow, 0 when it was
// drawn and is the last in the list. wOut and hOut are set only when it was drawn.
int32_t RotateWordImage(const AOChineseBuffers *b, double angle, int32_t rowOffset, int32_t colOffset,
                        const AOPContourList *contours, int32_t width, int32_t height, int32_t *wOut, int32_t *hOut,
                        int32_t num) {
  const AOPContour &c = contours->items[num];
  if (tooElongated(c)) return -1;
  const Window win = turnedWindow(c, angle, rowOffset, colOffset, b->gray, width, height);
  const int64_t w = win.uMax - win.uMin + 3, h = win.vMax - win.vMin + 3;
  // The builder addresses rows and columns as bytes.
  if (w + 2 > kMaxWord || h + 2 > kMaxWord || w + 2 > b->J || h + 2 > b->J || w > b->D || h > b->D) {
    MDBG(2, "", "", "[%s:%d] #num %d word image %lld x %lld skipped\n", kSource, __LINE__, num, (long long)w,
         (long long)h);
    return -1;
  }
  const double a = reducedAngle(angle) * 0.017453292519943295;
  const int64_t sn = int64_t(1024 * std::sin(a)), cs = int64_t(1024 * std::cos(a));
  const int64_t uStart = win.uMin - 1, vStart = win.vMin - 1;
  // The window's corner, one pixel outside the box, turned back to page coordinates. Sampling
  // steps away from this point, so only the steps carry the coarser 7-bit rounding.
  const int64_t x0 = (cs * uStart + sn * vStart) >> 10, y0 = (cs * vStart - sn * uStart) >> 10;
  SampleRotatedBinary(*b, width, height,
                      AOSampleWindow{.y0 = y0,
                                     .x0 = x0,
                                     .vFrom = 0,
                                     .vTo = int32_t(h),
                                     .uFrom = 0,
                                     .uTo = int32_t(w),
                                     .threshold = win.threshold});
  *wOut = int32_t(w);
  *hOut = int32_t(h);
  return num + 1 < contours->count ? 1 : 0;
}

// Measures black runs along rows and columns and takes roughly the median length of each
// direction. It also stores in word the rows and columns where the first and second third of the
// ink are reached.
int32_t EstimateStrokeWidth(const uint8_t *image, int32_t w, int32_t h, int32_t stride, AOWord *word) {
  int32_t rowProfile[256] = {}, colProfile[256] = {}, hRuns[100] = {}, vRuns[100] = {};
  int64_t ink = 0, hCount = 0, vCount = 0;
  auto endRun = [](int32_t *hist, int32_t run, int64_t *count) {
    if (run <= 0) return;
    if (run < 100) ++hist[run];  // longer runs have no bin
    // Long runs still count towards the total, so if they make up more than half of it the median
    // is not reached and the default of 30 stands.
    ++*count;
  };
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *row = image + int64_t(r) * stride;
    int32_t run = 0;
    for (int32_t x = 0; x < w; ++x) {
      if (row[x] == 0) {
        if (r < 256) ++rowProfile[r];
        ++ink;
        ++run;
      } else {
        endRun(hRuns, run, &hCount);
        run = 0;
      }
    }
    endRun(hRuns, run, &hCount);
  }
  for (int32_t x = 0; x < w; ++x) {
    int32_t run = 0;
    for (int32_t r = 0; r < h; ++r) {
      if (image[int64_t(r) * stride + x] == 0) {
        if (x < 256) ++colProfile[x];
        ++run;
      } else {
        endRun(vRuns, run, &vCount);
        run = 0;
      }
    }
    endRun(vRuns, run, &vCount);
  }
  const int64_t third = ink / 3, hHalf = hCount >> 1, vHalf = vCount >> 1;
  int64_t rowSum = 0, colSum = 0;
  int32_t rows = 0, cols = 0;
  for (int32_t m = 0; m < 256 && (rows < 2 || cols < 2); ++m) {
    colSum += colProfile[m];
    // The surplus is carried on: with 30 ink pixels, six in each of columns 0 to 4, a third is 10,
    // column 1 reaches 12 and is stored, 2 remain, and column 3 reaches 14 and is stored.
    if (colSum >= third && cols < 2) word->colTertile[cols++] = m, colSum -= third;
    rowSum += rowProfile[m];
    if (rowSum >= third && rows < 2) word->rowTertile[rows++] = m, rowSum -= third;
  }
  // Also the answer for a direction with fewer than two runs, where half the count is 0 and the
  // search does not start.
  int32_t hm = 30, vm = 30;
  int64_t hs = 0, vs = 0;
  for (int32_t bin = 0; bin < 100; ++bin) {
    if (hHalf > 0 && hs < hHalf) {
      hs += hRuns[bin];
      if (hs >= hHalf) hm = bin;
    }
    if (vHalf > 0 && vs < vHalf) {
      vs += vRuns[bin];
      if (vs >= vHalf) vm = bin;
    }
    if (hs > hHalf && vs > vHalf) break;
  }
  // Medians close to each other are both taken as stroke widths and the larger wins: 5 and 7 give
  // 7. Far apart, the larger one comes from runs along the strokes, so 3 and 20 give 3.
  return std::abs(hm - vm) <= 4 ? std::max(hm, vm) : std::min(hm, vm);
}

// Adds votes to WideAngleArr, which is indexed by degrees and so needs at least 271 entries; it is
// not cleared here. The return value is that of the last candidate judged, or 0 if there was none
// or the input was refused.
int32_t AOChineseProc(const uint8_t *page, int32_t rowOffset, int32_t colOffset, const AOPContourList *contours,
                      int32_t width, double angle, int32_t height, int32_t bytesPerLine, int32_t colourCode,
                      int32_t *WideAngleArr) {
  MDBG(2, "", "", "[%s:%d] %s in \n", kSource, __LINE__, "AOChineseProc");
  if (!page || !contours || !WideAngleArr || width <= 0 || height <= 0 || (contours->count > 0 && !contours->items))
    return 0;
  // The bilevel conversion keeps whole bytes only; the page is read at that
  // width (rows of a wider step would run past the converted copy).
  if (colourCode == 1) width &= ~7;
  // A bilevel page narrower than 8 pixels has no whole byte and ends here.
  if (width <= 0) return 0;
  if (!angleTurns(angle)) {
    MDBG(1, "", "", "[%s:%d] angle %f is not turned by the stroke path\n", kSource, __LINE__, angle);
    return 0;
  }
  AOChineseBuffers b;
  const int32_t prepared =
      // Columns take the column offset and rows the row offset, in the sizes as
      // in the sampling.
      PrepareChineseBuffers(width, height, bytesPerLine, colourCode, colOffset, rowOffset, angle, contours, page, &b);
  if (prepared != 0) {
    MDBG(1, "", "", "[%s:%d] %s Allocate memory failed (%d).\n", kSource, __LINE__, "AOChineseProc", prepared);
    return 0;
  }
  AOWord word;
  int32_t result = 0;
  const int64_t J = b.J;
  // The word image, then a second J x J area the stroke path does not use, then the planes.
  uint8_t *image = b.wordArea, *work = b.wordArea + 2 * J * J;
  for (int32_t num = 0; num < contours->count; ++num) {
    int32_t w = 0, h = 0;
    const int32_t r = RotateWordImage(&b, angle, rowOffset, colOffset, contours, width, height, &w, &h, num);
    if (r < 0) continue;
    MDBG(2, "", "", "[%s:%d] #num %d \n", kSource, __LINE__, num);
    // The builder reads two rows and columns past the window: paper, not
    // what an earlier candidate left there.
    for (int32_t y = 0; y < h + 2; ++y) {
      uint8_t *row = image + y * J;
      if (y >= h) std::memset(row, 255, size_t(w + 2));
      else row[w] = row[w + 1] = 255;
    }
    std::memset(&word, 0, sizeof word);
    InitialAOWord(&word);
    const int32_t sw = EstimateStrokeWidth(image, w, h, int32_t(J), &word);
    int32_t votes[4] = {0, 0, 0, 0};
    // Contour points per thousand pixels of the window, without the border: 200 points in 50 x 40
    // give 100.
    word.density = int32_t(int64_t(contours->items[num].count) * 1000 / (int64_t(w) * h));
    result = StrokeProc(image, work, sw, w + 2, h + 2, int32_t(J), &word, votes);
    bool full = false;
    if (result > 0) {
      // The order in which votes holds the quarter turns: votes[1] belongs to 270 degrees and
      // votes[3] to 90.
      const int32_t order[4] = {0, 270, 180, 90};
      for (int k = 0; k < 4 && !full; ++k) {
        WideAngleArr[order[k]] += votes[k];
        // Once a direction passes 95 the search ends: the candidate's remaining votes are not
        // added and later candidates are not drawn. A direction at 60 that gains 40 stops it at
        // 100.
        full = WideAngleArr[order[k]] > 95;
      }
    }
    if (full || r == 0) break;
  }
  for (int32_t a : {0, 90, 180, 270})
    MDBG(2, "", "", "[%s:%d] WideAngleArr[%d]=%d \n", kSource, __LINE__, a, WideAngleArr[a]);
  FreeChineseBuffers(&b);
  MDBG(2, "", "", "[%s:%d] %s Out \n", kSource, __LINE__, "AOChineseProc");
  return result;
}
