/*
 * Turns an 8-bit gray page into black and white in place, with an 8x8 threshold table for numbers
 * up to 15 and error diffusion above. Both leave pixels at 0 or 255 before GrayToBW gets them with
 * 128.
 */
#include "NorvexImageOps.h"

namespace {

inline unsigned char clamp255(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

void diffuse(unsigned char *pData, uint64_t w, uint64_t h, uint64_t stride) {
  for (uint64_t y = 0; y < h; ++y) {
    unsigned char *row = pData + y * stride;
    unsigned char *below = y + 1 < h ? row + stride : nullptr;
    for (uint64_t x = 0; x < w; ++x) {
      const int v = row[x];
      // The error is measured against the value written last in this step: 200 becomes 255, so e
      // is -55 and the right neighbour gets 7 * -55 / 16 = -24.
      const int e = v >= 128 ? v - 255 : v;
      // Each share truncates toward zero, as C's division does.
      if (x + 1 < w) row[x + 1] = clamp255(row[x + 1] + 7 * e / 16);
      if (below) {
        if (x > 0) below[x - 1] = clamp255(below[x - 1] + 3 * e / 16);
        below[x] = clamp255(below[x] + 5 * e / 16);
        if (x + 1 < w) below[x + 1] = clamp255(below[x + 1] + e / 16);
      }
      row[x] = v >= 128 ? 255 : 0;
    }
  }
}

}  // namespace

long DoHalftone(unsigned char *pData, Image_Info *pInfo, int number) {
  if (number < 0) number = 0;
  const uint64_t w = pInfo->Width, h = pInfo->Height, stride = pInfo->BytesPerLine;
  if (number <= 15) {
    for (uint64_t y = 0; y < h; ++y) {
      unsigned char *row = pData + y * stride;
      const unsigned char *t = HTTABLE[number][y & 7];
      for (uint64_t x = 0; x < w; ++x) row[x] = row[x] > t[x & 7] ? 255 : 0;
    }
  } else {
    diffuse(pData, w, h, stride);
  }
  return GrayToBW(pData, pInfo, 128);
}
