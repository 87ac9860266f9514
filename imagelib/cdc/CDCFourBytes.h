// A pixel's first four bytes as one int, read without an alignment or
// aliasing assumption: the vector paths' lane of one pixel.
#pragma once
#include <cstdint>
#include <cstring>

inline int cdcFirstFourBytes(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return int(v);
}
