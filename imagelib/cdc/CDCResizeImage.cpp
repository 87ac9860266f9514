// Working images: reduced copies of a strip at the working resolution
// (luminance, compensated luminance, chrominance, colour) and the substitute
// infrared image. All integer: fixed-point steps, table colour conversion and
// a table square root.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cdc/CDCFourBytes.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCReduceAvx2.h"
#include "cdc/CDCReduceShared.h"
#include "cdc/CDCResample.h"
#include "cdc/CDCState.h"
#include "core/PMTeam.h"
#include "core/PMWorkers.h"

namespace {

// floor(sqrt(k)) up to kCdcRootTop; sums of squares beyond the table read its last entry.
constexpr int kSqrtEntries = kCdcLastRootEntry + 1;
struct SqrtTable {
  uint8_t v[kSqrtEntries];  // floor(sqrt(k)) at k, at most kCdcRootTop
  SqrtTable() {
    int r = 0;
    for (int k = 0; k < kSqrtEntries; k++) {
      while ((r + 1) * (r + 1) <= k && r < kCdcRootTop) r++;
      v[k] = uint8_t(r);
    }
  }
  uint8_t operator()(int64_t k) const { return v[k < 0 ? 0 : (k >= kSqrtEntries ? kSqrtEntries - 1 : k)]; }
};

const SqrtTable &Sqrt() {
  static const SqrtTable t;
  return t;
}

// Factors are resolution ratios; far beyond any of them the fixed-point step
// would no longer fit an int.
constexpr float kMaxFactor = 10000.0f;

struct ScaleSteps {
  int64_t x, y;  // source pixels an output pixel, across and down, in 1/2^shift
  int shift;     // fraction bits: 0 or 12
};

// Whole factors (to two decimals) step in pixels, others in 1/4096.
ScaleSteps MakeSteps(float fX, float fY) {
  const bool whole = int(fX * 100) % 100 == 0 && int(fY * 100) % 100 == 0;
  const int64_t s = whole ? 1 : 4096;
  return {int64_t(fX * float(s)), int64_t(fY * float(s)), whole ? 0 : 12};
}

int ReducedLength(int length, float f, int64_t step, int shift) {
  int n = int(float(length) / f);
  if (n > 0 && (((int64_t(n) - 1) * step) >> shift) >= int64_t(length) - 1) n--;
  return n;
}

// Sample positions of every output column and row, bounded by the source.
struct Positions {
  std::vector<int> col0, col1, row0,
      row1;  // source columns and rows read for each output column and row, the two nearest
};

void MakePositions(const ScaleSteps &st, const uint16_t *map, int W, int H, int outW, int outH, Positions *p) {
  auto mapped = [&](int64_t x) { return std::min<int>(map[x], W - 1); };
  p->col0.resize(size_t(outW));
  p->col1.resize(size_t(outW));
  for (int x = 0; x < outW; x++) {
    const int64_t x0 = std::min<int64_t>((int64_t(x) * st.x) >> st.shift, W - 1);
    if (x0 + 1 >= W) {
      p->col0[size_t(x)] = p->col1[size_t(x)] = mapped(W - 1);
    } else {
      p->col0[size_t(x)] = mapped(x0);
      p->col1[size_t(x)] = mapped(x0 + 1);
    }
  }
  p->row0.resize(size_t(outH));
  p->row1.resize(size_t(outH));
  for (int y = 0; y < outH; y++) {
    const int64_t y0 = std::min<int64_t>((int64_t(y) * st.y) >> st.shift, H - 1);
    if (y0 + 1 >= H) {
      p->row0[size_t(y)] = p->row1[size_t(y)] = H - 1;
    } else {
      p->row0[size_t(y)] = int(y0);
      p->row1[size_t(y)] = int(y0 + 1);
    }
  }
}

// Identity column map with extra entries that repeat the last column.
std::vector<uint16_t> IdentityMap(int W, int extra) {
  std::vector<uint16_t> m(size_t(W) + size_t(extra));
  for (int i = 0; i < W + extra; i++) m[size_t(i)] = uint16_t(std::min(i, W - 1));
  return m;
}

struct PixelWeights {
  int r, g, b;  // byte offsets inside a pixel
  int bpp;      // bytes a pixel
  // Components in 1/1024 steps; each is the weighted sum >> kCdcWeightBits, computed in
  // place (a table lookup a sample cost more than the multiply).
  int Y(const uint8_t *px) const { return Of(kCdcWeightsY, px); }
  int Cb(const uint8_t *px) const { return Of(kCdcWeightsCb, px); }
  int Cr(const uint8_t *px) const { return Of(kCdcWeightsCr, px); }
  int Of(const CdcComponentWeights &w, const uint8_t *px) const {
    return (px[r] * w.r + px[g] * w.g + px[b] * w.b) >> kCdcWeightBits;
  }
};

int CheckOutput(const CdcReduction &red) {
  if (red.outWidth < 1 || red.outHeight < 1 || red.outStride < 1 || red.sampleResolution < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  return CDC_OK;
}

// Source checks shared by the resamplers; widths above the 16-bit column map are refused.
int CheckResizeSource(const CdcStripLayout &src, const CdcReduction &red, PixelWeights *px) {
  if (src.bits != 8) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    return CDC_ERR_FORMAT;
  }
  const int bpp = src.bytesPerPixel;
  int off[4];
  int r = cdcGetRGBChannelSequence(bpp, src.channelSeq, off);
  if (r != CDC_OK) return r;
  if (!cdcRGBOffsetsInPixel(bpp, off) || src.width < 1 || src.width > 65536 || src.height < 1 ||
      int64_t(src.stride) < int64_t(src.width) * bpp || !(red.fX >= 0.01f && red.fX <= kMaxFactor) ||
      !(red.fY >= 0.01f && red.fY <= kMaxFactor)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  *px = {off[0], off[1], off[2], bpp};
  return CDC_OK;
}

enum class Kind { Luminance, Colour };

// The position tables are small vectors; running out of memory for them is
// the engine's memory failure, not an exception through a C entry.
template <typename F>
int Guarded(F f) {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", 0u);
    return CDC_ERR_MEMORY;
  }
}

int ResizeOne(Kind kind, const uint8_t *src, const CdcStripLayout &layout, const CdcReduction &red, uint8_t *dst) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  int r = CheckOutput(red);
  if (r == CDC_OK && (!src || !dst)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
    r = CDC_ERR_PARAM;
  }
  PixelWeights px{};
  if (r == CDC_OK) r = CheckResizeSource(layout, red, &px);
  // Held in locals: every store through a byte plane would make the inner loop read the records again.
  const int outW = red.outWidth;
  const int bpp = layout.bytesPerPixel;
  const int outBytes = kind == Kind::Colour ? 3 : 1;
  if (r == CDC_OK && int64_t(red.outStride) < int64_t(outW) * outBytes) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    r = CDC_ERR_PARAM;
  }
  if (r != CDC_OK) {
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
    return r;
  }
  const uint16_t *pPOINow = red.columnMap;
  std::vector<uint16_t> identity;
  if (!pPOINow) {
    identity = IdentityMap(layout.width, 1);
    pPOINow = identity.data();
  }
  Positions pos;
  MakePositions(MakeSteps(red.fX, red.fY), pPOINow, layout.width, layout.height, outW, red.outHeight, &pos);
  const bool gray = bpp == 1;
  pmParallelFor(red.outHeight, pmMembers(int64_t(outW) * red.outHeight), 16, [&](int64_t item) {
    const int y = int(item);
    const uint8_t *a = src + int64_t(pos.row0[size_t(y)]) * layout.stride;
    const uint8_t *b = src + int64_t(pos.row1[size_t(y)]) * layout.stride;
    uint8_t *o = dst + int64_t(y) * red.outStride;
    for (int x = 0; x < outW; x++) {
      const int64_t c0 = int64_t(pos.col0[size_t(x)]) * bpp, c1 = int64_t(pos.col1[size_t(x)]) * bpp;
      const uint8_t *p[4] = {a + c0, a + c1, b + c0, b + c1};
      if (kind == Kind::Luminance) {
        int sum = 0;
        for (const uint8_t *q : p) sum += gray ? q[0] : px.Y(q);
        o[x] = uint8_t(sum >> 2);
      } else if (gray) {
        const uint8_t v = uint8_t((p[0][0] + p[1][0] + p[2][0] + p[3][0]) >> 2);
        o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = v;
      } else {
        const int offs[3] = {px.r, px.g, px.b};
        for (int k = 0; k < 3; k++)
          o[3 * x + k] = uint8_t((p[0][offs[k]] + p[1][offs[k]] + p[2][offs[k]] + p[3][offs[k]]) >> 2);
      }
    }
  });
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

