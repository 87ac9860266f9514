// Document cut-out primitives: axis-parallel crop, deskew along the rotated
// rectangle (11-bit fixed point, bilinear), deskew without background and the
// unrotated copy onto a new background.
#include <cmath>
#include <algorithm>
#include <cstring>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "core/PMDebug.h"
#include "multicrop/MCDPipeline.h"

namespace {

#define CUT_ENTER(tag, file) \
  MDBG(2, "", "\t", "\n =>In %s <" tag "> \n [%s:%d]  \n", __func__, file, __LINE__)
#define CUT_LEAVE(tag, file, start)                                                                 \
  do {                                                                                              \
    MDBG(2, "", "\t", "\n <=Out %s <" tag "> \n [%s:%d]  \n", __func__, file, __LINE__);           \
    uint64_t end_ = 0;                                                                              \
    MGetTickCount(&end_);                                                                           \
    MDBG(PM_DBG_ALWAYS, "", "\t", "\n[%s:%d] Time=%ld ms\n", file, __LINE__, long(end_ - (start))); \
  } while (0)

// The turn's cosine and sine in the cut's fixed point (2048 = 1).
int32_t CosFx(double angle) { return int32_t(2048.0 * cos(angle)); }
int32_t SinFx(double angle) { return int32_t(2048.0 * sin(angle)); }

// Layouts and fixed-point rotation shared by the deskew functions.
struct Mapper {
  const uint8_t *src;     // source page
  int64_t width, height;  // source size, pixels
  int srcPixel = 0;   // source bytes per pixel in the colour path (0: gray source)
  int channel = 0;    // offset of the first channel in a source pixel
  int dstPixel = 0;   // destination bytes per pixel
  uint16_t outMode = 0;             // the run's output mode (NIDATA OutImage.OutMode)
  bool colour = false;              // the source is read as colour pixels
  int32_t cosFx = 2048, sinFx = 0;  // cosine and sine of the angle, fixed point (2048 = 1)

  Mapper(const uint8_t *s, uint64_t w, uint64_t h, int pixelSize, double angle, NIDATA *pNi)
      : src(s), width(int64_t(w)), height(int64_t(h)) {
    switch (pNi->InImage.ScanMode & 0x7f) {
      case 4: srcPixel = 3; break;
      case 8: srcPixel = 4; pixelSize = 4; break;
      case 16: srcPixel = 4; channel = 1; pixelSize = 4; break;
      default: break;
    }
    if (pNi->OutImage.OutMode == 0) pNi->OutImage.OutMode = pNi->InImage.ScanMode;
    outMode = pNi->OutImage.OutMode;
    switch (outMode & 0x7f) {
      case 4: dstPixel = 3; break;
      case 8: case 16: dstPixel = 4; break;
      default: break;
    }
    // A gray source has no colour layout to read, whatever the caller's size.
    colour = (pixelSize == 3 || pixelSize == 4) && srcPixel != 0;
    cosFx = CosFx(angle);
    sinFx = SinFx(angle);
  }

  // Frame point to input position; false when it falls outside the input.
  bool Inside(int64_t X, int64_t Y) const {
    return X >= 0 && Y >= 0 && (X >> 11) <= width - 2 && (Y >> 11) <= height - 2;
  }

  // Interpolates and writes destination pixel n from input position (X, Y), inside.
  void Put(uint8_t *dst, uint64_t n, int64_t X, int64_t Y) const {
    const int64_t xi = X >> 11, yi = Y >> 11;
    const uint32_t fx = uint32_t(X - xi * 2048), fy = uint32_t(Y - yi * 2048);
    const uint32_t wTL = (2048 - fx) * (2048 - fy), wTR = fx * (2048 - fy);
    const uint32_t wBL = (2048 - fx) * fy, wBR = fx * fy;
    if (!colour) {
      const uint8_t *p = src + uint64_t(yi * width + xi);
      uint32_t v = wTL * p[0] + wTR * p[1];
      if (fy) v += wBL * p[width] + wBR * p[width + 1];
      dst[n] = uint8_t(v >> 22);
      return;
    }
    const uint64_t row = uint64_t(width) * srcPixel;
    const uint8_t *p = src + uint64_t(yi * width + xi) * srcPixel + channel;
    uint8_t c[3];
    for (int k = 0; k < 3; ++k) {
      uint32_t v = wTL * p[k] + wTR * p[k + srcPixel];
      if (fy) v += wBL * p[k + row] + wBR * p[k + row + srcPixel];
      c[k] = uint8_t(v >> 22);
    }
    PutColour(dst, n, c);
  }

