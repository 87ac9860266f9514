// The carrier-sheet feed and the crop inside the sleeve.
#pragma once
#include <cstdint>

#include "cdc/CDCCarrierSheet.h"

// CDCSSettings: cdc/CDCCarrierSheet.h, where the engine's analysis builds one.

extern "C" {

int PMCarrierSheet_2D(const CDCSSettings *pCSSettings, const CDCFeedSettings *pSettings,
                      const CDCSideSettings *pSide, uint8_t *const *pSrc, long lWidth, long lHeight,
                      long lBytesPerLine, long lDepth, long nChannels, long lChannelSeq, long lXResolution,
                      long lYResolution, const uint8_t *pIRImage, long lIRBytesPerLine, long *plHasOutput,
                      CDCBadPixelInfo *pBadPixels, float *pfSkewedAngle, long *plSrcRequestLines, long *plOriginX,
                      long *plOriginY, long *plDstWidth, long *plDstHeight);
int PMCarrierSheet(const CDCSSettings *pCSSettings, const CDCFeedSettings *pSettings, const CDCSideSettings *pSide,
                   const uint8_t *pSrc, long lWidth, long lHeight, long lBytesPerLine, long lDepth, long nChannels,
                   long lChannelSeq, long lXResolution, long lYResolution, const uint8_t *pIRImage,
                   long lIRBytesPerLine, long *plHasOutput, CDCBadPixelInfo *pBadPixels, float *pfSkewedAngle,
                   long *plSrcRequestLines, long *plOriginX, long *plOriginY, long *plDstWidth, long *plDstHeight);

// Nearest quarter turn of an angle in degrees (any sign).
int cdcsQuarterTurn(long lAngle);

int cdcsCSCropDeskew(double *pExtraLength, int nIsRearSide, int nIsDuplex, int nHasIRImage, int DoBlackBGPassCrop,
                     int nIsBlackBackground, double dDetectSideRange, double dPatternHeight, int nIsA5Sheet,
                     int nIsMergeMode, int nCSType, int nIsBlackSheet, int nIsNotTopAlignedDoc, int nCSLeftX,
                     int nCSLeftY, int nCSRightX, int nCSRightY, int nMirrorOffset);
int cdcsSetCSParameters(int nIsRearSide, int nCSType, int nCSInvert, int nIsMergeMode, int nDarkBorderMode,
                        const uint8_t *pSideFlags, double dMergeMargin, int nWidth, int nHeight,
                        int *pnRequestHeight);
void cdcsCheckCSBackground(CDCInfo *pInfo, int nEnable, int nBgLevel, int nMinDiff, int *pnCheckLeft,
                           int *pnCheckRight, int *pnCheckOutLeft, int *pnCheckOutRight, int nOffset, int nLength);
void cdcsCSRemoveEdge(const uint8_t *pLum, uint8_t *pEdgeMap, int nWidth, int nHeight, int nLumBytesPerLine,
                      int nEdgeBytesPerLine, double dAngle, int nResolution, int nCropLeft, int nCropRight,
                      int nCropBottom, const int *pBorderX, const int *pBorderY, int nLeftX, int nLeftY, int nRightX,
                      int nRightY, int nLumCheck, int nBgLevel, int nTolerance);
}