// What every reduced row of the two-input forms reads besides its source rows.
struct ReducedRowSource {
  const PixelWeights &px;     // the source's pixel format
  const Positions &pos;       // source rows and columns of each output pixel
  const int *pairCol;         // the one column of the vertical pair, per output column
  const int *pixelComp;       // per source column, added twice to the compensated plane
  int cbOffset, crOffset;     // white balance of the chrominance
  const SqrtTable &root;      // floor of the square root
  int outW;                   // output pixels a line
  const uint8_t *wholeWords;  // per four output columns: 1 when each pixel's 4-byte read stays in its row
  const int *compPair;        // per output column: 2 pixelComp[col0] + 2 pixelComp[col1], held to +-kCompensationReach
  const CdcReduceLanes *lanes;  // the eight-column rows' tables, or null: four columns at a time
};

// One output row: source rows a and b, and the planes' rows it writes.
struct ReducedRow {
  const uint8_t *a, *b;       // the two source rows
  uint8_t *lum, *comp, *chr;  // the output rows of luminance, compensated luminance and chrominance (or null)
};

// Output columns [from, to) of a row, with the mode's tests lifted out of
// the loop (one loop a mode).
template <bool kGray, bool kPair, bool kComp, bool kChr>
void ReduceSpan(const ReducedRowSource &f, const ReducedRow &r, int from, int to) {
  const PixelWeights &px = f.px;
  const int bpp = px.bpp;
  auto sample = [&](const uint8_t *q) { return kGray ? int(q[0]) : px.Y(q); };
  for (int x = from; x < to; x++) {
    int chrCol;
    if (kPair) {
      const int c = f.pairCol[x];
      const int64_t o = int64_t(c) * bpp;
      const int s = sample(r.a + o) + sample(r.b + o);
      r.lum[x] = uint8_t(s >> 1);
      if (kComp) r.comp[x] = uint8_t(std::clamp((s + 2 * f.pixelComp[c]) >> 1, 0, 255));
      chrCol = c;
    } else {
      const int c0 = f.pos.col0[size_t(x)], c1 = f.pos.col1[size_t(x)];
      const int64_t o0 = int64_t(c0) * bpp, o1 = int64_t(c1) * bpp;
      const int sum = sample(r.a + o0) + sample(r.a + o1) + sample(r.b + o0) + sample(r.b + o1);
      r.lum[x] = uint8_t(sum >> 2);
      if (kComp) {
        const int64_t s = int64_t(sum) + 2 * int64_t(f.pixelComp[c0]) + 2 * int64_t(f.pixelComp[c1]);
        r.comp[x] = uint8_t(s < 0 ? 0 : (s > 1023 ? 255 : s >> 2));
      }
      chrCol = c0;
    }
    if (kChr) {
      const uint8_t *u = r.a + int64_t(chrCol) * bpp, *l = r.b + int64_t(chrCol) * bpp;
      const int64_t c1 = (2 * int64_t(f.cbOffset) + px.Cb(u) + px.Cb(l)) >> 1;
      const int64_t c2 = (2 * int64_t(f.crOffset) + px.Cr(u) + px.Cr(l)) >> 1;
      r.chr[x] = f.root(c1 * c1 + c2 * c2);
    }
  }
}

