// Colour registration: colour fringes along dark or light detail, left by
// channels that are not exactly on top of each other, are grayed. One pass,
// line by line, left to right: decisions read output pixels written before.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "color/FCleanup.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

struct Px {
  int v[3];                             // R, G, B levels 0-255
  int operator[](int i) const { return v[i]; }
};

bool All(const Px &x, bool (*test)(int)) { return test(x[0]) && test(x[1]) && test(x[2]); }
bool Black(const Px &x) { return All(x, [](int v) { return v <= 31; }); }
bool Deep(const Px &x) { return All(x, [](int v) { return v <= 47; }); }
bool Dark(const Px &x) { return All(x, [](int v) { return v <= 63; }); }
bool Light(const Px &x) { return All(x, [](int v) { return v >= 148; }); }
bool White(const Px &x) { return All(x, [](int v) { return v >= 165; }); }
bool Mid(const Px &x) { return !Light(x) && !Dark(x); }
bool Neutral(const Px &x) { return x[0] == x[1] && x[1] == x[2]; }
bool Flat(const Px &x) { return x[0] - x[1] <= 25 && x[0] - x[2] <= 25 && x[1] - x[2] <= 25; }
int GrayOf(const Px &x) { return (2 * x[0] + 5 * x[1] + x[2]) / 8; }

// The tests for one dominant channel; lower < upper are the other two.
struct Channel {
  int dominant;  // index of the strongest channel (0..2)
  int lower;     // index of the lower of the other two channels
  int upper;     // index of the higher of the other two channels
  bool Strong(const Px &x) const { return x[dominant] - x[lower] > 25 && x[dominant] - x[upper] > 25; }
  bool Weak(const Px &x, int t) const { return x[lower] - x[dominant] > t || x[upper] - x[dominant] > t; }
  bool Top(const Px &x) const { return x[dominant] >= x[lower] && x[dominant] >= x[upper]; }
};

struct Neighbours {
  Px P, N, S, W, E, SW, SE;                            // source
  Px ON, ONW, ONE, ONWW, ONNW, ONN, ONNE, OWW, OW;  // output
};

bool Replace(const Neighbours &n, const Channel &ch) {
  if (ch.Strong(n.N) || ch.Strong(n.S)) {
    if (Deep(n.W) && (White(n.E) || Deep(n.E) || ch.Weak(n.E, 10))) return true;
    if (Deep(n.E) && (White(n.W) || ch.Weak(n.W, 10))) return true;
    if (White(n.W) && White(n.E)) return true;
    return (Black(n.OW) || Black(n.E)) && n.P[0] < 128 && n.P[1] < 128 && n.P[2] < 128;
  }
  const bool rising = n.P[ch.lower] < n.P[ch.upper];
  auto matches = [&](const Px &x) { return ch.Top(x) && (rising ? x[ch.lower] <= x[ch.upper] : x[ch.lower] >= x[ch.upper]); };
  auto nearly = [&](const Px &x) { return ch.Top(x) && (rising ? x[ch.lower] <= x[ch.upper] + 10 : x[ch.upper] <= x[ch.lower] + 10); };
  // Step 1.
  if ((ch.Weak(n.N, 25) || ch.Weak(n.S, 25)) && (Light(n.ON) || Dark(n.ON))) {
    const bool darkAround = Dark(n.ONW) || Dark(n.ONE) || Dark(n.W) || Dark(n.E) || Dark(n.SW) || Dark(n.SE);
    if (!(Mid(n.S) && !darkAround)) return true;
  }
  // Steps 2 and 3.
  if (Light(n.W) || Dark(n.W) || ch.Weak(n.W, 48)) {
    const bool darkAround = Dark(n.ONW) || Dark(n.ON) || Dark(n.ONE) || Dark(n.SW) || Dark(n.S) || Dark(n.SE);
    if (!(Mid(n.E) && !darkAround)) return true;
  }
  // Step 4.
  auto edgeLike = [&](const Px &x) { return ch.Weak(x, 25) || Dark(x) || White(x); };
  if (edgeLike(n.N) && edgeLike(n.S)) return true;
  // Step 5.
  if (ch.Weak(n.W, 48)) {
    auto near = [&](int x, int limit) {
      return std::abs(n.W[x] - n.P[x]) <= limit && std::abs(n.E[x] - n.P[x]) <= limit;
    };
    const bool alike = near(ch.dominant, 25) && near(ch.lower, 26) && near(ch.upper, 26);
    if (!alike && ch.Weak(n.E, 48)) return true;
  }
  // Step 6.
  if ((!matches(n.N) || Dark(n.ON)) && Flat(n.N)) return true;
  if ((!matches(n.S) || Dark(n.S)) && Flat(n.S)) return true;
  if ((!matches(n.W) || Dark(n.W)) && Flat(n.W)) return true;
  if ((!matches(n.E) || Dark(n.E)) && Flat(n.E)) return true;
  // Step 7.
  if (nearly(n.N) || std::abs(n.N[ch.dominant] - n.P[ch.dominant]) <= 20 || nearly(n.S) || std::abs(n.S[ch.dominant] - n.P[ch.dominant]) <= 20) return false;
  return true;
}

class Page {
 public:
  Page(const uint8_t *src, uint8_t *out, int64_t bpl, int bpp, int offset)
      : src_(src), out_(out), bpl_(bpl), bpp_(bpp), offset_(offset) {}
  Px In(int64_t k, int64_t l) const { return Read(src_, k, l); }
  Px Out(int64_t k, int64_t l) const { return Read(out_, k, l); }
  void SetGray(int64_t k, int64_t l, int g) {
    uint8_t *p = out_ + k * bpl_ + l * bpp_ + offset_;
    p[0] = p[1] = p[2] = uint8_t(g);
  }

