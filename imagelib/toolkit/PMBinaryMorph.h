// Three-by-three morphology of two-level masks (0 and 255) and small 8-bit image
// utilities. Images are packed: rows of exactly width bytes.
#pragma once
#include <cstdint>

// Foreground fg (255 or 0) shrinks (erode) or grows (dilate) by one pixel; values
// other than 0 and 255 are carried through and never count as either level. src
// and dst are distinct buffers of the same size (dstWidth, dstHeight = width,
// height). Results: 0; ERR_NOTSUPPORT for another fg (dst then holds fg's low
// byte); ERR_BADVALUE for sizes or buffers that do not fit.
int32_t BinaryErode3x3(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dstWidth,
                       int32_t dstHeight, int32_t fg);
int32_t BinaryDilate3x3(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst, int32_t dstWidth,
                        int32_t dstHeight, int32_t fg);

// Copies rows rows of rowBytes bytes, starting y rows and xOffset bytes into src,
// packed into dst. Result 0, or ERR_BADVALUE when the rectangle leaves the source.
int32_t CopyImageRect(const uint8_t *src, int32_t srcStride, int32_t srcHeight, uint8_t *dst, int32_t rowBytes,
                      int32_t rows, int32_t xOffset, int32_t y);
