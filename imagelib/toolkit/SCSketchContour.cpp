// Contour tracing workspace, the tracer and the two scanning drivers.
//
// The drivers clear the image's outermost rows and columns for the duration
// of the scan (saving them in the mark buffer, which is otherwise 1 for
// every traced pixel), so the tracer needs no bounds tests. Every point
// written is checked against the point array's capacity.
#include "toolkit/SCSketchContour.h"

#include <cstring>

#include "core/PMDebug.h"
#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGChainCode.h"
#include "toolkit/SCLog.h"

namespace {

// Traces the borders of nonzero regions in an 8-bit image and collects them as records over one
// shared point array. The drivers walk the image row by row; at a suitable edge pixel
// scTraceContourGrow writes points behind the committed ones, scGetContourBounds measures them,
// and scAddContour commits them by adding a record and advancing pointCount. A contour the filter
// rejects is never committed. A workspace goes through scInitSketchContour first and
// scFreeSketchContour last.
void offsetsFor(intptr_t w, intptr_t off[8]) {
  for (int d = 0; d < 8; ++d) off[d] = kChainDy[d] * w + kChainDx[d];
}

// Grows the point array by SC_POINT_GROWTH, keeping `used` points and moving
// every record's point pointer to the same index in the new array.
long growSketchPoints(SketchContour *ws, intptr_t used) {
  const uint64_t cap = uint64_t(ws->pointCapacity) + SC_POINT_GROWTH;
  auto *grown = toolkit::allocArray<ContourPoint>(cap, 0);
  if (!grown) {
    SC_ERROR("Error! Allocate memory failed.\n");
    return ERR_LOWMEMORY;
  }
  ContourPoint *old = ws->points;
  if (old) {
    // The used points include those of a trace still in progress, which pointCount does not cover
    // yet.
    std::memcpy(grown, old, size_t(used) * sizeof(ContourPoint));
    // Records point straight into the array, so each keeps its offset: old + 40 becomes grown +
    // 40.
    for (intptr_t i = 0; i < ws->outerCount; ++i) ws->outer[i].points = grown + (ws->outer[i].points - old);
    for (intptr_t i = 0; i < ws->innerCount; ++i) ws->inner[i].points = grown + (ws->inner[i].points - old);
    FreeMemory(old);
  }
  ws->points = grown;
  ws->pointCapacity = intptr_t(cap);
  return ERR_SUCCESS;
}

}  // namespace

// Overwrites the old contents without freeing them, so a workspace in use must go through
// scFreeSketchContour first. A capacity of zero allocates nothing; that array then appears on
// first use if growing is allowed.
long scInitSketchContour(SketchContour *ws, intptr_t pointCapacity, intptr_t outerCapacity, intptr_t innerCapacity) {
  std::memset(ws, 0, sizeof *ws);
  bool ok = true;
  if (pointCapacity > 0) {
    ws->points = toolkit::allocArray<ContourPoint>(uint64_t(pointCapacity), 0);
    ws->pointCapacity = ws->points ? pointCapacity : 0;
    ok = ok && ws->points;
  }
  if (outerCapacity > 0) {
    ws->outer = toolkit::allocArray<SketchContourItem>(uint64_t(outerCapacity), 0);
    ws->outerCapacity = ws->outer ? outerCapacity : 0;
    ok = ok && ws->outer;
  }
  if (innerCapacity > 0) {
    ws->inner = toolkit::allocArray<SketchContourItem>(uint64_t(innerCapacity), 0);
    ws->innerCapacity = ws->inner ? innerCapacity : 0;
    ok = ok && ws->inner;
  }
  if (!ok) {
    SC_ERROR("Error! Allocate memory failed.\n");
    scFreeSketchContour(ws);
    std::memset(ws, 0, sizeof *ws);
    return ERR_LOWMEMORY;
  }
  return ERR_SUCCESS;
}

// Clears the pointers, but counts and capacities keep their values, so scInitSketchContour has to
// run before the workspace is used again.
long scFreeSketchContour(SketchContour *ws) {
  toolkit::freeBytes(ws->points);
  toolkit::freeBytes(ws->outer);
  toolkit::freeBytes(ws->inner);
  toolkit::freeBytes(ws->links);
  ws->points = nullptr;
  ws->outer = nullptr;
  ws->inner = nullptr;
  ws->links = nullptr;
  return 0;
}

