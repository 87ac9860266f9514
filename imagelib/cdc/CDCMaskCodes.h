// The packed output mask's codes, and its bytes from the background tests of
// sixteen pixels, shared by the SSE2 build (CDCGetOutputImage.cpp) and the
// AVX2 one (CDCMaskAvx2.cpp). Internal linkage only: each file keeps a copy
// built for its own instruction set, none stands in for another at link time.
#pragma once
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kBackgroundCode = 1, kDocumentCode = 2;  // the packed codes of 1 and 255
constexpr uint8_t kFourDocumentPixels = 0xAA;          // code 2 in each of a byte's four places

// Pixels whose mask bytes are made from one vector of their background tests.
constexpr int kPixelsAtOnce = 16;

#if defined(__SSE2__)
// The four mask bytes of sixteen pixels from their tests, all-ones (background-like)
// or zero bytes in pixel order: each byte's code (2 less 1 for background) moved to
// its place, c0 | c1 << 2 | c2 << 4 | c3 << 6 in each 32-bit lane, without a scalar step.
inline void PutSixteenCodes(__m128i near, uint8_t *out) {
  const __m128i codes = _mm_add_epi8(_mm_set1_epi8(char(kDocumentCode)), near);
  const __m128i firstTwo = _mm_or_si128(codes, _mm_srli_epi32(codes, 6));
  const __m128i four = _mm_and_si128(_mm_or_si128(firstTwo, _mm_srli_epi32(firstTwo, 12)), _mm_set1_epi32(0xFF));
  const __m128i words = _mm_packs_epi32(four, four);
  const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  std::memcpy(out, &bytes, sizeof bytes);
}
#endif

}  // namespace
