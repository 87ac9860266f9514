// The crop interface's table of engine entries, filled with the library's own.
#include "cdc/CDCCont.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCRead.h"
#include <exception>

#include "api/PMCropInterface.h"
#include "api/PMLibrary.h"
#include "core/PMDebug.h"
#include "api/PMModuleEntries.h"

// Returned by value, so changes to the table of PMCropModules do not alter these defaults.
PMCropCalls PMDefaultCropModules() {
  PMCropCalls m;
  m.cdcRun = &cdcRun;
  m.cdcStop = &cdcStop;
  m.cdcResetCDC = &cdcResetCDC;
  m.cdcSetPageMode = &cdcSetPageMode;
  m.cdcSetSwitchBgMode = &cdcSetSwitchBgMode;
  m.cdcSetImagePending = &cdcSetImagePending;
  m.cdcClearImagePending = &cdcClearImagePending;
  m.cdcAdjustBgSettings = &cdcAdjustBgSettings;
  m.cdcSetBadPixelsSettings = &cdcSetBadPixelsSettings;
  m.cdcCropDeskewCont = &cdcCropDeskewCont;
  m.cdcReadImage = &cdcReadImage;
  m.cdcGetDstSize = &cdcGetDstSize;
  m.cdcGetDstSide = &cdcGetDstSide;
  m.m2sResetM2S = &m2sResetM2S;
  m.m2sCarrierSheet = &m2sCarrierSheet;
  m.m2sCSReadImage = &m2sCSReadImage;
  m.m2sCSReadMergedImage = &m2sCSReadMergedImage;
  m.m2sIsCarrierSheet = &m2sIsCarrierSheet;
  m.m2sSetCarrierSheetType = &m2sSetCarrierSheetType;
  m.AutoOrientation = &AutoOrientation;
  m.orientationDetector = &PMGetOrientationDetector;
  m.deskewCrop = &INT_DeskewCrop;
  m.cdcCropDeskewInfo = &cdcCropDeskewInfo;
  m.cdcCropDeskewInfo_2D = &cdcCropDeskewInfo_2D;
  m.m2sMergeTwoSides = &m2sMergeTwoSides;
  return m;
}

// One table for the whole process, filled on first use. The reference lets a caller exchange
// entries for everyone after it.
PMCropCalls &PMCropModules() {
  static PMCropCalls table = PMDefaultCropModules();
  return table;
}

namespace {
// Settings not named here keep the zeros of their declaration.
PMCropState initialCropState() {
  PMCropState s;
  s.settings.adaptiveMode = 1;
  s.settings.useBackgroundChr = 1;
  s.settings.fillBadPixels = 1;
  return s;
}
}  // namespace

PMCropState &PMCropInterfaceState() {
  static PMCropState state = initialCropState();
  return state;
}

void PMCropInterfaceResetState() { PMCropInterfaceState() = initialCropState(); }

// The exception count is taken first, so a hold begun while another exception unwinds can tell
// that one from its own. If cdcRun throws, the destructor does not run and cdcStop is not called.
PMEngineHold::PMEngineHold(const PMCropCalls &m, const char *func)
    : m_(m), func_(func), unwinding_(std::uncaught_exceptions()) {
  m_.cdcRun();
}
PMEngineHold::~PMEngineHold() {
  // An exception leaves a half-fed page behind: start over, as a failure does.
  if (std::uncaught_exceptions() > unwinding_) {
    // An exception leaving a destructor ends the program, so a failing reset is swallowed and the
    // engine is still released below.
    try {
      reset();
    } catch (...) {
    }
  }
  m_.cdcStop();
}
// Does not release the engine; that remains the destructor's work.
void PMEngineHold::reset() const {
  MDBG(0x80000001, "", "", "[%s:%d] %s Reset.\n", PM_SOURCE_FILE, __LINE__, func_);
  m_.cdcResetCDC();
  m_.m2sResetM2S();
}