#if defined(__SSE2__)
// Colour rows kCdcColumnsSse2 output columns at a time: each sample's
// weighted sum is one multiply-add of its pixel's bytes, exact in 32 bits and
// shifted as the scalar form shifts it, so the bytes are the scalar form's.

// Beyond this distance a compensation saturates the compensated plane
// whatever the four samples' sum (0..1020 in quarter levels).
constexpr int kCompensationReach = 2048;

// The weights of one component in the pixel's byte order, for two pixels of
// four bytes each (a fourth byte weighs nothing).
void PutByteOrderWeights(const PixelWeights &px, const CdcComponentWeights &c, int16_t *w) {
  for (int k = 0; k < 8; k++) w[k] = 0;
  for (int k = 0; k < 8; k += 4) w[k + px.r] = c.r, w[k + px.g] = c.g, w[k + px.b] = c.b;
}

__m128i ByteOrderWeights(const PixelWeights &px, const CdcComponentWeights &c) {
  int16_t w[8];
  PutByteOrderWeights(px, c, w);
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(w));
}

// The first four bytes of the pixels at four columns, one pixel a lane (put
// together in registers: through memory the 16-byte load would wait on the stores).
inline __m128i PixelWords(const uint8_t *row, const int *cols, int bpp) {
  return _mm_setr_epi32(
      cdcFirstFourBytes(row + int64_t(cols[0]) * bpp), cdcFirstFourBytes(row + int64_t(cols[1]) * bpp),
      cdcFirstFourBytes(row + int64_t(cols[2]) * bpp), cdcFirstFourBytes(row + int64_t(cols[3]) * bpp));
}

// Each lane's bytes times the weights, summed, >> kCdcWeightBits (arithmetic, as the scalar form).
inline __m128i Weighted(__m128i words, __m128i weights) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(words, zero), weights));
  const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(words, zero), weights));
  const __m128i firstHalves = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i secondHalves = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_srai_epi32(_mm_add_epi32(firstHalves, secondHalves), kCdcWeightBits);
}

