// Page clean-up workers of the frame's exports: the fixed edge fill, bilevel
// despeckle and colour registration.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

extern "C" {
// Copies src to dst (Line * BytesPerLine bytes; dst may be src, and must hold
// that size) and paints the OutImage.Edge margins with the background colour
// of the record for 1, 8, 24 and 32 bits a pixel (other depths: copy only).
// Writes OutImage.ImageWidth and ImageHeight (and BW.BytesPerLine for
// bilevel). 0, or -4001 with status -1013 when a buffer is NULL.
long DoEdgeCleanup(const uint8_t *src, uint8_t *dst, NIDATA *pNi, long *pStatus);

// Whitens black pixels whose (2 r + 1)^2 window, clipped to the page, holds at
// most dotLimit black pixels (r = low 8 bits of window). Rows of
// ceil(width / 8) bytes, clear bit black in the output. With zeroBlack 0 the
// source is read with a set bit black (it is not changed). *pOut equal to src:
// in place; else (re)allocated with AllocateMemory, zero filled. 0 done,
// -2 no memory, -4 mode not 'b'.
int DoDespeckleBW(uint8_t *src, uint8_t **pOut, uint32_t width, uint32_t height, uint32_t window, uint8_t dotLimit,
                  char mode, int zeroBlack);

// Grays the colour fringes of misregistered channels on a 24-bit page (also
// 32-bit: ScanMode 8 RGBA, 16 ARGB; the fourth byte is copied). *pDes NULL
// gets a new AllocateMemory block; otherwise the result is copied into it
// (BytesPerLine * Line bytes; it may be the source). 0, or -4001 with status
// -1012 when the work buffer cannot be allocated.
long DoColorRegistration(const uint8_t *pSrc, uint8_t **pDes, NIDATA *pNi, long reserved, long *pStatus);
}
