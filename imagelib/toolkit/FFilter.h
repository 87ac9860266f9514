// Fixed filter kernels, centre convolution, YCbCr conversion and the filter kernels. Results:
// 1 success, -10 null pointer, -2 wrong parameter, -9 no memory.
#pragma once
#include <cstdint>

// Log level of the filters' error lines.
constexpr uint32_t kFilterLogError = 1;

// Square kernel of (2 * radius + 1)^2 weights (box for type 1, Gaussian-like
// for type 2) scaled to about 2^fracBits; kernel holds at least 225 entries.
int fGetFixedFilter(int32_t *kernel, int *width, int *height, int *count, int type, int radius, int fracBits);

// Convolves one channel (src and dst point at its byte in the first pixel;
// pixels are step bytes apart) with replicated edges.
struct fKernel {
  const int32_t *weights;  // row-major, width * height of them used
  int width, height;       // taps
  int count;               // entries the array holds
  int fracBits;            // fraction bits of the weights (their sum is about 2^fracBits), at most 12
};
int fConvolveAtCenter_8u(const uint8_t *src, uint8_t *dst, const fKernel &kernel, int bitsPerChannel, int step,
                         int width, int height, int srcStride, int dstStride);

// The loop fConvolveAtCenterBy_8u runs; all give the same bytes. Kernels that
// split into a column and a row of small weights take two short passes
// (SSE2 where the build has it), others the general loop over every tap.
enum class fConvolvePath {
  Fastest,         // what fConvolveAtCenter_8u runs
  General,         // every tap at every pixel
  SeparablePlain,  // the split kernel's passes without vector code
};
int fConvolveAtCenterBy_8u(const uint8_t *src, uint8_t *dst, const fKernel &kernel, int bitsPerChannel, int step,
                           int width, int height, int srcStride, int dstStride, fConvolvePath path);

// RGB to Y, Cb, Cr in bytes 0, 1, 2 of each pixel and back (channelSeq gives
// the positions: 0, 1 RGB, 2 RGBA, 3 BGR, 4 BGRA, 5 ARGB); fracBits 0..16.
// The back conversion writes 0 to the alpha position. src and dst may be one
// buffer. 1 byte a pixel copies; a pixel too small for its sequence is refused.
int fConvertRGBToYCbCr_8u_C3(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                             int width, int height, int srcStride, int dstStride, int fracBits);
int fConvertYCbCrToRGB_8u_C3(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                             int width, int height, int srcStride, int dstStride, int fracBits);

// Filter kernels: blur with a fixed kernel (filterType 1 box, 2 Gaussian-like,
// radius 1..7), then combine each pixel S with its blur b, d = S - b:
//   sharpen       S + amount% of d                       (amount 0..400)
//   unsharp mask  sharpen where |d| >= threshold          (0..256, amount 0..400)
//   blur          S blended toward b by amount%          (amount 0..100)
//   unblur mask   blur where |d| < threshold              (0..256, amount 0..400)
// _8u_C1: bytesPerPixel 1, channelSeq not read. _8u_C3: bytesPerPixel 3 or 4;
// sequence 0 filters the three colour channels, 1..5 the luminance only
// (sequences 2, 4, 5 need 4-byte pixels). The fourth byte of 4-byte pixels
// keeps the source's value. Amount 0 copies width * bytesPerPixel bytes a row.
// src and dst may be one buffer; a separate dst must hold height * dstStride
// bytes (not checked). 1 success, -10 NULL, -2 wrong parameter, -9 no memory.
int PMFSharpen_8u_C1(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                     int width, int height, int srcStride, int dstStride, int filterType, int radius, int amount);
int PMFSharpen_8u_C3(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                     int width, int height, int srcStride, int dstStride, int filterType, int radius, int amount);
int PMFBlur_8u_C1(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width,
                  int height, int srcStride, int dstStride, int filterType, int radius, int amount);
int PMFBlur_8u_C3(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width,
                  int height, int srcStride, int dstStride, int filterType, int radius, int amount);
int PMFUnsharpMask_8u_C1(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                         int width, int height, int srcStride, int dstStride, int filterType, int radius,
                         int threshold, int amount);
int PMFUnsharpMask_8u_C3(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                         int width, int height, int srcStride, int dstStride, int filterType, int radius,
                         int threshold, int amount);
int PMFUnblurMask_8u_C1(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                        int width, int height, int srcStride, int dstStride, int filterType, int radius, int threshold,
                        int amount);
int PMFUnblurMask_8u_C3(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel,
                        int width, int height, int srcStride, int dstStride, int filterType, int radius, int threshold,
                        int amount);

// One plain channel of the blur: out = (sharp * (4096 - weight) + blurred *
// weight + 2048) >> 12 clamped to a byte, weight 0..4096 the blurred value's
// share. vector: SSE2 where the build has it; both give the same bytes.
// out may be sharp.
void fBlendRow_8u(const uint8_t *sharp, const uint8_t *blurred, uint8_t *out, int width, int32_t weight, bool vector);

// Generic forms: the kernel by bytesPerPixel (1, or 3 and 4); -4 for other
// bits or bytes per pixel, or when pointer is given and limit >= width.
int PMFSharpen(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width,
               int height, int srcStride, int dstStride, const void *pointer, int ignored, int limit, int filterType,
               int radius, int amount);
int PMFBlur(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width,
            int height, int srcStride, int dstStride, const void *pointer, int ignored, int limit, int filterType,
            int radius, int amount);
int PMFUnsharpMask(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width,
                   int height, int srcStride, int dstStride, const void *pointer, int ignored, int limit,
                   int filterType, int radius, int threshold, int amount);
int PMFUnblurMask(const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width,
                  int height, int srcStride, int dstStride, const void *pointer, int ignored, int limit,
                  int filterType, int radius, int threshold, int amount);

// Kernel radius of the entries for a resolution pair: 3 up to 200 dpi, then
// one more a 200 dpi step, at most 7.
int fFilterRadius(long lXResolution, long lYResolution);
