// One-channel blur: every sample blended toward its fixed-kernel blur.
#include <algorithm>
#include <cstring>

#include "color/FFilter.h"
#include "frame/PMDebug.h"
#include "frame/PMMemory.h"

namespace {
// Blurs a one-channel 8-bit image and mixes the result with the source by a percentage. Parameters
// are checked first, an amount of zero shrinks to a row copy, and otherwise the kernel from
// fGetFixedFilter is convolved into a temporary page before dst is written. That order is what
// lets src and dst share one buffer.
constexpr uint32_t kLogLevel = 3;
constexpr uint32_t kLogError = 1;
}  // namespace

int PMFBlur_8u_C1(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width,
                  int height, int srcStride, int dstStride, int filterType, int radius, int amount) {
  (void)channelSeq;
  PMLOG(kLogLevel, "In\n");
  int rc = 1;
  if (!src || !dst) {
    rc = -10;
  } else if (bitsPerChannel != 8 || bytesPerPixel != 1 || width < 1 || height < 1 || srcStride < 1 || dstStride < 1 ||
             srcStride < width || dstStride < width || (filterType != 1 && filterType != 2) || radius < 1 ||
             radius > 7 || amount < 0 || amount > 100) {
    rc = -2;
  }
  if (rc < 1) {
    PMLOG(kLogError, "Error!! Wrong parameters!!\n");
    PMLOG(kLogLevel, "MSGOut: %d\n", rc);
    return rc;
  }
  if (amount == 0) {
    if (dst != src) {
#pragma omp parallel for schedule(static)
      for (int y = 0; y < height; ++y)
        std::memmove(dst + int64_t(y) * dstStride, src + int64_t(y) * srcStride, size_t(width));
    }
    PMLOG(kLogLevel, "MSGOut: %d\n", 1);
    return 1;
  }
  // Radius 7, the largest accepted, needs 15 * 15 = 225 weights.
  int32_t kernel[225];
  int kw = 0, kh = 0, kc = 0;
  rc = fGetFixedFilter(kernel, &kw, &kh, &kc, filterType, radius, 12);
  if (rc < 1) {
    PMLOG(kLogLevel, "MSGOut: %d\n", rc);
    return rc;
  }
  // The size is computed in 64 bits because the allocator takes a 32-bit count; a larger page ends
  // as -9, like a failed allocation.
  const uint64_t bytes = uint64_t(height) * uint64_t(srcStride);
  uint8_t *blurred = bytes <= 0xFFFFFFFFu ? static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, uint32_t(bytes), 0))
                                          : nullptr;
  if (!blurred) {
    PMLOG(kLogError, "Error!! Allocate memory failed!!\n");
    PMLOG(kLogLevel, "MSGOut: %d\n", -9);
    return -9;
  }
  rc = fConvolveAtCenter_8u(src, blurred, kernel, kw, kh, kc, 8, 1, width, height, srcStride, srcStride, 12);
  if (rc >= 1) {
    // Percent becomes a 12-bit weight: 50 gives 2048, and 100 gives 4096, which leaves the blur
    // alone.
    const int32_t a = amount * 4096 / 100;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
      const uint8_t *s = src + int64_t(y) * srcStride;
      const uint8_t *b = blurred + int64_t(y) * srcStride;
      uint8_t *d = dst + int64_t(y) * dstStride;
      for (int x = 0; x < width; ++x) {
        // The weights add up to 4096. With s 100, b 50 and a 2048 the sum is 309248, and the shift
        // gives 75.
        const int32_t v = (int32_t(s[x]) * (4096 - a) + int32_t(b[x]) * a + 2048) >> 12;
        d[x] = uint8_t(std::clamp(v, 0, 255));
      }
    }
    rc = 1;
  }
  FreeMemoryInternal(blurred);
  PMLOG(kLogLevel, "MSGOut: %d\n", rc);
  return rc;
}
