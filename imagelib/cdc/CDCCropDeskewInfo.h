// Angle-only analysis of one page in memory: the feed and a measuring read of
// the continuous engine (or of the carrier-sheet module), then a reset; no
// output image.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"
#include "core/PMDouble.h"

extern "C" {

// The feed's mode word of the analysis: crop, deskew, page mode and the
// background chrominance always; the rest from the arguments.
long cdcCropDeskewInfoMode(long lCarrierSheet, long lEnableBGColor, long lBGColor, int nHasIRImage,
                           long lDoDetectCutCorners, long lDoFillBadPixels, long lDoDetectBGOnBottomOnly);

// Library layer: 1 analysed, 2 document in the sheet too small, negative on
// failure. Every output may be NULL.
int PMCropDeskewInfo_2D(long lCarrierSheet, long lIsDummyImage, long lEnableBGColor, long lBGColor,
                        long lEnableBGLumDiff, long lBGLumDiff, long lUserDefinedBGColor, long lNonuniformBlackBG,
                        long lDoDetectBGOnBottomOnly, long lDoDetectCutCorners, long lDoFillBadPixels,
                        uint8_t *const *pSrcImage, long lDepth, long nChannels, long lChannelSeq, long lSrcWidth,
                        long lSrcHeight, long lSrcBytesPerLine, long lSrcResolutionX, long lSrcResolutionY,
                        const uint8_t *pIRImage, long lIRBytesPerLine, CDCBadPixelInfo *pBadPixels,
                        long *plDetectedDocType, float *pfSkewedAngle, long *plOriginX, long *plOriginY,
                        long *plDstWidth, long *plDstHeight, long *plHaveCorners);
int PMCropDeskewInfo(long lCarrierSheet, long lIsDummyImage, long lEnableBGColor, long lBGColor,
                     long lEnableBGLumDiff, long lBGLumDiff, long lUserDefinedBGColor, long lNonuniformBlackBG,
                     long lDoDetectBGOnBottomOnly, long lDoDetectCutCorners, long lDoFillBadPixels,
                     const uint8_t *pSrcImage, long lDepth, long nChannels, long lChannelSeq, long lSrcWidth,
                     long lSrcHeight, long lSrcBytesPerLine, long lSrcResolutionX, long lSrcResolutionY,
                     const uint8_t *pIRImage, long lIRBytesPerLine, CDCBadPixelInfo *pBadPixels,
                     long *plDetectedDocType, float *pfSkewedAngle, long *plOriginX, long *plOriginY,
                     long *plDstWidth, long *plDstHeight, long *plHaveCorners);

// Module entries: message code returned, status through plStatus.
long cdcCropDeskewInfo_2D(long lCarrierSheet, long lIsDummyImage, long lEnableBGColor, long lBGColor,
                          long lEnableBGLumDiff, long lBGLumDiff, long lUserDefinedBGColor, long lNonuniformBlackBG,
                          long lDoDetectBGOnBottomOnly, long lDoDetectCutCorners, long lDoFillBadPixels,
                          uint8_t *const *pSrcImage, long lDepth, long nChannels, long lChannelSeq, long lSrcWidth,
                          long lSrcHeight, long lSrcBytesPerLine, long lSrcResolutionX, long lSrcResolutionY,
                          const uint8_t *pIRImage, long lIRBytesPerLine, long *plBadPixelsCount,
                          long *plDetectedDocType, float *pfSkewedAngle, long *plOriginX, long *plOriginY,
                          long *plDstWidth, long *plDstHeight, long *plHaveCorners, long *plStatus);
long cdcCropDeskewInfo(long lCarrierSheet, long lIsDummyImage, long lEnableBGColor, long lBGColor,
                       long lEnableBGLumDiff, long lBGLumDiff, long lUserDefinedBGColor, long lNonuniformBlackBG,
                       long lDoDetectBGOnBottomOnly, long lDoDetectCutCorners, long lDoFillBadPixels,
                       const uint8_t *pSrcImage, long lDepth, long nChannels, long lChannelSeq, long lSrcWidth,
                       long lSrcHeight, long lSrcBytesPerLine, long lSrcResolutionX, long lSrcResolutionY,
                       const uint8_t *pIRImage, long lIRBytesPerLine, long *plBadPixelsCount, long *plDetectedDocType,
                       float *pfSkewedAngle, long *plOriginX, long *plOriginY, long *plDstWidth, long *plDstHeight,
                       long *plHaveCorners, long *plStatus);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&cdcCropDeskewInfo)> &cdcCropDeskewInfoDouble();
PMDouble<decltype(&cdcCropDeskewInfo_2D)> &cdcCropDeskewInfo_2DDouble();
