/*
 * Turns a plate pattern text into the bytes of one side. The same parser backs the validity check
 * and the renderer, which computes each byte from its position alone.
 */
#include "plate.h"

#include <algorithm>
#include <cstdio>

namespace qvemu {
namespace {

struct Pattern {
  enum { Flat, Gradient, Framed } kind = Flat;
  int v[3] = {0, 0, 0};
};

bool parsePattern(const std::string& s, Pattern* p) {
  if (s == "gradient") {
    p->kind = Pattern::Gradient;
    return true;
  }
  const char* rest = nullptr;
  if (s.rfind("flat:", 0) == 0) {
    p->kind = Pattern::Flat;
    rest = s.c_str() + 5;
  } else if (s.rfind("framed:", 0) == 0) {
    p->kind = Pattern::Framed;
    rest = s.c_str() + 7;
  } else {
    return false;
  }
  // The trailing %c catches leftovers: "10,20,30x" converts four items and is refused, as is
  // "10,20" with two.
  char tail = 0;
  int n = std::sscanf(rest, "%d,%d,%d%c", &p->v[0], &p->v[1], &p->v[2], &tail);
  if (n == 1) {
    int one = 0;
    // A lone number is scanned again, since "200x" also stops at one item above; here it gives
    // two.
    if (std::sscanf(rest, "%d%c", &one, &tail) != 1) return false;
    p->v[1] = p->v[2] = p->v[0];
  } else if (n != 3) {
    return false;
  }
  for (int v : p->v)
    if (v < 0 || v > 255) return false;
  return true;
}

}  // namespace

bool valid_plate_pattern(const std::string& text) {
  Pattern p;
  return parsePattern(text, &p);
}

Bytes plate_side(const std::string& pattern, const PlateLayout& l, uint64_t bytes) {
  Pattern p;
  // A failed parse may leave values half filled, so reset to flat 0.
  if (!parsePattern(pattern, &p)) p = Pattern{};
  Bytes out(size_t(bytes), 0);
  uint64_t line = l.line_bytes ? l.line_bytes : bytes;
  uint64_t pixel = uint64_t(l.channels) * uint64_t(l.sample_bytes);
  uint32_t w = l.pixels;
  for (uint64_t i = 0; i < bytes; ++i) {
    uint64_t o = i % line;
    int c = 0;
    uint32_t x = 0;
    if (pixel && w) {
      // Pixels as the sensor reads them: the channels of a pixel side by side.
      c = int((o / uint64_t(l.sample_bytes)) % uint64_t(l.channels));
      // Bytes past the last pixel repeat its column.
      x = uint32_t(std::min<uint64_t>(o / pixel, w - 1));
    }
    int v = p.v[c];
    // With w = 5 the columns read 0, 63, 127, 191, 255.
    if (p.kind == Pattern::Gradient) v = w > 1 ? int(uint64_t(x) * 255 / (w - 1)) : 0;
    // Framed: the middle half holds the value, the outer quarters its opposite.
    if (p.kind == Pattern::Framed && !(x >= w / 4 && x < w - w / 4)) v = 255 - v;
    out[size_t(i)] = uint8_t(v);
  }
  return out;
}

}  // namespace qvemu
