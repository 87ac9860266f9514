// Gray copies of the page for the second mode: the full-resolution work page
// and the page reduced by k, both with margins repeating the edge values.
#include <cstring>

#include "threshold/DTVistrel2.h"

namespace dt {
namespace {

// Builds a gray copy of the page with side margins and, next to it, a copy reduced by averaging k
// x k blocks. RowOf picks the pixel layout and channel for one source row, FullRow reads that row
// through GrayRow and adds the margins, and ReduceByFactor averages the rows just written. Source
// rows advance by BytesPerLine, buf rows by Pixel and reduced rows by b. Only left and right
// margins are filled; no rows are added above or below.
struct GrayRow {
  const uint8_t *row;   // the page row
  int bytes, first, c;  // bytes a pixel; offset of the first colour byte; channel: 0 luminance, 1..3 colour byte c - 1
  uint8_t operator[](int64_t x) const {
    if (bytes == 1) return row[x];
    const uint8_t *p = row + x * bytes + first;
    // The weights add up to 10, so the result cannot exceed 255: bytes 100, 50, 200 give 800 / 10
    // = 80.
    if (c == 0) return uint8_t((3 * p[0] + 6 * p[1] + p[2]) / 10);
    return p[c - 1];
  }
};

GrayRow RowOf(const uint8_t *src, const NIDATA *ni, int64_t y, int c) {
  GrayRow r;
  r.row = src + size_t(y) * ni->InImage.BytesPerLine;
  const int bits = ni->InImage.BitsPerPixel;
  r.bytes = bits <= 23 ? 1 : bits == 24 ? 3 : 4;
  r.first = (r.bytes == 4 && (ni->InImage.ScanMode & 0x10)) ? 1 : 0;
  r.c = c;
  return r;
}

void FullRow(uint8_t *out, const GrayRow &g, int64_t W, int e) {
  for (int64_t x = 0; x < W; x++) out[e + x] = g[x];
  // The margins come after the pixels because they repeat the first and last one just written; W
  // must be at least 1, which the callers check.
  memset(out, out[e], size_t(e));
  memset(out + e + W, out[e + W - 1], size_t(e));
}

void ReduceByFactor(int k, uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t b, int64_t hgt, int64_t W, int e,
                    const NIDATA *ni, int c) {
  if (c < 0 || c > 3 || W < k) return;
  const int64_t P = ni->InImage.Pixel, nb = b - 2 * e;
  const uint32_t div = uint32_t(k * k);
  int64_t y = 0;
  // Only full blocks of k rows are reduced: with hgt 10 and k 4, rows 0 to 7 make two reduced
  // rows, and the last loop puts rows 8 and 9 into buf alone.
  for (; y + k <= hgt; y += k) {
    for (int r = 0; r < k; r++) FullRow(buf + (y + r) * P, RowOf(src, ni, y + r, c), W, e);
    uint8_t *t = thumb + (y / k) * b;
    for (int64_t j = 0; j < nb; j++) {
      uint32_t sum = 0;
      for (int r = 0; r < k; r++) {
        const uint8_t *p = buf + (y + r) * P + e + j * k;
        for (int i = 0; i < k; i++) sum += p[i];
      }
      t[e + j] = uint8_t(sum / div);
    }
    memset(t, t[e], size_t(e));
    memset(t + e + nb, t[e + nb - 1], size_t(e));
  }
  for (; y < hgt; y++) FullRow(buf + y * P, RowOf(src, ni, y, c), W, e);
}

}  // namespace

void ReduceGray2(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t b, int64_t hgt, int64_t W, int e,
                 const NIDATA *ni, int c, int64_t) {
  ReduceByFactor(2, buf, src, thumb, b, hgt, W, e, ni, c);
}
void ReduceGray3(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t b, int64_t hgt, int64_t W, int e,
                 const NIDATA *ni, int c, int64_t) {
  ReduceByFactor(3, buf, src, thumb, b, hgt, W, e, ni, c);
}
void ReduceGray4(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t b, int64_t hgt, int64_t W, int e,
                 const NIDATA *ni, int c, int64_t) {
  ReduceByFactor(4, buf, src, thumb, b, hgt, W, e, ni, c);
}
void ReduceGray6(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t b, int64_t hgt, int64_t W, int e,
                 const NIDATA *ni, int c, int64_t) {
  ReduceByFactor(6, buf, src, thumb, b, hgt, W, e, ni, c);
}

void ReduceGray1(uint8_t *buf, const uint8_t *src, uint8_t *thumb, int64_t hgt, int64_t W, int e, const NIDATA *ni,
                 int c) {
  if (c < 0 || c > 3 || W < 1) return;
  const int64_t P = ni->InImage.Pixel;
  for (int64_t y = 0; y < hgt; y++) {
    FullRow(buf + y * P, RowOf(src, ni, y, c), W, e);
    // The whole stride is copied, margins included, so thumb has buf's row length here.
    memcpy(thumb + y * P, buf + y * P, size_t(P));
  }
}

}  // namespace dt
