// Merge module state, its small entries and the result mapping.
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "carriersheet/M2S.h"

namespace m2s {

namespace {
State gState;
}

State &state() { return gState; }

// Park-Miller minimal standard: 31-bit values, never 0 for a seed in range.
int NoiseNext() {
  uint32_t &x = gState.noise;
  // The product is formed in 64 bits: x stays below 2^31 and the factor is below 2^16, so it needs
  // up to 47 bits and would wrap in 32.
  x = uint32_t((uint64_t(x) * 48271u) % 2147483647u);
  return int(x);
}

// A seed that is 0 or a multiple of the modulus becomes 1, since from 0 the generator would return
// 0 for ever.
void NoiseSeed(uint32_t seed) {
  seed %= 2147483647u;
  gState.noise = seed ? seed : 1;
}

// Meant for failures: there is no success case, so 0 also maps to the bad-value pair. Either
// pointer may be null.
void MapResult(int r, long *message, long *status) {
  long m = ERR_BADVALUE, s = SS_ILLEGALDATA;
  switch (r) {
    case -10: s = SS_BADVALUE; break;
    case -9: m = ERR_LOWMEMORY, s = SS_LOWMEMORY; break;
    case -4: m = ERR_NOTSUPPORT, s = SS_BADMODE; break;
    case -3: m = ERR_PROCESSFAIL, s = SS_FAIL; break;
    default: break;  // -8 .. -5, -2 and any other: bad value
  }
  if (message) *message = m;
  if (status) *status = s;
}

// Takes 0.02 inch off the fill when the extra crop is negative by at least f inch, but never goes
// below that 0.02 inch. With unit 300, f 0.05 and extra -15, m is 6: a fill of 20 gives 14, and 10
// gives 6.
long AdjustEdgeFill(long fill, long extra, long unit, double f) {
  const long m = long(0.02 * unit);
  if (fill > m && extra < 0 && extra <= -long(f * unit)) return fill - m > m ? fill - m : m;
  return fill;
}

int DstBits(long seq) {
  switch (seq) {
    case 0: return 8;
    case 1: case 3: return 24;
    case 2: case 4: case 5: return 32;
    default: return 0;
  }
}

}  // namespace m2s

extern "C" {

unsigned int m2sSetCarrierSheetType(int nSet, unsigned int nType) {
  if (const auto d = m2sSetCarrierSheetTypeDouble().get()) return d(nSet, nType);
  unsigned &t = m2s::state().nCarrierSheetType;
  // A type of 64 or more is stored as 0; nSet of 0 or less only reads the current type.
  if (nSet > 0) t = nType < 64 ? nType : 0;
  CDCSLOG(CDCS_LOG_IO, ": CarrierSheetType=%d", int(t));
  return t;
}

int m2sIsCarrierSheet(void) {
  const int r = cdcsGetCSType();
  CDCSLOG(CDCS_LOG_IO, ": IsSheet=%d", r);
  return r;
}

void m2sResetM2S(void) {
  if (const auto d = m2sResetM2SDouble().get()) return d();
  CDCSLOG(CDCS_LOG_STEP, "In");
  PMResetCDCS();
  cdcClearLastBackgroundWBStep();
  cdcSetSwitchBgMode(0);
  cdcSetPageMode(0);
  CDCSLOG(CDCS_LOG_STEP, "Out");
}

}  // extern "C"
