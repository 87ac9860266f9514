// Test support: one call of the continuous feed's module entry with every
// argument named and set to a plain default.
#pragma once
#include "cdc/CDCCont.h"
#include "CdcStripSupport.h"

namespace cdctest {

struct FeedCall {
  FeedCall(const Packed &s, int dpi)
      : src(s.data.data()), rows(s.rows.data()), lSrcBitsPerPixel(8L * s.bpp), lSrcWidth(s.width), lSrcHeight(s.height),
        lSrcBytesPerLine(s.stride), lXResolution(dpi), lYResolution(dpi) {}

  const uint8_t *src;
  uint8_t *const *rows;
  bool contiguous = false;  // the contiguous twin instead of the row-pointer form
  uint16_t wVID = 0x04f9, wPID = 0x0001;
  int nIsRearSide = 0, nDoInternalSettings = 0, nAdaptiveMode = 0, nIsFirstDoc = 0, nDoCropping = 1,
      nDoCropReferFront = 0, nDoCropWithinImage = 0, nDisableCropWithCornersT = 0, nDisableCropWithCornersB = 0,
      nDoDeskewing = 1, nDoDeskewReferFront = 0, nDoKeepShadow = 0, nDoSwitchBackground = 0, nDoSetPaddedColor = 0,
      nDoFillBadPixels = 0, nDoErodeDarkBorder = 0, nDetectDocType = 0, nIsPageMode = 1, nDoUseIREdgeOnly = 0,
      nIsDummyImage = 0, nEnableBGColor = 0, nBGColor = 255, nUserDefinedBGColor = 0, nNonuniformBlackBG = 0,
      nDoUseBackgroundLum = 1, nDoUseBackgroundChr = 1, nDoDetectBGOnBottomOnly = 0;
  long lSrcBitsPerPixel, lSrcChannelSeq = 0, lSrcWidth, lSrcHeight, lSrcBytesPerLine, lXResolution, lYResolution;
  const uint8_t *pIRImage = nullptr;
  long lIRBytesPerLine = 0, lEOPGap = 10, lResolutionUnit = 300;
  long lExtraCrop_Top = 0, lExtraCrop_Bottom = 0, lExtraCrop_Left = 0, lExtraCrop_Right = 0;
  long lExtraCropCompensationDocMax = 0, lExtraCropCompensation = 0;
  long lShadow_Top = 0, lShadow_Bottom = 0, lShadow_Left = 0, lShadow_Right = 0;
  long lEdgeFill_Top = 0, lEdgeFill_Bottom = 0, lEdgeFill_Left = 0, lEdgeFill_Right = 0;
  long lDetectSideRange = 0, lOrientationAngle = 0;
  uint8_t byFillR = 255, byFillG = 255, byFillB = 255;
  bool noRequest = false, noWidth = false, noStatus = false;

  long badPixels = -1, request = -1, width = -1, height = -1, status = 1;
  float angle = -99;

  long Call() {
    if (contiguous) return Pass(cdcCropDeskewCont, src);
    return Pass(cdcCropDeskewCont_2D, src ? rows : nullptr);
  }

  // Both forms take the same arguments but for the image.
  template <typename Entry, typename Image>
  long Pass(Entry entry, Image image) {
    return entry(wVID, wPID, image, nIsRearSide, nDoInternalSettings, nAdaptiveMode, nIsFirstDoc,
                 nDoCropping, nDoCropReferFront, nDoCropWithinImage, nDisableCropWithCornersT,
                 nDisableCropWithCornersB, nDoDeskewing, nDoDeskewReferFront, nDoKeepShadow,
                 nDoSwitchBackground, nDoSetPaddedColor, nDoFillBadPixels, nDoErodeDarkBorder,
                 nDetectDocType, nIsPageMode, nDoUseIREdgeOnly, nIsDummyImage, nEnableBGColor, nBGColor,
                 nUserDefinedBGColor, nNonuniformBlackBG, nDoUseBackgroundLum, nDoUseBackgroundChr,
                 nDoDetectBGOnBottomOnly, lSrcBitsPerPixel, lSrcChannelSeq, lSrcWidth, lSrcHeight,
                 lSrcBytesPerLine, lXResolution, lYResolution, pIRImage, lIRBytesPerLine, lEOPGap,
                 lResolutionUnit, lExtraCrop_Top, lExtraCrop_Bottom, lExtraCrop_Left, lExtraCrop_Right,
                 lExtraCropCompensationDocMax, lExtraCropCompensation, lShadow_Top, lShadow_Bottom,
                 lShadow_Left, lShadow_Right, lEdgeFill_Top, lEdgeFill_Bottom, lEdgeFill_Left,
                 lEdgeFill_Right, lDetectSideRange, lOrientationAngle, byFillR, byFillG, byFillB,
                 &badPixels, &angle, noRequest ? nullptr : &request, noWidth ? nullptr : &width, &height,
                 noStatus ? nullptr : &status);
  }
};

}  // namespace cdctest
