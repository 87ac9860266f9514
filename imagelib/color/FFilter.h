// Fixed filter kernels, centre convolution and the one-channel blur. Results:
// 1 success, -10 null pointer, -2 wrong parameter, -9 no memory.
#pragma once
#include <cstdint>

// Square kernel of (2 * radius + 1)^2 weights (box for type 1, Gaussian-like
// for type 2) scaled to about 2^fracBits; kernel holds at least 225 entries.
int fGetFixedFilter(int32_t *kernel, int *width, int *height, int *count, int type, int radius, int fracBits);

// Convolves one channel (src and dst point at its byte in the first pixel;
// pixels are step bytes apart) with replicated edges.
int fConvolveAtCenter_8u(const uint8_t *src, uint8_t *dst, const int32_t *kernel, int kernelWidth, int kernelHeight,
                         int kernelCount, int bitsPerChannel, int step, int width, int height, int srcStride,
                         int dstStride, int fracBits);

// Blends every sample toward its blur by amount percent (0..100); src and dst
// may be one buffer. channelSeq is not read; bytesPerPixel must be 1.
int PMFBlur_8u_C1(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width,
                  int height, int srcStride, int dstStride, int filterType, int radius, int amount);
