// The carrier-sheet feed lives in a module not built yet: it answers "not
// supported" until that module replaces it.
#include "cdc/CDCCropDeskewInfo.h"

extern "C" __attribute__((weak)) int PMCarrierSheet_2D(void *, const CDCFeedSettings *, const CDCSideSettings *,
                                                       uint8_t *const *, long, long, long, long, long, long, long,
                                                       long, const uint8_t *, long, void *, CDCBadPixelInfo *,
                                                       float *pfSkewedAngle, long *, long *, long *, long *, long *) {
  if (pfSkewedAngle) *pfSkewedAngle = 0;
  return CDC_ERR_FORMAT;
}
