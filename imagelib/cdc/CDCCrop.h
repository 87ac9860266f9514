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
