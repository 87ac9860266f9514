// Perspective warps: inverse mapping with bilinear sampling, and forward
// splatting of a quadrilateral into value and weight accumulators.
#include <algorithm>
#include <cmath>

#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGGeometry.h"

namespace {

// Only the low byte of mode counts. A result of 0 makes both warps return ERR_NOTSUPPORT before
// they touch any output.
int bytesPerPixel(int mode) {
  switch (mode & 0xFF) {
    case NI_MODE_GRAY: return 1;
    case NI_MODE_RGB: return 3;
    default: return 0;
  }
}

}  // namespace

// On success *out is a new buffer that the caller owns, with its size in outWidth and outHeight.
// On an error all three are left as they were.
long imgWarpPerspective(const imgWarpSource &src, const imgQuadMapping &map, uint8_t **out, int *outWidth,
                        int *outHeight) {
  const int bpp = bytesPerPixel(src.mode);
  if (bpp == 0) return ERR_NOTSUPPORT;

  imgPerspectiveCoefficients k;
  // The target quad is passed first to obtain the mapping from target to source. Each output pixel
  // then looks up its own sample, so the result has no holes.
  imgGetPerspectiveCoefficients(map.target, map.source, &k);
  const double *c = k.c;

  const PMPoint *to = map.target.corner;
  // The box spans the corners inclusively: x from 10 to 19 gives width 10. It starts no further
  // right than src.width and ends no further left than 0, so corners 120 to 150 over a source 100
  // wide give left 100.
  const int64_t left = std::min<int64_t>({src.width, to[0].x, to[1].x, to[2].x, to[3].x});
  const int64_t right = std::max<int64_t>({0, to[0].x, to[1].x, to[2].x, to[3].x});
  const int64_t top = std::min<int64_t>({src.height, to[0].y, to[1].y, to[2].y, to[3].y});
  const int64_t bottom = std::max<int64_t>({0, to[0].y, to[1].y, to[2].y, to[3].y});
  const int64_t width = right - left + 1, height = bottom - top + 1;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return ERR_LOWMEMORY;
  const uint64_t rowBytes = uint64_t(width) * bpp;
  // Zeroed because pixels that map outside the source are skipped below and stay 0.
  auto *dst = static_cast<uint8_t *>(toolkit::allocBytes(toolkit::byteSize(rowBytes, uint64_t(height)), PM_ALLOC_ZERO));
  if (!dst) return ERR_LOWMEMORY;

  // Sampling also reads the next column and row. At width 100, u may reach 98, which uses columns
  // 98 and 99. A source one pixel wide or high yields only zeros.
  const double maxU = double(src.width) - 2.0, maxV = double(src.height) - 2.0;
  const uint64_t srcRow = uint64_t(src.width) * bpp;
#pragma omp parallel for schedule(static) if (width * height > 65536)
  for (int64_t ty = 0; ty < height; ++ty) {
    const double y = double(top + ty);
    uint8_t *o = dst + uint64_t(ty) * rowBytes;
    for (int64_t tx = 0; tx < width; ++tx, o += bpp) {
      const double x = double(left + tx);
      const double d = c[6] * x + c[7] * y + 1.0;
      const double u = (c[0] * x + c[1] * y + c[2]) / d;
      const double v = (c[3] * x + c[4] * y + c[5]) / d;
      // Written so that a NaN from a degenerate mapping is rejected as well.
      if (!(u >= 0.0 && u <= maxU && v >= 0.0 && v <= maxV)) continue;
      // u and v are not negative here, so the cast rounds down and the fractions lie in [0, 1).
      const int i = int(u), j = int(v);
      const double fu = u - i, fv = v - j;
      const uint8_t *s00 = src.pixels + uint64_t(j) * srcRow + uint64_t(i) * bpp;
      const uint8_t *s01 = s00 + srcRow;
      for (int ch = 0; ch < bpp; ++ch) {
        double val = (1.0 - fv) * ((1.0 - fu) * s00[ch] + fu * s00[ch + bpp]) +
                     fv * ((1.0 - fu) * s01[ch] + fu * s01[ch + bpp]);
        o[ch] = uint8_t(int(val));
      }
    }
  }
  *out = dst;
  *outWidth = int(width);
  *outHeight = int(height);
  return ERR_SUCCESS;
}

namespace {

// End point of grid row i on the edge from (ax, ay) to (bx, by), m rows in all.
void edgePoint(double ax, double ay, double bx, double by, double i, double m, double &x, double &y) {
  // y advances evenly and x follows from the line; from (0,0) to (10,20) with m 4, i 1 gives (2.5,
  // 5). A level edge would divide by zero that way, so it steps x instead.
  y = ay + i * (by - ay) / m;
  if (ay == by) {
    x = ax + i * (bx - ax) / m;
  } else {
    x = ax + (bx - ax) * (y - ay) / (by - ay);
  }
}

// trunc(v) as an int when v is finite and lies within (lo - 1, hi + 1); false otherwise.
bool truncIn(double v, int lo, int hi, int &t) {
  // The range is tested before the cast because converting an out-of-range double to int is
  // undefined; NaN fails the test too. With lo 0 and hi 98, 98.9 gives 98 and 99.0 is refused.
  if (!(v > double(lo) - 1.0 && v < double(hi) + 1.0)) return false;
  t = int(v);
  return t >= lo && t <= hi;
}

}  // namespace

