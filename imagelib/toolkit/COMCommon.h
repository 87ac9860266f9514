// Common channel, conversion and nearest-neighbour scaling helpers.
// Results: COM_OK (1), COM_BADPARAM (-2), COM_NOMEMORY (-9); callers test for COM_OK.
#pragma once
#include <cstdint>

enum : int32_t { COM_OK = 1, COM_BADPARAM = -2, COM_NOMEMORY = -9 };

// Byte offsets of red, green, blue and the extra byte inside a pixel.
enum { COM_CH_RED = 0, COM_CH_GREEN = 1, COM_CH_BLUE = 2, COM_CH_EXTRA = 3 };

// Fixed-point nearest-neighbour index table. table points at entry 0 of a block of
// outCount + 2 * pad entries; the pads repeat the first and last entry.
int32_t comGetPosition(int32_t *table, int32_t outRes, int32_t srcRes, int32_t outCount, int32_t srcCount,
                       int32_t pad, int32_t shift);

// Channel offsets of a 1-, 3- or 4-channel pixel for channel sequence lChannelSeq (0..5).
int32_t comGetRGBChannelSequence(int32_t channels, uint32_t lChannelSeq, int32_t offsets[4]);

// Allocation shorthands without zero fill: release comAllocateRetryExt blocks with
// FreeMemory, comAllocateRetry blocks with FreeMemoryInternal.
void *comAllocateRetryExt(void *old, uint32_t size);
void *comAllocateRetry(void *old, uint32_t size);

int32_t comConvertGraytoRGB(const uint8_t *src, uint8_t *dst, int32_t bitsPerChannel, int32_t dstChannels,
                            uint32_t lChannelSeq, int32_t width, int32_t height, int32_t srcStride,
                            int32_t dstStride);

// Gray = (76 R + 150 G + 29 B + 128) >> 8.
int32_t comConvertRGBtoGray(const uint8_t *src, uint8_t *dst, int32_t bitsPerChannel, int32_t srcChannels,
                            uint32_t lChannelSeq, int32_t width, int32_t height, int32_t srcStride,
                            int32_t dstStride);

// Layout of an interleaved image of 8-bit channels.
struct COMImageLayout {
  int32_t channels;     // 1, 3 or 4
  uint32_t channelSeq;  // channel order, as comGetRGBChannelSequence reads it
  int32_t width;        // pixels
  int32_t height;       // lines
  int32_t stride;       // bytes per line
  int32_t resX, resY;   // dots per inch; 0 on an axis maps by pixel counts
};

// Nearest-neighbour scaling of 1-, 3- or 4-channel images into 1- or 3-channel
// images (order 0 or 1).
int32_t comScaleRGB(const uint8_t *src, const COMImageLayout &from, uint8_t *dst, const COMImageLayout &to);
