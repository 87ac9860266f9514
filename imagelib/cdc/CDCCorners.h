// Corners of a cropped document on the dark scanner background: border test,
// corner profile, round and straight-cut templates, shape check and fill, and
// the out-of-document test on the read phase's mask. A corner is addressed by
// its corner pixel and an x and y step pointing into the image. Profiles and
// templates are int arrays used from m entries in: valid from -m to r + m - 1.
#pragma once
#include <cstdint>

extern "C" {

int cdcCheckBorderColor(int *pnDoDetect1, int *pnDoDetect2, const uint8_t *pFirst, int nSamples, const int *pnOffsets,
                        int nDepth, double dWeight, int nLength, long lStepIn, long lStepAlong, int nResolutionX,
                        int nResolutionY, int nLineThreshold, int nPixelThreshold);

int cdcDetectCornerOfImage(int *pnHasDetected, int nType, int *pnProfile, const uint8_t *pCorner, int nSamples,
                           const int *pnOffsets, int nWidth, int nHeight, long lStepX, long lStepY, int nResolutionX,
                           int nResolutionY, int nRadius, int nMargin, int nDepthPart, int nDepthMargin);

int cdcCreateCornerFilter(int nType, int *pnTemplate, const int *pnProfile, int nLength, int nMargin, int nHeight,
                          int nMinSizeA, int nMinSizeB);

int cdcCheckCorner(double dWeight, int *pnHasChecked, int nType, const int *pnProfile, int nLength, int nMaxValue,
                   const int *pnTemplate, int nWindow, int nRise, int nIndexShift, int nValueShift, int nHeadLength,
                   int nLowestValue, int nFilterScoreThr, int nProfileScoreThr);

int cdcFillCornerOfImage(const int *pnProfile, uint8_t *pCorner, int nSamples, int nWidth, int nHeight, long lStepX,
                         long lStepY, int nLength, const uint8_t *pbyFill, int nHalfWindow);

int cdcFillFixedCornerOfImage(const int *pnProfile, uint8_t *pCorner, int nSamples, int nWidth, int nHeight,
                              long lStepX, long lStepY, int nLength, const uint8_t *pbyFill, int nHalfWindow);

int cdcDetectOutOfDocumentCorners(int *pnDoCutCorner, const uint8_t *pMask, int nWidth, int nHeight,
                                  int nBytesPerLine, int nSizeA, double dWeight, int nSizeB);
}
