// Two-side merge of two generated A4 300-dpi colour sides (crop, deskew +-5
// degrees, rear turned 180 degrees) on one thread, beside ImageMagick doing
// -deskew 40% of both sides, -rotate 180 of the rear and +append. Both sides
// are timed alike, in process and alternating: the same pages already in
// memory (ImageMagick's copies in its own pixel format made once, untimed),
// the merged 8-bit page written into memory as the result (ImageMagick
// through MagickCore, one thread). Before anything is timed each side's
// result is checked: ours the size of the two deskewed documents side by
// side, ImageMagick's the angle its deskew found on each side. Prints the
// median times and the ratio; the goal is at most 0.1 of ImageMagick's time.
// "processes" as the first argument also times both as whole processes
// (this program run again as "merge FRONT.ppm REAR.ppm", and convert), where
// start-up and file reading and writing weigh in.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#ifdef QV_HAVE_MAGICKCORE
#include <magick/MagickCore.h>
#endif

#include "support/MedianTime.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "../support/OneThread.h"
#include "PageGen.h"
#include "PnmImage.h"

namespace qvpnm {
inline uint8_t *RowOf(Image &i, int y) { return i.row(y); }
inline long StrideOf(const Image &i) { return long(i.stride()); }
inline int BppOf(const Image &i) { return i.channels; }
}  // namespace qvpnm

#include "carriersheet/M2SMergeArgs.h"
#include "cdc/CDCEngine.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

