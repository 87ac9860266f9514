// Fast integer IDCT of one dequantised block. The SSE2 form computes the same
// integers as the scalar one: the same butterflies, the same truncating
// multiplies and the same clamping, four columns or rows at a time.
#include "jpeg/JPGCodec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// M(x, K) = (x * K) >> 8, arithmetic shift, no rounding; the product is
// taken in 64 bits so that no input can overflow it.
inline int32_t mul(int32_t x, int32_t k) { return (int32_t)(((int64_t)x * k) >> 8); }

}  // namespace

void jpgIdctScalar(const int32_t *in, uint8_t *out, int stride) {
  int32_t ws[64];
  for (int c = 0; c < 8; ++c) {
    const int32_t *col = in + c;
    if ((col[8] | col[16] | col[24] | col[32] | col[40] | col[48] | col[56]) == 0) {
      const int32_t dc = col[0];
      for (int r = 0; r < 8; ++r) ws[r * 8 + c] = dc;
      continue;
    }
    int32_t t0 = col[0], t1 = col[16], t2 = col[32], t3 = col[48];
    int32_t t10 = t0 + t2, t11 = t0 - t2, t13 = t1 + t3;
    int32_t t12 = mul(t1 - t3, 362) - t13;
    int32_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
    int32_t t4 = col[8], t5 = col[24], t6 = col[40], t7 = col[56];
    int32_t z13 = t6 + t5, z10 = t6 - t5, z11 = t4 + t7, z12 = t4 - t7;
    int32_t o7 = z11 + z13, o11 = mul(z11 - z13, 362), z5 = mul(z10 + z12, 473);
    int32_t o10 = mul(z12, 277) - z5, o12 = mul(z10, -669) + z5;
    int32_t o6 = o12 - o7, o5 = o11 - o6, o4 = o10 + o5;
    ws[0 * 8 + c] = e0 + o7;
    ws[1 * 8 + c] = e1 + o6;
    ws[2 * 8 + c] = e2 + o5;
    ws[3 * 8 + c] = e3 - o4;
    ws[4 * 8 + c] = e3 + o4;
    ws[5 * 8 + c] = e2 - o5;
    ws[6 * 8 + c] = e1 - o6;
    ws[7 * 8 + c] = e0 - o7;
  }
  for (int r = 0; r < 8; ++r) {
    const int32_t *w = ws + r * 8;
    uint8_t *o = out + (size_t)r * stride;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      const uint8_t v = jpgSample(w[0]);
      for (int i = 0; i < 8; ++i) o[i] = v;
      continue;
    }
    int32_t t10 = w[0] + w[4], t11 = w[0] - w[4], t13 = w[2] + w[6];
    int32_t t12 = mul(w[2] - w[6], 362) - t13;
    int32_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
    int32_t z13 = w[5] + w[3], z10 = w[5] - w[3], z11 = w[1] + w[7], z12 = w[1] - w[7];
    int32_t o7 = z11 + z13, o11 = mul(z11 - z13, 362), z5 = mul(z10 + z12, 473);
    int32_t o10 = mul(z12, 277) - z5, o12 = mul(z10, -669) + z5;
    int32_t o6 = o12 - o7, o5 = o11 - o6, o4 = o10 + o5;
    o[0] = jpgSample(e0 + o7);
    o[1] = jpgSample(e1 + o6);
    o[2] = jpgSample(e2 + o5);
    o[3] = jpgSample(e3 - o4);
    o[4] = jpgSample(e3 + o4);
    o[5] = jpgSample(e2 - o5);
    o[6] = jpgSample(e1 - o6);
    o[7] = jpgSample(e0 - o7);
  }
}

#if defined(__SSE2__)

