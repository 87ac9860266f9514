// Test helpers of the binarization module: records, runs of DoVistrel on
// generator pages, and the measures the results are judged by.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PageGen.h"
#include "PnmImage.h"
#include "threshold/Threshold.h"
#include "core/Pixmend.h"

namespace dttest {

inline NIDATA Record(uint32_t width, uint32_t lines, int channels, uint16_t dpi) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = uint8_t(8 * channels);
  ni.InImage.SamplePerPixel = uint8_t(channels);
  ni.InImage.Pixel = width;
  ni.InImage.Line = lines;
  ni.InImage.BytesPerLine = width * uint32_t(channels);
  ni.InImage.XRes = ni.InImage.YRes = dpi;
  ni.OutImage.OutMode = NI_MODE_BW;
  ni.OutImage.BW.BytesPerLine = uint16_t((width + 7) / 8);
  return ni;
}

struct Result {
  long msg = 0;
  long status = 0;
  NIDATA ni;
  std::vector<uint8_t> bits;  // library convention: 1 = white
};

// DoVistrel on rows of the given stride; the output buffer starts filled with fill.
inline Result Run(const uint8_t *src, uint32_t width, uint32_t lines, int channels, uint16_t dpi, uint32_t stride = 0,
                  uint8_t fill = 0xA5) {
  Result r;
  r.ni = Record(width, lines, channels, dpi);
  if (stride) r.ni.InImage.BytesPerLine = stride;
  r.bits.assign(size_t(r.ni.OutImage.BW.BytesPerLine) * lines, fill);
  r.msg = DoVistrel(r.bits.data(), src, &r.ni, long(lines), &r.status, 0);
  return r;
}

inline Result Run(const qvpnm::Image &page, uint16_t dpi) {
  return Run(page.data.data(), uint32_t(page.width), uint32_t(page.height), page.channels, dpi);
}

inline qvpnm::Image Generate(const std::string &name, std::map<std::string, std::string> args) {
  pagegen::Page page;
  std::string err;
  if (!pagegen::Generate(name, pagegen::Args(std::move(args)), &page, &err)) return qvpnm::Image();
  return page.image;
}

// Black (0 bit) at pixel x of a library row.
inline bool Black(const std::vector<uint8_t> &bits, size_t bpl, int x, int y) {
  return !(bits[size_t(y) * bpl + size_t(x / 8)] & (0x80 >> (x % 8)));
}
// Ink of a PBM mask.
inline bool Ink(const qvpnm::Image &mask, int x, int y) { return mask.row(y)[x / 8] & (0x80 >> (x % 8)); }

struct Score {
  double f = 0;
  long farBlack = 0;  // black pixels farther than 3 pixels from any ink
  long black = 0;
};

inline Score Judge(const std::vector<uint8_t> &bits, size_t bpl, const qvpnm::Image &mask) {
  const int w = mask.width, h = mask.height;
  // Ink grown by 3 pixels (square neighbourhood).
  std::vector<uint8_t> rows(size_t(w) * h, 0), near(size_t(w) * h, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (Ink(mask, x, y))
        for (int dx = -3; dx <= 3; dx++)
          if (x + dx >= 0 && x + dx < w) rows[size_t(y) * w + x + dx] = 1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (rows[size_t(y) * w + x])
        for (int dy = -3; dy <= 3; dy++)
          if (y + dy >= 0 && y + dy < h) near[size_t(y + dy) * w + x] = 1;
  long tp = 0, fp = 0, fn = 0;
  Score s;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const bool b = Black(bits, bpl, x, y), m = Ink(mask, x, y);
      tp += b && m;
      fp += b && !m;
      fn += !b && m;
      s.black += b;
      s.farBlack += b && !near[size_t(y) * w + x];
    }
  s.f = tp ? 2.0 * tp / double(2 * tp + fp + fn) : 0.0;
  return s;
}

}  // namespace dttest
