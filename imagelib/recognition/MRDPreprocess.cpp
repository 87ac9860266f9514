/*
 * Turns a gray page into a two-level one by comparing pixels with their surroundings, and rotates
 * an 8-bit image into a newly sized buffer. Binarisation first builds a table of running sums,
 * then answers each window with four lookups, so its cost does not grow with the window. Rotation
 * walks the output and computes where in the source each pixel comes from. The two functions share
 * no state, and both take rows packed without padding.
 */
#include "recognition/MRDPreprocess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "recognition/MRDNetwork.h"

int MRDAdaptiveBinarize(const uint8_t *gray, uint8_t *bilevel, int32_t width, int32_t height) {
  const int64_t w1 = static_cast<int64_t>(width) + 1;
  // Sums wrap past 2^32 on huge pages; window differences stay exact since a
  // window holds at most 100 x 100 x 255.
  auto *sum = static_cast<uint32_t *>(AllocateMemory64(nullptr, w1 * (height + 1) * 4u, 0));
  if (!sum) {
    MDBG(0x80000001, "", "", "[%s:%d] Error! Allocate memory fail.\n", PM_SOURCE_FILE, __LINE__);
    return ERR_LOWMEMORY;
  }
  // Row 0 and column 0 of the table stay zero, so windows at the top or left edge need no special
  // case. Only row 0 is cleared here; the loop below writes every other cell.
  std::memset(sum, 0, static_cast<size_t>(w1) * 4);
  for (int32_t y = 0; y < height; ++y) {
    uint32_t *row = sum + (y + 1) * w1;
    const uint32_t *above = row - w1;
    const uint8_t *g = gray + static_cast<int64_t>(y) * width;
    uint32_t run = 0;
    row[0] = 0;
    for (int32_t x = 0; x < width; ++x) {
      run += g[x];
      row[x + 1] = above[x + 1] + run;
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    // Half-open range, 50 rows before y and 49 after. Near a border it shrinks: y = 10 on a tall
    // page covers rows 0 to 59, and the mean divides by those 60.
    const int32_t y0 = std::max(0, y - 50), y1 = std::min(height, y + 50);
    const uint32_t *top = sum + y0 * w1, *bottom = sum + y1 * w1;
    const uint8_t *g = gray + static_cast<int64_t>(y) * width;
    uint8_t *b = bilevel + static_cast<int64_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t x0 = std::max(0, x - 50), x1 = std::min(width, x + 50);
      const uint32_t s = bottom[x1] - bottom[x0] - top[x1] + top[x0];
      const double mean = static_cast<double>(s) / (static_cast<double>(x1 - x0) * (y1 - y0));
      // The comparison is strict: with a mean of 128, a pixel of 102 gives 255 and 103 gives 0.
      b[x] = mean - 25 > g[x] ? 255 : 0;
    }
  }
  FreeMemory(sum);
  return 0;
}

int MRDRotateImage(const uint8_t *src, uint8_t **out, int32_t width, int32_t height, int32_t *newWidth,
                   int32_t *newHeight, double angle) {
  const double phi = (360 - angle) * 0.01745329252;
  const double c = std::cos(phi), s = std::sin(phi);
  const double cx[4] = {1, static_cast<double>(width), 1, static_cast<double>(width)};
  const double cy[4] = {1, 1, static_cast<double>(height), static_cast<double>(height)};
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
  for (int k = 0; k < 4; ++k) {
    const auto X = static_cast<int64_t>(cx[k] * c - cy[k] * s);
    const auto Y = static_cast<int64_t>(cx[k] * s + cy[k] * c);
    minX = std::min(minX, X), maxX = std::max(maxX, X);
    minY = std::min(minY, Y), maxY = std::max(maxY, Y);
  }
  // The corner bounds are inclusive, hence the + 1. At 90 degrees the sides swap, to within a
  // pixel.
  const int64_t nw = maxX - minX + 1, nh = maxY - minY + 1;
  const int64_t hx = (nw - 1) / 2, hy = (nh - 1) / 2;
  const double J = std::trunc(-hx * c - hy * s + (width - 1) / 2);
  const double I = std::trunc(hx * s - hy * c + (height - 1) / 2);
  auto *dst = static_cast<uint8_t *>(AllocateMemory64(nullptr, static_cast<uint64_t>(nw * nh), PM_ALLOC_ZERO));
  if (!dst) {
    MDBG(0x80000001, "", "", "[%s:%d] Error! Allocate %d bytes memory fail!\n", PM_SOURCE_FILE, __LINE__,
         static_cast<int>(nw * nh));
    return ERR_LOWMEMORY;
  }
  for (int64_t i = 0; i < nh; ++i) {
    uint8_t *row = dst + i * nw;
    for (int64_t k = 0; k < nw; ++k) {
      const double sx = k * c + i * s + J, sy = i * c - k * s + I;
      // Must precede the casts, which round toward zero: sx = -0.4 would become column 0 with a
      // negative weight. Skipped pixels keep the 0 from PM_ALLOC_ZERO.
      if (!(sx >= 0 && sx < width && sy >= 0 && sy < height)) continue;
      const auto x0 = static_cast<int64_t>(sx), y0 = static_cast<int64_t>(sy);
      const double fx = sx - x0, fy = sy - y0;
      // The last column or row takes its own pixel as the missing neighbour.
      const int64_t x1 = x0 + 1 < width ? x0 + 1 : x0, y1 = y0 + 1 < height ? y0 + 1 : y0;
      const uint8_t *r0 = src + y0 * width, *r1 = src + y1 * width;
      // The four weights add up to 1; fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and 0.125.
      const double v = (1 - fx) * (1 - fy) * r0[x0] + fx * (1 - fy) * r0[x1] + (1 - fx) * fy * r1[x0] +
                       fx * fy * r1[x1];
      row[k] = static_cast<uint8_t>(v);
    }
  }
  *out = dst;
  *newWidth = static_cast<int32_t>(nw);
  *newHeight = static_cast<int32_t>(nh);
  MDBG(0x80000001, "", "", "[%s:%d] MRD rotate image finish.\n", PM_SOURCE_FILE, __LINE__);
  return 0;
}
