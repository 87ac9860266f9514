// Relabelling and one-step dilation of the module's byte masks.
#include <cstring>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

int32_t bgpMaskFillValue(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t srcBpl,
                         int32_t dstBpl, uint8_t oldValue, uint8_t newValue) {
  BGP_LOG_IN(BGP_LOG_TABLE);
  if (!src || !dst || height < 1 || width < 1 || dstBpl < width || srcBpl < width) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + int64_t(y) * srcBpl;
    uint8_t *d = dst + int64_t(y) * dstBpl;
    for (int32_t x = 0; x < width; ++x)
      if (s[x] == oldValue) d[x] = newValue;
  }
  BGP_LOG_RESULT(BGP_LOG_TABLE, BGP_OK);
  return BGP_OK;
}

namespace {

// One half of the dilation: rows [first, end) of the mask; before is the copy
// of the row above first, last the copy of row end (both taken before any
// half writes). Copies hold a row at offsets 1..width with guard bytes.
void DilateHalf(uint8_t *mask, int32_t width, int32_t height, int64_t bpl, int32_t first, int32_t end,
                const uint8_t *above, const uint8_t *below, uint8_t *bufs, uint8_t value) {
  const int64_t cb = bpl + 2;
  uint8_t *prev = bufs, *cur = bufs + cb, *next = bufs + 2 * cb;
  auto load = [&](uint8_t *copy, const uint8_t *row) {
    std::memcpy(copy + 1, row, size_t(width));
    copy[0] = copy[1];
    copy[width + 1] = copy[width];
  };
  load(prev, above);
  load(cur, mask + first * bpl);
  for (int32_t r = first; r < end; ++r) {
    if (r == end - 1)
      load(next, r == height - 1 ? mask + r * bpl : below);
    else
      load(next, mask + (r + 1) * bpl);
    // The copies hold the row as it was, so each byte is a plain select
    // (branch-free, vectorised).
    uint8_t *live = mask + r * bpl;
    const uint8_t *p = prev + 1, *c = cur + 1, *n = next + 1;
#pragma omp simd
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t hit = uint8_t(-int((p[x] == value) | (c[x - 1] == value) | (c[x + 1] == value) | (n[x] == value)));
      live[x] = uint8_t((value & hit) | (c[x] & ~hit));
    }
    uint8_t *old = prev;
    prev = cur;
    cur = next;
    next = old;
  }
}

}  // namespace

int32_t bgpMaskDilation(uint8_t *mask, int32_t width, int32_t height, int32_t bpl, uint8_t value) {
  BGP_LOG_IN(BGP_LOG_TABLE);
  if (!mask || height < 3 || width < 1 || bpl < width) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  const int64_t cb = int64_t(bpl) + 2;
  // Six row copies and the two seam rows, copied before either half writes.
  const uint64_t bytes = uint64_t(cb) * 8;
  uint8_t *block = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!block) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  const int32_t mid = height / 2;
  uint8_t *seamAbove = block + 6 * cb;  // row mid - 1
  uint8_t *seamBelow = block + 7 * cb;  // row mid
  std::memcpy(seamAbove, mask + int64_t(mid - 1) * bpl, size_t(width));
  std::memcpy(seamBelow, mask + int64_t(mid) * bpl, size_t(width));
#pragma omp parallel sections
  {
#pragma omp section
    DilateHalf(mask, width, height, bpl, 0, mid, mask, seamBelow, block, value);
#pragma omp section
    DilateHalf(mask, width, height, bpl, mid, height, seamAbove, nullptr, block + 3 * cb, value);
  }
  FreeMemoryInternal(block);
  BGP_LOG_RESULT(BGP_LOG_TABLE, BGP_OK);
  return BGP_OK;
}