// Four compensated samples: the sum with its column's compensation, held to
// 0..1023 and quartered (through 16 bits: every lane is within +-3100).
inline uint32_t CompensatedBytes(__m128i sum, const int *compPair) {
  const __m128i c = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i *>(compPair)));
  __m128i c16 = _mm_packs_epi32(c, c);
  c16 = _mm_min_epi16(_mm_max_epi16(c16, _mm_setzero_si128()), _mm_set1_epi16(1023));
  c16 = _mm_srli_epi16(c16, 2);
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(c16, c16)));
}

// Four chrominance distances squared, c1 * c1 + c2 * c2, one multiply-add of
// 16-bit pairs; offsets within kCdcLaneOffsetMax. Held to the root table's last entry.
inline __m128i SquaredChrominance(__m128i cb, __m128i cr, __m128i twiceCbOffset, __m128i twiceCrOffset,
                                  __m128i lastEntry) {
  const __m128i c1 = _mm_srai_epi32(_mm_add_epi32(twiceCbOffset, cb), 1);
  const __m128i c2 = _mm_srai_epi32(_mm_add_epi32(twiceCrOffset, cr), 1);
  const __m128i pairs = _mm_unpacklo_epi16(_mm_packs_epi32(c1, c1), _mm_packs_epi32(c2, c2));
  const __m128i k = _mm_madd_epi16(pairs, pairs);
  const __m128i past = _mm_cmpgt_epi32(k, lastEntry);
  return _mm_or_si128(_mm_and_si128(past, lastEntry), _mm_andnot_si128(past, k));
}

// The root table's entries of four squared distances (0..kSqrtEntries-1) in
// lanes: the single-precision root of an integer below 2^24 is correctly rounded
// and, short of an exact square, stays more than 1/400 below the next integer, so
// its truncation is floor(sqrt(k)); held to the table's top.
inline uint32_t RootBytes(__m128i k) {
  const __m128i r = _mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(k)));
  const __m128i r16 = _mm_min_epi16(_mm_packs_epi32(r, r), _mm_set1_epi16(kCdcRootTop));
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(r16, r16)));
}

// Output columns [x, end) of a colour row, x a multiple of four.
template <bool kComp, bool kChr>
void ReduceColourRow(const ReducedRowSource &f, const ReducedRow &r, int x, int end) {
  // Private copies whose address never leaves this function: stores through
  // the byte planes cannot alias them, so the loop does not read them again.
  const ReducedRowSource from = f;
  const ReducedRow row = r;
  const PixelWeights px = f.px;
  const int *col0 = f.pos.col0.data(), *col1 = f.pos.col1.data();
  const int64_t cbOffset = f.cbOffset, crOffset = f.crOffset;
  const bool chrLanes = std::abs(cbOffset) <= kCdcLaneOffsetMax && std::abs(crOffset) <= kCdcLaneOffsetMax;
  const __m128i twiceCbOffset = _mm_set1_epi32(chrLanes ? int(2 * cbOffset) : 0);
  const __m128i twiceCrOffset = _mm_set1_epi32(chrLanes ? int(2 * crOffset) : 0);
  const __m128i lastEntry = _mm_set1_epi32(kSqrtEntries - 1);
  const __m128i wY = ByteOrderWeights(px, kCdcWeightsY);
  const __m128i wCb = ByteOrderWeights(px, kCdcWeightsCb), wCr = ByteOrderWeights(px, kCdcWeightsCr);
  for (; x + kCdcColumnsSse2 <= end; x += kCdcColumnsSse2) {
    if (!from.wholeWords[x / kCdcColumnsSse2]) {
      ReduceSpan<false, false, kComp, kChr>(f, r, x, x + kCdcColumnsSse2);
      continue;
    }
    const __m128i a0 = PixelWords(row.a, col0 + x, px.bpp), a1 = PixelWords(row.a, col1 + x, px.bpp);
    const __m128i b0 = PixelWords(row.b, col0 + x, px.bpp), b1 = PixelWords(row.b, col1 + x, px.bpp);
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(Weighted(a0, wY), Weighted(a1, wY)),
                                      _mm_add_epi32(Weighted(b0, wY), Weighted(b1, wY)));
    const __m128i lum4 = _mm_srai_epi32(sum, 2);  // 0..254
    const uint32_t lumBytes =
        uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(lum4, lum4), _mm_setzero_si128())));
    std::memcpy(row.lum + x, &lumBytes, 4);
    if (kComp) {
      const uint32_t compBytes = CompensatedBytes(sum, from.compPair + x);
      std::memcpy(row.comp + x, &compBytes, 4);
    }
    if (kChr) {
      const __m128i cb4 = _mm_add_epi32(Weighted(a0, wCb), Weighted(b0, wCb));
      const __m128i cr4 = _mm_add_epi32(Weighted(a0, wCr), Weighted(b0, wCr));
      if (chrLanes) {
        const uint32_t rootBytes = RootBytes(SquaredChrominance(cb4, cr4, twiceCbOffset, twiceCrOffset, lastEntry));
        std::memcpy(row.chr + x, &rootBytes, 4);
      } else {
        int32_t cb[kCdcColumnsSse2], cr[kCdcColumnsSse2];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cb), cb4);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cr), cr4);
        for (int i = 0; i < kCdcColumnsSse2; i++) {
          const int64_t c1 = (2 * cbOffset + cb[i]) >> 1, c2 = (2 * crOffset + cr[i]) >> 1;
          row.chr[x + i] = f.root(c1 * c1 + c2 * c2);
        }
      }
    }
  }
  ReduceSpan<false, false, kComp, kChr>(f, r, x, end);
}

