// YCbCr to RGB conversion of decoded rows, in the caller's channel order.
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/PMDebug.h"
#include "jpeg/JPGCodec.h"

namespace {

// Holds the chroma terms of the conversion, built by build() for one shift. Red and blue depend on
// one chroma sample each, so crrS and cbbS keep their finished terms. Green sums a Cb and a Cr
// term, so cbg and crg stay unshifted and the sum is shifted once; shifting each first would round
// down twice.
struct ChromaTables {
  int32_t crr[256], cbb[256], cbg[256], crg[256];  // Cr->R, Cb->B, Cb->G, Cr->G per sample, fixed point
  int32_t crrS[256], cbbS[256];  // crr and cbb already shifted
  int s;                                // fixed-point bits
  void build(int shift) {
    s = shift;
    const double one = (double)(1 << s);
    // The casts drop the fraction toward zero, so shift 12 gives 5743, 7258, -1409 and -2924.
    // kCrR12 and its neighbours repeat these expressions; change one set without the other and
    // vector and table pixels differ.
    const int32_t kCrR = (int32_t)(1.402 * one + 0.5), kCbB = (int32_t)(1.772 * one + 0.5);
    const int32_t kCbG = (int32_t)(-0.34414 * one + 0.5), kCrG = (int32_t)(-0.71414 * one + 0.5);
    for (int i = 0; i < 256; ++i) {
      crr[i] = (i - 128) * kCrR;
      cbb[i] = (i - 128) * kCbB;
      cbg[i] = (i - 128) * kCbG;
      crg[i] = (i - 128) * kCrG;
      crrS[i] = crr[i] >> s;
      cbbS[i] = cbb[i] >> s;
    }
  }
};

// The first caller builds the table while concurrent callers wait in call_once; after that it is
// only read, so threads share it without a lock.
const ChromaTables &tables12() {
  static ChromaTables t;
  static std::once_flag once;
  std::call_once(once, [] { t.build(12); });
  return t;
}

// Copies as many rows and bytes per row as both sides hold, by stride and not by pixel width, so
// row padding is copied too. memmove allows overlap inside a row; a copy onto itself returns at
// once.
void copyRows(const uint8_t *src, uint8_t *dst, int sh, int sstride, int dh, int dstride) {
  if (src == dst) return;
  int h = sh < dh ? sh : dh;
  int n = sstride < dstride ? sstride : dstride;
  if (h <= 0 || n <= 0) return;
  for (int y = 0; y < h; ++y) std::memmove(dst + (size_t)y * dstride, src + (size_t)y * sstride, n);
}

// clamp(v, 0, 255) for v from -1024 to 1279.
struct ClampTable {
  uint8_t v[2304];                      // clamped value by input + 1024
  ClampTable() {
    for (int i = 0; i < 2304; ++i) v[i] = jpgClampByte(i - 1024);
  }
  // No bounds check: at shift 12 the extremes are 0 - 227 and 255 + 225 = 480, both from blue and
  // well inside the table.
  uint8_t operator()(int x) const { return v[x + 1024]; }
};
const ClampTable kClamp;

// All three samples are read before the first write, so in and out may be the same pixel. Y 100,
// Cb 128, Cr 228 at shift 12 gives red 100 + 140 = 240, green 100 - 72 = 28 and blue 100. Only
// three bytes are written; the fourth of a four-byte pixel keeps its value.
inline void convertPixel(const ChromaTables &t, int s, const uint8_t *in, uint8_t *out, const int32_t *pos) {
  int y = in[0], cb = in[1], cr = in[2];
  uint8_t r = kClamp(y + t.crrS[cr]);
  uint8_t g = kClamp(y + ((t.cbg[cb] + t.crg[cr]) >> s));
  uint8_t b = kClamp(y + t.cbbS[cb]);
  out[pos[0]] = r;
  out[pos[1]] = g;
  out[pos[2]] = b;
}

inline void reorderPixel(const uint8_t *in, uint8_t *out, const int32_t *pos) {
  uint8_t r = in[0], g = in[1], b = in[2];
  out[pos[0]] = r;
  out[pos[1]] = g;
  out[pos[2]] = b;
}

// The four multipliers at shift 12, as ChromaTables::build(12) takes them.
constexpr int32_t kCrR12 = (int32_t)(1.402 * 4096.0 + 0.5), kCbB12 = (int32_t)(1.772 * 4096.0 + 0.5);
constexpr int32_t kCbG12 = (int32_t)(-0.34414 * 4096.0 + 0.5), kCrG12 = (int32_t)(-0.71414 * 4096.0 + 0.5);

#if defined(__SSE2__)
// Eight pixels: each term is the table's (c - 128) * K >> 12, taken by
// 16-bit multiply-adds, and the clamp is the saturation of the two packs.
inline void yccToRGB8(const uint8_t *py, const uint8_t *pcb, const uint8_t *pcr, uint8_t *out, bool bgr) {
  const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
  const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(py)), zero);
  const __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pcb)), zero), c128);
  const __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pcr)), zero), c128);
  const __m128i yLo = _mm_unpacklo_epi16(y, zero), yHi = _mm_unpackhi_epi16(y, zero);
  // lo and hi hold 16-bit pairs; madd multiplies each pair by the two halves of k and adds them to
  // one 32-bit sum, which is shifted arithmetically like the table's >>. This needs multipliers
  // that fit a signed 16 bits, as those for shift 12 do.
  auto channel = [&](__m128i lo, __m128i hi, __m128i k) {
    const __m128i a = _mm_add_epi32(yLo, _mm_srai_epi32(_mm_madd_epi16(lo, k), 12));
    const __m128i b = _mm_add_epi32(yHi, _mm_srai_epi32(_mm_madd_epi16(hi, k), 12));
    return _mm_packus_epi16(_mm_packs_epi32(a, b), zero);
  };
  // (c, 0) pairs for one multiplier, (cb, cr) pairs for green.
  const __m128i r = channel(_mm_unpacklo_epi16(cr, zero), _mm_unpackhi_epi16(cr, zero), _mm_set1_epi32(kCrR12));
  const __m128i b = channel(_mm_unpacklo_epi16(cb, zero), _mm_unpackhi_epi16(cb, zero), _mm_set1_epi32(kCbB12));
  const __m128i g = channel(_mm_unpacklo_epi16(cb, cr), _mm_unpackhi_epi16(cb, cr),
                            _mm_set1_epi32((int32_t)((uint32_t)(uint16_t)kCbG12 | (uint32_t)kCrG12 << 16)));
  const __m128i first = bgr ? b : r, third = bgr ? r : b;
  const __m128i fg = _mm_unpacklo_epi8(first, g), t0 = _mm_unpacklo_epi8(third, zero);
  // Four-byte pixels packed to three bytes: two pixels per 64-bit lane, then
  // the two lanes' six bytes joined; 24 bytes by one 16- and one 8-byte store.
  const __m128i m3 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF), m6 = _mm_set_epi32(0, 0, 0xFFFF, (int)0xFFFFFFFF);
  auto pack = [&](__m128i px) {
    const __m128i two = _mm_or_si128(_mm_and_si128(px, m3), _mm_srli_epi64(_mm_andnot_si128(m3, px), 8));
    return _mm_or_si128(_mm_and_si128(two, m6), _mm_andnot_si128(m6, _mm_srli_si128(two, 2)));
  };
  // lo and hi carry 12 bytes each; hi's first four fill bytes 12 to 15 of the first store and its
  // last eight go to out + 16, so nothing is written past the eighth pixel.
  const __m128i lo = pack(_mm_unpacklo_epi16(fg, t0)), hi = pack(_mm_unpackhi_epi16(fg, t0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16), _mm_srli_si128(hi, 4));
}
#endif

}  // namespace

