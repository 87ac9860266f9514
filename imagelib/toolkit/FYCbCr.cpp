// Table-driven RGB <-> YCbCr conversion so that colour pages can be filtered on
// their luminance alone.
#include <algorithm>
#include <cstring>

#include "toolkit/FFilter.h"
#include "core/PMDebug.h"
#include "core/PMTeam.h"
#include "core/PMLuma.h"

namespace {
// Converts 8-bit pixels to luminance and two colour differences and back, in fixed point with
// fracBits fraction bits. Both directions pass through Check, which rejects bad parameters and
// finishes one-byte and empty images itself. They then build a table per coefficient, so the pixel
// loops only add, shift and clamp. Converted pixels hold Y, Cb and Cr in bytes 0, 1 and 2 whatever
// the channel sequence was, so the way back needs the same sequence to restore the order.
constexpr uint32_t kYCbCrLogLevel = 4;

// Byte offsets of the channels within one pixel.
struct Positions {
  int r, g, b, alpha;  // alpha -1: none
};

// Any sequence not listed is taken as plain R, G, B without alpha.
Positions PositionsOf(int seq) {
  switch (seq) {
    case 2: return {0, 1, 2, 3};
    case 3: return {2, 1, 0, -1};
    case 4: return {2, 1, 0, 3};
    case 5: return {1, 2, 3, 0};
    default: return {0, 1, 2, -1};
  }
}

// Shared checks; 0 when the conversion should go on, else the result.
int Check(const uint8_t *src, uint8_t *dst, int seq, int bits, int bpp, int width, int height, int srcStride,
          int dstStride, int fracBits) {
  if (!src || !dst) {
    PMLOG(kFilterLogError, "Error!! Wrong parameters!!\n");
    return -10;
  }
  const Positions p = PositionsOf(seq);
  // Sequence 5 has blue at byte 3 and so needs 4 bytes a pixel. Every sequence reaches at least
  // byte 2, which rules out 2-byte pixels altogether.
  const int highest = std::max({p.r, p.g, p.b, p.alpha});
  // A pixel too small for its sequence's positions would be written past.
  if (bits != 8 || int64_t(srcStride) < int64_t(width) * bpp || int64_t(dstStride) < int64_t(width) * bpp ||
      fracBits > 16 || fracBits < 0 || bpp < 1 || bpp > 4 || (bpp > 1 && highest >= bpp)) {
    PMLOG(kFilterLogError, "Error!! Wrong parameters!!\n");
    return -2;
  }
  if (height <= 0 || width <= 0) return 1;
  // A one-byte pixel has no colour to convert, so the rows are copied and the result 1 tells the
  // caller to stop.
  if (bpp == 1) {
    if (src != dst) {
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
      for (int y = 0; y < height; ++y)
        std::memmove(dst + int64_t(y) * dstStride, src + int64_t(y) * srcStride, size_t(width));
    }
    return 1;
  }
  return 0;
}

inline uint8_t Clamp8(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }
}  // namespace