// A colour row eight columns at a time (AVX2); a group whose 4-byte reads
// would leave the row, and the columns after the last group, four at a time.
template <bool kComp, bool kChr>
void ReduceColourRowWide(const ReducedRowSource &f, const ReducedRow &r) {
  const CdcReduceRow row{.a = r.a, .b = r.b, .lum = r.lum, .comp = r.comp, .chr = r.chr};
  int x = 0;
  for (;;) {
    x = cdcReduceColourAvx2(*f.lanes, row, x, f.outW);
    if (x + kCdcColumnsAvx2 > f.outW) break;
    ReduceColourRow<kComp, kChr>(f, r, x, x + kCdcColumnsAvx2);
    x += kCdcColumnsAvx2;
  }
  ReduceColourRow<kComp, kChr>(f, r, x, f.outW);
}
#endif

// A colour row (not the vertical pair) four columns at a time where the
// machine has the vectors for it.
template <bool kGray, bool kPair, bool kComp, bool kChr>
void ReduceRow(const ReducedRowSource &f, const ReducedRow &r) {
#if defined(__SSE2__)
  if constexpr (!kGray && !kPair) {
    if (f.lanes) return ReduceColourRowWide<kComp, kChr>(f, r);
    if (f.wholeWords) return ReduceColourRow<kComp, kChr>(f, r, 0, f.outW);
  }
#endif
  ReduceSpan<kGray, kPair, kComp, kChr>(f, r, 0, f.outW);
}

using ReduceRowFn = void (*)(const ReducedRowSource &, const ReducedRow &);

template <bool kGray, bool kPair, bool kComp>
ReduceRowFn ReducedRowFor(bool chr) {
  return chr ? ReduceRow<kGray, kPair, kComp, true> : ReduceRow<kGray, kPair, kComp, false>;
}

template <bool kGray, bool kPair>
ReduceRowFn ReducedRowFor(bool comp, bool chr) {
  return comp ? ReducedRowFor<kGray, kPair, true>(chr) : ReducedRowFor<kGray, kPair, false>(chr);
}

// A gray strip has no chrominance: its loop never computes one.
ReduceRowFn ReducedRowFor(bool gray, bool pair, bool comp, bool chr) {
  if (gray) return pair ? ReducedRowFor<true, true>(comp, false) : ReducedRowFor<true, false>(comp, false);
  return pair ? ReducedRowFor<false, true>(comp, chr) : ReducedRowFor<false, false>(comp, chr);
}

// Per four output columns of a colour strip: 1 when a 4-byte read at every
// sampled pixel stays inside its row (a 3-byte pixel in the last column
// would read past it). Empty when the rows are not read four columns at a time.
std::vector<uint8_t> WholeWordBlocks(const Positions &pos, int W, int bpp) {
  std::vector<uint8_t> whole;
#if defined(__SSE2__)
  if (bpp != 3 && bpp != 4) return whole;
  const size_t outW = pos.col0.size();
  whole.assign(outW / kCdcColumnsSse2, 1);
  if (bpp == 3)
    for (size_t x = 0; x < whole.size() * kCdcColumnsSse2; x++)
      if (pos.col0[x] >= W - 1 || pos.col1[x] >= W - 1) whole[x / kCdcColumnsSse2] = 0;
#else
  (void)pos, (void)W, (void)bpp;
#endif
  return whole;
}

// Per output column of the four-column rows: both sampled columns'
// compensation, twice each, held to +-kCompensationReach. Empty when no row reads it.
std::vector<int> CompensationPairs(const Positions &pos, const int *pixelComp, int outW) {
  std::vector<int> pairs(static_cast<size_t>(outW));
#if defined(__SSE2__)
  for (size_t x = 0; x < pairs.size(); x++) {
    const int64_t c = 2 * int64_t(pixelComp[pos.col0[x]]) + 2 * int64_t(pixelComp[pos.col1[x]]);
    pairs[x] = int(std::clamp<int64_t>(c, -kCompensationReach, kCompensationReach));
  }
#else
  (void)pos, (void)pixelComp;
#endif
  return pairs;
}

