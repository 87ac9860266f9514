// Test helpers of the crop pipelines: cjpeg strips, stored records read back,
// and djpeg decodes.
#pragma once
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "jpeg/JPGCrop.h"
#include "jpeg/testing/JpegSupport.h"

namespace croptest {

// One input to the crop store, the record built in place.
inline long SetInput(uint8_t *id, long rear, const JpgCropInput &in, long *status) {
  return jpgPMSetInput(id, rear, &in, status);
}

inline long CropImage(const JpgCropRequest &req, void **des, unsigned long *size, long *status) {
  return jpgPMJpegCrop(&req, des, size, status);
}

inline long CropStoredStrip(const JpgCropRequest &req, void **des, unsigned long *size, long *lines, long *status) {
  return jpgPMJpegCropStrip(&req, des, size, lines, status);
}

using Bytes = std::vector<uint8_t>;

// cjpeg of raw pixels (1 or 3 channels) with extra arguments.
inline Bytes cjpeg(int w, int h, int ch, const Bytes &px, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"cjpeg"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = jpgtest::runTool(argv, jpgtest::makePnm(w, h, ch, px));
  return r.status == 0 ? r.out : Bytes{};
}

inline bool djpeg(const Bytes &jpg, jpgtest::Pnm *out, std::string *err = nullptr,
                  std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"djpeg"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = jpgtest::runTool(argv, jpg);
  if (err) *err = r.err;
  return r.status == 0 && jpgtest::parsePnm(r.out, out);
}

// Rows [y0, y0 + n) of an interleaved image.
inline Bytes rows(const Bytes &px, int w, int ch, int y0, int n) {
  return Bytes(px.begin() + (long)y0 * w * ch, px.begin() + (long)(y0 + n) * w * ch);
}

inline jpgCropImage *image(int id, int k) {
  jpgCropImage *p = jpgPMRecord(id)->pFirst;
  while (p && k-- > 0) p = p->pNext;
  return p;
}

inline Bytes stored(const jpgCropImage *p) { return Bytes(p->pMemory, p->pMemory + p->nImageSize); }

// Value of a marker segment's 16-bit field at offset `at` behind the marker, or -1.
inline int segmentField(const Bytes &j, uint8_t tag, int at) {
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    uint8_t t = j[p + 1];
    size_t len = (size_t(j[p + 2]) << 8) | j[p + 3];
    if (t == tag) return p + 2 + at + 1 < j.size() ? (j[p + 2 + at] << 8) | j[p + 2 + at + 1] : -1;
    if (t == 0xDA) break;
    p += 2 + len;
  }
  return -1;
}

inline double psnr(const Bytes &a, const Bytes &b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

}  // namespace croptest

namespace croptest {

// A page of white paper with content (page-like texture, darker) in the
// rectangle [x0, x1) x [y0, y1).
struct Rect {
  int x0, y0, x1, y1;
};
inline Bytes makePage(int w, int h, int ch, Rect r, uint32_t seed = 1) {
  Bytes px((size_t)w * h * ch, 255);
  Bytes tex = jpgtest::makeImage(r.x1 - r.x0, r.y1 - r.y0, ch, seed);
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x)
      for (int c = 0; c < ch; ++c)
        px[((size_t)y * w + x) * ch + c] = tex[((size_t)(y - r.y0) * (r.x1 - r.x0) + (x - r.x0)) * ch + c] / 2;
  return px;
}

// A page record as a caller fills it for one strip of w x h pixels.
inline NIDATA pageRecord(int w, int h, int bits, int res, bool jfif = false) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = static_cast<uint8_t>((bits == 8 ? 2 : 4) | (jfif ? 0x80 : 0));
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni.InImage.SamplePerPixel = static_cast<uint8_t>(bits / 8);
  ni.InImage.Pixel = w;
  ni.InImage.Line = h;
  ni.InImage.BytesPerLine = w * bits / 8;
  ni.InImage.XRes = ni.InImage.YRes = static_cast<uint16_t>(res);
  ni.InImage.CurPages = 1;
  ni.OutImage.OutMode = bits == 8 ? 2 : 4;
  return ni;
}

}  // namespace croptest
