#include "blankpage/BPThreshold.h"

double bpFirmShare(uint8_t sensitivityPercent) { return 0.5 - sensitivityPercent / 200.0; }

uint64_t bpSmallPageAllowance(double threshold, int32_t pixel, int32_t line) {
  const double share = (threshold + threshold) * pixel * line;
  // A negative or unordered share allows nothing; a huge one everything.
  const uint64_t t = !(share > 0) ? 0 : share >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(share);
  return t / 100;
}

double bpScaledLineShare(double lineShare, double tenths) { return lineShare * tenths / 10; }
