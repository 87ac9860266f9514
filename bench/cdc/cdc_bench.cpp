// DeskewCrop of generated A4 300-dpi colour and gray pages (5 degrees on a black
// plate) against leptonica's deskew of the same page (binarize, pixFindSkew with
// its defaults, area-map rotation), both in this process on one thread, neither
// writing its output. Each side's angle is checked before it is timed. Prints
// the median times and the ratio; the goal for gray is at most 0.4 x leptonica.
// Then the crop's two-input reduction of the colour page to its 100-dpi working
// planes (luminance, compensated luminance, chrominance) on its own.
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/MedianTime.h"
#include "../support/OneThread.h"
#include "../support/ScratchDir.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "cdc/CDCEngine.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

constexpr double kPageAngleDeg = 5.0;  // inside pixFindSkew's own sweep of +-7
constexpr double kAngleToleranceDeg = 0.3;  // either side must find the page's angle this closely
constexpr int kLeptThreshold = 128;

struct CropResult {
  long message;
  double angleDeg;
  uint32_t width, height;
};

CropResult OurDeskewCrop(const qvpnm::Image &img) {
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
  const long msg = DeskewCrop(const_cast<uint8_t *>(img.data.data()), &des, &ni, &info, &status);
  FreeMemory(des);
  return {msg, double(info.fSkewedAngle), ni.OutImage.ImageWidth, ni.OutImage.ImageHeight};
}

// leptonica's deskew: the page turned by the skew of its binarized luminance.
double LeptDeskew(PIX *page, bool *turned) {
  PIX *gray = pixGetDepth(page) == 8 ? pixClone(page) : pixConvertRGBToLuminance(page);
  PIX *bin = pixThresholdToBinary(gray, kLeptThreshold);
  l_float32 angle = 0, conf = 0;
  pixFindSkew(bin, &angle, &conf);
  PIX *out = pixRotate(page, -angle * float(M_PI) / 180.0f, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
  *turned = out != nullptr;
  pixDestroy(&out);
  pixDestroy(&bin);
  pixDestroy(&gray);
  return angle;
}

bool Near(double found, double want) { return std::fabs(std::fabs(found) - want) <= kAngleToleranceDeg; }

int Compare(const std::string &path, const char *kind, int runs) {
  qvpnm::Image img;
  PIX *pix = pixRead(path.c_str());
  if (!qvpnm::Read(path, &img) || !pix) return 1;
  const CropResult ours = OurDeskewCrop(img);
  bool turned = false;
  const double lept = LeptDeskew(pix, &turned);
  std::printf("%s DeskewCrop: message %ld, %ux%u, angle %.2f; leptonica angle %.2f\n", kind, ours.message,
              ours.width, ours.height, ours.angleDeg, lept);
  if (ours.message != 0 || !Near(ours.angleDeg, kPageAngleDeg) || !turned || !Near(lept, kPageAngleDeg)) {
    std::fprintf(stderr, "%s: a side missed the page's %.1f degrees; not timed\n", kind, kPageAngleDeg);
    pixDestroy(&pix);
    return 1;
  }
  // Alternate the sides so that both meet the same machine.
  std::vector<double> oursMs, leptMs;
  for (int i = 0; i < runs; ++i) {
    oursMs.push_back(qvtest::MedianMs(1, [&] { OurDeskewCrop(img); }));
    leptMs.push_back(qvtest::MedianMs(1, [&] { LeptDeskew(pix, &turned); }));
  }
  std::sort(oursMs.begin(), oursMs.end());
  std::sort(leptMs.begin(), leptMs.end());
  const double a = oursMs[oursMs.size() / 2], b = leptMs[leptMs.size() / 2];
  std::printf("%s: DeskewCrop %.1f ms, leptonica deskew %.1f ms, ratio ours/leptonica %.2f%s\n", kind, a, b, a / b,
              kind[0] == 'g' ? " (goal <= 0.4)" : "");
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
  const CdcStripLayout layout = cdcStrip8(bpp, 0, W, H, W * bpp);
  const CdcReduction by = cdcReduceBy(kToWorkingResolution, kToWorkingResolution, ow, oh, ow, 100);
  CdcJoinedStrip join{};
  join.secondLines = H, join.pixelComp = comp.data(), join.doChrominance = 1;
  join.cbOffset = kCbOffset, join.crOffset = kCrOffset;
  CdcReducedPlanes planes{};
  planes.lum = lum.data(), planes.comp = cmp.data(), planes.chr = chr.data();
  if (cdcResizeFromTwoInputs_2D(&join, rows.data(), &layout, &by, &planes) != 1) {
    std::fprintf(stderr, "the reduction refused the page; not timed\n");
    return 1;
  }
  const double ms =
      qvtest::MedianMs(runs, [&] { cdcResizeFromTwoInputs_2D(&join, rows.data(), &layout, &by, &planes); });
  std::printf("colour reduction to the working planes (%dx%d): %.2f ms, %.2f ns an output pixel\n", ow, oh, ms,
              ms * 1e6 / (double(ow) * oh));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (!benchsupport::RunOnOneThread(argv)) return 1;
  nDebugLevel = 0;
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
