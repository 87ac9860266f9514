// The packed output mask's colour background tests built for AVX2 (see
// CDCMaskAvx2.h). Nothing from a header is inlined here besides the
// intrinsics and the mask codes' file-local helper.
#include "cdc/CDCMaskAvx2.h"

#include <cstdint>
#include <cstring>

#include "cdc/CDCAvx2Begin.h"

#ifdef CDC_AVX2_TARGET
#include "cdc/CDCMaskCodes.h"

namespace {

// Eight pixels' first three bytes, one pixel a 32-bit lane (its fourth byte 0).
// 3-byte pixels: the first four from a load at the first pixel, the next four
// from a load ending at the eighth pixel's last byte.
inline __m256i ThreeByteWords(const uint8_t *px) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 8));
  const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(first), last, 1);
  // Where each byte comes from: a byte of its 128-bit half, or none (kZero: 0).
  constexpr uint8_t kZero = 0x80;
  alignas(32) static const uint8_t kSpread[32] = {0, 1, 2, kZero, 3, 4, 5, kZero, 6,  7,  8,  kZero, 9,  10, 11, kZero,
                                                  4, 5, 6, kZero, 7, 8, 9, kZero, 10, 11, 12, kZero, 13, 14, 15, kZero};
  const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i *>(kSpread));
  return _mm256_shuffle_epi8(both, spread);
}

inline __m256i FourByteWords(const uint8_t *px) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(px)); }

template <int kCh>
inline __m256i Words(const uint8_t *px) {
  return kCh == 3 ? ThreeByteWords(px) : FourByteWords(px);
}

// The tests of eight pixels as all-ones (background-like) or zero 32-bit lanes, in pixel order.
inline __m256i Near(__m256i words, __m256i weights, __m256i above, __m256i below, int shift) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256 lo = _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpacklo_epi8(words, zero), weights));
  const __m256 hi = _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpackhi_epi8(words, zero), weights));
  const __m256i sum = _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                                       _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
  const __m256i level = _mm256_sra_epi32(sum, _mm_cvtsi32_si128(shift));
  return _mm256_and_si256(_mm256_cmpgt_epi32(level, above), _mm256_cmpgt_epi32(below, level));
}

// Sixteen pixels' tests as bytes in pixel order.
inline __m128i SixteenTests(__m256i first, __m256i second) {
  // packs works within 128-bit halves: pixels 0-3, 8-11 | 4-7, 12-15, put back in order.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_packs_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

template <int kCh>
int64_t PutBytes(const CdcBackingLanes &test, const uint8_t *row, uint8_t *out, int64_t c, int64_t end) {
  const __m256i weights = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(test.weights)));
  const __m256i above = _mm256_set1_epi32(test.above), below = _mm256_set1_epi32(test.below);
  const int shift = test.levelShift;
  for (; c + kPixelsAtOnce <= end; c += kPixelsAtOnce) {
    const uint8_t *px = row + c * kCh;
    const __m256i first = Near(Words<kCh>(px), weights, above, below, shift);
    const __m256i second = Near(Words<kCh>(px + 8 * kCh), weights, above, below, shift);
    PutSixteenCodes(SixteenTests(first, second), out + (c >> 2));
  }
  return c;
}

}  // namespace

int64_t cdcPutBackingBytesAvx2(const CdcBackingLanes &test, const uint8_t *row, uint8_t *out, int64_t c, int64_t end) {
  return test.ch == 3 ? PutBytes<3>(test, row, out, c, end) : PutBytes<4>(test, row, out, c, end);
}

#endif
#include "cdc/CDCAvx2End.h"
