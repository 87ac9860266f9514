// The drop-colour engine of the automatic colour dropout: the distance of
// each pixel from the planes through the paper colour and the drop colours
// (facing the keep colour), mapped to gray between two histogram limits.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

namespace acd {

struct DropColorEntry {
  uint8_t R, G, B;                      // the colour, levels 0-255
  uint8_t C1, C2;  // custom list only
  int32_t ratio;   // C1 x 100 / C2, custom list only
  int32_t cls;     // 2 neutral, 3 red, 4 green, 5 blue, 6 other, 0 ignored
};

constexpr int kEngineColours = 6;

// Bilevel rows cover every pixel of the page (the last byte padded).
inline uint32_t BilevelRowBytes(uint32_t pixels) { return uint32_t((uint64_t(pixels) + 7) / 8); }

// The limits the engine found (tests).
struct DropLimits {
  int cap = 0, min = 0, max = 0, planes = 0;  // distance cap, lower and upper limit (distance units), planes used
};

// What one run of the engine drops and keeps.
struct DropRequest {
  int32_t channel;             // the caller's colour filter; 5 makes the bilevel result by the map
  const uint8_t *map;          // region map of the page, or null
  int32_t marker;              // map value whose pixels keep their green sample (gray output)
  const DropColorEntry *list;  // drop colours
  int32_t count;               // entries of list, 1..6
  int32_t paper[3];            // RGB
  int32_t keep[3];             // RGB of the colour the planes face
  uint32_t s;                  // gray output darkens by 2 s + 1 levels
};

// 0; ERR_NOTSUPPORT for a count of 0 or above 6; ERR_LOWMEMORY; 1 when no
// drop colour differs from the paper (nothing written).
long DoDropColor(const uint8_t *src, int32_t pixels, int32_t lines, uint16_t resolution, const DropRequest &req,
                 uint8_t **pOut, NIDATA *pNi, long *pStatus, DropLimits *limits = nullptr);

}  // namespace acd
