// Shadow removal of an A4 colour spread at 300 dpi by qv-pmtool (one thread,
// whole process) beside ImageMagick flattening the same page by division
// through a blurred copy (one thread, whole process). Prints the median times
// and their ratio (ours / ImageMagick); the goal is at most 1.0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "../support/ScratchDir.h"
#include "PageGen.h"

namespace {

double medianMs(const std::vector<std::string> &argv, int runs, bool *ok) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    const qvtest::ToolResult r = qvtest::runTool(argv, 600);
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    if (r.status != 0) {
      std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
      *ok = false;
      return 0;
    }
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("OMP_NUM_THREADS", "1", 1);
  setenv("MAGICK_THREAD_LIMIT", "1", 1);
  pagegen::Page p;
  if (!pagegen::Generate("book_spread", pagegen::Args({{"dpi", "300"}, {"channels", "3"}, {"inch_width", "11.69"},
                                                       {"inch_height", "8.27"}, {"tilt", "1"}}),
                         &p)) {
    std::fprintf(stderr, "page generation failed\n");
    return 1;
  }
  benchsupport::ScratchDir dir("qv_bscbench");
  const std::string in = dir.file("spread.ppm");
  qvpnm::Write(in, p.image);
  bool ok = true;
  const double ours = medianMs({QV_PMTOOL, "bookscan", in, dir.file("ours.ppm"), "dpi=300", "mode=1"}, runs, &ok);
  std::printf("spread %dx%d, 300 dpi colour\n", p.image.width, p.image.height);
  if (!ok) return 1;
  std::printf("qv-pmtool bookscan: %.1f ms\n", ours);
  if (!qvtest::haveTool("convert")) {
    std::printf("ImageMagick reference not run (convert missing)\n");
    return 0;
  }
  const double magick = medianMs({"convert", in, "(", "+clone", "-resize", "10%", "-blur", "0x5", "-resize", "1000%",
                                  ")", "-compose", "Divide_Src", "-composite", dir.file("magick.ppm")},
                                 runs, &ok);
  if (!ok) return 1;
  std::printf("ImageMagick divide by blurred copy: %.1f ms\n", magick);
  std::printf("ratio %.2f (goal <= 1.0)\n", ours / magick);
  return 0;
}