// Adds to the accumulators without clearing them, so several quads can be blended; dividing a
// value by its pixel's weight gives the mean. Corners 0 and 1 form the top edge, 2 and 3 the
// bottom.
long imgWarpQuadAccumulate(const imgWarpSource &src, const imgQuadMapping &map, const imgWarpAccumulator &target) {
  const int bpp = bytesPerPixel(src.mode);
  if (bpp == 0) return ERR_NOTSUPPORT;

  const PMPoint *s = map.source.corner, *t = map.target.corner;
  auto sq = [](int64_t v) { return v * v; };
  // Squared lengths are enough to pick the longer of two opposite sides, which then sets the
  // number of grid steps.
  const int64_t topLen = sq(int64_t(t[1].x) - t[0].x) + sq(int64_t(t[1].y) - t[0].y);
  const int64_t bottomLen = sq(int64_t(t[3].x) - t[2].x) + sq(int64_t(t[3].y) - t[2].y);
  const int64_t leftLen = sq(int64_t(t[2].x) - t[0].x) + sq(int64_t(t[2].y) - t[0].y);
  const int64_t rightLen = sq(int64_t(t[3].x) - t[1].x) + sq(int64_t(t[3].y) - t[1].y);
  const int64_t N = topLen >= bottomLen ? int64_t(t[1].x) - t[0].x : int64_t(t[3].x) - t[2].x;
  const int64_t M = leftLen >= rightLen ? int64_t(t[2].y) - t[0].y : int64_t(t[3].y) - t[1].y;
  const double n = double(N), m = double(M);
  const uint64_t srcRow = uint64_t(src.width) * bpp;
  const uint64_t dstRow = uint64_t(target.width) * bpp;
  const int targetWidth = target.width;
  double *values = target.values, *weights = target.weights;

  // Neighbouring samples add to the same target pixels, so sharing these rows among threads would
  // race.
  for (int64_t i = 0; i <= M; ++i) {
    const double di = double(i);
    double xL, yL, xR, yR, sxL, syL, sxR, syR;
    edgePoint(t[0].x, t[0].y, t[2].x, t[2].y, di, m, xL, yL);
    edgePoint(t[1].x, t[1].y, t[3].x, t[3].y, di, m, xR, yR);
    edgePoint(s[0].x, s[0].y, s[2].x, s[2].y, di, m, sxL, syL);
    edgePoint(s[1].x, s[1].y, s[3].x, s[3].y, di, m, sxR, syR);
    // Steps x evenly and takes y from the slope: from (0,10) to (20,20) with n 10, tdx is 2 and tk
    // 0.5, so j 4 lands on (8, 14).
    const double tdx = (xR - xL) / n, tk = (yL - yR) / (xL - xR);
    const double sdx = (sxR - sxL) / n, sk = (syL - syR) / (sxL - sxR);
    for (int64_t j = 0; j <= N; ++j) {
      const double sx = sxL + double(j) * sdx;
      const double sy = syL + (sx - sxL) * sk;
      const double tx = xL + double(j) * tdx;
      const double ty = yL + (tx - xL) * tk;
      int isx, isy, itx, ity;
      // The limit of size - 2 leaves room for the right and lower neighbours in both the source
      // and the target.
      if (!truncIn(sx, 0, src.width - 2, isx) || !truncIn(sy, 0, src.height - 2, isy) ||
          !truncIn(tx, 0, target.width - 2, itx) || !truncIn(ty, 0, target.height - 2, ity))
        continue;
      // Fractions in 1/4096, so 0.25 becomes 1024. Their paired products sum to 1 << 24, which the
      // shift below removes.
      const int64_t fx = int64_t((sx - isx) * 4096.0), fy = int64_t((sy - isy) * 4096.0);
      const uint8_t *p00 = src.pixels + uint64_t(isy) * srcRow + uint64_t(isx) * bpp;
      const uint8_t *p01 = p00 + srcRow;
      const double a = tx - itx, b = ty - ity;
      // The four shares sum to 1; a 0.25 and b 0.5 give 0.375, 0.125, 0.375, 0.125.
      const double w[4] = {(1 - a) * (1 - b), a * (1 - b), (1 - a) * b, a * b};
      // Weights have one entry per pixel, whereas values have bpp entries per pixel and are
      // indexed through dstRow.
      const uint64_t pix[4] = {uint64_t(ity) * targetWidth + itx, uint64_t(ity) * targetWidth + itx + 1,
                               uint64_t(ity + 1) * targetWidth + itx, uint64_t(ity + 1) * targetWidth + itx + 1};
      for (int q = 0; q < 4; ++q) weights[pix[q]] += w[q];
      for (int ch = 0; ch < bpp; ++ch) {
        const int64_t v = (((4096 - fx) * (4096 - fy) * p00[ch] + fx * (4096 - fy) * p00[ch + bpp] +
                            (4096 - fx) * fy * p01[ch] + fx * fy * p01[ch + bpp]) >> 24) & 0xFF;
        const double dv = double(v);
        values[uint64_t(ity) * dstRow + uint64_t(itx) * bpp + ch] += w[0] * dv;
        values[uint64_t(ity) * dstRow + uint64_t(itx + 1) * bpp + ch] += w[1] * dv;
        values[uint64_t(ity + 1) * dstRow + uint64_t(itx) * bpp + ch] += w[2] * dv;
        values[uint64_t(ity + 1) * dstRow + uint64_t(itx + 1) * bpp + ch] += w[3] * dv;
      }
    }
  }
  return ERR_SUCCESS;
}
