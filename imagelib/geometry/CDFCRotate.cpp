// Camera crop helpers: fixed-point rotation, colour to gray, corner ordering.
#include <cmath>
#include <cstring>

#include "core/PMDebug.h"
#include "geometry/CDFCCamera.h"

namespace {

// Bytes of a pixel and where its colour starts, by mode code.
void layoutOf(int mode, int *bytes, int *colourAt) {
  *colourAt = 0;
  // Zero bytes marks a mode with no colour layout here. CDFCDeskewOnly tests for it before it
  // copies or writes pixels.
  switch (mode & NI_MODE_MASK) {
    case NI_MODE_RGB: *bytes = 3; break;
    case NI_MODE_RGBA: *bytes = 4; break;
    case NI_MODE_ARGB: *bytes = 4, *colourAt = 1; break;
    default: *bytes = 0; break;
  }
}

}  // namespace

// Walks the target and computes for each pixel its place in the source, then blends the four
// pixels around it. Targets that fall outside the source are left untouched, so the caller must
// fill dst first.
long CDFCDeskewOnly(const CDFCImage &src, const CDFCRotation &turn, uint8_t *dst, int32_t pixelType, NIDATA *ni) {
  PMLOG(0x80000002, "in: \n");
  const int scanMode = ni->InImage.ScanMode & NI_MODE_MASK;
  // A gray pass (masks) stays one byte a pixel whatever the page's mode.
  if (pixelType != 1 && (scanMode == NI_MODE_RGBA || scanMode == NI_MODE_ARGB)) pixelType = 4;
  // A mode of 0 means same as the input, and the choice stays in ni after the call.
  if (ni->OutImage.OutMode == 0) ni->OutImage.OutMode = ni->InImage.ScanMode;
  const int outMode = ni->OutImage.OutMode & NI_MODE_MASK;
  int inBytes = 1, inAt = 0, outBytes = 1, outAt = 0;
  if (pixelType != 1) {
    layoutOf(scanMode, &inBytes, &inAt);
    layoutOf(outMode, &outBytes, &outAt);
  }
  const int64_t dw = int64_t(turn.x1) - turn.x0, dh = int64_t(turn.y1) - turn.y0;
  if (dw <= 0 || dh <= 0 || src.width <= 0 || src.height <= 0) return 0;
  // With no turn, no shift and equal size and layout, a plain copy gives the full page. The
  // blending loop would leave out the last row and column.
  if (turn.offX == 0 && turn.offY == 0 && turn.angle == 0.0 && dw == src.width && dh == src.height &&
      inBytes == outBytes && inAt == outAt && inBytes != 0) {
    std::memcpy(dst, src.pixels, size_t(dw) * size_t(dh) * size_t(inBytes));
    PMLOG(0x80000002, "out(Success): \n");
    return 0;
  }
  // Fixed point with 11 fraction bits, so 2048 stands for 1. The fraction is cut off: one degree
  // gives C = 2047 and S = 35.
  const int64_t C = int64_t(2048.0 * std::cos(turn.angle)), S = int64_t(2048.0 * std::sin(turn.angle));
  // The blend reads the pixel to the right and the one below, so the last usable position is two
  // less than the size.
  const int64_t maxX = int64_t(src.width) - 2, maxY = int64_t(src.height) - 2;
  const int64_t srcStride = int64_t(src.width) * inBytes;
  for (int64_t row = 0; row < dh; ++row) {
    const int64_t y = turn.y0 + turn.offY + row, xStart = int64_t(turn.x0) + turn.offX;
    int64_t sx = xStart * C - y * S, sy = xStart * S + y * C;
    uint8_t *d = dst + row * dw * (pixelType == 1 ? 1 : outBytes);
    for (int64_t col = 0; col < dw; ++col, sx += C, sy += S) {
      if (sx < 0 || sy < 0 || (sx >> 11) > maxX || (sy >> 11) > maxY) continue;
      const int64_t px = sx >> 11, py = sy >> 11, fx = sx & 2047, fy = sy & 2047;
      // The four weights add up to 2048 * 2048, which the shift by 22 divides out again, so a
      // result can't exceed 255. With fx = 512 and fy = 0, values 100 and 200 give 125.
      const int64_t wa = (2048 - fx) * (2048 - fy), wb = fx * (2048 - fy), wc = (2048 - fx) * fy, wd = fx * fy;
      if (pixelType == 1) {
        const uint8_t *p = src.pixels + py * src.width + px;
        int64_t v = p[0] * wa + p[1] * wb;
        if (fy) v += p[src.width] * wc + p[src.width + 1] * wd;
        d[col] = uint8_t(v >> 22);
        continue;
      }
      if (outBytes == 0) continue;
      const uint8_t *p = src.pixels + py * srcStride + px * inBytes + inAt;
      uint8_t *o = d + col * outBytes;
      // The byte that carries no colour is set to 0; it comes first when colour starts at 1,
      // otherwise last.
      if (outBytes == 4) o[outAt == 1 ? 0 : 3] = 0;
      for (int c = 0; c < 3; ++c) {
        int64_t v = p[c] * wa + p[inBytes + c] * wb;
        if (fy) v += p[srcStride + c] * wc + p[srcStride + inBytes + c] * wd;
        o[outAt + c] = uint8_t(v >> 22);
      }
    }
  }
  PMLOG(0x80000002, "out(Success): \n");
  return 0;
}

