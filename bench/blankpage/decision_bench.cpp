// blank_page2 on an A4 300 dpi gray page, one thread: the gray-level test and
// the G4 size stage, beside leptonica's reduction of the same page to 50 dpi
// plus its gray histogram (the first step of the same work). Prints median
// times and the ratio; the goal is the gray-level test at most 3 times the
// leptonica step. The Halvern side's measure test (blank_page on a blank
// page, so that the statistics confirm on the page reduced to 150 dpi) is set
// beside leptonica's reduction to 150 dpi plus its histogram; goal at most 3.
#include <allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PageGen.h"
#include "blankpage/BPMeasure.h"
#include "blankpage/BPModule.h"

namespace {

template <class F>
double medianMs(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  pagegen::Page page;
  std::string err;
  if (!pagegen::Generate("bp_scan", pagegen::Args({{"kind", "c"}, {"dpi", "300"}, {"bits", "8"}, {"width", "2480"},
                                                   {"height", "3508"}}),
                         &page, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  pagegen::Page blankPage;
  if (!pagegen::Generate("bp_scan", pagegen::Args({{"kind", "a"}, {"dpi", "300"}, {"bits", "8"}, {"width", "2480"},
                                                   {"height", "3508"}}),
                         &blankPage, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  const int w = page.image.width, h = page.image.height;
  std::vector<uint8_t> &g = page.image.data;
  auto decide = [&](uint32_t ref) {
    NIDATA ni{};
    ni.InImage.ScanMode = 2;
    ni.InImage.Pixel = uint32_t(w), ni.InImage.Line = uint32_t(h), ni.InImage.BytesPerLine = uint32_t(w);
    ni.InImage.XRes = ni.InImage.YRes = 300;
    ni.InImage.BackgroundColor = 255;
    ni.OutImage.RefBlankSize = ref;
    return blank_page2(g.data(), w, w, h, 300, 8, 10, 1.0, &ni);
  };
  PIX *pix = pixCreate(w, h, 8);
  for (int y = 0; y < h; ++y) {
    l_uint32 *line = pixGetData(pix) + y * pixGetWpl(pix);
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, g[size_t(y) * w + x]);
  }
  const int runs = 9;
  int verdictGray = -1, verdictG4 = -1;
  const double grayMs = medianMs(runs, [&] { verdictGray = decide(0); });
  const double g4Ms = medianMs(runs, [&] { verdictG4 = decide(5000); });
  const double leptMs = medianMs(runs, [&] {
    PIX *small = pixScaleAreaMap(pix, 1.0f / 6, 1.0f / 6);
    NUMA *hist = pixGetGrayHistogram(small, 1);
    numaDestroy(&hist);
    pixDestroy(&small);
  });
  int verdictHalvern = -1;
  const double halvernMs = medianMs(runs, [&] {
    NIDATA ni{};
    verdictHalvern = blank_page(blankPage.image.data.data(), uint64_t(w), uint64_t(w), uint64_t(h), 300, 8, 0.25,
                                1.0, &ni);
  });
  const double lept150Ms = medianMs(runs, [&] {
    PIX *small = pixScaleAreaMap(pix, 0.5f, 0.5f);
    NUMA *hist = pixGetGrayHistogram(small, 1);
    numaDestroy(&hist);
    pixDestroy(&small);
  });
  pixDestroy(&pix);
  std::printf("blank_page2 gray-level test: %.2f ms (verdict %d)\n", grayMs, verdictGray);
  std::printf("blank_page2 G4 size stage:   %.2f ms (verdict %d)\n", g4Ms, verdictG4);
  std::printf("leptonica 50 dpi reduction + histogram: %.2f ms\n", leptMs);
  std::printf("ratio gray-level test / leptonica: %.2f (goal <= 3)\n", grayMs / leptMs);
  std::printf("blank_page measure test (blank page): %.2f ms (verdict %d)\n", halvernMs, verdictHalvern);
  std::printf("leptonica 150 dpi reduction + histogram: %.2f ms\n", lept150Ms);
  std::printf("ratio measure test / leptonica: %.2f (goal <= 3)\n", halvernMs / lept150Ms);
  return 0;
}
