// Side cropping, shadows, region of interest and the dark-border cut: the
// second half of a strip's road through the engine.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"

extern "C" {

// Shadow width across a found edge (negative: the crop moves inward by it).
int cdcDetectShadowLR(int dir, int nCornerMode, int *pnShadow, const uint8_t *pLum, int nWidth, int nHeight,
                      int nLumStep, int nLines, int nEdgeCol, const int *pnLines, const int *pnOffsets,
                      int nColWindow, int nUseLines, int nProfileLength, int nProfileLead, int nRiseRun,
                      int nDarkRun, int nRiseSum, int nStep, int nStrongStep);
int cdcDetectShadowTB(int dir, int *pnShadow, const uint8_t *pLum, int nWidth, int nHeight, int nLumStep,
                      int nLines, int nEdgeRow, const int *pnLines, const int *pnOffsets, int nUseLines,
                      int nLookBack, int nProfileLength, int nProfileLead, int nDarkRun, int nRiseRun,
                      int nLongRise, int nRiseMin, int nRiseSum, int nStep, int nStrongStep, int nSmallRise);

// Dark-border cut: four cut sizes (top, left, right, bottom) inward of the corner points.
int cdcCutDarkBorder(int nUseSideFlags, const CDCInfo *pCDCInfo, const int *pnSideFlags, int *pnDoCutSize,
                     int nFixBits, double dAngle);
int cdcCutBorderIndep(int *pnCutLength, const uint8_t *pImage, int nRefAlong, int nRefDepth, int nStart, int nEnd,
                      double dAngle, int nSkipRows, int nDir, int nStepAlong, int nStepInto, int nCount, int nDepth,
                      int nExtent, int nFixBits, int nIterations, int nRunThreshold, int nMaxCut);
}

extern "C" {
// Region-of-interest mask: cleared (fill) outside the four crop lines, then
// grown through everything no document edge separates from it.
int cdcSetROIBorders(uint8_t edgeMask, uint8_t fill, const uint8_t *pEdgeOrigin, int nEdgeStep, uint8_t *pROIOrigin,
                     int nROIStep, double dTan, double dMargin, int nWidth, int nHeight, int nResolution,
                     const int *pnFound, const int *pnBorderPosX, const int *pnBorderPosY);
int cdcFillROIBorders(uint8_t edgeMask, uint8_t fill, const uint8_t *pLum, int nLumStep, const uint8_t *pEdgeOrigin,
                      int nEdgeStep, double dMargin, uint8_t *pROIOrigin, int nROIStep, int nWidth, int nHeight,
                      int nResolution, int nNoIR, int nDarkLimit, int nShadowT, int nShadowL, int nShadowR,
                      int nShadowB);
}