// Keeps the buffers for the next image. New traces overwrite the old points, so earlier records
// must no longer be read.
long scResetSketchContour(SketchContour *ws) {
  ws->pointCount = 0;
  ws->outerCount = 0;
  ws->innerCount = 0;
  ws->linkCount = 0;
  return 0;
}

// Follows one contour from (x, y) until it closes and returns its number of points, or a negative
// code. The points go behind the first pointCount ones but pointCount itself stays, so the caller
// must pass them to scAddContour to keep them. Two adjacent pixels a and b give a, b, a; the last
// is dropped and the result is 2.
intptr_t scTraceContourGrow(intptr_t x, intptr_t y, const uint8_t *image, intptr_t width, uint8_t *marks,
                            const intptr_t *off, int startDirection, uint8_t grow, SketchContour *ws) {
  const intptr_t base = ws->pointCount;
  intptr_t n = 0;
  auto put = [&](intptr_t px, intptr_t py) -> long {
    // The closing repeat of the start takes a slot too, so a contour of two or more points needs
    // one slot more than its length.
    if (base + n >= ws->pointCapacity) {
      if (!grow) {
        SC_WARN("Warning! #3921 Buffer is full.\n");
        return -1;
      }
      long rc = growSketchPoints(ws, base + n);
      if (rc != ERR_SUCCESS) return rc;
    }
    ws->points[base + n] = ContourPoint{int32_t(px), int32_t(py)};
    ++n;
    return 0;
  };
  const intptr_t start = y * width + x;
  if (long rc = put(x, y)) return rc;
  marks[start] = 1;
  const int first = (startDirection < 0 || startDirection > 7) ? 1 : startDirection;
  int d0 = -1;
  for (int k = 0; k < 8; ++k) {
    const int d = (first + k) & 7;
    if (image[start + off[d]]) {
      d0 = d;
      break;
    }
  }
  if (d0 < 0) return 1;  // isolated pixel

  intptr_t cur = start, cx = x, cy = y;
  int d = d0;
  for (;;) {
    cur += off[d];
    cx += kChainDx[d];
    cy += kChainDy[d];
    if (long rc = put(cx, cy)) return rc;
    marks[cur] = 1;
    const int s = kChainSearchStart[d];
    int next = s;
    for (int k = 0; k < 8; ++k) {
      next = (s + k) & 7;
      if (image[cur + off[next]]) break;  // the pixel just left is foreground, so one is found
    }
    // Being back at the start is not enough: a contour can pass through that pixel more than once,
    // and it is closed only when it would also leave in the first direction again.
    if (cur == start && next == d0) return n - 1;  // the repeat of the start is not counted
    d = next;
  }
}

void scGetContourBounds(const ContourPoint *p, intptr_t count, intptr_t *left, intptr_t *right, intptr_t *top,
                        intptr_t *bottom) {
  if (count <= 0) return;
  intptr_t l = p[0].x, r = p[0].x, t = p[0].y, b = p[0].y;
  for (intptr_t i = 1; i < count; ++i) {
    if (p[i].x < l) l = p[i].x;
    if (p[i].x > r) r = p[i].x;
    if (p[i].y < t) t = p[i].y;
    if (p[i].y > b) b = p[i].y;
  }
  *left = l;
  *right = r;
  *top = t;
  *bottom = b;
}

// Records a contour whose points already sit at ws->points + pointCount; advancing pointCount at
// the end is what protects them from the next trace. Returns -1 when the list is full and may not
// grow.
long scAddContour(ContourPoint *points, intptr_t count, intptr_t left, intptr_t right, intptr_t top, intptr_t bottom,
                  int kind, uint8_t grow, SketchContour *ws) {
  const bool outer = kind == SC_KIND_OUTER;
  SketchContourItem *&list = outer ? ws->outer : ws->inner;
  intptr_t &n = outer ? ws->outerCount : ws->innerCount;
  intptr_t &cap = outer ? ws->outerCapacity : ws->innerCapacity;
  if (n >= cap) {
    if (!grow) {
      if (outer) SC_WARN("Warning! #3145 Buffer is full.\n");
      else SC_WARN("Warning! #3146 Buffer is full.\n");
      return -1;
    }
    const uint64_t newCap = uint64_t(cap) + SC_RECORD_GROWTH;
    auto *grown = toolkit::allocArray<SketchContourItem>(newCap, 0);
    if (!grown) {
      SC_ERROR("Error! Allocate memory failed.\n");
      return ERR_LOWMEMORY;
    }
    if (list) {
      std::memcpy(grown, list, size_t(n) * sizeof(SketchContourItem));
      FreeMemory(list);
    }
    list = grown;
    cap = intptr_t(newCap);
  }
  SketchContourItem &it = list[n++];
  std::memset(&it, 0, sizeof it);
  it.kind = outer ? SC_KIND_OUTER : SC_KIND_INNER;
  it.points = points;
  it.pointCount = count;
  it.left = left;
  it.right = right;
  it.top = top;
  it.bottom = bottom;
  // Columns 2 to 5 give centre 3, rounded down, and width 4.
  it.centerX = (left + right) >> 1;
  it.centerY = (top + bottom) >> 1;
  it.width = right - left + 1;
  it.height = bottom - top + 1;
  ws->pointCount += count;
  return 0;
}

