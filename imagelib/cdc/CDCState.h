// The engine's module state, in one record. Other files reach the record sets
// through the accessors of CDCEngine.h; this header is for the files that own
// the scalars, defaults and steps.
#pragma once
#include <atomic>

#include "cdc/CDCEngine.h"

struct CDCRecordSet {
  CDCBackgroundInfo bg;
  CDCInputInfo in;
  CDCInfo info;
  CDCDocInfo doc;
  CDCOutputInfo out;
};

// Defaults of the background detection and the per-side adjust steps.
struct CDCDefaults {
  int nDefaultDoEnableBGColor = 0;
  int DefaultBackgroundColor = 255;
  int nDefaultSetUserDefinedBGColor = 0;
  int nDefaultIsNonuniformBlackBG = 0;
  int nDefaultEnableBGLumDiff = 0;
  int nDefaultBGLumDiff = 18;
  int nLumDiffStep[2] = {0, 0};
  int nLumVDiffStep[2] = {0, 0};
  int nBlackLumDiffStep[2] = {12, 12};
  int nBlackLumVDiffStep[2] = {16, 16};
  int nChrDiffStep[2] = {0, 0};
};

struct CDCEngineState {
  CDCRecordSet sets[2] = {};  // normal, carrier sheet
  int nUseCSInfo = 0;
  std::atomic<int> nCDCBusy{0};
  int nCDCPageMode = 0;
  int nSwitchBgMode = 0;
  int nBadPixelsAdaptiveMode[2] = {0, 0};
  uint8_t byBadPixelsSetRegionThr[2] = {0, 0};
  int nImagePending[2] = {0, 0};
  long lCDCDstWidth = 0;
  long lCDCDstHeight = 0;
  int nCDCDstSide = 0;  // the side those two describe
  int nLastBgValid = 0;
  int nLastBgVal = 0;
  int nLastBgWBCbStep = 0;
  int nLastBgWBCrStep = 0;
  CDCDefaults defaults;

  CDCRecordSet &CurrentSet() { return sets[nUseCSInfo ? 1 : 0]; }
};

CDCEngineState &cdcEngine();
