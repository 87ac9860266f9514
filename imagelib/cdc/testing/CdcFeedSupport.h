// Test support: one call of the continuous feed's module entry with every
// field of its request named and set to a plain default.
#pragma once
#include "cdc/CDCCont.h"
#include "CdcStripSupport.h"

namespace cdctest {

struct FeedCall : CDCContArgs {
  FeedCall(const Packed &s, int dpi) : src(s.data.data()), rows(s.rows.data()) {
    wVID = 0x04f9, wPID = 0x0001;
    nDoCropping = 1, nDoDeskewing = 1, nIsPageMode = 1, nBGColor = 255;
    nDoUseBackgroundLum = 1, nDoUseBackgroundChr = 1;
    lSrcBitsPerPixel = 8L * s.bpp, lSrcWidth = s.width, lSrcHeight = s.height, lSrcBytesPerLine = s.stride;
    lXResolution = dpi, lYResolution = dpi, lEOPGap = 10;
  }

  const uint8_t *src;
  uint8_t *const *rows;
  bool contiguous = false;  // the contiguous twin instead of the row-pointer form
  bool noRequest = false, noWidth = false, noStatus = false;

  long badPixels = -1, request = -1, width = -1, height = -1, status = 1;
  float angle = -99;

  // Both forms take the same request but for the image.
  long Call() {
    CDCContArgs a = *this;
    a.pSrc = contiguous ? src : nullptr;
    a.plBadPixelsCount = &badPixels, a.pfSkewedAngle = &angle;
    a.plSrcRequestLines = noRequest ? nullptr : &request;
    a.plDstWidth = noWidth ? nullptr : &width, a.plDstHeight = &height;
    a.plStatus = noStatus ? nullptr : &status;
    if (contiguous) return cdcCropDeskewCont(&a);
    return cdcCropDeskewCont_2D(src ? rows : nullptr, &a);
  }
};

}  // namespace cdctest
