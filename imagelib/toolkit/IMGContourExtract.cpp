// Contour extraction: marks the selected pixels in a bordered work copy,
// follows every outer and hole boundary and keeps the contours as two linked
// lists of pool nodes. The point array starts at four points per marked
// pixel and grows (rebasing the contours) should a trace need more.
#include <cstring>
#include <initializer_list>

#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGChainCode.h"
#include "toolkit/IMGContourPool.h"

// Turns directions into index steps within a row-major plane. For stride 10 they are -11, -10, -9,
// 1, 11, 10, 9 and -1. They hold for that stride alone, so a plane of another width needs a new
// table.
void imgNeighbourOffsets(int32_t stride, int32_t off[8]) {
  for (int d = 0; d < 8; ++d) off[d] = kChainDy[d] * stride + kChainDx[d];
}

// Inverse of the direction tables. A step that is not to one of the eight neighbours, such as (0,
// 0) or (2, 0), gives 8.
int imgDirectionCode(int dx, int dy) {
  for (int d = 0; d < 8; ++d)
    if (kChainDx[d] == dx && kChainDy[d] == dy) return d;
  return 8;
}

// Follows one boundary from marked pixel to marked pixel, searching clockwise at each, and returns
// the number of points or -1 when out is full. A closed path also writes the start once more after
// the counted points, so capacity must allow for one extra. Neighbours are read without bounds
// checks; the marks therefore need a border of unmarked cells.
int32_t imgTraceContour(int32_t x, int32_t y, int startDirection, uint8_t *marks, int32_t stride,
                        const int32_t off[8], ContourPoint *out, int64_t capacity) {
  int64_t n = 0;
  auto put = [&](int32_t px, int32_t py) {
    if (n >= capacity) return false;
    out[n++] = ContourPoint{px, py};
    return true;
  };
  if (!put(x, y)) return -1;
  const int64_t start = int64_t(y) * stride + x;
  const int first = (startDirection < 0 || startDirection > 7) ? 1 : startDirection;
  int d0 = -1;
  for (int k = 0; k < 8; ++k) {
    const int d = (first + k) & 7;
    uint8_t &m = marks[start + off[d]];
    // The flag is set on background cells too. imgExtractContours uses it to tell background
    // already met by a trace from an undiscovered hole.
    m |= IMG_MARK_SEEN;
    if (m & IMG_MARK_MASK) {
      d0 = d;
      break;
    }
  }
  // No marked neighbour: an isolated pixel is a contour of one point.
  if (d0 < 0) return 1;

  int64_t cur = start;
  int32_t cx = x, cy = y;
  int d = d0;
  for (;;) {
    cur += off[d];
    cx += kChainDx[d];
    cy += kChainDy[d];
    if (!put(cx, cy)) return -1;
    // The search restarts behind the direction of travel rather than at a fixed neighbour, which
    // keeps the trace on the same side of the boundary. After a move right (3) it begins at the
    // upper right (2).
    const int s = kChainSearchStart[d];
    // Being back at the start is not enough, since a pixel joining two arms is passed more than
    // once. The trace ends when the next move would also repeat the first. For two pixels side by
    // side it goes right, then left, finds right again and returns 2.
    if (cur == start) {
      int next = s;
      for (int k = 0; k < 8; ++k) {
        next = (s + k) & 7;
        if (marks[cur + off[next]] & IMG_MARK_MASK) break;
      }
      if (next == d0) return int32_t(n - 1);  // the repeat of the start lies beyond the count
    }
    int next = s;
    for (int k = 0; k < 8; ++k) {
      next = (s + k) & 7;
      uint8_t &m = marks[cur + off[next]];
      m |= IMG_MARK_SEEN;
      if (m & IMG_MARK_MASK) break;
    }
    d = next;
  }
}

