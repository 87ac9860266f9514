// The crop interface's process-wide state and its hold on the engine.
#include <exception>

#include "api/PMCropInterface.h"
#include "api/PMLibrary.h"
#include "carriersheet/CarrierSheet.h"
#include "cdc/CDCCont.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCRead.h"
#include "core/PMDebug.h"

namespace {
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

PMEngineHold::PMEngineHold(const char *func) : func_(func), unwinding_(std::uncaught_exceptions()) { cdcRun(); }
PMEngineHold::~PMEngineHold() {
  // An exception leaves a half-fed page behind: start over, as a failure does.
  if (std::uncaught_exceptions() > unwinding_) {
    try {
      reset();
    } catch (...) {
    }
  }
  cdcStop();
}
void PMCropStartOver() {
  cdcResetCDC();
  m2sResetM2S();
  cdcClearImagePending(0);
  cdcClearImagePending(1);
}

void PMEngineHold::reset() const {
  MDBG(0x80000001, "", "", "[%s:%d] %s Reset.\n", PM_SOURCE_FILE, __LINE__, func_);
  cdcResetCDC();
  m2sResetM2S();
}