namespace {

// Low 32 bits of x * k for 0 <= k < 65536, k in every 16-bit lane: the 16-bit
// products, with the high half of the low one carried up.
inline __m128i mulLow(__m128i x, __m128i k) {
  return _mm_add_epi32(_mm_mullo_epi16(x, k), _mm_slli_epi32(_mm_mulhi_epu16(x, k), 16));
}

// M(x, K) with one truncating 32-bit multiply, exact while |x * K| < 2^31.
// Inputs within +-65535 keep every column output within +-746486 (the
// largest over all sign patterns of a column), so the largest row-pass
// product, 4 * 746486 * 473, stays below 2^31; the column pass's are smaller.
template <int K>
inline __m128i mulK(__m128i x) {
  const __m128i k = _mm_set1_epi16((short)(K & 0xFFFF));
  __m128i p = mulLow(x, k);
  if (K < 0) p = _mm_sub_epi32(p, _mm_slli_epi32(x, 16));
  return _mm_srai_epi32(p, 8);
}

// The butterflies of one pass over v[0..7], in place, as in the scalar form.
inline void pass(__m128i *v) {
  const __m128i t10 = _mm_add_epi32(v[0], v[4]), t11 = _mm_sub_epi32(v[0], v[4]);
  const __m128i t13 = _mm_add_epi32(v[2], v[6]);
  const __m128i t12 = _mm_sub_epi32(mulK<362>(_mm_sub_epi32(v[2], v[6])), t13);
  const __m128i e0 = _mm_add_epi32(t10, t13), e3 = _mm_sub_epi32(t10, t13);
  const __m128i e1 = _mm_add_epi32(t11, t12), e2 = _mm_sub_epi32(t11, t12);
  const __m128i z13 = _mm_add_epi32(v[5], v[3]), z10 = _mm_sub_epi32(v[5], v[3]);
  const __m128i z11 = _mm_add_epi32(v[1], v[7]), z12 = _mm_sub_epi32(v[1], v[7]);
  const __m128i o7 = _mm_add_epi32(z11, z13);
  const __m128i o11 = mulK<362>(_mm_sub_epi32(z11, z13));
  const __m128i z5 = mulK<473>(_mm_add_epi32(z10, z12));
  const __m128i o10 = _mm_sub_epi32(mulK<277>(z12), z5);
  const __m128i o12 = _mm_add_epi32(mulK<-669>(z10), z5);
  const __m128i o6 = _mm_sub_epi32(o12, o7), o5 = _mm_sub_epi32(o11, o6), o4 = _mm_add_epi32(o10, o5);
  v[0] = _mm_add_epi32(e0, o7);
  v[1] = _mm_add_epi32(e1, o6);
  v[2] = _mm_add_epi32(e2, o5);
  v[3] = _mm_sub_epi32(e3, o4);
  v[4] = _mm_add_epi32(e3, o4);
  v[5] = _mm_sub_epi32(e2, o5);
  v[6] = _mm_sub_epi32(e1, o6);
  v[7] = _mm_sub_epi32(e0, o7);
}

inline void transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

}  // namespace

void jpgIdct(const int32_t *in, uint8_t *out, int stride) {
  // Columns: c[h][r] holds row r of columns 4h..4h+3.
  __m128i c[2][8];
  for (int h = 0; h < 2; ++h) {
    for (int r = 0; r < 8; ++r) c[h][r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + r * 8 + 4 * h));
    pass(c[h]);
  }
  // Rows: w[i] holds column i of rows 4g..4g+3; p[i] the samples of column i.
  __m128i p[8];
  const __m128i bias = _mm_set1_epi32(128);
  __m128i half[2][8];
  for (int g = 0; g < 2; ++g) {
    __m128i *w = half[g];
    for (int i = 0; i < 4; ++i) {
      w[i] = c[0][4 * g + i];
      w[4 + i] = c[1][4 * g + i];
    }
    transpose4(w[0], w[1], w[2], w[3]);
    transpose4(w[4], w[5], w[6], w[7]);
    pass(w);
    for (int i = 0; i < 8; ++i) w[i] = _mm_add_epi32(_mm_srai_epi32(w[i], 5), bias);
  }
  for (int i = 0; i < 8; ++i) p[i] = _mm_packs_epi32(half[0][i], half[1][i]);
  // 8x8 transpose of 16-bit samples back to rows, then saturation to bytes.
  const __m128i a0 = _mm_unpacklo_epi16(p[0], p[1]), a1 = _mm_unpackhi_epi16(p[0], p[1]);
  const __m128i a2 = _mm_unpacklo_epi16(p[2], p[3]), a3 = _mm_unpackhi_epi16(p[2], p[3]);
  const __m128i a4 = _mm_unpacklo_epi16(p[4], p[5]), a5 = _mm_unpackhi_epi16(p[4], p[5]);
  const __m128i a6 = _mm_unpacklo_epi16(p[6], p[7]), a7 = _mm_unpackhi_epi16(p[6], p[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  const __m128i r01 = _mm_packus_epi16(_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4));
  const __m128i r23 = _mm_packus_epi16(_mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5));
  const __m128i r45 = _mm_packus_epi16(_mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6));
  const __m128i r67 = _mm_packus_epi16(_mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7));
  const __m128i rows[4] = {r01, r23, r45, r67};
  for (int r = 0; r < 4; ++r) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (size_t)(2 * r) * stride), rows[r]);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (size_t)(2 * r + 1) * stride),
                     _mm_unpackhi_epi64(rows[r], rows[r]));
  }
}

bool jpgIdctIsSimd() { return true; }

#else

void jpgIdct(const int32_t *in, uint8_t *out, int stride) { jpgIdctScalar(in, out, stride); }

bool jpgIdctIsSimd() { return false; }

#endif
