// Quarter and half turns, in tiles so that both the reads and the writes of a
// quarter turn stay within the cache on whole pages.
#include "multicrop/MCDTurn.h"

#include <cmath>
#include <cstring>

namespace {

// Tall narrow tiles: a tile reads a few source lines along a long stretch
// (streamed, few pages) and writes short runs of many result rows, which stay
// cached until the next tile across fills them up; faster than square tiles
// on a whole page.
constexpr uint64_t kTileRows = 256;  // result rows (source columns) of a tile
constexpr uint64_t kTileCols = 16;   // result columns (source lines) of a tile

template <int P>
inline void CopyPixel(uint8_t *d, const uint8_t *s) {
  memcpy(d, s, P);
}

inline uint32_t Load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// Result pixel (x, y) of a quarter turn, 0 <= x < h, 0 <= y < w, is source pixel
// (w - 1 - y, x) anticlockwise and (y, h - 1 - x) clockwise.
template <int P>
void Quarter(const uint8_t *src, uint64_t w, uint64_t h, bool anticlockwise, uint8_t *dst) {
  const uint64_t srcStride = w * P, dstStride = h * P;
#pragma omp parallel for schedule(static) if (w * h > (1u << 18))
  for (int64_t ty = 0; ty < int64_t(w); ty += int64_t(kTileRows)) {
    const uint64_t y0 = uint64_t(ty), y1 = y0 + kTileRows < w ? y0 + kTileRows : w;
    for (uint64_t x0 = 0; x0 < h; x0 += kTileCols) {
      const uint64_t x1 = x0 + kTileCols < h ? x0 + kTileCols : h;
      for (uint64_t y = y0; y < y1; ++y) {
        uint8_t *d = dst + y * dstStride + x0 * P;
        const uint64_t sx = anticlockwise ? w - 1 - y : y;  // source column
        const int64_t step = anticlockwise ? int64_t(srcStride) : -int64_t(srcStride);
        const uint8_t *s = src + (anticlockwise ? x0 : h - 1 - x0) * srcStride + sx * P;
        // Three-byte pixels move as words: the fourth byte stored lands on the
        // next pixel, written after it by this thread. Not for a row's last
        // pixel (the next row may be another thread's) nor a source row's last
        // (the word would read past the page).
        if (P == 3 && sx + 1 < w) {
          const uint64_t xe = x1 == h ? x1 - 1 : x1;
          for (uint64_t x = x0; x < xe; ++x, d += P, s += step) Store32(d, Load32(s));
          if (xe < x1) CopyPixel<P>(d, s);
        } else {
          for (uint64_t x = x0; x < x1; ++x, d += P, s += step) CopyPixel<P>(d, s);
        }
      }
    }
  }
}

template <int P>
void Half(const uint8_t *src, uint64_t w, uint64_t h, uint8_t *dst) {
  const uint64_t stride = w * P;
#pragma omp parallel for schedule(static) if (w * h > (1u << 18))
  for (int64_t y = 0; y < int64_t(h); ++y) {
    const uint8_t *s = src + (h - 1 - uint64_t(y)) * stride + (w - 1) * P;
    uint8_t *d = dst + uint64_t(y) * stride;
    for (uint64_t x = 0; x < w; ++x, d += P, s -= P) CopyPixel<P>(d, s);
  }
}

template <int P>
void Turn(const uint8_t *src, uint64_t w, uint64_t h, MCDTurnKind kind, uint8_t *dst) {
  switch (kind) {
    case MCDTurnKind::Copy:
      memcpy(dst, src, w * h * P);
      break;
    case MCDTurnKind::Anticlockwise:
      Quarter<P>(src, w, h, true, dst);
      break;
    case MCDTurnKind::Clockwise:
      Quarter<P>(src, w, h, false, dst);
      break;
    case MCDTurnKind::Half:
      Half<P>(src, w, h, dst);
      break;
  }
}

}  // namespace

void MCDTurn(const uint8_t *src, uint64_t width, uint64_t height, int bytesPerPixel, MCDTurnKind kind, uint8_t *dst) {
  if (width == 0 || height == 0) return;
  if (bytesPerPixel == 1)
    Turn<1>(src, width, height, kind, dst);
  else if (bytesPerPixel == 3)
    Turn<3>(src, width, height, kind, dst);
  else if (bytesPerPixel == 4)
    Turn<4>(src, width, height, kind, dst);
}

MCDTurnKind MCDTurnOfOrientation(int64_t v) {
  if (v >= 11520 && v <= 11647) return MCDTurnKind::Anticlockwise;
  if (v >= 34560 && v <= 34687) return MCDTurnKind::Clockwise;
  if (v >= 23040 && v <= 23167) return MCDTurnKind::Half;
  return MCDTurnKind::Copy;
}

MCDTurnKind MCDTurnOfDegrees(int64_t orientation, double angle, int64_t *rOut) {
  // pi to eight decimals, as the turn angles were tuned with it.
  const double sum = double(orientation / 128) + angle * 180.0 / -3.14159265;
  const int64_t r = sum > -1e15 && sum < 1e15 ? int64_t(sum) : 0;  // NaN or far out: no turn
  if (rOut) *rOut = r;
  const double d = double(r);
  if (std::fabs(d - 90) < 45) return MCDTurnKind::Anticlockwise;
  if (std::fabs(d - 270) < 45) return MCDTurnKind::Clockwise;
  if (std::fabs(d - 180) < 45) return MCDTurnKind::Half;
  return MCDTurnKind::Copy;
}
