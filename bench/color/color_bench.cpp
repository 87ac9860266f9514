// GrayDocument on a generated A4 300 dpi gray document and PhotoGray on a
// generated A4 300 dpi photograph, one thread, beside ImageMagick's
// "convert page.pgm -contrast-stretch 1%x1% out.pgm" on the same page (whole
// process: the same kind of work, a histogram and a level map). Prints the
// median times and the ratios (ours / ImageMagick; the goal is at most 1).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "../support/ScratchDir.h"
#include "PageGen.h"
#include "color/GDGrayDocument.h"
#include "color/PGPhotoGray.h"
#include "support/MedianTime.h"
#include "support/RunTool.h"

namespace {

using qvtest::MedianMs;

qvpnm::Image Page(const char *gen, const char *kind) {
  pagegen::Page p;
  pagegen::Generate(gen, pagegen::Args({{"width", "2480"}, {"height", "3508"}, {"kind", kind}, {"blobs", "6"}}), &p);
  return p.image;
}

// ImageMagick on the page, whole process; -1 when it cannot run.
double Magick(const qvpnm::Image &page, int runs) {
  // Removed however the benchmark ends.
  const benchsupport::ScratchDir scratch("qvcolorbench");
  if (scratch.path().empty()) return -1;
  const char *dir = scratch.path().c_str();
  const std::string in = std::string(dir) + "/page.pgm", out = std::string(dir) + "/out.pgm";
  double ms = -1;
  if (qvpnm::Write(in, page)) {
    bool ok = true;
    ms = MedianMs(runs, [&] {
      ok = ok && qvtest::runTool({"convert", "-limit", "thread", "1", in, "-contrast-stretch", "1%x1%", out})
                         .status == 0;
    });
    if (!ok) ms = -1;
  }
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir);
  return ms;
}

void Report(const char *name, double ours, double magick) {
  std::printf("%-14s %8.1f ms   ImageMagick %8.1f ms   ratio %.2f\n", name, ours, magick,
              magick > 0 ? ours / magick : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
#ifdef _OPENMP
  omp_set_num_threads(1);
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
  const double gd = MedianMs(runs, [&] { GrayDocument(doc.data.data(), out.data(), &ni, 100, 100, 100, 100, 0); });
  const double pg =
      MedianMs(runs, [&] { PhotoGray(out.data(), photo.data.data(), photo.width, photo.height); });
  Report("GrayDocument", gd, Magick(doc, runs));
  Report("PhotoGray", pg, Magick(photo, runs));
  return 0;
}
