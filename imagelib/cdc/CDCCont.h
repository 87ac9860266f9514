// The continuous crop's feed phase: the module entries (argument checks,
// codes) and the library layer that runs one strip through the engine.
#pragma once
#include <cstdint>

#include "cdc/CDCContArgs.h"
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

// Module entries: a message code, *args->plStatus the status code. The 2-D
// form reads the page through pSrc's rows and never reads args->pSrc.
long cdcCropDeskewCont_2D(uint8_t *const *pSrc, const CDCContArgs *args);
long cdcCropDeskewCont(const CDCContArgs *args);

// The side of the last feed, beside its output size (cdcGetDstSize).
int cdcGetDstSide(void);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&cdcCropDeskewCont)> &cdcCropDeskewContDouble();
PMDouble<decltype(&cdcGetDstSide)> &cdcGetDstSideDouble();
