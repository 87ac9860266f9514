// Gray-page measure: its parameter sets, the user-defined factor and the
// rounding the two measures share.
#include <cmath>

#include "blankpage/BPThreshold.h"
#include "blankpage/BPTransition.h"

// Bit 0 is the lowest bit; a position outside 0 to 7 gives 0.
int BPgrayBit(uint8_t byte, int n) { return n >= 0 && n < 8 ? (byte >> n) & 1 : 0; }

// The limits are tested first because casting a NaN or an out-of-range double to an integer is
// undefined; NaN becomes 0.
int32_t bpTruncate32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int round_half_up(double x) {
  const int t = bpTruncate32(x);
  return x - t >= 0.5 && t < INT32_MAX ? t + 1 : t;
}

// A factor of 0.4 gives 0.6 / 0.4 = 1.5, rounded to 2. A factor of exactly 0 must not reach the
// division, so it takes half the width, capped while still 64 bits wide.
int32_t bpUserDefine(double user, uint64_t width) {
  if (user == 0) return width / 2 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(width / 2);
  return round_half_up((1 - user) / user);
}

BPMeasureParams bpGrayParams(double gamma, uint32_t resolution, int32_t g, uint8_t spread, bool haveSpread,
                             double threshold) {
  BPMeasureParams p;
  p.jump = resolution < 300 ? 1 : 2;
  const int band = resolution >= 600 ? 2 : resolution >= 351 ? 1 : 0;
  if (gamma == 1.0) {
    static const double kLine[3] = {10, 5, 4}, kLine2[3] = {40, 8, 7};
    p.line = bpScaledLineShare(threshold, kLine[band]);
    p.line2 = bpScaledLineShare(threshold, kLine2[band]);
    // The share line2 in 16.16 fixed point, truncated. The constants in kInt follow the same rule:
    // 0.04 * 65536 = 2621.44, kept as 2621.
    p.Intline2 = bpTruncate32(p.line2 * 65536);
    const bool light = g > 165;
    p.point = light ? 57 : 25;
    p.limit_point = light ? 190 : 137;
    p.ink_point = 180;
    p.back = 135;
  } else {
    static const double kLine[3] = {0.01, 0.005, 0.004}, kLine2[3] = {0.04, 0.008, 0.007};
    static const int32_t kInt[3] = {2621, 524, 458};
    p.line = kLine[band];
    p.line2 = kLine2[band];
    p.Intline2 = kInt[band];
    // A level from the bright-end return has no spread: the common point.
    p.point = g > 205 && haveSpread && spread <= 30 ? 15 : 25;
    p.limit_point = 127;
    p.ink_point = 205;
    p.back = 165;
  }
  return p;
}

int32_t gray(BPMeasureContext *ctx, const BPMeasurePage &page, const BPMeasureSettings &settings) {
  BPMeasureContext local;
  // Bounds are inclusive, hence the - 1. Without a caller's context the whole page is measured, in
  // a context that lives only for this call.
  if (!ctx) ctx = &local, local.area = {0, static_cast<long>(page.high) - 1, 0, static_cast<long>(page.width) - 1};
  return bpmeasure::Measure<bpmeasure::GrayPx>(ctx, "gray", page, settings);
}
