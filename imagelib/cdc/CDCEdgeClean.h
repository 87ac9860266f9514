// Edge clean of a finished image, in place: the dark-border erosion on all four
// sides within the given ranges; and the module entry that converts the
// source into the caller's output first.
#pragma once
#include <cstdint>

extern "C" {
int PMEdgeClean(int nAdaptiveMode, int nDoStrongDetect, uint8_t *pImage, int nBitsPerSample, int nSamples,
                long lChannelSeq, double dRangeT, double dRangeL, double dRangeR, double dRangeB, long lWidth,
                long lHeight, long lBytesPerLine, long lResolutionX, long lResolutionY, const uint8_t *pIRImage,
                long lIRBytesPerLine);

long cdcEdgeClean(long lAdaptiveMode, long lDoStrongDetect, const uint8_t *pSrc, uint8_t **pDst, long lSrcBitsPerPixel,
                  long lSrcChannelSeq, double dEdgeFill_Top, double dEdgeFill_Bottom, double dEdgeFill_Left,
                  double dEdgeFill_Right, long lDstChannelSeq, long lWidth, long lHeight, long lSrcBytesPerLine,
                  long lDoSetDstBytesPerLine, long lSetDstBytesPerLine, long lResolutionX, long lResolutionY,
                  const uint8_t *pIRImage, long lIRBytesPerLine, long *plStatus);
}
