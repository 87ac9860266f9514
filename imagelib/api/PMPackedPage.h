// Packed copy of a page whose rows are padded, for modules that take no row
// length and read rows (Pixel x BitsPerPixel + 7) / 8 bytes apart.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/PMMemory.h"
#include "core/Pixmend.h"

struct PMPackedPage {
  uint8_t *data = nullptr;              // the packed page; freed with the object
  PMPackedPage() = default;
  PMPackedPage(const PMPackedPage &) = delete;
  PMPackedPage &operator=(const PMPackedPage &) = delete;
  ~PMPackedPage() {
    if (data) FreeMemory(data);
  }
  bool make(const uint8_t *src, uint64_t row, uint64_t stride, uint64_t lines) {
    if (data) FreeMemory(data);
    data = static_cast<uint8_t *>(AllocateMemory64(nullptr, row * lines, 0));
    if (!data) return false;
    for (uint64_t y = 0; y < lines; ++y) std::memcpy(data + y * row, src + y * stride, row);
    return true;
  }
};
