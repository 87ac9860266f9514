// Log-free conversions of page images into working forms: bilevel unpacking,
// gray conversion with 16-bit fixed-point weights, thresholding into 0/1
// arrays, decimation. Outputs are allocated here and released with FreeMemory
// (or the matching Free...Array). Results: 1 success, 0 failure.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"
#include "core/PMLuma.h"

// Gray value of a colour pixel, in 16-bit fixed point.
inline uint8_t PMGrayOf(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>(kLumaFixed16.Trunc(int32_t(r), int32_t(g), int32_t(b)));
}

int GetBit(int position, uint8_t byte);

// Sampling anchored at the bottom-right corner; 1 bit per sampled pixel.
int BitsToBinaryArray2D(const uint8_t *src, int unused, uint8_t ***out, uint64_t width, uint64_t height,
                        uint16_t rowStep, uint16_t columnStep);
int AutoThresholdRGB(const uint8_t *rgb, uint64_t width, uint64_t height, uint16_t rowStep, uint16_t columnStep);
int AutoThresholdGray(const uint8_t *gray, uint64_t width, uint64_t height, uint16_t rowStep, uint16_t columnStep);
// Top-left anchored; 1 where the sample is above the threshold (low byte; 0 = automatic).
int RGBToBinaryArray2D(const uint8_t *rgb, uint8_t ***out, uint64_t width, uint64_t height, uint32_t threshold,
                       uint16_t rowStep, uint16_t columnStep);
int GrayToBinaryArray2D(const uint8_t *gray, uint8_t ***out, uint64_t width, uint64_t height, uint32_t threshold,
                        uint16_t rowStep, uint16_t columnStep);

int BitsToGrayScaled(const uint8_t *src, uint8_t **out, uint64_t width, uint64_t height, uint64_t bytesPerLine,
                     uint64_t *outWidth, uint64_t *outHeight, int32_t step);
int BitsToGrayInvScaled(const uint8_t *src, uint64_t bytesPerLine, uint8_t **out, uint64_t width, uint64_t height,
                        uint64_t *outWidth, uint64_t *outHeight, int32_t step);
int BitsToGray(const uint8_t *src, uint64_t bytesPerLine, uint8_t **out, uint64_t outWidth, uint64_t height);
int BitsToGrayInv(const uint8_t *src, uint64_t bytesPerLine, uint8_t **out, uint64_t outWidth, uint64_t height);

// Pixel layout from ni->InImage.ScanMode (4 RGB, 8 RGBA, 16 ARGB); other modes give ERR_NOTSUPPORT.
int ColorToGrayScaled(const uint8_t *src, uint8_t **out, uint64_t width, uint64_t height, uint64_t *outWidth,
                      uint64_t *outHeight, int32_t step, const NIDATA *ni);
int RGBToGrayScaled(const uint8_t *rgb, uint8_t **out, uint64_t width, uint64_t height, uint64_t *outWidth,
                    uint64_t *outHeight, int32_t step);
int RGBToGray(const uint8_t *rgb, uint8_t **out, uint64_t width, uint64_t height);

int DecimateGray(const uint8_t *gray, uint64_t height, uint64_t width, uint8_t **out, uint64_t *outHeight,
                 uint64_t *outWidth, int32_t step);
int DecimateRGB(const uint8_t *rgb, uint64_t height, uint64_t width, uint8_t **out, uint64_t *outHeight,
                uint64_t *outWidth, int32_t step);
