// qv-punchhole detect|repair|remove IN.pnm [OUT.pnm] [--dpi N] [--bg R,G,B]
//   [--level L] [--mode 8|16]
// detect prints the boxes of each list; repair detects into a box buffer and
// repairs from it; remove does both in one call. Both write OUT.pnm.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PnmImage.h"
#include "core/PMMemory.h"
#include "punchhole/PHRModule.h"

namespace {

// Returns the exit status, so that callers can write "return usage()"; failures while working on a
// page exit with 1 instead.
int usage() {
  std::fprintf(stderr,
               "usage: qv-punchhole detect IN.pnm [--dpi N] [--bg R,G,B] [--level L] [--mode 8|16]\n"
               "       qv-punchhole repair|remove IN.pnm OUT.pnm [options]\n");
  return 2;
}

// The count line is printed even for an empty list, so a reader always finds name=0.
void printBoxes(const char *name, const PunchHoleBox *b, int32_t n) {
  std::printf("%s=%d\n", name, n);
  for (int32_t i = 0; i < n; ++i) std::printf("%s[%d]=%d,%d,%d,%d\n", name, i, b[i].left, b[i].top, b[i].right, b[i].bottom);
}

void printAll(const PunchHoleBoxBuffer &bb) {
  printBoxes("square", bb.square, bb.squareCount);
  printBoxes("circle", bb.circle, bb.circleCount);
  printBoxes("ellipse", bb.ellipse, bb.ellipseCount);
  std::printf("double=%d\n", bb.doubleCount);
  for (int32_t i = 0; i < bb.doubleCount; ++i) {
    const DoublePunchBox &d = bb.doublePunch[i];
    std::printf("double[%d]=%d,%d,%d,%d;%d,%d,%d,%d\n", i, d.first.left, d.first.top, d.first.right,
                d.first.bottom, d.second.left, d.second.top, d.second.right, d.second.bottom);
  }
}

// The page in the library's layout of the mode.
std::vector<uint8_t> toMode(const qvpnm::Image &img, int mode) {
  // Modes 2 and 4 use the PNM layout directly. The other two take four bytes per pixel: mode 8
  // puts the filler byte after R, G, B, and mode 16 puts it before them.
  if (mode == 2 || mode == 4) return img.data;
  std::vector<uint8_t> out(size_t(img.width) * img.height * 4);
  for (size_t i = 0; i < size_t(img.width) * img.height; ++i) {
    // In mode 16, pixel 1 has its filler 255 at byte 4 and its colours at bytes 5 to 7; in mode 8
    // the colours are at 4 to 6 and the filler at 7. The source is read three bytes per pixel, so
    // it must be RGB, which main checks first.
    uint8_t *o = out.data() + i * 4 + (mode == 16 ? 1 : 0);
    for (int c = 0; c < 3; ++c) o[c] = img.data[i * 3 + size_t(c)];
    out[i * 4 + (mode == 16 ? 0 : 3)] = 255;
  }
  return out;
}

// Inverse of toMode. The copy of the input page supplies size and kind, and its pixels are then
// all overwritten, dropping the filler byte.
qvpnm::Image fromMode(const uint8_t *p, const qvpnm::Image &like, int mode) {
  qvpnm::Image out = like;
  if (mode == 2 || mode == 4) {
    std::memcpy(out.data.data(), p, out.data.size());
    return out;
  }
  for (size_t i = 0; i < size_t(like.width) * like.height; ++i)
    for (int c = 0; c < 3; ++c) out.data[i * 3 + size_t(c)] = p[i * 4 + (mode == 16 ? 1 : 0) + size_t(c)];
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  std::vector<std::string> pos;
  // Mode 0 stands for "not given" and is replaced once the page's channel count is known.
  long dpi = 200, level = 50, mode = 0;
  int bg[3] = {255, 255, 255};
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // An option without a value, as the last argument, fails this test and falls through to the
    // '-' branch, which prints the usage.
    if ((a == "--dpi" || a == "--level" || a == "--mode" || a == "--bg") && i + 1 < argc) {
      const char *v = argv[++i];
      if (a == "--dpi") dpi = std::strtol(v, nullptr, 10);
      else if (a == "--level") level = std::strtol(v, nullptr, 10);
      else if (a == "--mode") mode = std::strtol(v, nullptr, 10);
      else if (std::sscanf(v, "%d,%d,%d", &bg[0], &bg[1], &bg[2]) != 3) return usage();
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      pos.push_back(a);
    }
  }
  const bool detectOnly = cmd == "detect";
  if ((!detectOnly && cmd != "repair" && cmd != "remove") || pos.size() != (detectOnly ? 1u : 2u)) return usage();
  // The library calls take the resolution as 16 bits, so larger values would be cut by the cast.
  if (dpi < 1 || dpi > 65535) return usage();
  // Clamped before the narrowing below: 300 becomes 255, where a bare cast to uint8_t would give
  // 44.
  for (int &c : bg) c = c < 0 ? 0 : c > 255 ? 255 : c;
  qvpnm::Image img;
  std::string err;
  // When the file parses but is 1-bit, err stays empty, and the message then names the kinds of
  // page needed.
  if (!qvpnm::Read(pos[0], &img, &err) || img.bits != 8) {
    std::fprintf(stderr, "%s: %s\n", pos[0].c_str(), err.empty() ? "needs a PGM or PPM page" : err.c_str());
    return 1;
  }
  if (mode == 0) mode = img.channels == 1 ? 2 : 4;
  // Gray pages go with mode 2 and RGB pages with the other three. This has to precede toMode,
  // which would read past the end of a gray page in mode 8 or 16.
  if ((img.channels == 1) != (mode == 2) || (mode != 2 && mode != 4 && mode != 8 && mode != 16)) return usage();
  const std::vector<uint8_t> src = toMode(img, int(mode));
  const uint8_t r = uint8_t(bg[0]), g = uint8_t(bg[1]), b = uint8_t(bg[2]);
  uint8_t *out = nullptr;
  int32_t rc;
  if (cmd == "remove") {
    rc = PHRPunchHoleRemoval(src.data(), uint32_t(img.width), uint32_t(img.height), uint16_t(dpi), uint8_t(mode), r,
                             g, b, int32_t(level), &out);
  } else {
    // Starts with null lists and zero counts, to be filled by the detection.
    PunchHoleBoxBuffer bb{};
    rc = PHRPunchHoleDetection(src.data(), uint32_t(img.width), uint32_t(img.height), uint16_t(dpi), uint8_t(mode),
                               r, g, b, int32_t(level), &bb);
    if (rc == 0) {
      printAll(bb);
      if (detectOnly) {
        // Detect has no further use for the lists after printing; on the repair path the same
        // buffer goes on to PHRPunchHoleRepair.
        FreeMemory(bb.square), FreeMemory(bb.circle), FreeMemory(bb.ellipse), FreeMemory(bb.doublePunch);
      } else {
        // Replaces the detection's result, so the result= line reports the repair.
        rc = PHRPunchHoleRepair(src.data(), uint32_t(img.width), uint32_t(img.height), uint16_t(dpi), uint8_t(mode),
                                PHRFillColor{r, g, b}, int32_t(level), &bb, &out);
      }
    }
  }
  std::printf("result=%d\n", rc);
  if (rc != 0) return 1;
  // Stays null for detect, which therefore writes no file.
  if (out) {
    const bool ok = qvpnm::Write(pos[1], fromMode(out, img, int(mode)));
    // fromMode made its own copy, and freeing before the check on ok covers the failed write as
    // well.
    FreeMemory(out);
    if (!ok) {
      std::fprintf(stderr, "%s: cannot write\n", pos[1].c_str());
      return 1;
    }
  }
  return 0;
}
