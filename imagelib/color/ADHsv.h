// Colour measures shared by the colour dropout, keep and detection workers:
// degree-percent HSV, the 1536-step HSV of the custom dropout, the hue window
// of a drop colour, the level table and the source pixel walk.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/Pixmend.h"

namespace adrop {

struct HsvPercent {
  int h = 0;  // degrees, 0..360 (360 only from truncation, the same hue as 0)
  int s = 0;  // percent
  int v = 0;  // percent
};

// Integer HSV in degrees and percent, truncating divisions.
HsvPercent DegreePercent(int r, int g, int b);

// Gray value (3R + 6G + B) / 10.
inline int GrayOf(int r, int g, int b) { return (3 * r + 6 * g + b) / 10; }

// The drop colour's hue window: a hue is inside when its distance to the
// drop hue on the hue circle is at most the tolerance.
struct HueWindow {
  int center = 0;                       // drop hue, degrees
  int tolerance = 0;                    // degrees
  bool Contains(int h) const {
    int d = h - center;
    if (d < 0) d = -d;
    d %= 360;
    if (d > 180) d = 360 - d;
    return d <= tolerance;
  }
};

// Level table: i < L stretches to 255 * i / L, L and above are white.
void BuildLevelTable(uint8_t table[256], int level);

// Which channel byte a pure drop colour keeps: 0 R, 1 G, 2 B; -1 when the
// pure-colour rule does not apply (not S = V = 100 with tolerance 0, or a hue
// other than 0, 120, 240).
int PureChannel(const HsvPercent &drop, int tolerance);

// The source pixel walk: 3 or 4 bytes a pixel, ARGB skips its first byte.
struct PixelWalk {
  uint64_t bpp = 3;                     // bytes per source pixel
  uint64_t offset = 0;   // byte of R within a pixel
  uint64_t perLine = 0;  // whole source pixels a line
  uint64_t stride = 0;                  // bytes from one line to the next
  explicit PixelWalk(const NIINIMAGE &in);
};

// Runs fn(pixel) -> byte over width x lines output values; positions past the
// source's pixels are white.
template <typename Fn>
void Walk(const uint8_t *src, uint8_t *dst, const NIINIMAGE &in, uint64_t width, uint64_t lines, Fn fn) {
  const PixelWalk w(in);
  const uint64_t take = width < w.perLine ? width : w.perLine;
  for (uint64_t y = 0; y < lines; ++y) {
    const uint8_t *p = src + y * w.stride + w.offset;
    uint8_t *o = dst + y * width;
    for (uint64_t x = 0; x < take; ++x, p += w.bpp) o[x] = fn(p);
    if (take < width) memset(o + take, 255, width - take);
  }
}

// 1536-step HSV (custom dropout).
void RGB2HSV(int r, int g, int b, int *h, int *s, int *v);

struct HsvRange {
  uint16_t wHueStart = 0, wHueEnd = 0;  // hue window, 1536 steps a turn (end < start wraps)
  uint8_t bySatStart = 0, bySatEnd = 0, byValueStart = 0, byValueEnd = 0;  // saturation and value windows, 0-255
  bool Contains(int h, int s, int v) const;
};
void GetDropHSVRange(int r, int g, int b, int tolerance, HsvRange *range);

}  // namespace adrop

extern "C" {
// Degree-percent HSV; three equal channels give H = S = 0, V = 100 B / 255.
void RGB2HSVPercent(long r, long g, long b, long *h, long *s, long *v);
}
