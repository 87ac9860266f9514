// The continuous crop's feed phase: the module entries (argument checks,
// codes) and the library layer that runs one strip through the engine.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"
#include "core/PMDouble.h"

extern "C" {

int PMCropDeskewCont_2D(const CDCFeedSettings *pSettings, const CDCSideSettings *pSide, uint8_t *const *pSrc,
                        long lDepth, long nChannels, long lChannelSeq, long lSrcWidth, long lSrcHeight,
                        long lSrcBytesPerLine, long lXResolution, long lYResolution, const uint8_t *pIRImage,
                        long lIRBytesPerLine, CDCBadPixelInfo *pBadPixels, float *pfSkewedAngle,
                        long *plSrcRequestLines, long *plOriginX, long *plOriginY, long *plDstWidth,
                        long *plDstHeight);
int PMCropDeskewCont(const CDCFeedSettings *pSettings, const CDCSideSettings *pSide, const uint8_t *pSrc, long lDepth,
                     long nChannels, long lChannelSeq, long lSrcWidth, long lSrcHeight, long lSrcBytesPerLine,
                     long lXResolution, long lYResolution, const uint8_t *pIRImage, long lIRBytesPerLine,
                     CDCBadPixelInfo *pBadPixels, float *pfSkewedAngle, long *plSrcRequestLines, long *plOriginX,
                     long *plOriginY, long *plDstWidth, long *plDstHeight);

#define CDC_CONT_ARGS(SRC)                                                                                          \
  uint16_t wVID, uint16_t wPID, SRC pSrc, int nIsRearSide, int nDoInternalSettings, int nAdaptiveMode,            \
      int nIsFirstDoc, int nDoCropping, int nDoCropReferFront, int nDoCropWithinImage,                              \
      int nDisableCropWithCornersT, int nDisableCropWithCornersB, int nDoDeskewing, int nDoDeskewReferFront,       \
      int nDoKeepShadow, int nDoSwitchBackground, int nDoSetPaddedColor, int nDoFillBadPixels,                     \
      int nDoErodeDarkBorder, int nDetectDocType, int nIsPageMode, int nDoUseIREdgeOnly, int nIsDummyImage,       \
      int nEnableBGColor, int nBGColor, int nUserDefinedBGColor, int nNonuniformBlackBG, int nDoUseBackgroundLum, \
      int nDoUseBackgroundChr, int nDoDetectBGOnBottomOnly, long lSrcBitsPerPixel, long lSrcChannelSeq,           \
      long lSrcWidth, long lSrcHeight, long lSrcBytesPerLine, long lXResolution, long lYResolution,               \
      const uint8_t *pIRImage, long lIRBytesPerLine, long lEOPGap, long lResolutionUnit, long lExtraCrop_Top,     \
      long lExtraCrop_Bottom, long lExtraCrop_Left, long lExtraCrop_Right, long lExtraCropCompensationDocMax,      \
      long lExtraCropCompensation, long lShadow_Top, long lShadow_Bottom, long lShadow_Left, long lShadow_Right,  \
      long lEdgeFill_Top, long lEdgeFill_Bottom, long lEdgeFill_Left, long lEdgeFill_Right,                       \
      long lDetectSideRange, long lOrientationAngle, uint8_t byFillR, uint8_t byFillG, uint8_t byFillB,           \
      long *plBadPixelsCount, float *pfSkewedAngle, long *plSrcRequestLines, long *plDstWidth, long *plDstHeight, \
      long *plStatus

// Module entries: a message code, *plStatus the status code.
long cdcCropDeskewCont_2D(CDC_CONT_ARGS(uint8_t *const *));
long cdcCropDeskewCont(CDC_CONT_ARGS(const uint8_t *));

// The side of the last feed, beside its output size (cdcGetDstSize).
int cdcGetDstSide(void);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&cdcCropDeskewCont)> &cdcCropDeskewContDouble();
PMDouble<decltype(&cdcGetDstSide)> &cdcGetDstSideDouble();
