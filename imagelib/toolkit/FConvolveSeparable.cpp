// Centre convolution with kernels that split into a column and a row of
// small integer weights (the 1-2-1 Gaussian colour detection blurs its
// planes with): two passes of a few taps instead of width * height taps,
// in 16-bit lanes.
#include "toolkit/FConvolveSeparable.h"

#include <algorithm>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int64_t kLargestSum = 32767;  // sums stay positive in signed 16-bit lanes

// The weights each tap's product is summed with, and the shift of the sum, as
// the plain loop rounds: with 9 or more fraction bits a tap adds
// (c * k + 2) >> 2, which is c * (k / 4) exactly when 4 divides k.
bool LinearWeights(const fKernel &kernel, int64_t *weights, int *shift) {
  const int taps = kernel.width * kernel.height;
  const int divisor = kernel.fracBits >= 9 ? 4 : 1;
  *shift = kernel.fracBits >= 9 ? kernel.fracBits - 2 : std::max(kernel.fracBits, 0);
  int64_t anyBits = 0;
  for (int t = 0; t < taps; ++t) {
    const int64_t k = kernel.weights[t];
    if (k < 0 || k % divisor != 0) return false;
    weights[t] = k / divisor;
    anyBits |= weights[t];
  }
  if (anyBits == 0) return false;
  // A power of two all weights share comes off the shift:
  // (2^g * s + 2^(r-1)) >> r == (s + 2^(r-1-g)) >> (r-g) while g < r.
  while (*shift > 1 && (anyBits & 1) == 0) {
    anyBits >>= 1;
    --*shift;
    for (int t = 0; t < taps; ++t) weights[t] >>= 1;
  }
  return true;
}

// weights (height x width) as column[i] * row[j], row with no common factor.
bool SplitRankOne(const int64_t *weights, int width, int height, fSeparableKernel *split) {
  int first = 0;
  while (first < height &&
         std::all_of(weights + first * width, weights + (first + 1) * width, [](int64_t w) { return w == 0; }))
    ++first;
  const int64_t *lead = weights + first * width;
  int64_t factor = 0;
  for (int j = 0; j < width; ++j) factor = std::gcd(factor, lead[j]);
  int pivot = 0;
  while (lead[pivot] == 0) ++pivot;
  for (int j = 0; j < width; ++j) split->row[j] = uint16_t(std::min<int64_t>(lead[j] / factor, 0xFFFF));
  for (int i = 0; i < height; ++i) {
    const int64_t *r = weights + i * width;
    if (r[pivot] % split->row[pivot] != 0) return false;
    const int64_t scale = r[pivot] / split->row[pivot];
    if (scale > 0xFFFF) return false;
    for (int j = 0; j < width; ++j)
      if (r[j] != scale * split->row[j]) return false;
    split->column[i] = uint16_t(scale);
  }
  return true;
}

void VerticalPlain(const fSeparableKernel &k, const fSeparableRow &row, int from, int span) {
  for (int x = from; x < span; ++x) {
    int sum = 0;
    for (int i = 0; i < k.height; ++i) sum += k.column[i] * row.window[i * row.padStride + x];
    row.columnSums[x] = uint16_t(sum);
  }
}

void HorizontalPlain(const fSeparableKernel &k, const fSeparableRow &row, int from) {
  for (int x = from; x < row.width; ++x) {
    int sum = k.round;
    for (int j = 0; j < k.width; ++j) sum += k.row[j] * row.columnSums[x + j];
    row.out[x] = uint8_t(std::min(sum >> k.shift, 255));
  }
}

#if defined(__SSE2__)
// Taps is the kernel's side when known at compile time (3: the 1-2-1
// Gaussian, unrolled), 0 to read it from the kernel.
template <int Taps>
inline int TapCount(int side) {
  return Taps > 0 ? Taps : side;
}

// Weights in every 16-bit lane, taken once a row.
inline void Broadcast(const uint16_t *weights, int n, __m128i *lanes) {
  for (int i = 0; i < n; ++i) lanes[i] = _mm_set1_epi16(int16_t(weights[i]));
}

// 16 column sums a step; returns the first one left to the plain loop.
template <int Taps>
int VerticalSse2(const fSeparableKernel &k, const fSeparableRow &row, int span) {
  const int taps = TapCount<Taps>(k.height);
  __m128i weights[kSeparableMaxSide];
  Broadcast(k.column, taps, weights);
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= span; x += 16) {
    __m128i lo = zero, hi = zero;
    for (int i = 0; i < taps; ++i) {
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.window + i * row.padStride + x));
      lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(px, zero), weights[i]));
      hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(px, zero), weights[i]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row.columnSums + x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row.columnSums + x + 8), hi);
  }
  return x;
}

// 16 output pixels a step; the pack's saturation is the clamp to 255.
template <int Taps>
int HorizontalSse2(const fSeparableKernel &k, const fSeparableRow &row) {
  const int taps = TapCount<Taps>(k.width);
  __m128i weights[kSeparableMaxSide];
  Broadcast(k.row, taps, weights);
  const __m128i round = _mm_set1_epi16(int16_t(k.round)), shift = _mm_cvtsi32_si128(k.shift);
  auto eight = [&](int x) {
    __m128i sum = round;
    for (int j = 0; j < taps; ++j) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.columnSums + x + j));
      sum = _mm_add_epi16(sum, _mm_mullo_epi16(s, weights[j]));
    }
    return _mm_srl_epi16(sum, shift);
  };
  int x = 0;
  for (; x + 16 <= row.width; x += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row.out + x), _mm_packus_epi16(eight(x), eight(x + 8)));
  for (; x + 8 <= row.width; x += 8) {
    const __m128i px = eight(x);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(row.out + x), _mm_packus_epi16(px, px));
  }
  return x;
}
#endif

}  // namespace

bool fSplitKernel(const fKernel &kernel, fSeparableKernel *split) {
  if (kernel.width > kSeparableMaxSide || kernel.height > kSeparableMaxSide) return false;
  int64_t weights[kSeparableMaxSide * kSeparableMaxSide];
  int shift = 0;
  if (!LinearWeights(kernel, weights, &shift)) return false;
  if (!SplitRankOne(weights, kernel.width, kernel.height, split)) return false;
  split->width = kernel.width;
  split->height = kernel.height;
  split->shift = shift;
  split->round = shift > 0 ? uint16_t(1u << (shift - 1)) : 0;
  int64_t rowTotal = 0, columnTotal = 0;
  for (int j = 0; j < kernel.width; ++j) rowTotal += split->row[j];
  for (int i = 0; i < kernel.height; ++i) columnTotal += split->column[i];
  return 255 * rowTotal * columnTotal + split->round <= kLargestSum;
}

void fConvolveRowSeparable(const fSeparableKernel &kernel, const fSeparableRow &row, bool vector) {
  const int span = row.width + kernel.width - 1;
  int vertical = 0, horizontal = 0;
#if defined(__SSE2__)
  if (vector) vertical = kernel.height == 3 ? VerticalSse2<3>(kernel, row, span) : VerticalSse2<0>(kernel, row, span);
#endif
  VerticalPlain(kernel, row, vertical, span);
#if defined(__SSE2__)
  if (vector) horizontal = kernel.width == 3 ? HorizontalSse2<3>(kernel, row) : HorizontalSse2<0>(kernel, row);
#endif
  HorizontalPlain(kernel, row, horizontal);
  (void)vector;
}
