// Luminance of an RGB pixel, 0.299 R + 0.587 G + 0.114 B, in each form the
// image functions use. The forms round differently and each caller keeps the
// one its results are checked against, byte for byte; only the weights live
// here.
#pragma once
#include <cstdint>

// Real weights; the caller rounds.
struct LumaReal {
  double r, g, b;                       // weights of R, G, B
  constexpr double Of(double R, double G, double B) const { return r * R + g * G + b * B; }
};
constexpr LumaReal kLumaBt601Float{0.299, 0.587, 0.114};

// Integer weights over 2^shift; the shifts are arithmetic, as in the callers.
struct LumaFixed {
  int32_t r, g, b;                      // weights of R, G, B, times 2^shift
  int shift;                            // fixed-point bits
  constexpr int32_t Sum(int32_t R, int32_t G, int32_t B) const { return r * R + g * G + b * B; }
  constexpr int32_t Trunc(int32_t R, int32_t G, int32_t B) const { return Sum(R, G, B) >> shift; }
  constexpr int32_t Round(int32_t R, int32_t G, int32_t B) const {
    return (Sum(R, G, B) + (int32_t(1) << (shift - 1))) >> shift;
  }
};
constexpr LumaFixed kLumaFixed8{77, 150, 29, 8};           // weights sum to 256
constexpr LumaFixed kLumaFixed10{306, 601, 117, 10};       // weights sum to 1024
constexpr LumaFixed kLumaFixed10Floor{306, 601, 116, 10};  // each weight rounded down: 1023
constexpr LumaFixed kLumaFixed16{19595, 38470, 7471, 16};  // weights sum to 65536

// Integer weights over a divisor, for samples of 0 to 255; truncated.
struct LumaRatio {
  uint32_t r, g, b, divisor;            // weights of R, G, B, and their divisor
  constexpr uint32_t Trunc(uint32_t R, uint32_t G, uint32_t B) const { return (r * R + g * G + b * B) / divisor; }
};
constexpr LumaRatio kLumaMilli{299, 587, 114, 1000};  // exact in thousandths
constexpr LumaRatio kLumaTenths{3, 6, 1, 10};
