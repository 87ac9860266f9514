// Two-level 3x3 morphology: every decision is taken on the input, neighbours are
// the in-image pixels around a pixel (8 inside, 5 on an edge, 3 in a corner).
#include "toolkit/PMBinaryMorph.h"

#include <cstring>

#include "core/Pixmend.h"

namespace {

// A pixel of value FROM with a neighbour of value TO becomes TO. Lower: 255 -> 0;
// raise: 0 -> 255.
template <uint8_t FROM, uint8_t TO>
uint8_t EdgePixel(const uint8_t *src, int32_t width, int32_t height, int32_t x, int32_t y) {
  const uint8_t p = src[static_cast<int64_t>(y) * width + x];
  if (p != FROM) return p;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    const int32_t yy = y + dy;
    if (yy < 0 || yy >= height) continue;
    const uint8_t *row = src + static_cast<int64_t>(yy) * width;
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const int32_t xx = x + dx;
      if ((dx || dy) && xx >= 0 && xx < width && row[xx] == TO) return TO;
    }
  }
  return p;
}

template <uint8_t FROM, uint8_t TO>
void Apply(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst) {
  // Inner pixels: eight fixed neighbours, no bounds tests.
  for (int32_t y = 1; y + 1 < height; ++y) {
    const uint8_t *u = src + static_cast<int64_t>(y - 1) * width;
    const uint8_t *m = u + width;
    const uint8_t *l = m + width;
    uint8_t *d = dst + static_cast<int64_t>(y) * width;
    for (int32_t x = 1; x + 1 < width; ++x) {
      const bool hit = (u[x - 1] == TO) | (u[x] == TO) | (u[x + 1] == TO) | (m[x - 1] == TO) | (m[x + 1] == TO) |
                       (l[x - 1] == TO) | (l[x] == TO) | (l[x + 1] == TO);
      d[x] = (m[x] == FROM && hit) ? TO : m[x];
    }
  }
  // Top and bottom rows, then the left and right columns (corners included).
  for (int32_t x = 0; x < width; ++x) {
    dst[x] = EdgePixel<FROM, TO>(src, width, height, x, 0);
    const int64_t last = static_cast<int64_t>(height - 1) * width + x;
    dst[last] = EdgePixel<FROM, TO>(src, width, height, x, height - 1);
  }
  for (int32_t y = 1; y + 1 < height; ++y) {
    uint8_t *d = dst + static_cast<int64_t>(y) * width;
    d[0] = EdgePixel<FROM, TO>(src, width, height, 0, y);
    d[width - 1] = EdgePixel<FROM, TO>(src, width, height, width - 1, y);
  }
}

int32_t Morph(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
              int32_t fg, bool grow) {
  if (!src || !dst || src == dst || width < 1 || height < 1 || dstWidth != width || dstHeight != height)
    return ERR_BADVALUE;
  std::memset(dst, static_cast<uint8_t>(fg), static_cast<size_t>(dstWidth) * static_cast<size_t>(dstHeight));
  if (fg != 255 && fg != 0) return ERR_NOTSUPPORT;
  // Growing a 255 foreground and shrinking a 0 foreground both raise 0 pixels.
  if (grow == (fg == 255))
    Apply<0, 255>(src, width, height, dst);
  else
    Apply<255, 0>(src, width, height, dst);
  return 0;
}

}  // namespace

int32_t BinaryErode3x3(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dstWidth,
                       int32_t dstHeight, int32_t fg) {
  return Morph(src, width, height, dst, dstWidth, dstHeight, fg, false);
}

int32_t BinaryDilate3x3(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dstWidth,
                        int32_t dstHeight, int32_t fg) {
  return Morph(src, width, height, dst, dstWidth, dstHeight, fg, true);
}

int32_t CopyImageRect(const uint8_t *src, int32_t srcStride, int32_t srcHeight, uint8_t *dst, int32_t rowBytes,
                      int32_t rows, int32_t xOffset, int32_t y) {
  if (rows <= 0 || rowBytes <= 0) return 0;
  if (!src || !dst || xOffset < 0 || y < 0 || static_cast<int64_t>(xOffset) + rowBytes > srcStride ||
      static_cast<int64_t>(y) + rows > srcHeight)
    return ERR_BADVALUE;
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<int64_t>(r) * rowBytes, src + (static_cast<int64_t>(y) + r) * srcStride + xOffset,
                static_cast<size_t>(rowBytes));
  return 0;
}
