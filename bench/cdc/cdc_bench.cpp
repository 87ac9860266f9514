// DeskewCrop of generated A4 300-dpi colour and gray pages (5 degrees on a black
// plate) against leptonica's deskew and crop of the same page (binarize,
// pixFindSkew with its defaults, area-map rotation bringing in black, the paper's
// box of the turned page clipped out), both in this process on one thread,
// neither writing its output. Before anything is timed each side's page is
// checked: its skew measured again with pixFindSkew (the page came back
// straight) and its size against the other's (both cut the same paper out).
// Both sides keep their heap between calls (glibc would otherwise map
// leptonica's 30-50 MB pages fresh from the kernel each call while ours reuse
// kept blocks). Prints the median times and the ratio; the goal for gray is at
// most 0.4 x leptonica. Then the crop's two-input reduction of the colour page
// to its 100-dpi working planes (luminance, compensated luminance,
// chrominance) on its own.
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/MedianTime.h"
#include "../support/KeptHeap.h"
#include "../support/LeptDeskewCrop.h"
#include "../support/OneThread.h"
#include "../support/ScratchDir.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCResample.h"
#include "cdc/testing/CdcForcedPath.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

constexpr double kPageAngleDeg = 5.0;  // inside pixFindSkew's own sweep of +-7
constexpr double kAngleToleranceDeg = 0.3;  // either side must find the page's angle this closely
constexpr double kResidualSkewDeg = 0.3;    // a turned page must measure straight within this
constexpr double kSizeTolerance = 0.02;     // both sides' pages within 2 % in each dimension

struct Turned {
  double angleDeg = 0;  // the angle the side found
  PIX *page = nullptr;  // its output page, when kept for the check
  long message = 0;
};

// Our output page as a PIX (copied; for the checks only, untimed).
PIX *PixOf(const uint8_t *rows, uint32_t width, uint32_t height, int channels) {
  PIX *pix = pixCreate(int(width), int(height), channels == 3 ? 32 : 8);
  if (!pix) return nullptr;
  const size_t stride = size_t(width) * channels;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *src = rows + y * stride;
    for (uint32_t x = 0; x < width; ++x) {
      if (channels == 3)
        pixSetRGBPixel(pix, int(x), int(y), src[3 * x], src[3 * x + 1], src[3 * x + 2]);
      else
        pixSetPixel(pix, int(x), int(y), src[x]);
    }
  }
  return pix;
}

Turned OurDeskewCrop(const qvpnm::Image &img, bool keep) {
  const bool colour = img.channels == 3;
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = colour ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = colour ? 24 : 8;
  ni.InImage.SamplePerPixel = colour ? 3 : 1;
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(img.width * img.channels);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.InImage.CurPages = 1;
  ni.InImage.BackgroundColor = 128;
  ni.OutImage.OutMode = colour ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.OutImage.AutoCrop = 0x11;
  ni.OutImage.Rotate = 1;
  void *des = nullptr;
  long status = 0;
  DOCUMENTINFO info{};
  Turned r;
  r.message = DeskewCrop(const_cast<uint8_t *>(img.data.data()), &des, &ni, &info, &status);
  r.angleDeg = double(info.fSkewedAngle);
  if (keep && r.message == 0 && des)
    r.page = PixOf(static_cast<const uint8_t *>(des), ni.OutImage.ImageWidth, ni.OutImage.ImageHeight, img.channels);
  FreeMemory(des);
  return r;
}

Turned LeptDeskewCrop(PIX *page, bool keep) {
  Turned r;
  PIX *out = benchsupport::LeptDeskewCrop(page, &r.angleDeg);
  if (keep)
    r.page = out;
  else
    pixDestroy(&out);
  return r;
}

bool Near(double found, double want) { return std::fabs(std::fabs(found) - want) <= kAngleToleranceDeg; }
bool SameSize(int a, int b) { return std::abs(a - b) <= kSizeTolerance * std::max(a, b); }

