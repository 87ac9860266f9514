// Bilevel <-> two-value gray conversions: form lines removal works on one
// byte per pixel so that it can write its marks into the pixels.
#include <cstring>

#include "structure/QLImageProcess.h"
#include "structure/QLLog.h"
#include "structure/QLMemory.h"
#include "core/PMMemory.h"

namespace {

// Eight output bytes of one bilevel byte, MSB first.
struct ExpandTable {
  // Turns one lookup into eight pixels: 0xA0 gives 128, 0, 128 and then five zeros.
  uint8_t bytes[256][8];                // per byte: 8 output bytes, 0 or 128 (MSB first)
  ExpandTable() {
    for (int v = 0; v < 256; ++v)
      for (int b = 0; b < 8; ++b) bytes[v][b] = (v & (0x80 >> b)) ? 128 : 0;
  }
};
const ExpandTable kExpand;

}  // namespace

// Expands each bit to a byte, 128 for a set bit and 0 for a clear one. With keepPolarity 0 the
// bits of the source image are inverted in place and stay so after the return, so the source must
// be writable and a later reader sees the inverted image.
int32_t QLBWTo2ValueGray(int32_t pool, QLImage *src, QLImage *dst, int32_t dstBytesPerLine, int32_t keepPolarity) {
  QLLOG(" QLBWTo2ValueGray ==> In\n");
  // A bilevel row needs its width rounded up to whole bytes: 10 pixels take 2.
  if (!src || !dst || src->width < 0 || src->height < 0 || dstBytesPerLine < src->width ||
      (src->height > 0 && (!src->data || src->bytesPerLine < (int64_t(src->width) + 7) / 8))) {
    QLLOG(" Return ERROR (QL_PARAERROR)!\n");
    QLLOG(" QLBWTo2ValueGray <== Out\n");
    return QL_PARAERROR;
  }
  const int32_t width = src->width, height = src->height;
  // The header is filled before the size check and the allocation, so a failing call can leave it
  // changed.
  dst->bitsPerPixel = 8;
  dst->bytesPerLine = dstBytesPerLine;
  dst->width = width;
  dst->height = height;
  dst->xResolution = src->xResolution;
  dst->yResolution = src->yResolution;
  const uint64_t size = uint64_t(dstBytesPerLine) * uint64_t(height);
  if (size > UINT32_MAX) {
    QLLOG(" Return ERROR (QL_PARAERROR)!\n");
    QLLOG(" QLBWTo2ValueGray <== Out\n");
    return QL_PARAERROR;
  }
  // In modes other than these two dst->data is used as given and must hold dstBytesPerLine *
  // height bytes.
  if (dst->mode == QL_MODE_TRACKED)
    dst->data = static_cast<uint8_t *>(QLAllocate(pool, dst->data, uint32_t(size ? size : 1), 0, dst->owner));
  else if (dst->mode == QL_MODE_HEAP)
    dst->data = static_cast<uint8_t *>(AllocateMemory(dst->data, uint32_t(size ? size : 1), 0));
  if (!dst->data) {
    QLLOG(" Return ERROR (QL_LOWMEMORY)!\n");
    QLLOG(" QLBWTo2ValueGray <== Out\n");
    return QL_LOWMEMORY;
  }
  // Clears the padding between the width and the stride, which the loops below do not write.
  memset(dst->data, 0, size);
  const int32_t whole = width / 8, rest = width % 8;
  const int32_t used = whole + (rest ? 1 : 0);
  if (keepPolarity == 0)
    for (int32_t y = 0; y < height; ++y) {
      uint8_t *row = src->data + int64_t(y) * src->bytesPerLine;
      // The last partial byte is inverted whole, including its unused bits; the expansion reads
      // only the first rest bits.
      for (int32_t i = 0; i < used; ++i) row[i] = uint8_t(~row[i]);
    }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *in = src->data + int64_t(y) * src->bytesPerLine;
    uint8_t *out = dst->data + int64_t(y) * dstBytesPerLine;
    for (int32_t i = 0; i < whole; ++i, out += 8) memcpy(out, kExpand.bytes[in[i]], 8);
    // Copies just the remaining pixels, so a stride equal to the width is not overrun: width 10
    // copies 8 bytes and then 2.
    if (rest) memcpy(out, kExpand.bytes[in[whole]], size_t(rest));
  }
  QLLOG(" QLBWTo2ValueGray <== Out(Success)\n");
  return QL_SUCCESS;
}

// Packs gray pixels into bits: a value from range.low to range.high, both included, becomes 0 and
// any other becomes 1. The 16-bit source stride limits the width to 65535.
int32_t QLGrayToBW_V2(int32_t pool, const uint8_t *src, int32_t width, int32_t height, uint16_t srcBytesPerLine,
                      uint16_t dstBytesPerLine, QLValueRange range, const QLOutputBlock &output, QLOwnerKey key) {
  QLLOG(" QLGrayToBW_V2 ==> In\n");
  if (!output.dst || width < 0 || height < 0 || srcBytesPerLine < width || dstBytesPerLine < (width + 7) / 8 ||
      (height > 0 && width > 0 && !src))
    return QL_PARAERROR;
  const uint64_t size = uint64_t(dstBytesPerLine) * uint64_t(height);
  if (size > UINT32_MAX) return QL_PARAERROR;
  uint8_t *out;
  // In mode 1 dst is the address of a block pointer. A block already there is used as it is and
  // must hold size bytes; output.size is not consulted.
  if (output.mode == 1) {
    auto **slot = static_cast<uint8_t **>(output.dst);
    if (!*slot) {
      void *p = key == QL_KEY_UNTRACKED ? AllocateMemory(nullptr, uint32_t(size ? size : 1), 0)
                                        : QLAllocate(pool, nullptr, uint32_t(size ? size : 1), 0, key);
      if (!p) return QL_LOWMEMORY;
      *slot = static_cast<uint8_t *>(p);
    }
    out = *slot;
  } else if (output.mode == 2 || output.mode == 4) {
    // In modes 2 and 4 dst is the block itself, and its stated size must suffice.
    if (output.size < 0 || uint64_t(output.size) < size) return QL_TOOSMALL;
    out = static_cast<uint8_t *>(output.dst);
  } else {
    return QL_PARAERROR;
  }
  // Leaves the padding bytes of each row at 1 bits, the value for out of range.
  memset(out, 0xFF, size);
  bool inRange[256];
  for (int v = 0; v < 256; ++v) inRange[v] = v >= range.low && v <= range.high;
  const int32_t whole = width / 8, rest = width % 8;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *in = src + int64_t(y) * srcBytesPerLine;
    uint8_t *row = out + int64_t(y) * dstBytesPerLine;
    for (int32_t i = 0; i < whole; ++i, in += 8) {
      unsigned clear = 0;
      // Collects the in-range pixels as 1 bits, leftmost pixel highest, and inverts at the end:
      // hits at pixels 0 and 7 give 0x81, stored as 0x7E.
      for (int b = 0; b < 8; ++b) clear |= unsigned(inRange[in[b]]) << (7 - b);
      row[i] = uint8_t(~clear);
    }
    if (rest) {
      unsigned clear = 0;
      // Unused low bits stay 0 here and so become 1: two in-range pixels give 0xC0, stored as
      // 0x3F.
      for (int b = 0; b < rest; ++b) clear |= unsigned(inRange[in[b]]) << (7 - b);
      row[whole] = uint8_t(~clear);
    }
  }
  QLLOG(" QLGrayToBW_V2 <== Out\n");
  return QL_SUCCESS;
}
