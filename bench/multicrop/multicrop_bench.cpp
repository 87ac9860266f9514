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

#include "../../tests/support/RunTool.h"
#include "../../tests/support/TestFiles.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "frame/PMDebug.h"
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
  pagegen::Args args;
  std::string err;
  args.Parse({"dpi=300", "page_w=210", "page_h=297", "color=1", "content=text", "doc0=60,60,85,54,4",
              "doc1=150,90,85,54,-6", "doc2=100,200,150,100,3"},
             &err);
  if (!pagegen::Generate("multicrop_page", args, &p, &err)) {
    std::fprintf(stderr, "page generation failed: %s\n", err.c_str());
    return 1;
  }
  const uint64_t w = uint64_t(p.image.width), h = uint64_t(p.image.height);
  std::vector<double> t;
  int docs = 0;
  for (int i = 0; i < runs; ++i) {
    NIDATA ni;
    std::memset(&ni, 0, sizeof ni);
    ni.InImage.ScanMode = 4;
    ni.OutImage.OutMode = 4;
    ni.InImage.XRes = ni.InImage.YRes = 300;
    uint8_t **images = nullptr;
    uint64_t *widths = nullptr, *heights = nullptr;
    float *angles = nullptr;
    int64_t *xs = nullptr, *ys = nullptr;
    int count = 0, index = 0;
    const auto a = std::chrono::steady_clock::now();
    const int rc = MultiCropDeskew(w, h, p.image.data.data(), 4, 300, 300, 2, 2, 2, 2, 12.7, 0, 255, 255, 255, 255,
                                   &images, &widths, &heights, 0x80, 0, 0, &images, &widths, &heights, &count, &index,
                                   &angles, 0, 0, 0, 0, &ni, &xs, &ys, 0, nullptr, 0);
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    if (rc != 0) {
      std::fprintf(stderr, "MultiCropDeskew failed: %d\n", rc);
      return 1;
    }
    docs = count;
    MCDFreeImageArray(&images, count);
    MCDFreeSizeArray(&widths);
    MCDFreeSizeArray(&heights);
    MCDFreeAngleArray(&angles);
    MCDFreePointArray(&xs);
    MCDFreePointArray(&ys);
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
  std::vector<std::string> crops;
  for (int i = 0; p.truth.count("doc" + std::to_string(i)); ++i) {
    std::vector<double> v;
    std::stringstream ss(p.truth.at("doc" + std::to_string(i)));
    for (std::string s; std::getline(ss, s, ',');) v.push_back(std::stod(s));
    const double c = std::fabs(std::cos(v[4])), s = std::fabs(std::sin(v[4]));
    const double bw = v[2] * c + v[3] * s, bh = v[2] * s + v[3] * c;
    char geo[64];
    std::snprintf(geo, sizeof geo, "%dx%d+%d+%d", int(bw), int(bh), int(v[0] - bw / 2), int(v[1] - bh / 2));
    crops.push_back(geo);
  }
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
