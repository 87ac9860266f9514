// What the colour reduction's per-pixel, four-column (SSE2) and eight-column
// (AVX2) forms share so that their bytes agree. Constants only: the AVX2 file
// takes nothing inline from a header besides the intrinsics.
#pragma once
#include <cstdint>

// One component's weights of red, green and blue in 1/1024 steps: the
// component is the weighted sum >> kCdcWeightBits (arithmetic).
struct CdcComponentWeights {
  int16_t r, g, b;
};
constexpr CdcComponentWeights kCdcWeightsY{.r = 306, .g = 601, .b = 116};
constexpr CdcComponentWeights kCdcWeightsCb{.r = -172, .g = -338, .b = 510};
constexpr CdcComponentWeights kCdcWeightsCr{.r = 512, .g = -429, .b = -82};
constexpr int kCdcWeightBits = 10;

// The chrominance distance is floor(sqrt(k)) of a sum of squares k, at most
// kCdcRootTop; sums past kCdcLastRootEntry take that entry's root.
constexpr int kCdcRootTop = 182;
constexpr int kCdcLastRootEntry = 33489;

// Output columns a step: four in the SSE2 rows (the whole-word flags go one
// a step of four), eight in the AVX2 rows.
constexpr int kCdcColumnsSse2 = 4;
constexpr int kCdcColumnsAvx2 = 8;

// White-balance offsets up to which a chrominance pair fits 16-bit lanes and
// the sum of its squares an int: |(2 offset + Cb) >> 1| <= |offset| + 128.
constexpr int kCdcLaneOffsetMax = 32000;
