// DeskewCrop of a generated A4 300-dpi colour page (7 degrees on a black
// plate), whole process: this program run again as "crop PAGE.ppm" on one
// thread and on all threads, beside the leptonica program (binarize,
// pixFindSkew, colour pixRotate) and "convert -deskew 40%" on the same page.
// Prints the median times and the ratios; the goals are at most 1.0 x the
// leptonica program on one thread and at most 0.1 s on eight threads.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/support/MedianTime.h"
#include "../../tests/support/RunTool.h"
#include "../../tests/support/TestFiles.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

int Crop(const char *path) {
  qvpnm::Image img;
  if (!qvpnm::Read(path, &img) || img.channels != 3) return 1;
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(img.width * 3);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.InImage.CurPages = 1;
  ni.InImage.BackgroundColor = 128;
  ni.OutImage.OutMode = NI_MODE_RGB;
  ni.OutImage.AutoCrop = 0x11;
  ni.OutImage.Rotate = 1;
  void *des = nullptr;
  long status = 0;
  DOCUMENTINFO info{};
  const long msg = DeskewCrop(img.data.data(), &des, &ni, &info, &status);
  std::printf("%ld %ux%u %.2f\n", msg, ni.OutImage.ImageWidth, ni.OutImage.ImageHeight, double(info.fSkewedAngle));
  FreeMemory(des);
  return msg == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  nDebugLevel = 0;
  if (argc == 3 && std::string(argv[1]) == "crop") return Crop(argv[2]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  pagegen::Page p;
  if (!pagegen::Generate("cdc_doc", pagegen::Args({{"paper", "A4"}, {"dpi", "300"}, {"channels", "3"},
                                                   {"plate", "black"}, {"angle", "7"}}),
                         &p)) {
    std::fprintf(stderr, "page generation failed\n");
    return 1;
  }
  qvtest::TempDir dir("qv_cdcbench");
  const std::string page = dir.file("page.ppm");
  qvpnm::Write(page, p.image);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  std::printf("page %dx%d, 300 dpi colour, 7 degrees on a black plate\n", p.image.width, p.image.height);
  std::string said;
  setenv("OMP_NUM_THREADS", "1", 1);
  const double one = qvtest::MedianProcessMs({self, "crop", page}, runs, &said);
  unsetenv("OMP_NUM_THREADS");
  const double all = qvtest::MedianProcessMs({self, "crop", page}, runs, nullptr);
  std::printf("DeskewCrop (message, size, angle): %s", said.c_str());
  std::printf("DeskewCrop, whole process: %.1f ms on one thread, %.1f ms on all threads (goal <= 100 ms on 8)\n",
              one, all);
#ifdef CDC_LEPT_PROGRAM
  setenv("OMP_NUM_THREADS", "1", 1);
  const double lept = qvtest::MedianProcessMs({CDC_LEPT_PROGRAM, page, dir.file("lept.ppm")}, runs, nullptr);
  if (lept > 0)
    std::printf("leptonica binarize + pixFindSkew + pixRotate: %.1f ms, ratio ours/leptonica %.2f (goal <= 1.0)\n",
                lept, one / lept);
#endif
  const double magick =
      qvtest::MedianProcessMs({"convert", page, "-deskew", "40%", dir.file("magick.ppm")}, runs);
  if (magick > 0)
    std::printf("convert -deskew 40%%: %.1f ms, ratio ours/ImageMagick %.2f\n", magick, one / magick);
  else
    std::printf("ImageMagick convert not run\n");
  return 0;
}
