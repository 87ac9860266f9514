// JpegCropEx on an A4 300-dpi colour JPEG (crop, deskew, JPEG output) beside
// the same work through leptonica (JPEG decoded by pixReadMemJpeg, deskewed
// and cropped as the crop benchmark does, encoded by pixWriteMemJpeg), both in
// this process on one thread from the same JPEG in memory, both writing their
// JPEG into memory, alternating. Before anything is timed both outputs are
// decoded and checked: straight (skew measured again with pixFindSkew) and of
// one size (both cut the same paper out). Both sides keep their heap between
// calls. Prints the median times and the ratio (goal <= 1.0).
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/KeptHeap.h"
#include "../support/LeptDeskewCrop.h"
#include "../support/OneThread.h"
#include "PageGen.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGJpeg.h"
#include "support/MedianTime.h"

namespace {

constexpr double kPageAngleDeg = 5.0;  // inside pixFindSkew's own sweep of +-7
constexpr double kAngleToleranceDeg = 0.3;  // either side must find the page's angle this closely
constexpr double kResidualSkewDeg = 0.3;    // a turned page must measure straight within this
constexpr double kSizeTolerance = 0.02;     // both sides' pages within 2 % in each dimension
constexpr int kJpegQuality = 85;            // the page's own and leptonica's output quality
constexpr int kOurQualityStep = 0x0C;       // JpegCropEx's quality setting

struct Output {
  std::vector<uint8_t> jpeg;
  double angleDeg = 0;
  long message = 0;
};

// One JpegCropEx of the JPEG page; its JPEG kept when asked.
Output OurCrop(const std::vector<uint8_t> &jpeg, bool keep) {
  Output o;
  JpgHeaderFacts page = {};
  long st = 0;
  if (jpgGetJFIFImageInfo(jpeg.data(), jpeg.size(), &page, &st) != 0) {
    o.message = -1;
    return o;
  }
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = 0x80 | NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = static_cast<uint32_t>(page.width);
  ni.InImage.Line = static_cast<uint32_t>(page.height);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.InImage.CurPages = 1;
  ni.InImage.BackgroundColor = 128;
  ni.OutImage.OutMode = NI_MODE_RGB;
  ni.OutImage.AutoCrop = 0x11;
  ni.OutImage.Rotate = 1;
  ni.OutImage.Color.Compression = 2;
  ni.OutImage.Color.JPEGQuality = kOurQualityStep;
  void *des = nullptr;
  unsigned long size = 0;
  long lines = 0;
  DOCUMENTINFO info{};
  o.message = JpegCropEx(const_cast<uint8_t *>(jpeg.data()), &des, &ni, &info, &size, &st, jpeg.size(), &lines);
  o.angleDeg = double(info.fSkewedAngle);
  if (keep && o.message == 0 && des) {
    const auto *b = static_cast<const uint8_t *>(des);
    o.jpeg.assign(b, b + size);
  }
  FreeMemory(des);
  return o;
}

// leptonica's decode, deskew and crop, and encode of the same JPEG.
Output LeptCrop(const std::vector<uint8_t> &jpeg, bool keep) {
  Output o;
  l_int32 warnings = 0;
  PIX *page = pixReadMemJpeg(jpeg.data(), jpeg.size(), 0, 1, &warnings, 0);
  PIX *out = page ? benchsupport::LeptDeskewCrop(page, &o.angleDeg) : nullptr;
  l_uint8 *data = nullptr;
  size_t size = 0;
  if (!out || pixWriteMemJpeg(&data, &size, out, kJpegQuality, 0) != 0) o.message = -1;
  if (keep && data) o.jpeg.assign(data, data + size);
  lept_free(data);
  pixDestroy(&out);
  pixDestroy(&page);
  return o;
}

bool Near(double found, double want) { return std::fabs(std::fabs(found) - want) <= kAngleToleranceDeg; }
bool SameSize(int a, int b) { return std::abs(a - b) <= kSizeTolerance * std::max(a, b); }

// Both outputs decoded: straight, and the same paper cut out.
bool Checked(const Output &ours, const Output &lept) {
  PIX *a = ours.jpeg.empty() ? nullptr : pixReadMem(ours.jpeg.data(), ours.jpeg.size());
  PIX *b = lept.jpeg.empty() ? nullptr : pixReadMem(lept.jpeg.data(), lept.jpeg.size());
  bool ok = a && b;
  if (ok) {
    const double restA = benchsupport::LeptResidualSkew(a), restB = benchsupport::LeptResidualSkew(b);
    const int aw = pixGetWidth(a), ah = pixGetHeight(a), bw = pixGetWidth(b), bh = pixGetHeight(b);
    std::printf("JpegCropEx: %dx%d, %zu bytes, angle %.2f, skew left %.2f; leptonica %dx%d, %zu bytes, angle %.2f, "
                "skew left %.2f\n",
                aw, ah, ours.jpeg.size(), ours.angleDeg, restA, bw, bh, lept.jpeg.size(), lept.angleDeg, restB);
    if (!Near(ours.angleDeg, kPageAngleDeg) || !Near(lept.angleDeg, kPageAngleDeg)) {
      std::fprintf(stderr, "a side missed the page's %.1f degrees\n", kPageAngleDeg);
      ok = false;
    }
    if (std::fabs(restA) > kResidualSkewDeg || std::fabs(restB) > kResidualSkewDeg) {
      std::fprintf(stderr, "a side's page is not straight\n");
      ok = false;
    }
    if (!SameSize(aw, bw) || !SameSize(ah, bh)) {
      std::fprintf(stderr, "the sides cut different pages out\n");
      ok = false;
    }
  } else {
    std::fprintf(stderr, "a side gave no page (message %ld, leptonica %ld)\n", ours.message, lept.message);
  }
  pixDestroy(&a);
  pixDestroy(&b);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (!benchsupport::RunOnOneThread(argv)) return 1;
  nDebugLevel = 0;
  if (!benchsupport::KeepHeap()) {
    std::fprintf(stderr, "the heap cannot be kept; not timed\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  pagegen::Page p;
  if (!pagegen::Generate("cdc_doc", pagegen::Args({{"paper", "A4"}, {"dpi", "300"}, {"channels", "3"},
                                                   {"plate", "black"}, {"angle", "5"}}),
                         &p)) {
    std::fprintf(stderr, "page generation failed\n");
    return 1;
  }
  // The page's JPEG made once by leptonica's encoder (libjpeg), untimed.
  std::vector<uint8_t> jpeg;
  {
    PIX *pix = pixCreate(p.image.width, p.image.height, 32);
    for (int y = 0; pix && y < p.image.height; ++y)
      for (int x = 0; x < p.image.width; ++x) {
        const uint8_t *s = p.image.data.data() + (size_t(y) * p.image.width + x) * 3;
        pixSetRGBPixel(pix, x, y, s[0], s[1], s[2]);
      }
    l_uint8 *data = nullptr;
    size_t size = 0;
    if (pix && pixWriteMemJpeg(&data, &size, pix, kJpegQuality, 0) == 0) jpeg.assign(data, data + size);
    lept_free(data);
    pixDestroy(&pix);
  }
  if (jpeg.empty()) {
    std::fprintf(stderr, "the page's JPEG could not be made\n");
    return 1;
  }
  std::printf("page %dx%d, 300 dpi colour JPEG (%zu bytes), %.0f degrees on a black plate, OMP_NUM_THREADS=%s\n",
              p.image.width, p.image.height, jpeg.size(), kPageAngleDeg, getenv("OMP_NUM_THREADS"));
  if (!Checked(OurCrop(jpeg, true), LeptCrop(jpeg, true))) {
    std::fprintf(stderr, "not timed\n");
    return 1;
  }
  std::vector<double> oursMs, leptMs;
  for (int i = 0; i < runs; ++i) {  // alternating: both sides meet the same machine
    oursMs.push_back(qvtest::MedianMs(1, [&] { OurCrop(jpeg, false); }));
    leptMs.push_back(qvtest::MedianMs(1, [&] { LeptCrop(jpeg, false); }));
  }
  std::sort(oursMs.begin(), oursMs.end());
  std::sort(leptMs.begin(), leptMs.end());
  const double a = oursMs[oursMs.size() / 2], b = leptMs[leptMs.size() / 2];
  std::printf("in process, one thread: JpegCropEx %.1f ms, leptonica decode, deskew and crop, encode %.1f ms\n", a, b);
  std::printf("ratio ours/leptonica %.2f (goal <= 1.0)\n", a / b);
  return 0;
}
