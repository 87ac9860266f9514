// The crop's resampling (cdcGetOutputImage of an A4 300-dpi page turned 5
// degrees, no mask, one thread) on each kernel path beside the per-pixel loop
// it replaces, and beside leptonica's bilinear rotation of the same page
// (pixRotate, L_ROTATE_SAMPLING excluded: both interpolate). Every path's
// bytes are compared with the loop's before anything is timed. Prints the
// medians and ratios; the goal is at most 1/3 of the loop's time. Then the
// packed output mask on a dark backing, as a scan makes it for the border's
// erosion: the turn with it less the turn without.
#include <leptonica/allheaders.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/OneThread.h"
#include "PageGen.h"
#include "cdc/CDCOutput.h"
#include "cdc/CDCResample.h"
#include "core/PMDebug.h"

namespace {

constexpr double kAngleDeg = 5.0;
int kMarginPx = 200;  // the window keeps this far inside the page

struct Page {
  int w, h, ch;
  std::vector<uint8_t> data;
  std::vector<uint8_t *> rows;
};

// The scan's dark backing: its level, and the distance under which a pixel is like it.
constexpr int kBackingLevel = 30, kBackingLevelDistance = 40;

// The window of the page's middle turned by kAngleDeg, into dst; with the
// packed mask on a dark backing when backingMask.
void Turn(Page &p, std::vector<uint8_t> &dst, int outW, int outH, bool backingMask = false) {
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  CDCInputInfo *in = cdcGetInputInfo();
  CDCOutputInfo *out = cdcGetOutputInfo();
  CDCInfo *info = cdcGetCDCInfo();
  in->nXResolution = in->nYResolution = 300;
  bg->DoPadColor = backingMask ? 2 : 1;
  bg->nDoGetBackground[0] = backingMask ? 1 : 0;
  bg->backgroundVal[0] = kBackingLevel;
  bg->backgroundLumDiff[0] = kBackingLevelDistance;
  info->DoErodeDarkBorder = backingMask ? 1 : 0;
  info->doDetectDocCutCorners = 0;
  out->CropPosX_Beg = out->CropPosY_Beg = kMarginPx;
  out->CropPosX_End = kMarginPx + outW, out->CropPosY_End = kMarginPx + outH;
  out->OutWidth = outW, out->OutHeight = outH, out->nRotateAngle = 0;
  out->dOutAngle[0] = kAngleDeg;
  uint8_t pad[3];
  int padDoc = 0;
  CdcOutputPlanes planes{};
  planes.ppSrc = p.rows.data();
  planes.lSrcWidth = p.w;
  planes.lSrcHeight = p.h;
  planes.lSrcBytesPerLine = p.w * p.ch;
  planes.lSrcChannels = p.ch;
  planes.lSrcChannelSeq = 0;
  planes.pDst = dst.data();
  planes.lDstBytesPerLine = outW * p.ch;
  planes.lDstChannels = p.ch;
  planes.lDstChannelSeq = 0;
  planes.lBits = 8;
  CdcOutputFill fill{};
  fill.pbyDstImagePadVal = pad;
  fill.pnDoPadDocBGColor = &padDoc;
  cdcGetOutputImage(bg, in, info, cdcGetDocInfo(), out, &planes, &fill);
  if (backingMask && !out->nOutMaskROIPacked) std::fprintf(stderr, "the output mask is not packed: timed anyway\n");
}

// CPU time of one call, in milliseconds: a shared machine's load falls out of it.
template <typename F>
double CpuMs(F f) {
  timespec a, b;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  f();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

const char *Name(CDCResamplePath path) {
  return path == CDCResamplePath::kScalar ? "per-pixel loop" : path == CDCResamplePath::kSse2 ? "SSE2" : "AVX2";
}

int Compare(int channels, int runs, const char *dpi) {
  pagegen::Page g;
  if (!pagegen::Generate("cdc_doc", pagegen::Args({{"paper", "A4"}, {"dpi", dpi},
                                                   {"channels", channels == 3 ? "3" : "1"}, {"plate", "black"},
                                                   {"angle", "5"}}),
                         &g))
    return 1;
  Page p{g.image.width, g.image.height, channels, g.image.data, {}};
  for (int y = 0; y < p.h; y++) p.rows.push_back(p.data.data() + size_t(y) * p.w * p.ch);
  // Small enough that the turned window stays on the page.
  const int outW = p.w - 2 * kMarginPx - int(p.h * std::sin(kAngleDeg * M_PI / 180));
  const int outH = p.h - 2 * kMarginPx - int(p.w * std::sin(kAngleDeg * M_PI / 180));
  const double mpix = double(outW) * outH / 1e6;
  std::vector<uint8_t> want(size_t(outW) * outH * channels), got(want.size());
  cdcResampleForcePath(CDCResamplePath::kScalar);
  Turn(p, want, outW, outH);
  std::vector<CDCResamplePath> paths{CDCResamplePath::kScalar};
  for (CDCResamplePath path : {CDCResamplePath::kSse2, CDCResamplePath::kAvx2}) {
    if (!cdcResamplePathAvailable(path)) continue;
    cdcResampleForcePath(path);
    Turn(p, got, outW, outH);
    if (got != want) {
      std::fprintf(stderr, "%s: %s path differs from the per-pixel loop; not timed\n",
                   channels == 3 ? "colour" : "gray", Name(path));
      return 1;
    }
    paths.push_back(path);
  }
  PIX *pix = pixCreate(p.w, p.h, channels == 3 ? 32 : 8);
  for (int y = 0; y < p.h; y++)
    for (int x = 0; x < p.w; x++) {
      const uint8_t *s = p.rows[size_t(y)] + x * channels;
      if (channels == 3)
        pixSetRGBPixel(pix, x, y, s[0], s[1], s[2]);
      else
        pixSetPixel(pix, x, y, s[0]);
    }
  // Alternate the sides so that all meet the same machine.
  // The packed mask's cost on each vector path: the turn with it less the turn without.
  std::vector<std::vector<double>> ms(paths.size() + 1), maskMs(paths.size());
  for (int r = 0; r < runs; r++) {
    for (size_t k = 1; k < paths.size(); k++) {
      cdcResampleForcePath(paths[k]);
      const double plain = CpuMs([&] { Turn(p, got, outW, outH); });
      maskMs[k].push_back(CpuMs([&] { Turn(p, got, outW, outH, true); }) - plain);
    }
    for (size_t k = 0; k < paths.size(); k++) {
      cdcResampleForcePath(paths[k]);
      ms[k].push_back(CpuMs([&] { Turn(p, got, outW, outH); }));
    }
    ms.back().push_back(CpuMs([&] {
      PIX *out = pixRotate(pix, float(-kAngleDeg * M_PI / 180), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
      pixDestroy(&out);
    }));
  }
  cdcResampleForcePath(CDCResamplePath::kAuto);
  pixDestroy(&pix);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const char *kind = channels == 3 ? "colour" : "gray";
  const double loop = median(ms[0]), lept = median(ms.back());
  std::printf("%s, %dx%d window turned %.0f degrees (%.1f Mpixel), one thread, CPU time:\n", kind, outW, outH, kAngleDeg, mpix);
  for (size_t k = 0; k < paths.size(); k++) {
    const double t = median(ms[k]);
    std::printf("  %-15s %7.1f ms  %5.2f ns/pixel  loop/this %.2f (goal >= 3)  this/leptonica %.2f\n",
                Name(paths[k]), t, t * 1e6 / (mpix * 1e6), loop / t, t / lept);
  }
  std::printf("  leptonica pixRotate (area map) %.1f ms\n", lept);
  for (size_t k = 1; k < paths.size(); k++) {
    const double mask = median(maskMs[k]);
    std::printf("  packed mask on a dark backing, %s path: %.2f ms more (%.2f ns/pixel)\n", Name(paths[k]), mask,
                mask * 1e6 / (mpix * 1e6));
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (!benchsupport::RunOnOneThread(argv)) return 1;
  nDebugLevel = 0;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const char *dpi = argc > 2 ? argv[2] : "300";
  kMarginPx = std::atoi(dpi) * 2 / 3;
  const std::string only = argc > 3 ? argv[3] : "";
  return (only == "gray" ? 0 : Compare(3, runs, dpi)) | (only == "colour" ? 0 : Compare(1, runs, dpi));
}