extern "C" {
// Side cropping on the working edge plane.
int cdcCompensateRotatedBorder(double dAngle, const uint8_t *pEdgeOrigin, int nWidth, int nHeight, int nEdgeStep,
                               int *pnTop, int *pnLeft, int *pnRight, int *pnBottom, int nBorderDepth, int nMaxGap,
                               int nMinRun);
int cdcCroppingLeft(uint8_t edgeMask, uint8_t edgeMask2, CDCInfo *pCDCInfo, int *pnFound, int *pnShadow,
                    int nSkipShadow, double dAngle, double dTan, float fLevelAngle, double dEOPGap, double dGapMargin,
                    double dBorderRatio, const int *pnCompBorder, int nFixedShift, int nMemLength, int nBorderCols,
                    int nBorderMinHits, int nCompReach, int nColWindow, int nShadowLines, int nOffset, int nMinHits,
                    int nProfileLength, int nProfileLead, int nRiseRun, int nDarkRun, int nRiseSum, int nStep,
                    int nStrongStep);
int cdcCroppingRight(uint8_t edgeMask, uint8_t edgeMask2, CDCInfo *pCDCInfo, int *pnFound, int *pnShadow,
                     int nSkipShadow, double dAngle, double dTan, float fLevelAngle, double dEOPGap,
                     double dGapMargin, double dBorderRatio, const int *pnCompBorder, int nFixedShift,
                     int nMemLength, int nBorderCols, int nBorderMinHits, int nCompReach, int nColWindow,
                     int nShadowLines, int nOffset, int nMinHits, int nProfileLength, int nProfileLead, int nRiseRun,
                     int nDarkRun, int nRiseSum, int nStep, int nStrongStep);
// The right side's closeness test against the final left point: run after
// both side croppings have ended (they run as parallel sections).
int cdcCheckRightCloseness(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow);
int cdcCroppingTop(uint8_t edgeMask, CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, int nCheckAbove,
                   int nDoKeepShadow, double dCos, double dTan, int nSkipCornerShadow, int nTrackCorners,
                   int nDoDetectHorizontal, int nDoDetectSide, int nDoDetectSideDiff, int nSkipCentre,
                   int nCentreHalf, const int *pnCompBorder, int nFixedShift, int nMemLength, int nCompReach,
                   int nScanAbove, int nShadowColumns, int nLookBack, int nOffset, int nMinHits, int nCornerRun,
                   int nRowHits, int nRowWindow, int nRawHits, int nCornerProfileLength, int nTBProfileLength,
                   int nCornerProfileLead, int nTBProfileLead, int nCornerGap, int nCornerMargin,
                   int nMinCornerShadow, int nMaxCornerShadow, int nRiseRun, int nLongRise, int nDarkRun,
                   int nRiseMin, int nRiseSum, int nStep, int nStrongStep, int nSmallRise);
int cdcCroppingBottom(uint8_t edgeMask, CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, int nDoKeepShadow,
                      int nSkipCornerShadow, double dCos, double dTan, double dEOPGap, double dGapMargin,
                      int nTrackCorners, int nDoDetectHorizontal, int nDoDetectSide, int nDoDetectSideDiff,
                      int nSkipCentre, int nCentreHalf, const int *pnCompBorder, int nFixedShift, int nMemLength,
                      int nCompReach, int nShadowColumns, int nLookBack, int nOffset, int nMinHits, int nCornerRun,
                      int nRowHits, int nRowWindow, int nRawHits, int nCornerProfileLength, int nTBProfileLength,
                      int nCornerProfileLead, int nTBProfileLead, int nCornerGap, int nCornerMargin,
                      int nMinCornerShadow, int nMaxCornerShadow, int nRiseRun, int nLongRise, int nDarkRun,
                      int nRiseMin, int nRiseSum, int nStep, int nStrongStep, int nSmallRise);
int cdcDetectBottomCorner(uint8_t edgeMask, CDCInfo *pCDCInfo, int *pnFound, const uint8_t *pEdgeOrigin, int nWidth,
                          int nHeight, double dTan, int nEdgeStep, int nFixedShift, int nBand, int nMinRun);
}

extern "C" {
// Output rectangle and size of one side after its strip was measured; 1, or
// 102 when the side has no usable edge (the whole strip is taken).
int cdcGetOutputImageSize(int nIsRearSide, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc,
                          CDCOutputInfo *pOut, long lRotation, long lWidth, long lHeight, int *plOutWidth,
                          int *plOutHeight);
int cdcGetCSOutputImageSize(int nNoRotation, long lWidth, long lHeight, int nCropWithinImage, long lRotation,
                            int *plOutWidth, int *plOutHeight);
// The output rotation (0, 90, 180, 270) of a requested rotation in degrees.
int cdcQuantizeRotation(long lRotation);
}

extern "C" {
// Skew angle and the four crop points of one side from the strip's edge plane;
// 1, 2 for a document too small (the failing pair holds the defaults), or a
// step's failure. *pnRequestHeightLast: source lines still needed below the strip.
int cdcCropDeskew(int nDoGetBackground, int backgroundVal, int nUseCSInfo, int nCropWithCornersT,
                  int nCropWithCornersB, int nIsFirstStrip, double dSzEOPGap, int nIsRearSide, int nIsPageMode,
                  int nHasIRImage, int nDoDetectHorizontal, int nDoDetectSide, int nDoDetectSideDiff,
                  const int *pDarkBorderInfo, CDCInfo *pCDCInfo, int *pnRequestHeightLast, long lSrcWidth,
                  long lFirstLine, long lSrcLines);
// Lines below the strip's end (plus 2) that hold the bottom corner; 0 below 1.5 degrees.
void cdcFindBottomCorner(double dAngle, CDCInfo *pCDCInfo, int *pnRequest, long lSrcWidth, long lSrcLines);
}
