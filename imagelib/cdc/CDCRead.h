// The continuous crop's read phase: the library layer that turns the last
// feed's strip into the output image, and the module entry (checks, buffers,
// codes, fixed-size assembly).
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"
#include "cdc/CDCOutput.h"
#include "core/PMDouble.h"

// What the read entry is asked for and where it reports.
struct CDCReadRequest {
  long bitsPerPixel;        // bits per source pixel: 8, 24 or 32
  long srcChannelSeq;       // channel order code of the source
  long dstChannelSeq;       // channel order code of the output
  long width;               // source pixels per row
  long height;              // source rows
  long heightReq;           // rows of the bottom strip (0: none)
  long srcBytesPerLine;     // bytes
  long xResolution;         // dots per inch
  long yResolution;         // dots per inch
  const uint8_t *irSrc;     // infrared plane of the strip, or NULL
  const uint8_t *irSrcReq;  // infrared plane of the bottom strip, or NULL
  uint8_t **irDst;          // infrared output (allocated as *pDst), or NULL
  long irSrcBytesPerLine;   // bytes
  int doFixedSizeCrop;      // 1: the output has *dstWidth × *dstHeight pixels
  long *detectedDocType;    // out: document type code
  long *dstWidth;           // in (fixed size) and out: output pixels per row
  long *dstHeight;          // in (fixed size) and out: output rows
  long *status;             // out: status code
};

// One read of the last feed's strip: the source's and the output's layout,
// and where the read reports. The carrier-sheet read takes the same record
// (cdc/CDCCarrierSheet.h).
struct CDCStripRead {
  long depth;               // bits per channel (only 8 is taken)
  long channels;            // channels per source pixel: 1, 3 or 4
  long srcChannelSeq;       // channel order code of the source, 0 .. 5
  long dstChannelSeq;       // channel order code of the output, 0 .. 5
  long width;               // source pixels per row
  long height;              // source rows
  long heightReq;           // rows of the bottom strip (0: none)
  long srcBytesPerLine;     // bytes
  long dstBytesPerLine;     // bytes
  const uint8_t *irSrc;     // infrared plane of the strip, or NULL
  const uint8_t *irSrcReq;  // infrared plane of the bottom strip, or NULL
  uint8_t *irDst;           // infrared output, or NULL
  long irSrcBytesPerLine;   // bytes
  long irDstBytesPerLine;   // bytes
  long *dstPadValue;        // out: pad colour, red, green, blue (three values), or NULL
  uint8_t *irDstPadValue;   // out: infrared pad level, or NULL
  long *doPadDocBGColor;    // out: 1 when the pad takes the document's background, or NULL
  long *detectedDocType;    // out: document type code, or NULL
  long *dstWidth;           // out: output pixels per row, or NULL
  long *dstHeight;          // out: output rows, or NULL
  long *haveCutCorners;     // out: 1 when the document has cut corners, or NULL
};

// Bytes an output pixel of channel order code seq takes: 1 for 0, 3 for 1
// and 3, 4 for 2, 4 and 5.
inline int cdcPixelBytesOfSeq(long seq) { return seq == 0 ? 1 : ((seq == 1 || seq == 3) ? 3 : 4); }

extern "C" {

int PMReadCDCImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t *pDst, const CDCStripRead *pRead);

// Module entry; returns the message code, *plStatus the status code.
// *pDst NULL: the read allocates the output (the caller's; released again
// only when the read fails). A block of this library's allocator is grown to
// the size the read needs; any other buffer is the caller's own and must hold
// the size the feed reported (or the fixed size) in rows of width × pixel
// bytes (1 for order 0, 3 for 1 and 3, 4 for 2, 4 and 5).
long cdcReadImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t **pDst, const CDCReadRequest *pReq);

// Output image of a strip with the background switch and compensation.
int cdcGetOutputImageWithBgSwitch(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc,
                                  CDCOutputInfo *pOut, const CdcOutputPlanes *pPlanes, const CdcOutputFill *pFill);

// Steps after the output image: card crop (result 1 only), the remaining
// extra margin and the front's crop size for the rear; the output moves to
// the start of its buffer and *pOutW, *pOutH, *pDocType follow.
// Only the output and infrared fields of pPlanes are read.
void cdcReadFitOutput(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, CDCOutputInfo *pOut, int result,
                      const CdcOutputPlanes *pPlanes, long *pOutW, long *pOutH, int *pDocType);
}

// The strip an unchanged copy reads and the rows it writes.
struct CDCPageCopy {
  long depth;              // bits per channel (only 8 is copied)
  long channels;           // channels per source pixel: 1, 3 or 4
  long srcChannelSeq;      // channel order code of the source
  long dstChannelSeq;      // channel order code of the output
  long width;              // pixels per row
  long height;             // rows
  long srcBytesPerLine;    // bytes
  long dstBytesPerLine;    // bytes
  const uint8_t *irSrc;    // infrared plane of the strip, or NULL
  uint8_t *irDst;          // infrared output, or NULL
  long irSrcBytesPerLine;  // bytes
  long irDstBytesPerLine;  // bytes
};

extern "C" {
// Contiguous twins: row i of pSrc and pSrcReq at i × lSrcBytesPerLine.
long cdcReadImage(const uint8_t *pSrc, const uint8_t *pSrcReq, uint8_t **pDst, const CDCReadRequest *pReq);

// Copies a strip unchanged (channel order translated) and drops its records.
int cdcResetCDCPage_2D(uint8_t *const *pSrc, uint8_t *pDst, const CDCPageCopy *pCopy);
int cdcResetCDCPage(const uint8_t *pSrc, uint8_t *pDst, const CDCPageCopy *pCopy);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&cdcReadImage)> &cdcReadImageDouble();
