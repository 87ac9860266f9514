// Image operations of the structure toolkit: bilevel <-> two-value gray
// conversions for form lines removal, and small image and point operations.
#pragma once
#include <cstdint>

#include "structure/QLTypes.h"

// Expands a bilevel image (MSB first) into dst, one byte per pixel: 128 for a
// set bit, 0 for a clear one. dst's block comes by its mode (1 tracked, 2
// AllocateMemory, else dst->data as it is). keepPolarity 0 inverts src first.
int32_t QLBWTo2ValueGray(int32_t pool, QLImage *src, QLImage *dst, int32_t dstBytesPerLine, int32_t keepPolarity);

// Gray levels low..high, both included.
struct QLValueRange {
  uint8_t low, high;                    // gray levels 0-255
};

// Where a conversion writes: mode 1, dst is a uint8_t** (allocated when *dst
// is NULL; key 2 = untracked); modes 2 and 4, dst is a block of size bytes.
struct QLOutputBlock {
  void *dst;                            // where the output goes (see above)
  int32_t size;  // bytes
  int32_t mode;                         // 1, 2 or 4 as above
};

// Packs an 8-bit image into bilevel rows: bit 0 where the value lies in
// range, else 1. -13 when the caller's block is short.
int32_t QLGrayToBW_V2(int32_t pool, const uint8_t *src, int32_t width, int32_t height, uint16_t srcBytesPerLine,
                      uint16_t dstBytesPerLine, QLValueRange range, const QLOutputBlock &output, QLOwnerKey key);

// Output buffers below: when *out is NULL the operation allocates width x
// height bytes (bilevel: bytes per line x height), zero-filled, tracked under
// key (key 2: AllocateMemory); otherwise *out must be large enough.

// Turns count points by degrees into (x, y) double pairs at *rotated.
int32_t QLRotatePoints(int32_t pool, const ContourPoint *points, int32_t count, double **rotated, QLOwnerKey key,
                       double degrees);
// Marks pixels whose masked size x size window (borders: a fixed neighbourhood) holds a value in [low, high].
int32_t QLDilateRange(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                      QLValueRange range, int32_t mark, const int32_t *mask, int32_t maskSize, QLOwnerKey key);
// Twin of QLDilateRange marking 255 where a value lies outside [low, high].
int32_t QLErodeRange(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height, uint8_t low,
                     uint8_t high, const int32_t *mask, int32_t maskSize, QLOwnerKey key);
// Bit 1 where low <= v <= high, MSB first; *bytesPerLine = (width + 7) / 8.
int32_t QLGrayRangeToBW(int32_t pool, uint8_t **out, int32_t *bytesPerLine, const uint8_t *image, int32_t width,
                        int32_t height, int32_t low, int32_t high, QLOwnerKey key);

int32_t QLCrossGradientRange(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                             int32_t low, int32_t high, QLOwnerKey key);
int32_t QLCrossGradient(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                        int32_t threshold, QLOwnerKey key);
int32_t QLSobelEdges(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                     int16_t threshold, QLOwnerKey key);
// k: a 3 x 3 kernel (row-major) for one direction; its transpose serves the other.
int32_t QLKernelEdges3x3(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                         const int16_t k[9], int16_t threshold, int32_t factor, QLOwnerKey key);
int32_t QLKernelEdges2x2(int32_t pool, const uint8_t *image, uint8_t **out, int32_t width, int32_t height,
                         const int16_t k[4], int16_t threshold, int32_t factor, QLOwnerKey key);
// Set bit -> 128,128,128; clear bit -> 0,0,0. flag 0 inverts src first.
int32_t QLBWToRGB(int32_t pool, QLImage *src, QLImage *dst, int32_t dstBytesPerLine, int32_t flag);
int32_t QLThresholdToValues(uint8_t *buffer, int32_t count, int16_t threshold, uint8_t lowValue, uint8_t highValue);
// kind 1: *counts (1024 bytes) allocated when NULL and added to; 2 and 4: the caller's, cleared first.
int32_t QLHistogram256(int32_t pool, const uint8_t *block, int32_t count, int32_t **counts, int32_t countsBytes,
                       int32_t kind, QLOwnerKey key);
// Relative weights of the three bytes of a pixel (none negative, not all 0).
struct QLRGBWeights {
  int32_t first, second, third;         // weights of byte 0, 1 and 2
};
// Weighted gray, rounded; kind 1: *out allocated when NULL; 2 and 4: the caller's *outSize bytes.
int32_t QLRGBToGrayWeighted(int32_t pool, const uint8_t *rgb, int32_t width, int32_t height, QLRGBWeights weights,
                            uint8_t **out, int32_t *outSize, int32_t kind, QLOwnerKey key);
// Thins the 0-valued pixels against 255; *out from AllocateMemory when NULL.
int32_t QLThin(const uint8_t *image, int32_t width, int32_t height, uint8_t **out);
// kind bit 0: per-column counts, bit 1: per-row counts of low <= v <= high.
int32_t QLProjectRange(int32_t pool, const uint8_t *image, int32_t width, int32_t height, int32_t low, int32_t high,
                       int32_t kind, int32_t **columns, int32_t **rows, QLOwnerKey key);
