// Entries of the carrier-sheet and two-side merge module.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"

// The 87 arguments of the two-side merge (front and rear as SRC).
#define M2S_MERGE_ARGS(SRC)                                                                                           \
  uint16_t wVID, uint16_t wPID, SRC pSrcA, SRC pSrcB, uint8_t **pDst, int nAdaptiveMode, int nIsFirstScan,            \
      int nDoCrop, int nDoCropReferFront, int nDoCropWithinImage, int nDisableCropWithCornersT_F,                     \
      int nDisableCropWithCornersB_F, int nDisableCropWithCornersT_R, int nDisableCropWithCornersB_R, int nDoDeskew,  \
      int nDoDeskewReferFront, int nCheckCarrierSheet, int nIsA5Sheet, int nDoVerticalMerge,                          \
      int nDisableSideRecognize, int nDoSideInvert, int nIsNotTopAlignedDoc, int nDoSwitchBackground,                 \
      int nDoSetPaddedColor, int nDoFillBadPixels, int nDoErodeDarkBorder, int nDoDetectDocType, int nIsPageMode,     \
      int nDoUseIREdgeOnly, int nIsDummyImage, int nEnableBGColor, int nBGColorA, int nBGColorB,                      \
      int nUserDefinedBGColor, int nNonuniformBlackBG, int nDoUseBgLum, int nDoDetectBGOnBottomOnly, int nKeepShadow, \
      int nFrontRotateAngle, int nRearRotateAngle, int nFrontVerticalNoFlip, int nGetRotateAngle, int nRotateAngle,   \
      long lShadow_F_Top, long lShadow_F_Bottom, long lShadow_F_Left, long lShadow_F_Right, long lShadow_R_Top,       \
      long lShadow_R_Bottom, long lShadow_R_Left, long lShadow_R_Right, long lDetectSideRange_F,                      \
      long lDetectSideRange_R, long lBitsPerPixel, long lSrcChannelSeq, long lDstChannelSeq, long lWidth,             \
      long lHeight, long lBytesPerLine, long lXResolution, long lYResolution, const uint8_t *pIRSrcA,                 \
      const uint8_t *pIRSrcB, uint8_t **pIRDst, long lIRSrcBytesPerLine, long *plIRDstBytesPerLine,                   \
      long lResolutionUnit, long lExtraCrop_Top, long lExtraCrop_Bottom, long lExtraCrop_Left, long lExtraCrop_Right, \
      long lExtraCropCompensationDocMax, long lExtraCropCompensation, long lEdgeFill_Top, long lEdgeFill_Bottom,      \
      long lEdgeFill_Left, long lEdgeFill_Right, uint8_t byFillR, uint8_t byFillG, uint8_t byFillB,                   \
      int nDoFixedSizeCrop, long *plBadPixelsCountA, long *plBadPixelsCountB, long *plDstWidth, long *plDstHeight,    \
      long *plDstBytesPerLine, long *plStatus

#include "carriersheet/M2SCarrierSheetArgs.h"

extern "C" {
// Forgets the module's pages (library start and stop, a failed crop).
void m2sResetM2S(void);
long m2sCarrierSheet(const M2SCarrierSheetArgs *args);
// Contiguous twin of the read: row i of pSrc and pSrcReq at i ×
// args->lSrcBytesPerLine; args->pSrc and args->pSrcReq are not read.
long m2sCSReadImage(const uint8_t *pSrc, const uint8_t *pSrcReq, const M2SReadImageArgs *args);
long m2sCSReadMergedImage(uint8_t **pDst, long lDstBitsPerPixel, long lDstChannelSeq, uint8_t **pIRDst,
                          int nDoFixedSizeCrop, long *plDstWidth, long *plDstHeight, long *plStatus);
int m2sIsCarrierSheet(void);
unsigned int m2sSetCarrierSheetType(int nSet, unsigned int nType);
// Front and rear of one sheet merged into one page.
long m2sMergeTwoSides(M2S_MERGE_ARGS(const uint8_t *));
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&m2sResetM2S)> &m2sResetM2SDouble();
PMDouble<decltype(&m2sMergeTwoSides)> &m2sMergeTwoSidesDouble();
PMDouble<decltype(&m2sSetCarrierSheetType)> &m2sSetCarrierSheetTypeDouble();
