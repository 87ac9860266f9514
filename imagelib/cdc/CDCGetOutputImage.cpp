// Output image of one strip: every output pixel is traced back through the
// rotation to the source (11-bit fixed point) and interpolated bilinearly
// (7-bit weights); what falls outside the scanned lines gets the fill colour.
#include "cdc/CDCOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bgp/BGPModule.h"
#include "cdc/CDCBuffer.h"
#include "cdc/CDCFourBytes.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCMaskAvx2.h"
#include "cdc/CDCMaskCodes.h"
#include "cdc/CDCOutMask.h"
#include "cdc/CDCResample.h"
#include "core/PMAngle.h"
#include "core/PMLuma.h"
#include "core/PMTeam.h"
#include "core/PMWorkers.h"

namespace {

// The output's luminance for the backing test: weights in 2048ths.
constexpr int kLumWeightR = 612, kLumWeightG = 1202, kLumWeightB = 233;
constexpr int kLumShift = 11;

struct Lum {
  int r[256], g[256], b[256];  // luminance weight times each level 0-255, per channel
  Lum() {
    for (int v = 0; v < 256; v++) r[v] = kLumWeightR * v, g[v] = kLumWeightG * v, b[v] = kLumWeightB * v;
  }
  int operator()(int R, int G, int B) const { return (r[R] + g[G] + b[B]) >> kLumShift; }
};
const Lum &LumTable() {
  static const Lum t;
  return t;
}

uint8_t GrayOf(int r, int g, int b) {
  return uint8_t(std::clamp(int(kLumaBt601Float.Of(r, g, b) + 0.5), 0, 255));
}

bool Overlaps(const uint8_t *a, uint64_t aLen, const uint8_t *b, uint64_t bLen) {
  const uintptr_t a0 = uintptr_t(a), b0 = uintptr_t(b);
  return a0 < b0 + bLen && b0 < a0 + aLen;
}

// Everything the pixel loop reads, fixed before the loop starts.
struct Geometry {
  int W, E, HN;      // source width, lines above, lines below line 0 (H + N)
  int Ks, Kc;        // rotation, 11 fraction bits
  int iBeg, iEnd, jBeg, jEnd;     // the crop box in the deskewed image: rows [iBeg, iEnd), columns [jBeg, jEnd)
  int rot, outW, outH;            // output turn, degrees; output pixels, lines
  const uint8_t *const *lines;    // indexed from -E, H + N + 1 entries after
  const uint8_t *const *irLines;  // same
  const uint16_t *pos;            // column table, padded both sides
  bool plainColumns;              // pos[c] == c on [0, W): no bad-pixel map
  const uint8_t *calRef;          // line levels indexed by source line
  int calRefLo;                   // lowest line the level table covers
  const uint8_t *calCur;          // column levels
  int bits;                       // bits a sample
  // Samples a pixel, R G B offsets (source, output); the output's fourth sample.
  int srcCh, dstCh, srcOff[4], dstOff[4], dstExtra;
  int blackBg, bgVal, bgDiff;  // flag: black backing; its level 0-255; luminance step from it
};

// Output line and column of window position (u, v).
inline void Place(const Geometry &g, int u, int v, int *line, int *col) {
  switch (g.rot) {
    case 90: *line = v, *col = g.outW - 1 - u; break;
    case 180: *line = g.outH - 1 - u, *col = g.outW - 1 - v; break;
    case 270: *line = g.outH - 1 - v, *col = u; break;
    default: *line = u, *col = v; break;
  }
}

inline bool Outside(const Geometry &g, int64_t xf, int64_t yf) {
  const int64_t x = xf >> 11, y = yf >> 11;
  return xf < 0 || x >= g.W || y < -g.E || y >= g.HN;
}

inline int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Narrows [*lo, *hi) to the j with L <= a + b * j < U (empty: *hi == *lo).
inline void Narrow(int64_t a, int64_t b, int64_t L, int64_t U, int64_t *lo, int64_t *hi) {
  if (b > 0) {
    *lo = std::max(*lo, -FloorDiv(a - L, b));
    *hi = std::min(*hi, -FloorDiv(a - U, b));
  } else if (b < 0) {
    *lo = std::max(*lo, FloorDiv(a - U, -b) + 1);
    *hi = std::min(*hi, FloorDiv(a - L, -b) + 1);
  } else if (a < L || a >= U) {
    *hi = *lo;
  }
  if (*hi < *lo) *hi = *lo;
}

inline void PutFill(const Geometry &g, uint8_t *px, const uint8_t *fill) {
  if (g.dstCh == 1) {
    px[0] = fill[0];
  } else {
    for (int k = 0; k < 3; k++) px[g.dstOff[k]] = fill[k];
    if (g.dstCh == 4) px[g.dstExtra] = 0;
  }
}

// count fill pixels from px on, one window column (step bytes) apart. Along
// an output row they are one stretch of bytes: one pixel, copied doubling.
void FillRun(const Geometry &g, uint8_t *px, int64_t count, int64_t step, const uint8_t *fill) {
  if (count <= 0) return;
  if (step != g.dstCh && step != -g.dstCh) {
    for (int64_t j = 0; j < count; j++) PutFill(g, px + j * step, fill);
    return;
  }
  if (step < 0) px += (count - 1) * step;
  const int64_t bytes = count * g.dstCh;
  PutFill(g, px, fill);
  for (int64_t done = g.dstCh; done < bytes;) {
    const int64_t n = std::min(done, bytes - done);
    std::memcpy(px + done, px, size_t(n));
    done += n;
  }
}

struct OutputSteps {
  int64_t dst, mask, ir;  // bytes from one window column to the next: output, mask, infrared
};

// What the resampling of one run reads besides the geometry.
struct Run {
  const Geometry *g;          // the pixel loop's geometry
  const Lum *lum;             // luminance weight tables
  const CDCOutputHook *hook;  // the caller's hook, or null
  const uint8_t *fill;        // padding colour, three levels
  uint8_t *mask;              // the output mask, or null
  uint8_t *ir;  // infrared output, or null
  OutputSteps step;   // bytes from one window column to the next
};

// Window columns [ja, jb) of window line i, all inside the scanned lines; px,
// at and irAt are the first column's output pixel, mask and infrared offsets.
// CH source channels (1, 3 or 4); CAL: the level table holds a level. Returns 1 when a
// pixel was padded as background.
template <int CH, bool CAL>
int Inside(const Run &r, int i, int ja, int jb, uint8_t *px, int64_t at, int64_t irAt) {
  const Geometry &g = *r.g;
  const Lum &lum = *r.lum;
  // locals: byte stores may alias the records, so the per-pixel steps and line table are read once
  const int64_t Kc = g.Kc, Ks = g.Ks;
  const uint8_t *const *const lines = g.lines;
  const int srcOff[3] = {g.srcOff[0], g.srcOff[1], g.srcOff[2]};
  const int dstOff[3] = {g.dstOff[0], g.dstOff[1], g.dstOff[2]};
  const bool blackBg = g.blackBg != 0;
  int padded = 0;
  int64_t xf = int64_t(ja) * Kc - int64_t(i) * Ks;
  int64_t yf = int64_t(ja) * Ks + int64_t(i) * g.Kc;
  for (int j = ja; j < jb; j++, xf += Kc, yf += Ks, px += r.step.dst, at += r.step.mask, irAt += r.step.ir) {
    const int x = int(xf >> 11), y = int(yf >> 11);
    if (r.ir) r.ir[irAt] = g.irLines[y][x];
    if (r.hook && r.hook->IsBackground(x, y)) {
      PutFill(g, px, r.fill);
      padded = 1;
      continue;
    }
    const int fx = int((xf >> 4) - 128 * int64_t(x)), fy = int((yf >> 4) - 128 * int64_t(y));
    const int c0 = g.pos[x] * CH, c1 = g.pos[x + 1] * CH;
    const uint8_t *L0 = lines[y], *L1 = lines[y + 1];
    const int wx0 = 128 - fx, wy0 = 128 - fy;
    auto sample = [&](int off) {
      return ((L0[c0 + off] * wx0 + L0[c1 + off] * fx) * wy0 + (L1[c0 + off] * wx0 + L1[c1 + off] * fx) * fy) >>
             14;
    };
    int s[3];
    if (CH == 1) {
      s[0] = sample(0);
    } else {
      for (int k = 0; k < 3; k++) s[k] = sample(srcOff[k]);
    }
    // Calibration-line correction.
    if (CAL) {
      const int ly = int(std::clamp<int64_t>((yf + 1024) >> 11, g.calRefLo, g.HN - 1));
      const int level = g.calRef[ly];
      if (level) {
        const int cx = int(std::min<int64_t>((xf + 1024) >> 11, g.W));
        int sh = g.calCur[g.pos[cx]];
        bool apply = sh != 0;
        if (apply && (level & 0x80)) {
          if (sh >= g.bits)
            apply = false;
          else
            sh = std::min(sh + (level & 0x7F), g.bits);
        }
        if (apply && sh < g.bits) {
          if (CH == 1) {
            s[0] -= s[0] >> sh;
          } else {
            const int drop = lum(s[0], s[1], s[2]) >> sh;
            for (int k = 0; k < 3; k++) s[k] = std::max(0, s[k] - drop);
          }
        }
      }
    }
    if (CH == 1) {
      px[0] = uint8_t(s[0]);
    } else {
      for (int k = 0; k < 3; k++) px[dstOff[k]] = uint8_t(s[k]);
      if (g.dstCh == 4) px[g.dstExtra] = 0;
    }
    if (r.mask) {
      uint8_t m = 255;
      if (blackBg) {
        const int l = CH == 1 ? s[0] : lum(s[0], s[1], s[2]);
        if (g.irLines[y][x] > 175 || std::abs(l - g.bgVal) < g.bgDiff) m = 1;
      }
      r.mask[at] = m;
    }
  }
  return padded;
}

// Kernel pixels (laid out as the source's) to their places in the output,
// one window column apart.
void PlaceRun(const Geometry &g, const uint8_t *buf, int n, uint8_t *px, int64_t step) {
  if (g.dstCh == 1) {
    for (int t = 0; t < n; t++) px[t * step] = buf[t];
    return;
  }
  const int s0 = g.srcOff[0], s1 = g.srcOff[1], s2 = g.srcOff[2];
  const int d0 = g.dstOff[0], d1 = g.dstOff[1], d2 = g.dstOff[2];
  for (int t = 0; t < n; t++, px += step, buf += g.srcCh) {
    px[d0] = buf[s0], px[d1] = buf[s1], px[d2] = buf[s2];
    if (g.dstCh == 4) px[g.dstExtra] = 0;
  }
}

// Inside without background test, infrared, mask or level correction: the
// resampling kernel fills a run at a time.
int InsideFast(const Run &r, int i, int ja, int jb, uint8_t *px, int64_t, int64_t) {
  const Geometry &g = *r.g;
  // Output laid out as the source: the kernel writes into it.
  const bool direct = r.step.dst == g.srcCh && (g.srcCh == 1 || (g.srcCh == 3 && g.dstCh == 3 &&
                                                                 g.srcOff[0] == g.dstOff[0] &&
                                                                 g.srcOff[1] == g.dstOff[1] &&
                                                                 g.srcOff[2] == g.dstOff[2]));
  alignas(16) uint8_t buf[4 * kCdcResampleMaxRun];
  CDCResampleRun k{.lines = g.lines,
                   .pos = g.pos,
                   .W = g.W,
                   .channels = g.srcCh,
                   .xf = 0,
                   .yf = 0,
                   .Kc = g.Kc,
                   .Ks = g.Ks,
                   .count = 0,
                   .lastLine = g.HN,
                   .plainColumns = g.plainColumns};
  for (int j = ja; j < jb; j += k.count, px += k.count * r.step.dst) {
    k.count = std::min(jb - j, kCdcResampleMaxRun);
    k.xf = int64_t(j) * g.Kc - int64_t(i) * g.Ks;
    k.yf = int64_t(j) * g.Ks + int64_t(i) * g.Kc;
    cdcResample(k, direct ? px : buf);
    if (!direct) PlaceRun(g, buf, k.count, px, r.step.dst);
  }
  return 0;
}

// Window position (u, v) of output line and column: Place undone.
inline void Unplace(const Geometry &g, int line, int col, int *u, int *v) {
  switch (g.rot) {
    case 90: *v = line, *u = g.outW - 1 - col; break;
    case 180: *u = g.outH - 1 - line, *v = g.outW - 1 - col; break;
    case 270: *v = g.outH - 1 - line, *u = col; break;
    default: *u = line, *v = col; break;
  }
}

// Marks columns [c0, c1) of a zeroed packed mask line as document (255):
// whole bytes at once.
void PutDocumentRun(uint8_t *mask, int64_t step, int64_t line, int64_t c0, int64_t c1) {
  int64_t c = c0;
  for (; c < c1 && (c & 3) != 0; c++) cdcPackedMaskPut(mask, step, c, line, 255);
  const int64_t whole = std::max<int64_t>(0, (c1 - c) / 4);
  std::memset(mask + line * step + c / 4, kFourDocumentPixels, size_t(whole));
  for (c += 4 * whole; c < c1; c++) cdcPackedMaskPut(mask, step, c, line, 255);
}

// The luminance weights in the byte order of two 4-byte pixels whose R, G and B
// lie at r, g and b (a fourth byte weighs nothing).
void PutLumWeights(int r, int g, int b, int16_t *w) {
  for (int k = 0; k < 8; k++) w[k] = 0;
  for (int k = 0; k < 8; k += 4) w[k + r] = kLumWeightR, w[k + g] = kLumWeightG, w[k + b] = kLumWeightB;
}

// On a dark backing: whether an output pixel's own level is near the backing's,
// |level - bgVal| < bgDiff, held as the open range of levels it allows. The
// fields are copied out of the geometry so that the mask's byte stores, which
// may alias anything, do not make the loops reload them.
struct BackingTest {
  const Lum &lum;            // luminance weight tables
  int ch, off0, off1, off2;  // output samples a pixel; offsets of R, G, B
  int above, below;       // background-like levels: above < level < below (clamped to -1..256)
  int64_t wordColumns;    // columns whose pixel a 4-byte read may start at inside its row
  bool eightLanes;        // colour tests eight pixels a vector (AVX2), with the weights below
  CdcBackingLanes lanes;  // the test for those vectors
  BackingTest(const Geometry &g, const Lum &l)
      : lum(l), ch(g.dstCh), off0(g.dstOff[0]), off1(g.dstOff[1]), off2(g.dstOff[2]),
        above(LevelBound(int64_t(g.bgVal) - g.bgDiff)), below(LevelBound(int64_t(g.bgVal) + g.bgDiff)),
        wordColumns(g.dstCh == 3 ? g.outW - 1 : g.outW),
        eightLanes((ch == 3 || ch == 4) && cdcResamplePath() == CDCResamplePath::kAvx2),
        lanes{.weights = {}, .above = above, .below = below, .levelShift = kLumShift, .ch = ch} {
    if (ch != 1) PutLumWeights(off0, off1, off2, lanes.weights);
  }
  // Past the 8-bit levels every bound tests alike.
  static int LevelBound(int64_t v) { return int(std::clamp<int64_t>(v, -1, 256)); }
  bool BackgroundLike(const uint8_t *px) const {
    const int l = ch == 1 ? px[0] : lum(px[off0], px[off1], px[off2]);
    return l > above && l < below;
  }
};

// A mask byte from four pixels' background tests (bit k: pixel k).
inline uint8_t MaskByteOf(unsigned backgroundBits) {
  const unsigned spread = (backgroundBits & 1) | (backgroundBits & 2) << 1 | (backgroundBits & 4) << 2 |
                          (backgroundBits & 8) << 3;
  return uint8_t(kFourDocumentPixels - spread);  // each background place: code 2 less 1
}

#if defined(__SSE2__)
// Background tests of four colour pixels from px on, one a bit: the luminance
// is the table's sum (612 R + 1202 G + 233 B) >> 11 as one multiply-add of each
// pixel's first four bytes, exact in 32 bits.
class BackingLanes {
 public:
  explicit BackingLanes(const BackingTest &t)
      : ch_(t.ch), above_(_mm_set1_epi32(t.above)), below_(_mm_set1_epi32(t.below)) {
    weights_ = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.lanes.weights));
  }
  unsigned Bits(const uint8_t *px) const { return unsigned(_mm_movemask_ps(_mm_castsi128_ps(Near(px)))); }
  // The same tests as all-ones (background-like) or zero 32-bit lanes.
  __m128i Near(const uint8_t *px) const {
    const __m128i words = _mm_setr_epi32(cdcFirstFourBytes(px), cdcFirstFourBytes(px + ch_),
                                         cdcFirstFourBytes(px + 2 * ch_), cdcFirstFourBytes(px + 3 * ch_));
    const __m128i zero = _mm_setzero_si128();
    const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(words, zero), weights_));
    const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(words, zero), weights_));
    const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m128i level = _mm_srai_epi32(sum, kLumShift);
    return _mm_and_si128(_mm_cmpgt_epi32(level, above_), _mm_cmplt_epi32(level, below_));
  }

 private:
  int ch_;                           // bytes a pixel
  __m128i weights_, above_, below_;  // luminance weights of two pixels' bytes; the level bounds, four lanes
};

