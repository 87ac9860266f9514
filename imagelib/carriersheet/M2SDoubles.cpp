// The doubles of this module's entries that tests of its callers put in place.
#include "carriersheet/CarrierSheet.h"

PMDouble<decltype(&m2sResetM2S)> &m2sResetM2SDouble() {
  static PMDouble<decltype(&m2sResetM2S)> d;
  return d;
}

PMDouble<decltype(&m2sMergeTwoSides)> &m2sMergeTwoSidesDouble() {
  static PMDouble<decltype(&m2sMergeTwoSides)> d;
  return d;
}

PMDouble<decltype(&m2sSetCarrierSheetType)> &m2sSetCarrierSheetTypeDouble() {
  static PMDouble<decltype(&m2sSetCarrierSheetType)> d;
  return d;
}
