// Second dynamic-threshold mode: not built yet; the entry reports it missing.
#include "threshold/DTVistrel2.h"

namespace dt {

long DoVistrel2(uint8_t *, const uint8_t *, NIDATA *, long, long *pStatus, long) {
  if (pStatus) *pStatus = SS_FAIL;
  return ERR_NOTAVAILABLE;
}

}  // namespace dt
