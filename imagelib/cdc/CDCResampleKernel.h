// The resampling kernel's vector code, written once over a vector width:
// CDCResample.cpp builds it for SSE2 (8 lanes of 16 bits), CDCResampleAvx2.cpp
// for AVX2 (16 lanes). Weights are 7-bit and samples 8-bit, so one horizontal
// step (a * (128 - fx) + b * fx <= 32640) fits a signed 16-bit lane and the
// vertical step a 32-bit one: every width does the scalar loop's integer
// arithmetic, lane by lane, and gives its bytes exactly.
//
// Everything here has internal linkage: each file's copy is built for its own
// instruction set, and no AVX2 copy can stand in for an SSE2 one at link time.
// No standard-library templates either, for the same reason.
#pragma once
#include <cstdint>
#include <cstring>

#include "cdc/CDCResample.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define CDC_RESAMPLE_X86 1
#include <immintrin.h>
#endif

// The AVX2 build of the kernel (CDCResampleAvx2.cpp); only on a processor with AVX2.
void cdcResampleAvx2(const CDCResampleRun &run, uint8_t *out);

namespace {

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

#ifdef CDC_RESAMPLE_X86

#define CDC_KERNEL static inline __attribute__((always_inline))

// Eight 16-bit lanes.
struct Lanes8 {
  using V = __m128i;
  static constexpr int kLanes = 8;  // lanes a vector
  CDC_KERNEL V Set(int16_t v) { return _mm_set1_epi16(v); }
  CDC_KERNEL V Add(V a, V b) { return _mm_add_epi16(a, b); }
  CDC_KERNEL V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  CDC_KERNEL V Mul(V a, V b) { return _mm_mullo_epi16(a, b); }
  CDC_KERNEL V And(V a, V b) { return _mm_and_si128(a, b); }
  CDC_KERNEL V Equal(V a, V b) { return _mm_cmpeq_epi16(a, b); }
  CDC_KERNEL V Select(V mask, V yes, V no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  }
  template <int N>
  CDC_KERNEL V ShiftRight(V a) {
    return _mm_srli_epi16(a, N);
  }
  template <int N>
  CDC_KERNEL V ShiftRightSigned(V a) {
    return _mm_srai_epi16(a, N);
  }
  // kLanes bytes from p as 16-bit lanes.
  CDC_KERNEL V Widen(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
  }
  // (top * wt + bottom * wb) >> 14, lane by lane, through 32-bit lanes.
  CDC_KERNEL V Down(V top, V bottom, V wt, V wb) {
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(top, bottom), _mm_unpacklo_epi16(wt, wb));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(top, bottom), _mm_unpackhi_epi16(wt, wb));
    return _mm_packs_epi32(_mm_srli_epi32(lo, 14), _mm_srli_epi32(hi, 14));
  }
  CDC_KERNEL V Load(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  // The lanes (each 0 .. 255) as kLanes bytes at out.
  CDC_KERNEL void Store(uint8_t *out, V a) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(a, a));
  }
  // Two vectors' lanes as 2 kLanes bytes: one store.
  CDC_KERNEL void StorePair(uint8_t *out, V a, V b) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(a, b));
  }
};

#ifdef CDC_AVX2_TARGET  // in the AVX2 build only (CDCAvx2Begin.h)
// Sixteen 16-bit lanes. The unpacks and packs work within each 128-bit half,
// and Down's pack undoes its unpacks there: lanes keep their order.
struct Lanes16 {
  using V = __m256i;
  static constexpr int kLanes = 16;  // lanes a vector
  CDC_KERNEL V Set(int16_t v) { return _mm256_set1_epi16(v); }
  CDC_KERNEL V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  CDC_KERNEL V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  CDC_KERNEL V Mul(V a, V b) { return _mm256_mullo_epi16(a, b); }
  CDC_KERNEL V And(V a, V b) { return _mm256_and_si256(a, b); }
  CDC_KERNEL V Equal(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
  CDC_KERNEL V Select(V mask, V yes, V no) { return _mm256_blendv_epi8(no, yes, mask); }
  template <int N>
  CDC_KERNEL V ShiftRight(V a) {
    return _mm256_srli_epi16(a, N);
  }
  template <int N>
  CDC_KERNEL V ShiftRightSigned(V a) {
    return _mm256_srai_epi16(a, N);
  }
  CDC_KERNEL V Widen(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  CDC_KERNEL V Down(V top, V bottom, V wt, V wb) {
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(top, bottom), _mm256_unpacklo_epi16(wt, wb));
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(top, bottom), _mm256_unpackhi_epi16(wt, wb));
    return _mm256_packs_epi32(_mm256_srli_epi32(lo, 14), _mm256_srli_epi32(hi, 14));
  }
  CDC_KERNEL V Load(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  CDC_KERNEL void Store(uint8_t *out, V a) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
  }
  CDC_KERNEL void StorePair(uint8_t *out, V a, V b) {
    // packus interleaves the halves (a0 b0 a1 b1); the permute puts them back.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
};
#endif  // CDC_AVX2_TARGET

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

// True when the column table is plain over columns x0 .. x0 + PX.
template <int PX>
CDC_KERNEL bool PlainColumns(const uint16_t *pos, int x0) {
  const __m128i ramp = _mm_add_epi16(_mm_set1_epi16(int16_t(x0)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  for (int k = 0; k < PX; k += 8) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pos + x0 + k));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(p, _mm_add_epi16(ramp, _mm_set1_epi16(int16_t(k))))) != 0xFFFF)
      return false;
  }
  return pos[x0 + PX] == x0 + PX;
}

