// DeskewCrop of generated A4 300-dpi colour and gray pages (7 degrees on a
// black plate), whole process: this program run again as "crop PAGE" on one
// thread and on all threads, beside the leptonica program (binarize,
// pixFindSkew, pixRotate of the page) and "convert -deskew 40%" on the same
// page. Prints the median times and the ratios; the goals are at most 1.0 x
// the leptonica program on one thread and at most 0.1 s on eight threads.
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
#include "../support/ScratchDir.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

int Crop(const char *path) {
  qvpnm::Image img;
  if (!qvpnm::Read(path, &img) || (img.channels != 3 && img.channels != 1)) return 1;
  const bool colour = img.channels == 3;
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = colour ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = colour ? 24 : 8;
  ni.InImage.SamplePerPixel = colour ? 3 : 1;
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(img.width * img.channels);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.InImage.CurPages = 1;
  ni.InImage.BackgroundColor = 128;
  ni.OutImage.OutMode = colour ? NI_MODE_RGB : NI_MODE_GRAY;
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

// One page through every program; `kind` names it in the lines printed.
void Compare(const char *self, const std::string &page, const benchsupport::ScratchDir &dir, const char *kind, int runs) {
  std::string said;
  setenv("OMP_NUM_THREADS", "1", 1);
  const double one = qvtest::MedianProcessMs({self, "crop", page}, runs, &said);
  unsetenv("OMP_NUM_THREADS");
  const double all = qvtest::MedianProcessMs({self, "crop", page}, runs, nullptr);
  std::printf("%s DeskewCrop (message, size, angle): %s", kind, said.c_str());
  std::printf("%s DeskewCrop, whole process: %.1f ms on one thread, %.1f ms on all threads (goal <= 100 ms on 8)\n",
              kind, one, all);
#ifdef CDC_LEPT_PROGRAM
  setenv("OMP_NUM_THREADS", "1", 1);
  const double lept = qvtest::MedianProcessMs({CDC_LEPT_PROGRAM, page, dir.file("lept.pnm")}, runs, nullptr);
  unsetenv("OMP_NUM_THREADS");
  if (lept > 0)
    std::printf("%s leptonica binarize + pixFindSkew + pixRotate: %.1f ms, ratio ours/leptonica %.2f (goal <= 1.0)\n",
                kind, lept, one / lept);
#endif
  const double magick =
      qvtest::MedianProcessMs({"convert", page, "-deskew", "40%", dir.file("magick.pnm")}, runs);
  if (magick > 0)
    std::printf("%s convert -deskew 40%%: %.1f ms, ratio ours/ImageMagick %.2f\n", kind, magick, one / magick);
  else
    std::printf("ImageMagick convert not run\n");
}

}  // namespace

int main(int argc, char **argv) {
  nDebugLevel = 0;
  if (argc == 3 && std::string(argv[1]) == "crop") return Crop(argv[2]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  benchsupport::ScratchDir dir("qv_cdcbench");
  for (const char *channels : {"3", "1"}) {
    const bool colour = channels[0] == '3';
    pagegen::Page p;
    if (!pagegen::Generate("cdc_doc", pagegen::Args({{"paper", "A4"}, {"dpi", "300"}, {"channels", channels},
                                                     {"plate", "black"}, {"angle", "7"}}),
                           &p)) {
      std::fprintf(stderr, "page generation failed\n");
      return 1;
    }
    const std::string page = dir.file(colour ? "page.ppm" : "page.pgm");
    qvpnm::Write(page, p.image);
    std::printf("page %dx%d, 300 dpi %s, 7 degrees on a black plate\n", p.image.width, p.image.height,
                colour ? "colour" : "gray");
    Compare(self, page, dir, colour ? "colour" : "gray", runs);
  }
  return 0;
}
