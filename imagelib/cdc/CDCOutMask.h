// The output mask packed two bits a pixel: outside the source (0),
// background-like (1) and document (255) are all its byte form holds.
#pragma once
#include <cstdint>

inline int64_t cdcPackedMaskStep(int64_t width) { return (width + 3) / 4; }

inline uint8_t cdcPackedMaskAt(const uint8_t *mask, int64_t step, int64_t x, int64_t y) {
  const int code = (mask[y * step + (x >> 2)] >> ((x & 3) * 2)) & 3;
  return code == 2 ? 255 : uint8_t(code);
}

inline void cdcPackedMaskPut(uint8_t *mask, int64_t step, int64_t x, int64_t y, uint8_t value) {
  uint8_t &b = mask[y * step + (x >> 2)];
  const int shift = int(x & 3) * 2, code = value == 255 ? 2 : (value == 1 ? 1 : 0);
  b = uint8_t((b & ~(3 << shift)) | (code << shift));
}
