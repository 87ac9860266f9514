// The carrier-sheet feed's request: one record in place of its long argument
// list. Switches are 0 (off) unless set; the out-pointers may stay NULL except
// plStatus, which the feed requires.
#pragma once
#include <cstdint>

#include "cdc/CDCContArgs.h"

// The shared crop request, then how the sheet's two sides are put together.
struct M2SCarrierSheetArgs : CDCCropRequest {
  int nIsDuplex = 0;  // both sides scanned, 0/1
  int nIsA5Sheet = 0, nIsMergeMode = 0, nIsVerticalMerge = 0, nDisableSideRecognize = 0, nDoSideInvert = 0;  // 0/1
  // Switch 0/1; the sides' turns, degrees; switch 0/1.
  int nIsNotTopAlignedDoc = 0, nFrontRotateAngle = 0, nRearRotateAngle = 0, nFrontVerticalNoFlip = 0;
};

// The carrier-sheet read-out's request, on row tables: the side the last
// feed cropped, fitted into the caller's output.
struct M2SReadImageArgs {
  uint8_t *const *pSrc = nullptr;     // lSrcHeight rows
  uint8_t *const *pSrcReq = nullptr;  // lSrcHeightReq rows below the page, or null
  uint8_t **pDst = nullptr;           // the output, replaced by a library block when it is none or too small
  long lSrcBitsPerPixel = 0, lSrcChannelSeq = 0, lDstChannelSeq = 0;  // bits a pixel, orders
  // Pixels, lines, lines below, bytes a line.
  long lSrcWidth = 0, lSrcHeight = 0, lSrcHeightReq = 0, lSrcBytesPerLine = 0;
  long lXResolution = 0, lYResolution = 0;  // dots per inch
  const uint8_t *pIRSrc = nullptr, *pIRSrcReq = nullptr;  // infrared of pSrc and pSrcReq, or null
  uint8_t **pIRDst = nullptr;                             // the infrared output, or null
  long lIRSrcBytesPerLine = 0;                            // infrared bytes a line
  int nDoFixedSizeCrop = 0;  // 1: the output has the size *plDstWidth by *plDstHeight given
  // Results: the found document type; output pixels, lines; status.
  long *plDetectedDocType = nullptr, *plDstWidth = nullptr, *plDstHeight = nullptr, *plStatus = nullptr;
};
