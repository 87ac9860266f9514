// Page clean-up workers of the frame's exports: the fixed edge fill, bilevel
// despeckle and colour registration.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"
#include "color/Color.h"

extern "C" {
// Copies src to dst (Line * BytesPerLine bytes; dst may be src, and must hold
// that size) and paints the OutImage.Edge margins with the background colour
// of the record for 1, 8, 24 and 32 bits a pixel (other depths: copy only).
// Writes OutImage.ImageWidth and ImageHeight (and BW.BytesPerLine for
// bilevel). 0, or ERR_LOWMEMORY with status SS_BADVALUE when a buffer is NULL.
long DoEdgeCleanup(const uint8_t *src, uint8_t *dst, NIDATA *pNi, long *pStatus);

}