void jpgYccRowToRGB(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, int n, const int32_t *pos) {
  int x = 0;
#if defined(__SSE2__)
  const bool rgb = pos[0] == 0 && pos[1] == 1 && pos[2] == 2, bgr = pos[0] == 2 && pos[1] == 1 && pos[2] == 0;
  // Only plain RGB and BGR orders have a vector path. Of 21 pixels, 16 go through it and the loop
  // below does the last five.
  if (rgb || bgr)
    for (; x + 8 <= n; x += 8) yccToRGB8(y + x, cb + x, cr + x, out + 3 * x, bgr);
#endif
  if (x == n) return;
  const ChromaTables &t = tables12();
  for (; x < n; ++x) {
    const uint8_t in[3] = {y[x], cb[x], cr[x]};
    convertPixel(t, 12, in, out + 3 * x, pos);
  }
}

int jpgConvertYCbCrToRGB(const uint8_t *pSrc, uint8_t *pDst, const JpgConversion &c) {
  if (!pSrc || !pDst) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error (!pSrc || !pDst)!!MSGOut: %d\n", "JPGColorConvert", __LINE__,
         __func__, JPGMsg_BadParam);
    return JPGMsg_BadParam;
  }
  if (c.nSrcChannels == 1) {
    if (c.nDstChannels != 1) return JPGMsg_NotSupported;
    copyRows(pSrc, pDst, c.nSrcHeight, c.nSrcStride, c.nDstHeight, c.nDstStride);
    return JPGMsg_Ok;
  }
  // Samples already RGB and wanted as three bytes in order 0 or 1 need only a row copy. This and
  // the grey case return before the depth, size and shift checks.
  if (c.nSrcChannels == 3 && c.nAdobeRGB == 1 && (c.nChannelSeq == 0 || c.nChannelSeq == 1) && c.nDstChannels == 3) {
    copyRows(pSrc, pDst, c.nSrcHeight, c.nSrcStride, c.nDstHeight, c.nDstStride);
    return JPGMsg_Ok;
  }
  if (c.nSrcChannels != 3 || (c.nDstChannels != 3 && c.nDstChannels != 4) || c.nBits != 8) return JPGMsg_NotSupported;
  if (c.nSrcWidth <= 0 || c.nSrcHeight <= 0 || c.nDstWidth <= 0 || c.nDstHeight <= 0) return JPGMsg_Ok;
  if (c.nShift < 1 || c.nShift > 16) return JPGMsg_BadParam;
  int32_t pos[4];
  int r = jpgGetRGBChannelSequence(c.nDstChannels, c.nChannelSeq, pos);
  if (r != JPGMsg_Ok) return r;
  ChromaTables local;
  const ChromaTables *t = &tables12();
  if (c.nShift != 12) {
    local.build(c.nShift);
    t = &local;
  }
  const int w = c.nSrcWidth < c.nDstWidth ? c.nSrcWidth : c.nDstWidth;
  const int h = c.nSrcHeight < c.nDstHeight ? c.nSrcHeight : c.nDstHeight;
  const int n = c.nDstChannels;
  const bool adobe = c.nAdobeRGB == 1;
  // Pixel 2 is read from bytes 6 to 8 and written within 8 to 11, clear of the unread bytes 0 to
  // 5. Across rows this relies on nDstStride being no smaller than nSrcStride.
  if (n == 4 && pSrc == pDst) {
    // Widening in place: from the end so that no unread sample is overwritten.
    for (int y = h - 1; y >= 0; --y) {
      const uint8_t *in = pSrc + (size_t)y * c.nSrcStride;
      uint8_t *out = pDst + (size_t)y * c.nDstStride;
      for (int x = w - 1; x >= 0; --x) {
        if (adobe)
          reorderPixel(in + 3 * x, out + 4 * x, pos);
        else convertPixel(*t, c.nShift, in + 3 * x, out + 4 * x, pos);
      }
    }
    return JPGMsg_Ok;
  }
