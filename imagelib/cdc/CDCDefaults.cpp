// Engine-wide defaults of the background detection and the per-side steps
// that adjust the measured background thresholds.
#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"

namespace {
// Keeps background settings in the defaults record of cdcEngine(), where later calls read them
// back. The two cdcDefault functions both set and query, depending on nDoSetVal, and the two
// PMCDCSet entries are logging wrappers that call them in set mode. The adjustment steps are
// stored per side, index 1 for the rear and 0 otherwise, after LimitStep has held them between
// -limit and limit; cdcGetBgAdjustSteps hands one side's steps back. The last two functions write
// the padding colour into the caller's record and the terminate state into the current CDC info.
int LimitStep(const char *name, int value, int limit) {
  if (value > limit || value < -limit) {
    CDCLOG(CDC_LOG_ERROR, "Warning!!%s is too big. Set with the maximum vlaue=%d", name, limit);
    // The sign survives the cut: with a limit of 24, -30 becomes -24 and 30 becomes 24. The caller
    // goes on with the cut value, so the error is only logged.
    return value < 0 ? -limit : limit;
  }
  return value;
}
}  // namespace

extern "C" {

// With nDoSetVal zero the other arguments are ignored and the stored value is returned as it
// stands.
int cdcDefaultBackgroundLumDiff(int nDoSetVal, int nDepth, int nEnableBGLumDiff, int nBGLumDiff) {
  CDCDefaults &d = cdcEngine().defaults;
  if (nDoSetVal) {
    d.nDefaultEnableBGLumDiff = nEnableBGLumDiff != 0;
    // A value of zero or less, or a disabled setting, falls back to 18; 1 to 8 are raised to 8.
    // Larger values are held to the highest level of the depth, so 300 at depth 8 is stored as
    // 255. With a depth below 1 a larger value leaves the stored one unchanged.
    if (nBGLumDiff <= 0 || !d.nDefaultEnableBGLumDiff) {
      d.nDefaultBGLumDiff = 18;
    } else if (nBGLumDiff <= 8) {
      d.nDefaultBGLumDiff = 8;
    } else if (nDepth >= 1) {
      // From depth 31 on the limit is a constant, because shifting a 32-bit long that far would
      // overflow.
      const long top = nDepth >= 31 ? 0x7FFFFFFFL : (1L << nDepth) - 1;
      d.nDefaultBGLumDiff = int(nBGLumDiff < top ? nBGLumDiff : top);
    }
  }
  CDCLOG(CDC_LOG_DETAIL, "nDefaultEnableBGLumDiff=%d, nDefaultBGLumDiff=%d", d.nDefaultEnableBGLumDiff,
         d.nDefaultBGLumDiff);
  return d.nDefaultBGLumDiff;
}

int cdcDefaultBackgroundColor(int nDoSetVal, int nDepth, int nEnableBGColor, int nBGColor, int nUserDefinedBGColor,
                              int nNonuniformBlackBG, int *pEnable, int *pUserDefined, int *pNonuniform) {
  CDCDefaults &d = cdcEngine().defaults;
  if (nDoSetVal) {
    d.nDefaultDoEnableBGColor = nEnableBGColor != 0;
    // The two sub-flags can be on only together with the main switch, so disabling the colour
    // clears them too.
    d.nDefaultSetUserDefinedBGColor = nEnableBGColor != 0 && nUserDefinedBGColor != 0;
    d.nDefaultIsNonuniformBlackBG = nEnableBGColor != 0 && nNonuniformBlackBG != 0;
    // A negative colour or a disabled setting stores 255 whatever the depth. Otherwise the colour
    // is held to the top level of the depth, for example 255 at depth 8.
    if (nBGColor < 0 || !d.nDefaultDoEnableBGColor) {
      d.DefaultBackgroundColor = 255;
    } else if (nDepth >= 1) {
      const long top = nDepth >= 31 ? 0x7FFFFFFFL : (1L << nDepth) - 1;
      d.DefaultBackgroundColor = int(nBGColor < top ? nBGColor : top);
    }
  }
  // Each output pointer may be null; the PMCDC setter passes null for the three of them.
  if (pEnable) *pEnable = d.nDefaultDoEnableBGColor;
  if (pUserDefined) *pUserDefined = d.nDefaultSetUserDefinedBGColor;
  if (pNonuniform) *pNonuniform = d.nDefaultIsNonuniformBlackBG;
  CDCLOG(CDC_LOG_DETAIL, "nDoSetVal=%d, nDefaultDoEnableBGColor=%d, DefaultBackgroundColor=%d", nDoSetVal,
         d.nDefaultDoEnableBGColor, d.DefaultBackgroundColor);
  CDCLOG(CDC_LOG_DETAIL, "nDefaultSetUserDefinedBGColor=%d, nDefaultIsNonuniformBlackBG=%d",
         d.nDefaultSetUserDefinedBGColor, d.nDefaultIsNonuniformBlackBG);
  return d.DefaultBackgroundColor;
}

void PMCDCSetDefaultBackgroundColor(int nDepth, int nEnableBGColor, int nBGColor, int nUserDefinedBGColor,
                                    int nNonuniformBlackBG) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  CDCLOG(CDC_LOG_LIBRARY, "cdcDefaultBackgroundColor: nDepth=%d, nEnableBGColor=%d, nBGColor=%d", nDepth,
         nEnableBGColor, nBGColor);
  CDCLOG(CDC_LOG_LIBRARY, "cdcDefaultBackgroundColor: nUserDefinedBGColor=%d, nNonuniformBlackBG=%d",
         nUserDefinedBGColor, nNonuniformBlackBG);
  cdcDefaultBackgroundColor(1, nDepth, nEnableBGColor, nBGColor, nUserDefinedBGColor, nNonuniformBlackBG, nullptr,
                            nullptr, nullptr);
  CDCLOG(CDC_LOG_LIBRARY, "Out");
}

