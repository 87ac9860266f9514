// The resampling kernel. Weights are 7-bit and samples 8-bit, so one
// horizontal step (a * (128 - fx) + b * fx <= 32640) fits a signed 16-bit
// lane and the vertical step a 32-bit one: the vector paths do the scalar
// loop's integer arithmetic, lane by lane, and give its bytes exactly.
#include "cdc/CDCResample.h"

#include <algorithm>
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
}

void ScalarRun(const CDCResampleRun &r, uint8_t *out) {
  int64_t xf = r.xf, yf = r.yf;
  for (int t = 0; t < r.count; t++, xf += r.Kc, yf += r.Ks) ScalarPixel(r, xf, yf, out + int64_t(t) * r.channels);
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
    uint8_t o[3];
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

// One pixel by itself: the pixels a group cannot take.
template <int CH>
CDC_KERNEL void OnePixel(const CDCResampleRun &r, int64_t xf, int64_t yf, uint8_t *o, bool last) {
  if (CH == 1) {
    ScalarPixel(r, xf, yf, o);
    return;
  }
  const __m128i s = ColourPixel<CH>(r, xf, yf);
  const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(s, s), s));
  // A three-byte pixel's fourth byte is the next pixel's first, written next.
  std::memcpy(o, &v, CH == 4 || !last ? 4 : 3);
}

// Horizontal step of one line: 8 bytes from p and from p + CH as 16-bit
// lanes, a * (128 - fx) + b * fx.
CDC_KERNEL __m128i Across(const uint8_t *p, int CH, __m128i wx0, __m128i fx) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
  const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + CH)), zero);
  return _mm_add_epi16(_mm_mullo_epi16(a, wx0), _mm_mullo_epi16(b, fx));
}

CDC_KERNEL __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// PX pixels whose columns follow one another (x0 .. x0 + PX - 1, the column
// table plain there) on at most two neighbouring lines: the samples are read
// as rows, V = CH * PX / 8 vectors of 8 lanes (lane m: pixel m / CH, byte
// m % CH). False, nothing written, when the pixels do not lie so.
template <int CH, int PX>
CDC_KERNEL bool Group(const CDCResampleRun &r, int64_t xf, int64_t yf, const __m128i *pkc, const __m128i *pks,
                      uint8_t *out) {
  constexpr int V = CH * PX / 8;
  const int x0 = int(xf >> kFrac), y0 = int(yf >> kFrac);
  const int dy = int((yf + (PX - 1) * r.Ks) >> kFrac) - y0;
  if (int((xf + (PX - 1) * r.Kc) >> kFrac) - x0 != PX - 1 || dy < -1 || dy > 1 || x0 + PX + 1 > r.W) return false;
  const __m128i ramp = _mm_add_epi16(_mm_set1_epi16(int16_t(x0)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  for (int k = 0; k < PX; k += 8) {
    const __m128i pos = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r.pos + x0 + k));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(pos, _mm_add_epi16(ramp, _mm_set1_epi16(int16_t(k))))) != 0xFFFF)
      return false;
  }
  if (r.pos[x0 + PX] != x0 + PX) return false;
  // Positions within the first pixel's cell: fractions and line steps fit 16-bit lanes.
  const __m128i xr = _mm_set1_epi16(int16_t(xf & 2047)), yr = _mm_set1_epi16(int16_t(yf & 2047));
  const __m128i m127 = _mm_set1_epi16(127), w128 = _mm_set1_epi16(128);
  const uint8_t *line0 = r.lines[y0] + CH * x0, *line1 = r.lines[y0 + 1] + CH * x0;
  const uint8_t *other = dy == 0 ? line1 : r.lines[dy > 0 ? y0 + 2 : y0 - 1] + CH * x0;
  __m128i o[V];
  for (int v = 0; v < V; v++) {
    const __m128i xl = _mm_add_epi16(xr, pkc[v]), yl = _mm_add_epi16(yr, pks[v]);
    const __m128i fx = _mm_and_si128(_mm_srli_epi16(xl, 4), m127), fy = _mm_and_si128(_mm_srai_epi16(yl, 4), m127);
    const __m128i wx0 = _mm_sub_epi16(w128, fx), wy0 = _mm_sub_epi16(w128, fy);
    const __m128i h0 = Across(line0 + 8 * v, CH, wx0, fx), h1 = Across(line1 + 8 * v, CH, wx0, fx);
    __m128i top = h0, bot = h1;
    if (dy != 0) {
      // Lanes past the line step read one line further (dy 1) or back (dy -1).
      const __m128i moved = _mm_cmpeq_epi16(_mm_srai_epi16(yl, kFrac), _mm_set1_epi16(int16_t(dy)));
      const __m128i h2 = Across(other + 8 * v, CH, wx0, fx);
      top = dy > 0 ? Select(moved, h1, h0) : Select(moved, h2, h0);
      bot = dy > 0 ? Select(moved, h2, h1) : Select(moved, h0, h1);
    }
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(top, bot), _mm_unpacklo_epi16(wy0, fy));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(top, bot), _mm_unpackhi_epi16(wy0, fy));
    o[v] = _mm_packs_epi32(_mm_srli_epi32(lo, 14), _mm_srli_epi32(hi, 14));
  }
  for (int v = 0; v + 1 < V; v += 2)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * v), _mm_packus_epi16(o[v], o[v + 1]));
  if (V % 2) _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 8 * (V - 1)), _mm_packus_epi16(o[V - 1], o[V - 1]));
  return true;
}

