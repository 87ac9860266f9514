// Gray resize: the output row and column positions are k * step with
// step = floor(1024 * srcWidth / dstWidth); the last two rows and columns are
// interpolated along one axis only and the bottom-right 2 x 2 block repeats the
// last source pixel.
#include "toolkit/GrayResize.h"

#include <algorithm>
#include <cstring>

#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "core/Pixmend.h"

namespace {

constexpr int kResizeFracBits = 10;
constexpr int32_t kResizeOne = 1 << kResizeFracBits;  // 1024

}  // namespace

int32_t ResizeGrayBilinear(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, uint8_t **dst,
                           int32_t dstWidth, int32_t dstHeight, int32_t mode) {
  if (!src || !dst || !*dst || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1)
    return ERR_BADVALUE;
  uint8_t *out = *dst;
  if (dstWidth == srcWidth && dstHeight == srcHeight) {
    if (mode != 1)
      return static_cast<int32_t>(Gray2BW(out, src, static_cast<uint32_t>(srcHeight), static_cast<uint32_t>(srcWidth),
                                          (static_cast<uint32_t>(srcWidth) + 7) / 8, 128, 255));
    std::memcpy(out, src, static_cast<size_t>(srcWidth) * static_cast<size_t>(srcHeight));
    return 0;
  }
  if (mode != 1) return 0;

  const int64_t step = (static_cast<int64_t>(kResizeOne) * srcWidth) / dstWidth;
  // The vertical positions use the horizontal step: the last output row must still
  // fall inside the source.
  if (dstWidth < 3 || dstHeight < 3 || step < 1 || ((step * (dstHeight - 1)) >> kResizeFracBits) > srcHeight - 1)
    return ERR_BADVALUE;

  const int32_t n = std::max(dstWidth, dstHeight);
  const uint32_t bytes = static_cast<uint32_t>(n) * sizeof(int32_t);
  auto *whole = static_cast<int32_t *>(AllocateMemory(nullptr, bytes, PM_ALLOC_ZERO));
  auto *frac = static_cast<int32_t *>(AllocateMemory(nullptr, bytes, PM_ALLOC_ZERO));
  if (!whole || !frac) {
    FreeMemory(whole);
    FreeMemory(frac);
    return ERR_LOWMEMORY;
  }
  for (int64_t k = 0; k < n; ++k) {
    whole[k] = static_cast<int32_t>((k * step) >> kResizeFracBits);
    frac[k] = static_cast<int32_t>((k * step) & (kResizeOne - 1));
  }
  auto P = [&](int64_t r, int64_t c) { return static_cast<uint32_t>(src[r * srcWidth + c]); };
  // When enlarging, the neighbour of the last source row or column is that row or
  // column itself.
  auto nextRow = [&](int32_t r) { return std::min(r + 1, srcHeight - 1); };
  auto nextCol = [&](int32_t c) { return std::min(c + 1, srcWidth - 1); };

  for (int32_t y = 0; y < dstHeight - 2; ++y) {
    const int32_t r0 = whole[y], r1 = nextRow(r0);
    const uint32_t fy = static_cast<uint32_t>(frac[y]), gy = kResizeOne - fy;
    uint8_t *o = out + static_cast<int64_t>(y) * dstWidth;
    for (int32_t x = 0; x < dstWidth - 2; ++x) {
      const int32_t c0 = whole[x], c1 = nextCol(c0);
      const uint32_t fx = static_cast<uint32_t>(frac[x]), gx = kResizeOne - fx;
      o[x] = static_cast<uint8_t>(((P(r0, c0) * gx + P(r0, c1) * fx) * gy + (P(r1, c0) * gx + P(r1, c1) * fx) * fy) >>
                                  (2 * kResizeFracBits));
    }
    for (int32_t x = dstWidth - 2; x < dstWidth; ++x) {
      const int32_t c = static_cast<int32_t>((step * x) >> kResizeFracBits);
      o[x] = static_cast<uint8_t>((P(r0, c) * gy + P(r1, c) * fy) >> kResizeFracBits);
    }
  }
  for (int32_t y = dstHeight - 2; y < dstHeight; ++y) {
    const int32_t r = static_cast<int32_t>((step * y) >> kResizeFracBits);
    uint8_t *o = out + static_cast<int64_t>(y) * dstWidth;
    for (int32_t x = 0; x < dstWidth - 2; ++x) {
      const int32_t c0 = whole[x], c1 = nextCol(c0);
      const uint32_t fx = static_cast<uint32_t>(frac[x]);
      o[x] = static_cast<uint8_t>((P(r, c0) * (kResizeOne - fx) + P(r, c1) * fx) >> kResizeFracBits);
    }
    o[dstWidth - 2] = o[dstWidth - 1] = src[static_cast<int64_t>(srcWidth) * srcHeight - 1];
  }
  FreeMemory(whole);
  FreeMemory(frac);
  return 0;
}
