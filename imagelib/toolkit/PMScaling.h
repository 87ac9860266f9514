// The library's one resampler for 8-, 24- and 32-bit images.
#pragma once
#include <cstdint>

enum PMScalingMethod : int32_t {
  PM_SCALE_NEAREST_TRUNCATE = 1,  // source index rounded down (enlarge) or up (reduce)
  PM_SCALE_NEAREST_ROUND = 2,     // source index rounded to nearest, ties upwards
  PM_SCALE_BILINEAR = 3,          // weights in 1/2048 steps
};

// Scales src (srcWidth x srcHeight pixels, rows srcStride bytes apart) into *dst
// (dstWidth x dstHeight, rows dstStride bytes apart). A null *dst is allocated
// here, zero-filled, and handed to the caller (release with FreeMemory).
// 32-bit data becomes 24-bit when dstMode is 4 and srcMode is 8 (RGBA) or 16 (ARGB).
// Results: 0; SS_BADMODE for bits other than 8, 24, 32; SS_ILLEGALDATA for 32-bit
// modes that do not fit; ERR_BADVALUE for sizes, strides or a method that cannot
// be served; SS_LOWMEMORY when an allocation fails.
int32_t PMScaling(const uint8_t *src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride, int32_t srcMode,
                  uint8_t **dst, int32_t dstWidth, int32_t dstHeight, int32_t dstStride, int32_t dstMode,
                  int32_t bitsPerPixel, int32_t method);
