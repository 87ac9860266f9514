// The carrier-sheet feed's request: one record in place of its long argument
// list. Switches are 0 (off) unless set; the out-pointers may stay NULL except
// plStatus, which the feed requires.
#pragma once
#include <cstdint>

struct M2SCarrierSheetArgs {
  uint16_t wVID = 0, wPID = 0;     // device identifiers
  const uint8_t *pSrc = nullptr;   // contiguous page (the 2-D feed takes its rows instead)
  int nIsDuplex = 0, nIsRearSide = 0;  // both sides scanned; this is the rear, 0/1
  // Crop engine switches, as for the plain continuous feed.
  int nDoInternalSettings = 0, nAdaptiveMode = 0, nIsFirstDoc = 0, nDoCropping = 0, nDoCropReferFront = 0;   // 0/1
  int nDoCropWithinImage = 0, nDisableCropWithCornersT = 0, nDisableCropWithCornersB = 0, nDoDeskewing = 0;  // 0/1
  // Switches 0/1; padding mode (0 backing, 1 byFill*, 2 document).
  int nDoDeskewReferFront = 0, nDoKeepShadow = 0, nDoSwitchBackground = 0, nDoSetPaddedColor = 0;
  // Switches 0/1; the erosion and document-type modes.
  int nDoFillBadPixels = 0, nDoErodeDarkBorder = 0, nDoDetectDocType = 0, nIsPageMode = 0, nDoUseIREdgeOnly = 0;
  // Backing: switches 0/1 and its colour.
  int nIsDummyImage = 0, nEnableBGColor = 0, nBGColor = 0, nUserDefinedBGColor = 0, nNonuniformBlackBG = 0;
  int nDoUseBackgroundLum = 0, nDoUseBackgroundChr = 0, nDoDetectBGOnBottomOnly = 0;  // 0/1
  // Carrier sheet and merge.
  int nIsA5Sheet = 0, nIsMergeMode = 0, nIsVerticalMerge = 0, nDisableSideRecognize = 0, nDoSideInvert = 0;  // 0/1
  // Switch 0/1; the sides' turns, degrees; switch 0/1.
  int nIsNotTopAlignedDoc = 0, nFrontRotateAngle = 0, nRearRotateAngle = 0, nFrontVerticalNoFlip = 0;
  // Source page: bits a pixel, channel order, pixels, lines, bytes a line.
  long lSrcBitsPerPixel = 0, lSrcChannelSeq = 0, lSrcWidth = 0, lSrcHeight = 0, lSrcBytesPerLine = 0;
  long lXResolution = 0, lYResolution = 0;  // dpi
  const uint8_t *pIRImage = nullptr;        // infrared plane, or null
  long lIRBytesPerLine = 0;                 // its bytes a line
  // Margins in units of 1 / lResolutionUnit inch.
  long lResolutionUnit = 300;  // dots an inch of the margins
  long lExtraCrop_Top = 0, lExtraCrop_Bottom = 0, lExtraCrop_Left = 0, lExtraCrop_Right = 0;  // cut beyond each border
  long lExtraCropCompensationDocMax = 0, lExtraCropCompensation = 0;  // longest document compensated; the amount
  long lShadow_Top = 0, lShadow_Bottom = 0, lShadow_Left = 0, lShadow_Right = 0;          // shadow kept at each edge
  long lEdgeFill_Top = 0, lEdgeFill_Bottom = 0, lEdgeFill_Left = 0, lEdgeFill_Right = 0;  // filled at each edge
  long lDetectSideRange = 0, lOrientationAngle = 0;     // side band read; output turn, degrees
  uint8_t byFillR = 255, byFillG = 255, byFillB = 255;  // padding colour
  // Results.
  long *plBadPixelsCount = nullptr;  // bad pixels found, count
  float *pfSkewedAngle = nullptr;    // skew, degrees
  // Lines asked for; output pixels, lines; status.
  long *plSrcRequestLines = nullptr, *plDstWidth = nullptr, *plDstHeight = nullptr, *plStatus = nullptr;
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