// Both sides' pages: turned straight, and the same paper cut out.
bool Checked(const char *kind, const Turned &ours, const Turned &lept) {
  if (ours.message != 0 || !ours.page || !lept.page) {
    std::fprintf(stderr, "%s: a side gave no page (message %ld); not timed\n", kind, ours.message);
    return false;
  }
  const double ourRest = benchsupport::LeptResidualSkew(ours.page);
  const double leptRest = benchsupport::LeptResidualSkew(lept.page);
  const int ow = pixGetWidth(ours.page), oh = pixGetHeight(ours.page);
  const int lw = pixGetWidth(lept.page), lh = pixGetHeight(lept.page);
  std::printf("%s DeskewCrop: %dx%d, angle %.2f, skew left %.2f; leptonica %dx%d, angle %.2f, skew left %.2f\n", kind,
              ow, oh, ours.angleDeg, ourRest, lw, lh, lept.angleDeg, leptRest);
  bool ok = true;
  if (!Near(ours.angleDeg, kPageAngleDeg) || !Near(lept.angleDeg, kPageAngleDeg)) {
    std::fprintf(stderr, "%s: a side missed the page's %.1f degrees\n", kind, kPageAngleDeg);
    ok = false;
  }
  if (std::fabs(ourRest) > kResidualSkewDeg || std::fabs(leptRest) > kResidualSkewDeg) {
    std::fprintf(stderr, "%s: a side's page is not straight\n", kind);
    ok = false;
  }
  if (!SameSize(ow, lw) || !SameSize(oh, lh)) {
    std::fprintf(stderr, "%s: the sides cut different pages out\n", kind);
    ok = false;
  }
  if (!ok) std::fprintf(stderr, "%s: not timed\n", kind);
  return ok;
}

int Compare(const std::string &path, const char *kind, int runs) {
  qvpnm::Image img;
  PIX *pix = pixRead(path.c_str());
  if (!qvpnm::Read(path, &img) || !pix) return 1;
  Turned ours = OurDeskewCrop(img, true), lept = LeptDeskewCrop(pix, true);
  const bool ok = Checked(kind, ours, lept);
  pixDestroy(&ours.page);
  pixDestroy(&lept.page);
  if (!ok) {
    pixDestroy(&pix);
    return 1;
  }
  // Alternate the sides so that both meet the same machine.
  std::vector<double> oursMs, leptMs;
  for (int i = 0; i < runs; ++i) {
    oursMs.push_back(qvtest::MedianMs(1, [&] { OurDeskewCrop(img, false); }));
    leptMs.push_back(qvtest::MedianMs(1, [&] { LeptDeskewCrop(pix, false); }));
  }
  std::sort(oursMs.begin(), oursMs.end());
  std::sort(leptMs.begin(), leptMs.end());
  const double a = oursMs[oursMs.size() / 2], b = leptMs[leptMs.size() / 2];
  std::printf("%s: DeskewCrop %.1f ms, leptonica deskew and crop %.1f ms, ratio ours/leptonica %.2f%s\n", kind, a, b,
              a / b, kind[0] == 'g' ? " (goal <= 0.4)" : "");
  pixDestroy(&pix);
  return 0;
}