// Lane offsets from a group's first position: lane m of vector v belongs to
// pixel (kLanes v + m) / CH, at most 15 steps of 2048 (16-bit lanes hold them).
template <class L, int CH, int V>
struct LaneSteps {
  alignas(32) int16_t kc[V][L::kLanes], ks[V][L::kLanes];
  LaneSteps(int64_t Kc, int64_t Ks) {
    for (int v = 0; v < V; v++)
      for (int m = 0; m < L::kLanes; m++) {
        const int pixel = (L::kLanes * v + m) / CH;
        kc[v][m] = int16_t(pixel * Kc), ks[v][m] = int16_t(pixel * Ks);
      }
  }
};

// Horizontal step of one line: kLanes bytes from p and from p + CH as 16-bit
// lanes, a * (128 - fx) + b * fx.
template <class L>
CDC_KERNEL typename L::V Across(const uint8_t *p, int CH, typename L::V wx0, typename L::V fx) {
  return L::Add(L::Mul(L::Widen(p), wx0), L::Mul(L::Widen(p + CH), fx));
}

// PX pixels whose columns follow one another (x0 .. x0 + PX - 1, the column
// table plain there) on at most two neighbouring lines: the samples are read
// as rows, V = CH * PX / kLanes vectors (lane m: pixel m / CH, byte m % CH).
// False, nothing written, when the pixels do not lie so.
template <class L, int CH, int PX>
CDC_KERNEL bool Group(const CDCResampleRun &r, int64_t xf, int64_t yf, const LaneSteps<L, CH, CH * PX / L::kLanes> &steps,
                      uint8_t *out) {
  using Vec = typename L::V;
  constexpr int V = CH * PX / L::kLanes;
  static_assert(V * L::kLanes == CH * PX, "a group fills whole vectors");
  const int x0 = int(xf >> kFrac), y0 = int(yf >> kFrac);
  const int dy = int((yf + (PX - 1) * r.Ks) >> kFrac) - y0;
  if (int((xf + (PX - 1) * r.Kc) >> kFrac) - x0 != PX - 1 || dy < -1 || dy > 1 || x0 + PX + 1 > r.W) return false;
  if (!r.plainColumns && !PlainColumns<PX>(r.pos, x0)) return false;
  // Positions within the first pixel's cell: fractions and line steps fit 16-bit lanes.
  const Vec xr = L::Set(int16_t(xf & 2047)), yr = L::Set(int16_t(yf & 2047));
  const Vec m127 = L::Set(127), w128 = L::Set(128);
  const uint8_t *line0 = r.lines[y0] + CH * x0, *line1 = r.lines[y0 + 1] + CH * x0;
  const uint8_t *other = dy == 0 ? line1 : r.lines[dy > 0 ? y0 + 2 : y0 - 1] + CH * x0;
  Vec o[V];
  for (int v = 0; v < V; v++) {
    const Vec xl = L::Add(xr, L::Load(steps.kc[v])), yl = L::Add(yr, L::Load(steps.ks[v]));
    const Vec fx = L::And(L::template ShiftRight<4>(xl), m127);
    const Vec fy = L::And(L::template ShiftRightSigned<4>(yl), m127);
    const Vec wx0 = L::Sub(w128, fx), wy0 = L::Sub(w128, fy);
    const int at = L::kLanes * v;
    const Vec h0 = Across<L>(line0 + at, CH, wx0, fx), h1 = Across<L>(line1 + at, CH, wx0, fx);
    Vec top = h0, bot = h1;
    if (dy != 0) {
      // Lanes past the line step read one line further (dy 1) or back (dy -1).
      const Vec moved = L::Equal(L::template ShiftRightSigned<kFrac>(yl), L::Set(int16_t(dy)));
      const Vec h2 = Across<L>(other + at, CH, wx0, fx);
      top = dy > 0 ? L::Select(moved, h1, h0) : L::Select(moved, h2, h0);
      bot = dy > 0 ? L::Select(moved, h2, h1) : L::Select(moved, h0, h1);
    }
    o[v] = L::Down(top, bot, wy0, fy);
  }
  for (int v = 0; v + 1 < V; v += 2) L::StorePair(out + L::kLanes * v, o[v], o[v + 1]);
  if (V % 2) L::Store(out + L::kLanes * (V - 1), o[V - 1]);
  return true;
}

