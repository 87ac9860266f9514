// Image operations of the structure toolkit: bilevel <-> two-value gray
// conversions for form lines removal, and small image and point operations.
#pragma once
#include <cstdint>

#include "formlines/QLTypes.h"

// Expands a bilevel image (MSB first) into dst, one byte per pixel: 128 for a
// set bit, 0 for a clear one. dst's block comes by its mode (1 tracked, 2
// AllocateMemory, else dst->data as it is). keepPolarity 0 inverts src first.
int32_t QLBWTo2ValueGray(int32_t pool, QLImage *src, QLImage *dst, int32_t dstBytesPerLine, int32_t keepPolarity);

// Packs an 8-bit image into bilevel rows: bit 0 where low <= v <= high, else 1.
// mode 1: dst is a uint8_t** (allocated when *dst is NULL; key 2 = untracked);
// modes 2 and 4: dst is a block of dstSize bytes (-13 when short).
int32_t QLGrayToBW_V2(int32_t pool, const uint8_t *src, int32_t width, int32_t height, uint16_t srcBytesPerLine,
                      uint16_t dstBytesPerLine, uint8_t low, uint8_t high, void *dst, int32_t dstSize, int32_t mode,
                      QLOwnerKey key);