// Lane offsets from a group's first position: lane m of vector v belongs to
// pixel (8 v + m) / CH, at most 15 steps of 2048 (16-bit lanes hold them).
template <int CH>
CDC_KERNEL void LaneSteps(int64_t step, __m128i *out, int vectors) {
  for (int v = 0; v < vectors; v++) {
    alignas(16) int16_t k[8];
    for (int m = 0; m < 8; m++) k[m] = int16_t((8 * v + m) / CH * step);
    out[v] = _mm_load_si128(reinterpret_cast<const __m128i *>(k));
  }
}

template <int CH>
CDC_KERNEL void SimdRun(const CDCResampleRun &r, uint8_t *out) {
  // Gray takes sixteen pixels a group, colour eight; gray falls back to eight.
  constexpr int kWide = CH == 1 ? 16 : 8;
  constexpr int kVectors = CH * kWide / 8;
  constexpr int kAlone = 4;  // pixels taken one by one after a group fails
  __m128i pkc[kVectors], pks[kVectors];
  LaneSteps<CH>(r.Kc, pkc, kVectors);
  LaneSteps<CH>(r.Ks, pks, kVectors);
  // Columns follow one another only when a step moves at most one column and line.
  const bool groups = r.Kc > 0 && r.Kc <= 2048 && r.Ks >= -2048 && r.Ks <= 2048;
  int64_t xf = r.xf, yf = r.yf;
  int t = 0;
  while (t < r.count) {
    if (groups && t + kWide <= r.count && Group<CH, kWide>(r, xf, yf, pkc, pks, out + CH * t)) {
      t += kWide, xf += kWide * r.Kc, yf += kWide * r.Ks;
    } else if (CH == 1 && groups && t + 8 <= r.count && Group<CH, 8>(r, xf, yf, pkc, pks, out + CH * t)) {
      t += 8, xf += 8 * r.Kc, yf += 8 * r.Ks;
    } else {
      // What broke the group (a column or line step, the table's edge) lies
      // within the next pixels: they go one by one before the next try.
      for (const int end = std::min(r.count, t + kAlone); t < end; t++, xf += r.Kc, yf += r.Ks)
        OnePixel<CH>(r, xf, yf, out + CH * t, t + 1 == r.count);
    }
  }
}

void RunSimd(const CDCResampleRun &r, uint8_t *out) {
  switch (r.channels) {
    case 1: SimdRun<1>(r, out); break;
    case 3: SimdRun<3>(r, out); break;
    default: SimdRun<4>(r, out); break;
  }
}

// The same kernels in AVX2's encoding (three-operand forms, no register copies).
__attribute__((target("avx2"))) void RunAvx2(const CDCResampleRun &r, uint8_t *out) {
  switch (r.channels) {
    case 1: SimdRun<1>(r, out); break;
    case 3: SimdRun<3>(r, out); break;
    default: SimdRun<4>(r, out); break;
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