// A given item overrides index and must belong to the list that kind selects. The last record
// moves into the gap, so order is lost and a loop by index must look at the same index again. The
// points stay in the array and pointCount does not change.
long scRemoveContour(int kind, intptr_t index, SketchContourItem *item, SketchContour *ws) {
  const bool outer = kind == SC_KIND_OUTER;
  SketchContourItem *list = outer ? ws->outer : ws->inner;
  intptr_t &n = outer ? ws->outerCount : ws->innerCount;
  if (item) index = item - list;
  if (!list || index < 0 || index >= n) return ERR_BADVALUE;
  if (index != n - 1) list[index] = list[n - 1];
  --n;
  return 0;
}

namespace {

// Which limits of the filtered driver are on; a limit that cannot be used is off.
struct Filter {
  const SketchContourFilter &lim;                                           // the caller's limits
  bool points, outerW, outerH, innerW, innerH, rows, cols, exRows, exCols;  // which limits are on (flags)

  // A zeroed range is off, since its max is below 1.
  static bool on(const SketchContourRange &r) { return !(r.max < r.min || r.max < 1); }
  // Both ends are inclusive in keep, yet a span of a single row or column counts as off.
  static bool on(intptr_t first, intptr_t last, intptr_t size) { return !(last < 0 || first >= size || first >= last); }

  Filter(const SketchContourFilter &limits, intptr_t width, intptr_t height)
      : lim(limits),
        points(on(limits.points)),
        outerW(on(limits.outerWidth)),
        outerH(on(limits.outerHeight)),
        innerW(on(limits.innerWidth)),
        innerH(on(limits.innerHeight)),
        rows(on(limits.within.top, limits.within.bottom, height)),
        cols(on(limits.within.left, limits.within.right, width)),
        exRows(on(limits.exclude.top, limits.exclude.bottom, height)),
        exCols(on(limits.exclude.left, limits.exclude.right, width)) {}