// The eight-column rows' tables, where the processor takes them: byte offsets
// of the sampled pixels and the weights in the pixel's byte order. Not made
// (false) where the rows go four columns at a time: no AVX2, a pixel of other
// than 3 or 4 bytes, or white-balance offsets past the 16-bit lanes.
struct WideTables {
  CdcReduceLanes lanes{};
  std::vector<int32_t> offset0, offset1;
};

bool MakeWideTables(const Positions &pos, const PixelWeights &px, const std::vector<uint8_t> &wholeWords,
                    const std::vector<int> &compPair, const CdcJoinedStrip &join, bool comp, bool chroma,
                    WideTables *t) {
#if defined(__SSE2__)
  const bool chrLanes =
      std::abs(int64_t(join.cbOffset)) <= kCdcLaneOffsetMax && std::abs(int64_t(join.crOffset)) <= kCdcLaneOffsetMax;
  if (wholeWords.empty() || (chroma && !chrLanes) || cdcResamplePath() != CDCResamplePath::kAvx2) return false;
  const size_t outW = pos.col0.size();
  t->offset0.resize(outW);
  t->offset1.resize(outW);
  for (size_t x = 0; x < outW; x++) {
    t->offset0[x] = pos.col0[x] * px.bpp;
    t->offset1[x] = pos.col1[x] * px.bpp;
  }
  CdcReduceLanes &l = t->lanes;
  l.offset0 = t->offset0.data();
  l.offset1 = t->offset1.data();
  l.wholeWords = wholeWords.data();
  l.compPair = compPair.data();
  PutByteOrderWeights(px, kCdcWeightsY, l.weightsY);
  PutByteOrderWeights(px, kCdcWeightsCb, l.weightsCb);
  PutByteOrderWeights(px, kCdcWeightsCr, l.weightsCr);
  l.twiceCbOffset = chroma ? 2 * join.cbOffset : 0;
  l.twiceCrOffset = chroma ? 2 * join.crOffset : 0;
  l.comp = comp;
  l.chr = chroma;
  return true;
#else
  (void)pos, (void)px, (void)wholeWords, (void)compPair, (void)join, (void)comp, (void)chroma, (void)t;
  return false;
#endif
}

