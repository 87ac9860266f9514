// Edge clean of a finished image, in place: the dark-border erosion on all four
// sides within the given ranges; and the module entry that converts the
// source into the caller's output first.
#pragma once
#include <cstdint>

#include "cdc/CDCPixelCopy.h"

extern "C" {
// A finished page cleaned in place.
struct CDCEdgeCleanPage {
  uint8_t *pImage;     // lHeight rows of lBytesPerLine bytes
  int nBitsPerSample;  // 8
  int nSamples;        // 1, 3 or 4
  long lChannelSeq;    // order of the colour samples (0..5)
  long lWidth;         // pixels
  long lHeight;        // lines
  long lBytesPerLine;  // bytes a row
  long lResolutionX;   // dots an inch across (at least 50)
  long lResolutionY;   // dots an inch down (at least 50)
};

// How far in from each side the erosion looks, in inches (held to 0.02 … 0.5).
struct CDCEdgeCleanRanges {
  double dTop, dLeft, dRight, dBottom;  // inches
};

int PMEdgeClean(int nAdaptiveMode, int nDoStrongDetect, const CDCEdgeCleanPage *pPage,
                const CDCEdgeCleanRanges *pRanges, const uint8_t *pIRImage, long lIRBytesPerLine);

long cdcEdgeClean(long lAdaptiveMode, long lDoStrongDetect, const CDCPageEntry *pPage, uint8_t **pDst,
                  const uint8_t *pIRImage, long lIRBytesPerLine, long *plStatus);
}