// Background tests of sixteen gray pixels from px on, one a bit: the open
// range of levels as the closed range of bytes it holds.
class GrayBackingLanes {
 public:
  explicit GrayBackingLanes(const BackingTest &t) {
    const int lowest = t.above + 1, highest = std::min(t.below - 1, 255);
    const bool none = lowest > highest;  // no byte is between: 255 and 0 hold none either
    lowest_ = _mm_set1_epi8(char(none ? 255 : lowest));
    highest_ = _mm_set1_epi8(char(none ? 0 : highest));
  }
  // All-ones (background-like) or zero bytes.
  __m128i Near(const uint8_t *px) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
    return _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, lowest_), v), _mm_cmpeq_epi8(_mm_min_epu8(v, highest_), v));
  }

 private:
  __m128i lowest_, highest_;  // lowest and highest background-like byte, sixteen lanes
};

// Whole mask bytes of a line on a dark backing from column c (a multiple of
// four) while the vectors may read; returns the first column not done.
int64_t PutBackingBytes(const BackingTest &test, const uint8_t *row, uint8_t *out, int64_t c, int64_t c1) {
  if (test.ch == 1) {
    const GrayBackingLanes lanes(test);
    for (; c + kPixelsAtOnce <= c1; c += kPixelsAtOnce) PutSixteenCodes(lanes.Near(row + c), out + (c >> 2));
    return c;
  }
  if (test.eightLanes) c = cdcPutBackingBytesAvx2(test.lanes, row, out, c, c1);
  const BackingLanes lanes(test);
  const int64_t wordsEnd = std::min(c1, test.wordColumns);
  const int ch = test.ch;
  for (; c + kPixelsAtOnce <= wordsEnd; c += kPixelsAtOnce) {
    const uint8_t *px = row + c * ch;
    const __m128i first = _mm_packs_epi32(lanes.Near(px), lanes.Near(px + 4 * ch));
    const __m128i second = _mm_packs_epi32(lanes.Near(px + 8 * ch), lanes.Near(px + 12 * ch));
    PutSixteenCodes(_mm_packs_epi16(first, second), out + (c >> 2));
  }
  for (; c + 4 <= wordsEnd; c += 4) out[c >> 2] = MaskByteOf(lanes.Bits(row + c * ch));
  return c;
}
#endif

