// The resampling kernel. Weights are 7-bit and samples 8-bit, so one
// horizontal step (a * (128 - fx) + b * fx <= 32640) fits a signed 16-bit
// lane and the vertical step a 32-bit one: the vector paths do the scalar
// loop's integer arithmetic, lane by lane, and give its bytes exactly.
#include "cdc/CDCResample.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define CDC_RESAMPLE_X86 1
#include <emmintrin.h>
#endif

namespace {

std::atomic<int> gForced{int(CDCResamplePath::kAuto)};

constexpr int kFrac = 11;  // fraction bits of a source position

// One output pixel as the per-pixel loop computes it.
inline void ScalarPixel(const CDCResampleRun &r, int64_t xf, int64_t yf, uint8_t *o) {
  const int x = int(xf >> kFrac), y = int(yf >> kFrac);
  const int fx = int(xf >> 4) & 127, fy = int(yf >> 4) & 127;
  const int ch = r.channels;
  const int c0 = r.pos[x] * ch, c1 = r.pos[x + 1] * ch;
  const uint8_t *L0 = r.lines[y], *L1 = r.lines[y + 1];
  const int wx0 = 128 - fx, wy0 = 128 - fy;
  for (int k = 0; k < ch; k++)
    o[k] = uint8_t(((L0[c0 + k] * wx0 + L0[c1 + k] * fx) * wy0 + (L1[c0 + k] * wx0 + L1[c1 + k] * fx) * fy) >> 14);
  if (ch == 3) o[3] = 0;
}

void ScalarRun(const CDCResampleRun &r, uint8_t *out) {
  const int step = r.channels == 1 ? 1 : 4;
  int64_t xf = r.xf, yf = r.yf;
  for (int t = 0; t < r.count; t++, xf += r.Kc, yf += r.Ks) ScalarPixel(r, xf, yf, out + int64_t(t) * step);
}

#ifdef CDC_RESAMPLE_X86

#define CDC_KERNEL static inline __attribute__((always_inline))

CDC_KERNEL __m128i Load32(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi32_si128(v);
}

// The four samples of a colour pixel as 32-bit lanes. A three-byte pixel is
// read four bytes at a time, so its last column is read byte by byte.
template <int CH>
CDC_KERNEL __m128i ColourPixel(const CDCResampleRun &r, int64_t xf, int64_t yf) {
  const int x = int(xf >> kFrac), y = int(yf >> kFrac);
  const int p0 = r.pos[x], p1 = r.pos[x + 1];
  if (CH == 3 && (p0 >= r.W - 1 || p1 >= r.W - 1)) {
    uint8_t o[4];
    ScalarPixel(r, xf, yf, o);
    return _mm_setr_epi32(o[0], o[1], o[2], 0);
  }
  const int fx = int(xf >> 4) & 127, fy = int(yf >> 4) & 127;
  const uint8_t *L0 = r.lines[y], *L1 = r.lines[y + 1];
  const __m128i top = _mm_unpacklo_epi8(Load32(L0 + p0 * CH), Load32(L0 + p1 * CH));
  const __m128i bot = _mm_unpacklo_epi8(Load32(L1 + p0 * CH), Load32(L1 + p1 * CH));
  const __m128i both = _mm_unpacklo_epi64(top, bot);
  const __m128i zero = _mm_setzero_si128();
  const __m128i wx = _mm_set1_epi32((128 - fx) | (fx << 16));
  const __m128i ht = _mm_madd_epi16(_mm_unpacklo_epi8(both, zero), wx);
  const __m128i hb = _mm_madd_epi16(_mm_unpackhi_epi8(both, zero), wx);
  const __m128i wy = _mm_set1_epi32((128 - fy) | (fy << 16));
  return _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(ht, _mm_slli_epi32(hb, 16)), wy), 14);
}

template <int CH>
CDC_KERNEL void ColourRun(const CDCResampleRun &r, uint8_t *out) {
  // The fourth byte of a three-byte pixel is not a sample.
  const __m128i keep = CH == 3 ? _mm_set1_epi32(0x00FFFFFF) : _mm_set1_epi32(-1);
  int64_t xf = r.xf, yf = r.yf;
  int t = 0;
  for (; t + 4 <= r.count; t += 4) {
    const __m128i s0 = ColourPixel<CH>(r, xf, yf);
    const __m128i s1 = ColourPixel<CH>(r, xf + r.Kc, yf + r.Ks);
    const __m128i s2 = ColourPixel<CH>(r, xf + 2 * r.Kc, yf + 2 * r.Ks);
    const __m128i s3 = ColourPixel<CH>(r, xf + 3 * r.Kc, yf + 3 * r.Ks);
    xf += 4 * r.Kc, yf += 4 * r.Ks;
    const __m128i px = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * t), _mm_and_si128(px, keep));
  }
  for (; t < r.count; t++, xf += r.Kc, yf += r.Ks) {
    const __m128i s = ColourPixel<CH>(r, xf, yf);
    const __m128i px = _mm_and_si128(_mm_packus_epi16(_mm_packs_epi32(s, s), s), keep);
    const int32_t v = _mm_cvtsi128_si32(px);
    std::memcpy(out + 4 * t, &v, sizeof v);
  }
}

// The fractions of eight positions from the low bits of the first, as 16-bit lanes.
CDC_KERNEL __m128i Fractions8(__m128i lo, __m128i hi) {
  const __m128i m = _mm_set1_epi32(127);
  return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 4), m), _mm_and_si128(_mm_srli_epi32(hi, 4), m));
}