// The joined image of the two-input forms: first-input rows, then second-input
// rows, with 16 guard rows repeating the ends.
template <typename SecondRow>
int ResizeTwo(const CdcJoinedStrip &join, bool haveSecond, SecondRow secondRow, const CdcStripLayout &layout,
              const CdcReduction &red, const CdcReducedPlanes &out) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  const int bpp = layout.bytesPerPixel, W = layout.width;
  const int outW = red.outWidth;
  const int firstLines = std::max(join.firstLines, 0), secondLines = join.secondLines;
  const uint8_t *first = join.first;
  int r = CheckOutput(red);
  if (r == CDC_OK && (!out.lum || !haveSecond || (join.doChrominance && (bpp == 3 || bpp == 4) && !out.chr))) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
    r = CDC_ERR_PARAM;
  }
  // The sample size is not read here: these forms take 8-bit samples only.
  CdcStripLayout joined = layout;
  joined.bits = 8;
  joined.height = secondLines + firstLines;
  PixelWeights px{};
  if (r == CDC_OK) r = CheckResizeSource(joined, red, &px);
  if (r == CDC_OK && (secondLines < 1 || red.outStride < outW)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    r = CDC_ERR_PARAM;
  }
  if (r != CDC_OK) {
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
    return r;
  }
  const int H = firstLines + secondLines;
  constexpr int kGuard = 16;
  std::vector<const uint8_t *> all(size_t(H) + 2 * kGuard);
  const uint8_t **rows = all.data() + kGuard;
  for (int i = 0; i < firstLines; i++) rows[i] = first ? first + int64_t(i) * layout.stride : secondRow(0);
  for (int i = 0; i < secondLines; i++) rows[firstLines + i] = secondRow(i);
  for (int i = 0; i < kGuard; i++) {
    all[size_t(i)] = rows[0];
    rows[H + i] = rows[H - 1];
  }
  const uint16_t *pPOINow = red.columnMap;
  std::vector<uint16_t> identity;
  if (!pPOINow) {
    identity = IdentityMap(W, 16);
    pPOINow = identity.data();
  }
  const int *pnPixelComp = join.pixelComp;
  std::vector<int> zeroComp;
  if (!pnPixelComp) {
    zeroComp.assign(size_t(W), 0);
    pnPixelComp = zeroComp.data();
  }
  const ScaleSteps st = MakeSteps(red.fX, red.fY);
  Positions pos;
  MakePositions(st, pPOINow, W, H, outW, red.outHeight, &pos);
  // The vertical pair samples the one column min(x0, W-1) names.
  std::vector<int> pairCol(static_cast<size_t>(outW));
  for (int x = 0; x < outW; x++) {
    const int64_t x0 = std::min<int64_t>((int64_t(x) * st.x) >> st.shift, W - 1);
    pairCol[size_t(x)] = std::min<int>(pPOINow[x0], W - 1);
  }
  const int verticalPair = join.verticalPair;
  if (verticalPair && join.colA && out.colAReduced && join.colB && out.colBReduced) {
    pmParallelFor(outW, pmMembers(outW), 16, [&](int64_t item) {
      const int x = int(item);
      out.colAReduced[x] = join.colA[pairCol[size_t(x)]];
      out.colBReduced[x] = join.colB[pairCol[size_t(x)]];
    });
  }
  const bool gray = bpp == 1;
  const bool chroma = join.doChrominance && !gray;
  const std::vector<uint8_t> wholeWords = WholeWordBlocks(pos, W, bpp);
  const std::vector<int> compPair = CompensationPairs(pos, pnPixelComp, wholeWords.empty() ? 0 : outW);
  WideTables wide;
  const bool wideRows = MakeWideTables(pos, px, wholeWords, compPair, join, out.comp != nullptr, chroma, &wide);
  const ReducedRowSource from{.px = px,
                              .pos = pos,
                              .pairCol = pairCol.data(),
                              .pixelComp = pnPixelComp,
                              .cbOffset = join.cbOffset,
                              .crOffset = join.crOffset,
                              .root = Sqrt(),
                              .outW = outW,
                              .wholeWords = wholeWords.empty() ? nullptr : wholeWords.data(),
                              .compPair = compPair.data(),
                              .lanes = wideRows ? &wide.lanes : nullptr};
  const auto reduce = ReducedRowFor(gray, verticalPair != 0, out.comp != nullptr, chroma);
  pmParallelFor(red.outHeight, pmMembers(int64_t(outW) * red.outHeight), 16, [&](int64_t item) {
    const int y = int(item);
    ReducedRow row{.a = rows[pos.row0[size_t(y)]],
                   .b = rows[pos.row1[size_t(y)]],
                   .lum = out.lum + int64_t(y) * red.outStride,
                   .comp = out.comp ? out.comp + int64_t(y) * red.outStride : nullptr,
                   .chr = chroma ? out.chr + int64_t(y) * red.outStride : nullptr};
    reduce(from, row);
  });
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

}  // namespace

extern "C" {

int cdcGetResizeInfo(int srcWidth, int srcHeight, int srcHeight2, int keptLines, int *outWidth, int *outHeight,
                     float fX, float fY, int *outHeight2, int *outKeptLines) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!(fX >= 0.01f && fX <= kMaxFactor) || !(fY >= 0.01f && fY <= kMaxFactor) || !outWidth || !outHeight) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_PARAM);
    return CDC_ERR_PARAM;
  }
  const ScaleSteps st = MakeSteps(fX, fY);
  *outWidth = ReducedLength(srcWidth, fX, st.x, st.shift);
  *outHeight = ReducedLength(srcHeight, fY, st.y, st.shift);
  if (outHeight2) *outHeight2 = srcHeight2 == srcHeight ? *outHeight : ReducedLength(srcHeight2, fY, st.y, st.shift);
  if (outKeptLines) {
    int n = int(float(keptLines) / fY);
    if (n > 0 && (((int64_t(n) - 1) * st.y) >> st.shift) < keptLines) n++;
    *outKeptLines = n;
  }
  int r = CDC_OK;
  if (*outWidth < 1 || *outHeight < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong output parameters.");
    r = CDC_ERR_EMPTY;
  }
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
  return r;
}

int cdcResize(const uint8_t *src, const CdcStripLayout *layout, const CdcReduction *reduction, uint8_t *dst) {
  return Guarded([&] { return ResizeOne(Kind::Luminance, src, *layout, *reduction, dst); });
}

int cdcResizeRGB(const uint8_t *src, const CdcStripLayout *layout, const CdcReduction *reduction, uint8_t *dst) {
  return Guarded([&] { return ResizeOne(Kind::Colour, src, *layout, *reduction, dst); });
}

