// Patch-code sheet: a white page with the type's four bars along every edge
// (mirror twins, so the sheet reads the same from either end and either way
// up), a "Patch" label with the code's number and a notice line.
#include <algorithm>
#include <cstring>

#include "core/PMDebug.h"
#include "core/Pixmend.h"
#include "recognition/PCRPatchCode.h"

namespace {

struct Sheet {
  uint8_t *buf;                     // the page
  int bits, samples, width, height;  // bits a sample, samples a pixel, pixels, rows
  size_t stride;                     // bytes a row
  uint8_t *row(int y) const { return buf + static_cast<size_t>(y) * stride; }
  // Black run of n pixels from column x0 (clipped to the page) on row y.
  void black(int y, int x0, int n) const {
    if (y < 0 || y >= height) return;
    const int x1 = std::min(width, x0 + n);
    x0 = std::max(0, x0);
    uint8_t *p = row(y);
    for (int x = x0; x < x1; ++x) {
      if (bits == 1) {
        p[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      } else {
        // Colour bytes 0; the fourth byte of a 32-bit pixel is 0 already.
        std::memset(p + static_cast<size_t>(x) * samples, 0, static_cast<size_t>(samples));
      }
    }
  }
};

// Glyph cell (u, v) of the label: "Patch" then the one or two digits of code.
bool labelInk(int u, int v, int code) {
  if (v < 0 || v >= PCR_GLYPH_HEIGHT || u < 0) return false;
  if (u < PCR_WORD_WIDTH) return kPcrWordGlyph[v][u] != 0;
  u -= PCR_WORD_WIDTH;
  const int first = code >= 10 ? code / 10 : code;
  if (u < PCR_DIGIT_WIDTH) return kPcrDigitGlyphs[first][v][u] != 0;
  u -= PCR_DIGIT_WIDTH;
  if (code >= 10 && u < PCR_DIGIT_WIDTH) return kPcrDigitGlyphs[code % 10][v][u] != 0;
  return false;
}

bool noticeInk(int u, int v, int) {
  return v >= 0 && v < PCR_GLYPH_HEIGHT && u >= 0 && u < PCR_NOTICE_WIDTH && kPcrNoticeGlyph[v][u] != 0;
}

// Rows top .. top + rows - 1, glyph pixels at 100 per inch from column kx.
void drawText(const Sheet &s, int top, int rows, int kx, int xres, int yres, int code, bool (*ink)(int, int, int)) {
  const int64_t sx = 409600 / xres, sy = 409600 / yres;
  for (int y = top; y < std::min(s.height, top + rows); ++y) {
    const int v = static_cast<int>(((y - top) * sy + 2048) / 4096);
    if (v >= PCR_GLYPH_HEIGHT) continue;
    for (int x = kx; x < s.width; ++x) {
      const int u = static_cast<int>(((x - kx) * sx + 2048) / 4096);
      if (u >= PCR_NOTICE_WIDTH) break;
      if (ink(u, v, code)) s.black(y, x, 1);
    }
  }
}

}  // namespace

int PMPCRPatchCodeCreator(int pattern, uint8_t *buf, int bitsPerSample, int samplesPerPixel, int channelSeq,
                          int width, int height, int bytesPerLine, int xres, int yres) {
  PMLOG(0x80000002, "In\n");
  if (!buf) {
    PMLOG(0x80000001, "Error!! Wrong parameters!!\n");
    return PCR_NOBUFFER;
  }
  if (!pcrLayoutSupported(bitsPerSample, samplesPerPixel, channelSeq) || xres < 50 || yres < 50) {
    PMLOG(0x80000001, "Error!! Not support!!\n");
    return PCR_NOTSUPPORT;
  }
  const int64_t packedBits = static_cast<int64_t>(bitsPerSample) * samplesPerPixel * width;
  if (width < 1 || height < 1 || bytesPerLine < (packedBits + 7) / 8) {
    PMLOG(0x80000001, "Error!! Wrong parameters!!\n");
    return PCR_BADPARAM;
  }
  if (!pcrIsPatchPattern(pattern)) {
    PMLOG(0x80000001, "Error!! Not support type of Patch Code!!\n");
    return PCR_NOTSUPPORT;
  }
  if (width < pcrPixels(3.45, xres) || height < pcrPixels(3.45, yres)) {
    PMLOG(0x80000002, "MSGOut: %d\n", PCR_TOOSMALL);
    return PCR_TOOSMALL;
  }
  const Sheet s{.buf = buf,
                .bits = bitsPerSample,
                .samples = samplesPerPixel,
                .width = width,
                .height = height,
                .stride = static_cast<size_t>(bytesPerLine)};

  // 1. White page.
  const size_t full = static_cast<size_t>(packedBits / 8);
  std::memset(buf, 0xFF, full);
  if (bitsPerSample == 1 && (width & 7)) buf[full] |= static_cast<uint8_t>(0xFF00 >> (width & 7));
  if (samplesPerPixel == 4) {
    const int fourth = channelSeq == 5 ? 0 : 3;
    for (int x = 0; x < width; ++x) buf[static_cast<size_t>(x) * 4 + fourth] = 0;
  }
  const size_t used = static_cast<size_t>((packedBits + 7) / 8);
  const bool large = static_cast<uint64_t>(used) * static_cast<uint64_t>(height) >= (16u << 20);
#pragma omp parallel for schedule(static) if (large)
  for (int y = 1; y < height; ++y) std::memcpy(s.row(y), buf, used);

  // Bar geometry, rows by the vertical and columns by the horizontal resolution.
  const int narrowR = pcrPixels(1.0 / 16, yres), wideR = pcrPixels(1.0 / 8, yres), pitchR = pcrPixels(3.0 / 16, yres);
  const int narrowC = pcrPixels(1.0 / 16, xres), wideC = pcrPixels(1.0 / 8, xres), pitchC = pcrPixels(3.0 / 16, xres);
  const int m = pcrPixels(0.6, yres) & ~7, l = pcrPixels(1.0 / 8, yres);
  const int kx = pcrPixels(1.0 / 8, xres) + (pcrPixels(0.6, xres) & ~7);

  // 2. Horizontal bars at the top and their twins at the bottom.
  for (int k = 0; k < 4; ++k) {
    const bool wide = (pattern >> (3 - k)) & 1;
    const int r = m + l + k * pitchR, t = wide ? wideR : narrowR;
    int x0 = kx, n = width - 2 * kx + 7;
    if (bitsPerSample == 1) x0 = (kx / 8) * 8, n = (width - 2 * kx + 7) / 8 * 8;
    for (int y = r; y < r + t; ++y) {
      s.black(y, x0, n);
      s.black(height - 1 - y, x0, n);  // twin: rows height - r - t .. height - r - 1
    }
  }

  // 3. Vertical bars on one row, left and right, then copied down the page.
  const int r0 = m + l + pcrPixels(1, xres);
  if (r0 < height) {
    for (int k = 0; k < 4; ++k) {
      const bool wide = (pattern >> (3 - k)) & 1;
      const int start = kx + k * pitchC, t = wide ? wideC : narrowC;
      s.black(r0, start, t);
      if (bitsPerSample == 1) {
        const int mirror = (width & ~7) - 1;
        for (int x = start; x < start + t; ++x) s.black(r0, mirror - x, 1);
      } else {
        s.black(r0, width - 1 - start - t, t);
      }
    }
#pragma omp parallel for schedule(static) if (large)
    for (int y = r0 + 1; y <= height - r0 - 1; ++y) std::memcpy(s.row(y), s.row(r0), used);
  }

  // 4, 5. Label and notice.
  const int n = pcrPixels(3.0 / 16, yres);
  int code = 0;
  for (int i = 1; i <= 10; ++i)
    if (pcrPatternOfStatus(SS_PATCHCODE1 - i + 1) == pattern) code = i;
  drawText(s, n, yres / 5, kx, xres, yres, code, labelInk);
  drawText(s, n + yres / 5, yres / 5, kx, xres, yres, code, noticeInk);
  PMLOG(0x80000002, "MSGOut: %d\n", PCR_OK);
  return PCR_OK;
}
