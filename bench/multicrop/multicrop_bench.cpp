// MultiCropDeskew option 0 on an A4 300 dpi colour page with three skewed
// documents, one thread, beside ImageMagick doing the same work (gray, 33 %
// resize, threshold, 8-connected components, then per document a crop and
// a 40 % deskew; whole processes). Prints the median times and their ratio
// (ours / ImageMagick); the goal is at most 0.1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "core/PMDebug.h"
#include "McBenchPage.h"
#include "multicrop/MCDPipeline.h"

namespace {

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("OMP_NUM_THREADS", "1", 1);       // one thread, before the runtime starts
  setenv("MAGICK_THREAD_LIMIT", "1", 1);   // and the same for the reference
  nDebugLevel = 0;
  pagegen::Page p;
  if (!MakeMultiCropBenchPage(&p)) return 1;
  const uint64_t w = uint64_t(p.image.width), h = uint64_t(p.image.height);
  std::vector<double> t;
  int docs = 0;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    int found = 0;
    const int rc = RunMultiCropOnce(p, 0, &found);
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    if (rc != 0) {
      std::fprintf(stderr, "MultiCropDeskew failed: %d\n", rc);
      return 1;
    }
    docs = found;
  }
  const double ours = Median(t);
  std::printf("page %llux%llu, 300 dpi colour, three skewed documents\n", (unsigned long long)w,
              (unsigned long long)h);
  std::printf("MultiCropDeskew option 0: %.1f ms (%d documents)\n", ours, docs);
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
  const double theirs = Median(ref);
  std::printf("ImageMagick (components, crop, deskew; processes): %.1f ms\n", theirs);
  std::printf("ratio ours/ImageMagick: %.3f (goal <= 0.1)\n", theirs > 0 ? ours / theirs : 0.0);
  return 0;
}