// Marks columns [c0, c1) of a packed mask line on a dark backing, background-like
// (1) or document (255): whole bytes inside the run, so that a byte is stored once
// rather than read and rewritten for each of its four pixels.
void PutBackingRun(const BackingTest &shared, const uint8_t *row, uint8_t *mask, int64_t step, int64_t line,
                   int64_t c0, int64_t c1) {
  const BackingTest test = shared;  // a copy no store can reach
  const int ch = test.ch;
  const auto code = [&](int64_t oc) { return test.BackgroundLike(row + oc * ch) ? kBackgroundCode : kDocumentCode; };
  const auto putOne = [&](int64_t oc) { cdcPackedMaskPut(mask, step, oc, line, code(oc) == kBackgroundCode ? 1 : 255); };
  int64_t c = c0;
  for (; c < c1 && (c & 3) != 0; c++) putOne(c);
  uint8_t *out = mask + line * step;
#if defined(__SSE2__)
  c = PutBackingBytes(test, row, out, c, c1);
#endif
  for (; c + 4 <= c1; c += 4)
    out[c >> 2] = uint8_t(code(c) | code(c + 1) << 2 | code(c + 2) << 4 | code(c + 3) << 6);
  for (; c < c1; c++) putOne(c);
}

// Without a quarter turn an output line is a window row: its columns from
// inside the scanned lines are one run, found once.
inline bool MaskLinesAreRows(const Geometry &g) { return g.rot != 90 && g.rot != 270; }