 private:
  Px Read(const uint8_t *base, int64_t k, int64_t l) const {
    const uint8_t *p = base + k * bpl_ + l * bpp_ + offset_;
    return Px{{p[0], p[1], p[2]}};
  }
  const uint8_t *src_;                  // the page as it came
  uint8_t *out_;                        // the corrected page
  int64_t bpl_;                         // bytes per line
  int bpp_, offset_;                    // bytes per pixel, byte of R in a pixel
};

void Pass(Page &page, int64_t lines, int64_t pixels) {
  static const Channel channels[3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
  for (int64_t k = 2; k <= lines - 3; ++k)
    for (int64_t l = 2; l <= pixels - 3; ++l) {
      Neighbours n;
      n.P = page.In(k, l);
      n.N = page.In(k - 1, l), n.S = page.In(k + 1, l), n.W = page.In(k, l - 1), n.E = page.In(k, l + 1);
      n.SW = page.In(k + 1, l - 1), n.SE = page.In(k + 1, l + 1);
      n.ON = page.Out(k - 1, l), n.ONW = page.Out(k - 1, l - 1), n.ONE = page.Out(k - 1, l + 1);
      n.ONWW = page.Out(k - 1, l - 2), n.ONNW = page.Out(k - 2, l - 1), n.ONN = page.Out(k - 2, l);
      n.ONNE = page.Out(k - 2, l + 1), n.OWW = page.Out(k, l - 2), n.OW = page.Out(k, l - 1);
      const int top = std::max({n.P[0], n.P[1], n.P[2]});
      bool replace = false;
      for (const Channel &ch : channels)
        if (n.P[ch.dominant] == top && Replace(n, ch)) replace = true;
      if (!replace) continue;  // the output already holds P
      page.SetGray(k, l, GrayOf(n.P));
      if (n.ONW[0] != n.ONW[1] && n.ONW[0] != n.ONW[2]) {
        int quiet = 0;
        for (const Px *x : {&n.ONNW, &n.ONN, &n.ONNE, &n.ONWW, &n.ON, &n.OWW, &n.OW})
          quiet += Neutral(*x) && (*x)[0] < 147;
        if (quiet >= 3) page.SetGray(k - 1, l - 1, GrayOf(n.ONW));
      }
    }
}

}  // namespace

long DoColorRegistration(const uint8_t *pSrc, uint8_t **pDes, NIDATA *pNi, long reserved, long *pStatus) {
  if (const auto d = DoColorRegistrationDouble().get()) return d(pSrc, pDes, pNi, reserved, pStatus);
  (void)reserved;
  MDBG(1, "", "", "%d : [%s:%d] ColorRegistration in\n", 0, "ColorRegistration", __LINE__);
  if (!pSrc || !pDes || !pNi) {
    if (pStatus) *pStatus = SS_ILLEGALDATA;
    return ERR_BADVALUE;
  }
  MDBG(1, "", "", "%d : [%s:%d]\t\t*pDes=%p\n", 0, "ColorRegistration", __LINE__, static_cast<void *>(*pDes));
  const NIINIMAGE &in = pNi->InImage;
  const int bpp = in.BitsPerPixel == 32 ? 4 : 3;
  // 32-bit pages: ARGB puts the colour bytes after the alpha byte.
  const int offset = bpp == 4 && (in.ScanMode & NI_MODE_MASK) == NI_MODE_ARGB ? 1 : 0;
  const int64_t bpl = in.BytesPerLine, lines = in.Line;
  const int64_t pixels = std::min<int64_t>(in.Pixel, bpl / bpp);  // whole pixels inside a line
  const uint64_t bytes = uint64_t(bpl) * uint64_t(lines);
  uint8_t *out = static_cast<uint8_t *>(AllocateMemory64(nullptr, std::max<uint64_t>(bytes, 1), 0));
  if (!out) {
    if (pStatus) *pStatus = SS_LOWMEMORY;
    MDBG(1, "", "", "%d : [%s:%d] ColorRegistration out - SS_LOWMEMORY\n", 0, "ColorRegistration", __LINE__);
    return ERR_LOWMEMORY;
  }
  // The whole page first: every output pixel a decision reads is final or
  // already decided, so this equals copying the borders as the pass goes.
  std::memcpy(out, pSrc, size_t(bytes));
  Page page(pSrc, out, bpl, bpp, offset);
  Pass(page, lines, pixels);
  if (*pDes) {
    std::memcpy(*pDes, out, size_t(bytes));
    FreeMemory(out);
    out = *pDes;
  } else {
    *pDes = out;
  }
  pNi->OutImage.ImageWidth = in.Pixel;
  pNi->OutImage.ImageHeight = in.Line;
  MDBG(1, "", "", "%d : [%s:%d] ColorRegistration out - Success\n", 0, "ColorRegistration", __LINE__);
  if (bpp == 3)
    MDBG_IMG(1, out, int(std::min<int64_t>(in.Pixel, 0x7FFFFFFF)), int(std::min<int64_t>(lines, 0x7FFFFFFF)),
             int(std::min<int64_t>(bpl, 0x7FFFFFFF)), 4, in.XRes, in.YRes, "colorregistration.tif");
  return 0;
}