void PMCDCSetDefaultBackgroundLumDiff(int nDepth, int nEnableBGLumDiff, int nBGLumDiff) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  CDCLOG(CDC_LOG_LIBRARY, "cdcDefaultBackgroundLumDiff: nDepth=%d, nEnableBGLumDiff=%d, nBGLumDiff=%d", nDepth,
         nEnableBGLumDiff, nBGLumDiff);
  cdcDefaultBackgroundLumDiff(1, nDepth, nEnableBGLumDiff, nBGLumDiff);
  CDCLOG(CDC_LOG_LIBRARY, "Out");
}

void PMCDCAdjustBgSettings(int nIsRearSide, int nLumDiffStep, int nLumVDiffStep, int nBlackLumDiffStep,
                           int nBlackLumVDiffStep, int nChrDiffStep) {
  CDCDefaults &d = cdcEngine().defaults;
  const int s = nIsRearSide ? 1 : 0;
  CDCLOG(CDC_LOG_LIBRARY, "nIsRearSide=%d", nIsRearSide);
  CDCLOG(CDC_LOG_LIBRARY, "nLumDiffStep=%d, nLumVDiffStep=%d", nLumDiffStep, nLumVDiffStep);
  CDCLOG(CDC_LOG_LIBRARY, "nBlackLumDiffStep=%d, nBlackLumVDiffStep=%d", nBlackLumDiffStep, nBlackLumVDiffStep);
  CDCLOG(CDC_LOG_LIBRARY, "nChrDiffStep=%d", nChrDiffStep);
  // The limits differ by kind: 24 for the luminance steps, 48 for the black ones and 16 for the
  // chroma step. Each call replaces the five steps of one side and leaves the other side as it
  // was.
  d.nLumDiffStep[s] = LimitStep("nLumDiffStep", nLumDiffStep, 24);
  d.nLumVDiffStep[s] = LimitStep("nLumVDiffStep", nLumVDiffStep, 24);
  d.nBlackLumDiffStep[s] = LimitStep("nBlackLumDiffStep", nBlackLumDiffStep, 48);
  d.nBlackLumVDiffStep[s] = LimitStep("nBlackLumVDiffStep", nBlackLumVDiffStep, 48);
  d.nChrDiffStep[s] = LimitStep("nChrDiffStep", nChrDiffStep, 16);
}

// The caller must provide room for five values, and their order here is the order it has to read
// them in.
void cdcGetBgAdjustSteps(int nIsRearSide, int steps[5]) {
  const CDCDefaults &d = cdcEngine().defaults;
  const int s = nIsRearSide ? 1 : 0;
  steps[0] = d.nLumDiffStep[s];
  steps[1] = d.nLumVDiffStep[s];
  steps[2] = d.nBlackLumDiffStep[s];
  steps[3] = d.nBlackLumVDiffStep[s];
  steps[4] = d.nChrDiffStep[s];
}

void cdcSetPaddingInfo(CDCBackgroundInfo *pBg, int DoPadColor, int PaddedColorR, int PaddedColorG,
                       int PaddedColorB) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (pBg) {
    pBg->DoPadColor = DoPadColor;
    // The cast keeps the low eight bits, so callers should pass 0 to 255; 256 would be stored as
    // 0.
    pBg->PaddedColorR = uint8_t(PaddedColorR);
    pBg->PaddedColorG = uint8_t(PaddedColorG);
    pBg->PaddedColorB = uint8_t(PaddedColorB);
  }
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

void cdcSetCSTerminateState(int state) {
  CDCInfo *pInfo = cdcGetCDCInfo();
  // The state is dropped without a message when neither reference flag is set.
  if (pInfo->DoCropReferFront || pInfo->DoDeskewReferFront) pInfo->nCSTerminateState = state;
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

}  // extern "C"
