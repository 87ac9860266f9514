// Output pixels of the module entries that copy a source into a caller's
// output: the pixel size an output order gives, and the copy of a box with the
// channel order translated.
#pragma once
#include <cstdint>

extern "C" {
// Output pixel bytes for a source of srcBits and an output order; 0 when the
// pair is not allowed (a gray source stays gray, a colour one stays colour).
int cdcOutputPixelBytes(long srcBits, long dstSeq);

// Rows of the box (x, y, sx, sy) into dst from its first byte; in place only
// forward (the output's rows and pixels no larger than the source's). With
// nParallel, rows run in contiguous blocks on the team (not for a shrinking
// in-place copy, whose rows overlap).
void cdcCopyPixelBox(const uint8_t *src, long srcBpl, int srcPx, long srcSeq, uint8_t *dst, long dstBpl, int dstPx,
                     long dstSeq, int x, int y, int sx, int sy, int nParallel);
}

extern "C" {
// Output of an entry that works in place on a converted copy of its source
// (corner fill, edge clean): checks the output row length and order (status
// and message on failure), allocates *pDst when it is NULL and brings the
// source's pixels into it. An in-place call whose pixels or rows shrink
// converts through a separate buffer; one whose rows would grow is refused.
// Returns 1, or 0 with *plMessage/*plStatus set (the output then as it was).
int cdcPrepareEntryOutput(const uint8_t *pSrc, uint8_t **pDst, long lSrcBitsPerPixel, long lSrcChannelSeq,
                          long lDstChannelSeq, long lWidth, long lHeight, long lSrcBytesPerLine,
                          long lDoSetDstBytesPerLine, long lSetDstBytesPerLine, long *plDstBytesPerLine,
                          int *pnDstPixelBytes, int *pnAllocated, long *plMessage, long *plStatus);
}