// One line of the packed mask from the finished output line ol: what Inside
// writes a byte a pixel without a background test or infrared plane (the levels
// it tests are the output pixel's own).
void PackMaskLine(const Geometry &g, const BackingTest &backing, const uint8_t *dst, int64_t dstStep, uint8_t *mask,
                  int64_t step, int ol) {
  const int rows = g.iEnd - g.iBeg, cols = g.jEnd - g.jBeg;
  if (MaskLinesAreRows(g)) {
    const int u = g.rot == 180 ? g.outH - 1 - ol : ol;
    if (u < 0 || u >= rows) return;
    const int64_t i = int64_t(g.iBeg) + u;
    int64_t ja = g.jBeg, jb = g.jEnd;
    Narrow(-i * g.Ks, g.Kc, 0, int64_t(g.W) * 2048, &ja, &jb);
    Narrow(i * g.Kc, g.Ks, -int64_t(g.E) * 2048, int64_t(g.HN) * 2048, &ja, &jb);
    const int64_t c0 = g.rot == 180 ? g.outW - (jb - g.jBeg) : ja - g.jBeg;
    const int64_t c1 = g.rot == 180 ? g.outW - (ja - g.jBeg) : jb - g.jBeg;
    if (g.blackBg)
      PutBackingRun(backing, dst + int64_t(ol) * dstStep, mask, step, ol, c0, c1);
    else
      PutDocumentRun(mask, step, ol, c0, c1);
    return;
  }
  for (int64_t oc = 0; oc < g.outW; oc++) {
    int u, v;
    Unplace(g, ol, int(oc), &u, &v);
    if (u < 0 || u >= rows || v < 0 || v >= cols) continue;
    const int64_t i = int64_t(g.iBeg) + u, j = int64_t(g.jBeg) + v;
    if (Outside(g, j * g.Kc - i * g.Ks, j * g.Ks + i * g.Kc)) continue;
    const bool background = g.blackBg && backing.BackgroundLike(dst + int64_t(ol) * dstStep + oc * g.dstCh);
    const uint8_t m = background ? 1 : 255;
    cdcPackedMaskPut(mask, step, oc, ol, m);
  }
}

// The packed mask from the finished output, a line at a time.
void PackMask(const Geometry &g, const Lum &lum, const uint8_t *dst, int64_t dstStep, uint8_t *mask, int64_t step,
              int64_t work) {
  const BackingTest backing(g, lum);
  pmParallelFor(g.outH, pmMembers(work), 16,
                [&](int64_t item) { PackMaskLine(g, backing, dst, dstStep, mask, step, int(item)); });
}

// The shared body logs under the entry that called it.
#define OUTLOG(level, fmt, ...) \
  MDBG((level), "", "", "[%s:%d] %s " fmt "\n", PM_SOURCE_FILE, __LINE__, name, ##__VA_ARGS__)

}  // namespace

void cdcRotationCoef(double angle, int *ks, int *kc) {
  *ks = int(std::lround(2048 * std::sin(angle * -kTruncatedRadiansPerDegree)));
  *kc = int(std::lround(2048 * std::cos(angle * -kTruncatedRadiansPerDegree)));
}

extern "C" int cdcPadNoise(int line, int column, int sample, int amp) {
  uint64_t z = (uint64_t(uint32_t(line)) << 34) ^ (uint64_t(uint32_t(column)) << 2) ^ uint64_t(sample);
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return int(z % uint64_t(2 * amp + 1)) - amp;
}

namespace {

// Rows of the resampling handed to a thread at a time, and the window columns
// a group is walked by: one output row crosses hundreds of turned source
// lines, a tile's rows share a few dozen of them in cache.
constexpr int kGroup = 16, kTile = 256;
// Luminance of a black backing at most (8-bit), which arms the mask's background test.
constexpr int kBlackBackingMax = 64;
// Levels of padding noise a sample of the top value 255 gets (scaled to the sample bits).
constexpr int kPadNoiseLevels = 6;
// Degrees of skew from which the bad-pixel column map is used.
constexpr double kBadPixelMapAngle = 0.5;
// Columns the position table is padded by at least on each side.
constexpr int kMinPositionPad = 8;
// Columns the 16-bit position table can name; a wider strip's later columns wrap.
constexpr int kPositionTableColumns = 65536;

// One strip's output image, step by step. A step answers false when the call
// ends; `code` and `restart` then say how.
struct OutputJob {
  const char *name;             // the entry's name in the log
  CDCOutputHook *hook;          // the caller's output hook, or null
  CDCBackgroundInfo *pBg;       // the engine's records this strip works on
  CDCInputInfo *pIn;            // the strip's input record
  CDCInfo *pInfo;               // the strip's analysis record
  CDCDocInfo *pDoc;             // the found document
  CDCOutputInfo *pOut;          // the output's size and crop box
  const CdcOutputPlanes &P;     // the caller's source and destination planes
  const CdcOutputFill &F;       // where the padding is reported
  const int side;               // 0 front, 1 rear
  const Lum &lum = LumTable();  // luminance weight tables
  int code = CDC_OK;            // result when a step ends the call
  bool restart = false;         // flag: the page starts again

  uint8_t fill[3] = {0, 0, 0};  // padding colour R, G, B, levels 0-255
  int padDoc = 0;               // flag: padded with the document's colour
  // Source: H lines of W pixels, E lines above and N below; output: outW pixels
  // by outH lines; Q columns of padding each side of the position table.
  int H = 0, outW = 0, outH = 0, W = 0, E = 0, N = 0, Q = 0;
  Geometry g{};  // the output's mapping back to the source
  // Flags: infrared written; the output overlaps the source (so goes to a copy first).
  bool irOut = false, inPlace = false;
  uint64_t dstBytes = 0;                                 // bytes of the output image
  uint8_t *dst = nullptr;                                // where the output is written: the caller's or the copy
  const uint8_t *next = nullptr;                         // lines kept below the strip (the next strip's top), or null
  const uint8_t **lines = nullptr, **irLines = nullptr;  // source line table from -E to H + N, and its infrared
  uint16_t *pos = nullptr;                               // source column of each column -Q .. W + Q
  bool plainColumns = false;                             // flag: pos is the column itself (clamped), no bad-pixel map
  // Flags: an output mask is needed; padding with the document's colour is
  // ready; the mask is packed two bits a pixel.
  bool needMask = false, armed = false, packMask = false;
  int A = 0, T = 0;  // padding noise amplitude, and the clamp table's margin
  uint8_t *mask = nullptr;  // the output mask (handed to pOut), or null
  int64_t maskStep = 0;     // bytes a row of mask
  int64_t work = 0;         // pixels the mapping works on (sizes the thread team)
  int wroteOutside = 0;     // flag: some output pixel lay outside the source
  // The output's copy, the infrared stand-in line (all 255), a blank source
  // line, the calibration levels.
  CDCBuffer<uint8_t> pTmpDstImage, pIRLineTrue, blank, pCalLOI;
  CDCBuffer<const uint8_t *> pSrcLine;  // storage of lines and irLines
  CDCBuffer<uint16_t> pPOIPos;          // storage of pos
  CDCBuffer<int> pnRGBMem;              // clamp table from -T to the top level + T

