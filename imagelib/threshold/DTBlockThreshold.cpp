// Block threshold of the first mode: a walk over the inner block rows, then a
// bottom and a top band decided column group by column group from the row
// next to them. Writes 0 into the result image where a pixel is dark.
#include <algorithm>
#include <cstddef>

#include "threshold/DTThreshold.h"

namespace dt {
namespace {

// Marks the pixels of rows [y0, y1) and columns [x0, x1) whose work value is below t.
inline void MarkBelow(const uint8_t *G, uint8_t *O, int64_t pixel, int64_t y0, int64_t y1, int64_t x0, int64_t x1,
                      int t) {
  for (int64_t y = y0; y < y1; y++) {
    const uint8_t *g = G + y * pixel;
    uint8_t *o = O + y * pixel;
    for (int64_t x = x0; x < x1; x++)
      if (g[x] < t) o[x] = 0;
  }
}

// Rows [y0, y0 + n) decided from reference row yr.
void Band(const uint8_t *G, uint8_t *O, int64_t pixel, int64_t w, int k, int64_t y0, int64_t n, int64_t yr) {
  int t = 0;
  const ptrdiff_t ref = ptrdiff_t(yr * pixel);
  for (int64_t grp = 0; grp < w; grp++) {
    const int64_t c0 = grp == 0 ? 0 : k * grp - 2, c1 = grp == 0 ? 2 : k * grp + 2;
    int bmax = 0, wmin = 255;
    for (int64_t c = c0; c <= c1; c++) {
      const int v = G[ref + c];
      if (O[ref + c] == 0)
        bmax = std::max(bmax, v);
      else
        wmin = std::min(wmin, v);
    }
    t = BandThreshold(bmax, wmin);
    MarkBelow(G, O, pixel, y0, y0 + n, k * grp, k * grp + k, t);
  }
  MarkBelow(G, O, pixel, y0, y0 + n, k * w, pixel, t);
}

void Walk(const BlockImages &img, int64_t pixel, int T, RuleSet rules, int k, int mode) {
  uint8_t slots[5] = {0, 0, 0, 0, 0};
  const int64_t w = img.w;
  const int64_t rightFrom = std::max<int64_t>(3, w - 3);
  for (int64_t by = 3; by <= img.h - 4; by++) {
    const int64_t y0 = k * by;
    for (int64_t bx = 0; bx < w; bx++) {
      const ptrdiff_t bi = ptrdiff_t(by * w + bx);
      const ptrdiff_t pi = ptrdiff_t(y0 * pixel + k * bx);
      if (img.edges[bi] != 0) {
        const Position pos = bx <= 2 ? Position::Left : (bx >= rightFrom ? Position::Right : Position::Middle);
        EdgeBlockKernel(img.work + pi, img.result + pi, img.reduced + bi, img.edges + bi, w, pixel, rules, pos, k,
                        slots);
      } else if (mode >= 0 && img.reduced[bi] < T) {
        MarkBelow(img.work, img.result, pixel, y0, y0 + k, k * bx, k * bx + k, T);
      }
    }
    MarkBelow(img.work, img.result, pixel, y0, y0 + k, k * w, pixel, T);
  }
}

}  // namespace

void ThresholdNdpiBlocks(const BlockImages &img, const NIDATA *ni, int64_t T, int c, int k, int mode) {
  const int64_t pixel = ni->InImage.Pixel, line = ni->InImage.Line;
  int64_t s = 3 * k;
  if (ni->OutImage.BW.DyThreshold < 128 && img.h > 6) {
    Walk(img, pixel, int(T), RuleSetOf(c), k, mode);
    s = k * (img.h - 3);
  }
  const int64_t n = line - k * img.h + 3 * k;
  if (n >= 1) {
    Band(img.work, img.result, pixel, img.w, k, s, n, s - 1);
    Band(img.work, img.result, pixel, img.w, k, 0, n, 3 * k);
  }
}

void Threshold200dpiBlocks(const BlockImages &img, const NIDATA *ni, int64_t T, int c, int mode) {
  ThresholdNdpiBlocks(img, ni, T, c, 2, mode);
}
void Threshold300dpiBlocks(const BlockImages &img, const NIDATA *ni, int64_t T, int c, int mode) {
  ThresholdNdpiBlocks(img, ni, T, c, 3, mode);
}
void Threshold600dpiBlocks(const BlockImages &img, const NIDATA *ni, int64_t T, int c, int mode) {
  ThresholdNdpiBlocks(img, ni, T, c, 4, mode);
}

}  // namespace dt