  bool keep(intptr_t n, intptr_t l, intptr_t r, intptr_t t, intptr_t b, bool outer) const {
    if (points && (n < lim.points.min || n > lim.points.max)) return false;
    if (cols && !(lim.within.left <= l && r <= lim.within.right)) return false;
    if (rows && !(lim.within.top <= t && b <= lim.within.bottom)) return false;
    const SketchContourBox &ex = lim.exclude;
    // Only a contour wholly inside the exclusion box is dropped; one that crosses its edge stays.
    // All four edges are compared even when one axis alone is on.
    if ((exRows || exCols) && ex.left <= l && r <= ex.right && ex.top <= t && b <= ex.bottom) return false;
    const intptr_t w = r - l + 1, h = b - t + 1;
    const bool wOn = outer ? outerW : innerW, hOn = outer ? outerH : innerH;
    const SketchContourRange &width = outer ? lim.outerWidth : lim.innerWidth;
    const SketchContourRange &height = outer ? lim.outerHeight : lim.innerHeight;
    // Width and height are each checked when their limit is on.
    if (wOn && (w < width.min || w > width.max)) return false;
    if (hOn && (h < height.min || h > height.max)) return false;
    return true;
  }
};

// Shared scan of both drivers; filter NULL keeps every contour.
long scan(uint8_t *image, intptr_t width, intptr_t height, uint8_t grow, SketchContour *ws, const Filter *filter) {
  if (!image || !ws || width < 3 || height < 3) return ERR_BADVALUE;
  const uint64_t total = uint64_t(width) * uint64_t(height);
  if (total > uint64_t(INT32_MAX)) return ERR_BADVALUE;  // point coordinates and offsets stay in range
  auto *marks = static_cast<uint8_t *>(toolkit::allocBytes(total, PM_ALLOC_ZERO));
  if (!marks) {
    SC_ERROR("Error! Allocate memory failed.\n");
    return ERR_LOWMEMORY;
  }
  const intptr_t w = width, h = height, last = (h - 1) * w;
  // Save the border into the mark buffer and clear it in the image.
  for (intptr_t x = 0; x < w; ++x) {
    marks[x] = image[x];
    marks[last + x] = image[last + x];
    image[x] = image[last + x] = 0;
  }
  // Corners are skipped because the loop above has already saved and cleared them; saving again
  // would store zeros.
  for (intptr_t y = 1; y < h - 1; ++y) {
    marks[y * w] = image[y * w];
    marks[y * w + w - 1] = image[y * w + w - 1];
    image[y * w] = image[y * w + w - 1] = 0;
  }
  intptr_t off[8];
  offsetsFor(w, off);

  long rc = 0;
  for (intptr_t p = w + 1; p < last && rc == 0; ++p) {
    if (!image[p]) continue;
    const intptr_t x = p % w, y = p / w;
    for (int pass = 0; pass < 2 && rc == 0; ++pass) {
      const bool fromAbove = pass == 0;
      // A start needs background above in the first pass, below in the second. A marked pixel
      // starts nothing, so a trace from the first pass rules out the second for the same pixel.
      if (image[fromAbove ? p - w : p + w] || marks[p]) continue;
      const intptr_t n = scTraceContourGrow(x, y, image, w, marks, off, fromAbove ? 1 : 5, grow, ws);
      if (n < 0) {
        if (filter) {
          if (fromAbove) SC_ERROR("Error! #3659 Stop at (%d, %d)\n", int(x), int(y));
          else SC_ERROR("Error! #3795 Stop at (%d, %d)\n", int(x), int(y));
        } else {
          if (fromAbove) SC_ERROR("Error! #3658 Stop at (%d, %d)\n", int(x), int(y));
          else SC_ERROR("Error! #4119 Stop at (%d, %d)\n", int(x), int(y));
        }
        // Leaving through rc rather than returning lets the border be restored and marks be freed.
        rc = long(n);
        break;
      }
      // Read after the trace, because growing may have moved ws->points.
      ContourPoint *pts = ws->points + ws->pointCount;
      intptr_t l = x, r = x, t = y, b = y;
      scGetContourBounds(pts, n, &l, &r, &t, &b);
      // An outer contour starts from above at its own top row. In a block from (1, 1) to (5, 5)
      // with a hole at (3, 3), the outer one starts at (1, 1); the hole's starts at (3, 2), found
      // from below, and is inner.
      const int kind = (fromAbove && y == t) ? SC_KIND_OUTER : SC_KIND_INNER;
      if (filter) {
        // The next trace reuses the point slots of a rejected contour, while its marks stay and
        // keep those pixels from starting another trace.
        if (filter->keep(n, l, r, t, b, kind == SC_KIND_OUTER)) scAddContour(pts, n, l, r, t, b, kind, grow, ws);
        continue;
      }
      const long added = scAddContour(pts, n, l, r, t, b, kind, grow, ws);
      if (added < 0) {
        if (fromAbove) SC_ERROR("Error! #2758 Stop at (%d, %d)\n", int(x), int(y));
        else SC_ERROR("Error! #6592 Stop at (%d, %d)\n", int(x), int(y));
        rc = added;
      }
    }
  }

  // The tracer marks foreground pixels only and the border was cleared, so these bytes still hold
  // the saved values.
  for (intptr_t x = 0; x < w; ++x) {
    image[x] = marks[x];
    image[last + x] = marks[last + x];
  }
  for (intptr_t y = 1; y < h - 1; ++y) {
    image[y * w] = marks[y * w];
    image[y * w + w - 1] = marks[y * w + w - 1];
  }
  FreeMemory(marks);
  return rc;
}

}  // namespace

// New contours are added to what ws already holds; call scResetSketchContour first to start
// afresh. The image must be writable, and nothing else may use it until the scan returns.
long scSketchContour(uint8_t *image, intptr_t width, intptr_t height, uint8_t grow, SketchContour *ws) {
  return scan(image, width, height, grow, ws, nullptr);
}

long scSketchContourFiltered(uint8_t *image, intptr_t width, intptr_t height, uint8_t grow, SketchContour *ws,
                             const SketchContourFilter &limits) {
  const Filter f(limits, width, height);
  return scan(image, width, height, grow, ws, &f);
}
