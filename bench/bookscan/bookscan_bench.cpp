// Shadow removal of an A4 colour spread at 300 dpi by BSCBookScanCorrection
// beside ImageMagick flattening the same spread by division through a blurred
// copy ("-resize 10% -blur 0x5 -resize" back, "-compose Divide_Src" of the page
// by it) through MagickCore, both in this process on one thread from the same
// page in memory, both writing their 8-bit page into memory, alternating
// (ImageMagick's copy of the page in its own pixel format, which the division
// overwrites, made untimed before each call). Before anything is timed each
// side's page is measured: the paper's level at the binding against its level
// two inches out (0.48 on the shaded spread), and its share of ink;
// ImageMagick's must be flattened, keep its ink and be of the spread's size. Prints the median times and their ratio
// (ours / ImageMagick); the goal is at most 1.0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef QV_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

#include "../support/OneThread.h"
#include "PageGen.h"
#include "core/PMMemory.h"
#include "geometry/BookScan.h"
#include "geometry/Geometry.h"

namespace {

constexpr int kDpi = 300;
constexpr long kRgb24 = 4;               // the library's 24-bit colour mode, in and out
constexpr long kShadowRemoval = 1;       // BSCBookScanCorrection's mode
constexpr double kReferenceInch = 2.0;   // the paper's unshaded level this far from the binding
constexpr int kBandHalfPx = 10;          // columns either side of a measured position
constexpr double kPaperPercentile = 0.9; // the paper's level among a band's pixels (ink is darker)
constexpr double kFlattened = 0.75;      // a flattened page's level at the binding, of the reference
                                         // (ImageMagick's blur smears the binding's narrow shadow: 0.81)
constexpr int kInkLevel = 128;           // green below this is ink
constexpr double kInkKept = 0.5;         // a flattened page keeps the ink's share within this factor

struct Rgb8 {
  std::vector<uint8_t> data;
  int width = 0, height = 0;
};

// The paper's level (green) in a band of columns around x, over the middle
// third of the rows, where the tilted binding stays inside the band.
double PaperLevel(const Rgb8 &p, int x) {
  std::vector<uint8_t> v;
  for (int y = p.height / 3; y < 2 * p.height / 3; ++y)
    for (int c = std::max(0, x - kBandHalfPx); c <= std::min(p.width - 1, x + kBandHalfPx); ++c)
      v.push_back(p.data[(size_t(y) * p.width + c) * 3 + 1]);
  if (v.empty()) return 0;
  const size_t k = size_t(kPaperPercentile * double(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + long(k), v.end());
  return v[k];
}

// The paper's level at the binding (the page's middle) against two inches out on both sides.
double ShadowLevel(const Rgb8 &p) {
  const int mid = p.width / 2, out = int(kReferenceInch * kDpi);
  const double ref = std::max(PaperLevel(p, mid - out), PaperLevel(p, mid + out));
  return ref > 0 ? PaperLevel(p, mid) / ref : 0;
}

// The share of ink (dark) pixels on the page.
double InkShare(const Rgb8 &p) {
  size_t n = 0;
  for (size_t i = 1; i < p.data.size(); i += 3) n += p.data[i] < kInkLevel;
  return p.data.empty() ? 0 : double(n) / double(p.data.size() / 3);
}

bool InkKept(const Rgb8 &in, const Rgb8 &out) {
  const double a = InkShare(in), b = InkShare(out);
  return b >= kInkKept * a && b * kInkKept <= a;
}

// Ours: one correction of the spread, its page kept when asked.
bool Ours(const Rgb8 &in, Rgb8 *keep) {
  uint8_t *out = nullptr;
  uint32_t w = 0, h = 0;
  const long r = BSCBookScanCorrection(in.data.data(), in.width, in.height, kRgb24, kRgb24, kDpi, kShadowRemoval, &out,
                                       &w, &h);
  const bool ok = r == 0 && out;
  if (ok && keep) {
    const int bpp = bscBytesPerPixel(kRgb24);
    keep->width = int(w), keep->height = int(h);
    keep->data.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i)
      for (int c = 0; c < 3; ++c) keep->data[i * 3 + c] = out[i * bpp + c];
  }
  FreeMemory(out);
  return ok;
}

#ifdef QV_HAVE_MAGICKCORE
constexpr double kSmallScale = 0.10;  // -resize 10%
constexpr double kBlurSigma = 5.0;    // -blur 0x5

class MagickFlatten {
 public:
  explicit MagickFlatten(const Rgb8 &in) : out_(in.data.size()) {
    ExceptionInfo *e = AcquireExceptionInfo();
    page_ = ConstituteImage(size_t(in.width), size_t(in.height), "RGB", CharPixel, in.data.data(), e);
    DestroyExceptionInfo(e);
  }
  ~MagickFlatten() {
    if (page_) DestroyImage(page_);
  }
  MagickFlatten(const MagickFlatten &) = delete;
  MagickFlatten &operator=(const MagickFlatten &) = delete;

