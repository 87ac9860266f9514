// The library's one resampler for 8-, 24- and 32-bit images.
#pragma once
#include <cstdint>

enum PMScalingMethod : int32_t {
  PM_SCALE_NEAREST_TRUNCATE = 1,  // source index rounded down (enlarge) or up (reduce)
  PM_SCALE_NEAREST_ROUND = 2,     // source index rounded to nearest, ties upwards
  PM_SCALE_BILINEAR = 3,          // weights in 1/2048 steps
};

// One side of a scaling: the image's size, row pitch and colour mode.
struct PMScalePlane {
  int32_t width;   // pixels per row
  int32_t height;  // rows
  int32_t stride;  // bytes from one row's start to the next
  int32_t mode;    // NI_MODE_* colour mode; picks the 32-bit to 24-bit path
};

// Scales src (laid out as *from) into *dst (laid out as *to). A null *dst is
// allocated here, zero-filled, and handed to the caller (release with FreeMemory).
// 32-bit data becomes 24-bit when to->mode is 4 and from->mode is 8 (RGBA) or 16 (ARGB).
// Results: 0; SS_BADMODE for bits other than 8, 24, 32; SS_ILLEGALDATA for 32-bit
// modes that do not fit; ERR_BADVALUE for a missing plane, sizes, strides or a
// method that cannot be served; SS_LOWMEMORY when an allocation fails.
int32_t PMScaling(const uint8_t *src, const PMScalePlane *from, uint8_t **dst, const PMScalePlane *to,
                  int32_t bitsPerPixel, int32_t method);