  void PutColour(uint8_t *dst, uint64_t n, const uint8_t c[3]) const {
    uint8_t *q = dst + n * dstPixel;
    switch (outMode) {
      case 4: q[0] = c[0]; q[1] = c[1]; q[2] = c[2]; break;
      case 16: q[0] = 0; q[1] = c[0]; q[2] = c[1]; q[3] = c[2]; break;
      case 8: q[0] = c[0]; q[1] = c[1]; q[2] = c[2]; q[3] = 0; break;
      default: break;
    }
  }
};

}  // namespace

int MCDCropOnly(const MCDSourcePage &page, const MCDCutBox &box, uint8_t *dst) {
  uint64_t start = 0;
  MGetTickCount(&start);
  CUT_ENTER("MCDCropOnly", "MCDCropOnly");
  // 4 serves 32-bit pages (no caller passes them); other sizes copy nothing.
  if ((page.pixelSize == 1 || page.pixelSize == 3 || page.pixelSize == 4) && box.x1 > box.x0) {
    const uint64_t w = uint32_t(page.width), run = uint64_t(box.x1 - box.x0) * page.pixelSize;
    for (long y = box.y0; y < box.y1; ++y)
      memcpy(dst + uint64_t(y - box.y0) * run, page.pixels + (uint64_t(y) * w + uint64_t(box.x0)) * page.pixelSize,
             run);
  }
  CUT_LEAVE("MCDCropOnly", "MCDCropOnly", start);
  return 0;
}

int MCDDeskew(const MCDSourcePage &page, const MCDCutBox &box, double angle, const MCDFill &fill, uint8_t *dst,
              NIDATA *pNi) {
  uint64_t start = 0;
  MGetTickCount(&start);
  CUT_ENTER("MCDDeskew", "MCDDeskew");
  if (!page.pixels) {
    MDBG(2, "", "\t", "\n %s <MCDDeskew> ERR_NOTSUPPORT!(input_image == NULL)\n [%s:%d]  \n", __func__, "MCDDeskew",
         __LINE__);
    return ERR_NOTSUPPORT;
  }
  const Mapper m(page.pixels, page.width, page.height, page.pixelSize, angle, pNi);
  const bool zero = angle == 0.0;
  const uint8_t bg[3] = {fill.red, fill.green, fill.blue};
  const long rows = box.y1 - box.y0, cols = box.x1 - box.x0;
  if (rows > 0 && cols > 0) {
    // Equal contiguous slices of ceil(rows / threads); rows are independent,
    // so the result does not depend on the thread count.
#pragma omp parallel if (uint64_t(rows) * uint64_t(cols) >= 65536)
    {
      long t = 0, threads = 1;
#if defined(_OPENMP)
      t = omp_get_thread_num();
      threads = omp_get_num_threads();
#endif
      const long slice = (rows + threads - 1) / threads;
      const long from = t * slice, to = std::min(rows, (t + 1) * slice);
      for (long r = from; r < to; ++r) {
        const int64_t y = box.y0 + r;
        uint64_t n = uint64_t(r) * uint64_t(cols);
        for (int64_t x = box.x0; x < box.x1; ++x, ++n) {
          int64_t X, Y;
          if (zero) {
            X = x * 2048;
            Y = y * 2048;
          } else {
            X = x * m.cosFx - y * m.sinFx;
            Y = x * m.sinFx + y * m.cosFx;
          }
          if (m.Inside(X, Y))
            m.Put(dst, n, X, Y);
          else if (m.colour)
            m.PutColour(dst, n, bg);
          else dst[n] = fill.gray;
        }
      }
    }
  }
  CUT_LEAVE("MCDDeskew", "MCDDeskew", start);
  return 0;
}

