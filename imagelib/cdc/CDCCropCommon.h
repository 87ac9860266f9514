// Shared pieces of the side croppings: bounded edge-plane reads and the
// fixed-point tilt of a line along the skew.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"

namespace cdccrop {

inline int Rnd(double x) { return int(x + 0.5); }
inline int Trunc(double x) { return int(x); }

struct Edges {
  const uint8_t *p;  // the edge plane, or null
  int step, w, h;    // bytes a row; pixels, rows
  uint8_t At(int x, int y) const {
    return (p && x >= 0 && y >= 0 && x < w && y < h) ? p[int64_t(y) * step + x] : uint8_t(0);
  }
};

// Offset of the tilted line at distance d from its pivot, shift s fraction bits.
struct Tilt {
  int64_t step;  // offset a unit of distance, s fraction bits
  int s;         // fraction bits
  Tilt(double tan, int shift) : step(int64_t((double(int64_t(1) << shift)) * tan + 0.5)), s(shift) {}
  int operator()(int64_t d) const { return int(((int64_t(1) << (s - 1)) + d * step) >> s); }
};

}  // namespace cdccrop
