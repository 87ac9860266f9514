// Neighbours of the crop interface that are not built yet: the carrier-sheet
// and two-side road answers "not available". Each module's own definition
// replaces its stand-in.
#include "frame/PMCropInterface.h"

extern "C" {

// Reports failure both ways, in the status and the return value, and leaves the other outputs as
// they were, so a caller must not read angle, line count or size after it. The parameter list has
// to match the declaration in PMCropInterface.h: functions with C linkage can't be overloaded.
__attribute__((weak)) long m2sCarrierSheet(uint16_t, uint16_t, const uint8_t *, int, int, int, int, int, int, int,
                                           int, int, int, int, int, int, int, int, int, int, int, int, int, int, int,
                                           int, int, int, int, int, int, int, int, int, int, int, int, int, int, int,
                                           long, long, long, long, long, long, long, const uint8_t *, long, long,
                                           long, long, long, long, long, long, long, long, long, long, long, long,
                                           long, long, long, long, uint8_t, uint8_t, uint8_t, long *, float *,
                                           long *, long *, long *, long *plStatus) {
  if (plStatus) *plStatus = SS_FAIL;
  return ERR_NOTAVAILABLE;
}

// No destination buffer, document type or size is written; only the status is set.
__attribute__((weak)) long m2sCSReadImage(const uint8_t *, const uint8_t *, uint8_t **, long, long, long, long, long,
                                          long, long, long, long, const uint8_t *, const uint8_t *, uint8_t **, long,
                                          int, long *, long *, long *, long *plStatus) {
  if (plStatus) *plStatus = SS_FAIL;
  return ERR_NOTAVAILABLE;
}

// As with the plain read, pDst and the sizes keep the values the caller gave them.
__attribute__((weak)) long m2sCSReadMergedImage(uint8_t **, long, long, uint8_t **, int, long *, long *,
                                                long *plStatus) {
  if (plStatus) *plStatus = SS_FAIL;
  return ERR_NOTAVAILABLE;
}

// Answers that no carrier sheet is present.
__attribute__((weak)) int m2sIsCarrierSheet(void) { return 0; }

// Stores nothing: the answer is 0 for a set as well as for a query.
__attribute__((weak)) unsigned int m2sSetCarrierSheetType(int, unsigned int) { return 0; }
}
