// Page preparation of the zone reader: local-mean binarisation and rotation.
#pragma once
#include <cstdint>

// 255 (ink) where the mean of the 100 x 100 window around the pixel, less 25,
// exceeds the pixel; else 0. 0 or ERR_LOWMEMORY.
int MRDAdaptiveBinarize(const uint8_t *gray, uint8_t *bilevel, int32_t width, int32_t height);
// Bilinear rotation by angle degrees into a new image (FreeMemory); 0 or ERR_LOWMEMORY.
int MRDRotateImage(const uint8_t *src, uint8_t **out, int32_t width, int32_t height, int32_t *newWidth,
                   int32_t *newHeight, double angle);