#pragma omp parallel for schedule(static) if (h >= 64)
  for (int y = 0; y < h; ++y) {
    const uint8_t *in = pSrc + (size_t)y * c.nSrcStride;
    uint8_t *out = pDst + (size_t)y * c.nDstStride;
    // Testing pos[0] alone relies on red-first three-byte orders being exactly 0, 1, 2.
    if (!adobe && n == 3 && pos[0] == 0 && c.nShift == 12) {
      // The common RGB case with the positions and shift fixed.
      for (int x = 0; x < w; ++x, in += 3, out += 3) {
        const int yy = in[0], cb = in[1], cr = in[2];
        const uint8_t r = kClamp(yy + t->crrS[cr]);
        const uint8_t g = kClamp(yy + ((t->cbg[cb] + t->crg[cr]) >> 12));
        const uint8_t b = kClamp(yy + t->cbbS[cb]);
        out[0] = r;
        out[1] = g;
        out[2] = b;
      }
    } else if (adobe) {
      for (int x = 0; x < w; ++x) reorderPixel(in + 3 * x, out + n * x, pos);
    } else {
      for (int x = 0; x < w; ++x) convertPixel(*t, c.nShift, in + 3 * x, out + n * x, pos);
    }
  }
  return JPGMsg_Ok;
}
