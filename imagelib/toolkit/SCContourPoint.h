// A point of a traced contour: column and row.
#pragma once
#include <cstdint>

struct ContourPoint {
  int32_t x, y;  // column and row, pixels
};