// The pixel count comes from ni->InImage, so its size must match the buffers. The same size is
// written to ni->OutImage.
long CDFCColor2Gray(uint8_t *dst, const uint8_t *src, int32_t w0, int32_t w1, int32_t w2, NIDATA *ni) {
  const int filter = ni->OutImage.Gray.ColorFilter;
  const int64_t count = int64_t(ni->InImage.Pixel) * ni->InImage.Line;
  PMLOG(0x80000002, "In: filter=%d, lines=%d, pixels=%d\n", filter, int(ni->InImage.Line), int(ni->InImage.Pixel));
  ni->OutImage.ImageHeight = ni->InImage.Line;
  ni->OutImage.ImageWidth = ni->InImage.Pixel;
  if (ni->InImage.BitsPerPixel == 8) {
    if (dst) std::memcpy(dst, src, size_t(count));
    PMLOG(0x80000002, "Out: Success - 8 bit input so bypass\n");
    return 0;
  }
  if (ni->InImage.BitsPerPixel != 24) return ERR_NOTSUPPORT;
  const int sum = w0 + w1 + w2;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t *p = src + 3 * i;
    int v;
    // A non-zero filter picks one byte; otherwise the weights apply. Weights 1, 2, 1 on 100, 120,
    // 140 give 480 / 4 = 120. A sum of 0 or less falls back to the first byte, which avoids
    // dividing by zero.
    if (filter == 3) v = p[2];
    else if (filter == 2) v = p[1];
    else if (filter != 0) v = p[0];
    else if (w0 == 1 && w1 == 0 && w2 == 0) v = p[0];
    else if (sum > 0) v = (w0 * p[0] + w1 * p[1] + w2 * p[2]) / sum;
    else v = p[0];
    dst[i] = uint8_t(v);
  }
  PMLOG(0x80000002, "Out: Success\n");
  return 0;
}

// Shifts instead of swapping, so the other three keep their order: 5, 3, 9, 1 becomes 1, 5, 3, 9.
long CDFCMinFirst(int32_t v[4]) {
  int k = 0;
  for (int i = 1; i < 4; ++i)
    if (v[i] < v[k]) k = i;
  const int32_t m = v[k];
  for (int i = k; i > 0; --i) v[i] = v[i - 1];
  v[0] = m;
  return 0;
}

int32_t CDFCScaleRatio(int32_t width, int32_t height, int32_t divisor) {
  const int32_t q = (width < height ? width : height) / divisor;
  // Over 20 the ratio drops to 10. With divisor 300, a shorter side of 2400 gives 8, 6000 gives 20
  // and 6600 gives 10. Short sides give 1, so callers can divide by the result.
  return q <= 0 ? 1 : (q > 20 ? 10 : q);
}
