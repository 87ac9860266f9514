// Read-phase steps that live in modules not built yet: each answers
// "not supported" until its module replaces it.
#include "cdc/CDCRead.h"

extern "C" {

__attribute__((weak)) int cdcGetOutputImageWithBgSwitch(CDCBackgroundInfo *, CDCInputInfo *, CDCInfo *, CDCDocInfo *,
                                                        CDCOutputInfo *, uint8_t *const *, uint8_t *, int, int, int,
                                                        int, int, int, int, int, int, uint8_t *, int *,
                                                        const uint8_t *, uint8_t *, int, int, uint8_t *) {
  return CDC_ERR_FORMAT;
}
}
