// Binding line of an open-book spread from 128 column and 128 row samples,
// and the edge map with the page-side bit.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "geometry/BookScan.h"

namespace {

constexpr int kSamples = 128;

// One sample along a line of pixels: p(k) is the k-th pixel, k in [0, n).
// Rule 0 walks forwards, rule 1 backwards, rule 2 takes the darkest non-zero pixel.
template <typename Pixel>
int32_t walk(Pixel p, int n, int rule) {
  // Stays -1 when no pixel qualifies. All three rules skip a margin at both ends, so a line
  // shorter than 17 pixels gives no sample.
  int32_t found = -1;
  if (rule == 0) {
    // Finds the end of the longest strictly darkening run: 90 80 70 70 counts 1, 2, 0 and stops at
    // the first 70. Of equally long runs the first met wins.
    int run = 0, best = 0;
    for (int k = 8; k <= n - 9; ++k) {
      run = p(k) < p(k - 1) ? run + 1 : 0;
      if (run > best) best = run, found = k;
    }
  } else if (rule == 1) {
    int run = 0, best = 0;
    for (int k = n - 8; k >= 9; --k) {
      run = p(k) < p(k + 1) ? run + 1 : 0;
      if (run > best) best = run, found = k;
    }
  } else {
    // One above the largest byte, so the first non-zero pixel is always taken.
    int darkest = 256;
    for (int k = 8; k <= n - 9; ++k) {
      const int v = p(k);
      if (v != 0 && v < darkest) darkest = v, found = k;
    }
  }
  return found;
}

// Best line of one family. Column samples (along = false) give horizontal
// lines through (xs[i], ys[i]) with xs fixed; row samples vertical lines.
int bestLine(const int32_t *xs, const int32_t *ys, int width, int height, bool vertical, BscLine *best) {
  int bestSupport = 0;
  // Tries the line through each of the 8128 sample pairs, nearest pairs first, and counts how many
  // of the 128 samples back it.
  for (int d = 1; d < kSamples; ++d) {
    for (int i = 0; i + d < kSamples; ++i) {
      const int j = i + d;
      const int32_t u = vertical ? xs[i] : ys[i], v = vertical ? xs[j] : ys[j];
      if (u < 0 || v < 0) continue;
      // In a small image neighbouring samples can fall on the same row or column; such a pair
      // cannot define a line of this family.
      if (vertical ? ys[i] == ys[j] : xs[i] == xs[j]) continue;
      BscLine l;
      imgGetLineEquation(xs[i], ys[i], xs[j], ys[j], &l);
      if (vertical) {
        if (l.a == 0) continue;
        // Where the line crosses the first row (y = 0) and the last (y = height - 1). Both must
        // lie inside the image, so the line cuts the spread from top to bottom.
        const int64_t top = -int64_t(l.c) / l.a, bottom = ((1 - int64_t(height)) * l.b - l.c) / l.a;
        if (top < 0 || top >= width || bottom < 0 || bottom >= width) continue;
      } else {
        if (l.b == 0) continue;
        const int64_t left = -int64_t(l.c) / l.b, right = ((1 - int64_t(width)) * l.a - l.c) / l.b;
        if (left < 0 || left >= height || right < 0 || right >= height) continue;
      }
      const int support = bscLineSupport(l, xs, ys);
      // Only a greater support replaces the best, so a tie keeps the line found first. *best is
      // not written when no line passes.
      if (support > bestSupport) bestSupport = support, *best = l;
    }
  }
  return bestSupport;
}

}  // namespace

int bscLineSupport(const BscLine &l, const int32_t *xs, const int32_t *ys) {
  // Samples closer than about 3 pixels count. Scaling the limit by the length of (a, b) saves a
  // division per sample: a = 3, b = 4 gives 3 * 5 = 15. The length is cut to a whole number first.
  const int64_t limit = 3 * int64_t(std::sqrt(double(l.a) * l.a + double(l.b) * l.b));
  int support = 0;
  for (int i = 0; i < kSamples; ++i)
    if (std::llabs(int64_t(l.a) * xs[i] + int64_t(l.b) * ys[i] + l.c) < limit) ++support;
  return support;
}

