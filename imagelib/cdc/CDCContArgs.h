// The continuous feed's request: one record in place of its long argument
// list. Switches are 0 (off) unless set; the out-pointers may stay NULL except
// where the feed says it needs them.
#pragma once
#include <cstdint>

// What every continuous crop of one side asks of the engine: the plain feed's
// and the carrier sheet's requests both start with it, filled in one place.
struct CDCCropRequest {
  uint16_t wVID = 0, wPID = 0;    // device identifiers
  const uint8_t *pSrc = nullptr;  // contiguous page (the 2-D feed takes its rows instead)
  int nIsRearSide = 0;            // this is the rear, 0/1
  // Crop engine switches, 0/1.
  int nDoInternalSettings = 0, nAdaptiveMode = 0, nIsFirstDoc = 0, nDoCropping = 0, nDoCropReferFront = 0;
  int nDoCropWithinImage = 0, nDisableCropWithCornersT = 0, nDisableCropWithCornersB = 0, nDoDeskewing = 0;
  // Switches 0/1; padding mode (0 backing, 1 byFill*, 2 document).
  int nDoDeskewReferFront = 0, nDoKeepShadow = 0, nDoSwitchBackground = 0, nDoSetPaddedColor = 0;
  // Switch 0/1; the erosion and document-type modes; switches 0/1.
  int nDoFillBadPixels = 0, nDoErodeDarkBorder = 0, nDetectDocType = 0, nIsPageMode = 0, nDoUseIREdgeOnly = 0;
  // Backing: switches 0/1 and its colour.
  int nIsDummyImage = 0, nEnableBGColor = 0, nBGColor = 0, nUserDefinedBGColor = 0, nNonuniformBlackBG = 0;
  int nDoUseBackgroundLum = 0, nDoUseBackgroundChr = 0, nDoDetectBGOnBottomOnly = 0;  // 0/1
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

struct CDCContArgs : CDCCropRequest {
  long lEOPGap = 0;  // lines between pages: only logged
};
