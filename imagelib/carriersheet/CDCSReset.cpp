// Reset of the whole carrier-sheet state, and the recognised sheet type.
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"

extern "C" {

int PMResetCDCS(void) {
  CDCSLOG(CDCS_LOG_STEP, "In");
  CDCSSelectGuard guard;
  const int r = PMResetCDC();
  CDCSState &st = cdcsState();
  st.info = CDCSInfo{};
  cdcsResetCSImage(&st.image[0]);
  cdcsResetCSImage(&st.image[1]);
  st.merge = CDCSMergeInfo{};
  CDCSLOG(CDCS_LOG_STEP, "MSGOut: %d", r);
  return r;
}

int cdcsGetCSType(void) { return cdcsState().info.IsCarrierSheet; }

}  // extern "C"