// The next window row reads the lines one below this row's at about the same
// columns, and the lower one is new to the cache: its bytes a cache line to
// the right are asked for now, to be there when that row comes. The
// processor's own prefetch does not follow a turned run's diagonal walk.
constexpr int kPrefetchAheadBytes = 64;  // one cache line

template <int CH>
CDC_KERNEL void PrefetchNextRow(const CDCResampleRun &r, int64_t xf, int64_t yf) {
  const int x = int(xf >> kFrac), y = int(yf >> kFrac);
  if (y + 2 > r.lastLine) return;
  // A prefetch never faults: past the line's end it only costs a cache line.
  const uintptr_t at = uintptr_t(r.lines[y + 2]) + uintptr_t(CH * x + kPrefetchAheadBytes);
  _mm_prefetch(reinterpret_cast<const char *>(at), _MM_HINT_T0);
}

// A run in groups: WIDE pixels at a time in Wide's lanes where they lie as a
// group, else eight in Lanes8's, else one by one.
template <class Wide, int CH, int WIDE>
CDC_KERNEL void SimdRun(const CDCResampleRun &r, uint8_t *out) {
  constexpr int kNarrow = 8;
  constexpr int kAlone = 4;  // pixels taken one by one after both groups fail
  constexpr bool kTwoSizes = WIDE != kNarrow || Wide::kLanes != Lanes8::kLanes;
  const LaneSteps<Wide, CH, CH * WIDE / Wide::kLanes> wide(r.Kc, r.Ks);
  const LaneSteps<Lanes8, CH, CH * kNarrow / Lanes8::kLanes> narrow(r.Kc, r.Ks);
  // Columns follow one another only when a step moves at most one column and line.
  const bool groups = r.Kc > 0 && r.Kc <= 2048 && r.Ks >= -2048 && r.Ks <= 2048;
  int64_t xf = r.xf, yf = r.yf;
  int t = 0;
  while (t < r.count) {
    PrefetchNextRow<CH>(r, xf, yf);
    if (groups && t + WIDE <= r.count && Group<Wide, CH, WIDE>(r, xf, yf, wide, out + CH * t)) {
      t += WIDE, xf += WIDE * r.Kc, yf += WIDE * r.Ks;
    } else if (kTwoSizes && groups && t + kNarrow <= r.count &&
               Group<Lanes8, CH, kNarrow>(r, xf, yf, narrow, out + CH * t)) {
      t += kNarrow, xf += kNarrow * r.Kc, yf += kNarrow * r.Ks;
    } else {
      // What broke the group (a column or line step, the table's edge) lies
      // within the next pixels: they go one by one before the next try.
      const int end = r.count < t + kAlone ? r.count : t + kAlone;
      for (; t < end; t++, xf += r.Kc, yf += r.Ks) OnePixel<CH>(r, xf, yf, out + CH * t, t + 1 == r.count);
    }
  }
}

// A run by its pixel size: GRAY pixels a group in gray, COLOUR in colour.
template <class Wide, int GRAY, int COLOUR>
CDC_KERNEL void RunByChannels(const CDCResampleRun &r, uint8_t *out) {
  switch (r.channels) {
    case 1: SimdRun<Wide, 1, GRAY>(r, out); break;
    case 3: SimdRun<Wide, 3, COLOUR>(r, out); break;
    default: SimdRun<Wide, 4, COLOUR>(r, out); break;
  }
}

#endif  // CDC_RESAMPLE_X86

}  // namespace