static int ResizeChrominance(const uint8_t *src, const CdcStripLayout &layout, const CdcReduction &red, int cbOffset,
                             int crOffset, uint8_t *dst) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  int r = CheckOutput(red);
  if (r == CDC_OK && (!src || !dst)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
    r = CDC_ERR_PARAM;
  }
  if (r != CDC_OK) return r;
  const int bytesPerPixel = layout.bytesPerPixel;
  if (layout.bits != 8 || (bytesPerPixel != 3 && bytesPerPixel != 4)) return CDC_OK;  // no chrominance to take
  PixelWeights px{};
  r = CheckResizeSource(layout, red, &px);
  const int outWidth = red.outWidth;
  const int srcWidth = layout.width;
  if (r == CDC_OK && red.outStride < outWidth) r = CDC_ERR_PARAM;
  if (r != CDC_OK) return r;
  const uint16_t *pPOINow = red.columnMap;
  std::vector<uint16_t> identity;
  if (!pPOINow) {
    identity = IdentityMap(srcWidth, 1);
    pPOINow = identity.data();
  }
  const ScaleSteps st = MakeSteps(red.fX, red.fY);
  std::vector<int> cols(static_cast<size_t>(outWidth));
  for (int x = 0; x < outWidth; x++) {
    const int64_t x0 = std::min<int64_t>((int64_t(x) * st.x) >> st.shift, srcWidth - 1);
    cols[size_t(x)] = std::min<int>(pPOINow[x0], srcWidth - 1);
  }
  const SqrtTable &sq = Sqrt();
  pmParallelFor(red.outHeight, pmMembers(int64_t(outWidth) * red.outHeight), 16, [&](int64_t item) {
    const int y = int(item);
    const int64_t y0 = std::min<int64_t>((int64_t(y) * st.y) >> st.shift, layout.height - 1);
    const uint8_t *row = src + y0 * layout.stride;
    uint8_t *o = dst + int64_t(y) * red.outStride;
    for (int x = 0; x < outWidth; x++) {
      const uint8_t *p = row + int64_t(cols[size_t(x)]) * bytesPerPixel;
      const int64_t c1 = px.Cb(p) + int64_t(cbOffset), c2 = px.Cr(p) + int64_t(crOffset);
      o[x] = sq(c1 * c1 + c2 * c2);
    }
  });
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

int cdcResizeChrominance(const uint8_t *src, const CdcStripLayout *layout, const CdcReduction *reduction, int cbOffset,
                         int crOffset, uint8_t *dst) {
  return Guarded([&] { return ResizeChrominance(src, *layout, *reduction, cbOffset, crOffset, dst); });
}

int cdcResizeFromTwoInputs(const CdcJoinedStrip *join, const uint8_t *second, const CdcStripLayout *layout,
                           const CdcReduction *reduction, const CdcReducedPlanes *out) {
  auto row = [&](int i) { return second + int64_t(i) * layout->stride; };
  return Guarded([&] { return ResizeTwo(*join, second != nullptr, row, *layout, *reduction, *out); });
}

int cdcResizeFromTwoInputs_2D(const CdcJoinedStrip *join, uint8_t *const *second, const CdcStripLayout *layout,
                              const CdcReduction *reduction, const CdcReducedPlanes *out) {
  auto row = [&](int i) -> const uint8_t * { return second[i]; };
  return Guarded([&] { return ResizeTwo(*join, second != nullptr, row, *layout, *reduction, *out); });
}

int cdcConvertImageIntoIRImage(int maskFlag, const uint8_t *lum, const uint8_t *chr, uint8_t *out, int bits,
                               const CdcWorkingPlanes *planes, int chrThreshold) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  // locals: the per-pixel loops store bytes that may alias planes, so its geometry is read once
  const int width = planes->width, height = planes->height, stride = planes->stride;
  int r = CDC_OK;
  if (bits != 8) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    r = CDC_ERR_FORMAT;
  } else if (width < 1 || height < 1 || stride < width || planes->sampleResolution < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    r = CDC_ERR_PARAM;
  } else if (!lum || !out || (maskFlag && !chr)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
    r = CDC_ERR_PARAM;
  }
  if (r != CDC_OK) {
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
    return r;
  }
  const int rows = height + std::max(0, planes->extraLines);
  pmParallelFor(rows, pmMembers(int64_t(width) * rows), 16, [&](int64_t item) {
    const int y = int(item);
    const uint8_t *l = lum + int64_t(y) * stride;
    uint8_t *o = out + int64_t(y) * stride;
    for (int x = 0; x < width; x++) o[x] = uint8_t(255 - l[x]);
    if (maskFlag && y < height) {
      const uint8_t *c = chr + int64_t(y) * stride;
      for (int x = 0; x < width; x++)
        if (c[x] >= chrThreshold) o[x] = 0;
    }
  });
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

}  // extern "C"
