// Edge clean of a finished image, in place: the dark-border erosion on all four
// sides within the given ranges; and the module entry that converts the
// source into the caller's output first.
#pragma once
#include <cstdint>

#include "cdc/CDCPixelCopy.h"

extern "C" {
// How far in from each side the erosion looks, in inches (held to 0.02 … 0.5).
struct CDCEdgeCleanRanges {
  double dTop, dLeft, dRight, dBottom;  // inches
};

int PMEdgeClean(int nAdaptiveMode, int nDoStrongDetect, const CDCInPlacePage *pPage, const CDCEdgeCleanRanges *pRanges,
                const uint8_t *pIRImage, long lIRBytesPerLine);

long cdcEdgeClean(long lAdaptiveMode, long lDoStrongDetect, const CDCPageEntry *pPage, uint8_t **pDst,
                  const uint8_t *pIRImage, long lIRBytesPerLine, long *plStatus);
}