  OutputJob(const char *logName, CDCOutputHook *pHook, CDCBackgroundInfo *bg, CDCInputInfo *input, CDCInfo *info,
            CDCDocInfo *doc, CDCOutputInfo *out, const CdcOutputPlanes &planes, const CdcOutputFill &fillOut)
      : name(logName),
        hook(pHook),
        pBg(bg),
        pIn(input),
        pInfo(info),
        pDoc(doc),
        pOut(out),
        P(planes),
        F(fillOut),
        side(input->nIsRearSide == 1 ? 1 : 0) {}
  OutputJob(const OutputJob &) = delete;
  OutputJob &operator=(const OutputJob &) = delete;

  bool stop(int result, bool restartPage) {
    code = result;
    restart = restartPage;
    return false;
  }

  int finish(int result, bool restartPage) {
    if (restartPage) pInfo->nRestartPage[side] = 1;
    if (F.pnDoPadDocBGColor) {
      OUTLOG(CDC_LOG_STEP, "Out: Has outImage Pad color pnDoPadDocBGColor[0]=%d", *F.pnDoPadDocBGColor);
      *F.pnDoPadDocBGColor = padDoc;
    } else {
      OUTLOG(CDC_LOG_STEP, "Out: Has outImage Pad color pnDoPadDocBGColor: Invalid pointer");
    }
    if (F.pbyDstImagePadVal) {
      std::memcpy(F.pbyDstImagePadVal, fill, 3);
      OUTLOG(CDC_LOG_STEP, "Out: OutImage Pad color pbyDstImagePadVal-[0]=%d, [1]=%d, [2]=%d", fill[0], fill[1],
             fill[2]);
    } else {
      OUTLOG(CDC_LOG_STEP, "Out: OutImage Pad color pbyDstImagePadVal: Invalid pointer");
    }
    if (F.pbyIRDstImagePadVal) {
      *F.pbyIRDstImagePadVal = 255;
      OUTLOG(CDC_LOG_STEP, "Out: OutImage Pad IR color pbyIRDstImagePadVal-%d", 255);
    } else {
      OUTLOG(CDC_LOG_STEP, "Out: OutImage Pad IR color pbyIRDstImagePadVal: Invalid pointer");
    }
    OUTLOG(CDC_LOG_STEP, "MSGOut: %d", result);
    return result;
  }

  // 1. Fill colour.
  void startFill() {
    fill[0] = pBg->PaddedColorR, fill[1] = pBg->PaddedColorG, fill[2] = pBg->PaddedColorB;
    if (P.lDstChannels == 1) fill[0] = fill[1] = fill[2] = GrayOf(fill[0], fill[1], fill[2]);
  }

  // 3. Checks.
  bool check() {
    H = (P.ppSrc && P.lSrcHeight > 0) ? P.lSrcHeight : 0;
    outW = pOut->OutWidth, outH = pOut->OutHeight;
    if (pInfo->IsNoOutput) {
      OUTLOG(CDC_LOG_ERROR, "Error!! No output image.");
      return stop(CDC_ERR_NO_OUTPUT, true);
    }
    if (P.lSrcWidth < 1) {
      OUTLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      return stop(CDC_ERR_PARAM, true);
    }
    if (outW < 1 || outH < 1) {
      OUTLOG(CDC_LOG_ERROR, "Error!! No output image.");
      return stop(CDC_ERR_EMPTY, true);
    }
    if (P.lDstBytesPerLine < 1 || !P.pDst) {
      OUTLOG(CDC_LOG_ERROR, "Error!! Bad output image.");
      return stop(CDC_ERR_PARAM, true);
    }
    if ((P.lIRSrcBytesPerLine > 0) != (P.pIRSrc != nullptr)) {
      OUTLOG(CDC_LOG_ERROR, "Error!! Bad IR image.");
      return stop(CDC_ERR_PARAM, true);
    }
    if ((P.pIRSrc != nullptr) != (pIn->nHasIRImage[side] != 0)) {
      OUTLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      return stop(CDC_ERR_PARAM, true);
    }
    if ((P.lIRDstBytesPerLine > 0) != (P.pIRDst != nullptr)) {
      OUTLOG(CDC_LOG_ERROR, "Error!! Bad IR image.");
      return stop(CDC_ERR_PARAM, true);
    }
    if (cdcGetRGBChannelSequence(P.lSrcChannels, P.lSrcChannelSeq, g.srcOff) != CDC_OK ||
        cdcGetRGBChannelSequence(P.lDstChannels, P.lDstChannelSeq, g.dstOff) != CDC_OK ||
        (P.lDstChannels == 1) != (P.lSrcChannels == 1)) {
      OUTLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      return stop(CDC_ERR_PARAM, true);
    }
    // Rows must hold their pixels: a short stride would read or write past a row.
    if (int64_t(P.lDstBytesPerLine) < int64_t(P.lDstChannels) * outW ||
        (H > 0 && int64_t(P.lSrcBytesPerLine) < int64_t(P.lSrcChannels) * P.lSrcWidth) ||
        (P.pIRSrc && P.lIRSrcBytesPerLine < P.lSrcWidth) || (P.pIRDst && P.lIRDstBytesPerLine < outW)) {
      OUTLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      return stop(CDC_ERR_PARAM, true);
    }
    g.dstExtra = 0;
    if (P.lDstChannels == 4) {
      bool used[4] = {};
      for (int k = 0; k < 3; k++) used[g.dstOff[k]] = true;
      for (int k = 3; k >= 0; k--)
        if (!used[k]) g.dstExtra = k;
    }
    return true;
  }

  bool prepareOutput() {
    // 4. Infrared output only into a plane of its own.
    irOut = pIn->nHasIRImage[side] && P.pIRDst && P.lIRDstBytesPerLine > 0 && P.pIRDst != P.pIRSrc;

    // 5. Output overlapping the strip is made aside.
    dstBytes = uint64_t(P.lDstBytesPerLine) * uint64_t(outH);
    for (int r = 0; r < H && !inPlace; r++)
      inPlace = P.ppSrc[r] && Overlaps(P.ppSrc[r], uint64_t(P.lSrcBytesPerLine), P.pDst, dstBytes);
    if (inPlace && !pTmpDstImage.Allocate(dstBytes)) return stop(CDC_ERR_MEMORY, true);
    dst = inPlace ? pTmpDstImage.get() : P.pDst;

    // 6. The previous mask goes.
    if (pOut->pbyOutMaskROI) {
      OUTLOG(CDC_LOG_MEMORY, "In: Free memory-pOut->pbyOutMaskROI=%p", (void *)pOut->pbyOutMaskROI);
      FreeMemoryInternal(pOut->pbyOutMaskROI);
    }
    pOut->pbyOutMaskROI = nullptr;
    pOut->nOutMaskROIStep = 0;
    pOut->nOutMaskROIPacked = 0;
    return true;
  }

