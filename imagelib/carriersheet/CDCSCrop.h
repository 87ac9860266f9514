// The carrier-sheet feed and the crop inside the sleeve.
#pragma once
#include <cstdint>

#include "cdc/CDCCarrierSheet.h"

// CDCSSettings: cdc/CDCCarrierSheet.h, where the engine's analysis builds one.

// The crop of the document inside a recognised sleeve: the side, the bed
// and the sleeve the recognisers found.
struct CDCSCropRequest {
  int nIsRearSide;          // 1: the rear side
  int nIsDuplex;            // 1: both sides are scanned
  int nHasIRImage;          // 1: an infrared plane came with the side
  int nDoBlackBGPassCrop;   // the model keeps the sides on a black bed
  int nIsBlackBackground;   // the bed measured black
  double dDetectSideRange;  // inches
  double dPatternHeight;    // the sleeve's band, inches
  int nIsA5Sheet;           // the sleeve holds an A5 page
  int nIsMergeMode;         // 1: the sides are merged
  int nCSType;  // the sleeve's code, 0: none
  int nIsBlackSheet;                             // 1: a type-32 sleeve seen black
  int nIsNotTopAlignedDoc;                       // the document need not lie at the band
  int nCSLeftX, nCSLeftY, nCSRightX, nCSRightY;  // the band's ends, sample pixels
  int nMirrorOffset;                             // the rear band's shift against the front's, sample pixels
};

// The sleeve's edges cleared from an edge map: everything outside the
// document's borders (and, with nLumCheck, edges near the bed's level).
struct CDCSEdgeClear {
  const uint8_t *pLum;  // sample luminance, or null
  uint8_t *pEdgeMap;    // the edge map, cleared in place
  int nWidth, nHeight;  // sample pixels
  int nLumBytesPerLine;                    // bytes a row of pLum
  int nEdgeBytesPerLine;                   // bytes a row of pEdgeMap
  double dAngle;                           // skew, degrees
  int nResolution;                         // sample dots per inch
  int nCropLeft, nCropRight, nCropBottom;  // 1: that side was cropped
  int nBorderX[4], nBorderY[4];            // top, left, right, bottom border points, sample pixels
  int nLeftX, nLeftY, nRightX, nRightY;    // the band's ends, sample pixels
  int nLumCheck;                           // 1: clear edges near nBgLevel inside the sides too
  int nBgLevel;                            // luminance level, 0-255
  int nTolerance;                          // luminance levels
};

extern "C" {

// pStrip->hasOutput reports whether the side has an output image now.
int PMCarrierSheet_2D(const CDCSSettings *pCSSettings, const CDCFeedSettings *pSettings, const CDCSideSettings *pSide,
                      uint8_t *const *pSrc, const CDCFeedStrip *pStrip);
// Contiguous twin: row i of pSrc at i × pStrip->bytesPerLine.
int PMCarrierSheet(const CDCSSettings *pCSSettings, const CDCFeedSettings *pSettings, const CDCSideSettings *pSide,
                   const uint8_t *pSrc, const CDCFeedStrip *pStrip);

// Nearest quarter turn of an angle in degrees (any sign).
int cdcsQuarterTurn(long lAngle);

// The extra length is the document's part below the sleeve's reach, inches.
int cdcsCSCropDeskew(const CDCSCropRequest *pReq, double *pExtraLength);
int cdcsSetCSParameters(int nIsRearSide, int nCSType, int nCSInvert, int nIsMergeMode, int nDarkBorderMode,
                        const uint8_t *pSideFlags, double dMergeMargin, int nWidth, int nHeight, int *pnRequestHeight);
void cdcsCheckCSBackground(CDCInfo *pInfo, int nEnable, int nBgLevel, int nMinDiff, int *pnCheckLeft, int *pnCheckRight,
                           int *pnCheckOutLeft, int *pnCheckOutRight, int nOffset, int nLength);
void cdcsCSRemoveEdge(const CDCSEdgeClear *pClear);
}
