// DoAdvColorDrop (red filter, gray) and AutoColorDropout (fast, red channel,
// gray) on a generated A4 300 dpi colour form, one thread, beside
// ImageMagick's "convert page.ppm -channel R -separate out.pgm" (whole
// process). Prints the median times and the ratios (ours / ImageMagick; the
// goals are at most 1 for DoAdvColorDrop and at most 3 for AutoColorDropout).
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
#include "color/Color.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "support/MedianTime.h"
#include "support/RunTool.h"

namespace {

using qvtest::MedianMs;

// Returns the median time in milliseconds, or -1 when the scratch directory, the page file or a
// convert run fails. Report turns that -1 into a ratio of 0.00.
double Magick(const qvpnm::Image &page, int runs) {
  // Removed however the benchmark ends.
  const benchsupport::ScratchDir scratch("qvdropbench");
  if (scratch.path().empty()) return -1;
  const char *dir = scratch.path().c_str();
  const std::string in = std::string(dir) + "/page.ppm", out = std::string(dir) + "/out.pgm";
  double ms = -1;
  if (qvpnm::Write(in, page)) {
    // One failed run is enough to discard the median, since a run that stops early would look
    // fast. After a failure the && also skips the remaining launches.
    bool ok = true;
    ms = MedianMs(runs, [&] {
      ok = ok && qvtest::runTool({"convert", "-limit", "thread", "1", in, "-channel", "R", "-separate", out}).status ==
                     0;
    });
    if (!ok) ms = -1;
  }
  // Both files go before the directory, because rmdir removes only an empty one.
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir);
  return ms;
}

void Report(const char *name, double ours, double magick) {
  std::printf("%-18s %8.1f ms   ImageMagick %8.1f ms   ratio %.2f\n", name, ours, magick,
              magick > 0 ? ours / magick : 0.0);
}

// Describes the page as packed 24-bit RGB without row padding, so a width of 2480 gives 7440 bytes
// a line. Everything not set here stays zero from the memset; the callers add their own drop
// settings.
NIDATA Record(const qvpnm::Image &page) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = uint32_t(page.width);
  ni.InImage.Line = uint32_t(page.height);
  ni.InImage.BytesPerLine = uint32_t(3 * page.width);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = NI_MODE_GRAY;
  ni.OutImage.Gray.Mode = 2;
  ni.OutImage.Gray.BackgroundLevel = 230;
  return ni;
}

}  // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for text that is not a number, and max then raises it to one run. Without an
  // argument there are five.
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
#ifdef _OPENMP
  omp_set_num_threads(1);
#endif
  pagegen::Page p;
  pagegen::Generate("colour_form",
                    pagegen::Args({{"width", "2480"}, {"height", "3508"}, {"paper", "245,240,225"}, {"noise", "6"},
                                   {"form", "255,29,19"}, {"rule", "60"}, {"thick", "3"}}),
                    &p);
  const qvpnm::Image &page = p.image;
  // One gray byte per pixel, shared by both timed calls, so allocating it is not part of either
  // time.
  std::vector<uint8_t> out(size_t(page.width) * page.height);
  const double drop = MedianMs(runs, [&] {
    // A fresh record per run, so nothing written into it through the pointer carries over to the
    // next run.
    NIDATA ni = Record(page);
    ni.OutImage.Gray.AdvDrop = 1;
    ni.OutImage.Gray.ColorFilter = 1;
    ni.OutImage.Gray.DropThreshold = 20;
    long status = 0;
    DoAdvColorDrop(page.data.data(), out.data(), &ni, &status);
  });
  const double autoDrop = MedianMs(runs, [&] {
    NIDATA ni = Record(page);
    ni.OutImage.Gray.AdvDrop = 0x41;
    ni.OutImage.Gray.ColorFilter = 1;
    uint8_t *des = out.data();
    uint32_t w = 0, h = 0;
    long status = 0;
    AutoColorDropoutPage in;
    in.src = page.data.data(), in.width = page.width, in.height = page.height, in.bytesPerLine = 3 * page.width;
    in.irWidth = page.width, in.irHeight = page.height, in.xRes = 300, in.channel = 1, in.speed = 2;
    AutoColorDropout(&in, &des, &w, &h, &ni, &status);
  });
  // Measured once and used as the divisor for both reports.
  const double magick = Magick(page, runs);
  Report("DoAdvColorDrop", drop, magick);
  Report("AutoColorDropout", autoDrop, magick);
  return 0;
}