// Either part is optional: sizes of zero or less leave that array NULL, and imgExtractContours
// allocates what it finds too small.
long imgInitContourSet(imgContourSet *set, int32_t pointCapacity, int32_t width, int32_t height) {
  std::memset(set, 0, sizeof *set);
  imgPoolInit(&set->pool, IMG_CONTOUR_POOL_BLOCK);
  if (pointCapacity > 0) {
    set->points = toolkit::allocArray<ContourPoint>(uint64_t(pointCapacity), 0);
    if (!set->points) return ERR_LOWMEMORY;
    set->pointCapacity = pointCapacity;
  }
  if (width > 0 && height > 0) {
    // One extra cell on each side forms the border the tracer relies on: a 3 x 2 picture takes 5 x
    // 4 marks.
    const uint64_t mw = uint64_t(width) + 2, mh = uint64_t(height) + 2;
    set->marks = static_cast<uint8_t *>(toolkit::allocBytes(mw * mh, PM_ALLOC_ZERO));
    if (!set->marks || mw > INT32_MAX || mh > INT32_MAX) {
      toolkit::freeBytes(set->marks);
      toolkit::freeBytes(set->points);
      // Puts the set back to its empty state so that no freed pointer remains in it.
      std::memset(set, 0, sizeof *set);
      imgPoolInit(&set->pool, IMG_CONTOUR_POOL_BLOCK);
      return ERR_LOWMEMORY;
    }
    set->marksWidth = int32_t(mw);
    set->marksHeight = int32_t(mh);
  }
  return ERR_SUCCESS;
}

long imgFreeContourSet(imgContourSet *set) {
  toolkit::freeBytes(set->points);
  toolkit::freeBytes(set->marks);
  imgPoolFree(&set->pool);
  // Clears the pointers and counts, so the set no longer refers to released memory.
  std::memset(set, 0, sizeof *set);
  return 0;
}

// Appends a contour to the outer or the hole list, so each list keeps the order of discovery. The
// points are referenced, not copied, and remain the property of the set's array. Any kind other
// than IMG_CONTOUR_OUTER is filed as a hole.
long imgAddContour(ContourPoint *points, int32_t count, int32_t kind, imgContourSet *set) {
  auto *c = static_cast<imgContour *>(imgPoolAlloc(&set->pool, int32_t(sizeof(imgContour))));
  if (!c) return ERR_LOWMEMORY;
  std::memset(c, 0, sizeof *c);
  c->points = points;
  c->pointCount = count;
  const bool outer = kind == IMG_CONTOUR_OUTER;
  c->kind = outer ? IMG_CONTOUR_OUTER : IMG_CONTOUR_HOLE;
  // References to the head and tail pointers let one piece of code update either list.
  imgContour *&first = outer ? set->outerFirst : set->innerFirst;
  imgContour *&last = outer ? set->outerLast : set->innerLast;
  c->prev = last;
  if (last) last->next = c;
  else first = c;
  last = c;
  ++(outer ? set->outerCount : set->innerCount);
  return ERR_SUCCESS;
}

// Unlinks the node and hands it back to the pool. Its points stay in the array and pointCount is
// unchanged, so other contours keep their positions.
void imgRemoveContour(imgContour *c, imgContourSet *set) {
  if (!c) return;
  const bool outer = c->kind == IMG_CONTOUR_OUTER;
  imgContour *&first = outer ? set->outerFirst : set->innerFirst;
  imgContour *&last = outer ? set->outerLast : set->innerLast;
  if (c->prev) c->prev->next = c->next;
  else first = c->next;
  if (c->next) c->next->prev = c->prev;
  else last = c->prev;
  --(outer ? set->outerCount : set->innerCount);
  // Comes last because the links of c are needed above.
  imgPoolRelease(&set->pool, c);
}

