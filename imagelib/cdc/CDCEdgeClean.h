// Edge clean of a finished image, in place: the dark-border erosion on all four
// sides within the given ranges.
#pragma once
#include <cstdint>

extern "C" int PMEdgeClean(int nAdaptiveMode, int nDoStrongDetect, uint8_t *pImage, int nBitsPerSample,
                           int nSamples, long lChannelSeq, double dRangeT, double dRangeL, double dRangeR,
                           double dRangeB, long lWidth, long lHeight, long lBytesPerLine, long lResolutionX,
                           long lResolutionY, uint8_t *pIRImage, long lIRBytesPerLine);
