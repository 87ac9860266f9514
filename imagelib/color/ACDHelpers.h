// Pieces of the automatic colour dropout: its gray conversion, the merge of
// two drop images, the document's column range and the paper level of each
// channel.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

namespace acd {

// Gray page of Pixel x Line: one channel when Gray.ColorFilter is set, else
// by the weights (their sum must not be 0). Always 0.
long AutoColorDropout_Color2Gray(uint8_t *dst, const uint8_t *src, int wR, int wG, int wB, NIDATA *ni);
// Per pixel 255 when either is above 244, else the lighter of the two.
long AutoColorDropout_MergeLighter(const uint8_t *a, int32_t pixels, int32_t lines, const uint8_t *b, uint8_t *out);
// Columns holding the document: of a mask (255 outside) or of a colour image
// (outside: every channel within 35 of the background value).
long AutoColorDropout_SimpleCropMask(const uint8_t *mask, int32_t w, int32_t h, int32_t resolution, int32_t *pXStr,
                                     int32_t *pXEnd);
long AutoColorDropout_SimpleCrop(const uint8_t *rgb, int32_t w, int32_t h, int32_t resolution, int32_t *pXStr,
                                 int32_t *pXEnd, const NIDATA *ni);

// Paper level of each channel over columns [xStart, xEnd); with useMask the
// most common value of the pixels whose mask byte is not 255 (-10000 when
// none lies in 21..254). Always 0.
int32_t GetMaxChannelLevels(const uint8_t *rgb, int32_t width, int32_t height, int32_t *levelR, int32_t *levelG,
                            int32_t *levelB, int32_t xStart, int32_t xEnd, const uint8_t *mask, int32_t useMask);

}  // namespace acd
