// GrayDocument on a generated A4 300 dpi gray document and PhotoGray on a
// generated A4 300 dpi photograph, one thread, beside ImageMagick's
// "-contrast-stretch 1%x1%" of the same page (the same kind of work, a
// histogram and a level map) through MagickCore in this process: its copy of
// the page in its own pixel format made untimed before each call, the
// stretch and the export of the 8-bit page into a kept buffer timed, as ours
// writes its 8-bit page into a kept buffer. ImageMagick's page is checked
// before it is timed: one level map (each input level to one output level,
// never decreasing) that clips both ends. Prints the median times and the
// ratios (ours / ImageMagick; the goal is at most 1).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef QV_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

#include "../support/OneThread.h"
#include "PageGen.h"
#include "color/GDGrayDocument.h"
#include "color/PGPhotoGray.h"
#include "support/MedianTime.h"

namespace {

using qvtest::MedianMs;

qvpnm::Image Page(const char *gen, const char *kind) {
  pagegen::Page p;
  pagegen::Generate(gen, pagegen::Args({{"width", "2480"}, {"height", "3508"}, {"kind", kind}, {"blobs", "6"}}), &p);
  return p.image;
}

void Report(const char *name, double ours, double magick) {
  if (magick > 0)
    std::printf("%-14s %8.1f ms   ImageMagick %8.1f ms   ratio %.2f\n", name, ours, magick, ours / magick);
  else
    std::printf("%-14s %8.1f ms   ImageMagick not run\n", name, ours);
}

#ifdef QV_HAVE_MAGICKCORE
constexpr double kClipPercent = 1.0;      // -contrast-stretch 1%x1%
constexpr double kClippedShare = 0.005;   // at least this share of pixels must reach each end
constexpr int kEndSlack = 2;              // levels from 0 or 255 that count as an end

// convert's -contrast-stretch 1%x1%: the points in pixels, the white one
// counted from the top.
bool Stretch(Image *img) {
  const double pixels = double(img->columns) * img->rows;
  const double black = kClipPercent / 100.0 * pixels, white = pixels - black;
  return ContrastStretchImageChannel(img, DefaultChannels, black, white) != MagickFalse;
}

// The stretch of a page as a level map that clips both ends.
bool IsClippingLevelMap(const qvpnm::Image &in, const std::vector<uint8_t> &out) {
  std::array<int, 256> map;
  map.fill(-1);
  for (size_t i = 0; i < out.size(); ++i) {
    int &m = map[in.data[i]];
    if (m >= 0 && m != out[i]) return false;
    m = out[i];
  }
  int last = 0;
  for (int m : map) {
    if (m < 0) continue;
    if (m < last) return false;
    last = m;
  }
  const auto dark = std::count_if(out.begin(), out.end(), [](uint8_t v) { return v <= kEndSlack; });
  const auto light = std::count_if(out.begin(), out.end(), [](uint8_t v) { return v >= 255 - kEndSlack; });
  return dark >= kClippedShare * out.size() && light >= kClippedShare * out.size();
}

// ImageMagick's stretch of the page; -1 when it cannot run or its page fails the check.
double Magick(const qvpnm::Image &page, int runs) {
  ExceptionInfo *e = AcquireExceptionInfo();
  Image *src = ConstituteImage(size_t(page.width), size_t(page.height), "I", CharPixel, page.data.data(), e);
  std::vector<uint8_t> out(page.data.size());
  auto once = [&](double *ms) {
    Image *img = CloneImage(src, 0, 0, MagickTrue, e);
    if (!img) return false;
    const auto a = std::chrono::steady_clock::now();
    const bool ok = Stretch(img) &&
                    ExportImagePixels(img, 0, 0, img->columns, img->rows, "I", CharPixel, out.data(), e) != MagickFalse;
    if (ms) *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
    DestroyImage(img);
    return ok;
  };
  double ms = -1;
  if (src && once(nullptr) && IsClippingLevelMap(page, out)) {
    std::vector<double> t(static_cast<size_t>(runs));
    bool ok = true;
    for (double &m : t) ok = ok && once(&m);
    std::sort(t.begin(), t.end());
    if (ok) ms = t[t.size() / 2];
  } else {
    std::fprintf(stderr, "ImageMagick's stretch failed or is no clipping level map; not timed\n");
  }
  if (src) DestroyImage(src);
  DestroyExceptionInfo(e);
  return ms;
}
#else
double Magick(const qvpnm::Image &, int) { return -1; }
#endif

}  // namespace

int main(int argc, char **argv) {
  if (!benchsupport::RunOnOneThread(argv)) return 1;
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
#ifdef QV_HAVE_MAGICKCORE
  MagickCoreGenesis(argv[0], MagickFalse);
  SetMagickResourceLimit(ThreadResource, 1);
#endif
  const qvpnm::Image doc = Page("graydoc", "text"), photo = Page("photo", "photo");
  std::vector<uint8_t> out(doc.data.size());
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.InImage.Pixel = uint32_t(doc.width);
  ni.InImage.Line = uint32_t(doc.height);
  std::printf("A4 300 dpi gray pages, one thread (OMP_NUM_THREADS=%s), in process\n", getenv("OMP_NUM_THREADS"));
  const double gd = MedianMs(runs, [&] { GrayDocument(doc.data.data(), out.data(), &ni, 100, 100, 100, 100, 0); });
  const double pg =
      MedianMs(runs, [&] { PhotoGray(out.data(), photo.data.data(), photo.width, photo.height); });
  Report("GrayDocument", gd, Magick(doc, runs));
  Report("PhotoGray", pg, Magick(photo, runs));
#ifdef QV_HAVE_MAGICKCORE
  MagickCoreTerminus();
#endif
  return 0;
}
