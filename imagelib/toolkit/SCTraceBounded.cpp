// Single contour trace with every neighbour checked against the image
// bounds, into a point array held by the caller.
#include <cstring>

#include "core/PMDebug.h"
#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGChainCode.h"
#include "toolkit/SCLog.h"
#include "toolkit/SCSketchContour.h"

// Follows the outline from pixel to pixel and returns the number of points, 0 for a background
// start, or an error code. The count is cleared first, so an array can be reused between calls.
intptr_t scTraceContourBounded(intptr_t x, intptr_t y, const uint8_t *image, intptr_t width, intptr_t height,
                               int startDirection, ContourPoint **points, intptr_t *count, intptr_t *capacity,
                               uint8_t grow) {
  if (!points || !count || !capacity) {
    SC_ERROR("Error! NULL buffer pointer.\n");
    return ERR_BADVALUE;
  }
  *count = 0;
  if (!image || x < 0 || y < 0 || x >= width || y >= height) return ERR_BADVALUE;
  auto fg = [&](intptr_t px, intptr_t py) {
    return px >= 0 && py >= 0 && px < width && py < height && image[py * width + px] != 0;
  };
  if (!fg(x, y)) return 0;
  const int first = (startDirection < 0 || startDirection > 7) ? 1 : startDirection;
  if ((first == 1 && fg(x, y - 1)) || (first == 5 && fg(x, y + 1))) return ERR_NOTAVAILABLE;

  auto put = [&](intptr_t px, intptr_t py) -> long {
    if (!*points || *capacity < 1 || *count >= *capacity) {
      if (!grow) {
        SC_WARN("Warning! Points buffer is full.\n");
        return ERR_LOWMEMORY;
      }
      const bool fresh = !*points || *capacity < 1;
      const uint64_t cap = fresh ? uint64_t(SC_POINT_GROWTH) : uint64_t(*capacity) + SC_POINT_GROWTH;
      // The old array is freed only after the copy, so a failed allocation leaves the caller's
      // points and capacity as they were.
      auto *grown = toolkit::allocArray<ContourPoint>(cap, 0);
      if (!grown) {
        SC_ERROR("Error! Allocate memory failed.\n");
        return ERR_LOWMEMORY;
      }
      if (!fresh) {
        std::memcpy(grown, *points, size_t(*count) * sizeof(ContourPoint));
        FreeMemory(*points);
      }
      *points = grown;
      *capacity = intptr_t(cap);
    }
    (*points)[(*count)++] = ContourPoint{int32_t(px), int32_t(py)};
    return 0;
  };

  if (long rc = put(x, y)) return rc;
  int d0 = -1;
  for (int k = 0; k < 8; ++k) {
    const int d = (first + k) & 7;
    if (fg(x + kChainDx[d], y + kChainDy[d])) {
      d0 = d;
      break;
    }
  }
  if (d0 < 0) return 1;
  intptr_t cx = x, cy = y;
  int d = d0;
  for (;;) {
    cx += kChainDx[d];
    cy += kChainDy[d];
    if (long rc = put(cx, cy)) return rc;
    const int s = kChainSearchStart[d];
    int next = s;
    // The search ends on a foreground pixel, since the pixel just left is itself a neighbour.
    for (int k = 0; k < 8; ++k) {
      next = (s + k) & 7;
      if (fg(cx + kChainDx[next], cy + kChainDy[next])) break;
    }
    // Reaching the start is not enough, because a thin shape can pass through it midway; the next
    // step must also equal the first one. Two adjacent pixels A and B are stored as A, B, A and
    // counted as 2.
    if (cx == x && cy == y && next == d0) {
      // The array thus needs room for one point more than is reported: with growth off, an 8-point
      // outline takes a capacity of 9.
      --*count;  // the repeat of the start stays in the array but is not counted
      return *count;
    }
    d = next;
  }
}
