// Bilinear resize of packed gray images (rows of exactly width bytes) with 10-bit
// fractions.
#pragma once
#include <cstdint>

// Scales src into the caller's buffer *dst (dstWidth x dstHeight bytes) with the
// horizontal ratio on both axes, so the output must keep the source's aspect and
// be at least 3 x 3. Equal sizes: mode 1 copies; any other mode makes a one-bit
// image (threshold 128, paper white), which needs the frame's bilevel converter.
// Different sizes with a mode other than 1 write nothing. Results: 0,
// ERR_LOWMEMORY, ERR_BADVALUE for sizes that do not fit, ERR_NOTAVAILABLE while
// the bilevel converter is missing.
int32_t ResizeGrayBilinear(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, uint8_t **dst,
                           int32_t dstWidth, int32_t dstHeight, int32_t mode);
