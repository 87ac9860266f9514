// The engine's module state, in one record. Other files reach the record sets
// through the accessors of CDCEngine.h; this header is for the files that own
// the scalars, defaults and steps.
#pragma once
#include <atomic>

#include "cdc/CDCEngine.h"

struct CDCRecordSet {
  CDCBackgroundInfo bg;  // the backing
  CDCInputInfo in;       // the strip's input
  CDCInfo info;          // the strip's analysis
  CDCDocInfo doc;        // the found document
  CDCOutputInfo out;     // the output
};

// Defaults of the background detection and the per-side adjust steps.
struct CDCDefaults {
  int nDefaultDoEnableBGColor = 0;        // flag: a default backing level is set
  int DefaultBackgroundColor = 255;       // that level, 0-255
  int nDefaultSetUserDefinedBGColor = 0;  // flag: the level is the user's
  int nDefaultIsNonuniformBlackBG = 0;    // flag: the backing is a nonuniform black
  int nDefaultEnableBGLumDiff = 0;        // flag: a default luminance step is set
  int nDefaultBGLumDiff = 18;             // that step, levels
  // Per side, levels added to the backing's steps (Black: on a dark backing).
  int nLumDiffStep[2] = {0, 0};          // to the step across
  int nLumVDiffStep[2] = {0, 0};         // to the step down
  int nBlackLumDiffStep[2] = {12, 12};   // to the step across, dark backing
  int nBlackLumVDiffStep[2] = {16, 16};  // to the step down, dark backing
  int nChrDiffStep[2] = {0, 0};          // to the chrominance step
};

struct CDCEngineState {
  CDCRecordSet sets[2] = {};  // normal, carrier sheet
  int nUseCSInfo = 0;         // flag: the carrier-sheet set is selected
  std::atomic<int> nCDCBusy{0};                 // flag: a call holds the engine
  int nCDCPageMode = 0;                         // flag: page mode
  int nSwitchBgMode = 0;                        // flag: background switch mode
  int nBadPixelsAdaptiveMode[2] = {0, 0};       // per side, flag: adaptive bad-pixel detection
  uint8_t byBadPixelsSetRegionThr[2] = {0, 0};  // per side, bit k: zone k of eight across needs more uniform lines
  int nImagePending[2] = {0, 0};                // per side, flag: an image waits to be read out
  long lCDCDstWidth = 0;                        // output pixels of the last feed
  long lCDCDstHeight = 0;                       // its lines
  int nCDCDstSide = 0;  // the side those two describe
  int nLastBgValid = 0;     // flag: the last backing level below is known
  int nLastBgVal = 0;       // last backing level, 0-255
  int nLastBgWBCbStep = 0;  // last white-balance step on Cb, levels
  int nLastBgWBCrStep = 0;  // last white-balance step on Cr, levels
  CDCDefaults defaults;     // defaults of the background detection

  CDCRecordSet &CurrentSet() { return sets[nUseCSInfo ? 1 : 0]; }
};

CDCEngineState &cdcEngine();