  // One flattening; its time in ms (the copy excluded), or -1 on failure.
  double Run(Rgb8 *keep) {
    ExceptionInfo *e = AcquireExceptionInfo();
    Image *dst = page_ ? CloneImage(page_, 0, 0, MagickTrue, e) : nullptr;
    double ms = -1;
    if (dst) {
      const auto a = std::chrono::steady_clock::now();
      const size_t w = dst->columns, h = dst->rows;
      Image *small = ResizeImage(dst, size_t(double(w) * kSmallScale + 0.5), size_t(double(h) * kSmallScale + 0.5),
                                 UndefinedFilter, 1.0, e);
      Image *blurred = small ? BlurImage(small, 0, kBlurSigma, e) : nullptr;
      Image *shade = blurred ? ResizeImage(blurred, w, h, UndefinedFilter, 1.0, e) : nullptr;
      // Divide_Src: the destination (the page) divided by the source (the shade).
      const bool ok = shade && CompositeImage(dst, DivideSrcCompositeOp, shade, 0, 0) != MagickFalse &&
                      ExportImagePixels(dst, 0, 0, w, h, "RGB", CharPixel, out_.data(), e) != MagickFalse;
      if (ok) ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
      for (Image *i : {small, blurred, shade})
        if (i) DestroyImage(i);
      if (ok && keep) keep->width = int(w), keep->height = int(h), keep->data = out_;
      DestroyImage(dst);
    }
    DestroyExceptionInfo(e);
    return ms;
  }

 private:
  Image *page_ = nullptr;
  std::vector<uint8_t> out_;
};
#endif

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  if (!benchsupport::RunOnOneThread(argv)) return 1;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  pagegen::Page p;
  if (!pagegen::Generate("book_spread", pagegen::Args({{"dpi", "300"}, {"channels", "3"}, {"inch_width", "11.69"},
                                                       {"inch_height", "8.27"}, {"tilt", "1"}}),
                         &p)) {
    std::fprintf(stderr, "page generation failed\n");
    return 1;
  }
  Rgb8 spread;
  spread.width = p.image.width, spread.height = p.image.height, spread.data = p.image.data;
  std::printf("spread %dx%d, 300 dpi colour, paper at the binding %.2f of its level 2 inches out, ink %.3f; "
              "one thread (OMP_NUM_THREADS=%s), in process\n",
              spread.width, spread.height, ShadowLevel(spread), InkShare(spread), getenv("OMP_NUM_THREADS"));
  Rgb8 ours;
  if (!Ours(spread, &ours)) {
    std::fprintf(stderr, "BSCBookScanCorrection failed\n");
    return 1;
  }
  std::printf("BSCBookScanCorrection: %dx%d, paper at the binding %.2f, ink %.3f\n", ours.width, ours.height,
              ShadowLevel(ours), InkShare(ours));
#ifdef QV_HAVE_MAGICKCORE
  MagickCoreGenesis(argv[0], MagickFalse);
  SetMagickResourceLimit(ThreadResource, 1);
  int status = 0;
  {
    MagickFlatten magick(spread);
    Rgb8 theirs;
    const bool ran = magick.Run(&theirs) >= 0;
    const double level = ran ? ShadowLevel(theirs) : 0;
    if (ran)
      std::printf("ImageMagick divide by blurred copy: %dx%d, paper at the binding %.2f, ink %.3f\n", theirs.width,
                  theirs.height, level, InkShare(theirs));
    if (!ran || theirs.width != spread.width || theirs.height != spread.height || level < kFlattened ||
        !InkKept(spread, theirs)) {
      std::fprintf(stderr, "ImageMagick's page is not the flattened spread (goal %.2f); not timed\n", kFlattened);
      status = 1;
    } else {
      std::vector<double> oursMs, magickMs;
      for (int i = 0; i < runs; ++i) {  // alternating: both sides meet the same machine
        const auto a = std::chrono::steady_clock::now();
        Ours(spread, nullptr);
        oursMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
        magickMs.push_back(magick.Run(nullptr));
      }
      const double a = Median(oursMs), b = Median(magickMs);
      std::printf("in process, one thread: BSCBookScanCorrection %.1f ms, ImageMagick %.1f ms\n", a, b);
      std::printf("ratio %.2f (goal <= 1.0)\n", a / b);
    }
  }
  MagickCoreTerminus();
  return status;
#else
  std::printf("ImageMagick reference not run (built without MagickCore)\n");
  return 0;
#endif
}
