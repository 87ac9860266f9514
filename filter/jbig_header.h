// The JBIG image header (BIH) that begins an image entity: its size, the
// offsets of its fields and the reader of its big-endian words.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kBihSize = 20;
constexpr size_t kBihPlanesAt = 2;
constexpr size_t kBihWidthAt = 4;
constexpr size_t kBihHeightAt = 8;
constexpr size_t kBihStripeRowsAt = 12;  // rows of a stripe
constexpr size_t kBihOptionsAt = 19;

// The four bytes at p, most significant first.
inline uint32_t GetBE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
