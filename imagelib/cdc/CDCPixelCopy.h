// Output pixels of the module entries that copy a source into a caller's
// output: the pixel size an output order gives, and the copy of a box with the
// channel order translated.
#pragma once
#include <cstdint>

extern "C" {
// Output pixel bytes for a source of srcBits and an output order; 0 when the
// pair is not allowed (a gray source stays gray, a colour one stays colour).
int cdcOutputPixelBytes(long srcBits, long dstSeq);

// Rows on one side of a copy.
struct CDCPixelRows {
  long lBytesPerLine;  // bytes a row
  int nPixelBytes;     // bytes a pixel: 1, 3 or 4
  long lChannelSeq;    // order of the colour samples (0..5)
};

// The part of the source a copy takes.
struct CDCCopyBox {
  int x;   // first pixel, across
  int y;   // first line
  int sx;  // pixels a row
  int sy;  // lines
};

// Rows of the box into dst from its first byte; in place only forward (the
// output's rows and pixels no larger than the source's). With nParallel, rows
// run in contiguous blocks on the team (not for a shrinking in-place copy,
// whose rows overlap).
void cdcCopyPixelBox(const uint8_t *src, const CDCPixelRows *srcRows, uint8_t *dst, const CDCPixelRows *dstRows,
                     const CDCCopyBox *box, int nParallel);
}

extern "C" {
// Source, corner or edge ranges and output of an entry that works in place on
// a converted copy of its source (corner fill, edge clean).
struct CDCPageEntry {
  const uint8_t *pSrc;         // lHeight rows of lSrcBytesPerLine bytes
  long lSrcBitsPerPixel;       // 8, 24 or 32
  long lSrcChannelSeq;         // order of the source's colour samples (0..5)
  double dEdgeFill_Top;        // inches
  double dEdgeFill_Bottom;     // inches
  double dEdgeFill_Left;       // inches
  double dEdgeFill_Right;      // inches
  long lDstChannelSeq;         // output order (0 gray, 1..5 colour)
  long lWidth;                 // pixels
  long lHeight;                // lines
  long lSrcBytesPerLine;       // bytes a source row
  long lDoSetDstBytesPerLine;  // 1: output rows of lSetDstBytesPerLine bytes
  long lSetDstBytesPerLine;    // bytes an output row, when set
  long lResolutionX;           // dots an inch across
  long lResolutionY;           // dots an inch down
};

// The converted copy such an entry then works on in place (corner fill, edge
// clean), and the in-place calls' page.
struct CDCInPlacePage {
  uint8_t *pImage;     // lHeight rows of lBytesPerLine bytes
  int nBitsPerSample;  // 8
  int nSamples;        // 1, 3 or 4
  long lChannelSeq;    // order of the colour samples (0..5)
  long lWidth;         // pixels
  long lHeight;        // lines
  long lBytesPerLine;  // bytes a row
  long lResolutionX;   // dots an inch across
  long lResolutionY;   // dots an inch down
};

// What cdcPrepareEntryOutput made of the output, or why it failed.
struct CDCEntryOutput {
  long lDstBytesPerLine;  // bytes an output row
  int nDstPixelBytes;     // bytes an output pixel
  int nAllocated;         // 1: *pDst was allocated here
  long lMessage;          // on failure: the entry's message
  long lStatus;           // on failure: the entry's status
};

// Output of such an entry: checks the output row length and order (message
// and status on failure), allocates *pDst when it is NULL and brings the
// source's pixels into it. An in-place call whose pixels or rows shrink
// converts through a separate buffer; one whose rows would grow is refused.
// Returns 1, or 0 with pOut's message and status set (the output then as it
// was).
int cdcPrepareEntryOutput(const CDCPageEntry *pPage, uint8_t **pDst, CDCEntryOutput *pOut);
// The converted copy at `image` that cdcPrepareEntryOutput made of the entry's
// page, as the in-place calls take it.
CDCInPlacePage cdcInPlacePageOf(const CDCPageEntry *pPage, const CDCEntryOutput *pPrepared, uint8_t *image);
}
