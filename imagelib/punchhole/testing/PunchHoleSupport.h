// Shared helpers of the punch-hole tests: generated pages in the library's
// layouts, the truth's hole list and box-buffer handling.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "punchhole/PHRModule.h"

namespace phrtest {

struct TruthHole {
  std::string shape;
  double cx, cy, w, h;
};

// Parses the generator's JSON list of {shape, cx, cy, w, h}.
inline std::vector<TruthHole> ParseHoles(const std::string &json) {
  std::vector<TruthHole> out;
  size_t at = 0;
  while ((at = json.find("{\"shape\":\"", at)) != std::string::npos) {
    TruthHole t;
    const size_t s = at + 10, e = json.find('"', s);
    t.shape = json.substr(s, e - s);
    if (std::sscanf(json.c_str() + e, "\",\"cx\":%lf,\"cy\":%lf,\"w\":%lf,\"h\":%lf", &t.cx, &t.cy, &t.w, &t.h) == 4)
      out.push_back(t);
    at = e;
  }
  return out;
}

// A generated page in mode 2, 4, 8 (R,G,B,x) or 16 (x,R,G,B).
struct TestPage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  int mode = 2;
  std::map<std::string, std::string> truth;
  int bpp() const { return mode == 2 ? 1 : mode == 4 ? 3 : 4; }
};

inline std::vector<uint8_t> ToMode(const qvpnm::Image &img, int mode) {
  if (mode == 2 || mode == 4) return img.data;
  std::vector<uint8_t> out(size_t(img.width) * img.height * 4);
  for (size_t i = 0; i < size_t(img.width) * img.height; ++i) {
    uint8_t *o = out.data() + i * 4;
    const int c0 = mode == 16 ? 1 : 0;
    for (int c = 0; c < 3; ++c) o[c0 + c] = img.data[i * 3 + size_t(c)];
    o[mode == 16 ? 0 : 3] = uint8_t(0x5A + i);  // alpha bytes a repair must keep
  }
  return out;
}

inline TestPage MakePage(std::map<std::string, std::string> args, int mode) {
  args["channels"] = mode == 2 ? "1" : "3";
  pagegen::Page p;
  std::string err;
  TestPage t;
  if (!pagegen::Generate("punchhole", pagegen::Args(args), &p, &err)) {
    ADD_FAILURE() << err;
    return t;
  }
  t.pixels = ToMode(p.image, mode);
  t.width = uint32_t(p.image.width);
  t.height = uint32_t(p.image.height);
  t.mode = mode;
  t.truth = p.truth;
  return t;
}

inline void FreeBoxes(PunchHoleBoxBuffer *b) {
  FreeMemory(b->square), FreeMemory(b->circle), FreeMemory(b->ellipse), FreeMemory(b->doublePunch);
  *b = PunchHoleBoxBuffer{};
}

// Box-buffer arrays from the library allocator, as a detection leaves them.
inline PunchHoleBoxBuffer NewBoxes() {
  PunchHoleBoxBuffer b{};
  b.square = static_cast<PunchHoleBox *>(AllocateMemory(nullptr, PHR_MAX_HOLES * sizeof(PunchHoleBox), 0));
  b.circle = static_cast<PunchHoleBox *>(AllocateMemory(nullptr, PHR_MAX_HOLES * sizeof(PunchHoleBox), 0));
  b.ellipse = static_cast<PunchHoleBox *>(AllocateMemory(nullptr, PHR_MAX_HOLES * sizeof(PunchHoleBox), 0));
  b.doublePunch = static_cast<DoublePunchBox *>(AllocateMemory(nullptr, PHR_MAX_HOLES * sizeof(DoublePunchBox), 0));
  return b;
}

}  // namespace phrtest
