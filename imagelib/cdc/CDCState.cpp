// The engine's process-wide state: both record sets, the set selector, the
// busy flag and the engine scalars, the defaults and background-adjust steps.
#include "cdc/CDCState.h"

#include <unistd.h>

#include "cdc/CDCCont.h"
#include "cdc/CDCLog.h"

namespace {
// The getters below return pointers into this one static object, so they stay valid for the life
// of the process and must not be freed.
CDCEngineState gEngine;
}

// Gives direct access to the scalars, past the setters that turn flags into 0 or 1, so a caller
// has to keep to those values itself.
CDCEngineState &cdcEngine() { return gEngine; }

extern "C" {

// The set is chosen when the getter is called. A pointer fetched before cdcSelectCSInfo still
// refers to the earlier set afterwards.
CDCBackgroundInfo *cdcGetBackgroundInfo(void) { return &gEngine.CurrentSet().bg; }
CDCInputInfo *cdcGetInputInfo(void) { return &gEngine.CurrentSet().in; }
CDCInfo *cdcGetCDCInfo(void) { return &gEngine.CurrentSet().info; }
CDCDocInfo *cdcGetDocInfo(void) { return &gEngine.CurrentSet().doc; }
CDCOutputInfo *cdcGetOutputInfo(void) { return &gEngine.CurrentSet().out; }
void cdcSelectCSInfo(int flag) { gEngine.nUseCSInfo = flag ? 1 : 0; }
int cdcGetSelectedCSInfo(void) { return gEngine.nUseCSInfo; }

// Test-and-set, so two threads never get in together; a waiter polls every
// 10 ms and says so once per wait.
void cdcRun(void) {
  // A registered function replaces the whole body, so the flag is not taken. cdcStop is replaced
  // separately, and the two must match or the flag stays held or is cleared under another holder.
  if (const auto d = cdcRunDouble().get()) return d();
  bool logged = false;
  for (;;) {
    // Set again in each round, because a failed exchange writes the current 1 into it; the next
    // try would then match the held flag and enter.
    int expected = 0;
    // Acquire pairs with the release in cdcStop, so the new holder sees the record writes of the
    // last one. A thread that already holds the flag would wait here forever.
    if (gEngine.nCDCBusy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    if (!logged) {
      CDCLOG(CDC_LOG_ERROR, "Waiting...");
      logged = true;
    }
    usleep(10000);
  }
}

void cdcStop(void) {
  if (const auto d = cdcStopDouble().get()) return d();
  // No owner is checked, so only the thread that returned from cdcRun may call this.
  gEngine.nCDCBusy.store(0, std::memory_order_release);
}

void cdcSetPageMode(int flag) {
  if (const auto d = cdcSetPageModeDouble().get()) return d(flag);
  gEngine.nCDCPageMode = flag ? 1 : 0;
}
int cdcGetPageMode(void) { return gEngine.nCDCPageMode; }
void cdcSetSwitchBgMode(int flag) {
  if (const auto d = cdcSetSwitchBgModeDouble().get()) return d(flag);
  gEngine.nSwitchBgMode = flag ? 1 : 0;
}
int cdcGetSwitchBgMode(void) { return gEngine.nSwitchBgMode; }

void cdcSetBadPixelsSettings(int side, int adaptive, uint8_t threshold) {
  if (const auto d = cdcSetBadPixelsSettingsDouble().get()) return d(side, adaptive, threshold);
  // Any non-zero side means index 1, while the threshold is kept whole because its bits stand for
  // separate zones.
  int s = side ? 1 : 0;
  gEngine.nBadPixelsAdaptiveMode[s] = adaptive ? 1 : 0;
  gEngine.byBadPixelsSetRegionThr[s] = threshold;
}

void cdcGetBadPixelsSettings(int side, int *adaptive, uint8_t *threshold) {
  int s = side ? 1 : 0;
  if (adaptive) *adaptive = gEngine.nBadPixelsAdaptiveMode[s];
  if (threshold) *threshold = gEngine.byBadPixelsSetRegionThr[s];
}

void cdcSetImagePending(int side) {
  if (const auto d = cdcSetImagePendingDouble().get()) return d(side);
  gEngine.nImagePending[side ? 1 : 0] = 1;
}
void cdcClearImagePending(int side) {
  if (const auto d = cdcClearImagePendingDouble().get()) return d(side);
  gEngine.nImagePending[side ? 1 : 0] = 0;
}
int cdcGetImagePending(int side) { return gEngine.nImagePending[side ? 1 : 0]; }

void cdcAdjustBgSettings(int nIsRearSide, int nLumDiffStep, int nLumVDiffStep, int nBlackLumDiffStep,
                         int nBlackLumVDiffStep, int nChrDiffStep) {
  if (const auto d = cdcAdjustBgSettingsDouble().get())
    return d(nIsRearSide, nLumDiffStep, nLumVDiffStep, nBlackLumDiffStep, nBlackLumVDiffStep, nChrDiffStep);
  PMCDCAdjustBgSettings(nIsRearSide ? 1 : 0, nLumDiffStep, nLumVDiffStep, nBlackLumDiffStep, nBlackLumVDiffStep,
                        nChrDiffStep);
}

int cdcGetLastBackgroundVal(int *out) {
  // With no known level *out stays as it was, so the caller must look at the result first. A null
  // out just asks whether one is known.
  if (!gEngine.nLastBgValid) return 0;
  if (out) *out = gEngine.nLastBgVal;
  return 1;
}

void cdcSetLastBackgroundVal(int valid, int value) {
  gEngine.nLastBgValid = valid ? 1 : 0;
  // An invalid call stores 0 whatever value it brings, so no old level stays behind the cleared
  // flag.
  gEngine.nLastBgVal = valid ? value : 0;
}

void cdcClearLastBackgroundVal(void) { cdcSetLastBackgroundVal(0, 0); }

void cdcGetLastBackgroundWBStep(int *outCb, int *outCr) {
  if (outCb) *outCb = gEngine.nLastBgWBCbStep;
  if (outCr) *outCr = gEngine.nLastBgWBCrStep;
}

// There is no valid flag here, so a cleared step and a real step of 0 look the same.
void cdcSetLastBackgroundWBStep(int cb, int cr) {
  gEngine.nLastBgWBCbStep = cb;
  gEngine.nLastBgWBCrStep = cr;
}

void cdcClearLastBackgroundWBStep(void) { cdcSetLastBackgroundWBStep(0, 0); }

// Leaves nCDCDstSide alone; the side has to be set along with the size for the three to describe
// one image.
void cdcSetDstSize(long width, long height) {
  gEngine.lCDCDstWidth = width;
  gEngine.lCDCDstHeight = height;
}

void cdcGetDstSize(long *width, long *height) {
  if (const auto d = cdcGetDstSizeDouble().get()) return d(width, height);
  if (width) *width = gEngine.lCDCDstWidth;
  if (height) *height = gEngine.lCDCDstHeight;
}

int cdcGetDstSide(void) {
  if (const auto d = cdcGetDstSideDouble().get()) return d();
  return gEngine.nCDCDstSide;
}

}  // extern "C"
