// Two-side merge of two generated A4 300-dpi colour sides (crop, deskew +-5 degrees, rear
// turned 180 degrees) on one thread, whole process: this program run again
// as "merge FRONT.ppm REAR.ppm", beside ImageMagick doing -deskew 40% of both
// sides, -rotate 180 of the rear and +append. Prints the median times and the
// ratio; the goal is at most 0.1 of ImageMagick's time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/support/MedianTime.h"
#include "../../tests/support/RunTool.h"
#include "../../tests/support/TestFiles.h"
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

int Merge(const char *front, const char *rear) {
  qvpnm::Image a, b;
  if (!qvpnm::Read(front, &a) || !qvpnm::Read(rear, &b) || a.channels != 3) return 1;
  if (a.width != b.width || a.height != b.height || b.channels != 3) return 1;  // one geometry for both
  m2sargs::MergeArgs m;
  m.Sides(a, b);
  m.lXResolution = m.lYResolution = 300;
  m.nDoCrop = 1, m.nDoDeskew = 1, m.nRearRotateAngle = 180;
  cdcRun();
  const long msg = m.Call();
  cdcStop();
  std::printf("%ld %ld %ldx%ld\n", msg, m.status, m.w, m.h);
  FreeMemory(m.dst);
  return msg == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  nDebugLevel = 0;
  if (argc == 4 && std::string(argv[1]) == "merge") return Merge(argv[2], argv[3]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  qvtest::TempDir dir("qv_mergebench");
  const std::string front = dir.file("front.ppm"), rear = dir.file("rear.ppm");
  for (int k = 0; k < 2; k++) {
    pagegen::Page p;
    if (!pagegen::Generate("cdc_doc", pagegen::Args({{"paper", "A4"}, {"dpi", "300"}, {"channels", "3"},
                                                     {"plate", "black"}, {"angle", k ? "-5" : "5"},
                                                     {"seed", k ? "2" : "1"}}),
                           &p)) {
      std::fprintf(stderr, "page generation failed\n");
      return 1;
    }
    qvpnm::Write(k ? rear : front, p.image);
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  std::string said;
  setenv("OMP_NUM_THREADS", "1", 1);
  const double ours = qvtest::MedianProcessMs({self, "merge", front, rear}, runs, &said);
  std::printf("m2sMergeTwoSides (message, status, size): %s", said.c_str());
  const double magick = qvtest::MedianProcessMs(
      {"convert", "(", front, "-deskew", "40%", ")", "(", rear, "-deskew", "40%", "-rotate", "180", ")", "+append",
       dir.file("magick.ppm")},
      runs);
  unsetenv("OMP_NUM_THREADS");
  std::printf("m2sMergeTwoSides, whole process, one thread: %.1f ms\n", ours);
  if (magick > 0)
    std::printf("convert -deskew 40%% x2, -rotate 180, +append: %.1f ms, ratio ours/ImageMagick %.3f (goal <= 0.1)\n",
                magick, ours / magick);
  else
    std::printf("ImageMagick convert not run\n");
  return ours > 0 ? 0 : 1;
}
