// Closing of the mark image: a four-neighbour dilation followed by an erosion
// of horizontal pairs only, so one-pixel gaps fill while run ends stay put.
// Each destination pixel is decided from the source alone, so rows can be
// split between threads freely.
#include <cstring>

#include "multicrop/MCDDetect.h"
#include "multicrop/MCDLog.h"

namespace {

inline bool interior(long x, long y, long w, long h) { return x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3; }

}  // namespace

int MCDDilation(const uint8_t *src, long width, long height, uint8_t *dst) {
  uint64_t start = 0;
  MCD_ENTER(2, "MCDDil", " ");
  MGetTickCount(&start);
  const long w = width, h = height;
  if (w > 0 && h > 0) {
    if (w < 5 || h < 5) {
      std::memcpy(dst, src, uint64_t(w) * uint64_t(h));
    } else {
#pragma omp parallel for schedule(static) if (w * h > 65536)
      for (long y = 0; y < h; ++y) {
        const uint8_t *s = src + uint64_t(y) * uint64_t(w);
        uint8_t *d = dst + uint64_t(y) * uint64_t(w);
        for (long x = 0; x < w; ++x) {
          bool on = interior(x, y, w, h) && s[x] == 255;
          if (!on && x > 0 && interior(x - 1, y, w, h) && s[x - 1] == 255) on = true;
          if (!on && x + 1 < w && interior(x + 1, y, w, h) && s[x + 1] == 255) on = true;
          if (!on && y > 0 && interior(x, y - 1, w, h) && s[x - w] == 255) on = true;
          if (!on && y + 1 < h && interior(x, y + 1, w, h) && s[x + w] == 255) on = true;
          d[x] = on ? 255 : (interior(x, y, w, h) ? 0 : s[x]);
        }
      }
    }
  }
  MCD_LEAVE(2, "MCDDil", " ");
  MCD_TIME(start);
  return 0;
}

int MCDErosion(const uint8_t *src, long width, long height, uint8_t *dst) {
  uint64_t start = 0;
  MCD_ENTER(2, "MCDEro", " ");
  MGetTickCount(&start);
  const long w = width, h = height;
  if (w > 0 && h > 0) {
    if (w < 5 || h < 5) {
      std::memcpy(dst, src, uint64_t(w) * uint64_t(h));
    } else {
#pragma omp parallel for schedule(static) if (w * h > 65536)
      for (long y = 0; y < h; ++y) {
        const uint8_t *s = src + uint64_t(y) * uint64_t(w);
        uint8_t *d = dst + uint64_t(y) * uint64_t(w);
        const bool rowInterior = y >= 2 && y <= h - 3;
        for (long x = 0; x < w; ++x) {
          uint8_t v = s[x];
          if (rowInterior && v == 255) {
            // Left member of an interior pair whose right member is 0.
            if (x >= 2 && x <= w - 3 && s[x + 1] == 0) v = 0;
            // Right member of a pair whose interior left member is 0.
            if (x >= 3 && x <= w - 2 && s[x - 1] == 0) v = 0;
          }
          d[x] = v;
        }
      }
    }
  }
  MCD_LEAVE(2, "MCDEro", " ");
  MCD_TIME(start);
  return 0;
}
