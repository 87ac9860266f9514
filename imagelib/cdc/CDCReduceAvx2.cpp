// The colour reduction's rows built for AVX2 (see CDCReduceAvx2.h): each lane
// does what a lane of the SSE2 rows does, eight lanes instead of four. Nothing
// from a header is inlined here besides the intrinsics: an AVX2 copy of a
// shared inline function could stand in for the other files' at link time.
#include "cdc/CDCReduceAvx2.h"
#include "cdc/CDCReduceShared.h"

#include "cdc/CDCAvx2Begin.h"

#ifdef CDC_AVX2_TARGET

namespace {

// A component's weights for the two pixels of each 128-bit half.
__m256i Weights(const int16_t *w) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
}

inline int FourBytes(const uint8_t *p) {
  int v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// The first four bytes of the pixels at eight byte offsets of a row, one a
// lane (put together in registers: a gather is slower on some processors).
inline __m256i PixelWords(const uint8_t *row, const int32_t *at) {
  return _mm256_setr_epi32(FourBytes(row + at[0]), FourBytes(row + at[1]), FourBytes(row + at[2]),
                           FourBytes(row + at[3]), FourBytes(row + at[4]), FourBytes(row + at[5]),
                           FourBytes(row + at[6]), FourBytes(row + at[7]));
}

// Each lane's bytes times the weights, summed, >> kCdcWeightBits (arithmetic, as the scalar form).
inline __m256i Weighted(__m256i words, __m256i weights) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256 lo = _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpacklo_epi8(words, zero), weights));
  const __m256 hi = _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpackhi_epi8(words, zero), weights));
  const __m256i firstHalves = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i secondHalves = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_srai_epi32(_mm256_add_epi32(firstHalves, secondHalves), kCdcWeightBits);
}

// Eight 32-bit lanes, each within 16 bits, as 16-bit lanes in column order.
inline __m128i Narrow(__m256i v) { return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

inline void PutBytes(__m128i words16, uint8_t *out) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(words16, words16));
}

// Eight compensated samples: the sum with its column's compensation, held to
// 0..1023 and quartered (every lane is within +-3100).
inline void PutCompensated(__m256i sum, const int32_t *compPair, uint8_t *out) {
  const __m256i c = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(compPair)));
  __m128i c16 = _mm_min_epi16(_mm_max_epi16(Narrow(c), _mm_setzero_si128()), _mm_set1_epi16(1023));
  PutBytes(_mm_srli_epi16(c16, 2), out);
}

// Eight chrominance distances: c1 * c1 + c2 * c2 of the offset pair, held to the
// root table's last entry, and its root truncated (exact below 2^24, see the SSE2 rows).
inline void PutRoots(__m256i cb, __m256i cr, __m256i twiceCbOffset, __m256i twiceCrOffset, uint8_t *out) {
  const __m256i c1 = _mm256_srai_epi32(_mm256_add_epi32(twiceCbOffset, cb), 1);
  const __m256i c2 = _mm256_srai_epi32(_mm256_add_epi32(twiceCrOffset, cr), 1);
  const __m256i pairs = _mm256_unpacklo_epi16(_mm256_packs_epi32(c1, c1), _mm256_packs_epi32(c2, c2));
  const __m256i k = _mm256_madd_epi16(pairs, pairs);
  const __m256i lastEntry = _mm256_set1_epi32(kCdcLastRootEntry);
  const __m256i past = _mm256_cmpgt_epi32(k, lastEntry);
  const __m256i held = _mm256_or_si256(_mm256_and_si256(past, lastEntry), _mm256_andnot_si256(past, k));
  const __m256i root = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(held)));
  PutBytes(_mm_min_epi16(Narrow(root), _mm_set1_epi16(kCdcRootTop)), out);
}

template <bool kComp, bool kChr>
int ReduceColumns(const CdcReduceLanes &lanes, const CdcReduceRow &row, int x, int end) {
  const __m256i wY = Weights(lanes.weightsY), wCb = Weights(lanes.weightsCb), wCr = Weights(lanes.weightsCr);
  const __m256i twiceCbOffset = _mm256_set1_epi32(lanes.twiceCbOffset);
  const __m256i twiceCrOffset = _mm256_set1_epi32(lanes.twiceCrOffset);
  for (; x + kCdcColumnsAvx2 <= end; x += kCdcColumnsAvx2) {
    const int step = x / kCdcColumnsSse2;  // the whole-word flags go a flag a step of four
    if (!lanes.wholeWords[step] || !lanes.wholeWords[step + 1]) break;
    const __m256i a0 = PixelWords(row.a, lanes.offset0 + x), a1 = PixelWords(row.a, lanes.offset1 + x);
    const __m256i b0 = PixelWords(row.b, lanes.offset0 + x), b1 = PixelWords(row.b, lanes.offset1 + x);
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(Weighted(a0, wY), Weighted(a1, wY)),
                                         _mm256_add_epi32(Weighted(b0, wY), Weighted(b1, wY)));
    PutBytes(Narrow(_mm256_srai_epi32(sum, 2)), row.lum + x);
    if (kComp) PutCompensated(sum, lanes.compPair + x, row.comp + x);
    if (kChr) {
      const __m256i cb = _mm256_add_epi32(Weighted(a0, wCb), Weighted(b0, wCb));
      const __m256i cr = _mm256_add_epi32(Weighted(a0, wCr), Weighted(b0, wCr));
      PutRoots(cb, cr, twiceCbOffset, twiceCrOffset, row.chr + x);
    }
  }
  return x;
}

}  // namespace

int cdcReduceColourAvx2(const CdcReduceLanes &lanes, const CdcReduceRow &row, int x, int end) {
  if (lanes.comp)
    return lanes.chr ? ReduceColumns<true, true>(lanes, row, x, end) : ReduceColumns<true, false>(lanes, row, x, end);
  return lanes.chr ? ReduceColumns<false, true>(lanes, row, x, end) : ReduceColumns<false, false>(lanes, row, x, end);
}

#endif
#include "cdc/CDCAvx2End.h"
