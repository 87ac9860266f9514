// The two-side merge's request: one record in place of its long argument
// list. Switches are 0 (off) unless set; _F fields are the front's, _R the rear's.
#pragma once
#include <cstdint>

struct M2SMergeTwoSidesArgs {
  uint16_t wVID = 0, wPID = 0;                       // device identifiers
  const uint8_t *pSrcA = nullptr, *pSrcB = nullptr;  // front and rear, contiguous (the 2-D form takes rows)
  uint8_t **pDst = nullptr;  // the output, replaced by a library block when it is none or too small
  int nAdaptiveMode = 0, nIsFirstScan = 0, nDoCrop = 0, nDoCropReferFront = 0, nDoCropWithinImage = 0;  // 0/1
  // Corner crop switched off at top and bottom of each side, 0/1.
  int nDisableCropWithCornersT_F = 0, nDisableCropWithCornersB_F = 0;
  int nDisableCropWithCornersT_R = 0, nDisableCropWithCornersB_R = 0;
  // Switches, 0/1.
  int nDoDeskew = 0, nDoDeskewReferFront = 0, nCheckCarrierSheet = 0, nIsA5Sheet = 0, nDoVerticalMerge = 0;
  int nDisableSideRecognize = 0, nDoSideInvert = 0, nIsNotTopAlignedDoc = 0, nDoSwitchBackground = 0;  // 0/1
  // Padding mode (0 backing, 1 byFill*, 2 document); switch; erosion and document-type modes; switch.
  int nDoSetPaddedColor = 0, nDoFillBadPixels = 0, nDoErodeDarkBorder = 0, nDetectDocType = 0, nIsPageMode = 0;
  // Switches 0/1; the backing's levels of each side.
  int nDoUseIREdgeOnly = 0, nIsDummyImage = 0, nEnableBGColor = 0, nBGColorA = 0, nBGColorB = 0;
  int nUserDefinedBGColor = 0, nNonuniformBlackBG = 0, nDoUseBgLum = 0, nDoDetectBGOnBottomOnly = 0;  // 0/1
  // Shadow switch; the sides' turns, degrees; switch.
  int nKeepShadow = 0, nFrontRotateAngle = 0, nRearRotateAngle = 0, nFrontVerticalNoFlip = 0;
  int nGetRotateAngle = 0, nRotateAngle = 0;  // flag: the turn was found; the output's turn, degrees
  // Shadow kept at each edge of each side, 1 / lResolutionUnit inch.
  long lShadow_F_Top = 0, lShadow_F_Bottom = 0, lShadow_F_Left = 0, lShadow_F_Right = 0;
  long lShadow_R_Top = 0, lShadow_R_Bottom = 0, lShadow_R_Left = 0, lShadow_R_Right = 0;
  long lDetectSideRange_F = 0, lDetectSideRange_R = 0;  // side band read, 1 / lResolutionUnit inch
  // Source: bits a pixel, channel orders, pixels, lines, bytes a line.
  long lBitsPerPixel = 0, lSrcChannelSeq = 0, lDstChannelSeq = 0, lWidth = 0, lHeight = 0, lBytesPerLine = 0;
  long lXResolution = 0, lYResolution = 0;                // dpi
  const uint8_t *pIRSrcA = nullptr, *pIRSrcB = nullptr;  // infrared planes of the sides, or null
  uint8_t **pIRDst = nullptr;                             // the infrared output, or null
  long lIRSrcBytesPerLine = 0;                            // infrared bytes a line
  long *plIRDstBytesPerLine = nullptr;                    // out: the infrared output's bytes a line
  long lResolutionUnit = 300;                             // dots an inch of the margins
  long lExtraCrop_Top = 0, lExtraCrop_Bottom = 0, lExtraCrop_Left = 0, lExtraCrop_Right = 0;  // cut beyond each border
  long lExtraCropCompensationDocMax = 0, lExtraCropCompensation = 0;  // longest document compensated; the amount
  long lEdgeFill_Top = 0, lEdgeFill_Bottom = 0, lEdgeFill_Left = 0, lEdgeFill_Right = 0;  // filled at each edge
  uint8_t byFillR = 255, byFillG = 255, byFillB = 255;                                    // padding colour
  int nDoFixedSizeCrop = 0;  // 1: the output has the size *plDstWidth by *plDstHeight given
  // Results: bad pixels of each side; output pixels, lines, bytes a line; status.
  long *plBadPixelsCountA = nullptr, *plBadPixelsCountB = nullptr;
  long *plDstWidth = nullptr, *plDstHeight = nullptr, *plDstBytesPerLine = nullptr, *plStatus = nullptr;
};
