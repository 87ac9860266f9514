// Rectangular erosion and dilation of mask bits. A source pixel that acts
// (erosion: lacks the mask; dilation: has it; the band forms only in the
// bands) clears or sets the mask bits of every pixel in its clipped window.
// The window is symmetric, so each target pixel only asks whether any acting
// pixel lies in its own window: two running-count passes, linear in the image
// size whatever the window.
#include <cstring>

#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGNeighbourhood.h"

namespace {

struct Bands {
  bool all;                          // every pixel, else only those outside the inner box
  int64_t top, bottom, left, right;  // inner box, pixels inclusive
  bool in(int64_t x, int64_t y) const { return all || y < top || y > bottom || x < left || x > right; }
};

long morph(uint8_t *src, int width, int height, int rx, int ry, uint8_t bits, uint8_t **out, bool erode,
           const Bands &bands) {
  if (width <= 0 || height <= 0) return ERR_BADVALUE;
  const int64_t w = width, h = height;
  const uint64_t n = uint64_t(w) * uint64_t(h);
  const bool noWindow = rx < 0 || ry < 0;

  uint8_t *work = nullptr;
  int32_t *colCount = nullptr;
  if (!noWindow) {
    // Column counts first, so that they stay aligned, then the two byte planes.
    work = toolkit::allocArray<uint8_t>(uint64_t(w) * 4 + n * 2, 0);
    if (!work) return ERR_LOWMEMORY;
    colCount = reinterpret_cast<int32_t *>(work);
  }
  uint8_t *target = src;
  if (out) {
    if (!*out) {
      *out = static_cast<uint8_t *>(toolkit::allocBytes(n, 0));
      if (!*out) {
        toolkit::freeBytes(work);
        return ERR_LOWMEMORY;
      }
    }
    target = *out;
    if (target != src) std::memcpy(target, src, n);
  }
  if (noWindow) return ERR_SUCCESS;

  uint8_t *acts = work + w * 4, *rowAny = acts + n;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const bool has = (src[y * w + x] & bits) != 0;
      acts[y * w + x] = bands.in(x, y) && (erode ? !has : has);
    }

  // Horizontal: does an acting pixel lie within rx columns?
  const int64_t hx = rx, hy = ry;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t *a = acts + y * w;
    uint8_t *o = rowAny + y * w;
    int64_t count = 0;
    for (int64_t x = 0; x <= hx && x < w; ++x) count += a[x];
    for (int64_t x = 0; x < w; ++x) {
      o[x] = count > 0;
      if (x + hx + 1 < w) count += a[x + hx + 1];
      if (x - hx >= 0) count -= a[x - hx];
    }
  }
  // Vertical, row by row with one running count per column.
  std::memset(colCount, 0, size_t(w) * 4);
  for (int64_t y = 0; y <= hy && y < h; ++y)
    for (int64_t x = 0; x < w; ++x) colCount[x] += rowAny[y * w + x];
  const uint8_t keep = uint8_t(~bits);
  for (int64_t y = 0; y < h; ++y) {
    uint8_t *t = target + y * w;
    for (int64_t x = 0; x < w; ++x) {
      if (colCount[x] > 0) t[x] = erode ? uint8_t(t[x] & keep) : uint8_t(t[x] | bits);
    }
    if (y + hy + 1 < h)
      for (int64_t x = 0; x < w; ++x) colCount[x] += rowAny[(y + hy + 1) * w + x];
    if (y - hy >= 0)
      for (int64_t x = 0; x < w; ++x) colCount[x] -= rowAny[(y - hy) * w + x];
  }
  FreeMemory(work);
  return ERR_SUCCESS;
}

}  // namespace

long imgErodeMask(uint8_t *mask, int width, int height, int rx, int ry, uint8_t bits, uint8_t **out) {
  return morph(mask, width, height, rx, ry, bits, out, true,
               Bands{.all = true, .top = 0, .bottom = 0, .left = 0, .right = 0});
}

long imgDilateMask(uint8_t *mask, int width, int height, int rx, int ry, uint8_t bits, uint8_t **out) {
  return morph(mask, width, height, rx, ry, bits, out, false,
               Bands{.all = true, .top = 0, .bottom = 0, .left = 0, .right = 0});
}

long imgErodeMargins(uint8_t *mask, int width, int height, int rx, int ry, uint8_t bits, uint8_t **out,
                     const imgInnerBox &inner) {
  return morph(mask, width, height, rx, ry, bits, out, true,
               Bands{.all = false, .top = inner.top, .bottom = inner.bottom, .left = inner.left, .right = inner.right});
}

long imgDilateMargins(uint8_t *mask, int width, int height, int rx, int ry, uint8_t bits, uint8_t **out,
                      const imgInnerBox &inner) {
  return morph(mask, width, height, rx, ry, bits, out, false,
               Bands{.all = false, .top = inner.top, .bottom = inner.bottom, .left = inner.left, .right = inner.right});
}
