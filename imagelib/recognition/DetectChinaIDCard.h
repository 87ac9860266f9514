// Identity-card side test: the image reduced to about 500 pixels on its long
// side, an ink mask with one threshold per quadrant, thickened, and the ink
// shares of fixed regions of the card's front and rear layouts.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"
#include "recognition/Recognition.h"

// Gray from 8- or 24-bit pixels: filter 1..3 takes that byte (other non-zero
// values byte 0), filter 0 the weighted mean of the three bytes. Always 0.
long DQColor2Gray(uint8_t *dst, const uint8_t *src, long w0, long w1, long w2, long bitsPerPixel, long filter,
                  long pixels, long lines);

// Reduction factor of an image (1 up to 500 pixels on the long side).
long IDCardReduction(long width, long height);

// 1 when every region of the side's table (1 front, 2 rear) passes on the
// mask, upright or (turned) by 180 degrees.
bool IDCardPasses(const uint8_t *mask, long width, long height, int side, bool turned);

// Side found on a thickened ink mask (255 ink): 1 front, 2 rear, 0 neither.
int IDCardSide(const uint8_t *mask, long width, long height);

