// Edge marks on the reduced page and the page's edge class.
#include <cstddef>

#include "threshold/DTThreshold.h"

namespace dt {

// Marks contrast steps between neighbouring pixels of the reduced page and grades the page by its
// share of strong marks. The steps in the Context must be set before MarkEdges reads them.
// MarkEdges keeps the marks along a row in the high four bits of a byte and those along a column
// in the low four, and GetEdgeClass then counts these bytes.
void SetContrastStep(Context &ctx, int d) {
  ctx.ContrastStep = d;
  ctx.HalfContrastStep = d / 2;
  ctx.DoubleContrastStep = 2 * d;
}

uint32_t BilevelWidth(uint32_t width, uint32_t bytesPerLine) {
  const uint64_t held = uint64_t(bytesPerLine) * 8u;
  return held < width ? uint32_t(held) : width;
}

int ResolutionFactor(uint16_t xres) {
  if (xres < 250) return 2;
  if (xres < 500) return 3;
  if (xres < 900) return 4;
  return 8;
}

int GlobalThreshold(uint8_t m, uint8_t m2) {
  const int t = m2 < m ? (m + m2) / 2 : m;
  return t < 128 ? t : 128;
}

namespace {

// Marks of one direction at linear index i; s is the neighbour step (1 or w),
// kinds the four mark values (strong, strong over two, medium, weak).
inline void MarkOne(const uint8_t *R, uint8_t *E, ptrdiff_t i, ptrdiff_t s, int D, int H, const uint8_t kinds[4]) {
  // A positive difference means pixel i is the darker one; marks go on the darker side of a step.
  const int c = R[i], n1 = R[i - s], n2 = R[i - 2 * s];
  const int a1 = n1 - c, a2 = n2 - c;
  if (a1 >= D || (a1 >= H && a2 >= D)) {
    if (a1 >= 2 * D)
      E[i] |= kinds[0];
    else if (a2 >= 2 * D && a1 >= D)
      E[i] |= kinds[1];
    else if (n1 <= 191 && n2 <= 191)
      E[i] |= a1 >= D ? kinds[2] : kinds[3];
  } else if (a1 <= -D || (a2 <= -D && a1 <= -H)) {
    if (a1 <= -2 * D)
      E[i - s] |= kinds[0];
    else if (a2 <= -2 * D && a1 <= -D)
      E[i - 2 * s] |= kinds[1];
    // Not an else: these bits are contained in kinds[0], so a strong mark stays unchanged.
    if (c <= 191) {
      if (a1 <= -D)
        E[i - s] |= kinds[2];
      else
        E[i - 2 * s] |= kinds[3];
    }
  }
}

}  // namespace

void MarkEdges(const uint8_t *R, uint8_t *E, int64_t w, int64_t h, const Context &ctx) {
  static const uint8_t kH[4] = {0xE0, 0xC0, 0xA0, 0x80}, kV[4] = {0x0E, 0x0C, 0x0A, 0x08};
  const int D = ctx.ContrastStep, H = ctx.HalfContrastStep;
  for (int64_t y = 2; y < h; y++)
    for (int64_t x = 1; x < w; x++) {
      const ptrdiff_t i = ptrdiff_t(y * w + x);
      MarkOne(R, E, i, 1, D, H, kH);
      MarkOne(R, E, i, ptrdiff_t(w), D, H, kV);
    }
}

void GetEdgeClass(const uint8_t *E, int *result, int64_t w, int64_t h) {
  if (h <= 2) {
    *result = 30;
    return;
  }
  uint32_t n = 0, s = 0;
  for (int64_t y = 2; y < h; y++)
    for (int64_t x = 1; x < w; x++) {
      const uint8_t v = E[y * w + x];
      if (v) n++;
      if (v & kStrongBits) s++;
    }
  // With s == n the ratio would divide by zero, so s itself stands in: no marks give class 30,
  // only strong marks give class 1. For n = 100, s = 40 the ratio is 0.67, class 40.
  float r = float(s);
  if (s != n) r = float(s) / float(n - s);
  *result = r < 0.5f ? 30 : (r < 1.0f ? 40 : 1);
}

}  // namespace dt