  // 7. Line tables from -E to H + N.
  bool buildLineTables() {
    W = P.lSrcWidth;
    const uint8_t *above = side ? pIn->pTopExImageB : pIn->pTopExImageA;
    const uint8_t *aboveIR = side ? pIn->pTopExIRImageB : pIn->pTopExIRImageA;
    next = side ? pIn->pTopImageBNext : pIn->pTopImageANext;
    const uint8_t *nextIR = side ? pIn->pTopIRImageBNext : pIn->pTopIRImageANext;
    E = std::max(0, pIn->nTopExImageLines[side]);
    N = std::max(0, pIn->nTopImageNextLines[side]);
    const int res = int(pIn->nXResolution + 0.5);
    const int64_t total = int64_t(E) + H + N + 1;
    if (!pSrcLine.Allocate(uint64_t(2 * total))) return stop(CDC_ERR_MEMORY, true);
    if (!pIRLineTrue.Allocate(uint64_t(W) + 2 * uint64_t(std::max(res, 0)))) return stop(CDC_ERR_MEMORY, true);
    std::memset(pIRLineTrue.get(), 255, size_t(pIRLineTrue.bytes()));
    const uint8_t *irZero = pIRLineTrue.get() + std::max(res, 0);
    std::memset(const_cast<uint8_t *>(irZero), 0, size_t(W));
    // Without any scanned line everything is outside; the table still needs a line.
    const uint8_t *first = H > 0 ? P.ppSrc[0] : (E > 0 && above ? above : nullptr);
    if (!first) {
      if (!blank.Allocate(uint64_t(W) * uint64_t(P.lSrcChannels))) return stop(CDC_ERR_MEMORY, true);
      first = blank.get();
    }
    lines = pSrcLine.get() + E;
    irLines = pSrcLine.get() + total + E;
    // The extended top lines are rows of the feed's strides, not of this call's;
    // rows too short for this width are not read.
    const int64_t exStride = pIn->nTopExImageStride[side] > 0 ? pIn->nTopExImageStride[side] : P.lSrcBytesPerLine;
    const int64_t exIRStride =
        pIn->nTopExIRImageStride[side] > 0 ? pIn->nTopExIRImageStride[side] : P.lIRSrcBytesPerLine;
    const bool exFits = exStride >= int64_t(P.lSrcChannels) * W;
    const bool exIRFits = exIRStride >= W;
    for (int r = -E; r < 0; r++) {
      lines[r] = (above && exFits) ? above + int64_t(r + E) * exStride : first;
      irLines[r] = (pIn->nHasIRImage[side] && aboveIR && exIRFits) ? aboveIR + int64_t(r + E) * exIRStride : irZero;
    }
    for (int r = 0; r < H; r++) {
      lines[r] = P.ppSrc[r] ? P.ppSrc[r] : first;
      irLines[r] = P.pIRSrc ? P.pIRSrc + int64_t(r) * P.lIRSrcBytesPerLine : irZero;
    }
    const uint8_t *last = H > 0 ? lines[H - 1] : (E > 0 ? lines[-1] : first);
    for (int r = H; r < H + N; r++) {
      lines[r] = next ? next + int64_t(r - H) * P.lSrcBytesPerLine : last;
      irLines[r] = (next && nextIR && pIn->nHasIRImage[side]) ? nextIR + int64_t(r - H) * P.lIRSrcBytesPerLine : irZero;
    }
    lines[H + N] = H + N > 0 ? lines[H + N - 1] : last;
    irLines[H + N] = H + N > 0 ? irLines[H + N - 1] : irZero;
    return true;
  }

  // 8. Calibration correction tables.
  bool calibrationTables() {
    // The column levels cover the fed strip's width and the line levels its
    // lines with some slack; a wider or much taller strip gets no correction.
    if (pIn->pCalLLOI && pIn->pCalLLOIRef && pIn->pCalLLOICur && pIn->nPOIWidth >= W &&
        int64_t(H) + N <= pIn->nCalLLOILines) {
      g.calRef = pIn->pCalLLOIRef;
      g.calCur = pIn->pCalLLOICur;
      g.calRefLo = -std::min(E, std::max(0, pIn->nTopLinesUsed));
      return true;
    }
    if (!pCalLOI.Allocate(uint64_t(E) + H + N + W + 1)) return stop(CDC_ERR_MEMORY, false);
    g.calRef = pCalLOI.get() + E;
    g.calCur = pCalLOI.get();
    g.calRefLo = -E;
    return true;
  }

  // 9. Column positions; the bad-pixel map only on a clearly skewed or cut page.
  bool columnPositions() {
    Q = std::max(kMinPositionPad, int(pIn->nXResolution + 0.5));
    if (!pPOIPos.Allocate(uint64_t(W) + 2 * uint64_t(Q))) return stop(CDC_ERR_MEMORY, false);
    pos = pPOIPos.get() + Q;
    const bool useIndex =
        pInfo->DoFillBadPixels && pIn->pPOIIndex &&
        (std::fabs(pDoc->dDocAngle) >= kBadPixelMapAngle ||
         (pDoc->nDocHeight > 0 && std::abs(H - pDoc->nDocHeight) >= int(pIn->nYResolution * 0.5 + 0.5)));
    for (int c = -Q; c < W + Q; c++) {
      int v = c < 0 ? 0 : (c >= W ? W - 1 : c);
      if (useIndex && c >= 0 && c < std::min(W, pIn->nPOIWidth)) v = std::min<int>(pIn->pPOIIndex[c], W - 1);
      pos[c] = uint16_t(v);
    }
    // Wrapped columns are not plain: every path then reads them as the loop does.
    plainColumns = !useIndex && W <= kPositionTableColumns;
    if (hook) {
      const CDCOutputSource src{.lines = lines,
                                .pos = pos,
                                .posPad = Q,
                                .W = W,
                                .E = E,
                                .HN = H + N,
                                .channels = P.lSrcChannels,
                                .off = {g.srcOff[0], g.srcOff[1], g.srcOff[2]}};
      const int r = hook->Prepare(src);
      if (r < 1) return stop(r, true);
    }
    return true;
  }

  // 10. Padding mode.
  bool paddingMode() {
    needMask = pInfo->doDetectDocCutCorners != 0;
    A = int((1 << P.lBits) * kPadNoiseLevels / 256.0 + 0.5);
    T = 16 * int((A + 1) / 16 + 1);
    if (pBg->DoPadColor == 0) {
      if (pBg->nDoGetBackground[side]) fill[0] = fill[1] = fill[2] = uint8_t(pBg->backgroundVal[side] & 0xFF);
    } else if (pBg->DoPadColor == 2) {
      needMask = true;
      const int erode = pInfo->DoErodeDarkBorder;
      // The background switch pads its background with the document colour too.
      if (hook || (erode != 1 && erode != 2 && erode != 5)) {
        armed = true;
        const int maxV = (1 << P.lBits) - 1;
        if (!pnRGBMem.Allocate(uint64_t(maxV + 1 + 2 * T))) return stop(CDC_ERR_MEMORY, true);
        for (int v = -T; v <= maxV + T; v++) pnRGBMem[v + T] = std::clamp(v, 0, maxV);
      }
    }
    return true;
  }

