// Pixel access shared by the two line-image traces.
#pragma once
#include <cstdint>

#include "orientation/AOStrokeOps.h"

namespace aoline {

// The line image seen from the scan pixel at (row, column); outside pixels are background.
struct Plane {
  uint8_t *pixel;                              // the line image
  int32_t row, column, width, height, stride;  // scan pixel; size, pixels; bytes a row
  bool inside(int32_t r, int32_t c) const { return r >= 0 && c >= 0 && r < height && c < width; }
  uint8_t *at(int32_t r, int32_t c) const {
    return pixel + (int64_t(r) - row) * stride + (int64_t(c) - column);
  }
  uint8_t get(int32_t r, int32_t c) const { return inside(r, c) ? *at(r, c) : 0; }
  void set(int32_t r, int32_t c, uint8_t v) const {
    if (inside(r, c)) *at(r, c) = v;
  }
  // Start column: with a line pixel below-left and one to the right, the
  // right end of the run of untraced pixels.
  int32_t start() const {
    int32_t c = column;
    if (get(row + 1, column - 1) == AO_LINE_UNTRACED && get(row, column + 1) == AO_LINE_UNTRACED)
      while (c + 1 < width && get(row, c + 1) == AO_LINE_UNTRACED) ++c;
    return c;
  }
};

// Neighbour order of the trace: left, below-left, below, below-right, right.
struct Move {
  int32_t dr, dc;  // row and column step, -1..1
};
constexpr Move kOrder[5] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}};

}  // namespace aoline
