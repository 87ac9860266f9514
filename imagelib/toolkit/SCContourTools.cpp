// Workspace statistics, debug drawing, containment lists and the
// point-in-contour test of the contour tracer.
#include <cstdio>
#include <cstring>

#include "core/PMDebug.h"
#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/SCLog.h"
#include "toolkit/SCSketchContour.h"

// Reports on a filled contour workspace, paints it and works out which contours lie inside which.
// scBuildContourNesting narrows the candidates by row and bounding box, lets scPointInContour
// decide, and stores the result as child counts and slices of the shared links array.
// scDrawContours shows those counts, so the nesting has to be built before they mean anything. The
// links point at records inside the workspace's own arrays and go stale once records move or are
// removed.
intptr_t scPrintSketchContour(const SketchContour *ws, char *text, intptr_t size) {
  if (!text || size < 1) return 0;
  char buf[1016];
  // Capacities in KB: a contour item takes 120 bytes, a point or a link 8.
  const long long outerKB = (long long)ws->outerCapacity * 15 / 128, innerKB = (long long)ws->innerCapacity * 15 / 128;
  const long long pointKB = (long long)ws->pointCapacity / 128;
  // Link capacity appears only in this total. Each figure is rounded down on its own, so the lines
  // need not add up to it.
  const long long totalKB = ((long long)(ws->outerCapacity + ws->innerCapacity) * 120 +
                             (long long)(ws->linkCapacity + ws->pointCapacity) * 8) /
                            1024;
  int len = snprintf(buf, sizeof buf,
                     "Outer contour size/capacity: %lld / %lld (%lld KB)\n"
                     "Inner contour size/capacity: %lld / %lld (%lld KB)\n"
                     "Point buffer size/capacity: %lld / %lld (%lld KB)\n"
                     "Total structure capacity: %lld KB",
                     (long long)ws->outerCount, (long long)ws->outerCapacity, outerKB, (long long)ws->innerCount,
                     (long long)ws->innerCapacity, innerKB, (long long)ws->pointCount, (long long)ws->pointCapacity,
                     pointKB, totalKB);
  if (len < 0) len = 0;
  // snprintf returns the length it wanted, which can exceed the buffer; the clamp keeps the copy
  // below inside buf.
  if (len > int(sizeof buf) - 1) len = int(sizeof buf) - 1;
  intptr_t n = len < size - 1 ? len : size - 1;
  std::memcpy(text, buf, size_t(n));
  text[n] = '\0';
  return n;
}

void scDrawContours(uint8_t *rgb, intptr_t width, intptr_t, const SketchContour *ws, uint8_t o0, uint8_t o1,
                    uint8_t o2, uint8_t i0, uint8_t i1, uint8_t i2) {
  auto draw = [&](const SketchContourItem *list, intptr_t count, uint8_t c0, uint8_t c1, uint8_t c2) {
    if (!(c0 | c1 | c2)) return;
    for (intptr_t k = 0; k < count; ++k) {
      const SketchContourItem &it = list[k];
      for (intptr_t i = 0; i < it.pointCount; ++i) {
        uint8_t *px = rgb + (uint64_t(width) * it.points[i].y + it.points[i].x) * 3;
        px[0] = c0;
        px[1] = c1;
        px[2] = c2;
      }
      if (it.pointCount > 0) {
        uint8_t *px = rgb + (uint64_t(width) * it.points[0].y + it.points[0].x) * 3;
        // The first point carries data instead of colour: the low bytes of the child counts, so
        // 300 children show as 44.
        px[0] = uint8_t(it.outerChildCount);
        px[1] = uint8_t(it.innerChildCount);
        px[2] = 255;
      }
    }
  };
  // Outer contours go last and win where both kinds share a pixel.
  draw(ws->inner, ws->innerCount, i0, i1, i2);
  draw(ws->outer, ws->outerCount, o0, o1, o2);
}

// Returns 0 on a contour point, -1 inside and 1 outside, by the parity of crossings. The points
// must form a closed chain of neighbouring pixels, the last next to the first, since a line is
// noticed only when a point lies on it. For the eight-point ring from (0, 0) to (2, 2) and test
// point (1, 1), each of the four counts ends at 1, which is odd, so the result is -1.
int scPointInContour(intptr_t x, intptr_t y, const ContourPoint *pts, intptr_t count) {
  if (count <= 0) return 1;
  intptr_t s = -1;
  for (intptr_t i = 0; i < count; ++i) {
    if (pts[i].x == x && pts[i].y == y) return 0;
    if (s < 0 && pts[i].x != x && pts[i].y != y) s = i;
  }
  if (s < 0) return 1;  // every point lies on one of the two lines through the test point

  // Runs on the vertical line count crossings above and below the point, runs
  // on the horizontal line crossings to the left and right.
  long above = 0, below = 0, leftSide = 0, rightSide = 0;
  bool inV = false, inH = false;
  int sideV = 0, sideH = 0;
  intptr_t runY = 0, runX = 0;
  const ContourPoint *prev = &pts[s];
  // Starting off both lines means no run is open at first, and k == count returns to that point to
  // close the last one.
  for (intptr_t k = 1; k <= count; ++k) {
    const ContourPoint &p = pts[(s + k) % count];
    if (p.x == x) {
      if (!inV) {
        inV = true;
        sideV = prev->x < x ? -1 : 1;
        runY = p.y;
      }
    } else if (inV) {
      inV = false;
      const int side = p.x < x ? -1 : 1;
      // A run left on the side it was entered from only touches the line and is no crossing.
      if (side != sideV) (runY < y ? above : below)++;
    }
    if (p.y == y) {
      if (!inH) {
        inH = true;
        sideH = prev->y < y ? -1 : 1;
        runX = p.x;
      }
    } else if (inH) {
      inH = false;
      const int side = p.y < y ? -1 : 1;
      if (side != sideH) (runX < x ? leftSide : rightSide)++;
    }
    prev = &p;
  }
  return ((above | below | leftSide | rightSide) & 1) ? -1 : 1;
}

