// The doubles of this module's entries that tests of its callers put in place.
#include "cdc/CDCCont.h"
#include "cdc/CDCCropDeskewInfo.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCRead.h"

// Gives tests one shared double for each listed entry of the module, reached through an accessor
// named after that entry. The accessors have the same form: a static object inside the function,
// returned by reference, so a test and the code that consults the double see the same state.
PMDouble<decltype(&cdcRun)> &cdcRunDouble() {
  // A static local is built on the first call, so the accessor can be used even from another
  // file's static initialiser. It lives until the program ends, so what one test puts in it stays
  // for the next until it is changed.
  static PMDouble<decltype(&cdcRun)> d;
  return d;
}

PMDouble<decltype(&cdcStop)> &cdcStopDouble() {
  // The type comes from the declared entry through decltype, so a changed signature in the header
  // changes the double along with it.
  static PMDouble<decltype(&cdcStop)> d;
  return d;
}

PMDouble<decltype(&cdcResetCDC)> &cdcResetCDCDouble() {
  static PMDouble<decltype(&cdcResetCDC)> d;
  return d;
}

PMDouble<decltype(&cdcSetPageMode)> &cdcSetPageModeDouble() {
  static PMDouble<decltype(&cdcSetPageMode)> d;
  return d;
}

PMDouble<decltype(&cdcSetSwitchBgMode)> &cdcSetSwitchBgModeDouble() {
  static PMDouble<decltype(&cdcSetSwitchBgMode)> d;
  return d;
}

PMDouble<decltype(&cdcSetImagePending)> &cdcSetImagePendingDouble() {
  static PMDouble<decltype(&cdcSetImagePending)> d;
  return d;
}

PMDouble<decltype(&cdcClearImagePending)> &cdcClearImagePendingDouble() {
  static PMDouble<decltype(&cdcClearImagePending)> d;
  return d;
}

PMDouble<decltype(&cdcAdjustBgSettings)> &cdcAdjustBgSettingsDouble() {
  static PMDouble<decltype(&cdcAdjustBgSettings)> d;
  return d;
}

PMDouble<decltype(&cdcSetBadPixelsSettings)> &cdcSetBadPixelsSettingsDouble() {
  static PMDouble<decltype(&cdcSetBadPixelsSettings)> d;
  return d;
}

PMDouble<decltype(&cdcGetDstSize)> &cdcGetDstSizeDouble() {
  static PMDouble<decltype(&cdcGetDstSize)> d;
  return d;
}

PMDouble<decltype(&cdcCropDeskewCont)> &cdcCropDeskewContDouble() {
  static PMDouble<decltype(&cdcCropDeskewCont)> d;
  return d;
}

PMDouble<decltype(&cdcGetDstSide)> &cdcGetDstSideDouble() {
  static PMDouble<decltype(&cdcGetDstSide)> d;
  return d;
}

PMDouble<decltype(&cdcReadImage)> &cdcReadImageDouble() {
  static PMDouble<decltype(&cdcReadImage)> d;
  return d;
}

PMDouble<decltype(&cdcCropDeskewInfo)> &cdcCropDeskewInfoDouble() {
  static PMDouble<decltype(&cdcCropDeskewInfo)> d;
  return d;
}

PMDouble<decltype(&cdcCropDeskewInfo_2D)> &cdcCropDeskewInfo_2DDouble() {
  static PMDouble<decltype(&cdcCropDeskewInfo_2D)> d;
  return d;
}