  // 11. Output mask. Without a background test, colour detection, cut-corner
  // test or infrared plane its readers take it pixel by pixel: it is packed and
  // made after the resampling, so the page's peak never holds a byte a pixel.
  void allocateMask() {
    packMask = needMask && !hook && !armed && !pInfo->doDetectDocCutCorners && !pIn->nHasIRImage[side];
    maskStep = packMask ? cdcPackedMaskStep(outW) : outW;
    if (!needMask) return;
    const uint64_t bytes = uint64_t(maskStep) * uint64_t(outH);
    mask = cdcFits32(bytes) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
    if (mask) {
      std::memset(mask, 0, size_t(bytes));
      pOut->pbyOutMaskROI = mask;
      pOut->nOutMaskROIStep = int(maskStep);
      pOut->nOutMaskROIPacked = packMask ? 1 : 0;
    } else {
      OUTLOG(CDC_LOG_ERROR, "Warning!! - CDCOut.pbyOutMaskROI Memory allocated failed. AllocatedSize=%u",
             unsigned(bytes));
      armed = false;
    }
  }

  // 12. Geometry; pixels outside the window and row padding are zero, and
  // 13. the infrared output starts white.
  void setGeometry() {
    cdcRotationCoef(pOut->dOutAngle[side], &g.Ks, &g.Kc);
    g.rot = pOut->nRotateAngle;
    g.outW = outW;
    g.outH = outH;
    const bool turned = g.rot == 90 || g.rot == 270;
    const int xExt = turned ? outH : outW, yExt = turned ? outW : outH;
    g.iBeg = pOut->CropPosY_Beg;
    g.jBeg = pOut->CropPosX_Beg;
    g.jEnd = int(std::min<int64_t>(pOut->CropPosX_End, int64_t(g.jBeg) + xExt));
    g.iEnd = int(std::min<int64_t>(pOut->CropPosY_End, int64_t(g.iBeg) + yExt));
    g.W = W;
    g.E = E;
    g.HN = H + N;
    g.lines = lines;
    g.irLines = irLines;
    g.pos = pos;
    g.plainColumns = plainColumns;
    g.bits = P.lBits;
    g.srcCh = P.lSrcChannels;
    g.dstCh = P.lDstChannels;
    g.blackBg = pBg->nDoGetBackground[side] && pBg->backgroundVal[side] <= kBlackBackingMax;
    g.bgVal = pBg->backgroundVal[side];
    g.bgDiff = pBg->backgroundLumDiff[side];

    // A window covering the whole output leaves only the padding to clear.
    const int64_t rowBytes = int64_t(P.lDstChannels) * outW;
    if (g.iEnd - g.iBeg == yExt && g.jEnd - g.jBeg == xExt) {
      if (P.lDstBytesPerLine > rowBytes)
        for (int r = 0; r < outH; r++)
          std::memset(dst + int64_t(r) * P.lDstBytesPerLine + rowBytes, 0, size_t(P.lDstBytesPerLine - rowBytes));
    } else {
      pmZero(dst, dstBytes);
    }
    if (irOut)
      for (int r = 0; r < outH; r++) {
        uint8_t *row = P.pIRDst + int64_t(r) * P.lIRDstBytesPerLine;
        std::memset(row, 255, size_t(outW));
        std::memset(row + outW, 0, size_t(P.lIRDstBytesPerLine - outW));
      }
  }

  // Steps of one window column in the output, the mask and the infrared plane.
  OutputSteps columnSteps() const {
    OutputSteps st{};
    int l0, c0, l1, c1;
    Place(g, 0, 0, &l0, &c0);
    Place(g, 0, 1, &l1, &c1);
    st.dst = int64_t(l1 - l0) * P.lDstBytesPerLine + int64_t(c1 - c0) * g.dstCh;
    st.mask = int64_t(l1 - l0) * outW + (c1 - c0);
    st.ir = int64_t(l1 - l0) * P.lIRDstBytesPerLine + (c1 - c0);
    return st;
  }

  // 14. Resampling.
  void resample() {
    const int rows = std::max(0, g.iEnd - g.iBeg);
    work = int64_t(rows) * std::max(0, g.jEnd - g.jBeg);
    const OutputSteps st = columnSteps();
    // A level table without a level leaves every sample as it is.
    bool cal = true;
    if (g.calRefLo <= g.HN - 1) {
      cal = false;
      for (int l = g.calRefLo; l < g.HN && !cal; l++) cal = g.calRef[l] != 0;
    }
    const Run run{.g = &g,
                  .lum = &lum,
                  .hook = hook,
                  .fill = fill,
                  .mask = packMask ? nullptr : mask,
                  .ir = irOut ? P.pIRDst : nullptr,
                  .step = st};
    const bool plain = !hook && !run.mask && !run.ir && !cal && cdcRGBOffsetsInPixel(g.srcCh, g.srcOff) &&
                       cdcResamplePath() != CDCResamplePath::kScalar;
    const auto inside = plain          ? &InsideFast
                        : g.srcCh == 1 ? (cal ? &Inside<1, true> : &Inside<1, false>)
                        : g.srcCh == 3 ? (cal ? &Inside<3, true> : &Inside<3, false>)
                                       : (cal ? &Inside<4, true> : &Inside<4, false>);
    // Without a quarter turn a group's rows are whole output lines: their packed
    // mask is made while they are still in cache, not in a second pass over the page.
    const bool maskByGroup = packMask && mask && MaskLinesAreRows(g);
    const BackingTest backing(g, lum);
    // Rows cost unequally (outside, background, document) and a thread may be held up by
    // other work on the machine: rows go out in small groups as threads come free.
    const int groups = (rows + kGroup - 1) / kGroup;
    std::atomic<int> anyOutside{0};
    pmParallelFor(groups, pmMembers(work), 1, [&](int64_t gi) {
      int outside = 0;
      const int i0 = g.iBeg + gi * kGroup, i1 = std::min(g.iEnd, i0 + kGroup);
      uint8_t *px[kGroup];
      int64_t at[kGroup], irAt[kGroup], ja[kGroup], jb[kGroup];
      for (int i = i0; i < i1; i++) {
        const int k = i - i0;
        int l, c;
        Place(g, i - g.iBeg, 0, &l, &c);
        px[k] = dst + int64_t(l) * P.lDstBytesPerLine + int64_t(c) * g.dstCh;
        at[k] = int64_t(l) * outW + c;
        irAt[k] = int64_t(l) * P.lIRDstBytesPerLine + c;
        // The columns whose source lies inside the scanned lines form one run.
        ja[k] = g.jBeg, jb[k] = g.jEnd;
        Narrow(-int64_t(i) * g.Ks, g.Kc, 0, int64_t(g.W) * 2048, &ja[k], &jb[k]);
        Narrow(int64_t(i) * g.Kc, g.Ks, -int64_t(g.E) * 2048, int64_t(g.HN) * 2048, &ja[k], &jb[k]);
        if (ja[k] >= jb[k]) ja[k] = jb[k] = g.jEnd;
        if (ja[k] > g.jBeg || jb[k] < g.jEnd) {
          outside = 1;
          FillRun(g, px[k], ja[k] - g.jBeg, st.dst, fill);
          FillRun(g, px[k] + (jb[k] - g.jBeg) * st.dst, g.jEnd - jb[k], st.dst, fill);
        }
      }
      for (int64_t t0 = g.jBeg; t0 < g.jEnd; t0 += kTile) {
        const int64_t t1 = std::min<int64_t>(g.jEnd, t0 + kTile);
        for (int i = i0; i < i1; i++) {
          const int k = i - i0;
          const int64_t a = std::max(ja[k], t0), b = std::min(jb[k], t1);
          if (a >= b) continue;
          const int64_t v = a - g.jBeg;
          outside |= inside(run, i, int(a), int(b), px[k] + v * st.dst, at[k] + v * st.mask, irAt[k] + v * st.ir);
        }
      }
      if (maskByGroup) packMaskOfRows(backing, i0, i1);
      if (outside) anyOutside.store(1, std::memory_order_relaxed);
    });
    wroteOutside |= anyOutside.load();
    if (packMask && mask && !maskByGroup) PackMask(g, lum, dst, P.lDstBytesPerLine, mask, maskStep, work);
  }