namespace {

// Replaces the point array by one of `capacity` points, moving every contour along.
bool growContourPoints(imgContourSet *set, uint64_t capacity) {
  if (capacity > INT32_MAX) return false;
  auto *grown = toolkit::allocArray<ContourPoint>(capacity, 0);
  if (!grown) return false;
  ContourPoint *old = set->points;
  if (old) {
    // Copies just the points of finished contours; those of an unfinished trace are dropped, as
    // the trace is run again.
    std::memcpy(grown, old, size_t(set->pointCount) * sizeof(ContourPoint));
    // The contours hold pointers into the old array, so their positions must be worked out before
    // it is freed.
    for (imgContour *c = set->outerFirst; c; c = c->next) c->points = grown + (c->points - old);
    for (imgContour *c = set->innerFirst; c; c = c->next) c->points = grown + (c->points - old);
    FreeMemory(old);
  }
  set->points = grown;
  set->pointCapacity = int32_t(capacity);
  return true;
}

// Traces from (x, y) into the free part of the point array and keeps the result as a contour.
long traceAndAdd(imgContourSet *set, int32_t x, int32_t y, int dir, int32_t stride, const int32_t off[8],
                 int32_t kind) {
  for (;;) {
    const int64_t room = int64_t(set->pointCapacity) - set->pointCount;
    const int32_t n = room > 0 ? imgTraceContour(x, y, dir, set->marks, stride, off, set->points + set->pointCount, room)
                               : -1;
    // The count excludes the repeated start, so the next contour overwrites that slot.
    if (n >= 0) {
      if (imgAddContour(set->points + set->pointCount, n, kind, set) != ERR_SUCCESS) return ERR_LOWMEMORY;
      set->pointCount += n;
      return ERR_SUCCESS;
    }
    // A trace can visit a pixel several times; make room and trace again (the path does not change).
    const uint64_t cap = uint64_t(set->pointCapacity) * 2 + 65536;
    if (!growContourPoints(set, cap)) return ERR_LOWMEMORY;
  }
}

}  // namespace

// Rebuilds the set from a picture of one byte per pixel and drops its previous contours. A nonzero
// selector picks pixels sharing any bit with it; selector 0 picks pixels equal to 0.
long imgExtractContours(const uint8_t *pixels, int32_t width, int32_t height, uint8_t selector, imgContourSet *set) {
  if (width <= 0 || height <= 0) return ERR_BADVALUE;
  const uint64_t mw = uint64_t(width) + 2, mh = uint64_t(height) + 2, cells = mw * mh;
  if (mw > INT32_MAX || mh > INT32_MAX) return ERR_LOWMEMORY;
  // A mark plane with enough cells is reused whatever its shape. The stride below therefore comes
  // from the current width and not from marksWidth.
  if (uint64_t(set->marksWidth) * uint64_t(set->marksHeight) < cells || !set->marks) {
    auto *marks = static_cast<uint8_t *>(toolkit::allocBytes(cells, PM_ALLOC_ZERO));
    if (!marks) return ERR_LOWMEMORY;
    toolkit::freeBytes(set->marks);
    set->marks = marks;
    set->marksWidth = int32_t(mw);
    set->marksHeight = int32_t(mh);
  } else {
    std::memset(set->marks, 0, size_t(cells));
  }
  const int64_t stride = int64_t(mw);
  uint64_t marked = 0;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t *row = pixels + y * width;
    // Skips the border row and column, so picture pixel (0, 0) lands at marks (1, 1).
    uint8_t *m = set->marks + (y + 1) * stride + 1;
    for (int64_t x = 0; x < width; ++x) {
      const bool in = selector ? (row[x] & selector) != 0 : row[x] == 0;
      if (in) {
        m[x] = IMG_MARK_MASK;
        ++marked;
      }
    }
  }
  if (uint64_t(set->pointCapacity) < marked * 4) {
    if (marked * 4 > INT32_MAX) return ERR_LOWMEMORY;
    auto *points = toolkit::allocArray<ContourPoint>(marked * 4, 0);
    if (!points) return ERR_LOWMEMORY;
    toolkit::freeBytes(set->points);
    set->points = points;
    set->pointCapacity = int32_t(marked * 4);
  }
  // The old contours refer to the previous points and pool nodes, so the lists are emptied before
  // the pool is reset.
  set->outerFirst = set->outerLast = set->innerFirst = set->innerLast = nullptr;
  set->outerCount = set->innerCount = 0;
  set->pointCount = 0;
  imgPoolReset(&set->pool);
  // A set cleared by imgFreeContourSet has block size 0 and gets the default before nodes are
  // requested.
  if (set->pool.blockSize < 1) set->pool.blockSize = IMG_CONTOUR_POOL_BLOCK;

  int32_t off[8];
  imgNeighbourOffsets(int32_t(stride), off);
  uint8_t *marks = set->marks;
  for (int32_t y = 1; y <= height; ++y) {
    for (int32_t x = 1; x <= width; ++x) {
      const int64_t p = y * stride + x;
      if (!(marks[p] & IMG_MARK_MASK)) continue;
      // A marked pixel that no trace has met, with background above it, starts a new outer
      // boundary; the search begins upward. This must precede the hole test, because the outer
      // trace flags the background around the shape, which would otherwise pass for a hole.
      if (!(marks[p] & IMG_MARK_SEEN) && !(marks[p - stride] & IMG_MARK_MASK)) {
        if (traceAndAdd(set, x, y, 1, int32_t(stride), off, IMG_CONTOUR_OUTER) != ERR_SUCCESS) return ERR_LOWMEMORY;
      }
      // Background below that no trace has touched belongs to a new hole. In a 3 x 3 ring the
      // outer trace never probes the centre, so the top middle pixel starts the hole, searching
      // downward first.
      if (!(marks[p + stride] & (IMG_MARK_MASK | IMG_MARK_SEEN))) {
        if (traceAndAdd(set, x, y, 5, int32_t(stride), off, IMG_CONTOUR_HOLE) != ERR_SUCCESS) return ERR_LOWMEMORY;
      }
    }
  }
  // Removes the border offset. This waits for the last trace, since tracing works in mark
  // coordinates, and one pass over the shared array shifts each point once.
  for (int32_t i = 0; i < set->pointCount; ++i) {
    --set->points[i].x;
    --set->points[i].y;
  }
  return ERR_SUCCESS;
}

