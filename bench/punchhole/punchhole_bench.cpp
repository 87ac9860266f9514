// PHRPunchHoleRemoval on an A4 300 dpi gray page with four round holes, one
// thread, beside OpenCV finding circles at 200 dpi and inpainting them on the
// same page. Prints the median times and their ratio (ours / OpenCV); the
// goal is at most 0.5.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "../support/ScratchDir.h"
#include "PageGen.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "punchhole/PHRModule.h"

// Times the removal first, then counts the holes once outside the clock, and last hands the same
// page to the OpenCV script as a file. The script gets the same number of runs.
int main(int argc, char **argv) {
  // At least one run, so that the median below has an element to read.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("OMP_NUM_THREADS", "1", 1);  // one thread, like the reference (before the runtime starts)
  nDebugLevel = 0;
  pagegen::Page p;
  if (!pagegen::Generate("punchhole", pagegen::Args({{"layout", "round4"}, {"dpi", "300"}, {"width_mm", "210"},
                                                     {"height_mm", "297"}, {"bed", "20"}}),
                         &p)) {
    std::fprintf(stderr, "page generation failed\n");
    return 1;
  }
  std::vector<double> t;
  int32_t found = 0;
  for (int i = 0; i < runs; ++i) {
    uint8_t *out = nullptr;
    const auto a = std::chrono::steady_clock::now();
    if (PHRPunchHoleRemoval(p.image.data.data(), uint32_t(p.image.width), uint32_t(p.image.height), 300, 2, 20, 20,
                            20, 50, &out) != 0) {
      std::fprintf(stderr, "PHRPunchHoleRemoval failed\n");
      return 1;
    }
    // The clock stops before the result is released, so a run includes making the output buffer
    // but not freeing it.
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    FreeMemory(out);
  }
  // The removal gives back only an image, so the number of circles comes from a separate detection
  // with the same arguments. If that fails, found stays 0 and the times are still printed.
  PunchHoleBoxBuffer b{};
  if (PHRPunchHoleDetection(p.image.data.data(), uint32_t(p.image.width), uint32_t(p.image.height), 300, 2, 20, 20,
                            20, 50, &b) == 0) {
    found = b.circleCount;
    FreeMemory(b.square), FreeMemory(b.circle), FreeMemory(b.ellipse), FreeMemory(b.doublePunch);
  }
  std::sort(t.begin(), t.end());
  // With 5 runs this is element 2, the middle one; an even number of runs gives the upper of the
  // two middle times.
  const double ours = t[t.size() / 2];

  benchsupport::ScratchDir dir("qv_phbench");
  qvpnm::Write(dir.file("page.pgm"), p.image);
  const auto r = qvtest::runTool(
      {"/usr/bin/python3", QV_PUNCHHOLE_OPENCV_SCRIPT, dir.file("page.pgm"), "300", std::to_string(runs)}, 600);
  std::printf("page %dx%d, 300 dpi gray, four round holes\n", p.image.width, p.image.height);
  std::printf("PHRPunchHoleRemoval: %.1f ms (%d circles)\n", ours, found);
  // A missing reference is no failure of the benchmark: our own figures are already printed, and
  // the exit status stays 0.
  if (r.status != 0) {
    std::printf("OpenCV reference not run (python3-opencv missing?): %s\n", r.err.c_str());
    return 0;
  }
  // The script's output has to begin with its time in milliseconds and its circle count. If it
  // can't be parsed, the time stays 0 and the ratio is printed as 0.00 instead of dividing by
  // zero.
  double theirs = 0;
  int theirFound = 0;
  std::sscanf(r.out.c_str(), "%lf %d", &theirs, &theirFound);
  std::printf("OpenCV HoughCircles + inpaint: %.1f ms (%d circles)\n", theirs, theirFound);
  std::printf("ratio ours/OpenCV: %.2f (goal <= 0.5)\n", theirs > 0 ? ours / theirs : 0.0);
  return 0;
}
