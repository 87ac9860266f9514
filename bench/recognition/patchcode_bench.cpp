// Patch-code reading of an A4 300 dpi gray page (2480 x 3508) with and
// without a sheet, on one thread, beside `zbarimg -q` decoding one Code 128 on
// a page of the same size (the whole process, as the backend would pay for an
// outside decoder). Prints median times and the ratio; the goal is at most
// 0.25, since the backend reads every page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "PageGen.h"
#include "recognition/PCRPatchCode.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "../support/ScratchDir.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kRuns = 7;

template <typename F>
double medianMs(F f, int runs = kRuns) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double readMs(int code, long *status) {
  pagegen::Page page;
  std::string err;
  if (!pagegen::Generate("patch_sheet",
                         pagegen::Args({{"dpi", "300"},
                                        {"width", std::to_string(kWidth)},
                                        {"height", std::to_string(kHeight)},
                                        {"code", std::to_string(code)}}),
                         &page, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return -1;
  }
  const qvpnm::Image &img = page.image;
  return medianMs([&] {
    pcrPatchCodeReader(img.data.data(), 8, 0, img.width, img.height, img.width, 300, 300, status);
  });
}

}  // namespace

int main() {
#ifdef _OPENMP
  omp_set_num_threads(1);
#endif
  long withStatus = 0, withoutStatus = 0;
  const double with = readMs(1, &withStatus), without = readMs(0, &withoutStatus);
  std::printf("patch reading, sheet (status %ld):    %8.2f ms\n", withStatus, with);
  std::printf("patch reading, no sheet (status %ld):     %8.2f ms\n", withoutStatus, without);
  for (const char *tool : {"zint", "zbarimg", "convert"})
    if (!qvtest::haveTool(tool)) {
      std::printf("%s missing: no zbarimg comparison\n", tool);
      return 0;
    }
  benchsupport::ScratchDir dir("patchcode_bench");
  const std::string code = dir.file("code.png"), page = dir.file("page.pgm");
  if (qvtest::runTool({"zint", "-b", "20", "--scale", "2", "-d", "QV-58 0042", "-o", code}).status != 0 ||
      qvtest::runTool({"convert", "-size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "xc:white", code,
                       "-geometry", "+300+400", "-composite", "-depth", "8", page})
              .status != 0) {
    std::printf("could not draw the Code 128 page\n");
    return 1;
  }
  bool decoded = true;
  const double zbar = medianMs([&] { decoded = qvtest::runTool({"zbarimg", "-q", page}).status == 0 && decoded; }, 3);
  std::printf("zbarimg -q, one Code 128 (%s):    %8.2f ms\n", decoded ? "decoded" : "NOT decoded", zbar);
  std::printf("ratio patch reading / zbarimg: sheet %.3f, no sheet %.3f (goal <= 0.25)\n", with / zbar,
              without / zbar);
  return 0;
}
