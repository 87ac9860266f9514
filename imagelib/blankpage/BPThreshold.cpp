/*
 * Turns a sensitivity and a page size into the cut-offs the blank tests compare with. The
 * functions are pure, and the work is done in double, so large page areas do not overflow 32-bit
 * integers.
 */
#include "blankpage/BPThreshold.h"

#include <algorithm>

double bpFirmShare(uint8_t sensitivityPercent) { return 0.5 - sensitivityPercent / 200.0; }

uint64_t bpSmallPageAllowance(double threshold, int32_t pixel, int32_t line) {
  const double share = (threshold + threshold) * pixel * line;
  // A negative or unordered share allows nothing; a huge one everything.
  const uint64_t t = !(share > 0) ? 0 : share >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(share);
  return t / 100;
}

double bpScaledLineShare(double lineShare, double tenths) { return lineShare * tenths / 10; }

BPGrayThresholds bpGrayThresholds(double T, int32_t pixel, int32_t line) {
  BPGrayThresholds r;
  const double area = static_cast<double>(pixel) * line;
  // The negated test also sends an unordered T here.
  if (!(T > 1.0)) {
    r.gradation = 70, r.areaFlag = 1, r.edgeTH = 30, r.infoTH = 35;
    r.areaTH = static_cast<int64_t>(area / 900.0);
  } else if (T == 100) {
    r.gradation = 180, r.areaFlag = 0, r.areaTH = 0, r.edgeTH = 8, r.infoTH = 1;
  } else {
    const double tv = T * -0.5 + 50 + 10;
    // Clamped first, since casting an out-of-range double to int32_t is undefined. T = 80 gives t
    // = 20, so edgeTH 10 and infoTH 20.
    const int32_t t = tv < -1e9 ? -1000000000 : static_cast<int32_t>(tv);
    r.edgeTH = std::min(30, std::max(8, t - 10));
    r.infoTH = std::min(t, 35);
    if (T <= 30) {
      r.areaFlag = 1;
      // Falls from about area / 900 at T = 1 to area / 4500 at T = 30.
      r.areaTH = static_cast<int64_t>(area * ((T - 1) * -3.065134e-05 + 0.001111111));
    }
    r.gradation = T <= 10 ? 70 : T <= 20 ? 80 : T <= 30 ? 100 : T <= 40 ? 130 : T <= 50 ? 160 : T <= 60 ? 170 : 180;
  }
  return r;
}
