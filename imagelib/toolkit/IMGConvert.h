// Whole-image pixel-layout conversions, range masks and bilevel packing.
// Layouts use the image mode codes: 2 gray, 4 RGB, 8 R,G,B,x, 16 x,R,G,B;
// rows are packed. Gray from colour is (10 R + 19 G + 3 B) >> 5.
//
// Output convention: `out` points to the output pointer. *out NULL: the
// output is allocated (release with FreeMemory); *out set: that buffer is
// written; out NULL: the routine works in place where noted.
#pragma once
#include <cstdint>

inline uint8_t imgGrayOf(uint8_t r, uint8_t g, uint8_t b) {
  return uint8_t((10u * r + 19u * g + 3u * b) >> 5);
}

// Inclusive level range of each channel.
struct imgRGBRange {
  uint8_t rLow, rHigh, gLow, gHigh, bLow, bHigh;  // levels 0-255
};
long imgMaskRGBRange(uint8_t *rgb, int width, int height, const imgRGBRange &range, uint8_t bit, uint8_t **out);
long imgMaskRGBGrayRange(uint8_t *rgb, int width, int height, uint8_t low, uint8_t high, uint8_t bit,
                         uint8_t **out);
long imgMaskGrayRange(uint8_t *gray, int width, int height, uint8_t low, uint8_t high, uint8_t bit,
                      uint8_t **out);
long imgBilevelToMask(uint8_t *bits, int width, int height, int bytesPerRow, int polarity, uint8_t **out);
long imgMaskToBilevel(uint8_t *pixels, int width, int height, int polarity, uint8_t **out);

long imgRGBToGray(uint8_t *pixels, int width, int height, uint8_t **out);
long imgRGBToXRGB(uint8_t *pixels, int width, int height, uint8_t **out);
long imgRGBToRGBX(uint8_t *pixels, int width, int height, uint8_t **out);
long imgXRGBToGray(uint8_t *pixels, int width, int height, uint8_t **out);
long imgXRGBToRGB(uint8_t *pixels, int width, int height, uint8_t **out);
long imgXRGBToRGBX(uint8_t *pixels, int width, int height, uint8_t **out);
long imgRGBXToGray(uint8_t *pixels, int width, int height, uint8_t **out);
long imgRGBXToRGB(uint8_t *pixels, int width, int height, uint8_t **out);
long imgRGBXToXRGB(uint8_t *pixels, int width, int height, uint8_t **out);

// Quarter and half turns with an optional layout change; out NULL turns in
// place (modes must then be equal).
long imgRotate90CCW(uint8_t *src, int width, int height, int srcMode, int dstMode, uint8_t **out);
long imgRotate180(uint8_t *src, int width, int height, int srcMode, int dstMode, uint8_t **out);
long imgRotate90CW(uint8_t *src, int width, int height, int srcMode, int dstMode, uint8_t **out);

// Resizers; out must not be NULL.
long imgResizeBilinear(const uint8_t *src, int srcWidth, int srcHeight, int srcMode, int dstWidth,
                       int dstHeight, int dstMode, uint8_t **out);
long imgResizeNearest(const uint8_t *src, int srcWidth, int srcHeight, int srcMode, int dstWidth,
                      int dstHeight, int dstMode, uint8_t **out);