  // The packed mask of the output lines of window rows [i0, i1), once they are resampled.
  void packMaskOfRows(const BackingTest &backing, int i0, int i1) const {
    for (int i = i0; i < i1; i++) {
      int line, col;
      Place(g, i - g.iBeg, 0, &line, &col);
      if (line >= 0 && line < g.outH) PackMaskLine(g, backing, dst, P.lDstBytesPerLine, mask, maskStep, line);
    }
  }

  // The document colour with noise at output pixel (ol, oc).
  void padPixel(int ol, int oc) const {
    const int *clampT = pnRGBMem.get() + T;
    uint8_t *px = dst + int64_t(ol) * P.lDstBytesPerLine + int64_t(oc) * g.dstCh;
    if (g.dstCh == 1) {
      px[0] = uint8_t(clampT[fill[0] + cdcPadNoise(ol, oc, 0, A)]);
    } else {
      for (int k = 0; k < 3; k++) px[g.dstOff[k]] = uint8_t(clampT[fill[k] + cdcPadNoise(ol, oc, k, A)]);
    }
  }

  // Everything the mask does not call document: the outside and the switched background.
  void padUnmasked() {
    pmParallelFor(outH, pmMembers(work), 16, [&](int64_t item) {
      const int ol = int(item);
      for (int oc = 0; oc < outW; oc++) {
        if (mask[int64_t(ol) * outW + oc]) continue;
        padPixel(ol, oc);
      }
    });
  }

  // Every output pixel whose source lies outside the scanned lines.
  void padOutside() {
    pmParallelFor(g.iEnd - g.iBeg, pmMembers(work), 16, [&](int64_t item) {
      const int i = g.iBeg + int(item);
      for (int j = g.jBeg; j < g.jEnd; j++) {
        const int64_t xf = int64_t(j) * g.Kc - int64_t(i) * g.Ks;
        const int64_t yf = int64_t(j) * g.Ks + int64_t(i) * g.Kc;
        if (!Outside(g, xf, yf)) continue;
        int ol, oc;
        Place(g, i - g.iBeg, j - g.jBeg, &ol, &oc);
        padPixel(ol, oc);
      }
    });
  }

  // 15. Document-colour padding.
  int padDocumentColour() {
    if (!armed || !mask) return CDC_OK;
    BGPSettings settings{};
    settings.lMode = 3;
    settings.lPerformanceMode = 2;
    int32_t count = 0;
    BGPColorInfo colour[1] = {};
    const int rc = PMBGPColorDetection(&settings,
                                       BGPPageIn{.pixels = dst,
                                                 .bitsPerSample = P.lBits,
                                                 .samplesPerPixel = P.lDstChannels,
                                                 .channelSeq = uint32_t(P.lDstChannelSeq),
                                                 .width = outW,
                                                 .height = outH,
                                                 .bytesPerLine = P.lDstBytesPerLine,
                                                 .xRes = pIn->nXResolution,
                                                 .yRes = pIn->nYResolution},
                                       BGPDetectScope{.detectRes = 50,
                                                      .givenMaskFlag = 1,
                                                      .givenMask = mask,
                                                      .givenMaskBpl = outW,
                                                      .foregroundFlag = 0,
                                                      .roiMask = nullptr,
                                                      .roiBpl = 0},
                                       1, &count, colour);
    if (rc == 2 || rc < 1 || count < 1) {
      OUTLOG(CDC_LOG_ERROR, "Warning!! - Detect document background failed!");
      return CDC_OK;
    }
    pBg->nDocBGColorValid = 1;
    pBg->byDocBGColorR = uint8_t(std::clamp(colour[0].RGB[0], 0, 255));
    pBg->byDocBGColorG = uint8_t(std::clamp(colour[0].RGB[1], 0, 255));
    pBg->byDocBGColorB = uint8_t(std::clamp(colour[0].RGB[2], 0, 255));
    fill[0] = pBg->byDocBGColorR, fill[1] = pBg->byDocBGColorG, fill[2] = pBg->byDocBGColorB;
    if (P.lDstChannels == 1) fill[0] = fill[1] = fill[2] = GrayOf(fill[0], fill[1], fill[2]);
    if (wroteOutside && hook) padUnmasked();
    else if (wroteOutside) padOutside();
    padDoc = 1;
    return rc;
  }

  // 16. Finish.
  void finishOutput() {
    if (inPlace) {
      // Whole rows: their padding bytes are zero in the aside copy.
      std::memcpy(P.pDst, dst, size_t(dstBytes));
    }
    pInfo->nRestartPage[side] = 0;
    if (N > 0 && next) {
      pInfo->nLastImageBottomLeftPos[side] -= N;
      pInfo->nLastImageBottomPos[side] -= N;
    }
    OUTLOG(CDC_LOG_STEP, "Out: pInfo->nLastImageBottomLeftPos=%d", pInfo->nLastImageBottomLeftPos[side]);
    OUTLOG(CDC_LOG_STEP, "Out: pInfo->nLastImageBottomPos=%d", pInfo->nLastImageBottomPos[side]);
  }

  int make() {
    OUTLOG(CDC_LOG_STEP, "In");
    startFill();
    if (!check() || !prepareOutput() || !buildLineTables() || !calibrationTables() || !columnPositions() ||
        !paddingMode())
      return finish(code, restart);
    allocateMask();
    setGeometry();
    resample();
    const int result = padDocumentColour();
    finishOutput();
    return finish(result, false);
  }
};

}  // namespace

int cdcMakeOutputImage(const char *name, CDCOutputHook *hook, CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo,
                       CDCDocInfo *pDoc, CDCOutputInfo *pOut, const CdcOutputPlanes *pPlanes,
                       const CdcOutputFill *pFill) {
  static const CdcOutputFill kNoFill{};
  OutputJob job(name, hook, pBg, pIn, pInfo, pDoc, pOut, *pPlanes, pFill ? *pFill : kNoFill);
  return job.make();
}

extern "C" int cdcGetOutputImage(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc,
                                 CDCOutputInfo *pOut, const CdcOutputPlanes *pPlanes, const CdcOutputFill *pFill) {
  return cdcMakeOutputImage(__func__, nullptr, pBg, pIn, pInfo, pDoc, pOut, pPlanes, pFill);
}

#undef OUTLOG
