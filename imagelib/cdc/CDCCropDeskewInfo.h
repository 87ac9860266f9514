// Angle-only analysis of one page in memory: the feed and a measuring read of
// the continuous engine (or of the carrier-sheet module), then a reset; no
// output image.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"
#include "core/PMDouble.h"

extern "C" {

// The feed's mode word of the analysis: crop, deskew, page mode and the
// background chrominance always; the rest from the arguments.
long cdcCropDeskewInfoMode(long lCarrierSheet, long lEnableBGColor, long lBGColor, int nHasIRImage,
                           long lDoDetectCutCorners, long lDoFillBadPixels, long lDoDetectBGOnBottomOnly);

// What the analysis is asked: how the page's background is told and what it
// measures besides the angle, and the page's layout. The pixels go beside it
// (a row table or one block).
struct CDCInfoRequest {
  long lCarrierSheet;            // 1: the document lies in a carrier sheet
  long lIsDummyImage;            // 1: a stand-in page, not a scanned side
  long lEnableBGColor;           // 1: lBGColor is the default background colour
  long lBGColor;                 // default background level (0..255)
  long lEnableBGLumDiff;         // 1: lBGLumDiff is the default background step
  long lBGLumDiff;               // least level step from background to document (0..255)
  long lUserDefinedBGColor;      // 1: the background colour is the user's own
  long lNonuniformBlackBG;       // 1: a black background of uneven level
  long lDoDetectBGOnBottomOnly;  // 1: the background is measured at the bottom only
  long lDoDetectCutCorners;      // 1: a read with output looks for cut corners
  long lDoFillBadPixels;         // 1: bad pixels are filled before the search
  long lDepth;                   // bits a sample (8)
  long nChannels;                // samples a pixel: 1, 3 or 4
  long lChannelSeq;              // order of the colour samples (0 gray, 1..5)
  long lSrcWidth;                // pixels
  long lSrcHeight;               // lines
  long lSrcBytesPerLine;         // bytes a row
  long lSrcResolutionX;          // dots an inch across
  long lSrcResolutionY;          // dots an inch down
  const uint8_t *pIRImage;       // infrared plane of lSrcHeight rows, or NULL
  long lIRBytesPerLine;          // bytes an infrared row (0 without a plane)
};

// What the analysis found.
struct CDCInfoResult {
  long lDetectedDocType;  // document type the measuring read gave (0 without one)
  float fSkewedAngle;     // degrees
  long lOriginX;          // pixels, the document's corner in the page
  long lOriginY;          // lines
  long lDstWidth;         // pixels, the upright document
  long lDstHeight;        // lines
  long lHaveCorners;      // 1: a corner of the document is cut off
};

// Library layer: 1 analysed, 2 document in the sheet too small, negative on
// failure. pBadPixels and pResult may be NULL.
int PMCropDeskewInfo_2D(const CDCInfoRequest *pRequest, uint8_t *const *pSrcImage, CDCBadPixelInfo *pBadPixels,
                        CDCInfoResult *pResult);
int PMCropDeskewInfo(const CDCInfoRequest *pRequest, const uint8_t *pSrcImage, CDCBadPixelInfo *pBadPixels,
                     CDCInfoResult *pResult);

// Module entries: message code returned, status through plStatus. The result
// is written whatever the outcome once plStatus is given, lHaveCorners only
// when cut corners are asked; plBadPixelsCount may be NULL.
long cdcCropDeskewInfo_2D(const CDCInfoRequest *pRequest, uint8_t *const *pSrcImage, long *plBadPixelsCount,
                          CDCInfoResult *pResult, long *plStatus);
long cdcCropDeskewInfo(const CDCInfoRequest *pRequest, const uint8_t *pSrcImage, long *plBadPixelsCount,
                       CDCInfoResult *pResult, long *plStatus);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&cdcCropDeskewInfo)> &cdcCropDeskewInfoDouble();
PMDouble<decltype(&cdcCropDeskewInfo_2D)> &cdcCropDeskewInfo_2DDouble();
