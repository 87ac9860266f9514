// Reset of the whole carrier-sheet state, and the recognised sheet type.
#include "carriersheet/CDCSCrop.h"
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "carriersheet/CarrierSheet.h"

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

namespace {

// The engine below asks for the sheet through these; registered as the library loads.
const CDCCarrierSheetCalls kCalls{PMCarrierSheet_2D, PMReadCDCSImage_2D, m2sSetCarrierSheetType, cdcsGetCSType};
[[maybe_unused]] const bool kRegistered = (cdcSetCarrierSheetCalls(&kCalls), true);

}  // namespace
