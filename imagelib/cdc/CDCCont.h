// The continuous crop's feed phase: the module entries (argument checks,
// codes) and the library layer that runs one strip through the engine.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"
#include "core/PMDouble.h"

// One strip of a side handed to the feed, and where the feed reports. The
// carrier-sheet feed takes the same record (cdc/CDCCarrierSheet.h).
struct CDCFeedStrip {
  long depth;                  // bits per channel (only 8 is taken)
  long channels;               // channels per pixel: 1, 3 or 4
  long channelSeq;             // channel order code, 0 .. 5
  long width;                  // pixels per row
  long height;                 // rows
  long bytesPerLine;           // bytes
  long xResolution;            // dots per inch
  long yResolution;            // dots per inch
  const uint8_t *irImage;      // infrared plane, or NULL
  long irBytesPerLine;         // bytes
  CDCBadPixelInfo *badPixels;  // in and out: the side's bad-pixel record, or NULL
  float *skewedAngle;          // out: the side's skew, degrees, or NULL
  long *srcRequestLines;       // out: rows below the strip still wanted, or NULL
  long *originX;               // out: the crop's first column in the source, or NULL
  long *originY;               // out: the crop's first row in the source, or NULL
  long *dstWidth;              // out: output pixels per row
  long *dstHeight;             // out: output rows
  long *hasOutput;             // out, carrier-sheet feed only: 1 when the side has an output now, or NULL
};

extern "C" {

int PMCropDeskewCont_2D(const CDCFeedSettings *pSettings, const CDCSideSettings *pSide, uint8_t *const *pSrc,
                        const CDCFeedStrip *pStrip);
// Contiguous twin: row i of pSrc at i × pStrip->bytesPerLine.
int PMCropDeskewCont(const CDCFeedSettings *pSettings, const CDCSideSettings *pSide, const uint8_t *pSrc,
                     const CDCFeedStrip *pStrip);

#define CDC_CONT_ARGS(SRC)                                                                                          \
  uint16_t wVID, uint16_t wPID, SRC pSrc, int nIsRearSide, int nDoInternalSettings, int nAdaptiveMode,            \
      int nIsFirstDoc, int nDoCropping, int nDoCropReferFront, int nDoCropWithinImage,                              \
      int nDisableCropWithCornersT, int nDisableCropWithCornersB, int nDoDeskewing, int nDoDeskewReferFront,       \
      int nDoKeepShadow, int nDoSwitchBackground, int nDoSetPaddedColor, int nDoFillBadPixels,                     \
      int nDoErodeDarkBorder, int nDetectDocType, int nIsPageMode, int nDoUseIREdgeOnly, int nIsDummyImage,       \
      int nEnableBGColor, int nBGColor, int nUserDefinedBGColor, int nNonuniformBlackBG, int nDoUseBackgroundLum, \
      int nDoUseBackgroundChr, int nDoDetectBGOnBottomOnly, long lSrcBitsPerPixel, long lSrcChannelSeq,           \
      long lSrcWidth, long lSrcHeight, long lSrcBytesPerLine, long lXResolution, long lYResolution,               \
      const uint8_t *pIRImage, long lIRBytesPerLine, long lEOPGap, long lResolutionUnit, long lExtraCrop_Top,     \
      long lExtraCrop_Bottom, long lExtraCrop_Left, long lExtraCrop_Right, long lExtraCropCompensationDocMax,      \
      long lExtraCropCompensation, long lShadow_Top, long lShadow_Bottom, long lShadow_Left, long lShadow_Right,  \
      long lEdgeFill_Top, long lEdgeFill_Bottom, long lEdgeFill_Left, long lEdgeFill_Right,                       \
      long lDetectSideRange, long lOrientationAngle, uint8_t byFillR, uint8_t byFillG, uint8_t byFillB,           \
      long *plBadPixelsCount, float *pfSkewedAngle, long *plSrcRequestLines, long *plDstWidth, long *plDstHeight, \
      long *plStatus

// Module entries: a message code, *plStatus the status code.
long cdcCropDeskewCont_2D(CDC_CONT_ARGS(uint8_t *const *));
long cdcCropDeskewCont(CDC_CONT_ARGS(const uint8_t *));

// The side of the last feed, beside its output size (cdcGetDstSize).
int cdcGetDstSide(void);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&cdcCropDeskewCont)> &cdcCropDeskewContDouble();
PMDouble<decltype(&cdcGetDstSide)> &cdcGetDstSideDouble();