// A family needs at least 8 samples to count, and a tie goes to the vertical one.
int bscChooseFamily(int horizontalSupport, int verticalSupport) {
  if (horizontalSupport <= 7 && verticalSupport <= 7) return -1;
  return horizontalSupport > verticalSupport ? 0 : 1;
}

int bscDetectBindingLineSupport(const uint8_t *work, int width, int height, BscLine *line, int *hSupport,
                                int *vSupport) {
  int32_t cx[kSamples], cy[kSamples], rx[kSamples], ry[kSamples];
  for (int i = 0; i < kSamples; ++i) {
    // The shift by 7 divides by 128 and so depends on kSamples.
    const int x = int((int64_t(i) * width) >> 7), y = int((int64_t(i) * height) >> 7);
    cx[i] = x;
    // The three rules take turns over the samples, so a line may gather support from all of them.
    cy[i] = walk([&](int k) { return work[int64_t(k) * width + x]; }, height, i % 3);
    ry[i] = y;
    rx[i] = walk([&](int k) { return work[int64_t(y) * width + k]; }, width, i % 3);
  }
  BscLine h{}, v{};
  const int hs = bestLine(cx, cy, width, height, false, &h);
  const int vs = bestLine(rx, ry, width, height, true, &v);
  if (hSupport) *hSupport = hs;
  if (vSupport) *vSupport = vs;
  const int family = bscChooseFamily(hs, vs);
  // *line is left untouched when neither family is good enough.
  if (family < 0) return -1;
  *line = family ? v : h;
  line->steep = family;
  return 0;
}

int bscDetectBindingLine(const uint8_t *work, int width, int height, BscLine *line) {
  return bscDetectBindingLineSupport(work, width, height, line, nullptr, nullptr);
}

// Only edge pixels are written, and the outermost rows and columns never are, so the caller has to
// pass a zeroed map.
void bscBuildEdgeMap(const uint8_t *work, int width, int height, uint8_t *edges) {
  for (int y = 1; y < height - 1; ++y) {
    const uint8_t *u = work + int64_t(y - 1) * width, *m = u + width, *d = m + width;
    uint8_t *e = edges + int64_t(y) * width;
    for (int x = 1; x < width - 1; ++x) {
      const int gx = (u[x + 1] + 2 * m[x + 1] + d[x + 1]) - (u[x - 1] + 2 * m[x - 1] + d[x - 1]);
      const int gy = (d[x - 1] + 2 * d[x] + d[x + 1]) - (u[x - 1] + 2 * u[x] + u[x + 1]);
      // The Sobel gradient must exceed a threshold that grows with brightness: a pixel of 200
      // gives t = 54 + 10 = 64. Comparing squares avoids the root.
      const int t = ((70 * m[x]) >> 8) + 10;
      if (gx * gx + gy * gy > 2 * t * t) e[x] = BSC_EDGE;
    }
  }
}

// Has to run after bscBuildEdgeMap, which assigns whole bytes and would wipe the side bit; the OR
// here keeps the edge bit. The divisor is non-zero for a line from bestLine, which rejects a == 0
// for steep lines and b == 0 for the others.
void bscMarkSide(uint8_t *edges, int width, int height, const BscLine &l) {
  if (l.steep) {
    for (int y = 0; y < height; ++y) {
      int64_t x = (-int64_t(l.b) * y - l.c) / l.a;
      x = x < 0 ? 0 : x > width - 1 ? width - 1 : x;
      uint8_t *row = edges + int64_t(y) * width;
      for (int64_t k = x + 1; k < width; ++k) row[k] |= BSC_SIDE;
    }
  } else {
    for (int x = 0; x < width; ++x) {
      const int64_t y = (-int64_t(l.a) * x - l.c) / l.b;
      // A line above the image counts as row 0, so row 0 is never marked; the steep branch treats
      // column 0 the same way.
      const int64_t first = y < 0 ? 1 : y + 1;
      for (int64_t k = first; k < height; ++k) edges[k * width + x] |= BSC_SIDE;
    }
  }
}
