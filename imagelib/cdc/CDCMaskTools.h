// Flag-bit mask tools of the card detection. Masks are byte planes whose
// bits are independent flags; each tool works on the bits it is given.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"

extern "C" {

// Adds +1 (byte has a bit of byBit) or -1 to the first min(nCount, nMaxCount)
// profile entries for each of nLines lines, the first nStartLine line steps
// after pMask; steps may be negative.
int cdcGetDataLine(int *pnProfile, int nMaxCount, const uint8_t *pMask, int nStartLine, int nCount, int nLines,
                   int nStep, int nLineStep, uint8_t byBit);
// Which pixels the channel test marks: mode 0 colourful, too dark or too
// bright; modes 1-3 byte mode-1 dominates the other two by threshold.
struct CdcChannelRule {
  int mode;       // 0..3
  uint8_t mark;   // bits ORed into the mask of a passing pixel
  int threshold;  // level difference (summed over the channel pairs) that passes
  uint8_t low;    // mode 0: a channel below this level passes
  uint8_t high;   // mode 0: a channel at or above this level passes (not below low)
};
int cdcGetRGBChEdges(const uint8_t *pRGB, uint8_t *pMask, int nSamples, int nWidth, int nHeight,
                     int nRGBBytesPerLine, int nMaskBytesPerLine, const CdcChannelRule *rule);
int cdcErodeMask(const uint8_t *pSrc, uint8_t *pDst, int nWidth, int nHeight, int nSrcBytesPerLine,
                 int nDstBytesPerLine, uint8_t byBit, int nIterations);
int cdcDilateMask(const uint8_t *pSrc, uint8_t *pDst, int nWidth, int nHeight, int nSrcBytesPerLine,
                  int nDstBytesPerLine, uint8_t byBit, int nIterations);
// Sets to byValue the runs of byBit pixels that start at an image edge.
int cdcRemoveImageBorder(const uint8_t *pSrc, uint8_t *pDst, int nWidth, int nHeight, int nSrcBytesPerLine,
                         int nDstBytesPerLine, uint8_t byBit, uint8_t byValue);
}