int fConvertRGBToYCbCr_8u_C3(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                             int width, int height, int srcStride, int dstStride, int fracBits) {
  PMLOG(kYCbCrLogLevel, "In\n");
  int rc = Check(src, dst, channelSeq, bitsPerChannel, bytesPerPixel, width, height, srcStride, dstStride, fracBits);
  if (rc != 0) {
    PMLOG(kYCbCrLogLevel, "MSGOut: %d\n", rc);
    return rc;
  }
  const double g = double(int64_t(1) << fracBits);
  auto co = [g](double c) { return int64_t(c * g); };  // truncated toward zero
  const int64_t cy[3] = {co(kLumaBt601Float.r), co(kLumaBt601Float.g), co(kLumaBt601Float.b)};
  const int64_t cb[3] = {co(-0.16874), co(-0.33126), co(0.5)};
  const int64_t cr[3] = {co(0.5), co(-0.41869), co(-0.08131)};
  // Half of the last kept unit, so the shift rounds to nearest; without fraction bits there is
  // nothing to round.
  const int64_t half = fracBits > 0 ? int64_t(1) << (fracBits - 1) : 0;
  const int64_t offset = int64_t(128) << fracBits;
  int64_t ty[3][256], tb[3][256], tr[3][256];
  for (int v = 0; v < 256; ++v)
    for (int c = 0; c < 3; ++c) {
      ty[c][v] = v * cy[c];
      // The offset of 128 sits in the blue table alone, because each sum takes one entry from each
      // of the three tables and must add it once.
      tb[c][v] = v * cb[c] + (c == 2 ? offset : 0);
      tr[c][v] = v * cr[c] + (c == 2 ? offset : 0);
    }
  const Positions p = PositionsOf(channelSeq);
  const int bpp = bytesPerPixel, F = fracBits;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height * bpp))
  for (int y = 0; y < height; ++y) {
    const uint8_t *s = src + int64_t(y) * srcStride;
    uint8_t *d = dst + int64_t(y) * dstStride;
    for (int x = 0; x < width; ++x, s += bpp, d += bpp) {
      // All three channels are read before any byte is written, so src and dst may be the same
      // image.
      const int r = s[p.r], gg = s[p.g], b = s[p.b];
      const int64_t Y = (half + ty[0][r] + ty[1][gg] + ty[2][b]) >> F;
      const int64_t Cb = (half + tb[0][r] + tb[1][gg] + tb[2][b]) >> F;
      const int64_t Cr = (half + tr[0][r] + tr[1][gg] + tr[2][b]) >> F;
      d[0] = Clamp8(Y);
      // The clamp is needed even here: with 12 bits, pure blue gives 255 * 2048 + 524288 + 2048 =
      // 1048576, which shifts to 256 and is held at 255.
      d[1] = Clamp8(Cb);
      d[2] = Clamp8(Cr);
    }
  }
  PMLOG(kYCbCrLogLevel, "MSGOut: %d\n", 1);
  return 1;
}

int fConvertYCbCrToRGB_8u_C3(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                             int width, int height, int srcStride, int dstStride, int fracBits) {
  PMLOG(kYCbCrLogLevel, "In\n");
  int rc = Check(src, dst, channelSeq, bitsPerChannel, bytesPerPixel, width, height, srcStride, dstStride, fracBits);
  if (rc != 0) {
    PMLOG(kYCbCrLogLevel, "MSGOut: %d\n", rc);
    return rc;
  }
  const double g = double(int64_t(1) << fracBits);
  auto co = [g](double c) { return int64_t(c * g); };
  const int64_t crR = co(1.402), cbG = co(0.34414), crG = co(0.71414), cbB = co(1.772);
  const int64_t half = fracBits > 0 ? int64_t(1) << (fracBits - 1) : 0;
  int64_t tY[256], tCrR[256], tCbG[256], tCrG[256], tCbB[256];
  for (int v = 0; v < 256; ++v) {
    // The rounding half is folded into the Y table, since every output channel adds exactly one Y
    // entry.
    tY[v] = (int64_t(v) << fracBits) + half;
    // Cb and Cr are stored around 128, so the tables take the offset off first. With 12 bits, crR
    // is 5742; Y = 76 and Cr = 255 give 313344 + 127 * 5742 = 1042578, which shifts to a red of
    // 254.
    tCrR[v] = (v - 128) * crR;
    tCbG[v] = -(v - 128) * cbG;
    tCrG[v] = -(v - 128) * crG;
    tCbB[v] = (v - 128) * cbB;
  }
  const Positions p = PositionsOf(channelSeq);
  const int bpp = bytesPerPixel, F = fracBits;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height * bpp))
  for (int y = 0; y < height; ++y) {
    const uint8_t *s = src + int64_t(y) * srcStride;
    uint8_t *d = dst + int64_t(y) * dstStride;
    for (int x = 0; x < width; ++x, s += bpp, d += bpp) {
      const int Y = s[0], Cb = s[1], Cr = s[2];
      // Alpha comes out as 0. Without alpha this clears byte 0, which one of the colour writes
      // below then fills, so it has to come before them.
      d[p.alpha < 0 ? 0 : p.alpha] = 0;
      d[p.r] = Clamp8((tY[Y] + tCrR[Cr]) >> F);
      d[p.g] = Clamp8((tY[Y] + tCbG[Cb] + tCrG[Cr]) >> F);
      d[p.b] = Clamp8((tY[Y] + tCbB[Cb]) >> F);
    }
  }
  PMLOG(kYCbCrLogLevel, "MSGOut: %d\n", 1);
  return 1;
}
