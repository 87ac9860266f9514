// Reading the zone of a 300 dpi passport data page (gray, one thread) beside
// `tesseract` (Debian's tesseract-ocr, English data, one thread, the zone's
// alphabet) on the zone strip that ImageMagick cuts from the same page, the
// whole process. Prints median times
// and the ratio; the goal is at most 1.0.
#include <cstdio>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "PageGen.h"
#include "core/PMSettings.h"
#include "recognition/MRDDatabase.h"
#include "recognition/MRDForms.h"
#include "support/MedianTime.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "../support/ScratchDir.h"

int main() {
#ifdef _OPENMP
  omp_set_num_threads(1);
#endif
  pagegen::Page page;
  std::string err;
  if (!pagegen::Generate("mrz_page",
                         pagegen::Args({{"kind", "td3"},
                                        {"dpi", "300"},
                                        {"line1", "P<NLDERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<"},
                                        {"line2", "L898902C36NLD7408122F1204159ZE184226B<<<<<10"}}),
                         &page, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  SetPixmendINIPath(QV_SOURCE_DIR "/imagelib/recognition/data");
  if (MRTDReaderInitialize() != 0) {
    std::fprintf(stderr, "no classifier database\n");
    return 1;
  }
  const qvpnm::Image &img = page.image;
  int rc = 0, form = 0;
  const double ours = qvtest::MedianMs(7, [&] {
    MRDResult r{};
    rc = MRDDetect(img.data.data(), img.width, img.height, 300, 2, &r);
    form = r.formCode;
    MRDFreeMemory(&r);
  });
  MRTDReaderTerminal();
  std::printf("zone reading, %dx%d at 300 dpi (result %d, form %d): %8.2f ms\n", img.width, img.height, rc, form, ours);
  for (const char *tool : {"tesseract", "convert"})
    if (!qvtest::haveTool(tool)) {
      std::printf("%s missing: no tesseract comparison\n", tool);
      return 0;
    }
  benchsupport::ScratchDir dir("mrz_bench");
  const std::string full = dir.file("page.pgm"), strip = dir.file("strip.pgm");
  // The bottom 15% holds the two zone lines.
  if (!qvpnm::Write(full, img) ||
      qvtest::runTool({"convert", full, "-gravity", "South", "-crop", "100%x15%+0+0", "+repage", strip}).status != 0) {
    std::printf("could not cut the zone strip\n");
    return 1;
  }
  std::string text;
  // One thread and the zone's alphabet, as our reader has.
  const double tess = qvtest::MedianMs(3, [&] {
    text = qvtest::runTool({"/usr/bin/env", "OMP_THREAD_LIMIT=1", "tesseract", strip, "stdout", "-l", "eng", "--psm",
                            "6", "-c", "tessedit_char_whitelist=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<"},
                           120)
               .out;
  });
  std::printf("tesseract on the strip (%zu characters read):          %8.2f ms\n", text.size(), tess);
  std::printf("ratio zone reading / tesseract: %.3f (goal <= 1.0)\n", ours / tess);
  return 0;
}