// The crop's reduction to its working planes (one third of 300 dpi), as a
// strip of the whole page reads it: luminance, compensated luminance (a
// compensation that varies by column) and chrominance with a white balance.
int TimeReduction(const qvpnm::Image &img, int runs) {
  constexpr float kToWorkingResolution = 3.0f;  // 300 dpi to 100
  constexpr int kCompensationSpan = 40;         // levels either side
  constexpr int kCbOffset = 3, kCrOffset = -2;  // white-balance steps, levels
  const int W = img.width, H = img.height, bpp = img.channels;
  std::vector<uint8_t *> rows;
  for (int y = 0; y < H; y++) rows.push_back(const_cast<uint8_t *>(img.data.data()) + size_t(y) * W * bpp);
  std::vector<int> comp(static_cast<size_t>(W));
  for (int x = 0; x < W; x++) comp[size_t(x)] = x % (2 * kCompensationSpan + 1) - kCompensationSpan;
  int ow = 0, oh = 0;
  if (cdcGetResizeInfo(W, H, H, 0, &ow, &oh, kToWorkingResolution, kToWorkingResolution, nullptr, nullptr) != 1)
    return 1;
  std::vector<uint8_t> lum(size_t(ow) * oh), cmp(lum.size()), chr(lum.size());
  const CdcStripLayout layout{
      .bits = 8, .bytesPerPixel = bpp, .channelSeq = 0, .width = W, .height = H, .stride = W * bpp};
  const CdcReduction by{.columnMap = nullptr,
                        .fX = kToWorkingResolution,
                        .fY = kToWorkingResolution,
                        .outWidth = ow,
                        .outHeight = oh,
                        .outStride = ow,
                        .sampleResolution = 100};
  CdcJoinedStrip join{};
  join.secondLines = H, join.pixelComp = comp.data(), join.doChrominance = 1;
  join.cbOffset = kCbOffset, join.crOffset = kCrOffset;
  CdcReducedPlanes planes{};
  planes.lum = lum.data(), planes.comp = cmp.data(), planes.chr = chr.data();
  if (cdcResizeFromTwoInputs_2D(&join, rows.data(), &layout, &by, &planes) != 1) {
    std::fprintf(stderr, "the reduction refused the page; not timed\n");
    return 1;
  }
  // Four columns a row step (SSE2) against eight (AVX2), where the processor has both.
  double four = 0;
  for (const CDCResamplePath path : {CDCResamplePath::kSse2, CDCResamplePath::kAvx2}) {
    if (!cdcResamplePathAvailable(path)) continue;
    const cdctest::ForcedPath forced(path);
    const double ms =
        qvtest::MedianMs(runs, [&] { cdcResizeFromTwoInputs_2D(&join, rows.data(), &layout, &by, &planes); });
    const bool wide = path == CDCResamplePath::kAvx2;
    std::printf("colour reduction to the working planes (%dx%d), %s: %.2f ms, %.2f ns an output pixel", ow, oh,
                wide ? "eight columns a step (AVX2)" : "four columns a step (SSE2)", ms, ms * 1e6 / (double(ow) * oh));
    if (wide && four > 0) std::printf(" (%.2fx the four-column rows)", ms / four);
    std::printf("\n");
    if (!wide) four = ms;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (!benchsupport::RunOnOneThread(argv)) return 1;
  nDebugLevel = 0;
  if (!benchsupport::KeepHeap()) {
    std::fprintf(stderr, "the heap cannot be kept; not timed\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  benchsupport::ScratchDir dir("qv_cdcbench");
  int failed = 0;
  for (const char *channels : {"3", "1"}) {
    const bool colour = channels[0] == '3';
    pagegen::Page p;
    if (!pagegen::Generate("cdc_doc", pagegen::Args({{"paper", "A4"}, {"dpi", "300"}, {"channels", channels},
                                                     {"plate", "black"}, {"angle", "5"}}),
                           &p)) {
      std::fprintf(stderr, "page generation failed\n");
      return 1;
    }
    const std::string page = dir.file(colour ? "page.ppm" : "page.pgm");
    qvpnm::Write(page, p.image);
    std::printf("page %dx%d, 300 dpi %s, %.0f degrees on a black plate, OMP_NUM_THREADS=%s\n", p.image.width,
                p.image.height, colour ? "colour" : "gray", kPageAngleDeg, getenv("OMP_NUM_THREADS"));
    failed |= Compare(page, colour ? "colour" : "gray", runs);
    if (colour) failed |= TimeReduction(p.image, runs);
  }
  return failed;
}
