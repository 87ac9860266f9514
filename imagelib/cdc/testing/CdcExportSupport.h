// Test support: generated pages through the crop exports, and the image
// comparison the end-to-end tests share (PSNR at the best small offset).
#pragma once
#include <cmath>
#include <cstring>
#include <vector>

#include "CdcFeedSupport.h"
#include "core/Pixmend.h"

namespace cdctest {

// A page record for a packed page (gray, or colour in order 1).
inline NIDATA PageRecord(const Packed &s, int dpi, uint8_t rotate, uint16_t page = 1) {
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = s.bpp == 1 ? NI_MODE_GRAY : NI_MODE_RGB;
  ni.InImage.BitsPerPixel = uint8_t(8 * s.bpp);
  ni.InImage.SamplePerPixel = uint8_t(s.bpp);
  ni.InImage.Pixel = uint32_t(s.width);
  ni.InImage.Line = uint32_t(s.height);
  ni.InImage.BytesPerLine = uint32_t(s.stride);
  ni.InImage.XRes = ni.InImage.YRes = uint16_t(dpi);
  ni.InImage.CurPages = page;
  ni.InImage.BackgroundColor = 128;
  ni.OutImage.OutMode = ni.InImage.ScanMode;
  ni.OutImage.AutoCrop = 0x11;
  ni.OutImage.Rotate = rotate;
  return ni;
}

struct CropOutput {
  long msg = 0, status = 0;
  long width = 0, height = 0;
  float angle = 0;
  int bpp = 1;
  std::vector<uint8_t> pixels;  // rows of width × bpp bytes
};

inline void TakeImage(void *des, const NIDATA &ni, int bpp, CropOutput *o) {
  o->width = ni.OutImage.ImageWidth;
  o->height = ni.OutImage.ImageHeight;
  o->bpp = bpp;
  if (des) {
    const uint8_t *p = static_cast<const uint8_t *>(des);
    o->pixels.assign(p, p + size_t(o->width) * size_t(o->height) * size_t(bpp));
    FreeMemory(des);
  }
}

// A whole-page export: DeskewCrop, SwitchBackground ...
using WholePageEntry = long (*)(void *, void **, pLNIDATA, pLDOCUMENTINFO, long *);

// One whole-page export (DeskewCrop unless named) of a page, cropped unless
// autoCrop says otherwise.
inline CropOutput WholePage(const Packed &s, int dpi, uint8_t rotate, WholePageEntry entry = DeskewCrop,
                            uint8_t autoCrop = 0x11) {
  NIDATA ni = PageRecord(s, dpi, rotate);
  ni.OutImage.AutoCrop = autoCrop;
  DOCUMENTINFO info{};
  void *des = nullptr;
  CropOutput o;
  o.msg = entry(const_cast<uint8_t *>(s.data.data()), &des, &ni, &info, &o.status);
  o.angle = info.fSkewedAngle;
  TakeImage(des, ni, s.bpp, &o);
  return o;
}

// The output turned back by quarter turns (clockwise) so that it stands as fed.
inline std::vector<uint8_t> QuarterTurns(const std::vector<uint8_t> &img, long w, long h, int bpp, int turns,
                                         long *ow, long *oh) {
  turns &= 3;
  *ow = (turns & 1) ? h : w;
  *oh = (turns & 1) ? w : h;
  std::vector<uint8_t> out(img.size());
  for (long y = 0; y < h; y++)
    for (long x = 0; x < w; x++) {
      long nx = x, ny = y;
      if (turns == 1) nx = h - 1 - y, ny = x;
      if (turns == 2) nx = w - 1 - x, ny = h - 1 - y;
      if (turns == 3) nx = y, ny = w - 1 - x;
      std::memcpy(&out[size_t(ny * *ow + nx) * bpp], &img[size_t(y * w + x) * bpp], size_t(bpp));
    }
  return out;
}

// Bilinear sample of channel c of a packed page; false outside it.
inline bool Sample(const Packed &p, double x, double y, int c, double *v) {
  const long x0 = long(std::floor(x)), y0 = long(std::floor(y));
  if (x0 < 0 || y0 < 0 || x0 + 1 >= p.width || y0 + 1 >= p.height) return false;
  const double fx = x - double(x0), fy = y - double(y0);
  auto at = [&](long xx, long yy) { return double(p.data[size_t(yy) * p.stride + size_t(xx) * p.bpp + c]); };
  *v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
  return true;
}

// PSNR of the output's interior (inset pixels in from each side) against the
// reference page, output pixel (x, y) at reference (x0 + x, y0 + y), at the
// best offset within ±radius pixels (searched on a sparse grid, then in
// quarter pixels, then measured on every pixel).
inline double BestPsnr(const std::vector<uint8_t> &out, long w, long h, int bpp, const Packed &ref, double x0,
                       double y0, long inset, int radius) {
  auto psnr = [&](double dx, double dy, long step) {
    double sum = 0;
    long n = 0;
    for (long y = inset; y < h - inset; y += step)
      for (long x = inset; x < w - inset; x += step)
        for (int c = 0; c < bpp; c++) {
          double v;
          if (!Sample(ref, x0 + double(x) + dx, y0 + double(y) + dy, c, &v)) return 0.0;
          const double d = double(out[size_t(y * w + x) * bpp + c]) - v;
          sum += d * d;
          n++;
        }
    if (n == 0) return 0.0;
    const double mse = sum / double(n);
    return mse <= 1e-9 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  };
  const long sparse = std::max(1L, std::min(w, h) / 150);
  double bx = 0, by = 0, best = -1;
  for (int dy = -radius; dy <= radius; dy++)
    for (int dx = -radius; dx <= radius; dx++) {
      const double v = psnr(dx, dy, sparse);
      if (v > best) best = v, bx = dx, by = dy;
    }
  const double cx = bx, cy = by;
  for (double dy = -0.75; dy <= 0.76; dy += 0.25)
    for (double dx = -0.75; dx <= 0.76; dx += 0.25) {
      if (std::fabs(cx + dx) > radius || std::fabs(cy + dy) > radius) continue;
      const double v = psnr(cx + dx, cy + dy, sparse);
      if (v > best) best = v, bx = cx + dx, by = cy + dy;
    }
  return psnr(bx, by, 1);
}

}  // namespace cdctest