namespace {

constexpr double kPageAngleDeg = 5.0;
constexpr double kAngleToleranceDeg = 0.3;  // ImageMagick's deskew must find the pages' angle this closely
constexpr double kSizeTolerance = 0.02;     // our merged page against the documents' truth, relative

// A generated document's size, from its corners.
struct DocSize {
  double w = 0, h = 0;
};

DocSize DocOf(const std::map<std::string, std::string> &truth) {
  auto corner = [&](const char *key, double *x, double *y) {
    const auto it = truth.find(key);
    if (it == truth.end() || std::sscanf(it->second.c_str(), "%lf,%lf", x, y) != 2) *x = *y = 0;
  };
  double tlx, tly, trx, try_, blx, bly;
  corner("corner_tl", &tlx, &tly);
  corner("corner_tr", &trx, &try_);
  corner("corner_bl", &blx, &bly);
  return {std::hypot(trx - tlx, try_ - tly), std::hypot(blx - tlx, bly - tly)};
}

bool Near(double got, double want) { return std::fabs(got - want) <= kSizeTolerance * want; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One merge of the two sides in memory; the result is released. Message 0 is success.
long MergeOnce(qvpnm::Image &a, qvpnm::Image &b, std::string *said = nullptr, long *w = nullptr,
               long *h = nullptr) {
  m2sargs::MergeArgs m;
  m.Sides(a, b);
  m.lXResolution = m.lYResolution = 300;
  m.nDoCrop = 1, m.nDoDeskew = 1, m.nRearRotateAngle = 180;
  cdcRun();
  const long msg = m.Call();
  cdcStop();
  if (said) said->assign(std::to_string(msg) + " " + std::to_string(m.status) + " " + std::to_string(m.w) + "x" +
                         std::to_string(m.h));
  if (w) *w = m.w;
  if (h) *h = m.h;
  FreeMemory(m.dst);
  return msg;
}

int MergeFiles(const char *front, const char *rear) {
  qvpnm::Image a, b;
  if (!qvpnm::Read(front, &a) || !qvpnm::Read(rear, &b) || a.channels != 3) return 1;
  if (a.width != b.width || a.height != b.height || b.channels != 3) return 1;  // one geometry for both
  std::string said;
  const long msg = MergeOnce(a, b, &said);
  std::printf("%s\n", said.c_str());
  return msg == 0 ? 0 : 1;
}

#ifdef QV_HAVE_MAGICKCORE
// convert's -deskew 40%, -rotate 180 of the rear and +append, from pages
// already constituted, to the appended page's 8-bit RGB bytes.
class MagickMerge {
 public:
  MagickMerge(const qvpnm::Image &a, const qvpnm::Image &b) {
    ExceptionInfo *e = AcquireExceptionInfo();
    front_ = ConstituteImage(size_t(a.width), size_t(a.height), "RGB", CharPixel, a.data.data(), e);
    rear_ = ConstituteImage(size_t(b.width), size_t(b.height), "RGB", CharPixel, b.data.data(), e);
    DestroyExceptionInfo(e);
  }
  ~MagickMerge() {
    if (front_) DestroyImage(front_);
    if (rear_) DestroyImage(rear_);
  }
  MagickMerge(const MagickMerge &) = delete;
  MagickMerge &operator=(const MagickMerge &) = delete;
  bool valid() const { return front_ && rear_; }

  // The appended page's size, or 0x0 on failure; the angles deskew found.
  std::string Run(double *frontDeg = nullptr, double *rearDeg = nullptr) {
    const double threshold = 0.4 * (QuantumRange + 1.0);  // how convert reads "40%"
    ExceptionInfo *e = AcquireExceptionInfo();
    Image *f = DeskewImage(front_, threshold, e);
    Image *r = DeskewImage(rear_, threshold, e);
    if (frontDeg) *frontDeg = AngleOf(front_, f);
    if (rearDeg) *rearDeg = AngleOf(rear_, r);
    Image *rr = r ? RotateImage(r, 180, e) : nullptr;
    std::string size = "0x0";
    if (f && rr) {
      f->next = rr, rr->previous = f;
      Image *both = AppendImages(f, MagickFalse, e);
      f->next = nullptr, rr->previous = nullptr;
      if (both) {
        out_.resize(both->columns * both->rows * 3);
        if (ExportImagePixels(both, 0, 0, both->columns, both->rows, "RGB", CharPixel, out_.data(), e) != MagickFalse)
          size = std::to_string(both->columns) + "x" + std::to_string(both->rows);
        DestroyImage(both);
      }
    }
    for (Image *i : {f, r, rr})
      if (i) DestroyImage(i);
    DestroyExceptionInfo(e);
    return size;
  }

 private:
  // deskew notes the angle it found on the image it read (or on its result).
  static double AngleOf(Image *source, Image *result) {
    const char *a = GetImageArtifact(source, "deskew:angle");
    if (!a && result) a = GetImageArtifact(result, "deskew:angle");
    return a ? std::atof(a) : NAN;
  }

  Image *front_ = nullptr, *rear_ = nullptr;
  std::vector<uint8_t> out_;
};
#endif

void ProcessComparison(const qvpnm::Image (&pages)[2], int runs) {
  qvtest::TempDir dir("qv_mergebench");
  const std::string front = dir.file("front.ppm"), rear = dir.file("rear.ppm");
  qvpnm::Write(front, pages[0]);
  qvpnm::Write(rear, pages[1]);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = 0;
  const double ours = qvtest::MedianProcessMs({self, "merge", front, rear}, runs);
  const double magick = qvtest::MedianProcessMs(
      {"convert", "(", front, "-deskew", "40%", ")", "(", rear, "-deskew", "40%", "-rotate", "180", ")", "+append",
       dir.file("magick.ppm")},
      runs);
  std::printf("whole processes: ours %.1f ms", ours);
  if (magick > 0)
    std::printf(", convert %.1f ms, ratio %.3f\n", magick, ours / magick);
  else
    std::printf(", convert not run\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (!benchsupport::RunOnOneThread(argv)) return 1;
  nDebugLevel = 0;
  if (argc == 4 && std::string(argv[1]) == "merge") return MergeFiles(argv[2], argv[3]);
  const bool processes = argc > 1 && std::string(argv[1]) == "processes";
  const int runs = argc > 1 + processes ? std::max(1, std::atoi(argv[1 + processes])) : 5;
  qvpnm::Image pages[2];
  DocSize docs[2];
  for (int k = 0; k < 2; k++) {
    pagegen::Page p;
    if (!pagegen::Generate("cdc_doc", pagegen::Args({{"paper", "A4"}, {"dpi", "300"}, {"channels", "3"},
                                                     {"plate", "black"}, {"angle", k ? "-5" : "5"},
                                                     {"seed", k ? "2" : "1"}}),
                           &p)) {
      std::fprintf(stderr, "page generation failed\n");
      return 1;
    }
    pages[k] = p.image;
    docs[k] = DocOf(p.truth);
  }
  std::string said;
  long w = 0, h = 0;
  const long msg = MergeOnce(pages[0], pages[1], &said, &w, &h);  // also warms the buffers and the engine
  std::printf("m2sMergeTwoSides (message, status, size): %s; the documents side by side: %.0fx%.0f\n",
              said.c_str(), docs[0].w + docs[1].w, std::max(docs[0].h, docs[1].h));
  if (msg != 0 || !Near(double(w), docs[0].w + docs[1].w) || !Near(double(h), std::max(docs[0].h, docs[1].h))) {
    std::fprintf(stderr, "m2sMergeTwoSides did not merge the two deskewed documents; not timed\n");
    return 1;
  }
#ifdef QV_HAVE_MAGICKCORE
  MagickCoreGenesis(argv[0], MagickFalse);
  SetMagickResourceLimit(ThreadResource, 1);
  int failed = 0;
  {
    MagickMerge magick(pages[0], pages[1]);
    double frontDeg = NAN, rearDeg = NAN;
    const std::string size = magick.valid() ? magick.Run(&frontDeg, &rearDeg) : "0x0";
    std::printf("ImageMagick -deskew 40%% x2, -rotate 180, +append: %s, angles %.2f and %.2f\n", size.c_str(),
                frontDeg, rearDeg);
    if (size == "0x0" || !(std::fabs(std::fabs(frontDeg) - kPageAngleDeg) <= kAngleToleranceDeg) ||
        !(std::fabs(std::fabs(rearDeg) - kPageAngleDeg) <= kAngleToleranceDeg)) {
      std::fprintf(stderr, "ImageMagick's merge missed the pages' %.0f degrees; not timed\n", kPageAngleDeg);
      failed = 1;
    } else {
      // Alternate the sides so that both meet the same machine.
      std::vector<double> oursMs, theirsMs;
      for (int r = 0; r < runs; r++) {
        oursMs.push_back(qvtest::MedianMs(1, [&] { MergeOnce(pages[0], pages[1]); }));
        theirsMs.push_back(qvtest::MedianMs(1, [&] { magick.Run(); }));
      }
      const double ours = Median(oursMs), theirs = Median(theirsMs);
      std::printf("in process, one thread: m2sMergeTwoSides %.1f ms, ImageMagick %.1f ms\n", ours, theirs);
      std::printf("ratio ours/ImageMagick %.3f (goal <= 0.1)\n", ours / theirs);
    }
  }
  MagickCoreTerminus();
  if (failed) return 1;
#else
  const double ours = qvtest::MedianMs(runs, [&] { MergeOnce(pages[0], pages[1]); });
  std::printf("m2sMergeTwoSides, in process, one thread: %.1f ms\n", ours);
  std::printf("ImageMagick reference not run (built without MagickCore)\n");
#endif
  if (processes) ProcessComparison(pages, runs);
  return 0;
}