// Gray: eight pixels at a time, the four neighbours gathered into 16-bit lanes.
CDC_KERNEL void GrayRun(const CDCResampleRun &r, uint8_t *out) {
  const uint8_t *const *lines = r.lines;
  const uint16_t *pos = r.pos;
  int64_t xf = r.xf, yf = r.yf;
  // Fractions need the positions modulo 2^11 only: 32-bit lanes may wrap.
  const int32_t kc = int32_t(r.Kc), ks = int32_t(r.Ks);
  const __m128i xRamp = _mm_setr_epi32(0, kc, 2 * kc, 3 * kc), yRamp = _mm_setr_epi32(0, ks, 2 * ks, 3 * ks);
  const __m128i xHalf = _mm_set1_epi32(4 * kc), yHalf = _mm_set1_epi32(4 * ks);
  const __m128i w128 = _mm_set1_epi16(128);
  int t = 0;
  for (; t + 8 <= r.count; t += 8) {
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
#define CDC_GATHER(Q)                                     \
  {                                                       \
    const int64_t xq = xf + (Q)*r.Kc, yq = yf + (Q)*r.Ks; \
    const int x = int(xq >> kFrac), y = int(yq >> kFrac); \
    const int p0 = pos[x], p1 = pos[x + 1];               \
    const uint8_t *L0 = lines[y], *L1 = lines[y + 1];     \
    a = _mm_insert_epi16(a, L0[p0], Q);                   \
    b = _mm_insert_epi16(b, L0[p1], Q);                   \
    c = _mm_insert_epi16(c, L1[p0], Q);                   \
    d = _mm_insert_epi16(d, L1[p1], Q);                   \
  }
    CDC_GATHER(0) CDC_GATHER(1) CDC_GATHER(2) CDC_GATHER(3) CDC_GATHER(4) CDC_GATHER(5) CDC_GATHER(6) CDC_GATHER(7)
#undef CDC_GATHER
    const __m128i xLo = _mm_add_epi32(_mm_set1_epi32(int32_t(uint32_t(uint64_t(xf)))), xRamp);
    const __m128i yLo = _mm_add_epi32(_mm_set1_epi32(int32_t(uint32_t(uint64_t(yf)))), yRamp);
    const __m128i fx = Fractions8(xLo, _mm_add_epi32(xLo, xHalf));
    const __m128i fy = Fractions8(yLo, _mm_add_epi32(yLo, yHalf));
    xf += 8 * r.Kc, yf += 8 * r.Ks;
    const __m128i wx0 = _mm_sub_epi16(w128, fx), wy0 = _mm_sub_epi16(w128, fy);
    const __m128i ht = _mm_add_epi16(_mm_mullo_epi16(a, wx0), _mm_mullo_epi16(b, fx));
    const __m128i hb = _mm_add_epi16(_mm_mullo_epi16(c, wx0), _mm_mullo_epi16(d, fx));
    const __m128i lo = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(ht, hb), _mm_unpacklo_epi16(wy0, fy)), 14);
    const __m128i hi = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(ht, hb), _mm_unpackhi_epi16(wy0, fy)), 14);
    const __m128i px = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + t), _mm_packus_epi16(px, px));
  }
  for (; t < r.count; t++, xf += r.Kc, yf += r.Ks) ScalarPixel(r, xf, yf, out + t);
}

void RunSimd(const CDCResampleRun &r, uint8_t *out) {
  switch (r.channels) {
    case 1: GrayRun(r, out); break;
    case 3: ColourRun<3>(r, out); break;
    default: ColourRun<4>(r, out); break;
  }
}

// The same kernels in AVX2's encoding (three-operand forms, no register copies).
__attribute__((target("avx2"))) void RunAvx2(const CDCResampleRun &r, uint8_t *out) {
  switch (r.channels) {
    case 1: GrayRun(r, out); break;
    case 3: ColourRun<3>(r, out); break;
    default: ColourRun<4>(r, out); break;
  }
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif  // CDC_RESAMPLE_X86

bool Available(CDCResamplePath path) {
  switch (path) {
#ifdef CDC_RESAMPLE_X86
    case CDCResamplePath::kAvx2: return HasAvx2();
    case CDCResamplePath::kSse2: return true;
#else
    case CDCResamplePath::kAvx2:
    case CDCResamplePath::kSse2: return false;
#endif
    default: return true;
  }
}

CDCResamplePath Chosen() {
  const auto forced = CDCResamplePath(gForced.load(std::memory_order_relaxed));
  if (forced != CDCResamplePath::kAuto && Available(forced)) return forced;
#ifdef CDC_RESAMPLE_X86
  static const bool avx2 = HasAvx2();
  return avx2 ? CDCResamplePath::kAvx2 : CDCResamplePath::kSse2;
#else
  return CDCResamplePath::kScalar;
#endif
}

}  // namespace

void cdcResample(const CDCResampleRun &run, uint8_t *out) {
  switch (Chosen()) {
#ifdef CDC_RESAMPLE_X86
    case CDCResamplePath::kAvx2: RunAvx2(run, out); return;
    case CDCResamplePath::kSse2: RunSimd(run, out); return;
#endif
    default: ScalarRun(run, out); return;
  }
}

void cdcResampleForcePath(CDCResamplePath path) { gForced.store(int(path), std::memory_order_relaxed); }

CDCResamplePath cdcResamplePath() { return Chosen(); }

bool cdcResamplePathAvailable(CDCResamplePath path) { return Available(path); }
