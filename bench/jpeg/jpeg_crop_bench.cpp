// JpegCropEx on an A4 300-dpi colour JPEG (crop, deskew, JPEG output), whole
// process on one thread, beside the same work done by outside programs: djpeg,
// the leptonica deskew program of the crop benchmark, and cjpeg, each a whole
// process on the same page. Prints the median times and the ratio (goal <= 1.0).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/MedianTime.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "../support/ScratchDir.h"
#include "PageGen.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGJpeg.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::vector<uint8_t> d;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return d;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  std::fclose(f);
  return d;
}

// The measured run: one JpegCropEx of the JPEG page, written out.
int Crop(const char *in, const char *out) {
  std::vector<uint8_t> j = ReadAll(in);
  JpgHeaderFacts page = {};
  long st = 0;
  if (jpgGetJFIFImageInfo(j.data(), j.size(), &page, &st) != 0) return 1;
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = 0x80 | NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = static_cast<uint32_t>(page.width);
  ni.InImage.Line = static_cast<uint32_t>(page.height);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.InImage.CurPages = 1;
  ni.InImage.BackgroundColor = 128;
  ni.OutImage.OutMode = NI_MODE_RGB;
  ni.OutImage.AutoCrop = 0x11;
  ni.OutImage.Rotate = 1;
  ni.OutImage.Color.Compression = 2;
  ni.OutImage.Color.JPEGQuality = 0x0C;
  void *des = nullptr;
  unsigned long size = 0;
  long lines = 0;
  DOCUMENTINFO info{};
  const long msg = JpegCropEx(j.data(), &des, &ni, &info, &size, &st, j.size(), &lines);
  FILE *f = msg == 0 ? std::fopen(out, "wb") : nullptr;
  const bool ok = f && std::fwrite(des, 1, size, f) == size;
  if (f) std::fclose(f);
  std::printf("%ld/%ld %ldx%ld %.2f\n", msg, st, static_cast<long>(ni.OutImage.ImageWidth), lines,
              static_cast<double>(info.fSkewedAngle));
  FreeMemory(des);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  nDebugLevel = 0;
  if (argc == 4 && std::string(argv[1]) == "crop") return Crop(argv[2], argv[3]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  pagegen::Page p;
  if (!pagegen::Generate("cdc_doc", pagegen::Args({{"paper", "A4"}, {"dpi", "300"}, {"channels", "3"},
                                                   {"plate", "black"}, {"angle", "7"}}),
                         &p)) {
    std::fprintf(stderr, "page generation failed\n");
    return 1;
  }
  benchsupport::ScratchDir dir("qv_jpegcropbench");
  const std::string ppm = dir.file("page.ppm"), jpg = dir.file("page.jpg");
  qvpnm::Write(ppm, p.image);
  if (qvtest::runTool({"cjpeg", "-quality", "85", "-outfile", jpg, ppm}, 600).status != 0) {
    std::fprintf(stderr, "cjpeg failed\n");
    return 1;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  setenv("OMP_NUM_THREADS", "1", 1);
  std::printf("page %dx%d, 300 dpi colour JPEG, 7 degrees on a black plate, one thread\n", p.image.width,
              p.image.height);
  std::string said;
  const double ours = qvtest::MedianProcessMs({self, "crop", jpg, dir.file("out.jpg")}, runs, &said);
  std::printf("JpegCropEx (message/status, size, angle): %s", said.c_str());
  const double dj = qvtest::MedianProcessMs({"djpeg", "-outfile", dir.file("dec.ppm"), jpg}, runs, nullptr);
  double lept = 0;
#ifdef CDC_LEPT_PROGRAM
  lept = qvtest::MedianProcessMs({CDC_LEPT_PROGRAM, dir.file("dec.ppm"), dir.file("lept.ppm")}, runs, nullptr);
#endif
  const double cj =
      lept > 0 ? qvtest::MedianProcessMs({"cjpeg", "-outfile", dir.file("lept.jpg"), dir.file("lept.ppm")}, runs)
               : -1;
  std::printf("JpegCropEx, whole process: %.1f ms\n", ours);
  if (dj > 0 && lept > 0 && cj > 0)
    std::printf("djpeg %.1f + leptonica deskew %.1f + cjpeg %.1f = %.1f ms, ratio ours/outside %.2f (goal <= 1.0)\n",
                dj, lept, cj, dj + lept + cj, ours / (dj + lept + cj));
  else
    std::printf("outside programs not run (djpeg %.1f, leptonica %.1f, cjpeg %.1f)\n", dj, lept, cj);
  return 0;
}