// The edges are inclusive, so a single pixel has width and height 1. Centres round down: left 2
// and right 5 give 3. A contour without points keeps its fields as they were.
void imgContourBoxes(imgContourSet *set) {
  for (imgContour *list : {set->outerFirst, set->innerFirst}) {
    for (imgContour *c = list; c; c = c->next) {
      if (c->pointCount < 1) continue;
      int32_t l = c->points[0].x, r = l, t = c->points[0].y, b = t;
      for (int32_t i = 1; i < c->pointCount; ++i) {
        const ContourPoint &p = c->points[i];
        if (p.x < l) l = p.x;
        if (p.x > r) r = p.x;
        if (p.y < t) t = p.y;
        if (p.y > b) b = p.y;
      }
      c->left = l;
      c->right = r;
      c->top = t;
      c->bottom = b;
      c->centerX = (l + r) >> 1;
      c->centerY = (t + b) >> 1;
      c->width = r - l + 1;
      c->height = b - t + 1;
    }
  }
}

// Expects packed rows of three bytes per pixel and points in picture coordinates. The height is
// not used and nothing is clipped, so the contours must come from a picture of this size.
void imgPaintContours(uint8_t *rgb, int32_t width, int32_t, uint8_t oR, uint8_t oG, uint8_t oB, uint8_t hR,
                      uint8_t hG, uint8_t hB, imgContourSet *set) {
  auto paint = [&](imgContour *list, uint8_t r, uint8_t g, uint8_t b) {
    for (imgContour *c = list; c; c = c->next)
      for (int32_t i = 0; i < c->pointCount; ++i) {
        uint8_t *px = rgb + (int64_t(c->points[i].y) * width + c->points[i].x) * 3;
        // Colours are combined with OR, so a pixel on both an outer and a hole contour shows both,
        // and a zero component leaves its channel alone.
        px[0] |= r;
        px[1] |= g;
        px[2] |= b;
      }
  };
  paint(set->outerFirst, oR, oG, oB);
  paint(set->innerFirst, hR, hG, hB);
}