long scBuildContourNesting(SketchContour *ws) {
  const intptr_t total = ws->outerCount + ws->innerCount;
  if (total < 1) return 0;
  auto rec = [&](intptr_t i) -> SketchContourItem & { return i < ws->outerCount ? ws->outer[i] : ws->inner[i - ws->outerCount]; };
  intptr_t maxBottom = 0;
  for (intptr_t i = 0; i < total; ++i) {
    if (rec(i).bottom > maxBottom) maxBottom = rec(i).bottom;
    rec(i).outerChildCount = rec(i).innerChildCount = 0;
    rec(i).outerChildren = rec(i).innerChildren = nullptr;
  }
  // Row index sized by the records each row really holds (a row can hold more
  // records than the image is wide: an outer and an inner contour share pixels).
  const uint64_t rows = uint64_t(maxBottom) + 1;
  uint64_t entries = 0;
  for (intptr_t i = 0; i < total; ++i)
    if (rec(i).bottom >= rec(i).top && rec(i).top >= 0) entries += uint64_t(rec(i).bottom - rec(i).top + 1);
  auto *start = toolkit::allocArray<uint64_t>(rows + 1, PM_ALLOC_ZERO);
  auto *index = toolkit::allocArray<intptr_t>(entries ? entries : 1, 0);
  if (!start || !index) {
    toolkit::freeBytes(start);
    toolkit::freeBytes(index);
    SC_ERROR("Error! Allocate memory failed.\n");
    return ERR_LOWMEMORY;
  }
  for (intptr_t i = 0; i < total; ++i)
    if (rec(i).top >= 0)
      for (intptr_t r = rec(i).top; r <= rec(i).bottom; ++r) ++start[r + 1];
  // After the prefix sum, row r owns the entries of index from start[r] up to, but not including,
  // start[r + 1]. Two records on rows 0-1 and 1-2 give start = 0, 1, 3, 4.
  for (uint64_t r = 0; r < rows; ++r) start[r + 1] += start[r];
  {
    uint64_t *fill = toolkit::allocArray<uint64_t>(rows, 0);
    if (!fill) {
      FreeMemory(start);
      FreeMemory(index);
      SC_ERROR("Error! Allocate memory failed.\n");
      return ERR_LOWMEMORY;
    }
    std::memcpy(fill, start, size_t(rows) * sizeof(uint64_t));
    for (intptr_t i = 0; i < total; ++i)
      if (rec(i).top >= 0)
        for (intptr_t r = rec(i).top; r <= rec(i).bottom; ++r) index[fill[r]++] = i;
    FreeMemory(fill);
  }

  // p lies in t when t's box holds p's box and p's first point is inside or on t.
  auto forEachContainer = [&](auto &&fn) {
    for (intptr_t pi = 0; pi < total; ++pi) {
      SketchContourItem &p = rec(pi);
      if (p.pointCount < 1 || p.centerY < 0 || uint64_t(p.centerY) >= rows) continue;
      // A box that holds p's box also covers its centre row, so this one row lists every indexed
      // candidate.
      for (uint64_t e = start[p.centerY]; e < start[p.centerY + 1]; ++e) {
        if (index[e] == pi) continue;
        SketchContourItem &t = rec(index[e]);
        if (t.left <= p.left && p.right <= t.right && t.top <= p.top && p.bottom <= t.bottom &&
            scPointInContour(p.points[0].x, p.points[0].y, t.points, t.pointCount) < 1)
          fn(p, t);
      }
    }
  };
  uint64_t links = 0;
  // The first pass only counts. Containers at every depth count, so three contours one inside
  // another make three links.
  forEachContainer([&](SketchContourItem &p, SketchContourItem &t) {
    (p.kind == SC_KIND_OUTER ? t.outerChildCount : t.innerChildCount)++;
    ++links;
  });
  if (uint64_t(ws->linkCapacity) < links) {
    auto *grown = toolkit::allocArray<SketchContourItem *>(links, 0);
    if (!grown) {
      FreeMemory(start);
      FreeMemory(index);
      SC_ERROR("Error! Allocate memory failed.\n");
      return ERR_LOWMEMORY;
    }
    // Old links need no copying because the second pass writes them all again.
    toolkit::freeBytes(ws->links);
    ws->links = grown;
    ws->linkCapacity = intptr_t(links);
  }
  ws->linkCount = intptr_t(links);
  uint64_t pos = 0;
  for (intptr_t i = 0; i < total; ++i) {
    SketchContourItem &r = rec(i);
    r.outerChildren = ws->links + pos;
    pos += uint64_t(r.outerChildCount);
    r.innerChildren = ws->links + pos;
    pos += uint64_t(r.innerChildCount);
    // The counts restart at zero and serve as write positions in the second pass, which visits the
    // same pairs and so restores them.
    r.outerChildCount = r.innerChildCount = 0;
  }
  forEachContainer([&](SketchContourItem &p, SketchContourItem &t) {
    if (p.kind == SC_KIND_OUTER) t.outerChildren[t.outerChildCount++] = &p;
    else t.innerChildren[t.innerChildCount++] = &p;
  });
  FreeMemory(start);
  FreeMemory(index);
  return 0;
}
