// The page both sides of the toolkit's scaling benchmark work on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolkitbench {

constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi
constexpr int kOutWidth = 827, kOutHeight = 1169;  // what convert -resize 33.333% makes of it

// A page-like picture: paper white, text-like strokes, a photo gradient.
inline std::vector<uint8_t> MakePage(int channels) {
  std::vector<uint8_t> page(static_cast<size_t>(kWidth) * kHeight * channels);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const bool photo = x > 1200 && x < 2200 && y > 2000 && y < 3000;
      const bool ink = !photo && ((y / 12) % 5 == 0) && ((x / 7) % 3 != 0) && ((seed >> 28) != 0);
      for (int c = 0; c < channels; ++c) {
        int v = photo ? (x * (c + 1) + y * (3 - c)) & 0xFF : ink ? 30 + c * 10 : 240 + static_cast<int>((seed >> (8 + c)) & 7);
        page[(static_cast<size_t>(y) * kWidth + x) * channels + c] = static_cast<uint8_t>(v);
      }
    }
  }
  return page;
}

}  // namespace toolkitbench
