// MultiCropDeskew option 0 on an A4 300 dpi colour page with three skewed
// documents, one thread, laid on the glass in each of McBenchCases' ways (the
// black bed's multi-crop runs no glass check; the others run one each), and
// the first case beside ImageMagick doing the same work (gray, 33 % resize,
// threshold, 8-connected components, then per document a crop and a 40 %
// deskew; whole processes). Prints the median times and the ratio (ours /
// ImageMagick); the goal is at most 0.1. bench/multicrop/compare_builds.py runs
// it from two build trees in turn.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../support/OneThread.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "core/PMDebug.h"
#include "McBenchPage.h"
#include "multicrop/MCDPipeline.h"

int main(int argc, char **argv) {
  const McBenchArgs args(argc, argv);
  const int runs = args.runs;
  if (!benchsupport::RunOnOneThread(argv)) return 1;  // one thread, before the runtime starts
  nDebugLevel = 0;
  McBenchPages pages;
  if (!pages.Make()) return 1;
  pagegen::Page &p = pages.black;
  const uint64_t w = uint64_t(p.image.width), h = uint64_t(p.image.height);
  const std::vector<McBenchRow> rows = TimeMcBenchCases(pages, 0, runs);
  std::printf("page %llux%llu, 300 dpi colour, three skewed documents\n", (unsigned long long)w,
              (unsigned long long)h);
  if (!PrintMcBenchRows(0, rows)) return 1;
  if (!args.reference) return 0;
  const double ours = rows[0].ms;
  if (!qvtest::haveTool("convert")) {
    std::printf("ImageMagick reference not run (convert missing)\n");
    return 0;
  }
  qvtest::TempDir dir("qv_mcbench");
  qvpnm::Write(dir.file("page.ppm"), p.image);
  // The documents' boxes from the generator's truth (the reference is not asked to find them).
  const std::vector<std::string> crops = TruthCropGeometries(p);
  std::vector<double> ref;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    auto r = qvtest::runTool({"convert", dir.file("page.ppm"), "-colorspace", "gray", "-resize", "33%", "-threshold",
                              "50%", "-define", "connected-components:verbose=true", "-connected-components", "8",
                              "null:"},
                             600);
    for (size_t k = 0; r.status == 0 && k < crops.size(); ++k)
      r = qvtest::runTool({"convert", dir.file("page.ppm"), "-crop", crops[k], "+repage", "-deskew", "40%",
                           dir.file("doc" + std::to_string(k) + ".ppm")},
                          600);
    if (r.status != 0) {
      std::printf("ImageMagick reference failed: %s\n", r.err.c_str());
      return 0;
    }
    ref.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  const double theirs = MedianOf(ref);
  std::printf("ImageMagick (components, crop, deskew; processes): %.1f ms\n", theirs);
  std::printf("ratio ours/ImageMagick: %.3f (goal <= 0.1)\n", theirs > 0 ? ours / theirs : 0.0);
  return 0;
}
