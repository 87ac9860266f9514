// Punch-hole module paths that no export reaches: removal from a
// hole-candidate map and the quick dark-blob removal, on PNM pages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "punchhole/PHRModule.h"

namespace {

// Runs two punch-hole routines on pages read from disk and writes the result in the layout of the
// input page. floodFill and quick both take an optional dpi through option, print the routine's
// result code and, when it is zero, pass the returned buffer to save before freeing it. The
// fallback in option applies only when the key is absent: "dpi=" with no digits gives 0.
long option(const std::vector<std::string> &args, size_t from, const char *key, long fallback) {
  const std::string k = std::string(key) + "=";
  for (size_t i = from; i < args.size(); ++i)
    if (args[i].compare(0, k.size(), k) == 0) return std::strtol(args[i].c_str() + k.size(), nullptr, 10);
  return fallback;
}

// Header fields and size come from like, so data must hold at least like.data.size() bytes in the
// same row layout.
bool save(const std::string &path, const uint8_t *data, const qvpnm::Image &like) {
  qvpnm::Image out = like;
  std::memcpy(out.data.data(), data, out.data.size());
  return qvpnm::Write(path, out);
}

// punchhole-floodfill IN.pnm CANDIDATES.pgm OUT.pnm [dpi=200]
int floodFill(const std::vector<std::string> &args) {
  if (args.size() < 3) {
    std::fprintf(stderr, "punchhole-floodfill IN.pnm CANDIDATES.pgm OUT.pnm [dpi=200]\n");
    return 2;
  }
  qvpnm::Image img, cand;
  if (!pmtool::ReadPage(args[0], &img) || !pmtool::ReadPage(args[1], &cand)) return 1;
  // The map's own dimensions are not passed on to the removal call, so it has to match the page
  // pixel for pixel.
  if (img.bits != 8 || cand.bits != 8 || cand.channels != 1 || cand.width != img.width || cand.height != img.height) {
    std::fprintf(stderr, "needs an 8-bit page and a PGM map of its size\n");
    return 1;
  }
  const long dpi = option(args, 3, "dpi", 200);
  uint8_t *out = nullptr;
  // The struct points into img's pixels, so img must outlive the call.
  const PHRSourcePage page = {img.data.data(), uint32_t(img.width), uint32_t(img.height), uint16_t(dpi),
                              uint8_t(img.channels == 1 ? 2 : 4)};
  const PHRBackground noBed = {255, 255, 255};
  const int32_t defaultLevel = 50;  // the entries' middle sensitivity
  const int32_t rc = PHRPunchHoleRemovalFloodFill(page, cand.data.data(), noBed, defaultLevel, &out);
  std::printf("result=%d\n", rc);
  if (rc != 0) return 1;
  const bool ok = save(args[2], out, img);
  FreeMemory(out);
  return ok ? 0 : 1;
}

// punchhole-quick IN.pnm OUT.pnm [dpi=200]
int quick(const std::vector<std::string> &args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "punchhole-quick IN.pnm OUT.pnm [dpi=200]\n");
    return 2;
  }
  qvpnm::Image img;
  if (!pmtool::ReadPage(args[0], &img)) return 1;
  const long dpi = option(args, 2, "dpi", 200);
  // Work on a copy: the inversion must not touch img, which later serves as the layout for save.
  std::vector<uint8_t> src = img.data;
  if (img.bits == 1)
    for (uint8_t &b : src) b = uint8_t(~b);  // the library's bilevel pages: set bit white
  uint8_t *out = nullptr;
  const int32_t rc = FPHRMain(src.data(), img.width, img.height, int32_t(dpi), int32_t(dpi),
                              img.bits == 1 ? 1 : img.channels == 1 ? 2 : 4, 0, &out);
  std::printf("result=%d\n", rc);
  if (rc != 0) return 1;
  // Undo the inversion on the result: an untouched byte 0xF0 went in as 0x0F and comes back as
  // 0xF0. The loop relies on out having the input's packed size.
  if (img.bits == 1)
    for (size_t i = 0; i < img.data.size(); ++i) out[i] = uint8_t(~out[i]);
  const bool ok = save(args[1], out, img);
  FreeMemory(out);
  return ok ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("punchhole-floodfill", "IN.pnm CANDIDATES.pgm OUT.pnm [dpi=200]: repair the candidate regions",
                  floodFill);
QV_PMTOOL_COMMAND("punchhole-quick", "IN.pnm OUT.pnm [dpi=200]: fill dark holes in the margins", quick);