MCDCutTurn MCDCutTurnOf(double angle) { return MCDCutTurn{.c = CosFx(angle) / 2048.0, .s = SinFx(angle) / 2048.0}; }

void MCDCutCorners(const MCDCutBox &box, double angle, double corners[8]) {
  // Destination pixel (x, y) takes the page at R (x, y), a pixel centre: the
  // cut-out's edges lie half a pixel round its outer pixels.
  const MCDCutTurn turn = MCDCutTurnOf(angle);
  const double c = turn.c, s = turn.s;
  const double xs[4] = {box.x0 - 0.5, box.x1 - 0.5, box.x1 - 0.5, box.x0 - 0.5};
  const double ys[4] = {box.y0 - 0.5, box.y0 - 0.5, box.y1 - 0.5, box.y1 - 0.5};
  for (int k = 0; k < 4; ++k) {
    corners[2 * k] = xs[k] * c - ys[k] * s + 0.5;
    corners[2 * k + 1] = xs[k] * s + ys[k] * c + 0.5;
  }
}

int MCDDeskewOnly(const MCDSourcePage &page, const MCDCutBox &box, double angle, long xOffset, long yOffset,
                  uint8_t *dst, NIDATA *pNi) {
  uint64_t start = 0;
  MGetTickCount(&start);
  CUT_ENTER("MCDDesOnly", "MCDDeskewOnly");
  const Mapper m(page.pixels, page.width, page.height, page.pixelSize, angle, pNi);
  const long cols = box.x1 - box.x0;
  for (int64_t y = box.y0 + yOffset; y < box.y1 + yOffset; ++y) {
    uint64_t n = uint64_t(y - box.y0 - yOffset) * uint64_t(cols > 0 ? cols : 0);
    for (int64_t x = box.x0 + xOffset; x < box.x1 + xOffset; ++x, ++n) {
      const int64_t X = x * m.cosFx - y * m.sinFx, Y = x * m.sinFx + y * m.cosFx;
      if (m.Inside(X, Y)) m.Put(dst, n, X, Y);
    }
  }
  CUT_LEAVE("MCDDesOnly", "MCDDeskewOnly", start);
  return 0;
}

int MCDChangeBackground(const MCDSourcePage &page, const MCDCutBox &box, double angle, uint8_t *dst) {
  uint64_t start = 0;
  MGetTickCount(&start);
  CUT_ENTER("MCDChangBack", "MCDChangebackground");
  const int64_t w = int32_t(page.width), h = int32_t(page.height);
  const int32_t cosFx = int32_t(2048.0 * cos(angle)), sinFx = int32_t(2048.0 * sin(angle));
  const bool zero = angle == 0.0;
  const uint64_t ps = uint64_t(page.pixelSize > 0 ? page.pixelSize : 0), row = uint64_t(w) * ps;
  for (int64_t y = box.y0; y < box.y1 - 1; ++y) {
    for (int64_t x = box.x0; x < box.x1 - 1; ++x) {
      const int64_t X = zero ? x * 2048 : x * cosFx - y * sinFx;
      const int64_t Y = zero ? y * 2048 : x * sinFx + y * cosFx;
      if (X < 0 || Y < 0 || (X >> 11) > w - 2 || (Y >> 11) > h - 2) continue;
      const uint64_t at = uint64_t((Y >> 11) * w + (X >> 11)) * ps;
      memcpy(dst + at, page.pixels + at, 2 * ps);
      memcpy(dst + at + row, page.pixels + at + row, 2 * ps);
    }
  }
  CUT_LEAVE("MCDChangBack", "MCDChangebackground", start);
  return 0;
}

#undef CUT_ENTER
#undef CUT_LEAVE
