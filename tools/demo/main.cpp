// qv-demo OUTPUT-FOLDER: runs the package's main job on built-in sample input.
// Today: generates a page, dumps it through the image library's debug TIFF
// writer, shows that tiffinfo reads it, and reads it back.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/RunTool.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMTiff.h"

namespace {

constexpr int kDpi = 200;
constexpr int kWidth = 1700, kLines = 2200;  // letter size at 200 dpi

// A gray page: white paper, a gradient band, a frame and lines of "text" blocks.
std::vector<uint8_t> generatePage() {
  std::vector<uint8_t> page(static_cast<size_t>(kWidth) * kLines, 250);
  for (int y = 0; y < kLines; ++y) {
    uint8_t *row = page.data() + static_cast<size_t>(y) * kWidth;
    for (int x = 0; x < kWidth; ++x) {
      if (y >= 100 && y < 220) row[x] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
      if (x < 40 || x >= kWidth - 40 || y < 40 || y >= kLines - 40) row[x] = 20;
      const int line = (y - 300) / 60, inLine = (y - 300) % 60;
      if (y >= 300 && line < 30 && inLine < 30 && x >= 120 && x < kWidth - 120) {
        const int word = (x - 120 + line * 37) % 180;
        if (word < 150 && ((x / 6 + y / 5 + line) % 3 != 0)) row[x] = 30;
      }
    }
  }
  return page;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  if (mkdir(out.c_str(), 0700) != 0 && errno != EEXIST) {
    fprintf(stderr, "cannot create %s: %s\n", out.c_str(), strerror(errno));
    return 1;
  }
  if (out.size() >= sizeof DebugPath) {
    fprintf(stderr, "output folder name too long\n");
    return 1;
  }

  // Debug images on, log level 3; the library writes into the output folder.
  DebugVarInitilize(PM_DBG_IMAGES | 3, out.c_str());
  const std::vector<uint8_t> page = generatePage();
  const char *name = "PMDemo_0001_pSrc.tif";
  PMLOG(0x80000001, "In: generated page %dx%d at %d dpi\n", kWidth, kLines, kDpi);
  MDBG_IMG(0, page.data(), kWidth, kLines, kWidth, NI_MODE_GRAY, kDpi, kDpi, name);
  const std::string tiff = out + "/" + name;
  printf("wrote %s\n", tiff.c_str());

  if (!qvtool::haveTool("tiffinfo")) {
    fprintf(stderr, "tiffinfo is missing (scripts/install-deps installs libtiff-tools)\n");
    return 1;
  }
  const qvtool::ToolResult info = qvtool::runTool({"tiffinfo", tiff});
  printf("$ tiffinfo %s\n%s", tiff.c_str(), info.out.c_str());
  if (!info.err.empty()) fprintf(stderr, "%s", info.err.c_str());
  if (info.status != 0 || !info.err.empty()) {
    fprintf(stderr, "tiffinfo did not read the page cleanly\n");
    return 1;
  }

  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  uint8_t *back = nullptr;
  if (ReadTiffFile(tiff.c_str(), &ni, &back) != 0) {
    fprintf(stderr, "the library cannot read its own dump back\n");
    return 1;
  }
  const bool same = ni.InImage.Pixel == kWidth && ni.InImage.Line == kLines &&
                    memcmp(back, page.data(), page.size()) == 0;
  FreeMemory(back);
  PMLOG(0x80000001, "Out: read back %s\n", same ? "identical" : "different");
  printf("read back: %s\n", same ? "identical pixels" : "DIFFERENT pixels");
  printf("log: %s/DebugLog.Log\n", out.c_str());
  return same ? 0 : 1;
}
