// 3x3 neighbourhood operations on one-channel 8-bit images with an optional mask
// (a pixel is processed where its mask byte is non-zero; a null mask or a mask
// stride below 1 processes every pixel). Results as in COMCommon.h: COM_OK,
// COM_BADPARAM, COM_NOMEMORY. Source and destination may be the same buffer with
// the same stride, except for cdcEdgeDetection_C1M.
#pragma once
#include <cstdint>

#include "toolkit/COMCommon.h"

// Gaussian 1-2-1 smoothing, (sum + 8) >> 4; unmasked pixels are copied.
int32_t comGaussianFilter3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width,
                                 int32_t height, int32_t srcStride, int32_t dstStride, int32_t maskStride);

// Gray-level dilation (maximum) and erosion (minimum) over the masked 3x3
// neighbourhood, passes times; unmasked destination pixels are not written.
int32_t comDilate3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                         int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t passes);
int32_t comErode3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                        int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t passes);
int32_t comClose3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                        int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t passes);
int32_t comOpen3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                       int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t passes);

// Masked saturating difference: out = a - b where b < a, else 0.
// Bytes per line of the four images of comSub_M.
struct COMSubStrides {
  int32_t a, b, mask, out;  // bytes
};
int32_t comSub_M(const uint8_t *a, const uint8_t *b, const uint8_t *mask, uint8_t *out, int32_t channels,
                 int32_t width, int32_t height, const COMSubStrides &strides);

// ORs bitValue into dst where a column or row gradient exceeds 3 * threshold;
// border rows and columns are never marked. src and dst must differ.
int32_t cdcEdgeDetection_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                             int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t threshold,
                             int32_t bitValue);

// Rectangle of interest found by comGetROIFromEdge_C1M.
struct COMRect {
  int32_t x, y, width, height;  // pixels
};
static_assert(sizeof(COMRect) == 16, "four 32-bit values");

// Rectangles around groups of edge pixels. Sizes are in inches (areas in square
// inches) at resolution dpi, minDensity per 1024. *rects is filled, or allocated
// (release with PMCOMFreeMemory) when null; *count receives the number written,
// at most maxCount when maxCount is positive.
struct COMRegionLimits {
  int32_t resolution;   // dots per inch of the edge image, at least 50
  float mergeDistance;  // inches: regions this close (on both axes) join
  float margin;         // inches added around each rectangle, clipped to the image
  float minSize;        // inches: smallest width and height kept
  float maxSize;        // inches: a width or height this large drops the region
  float maxArea;        // square inches: kept rectangles stay below it
  int32_t minDensity;   // edge pixels per 1024 of the box: sparser regions go
};
int32_t comGetROIFromEdge_C1M(int32_t *count, COMRect **rects, int32_t maxCount, const uint8_t *edge,
                              uint8_t *copy, int32_t width, int32_t height, int32_t stride, int32_t copyStride,
                              const COMRegionLimits &limits);

void PMCOMFreeMemory(void *block);
