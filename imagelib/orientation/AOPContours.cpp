// Block binarization into the 600 x 600 buffer and boundary tracing.
#include <cstring>

#include "orientation/AOModule.h"

// The neighbours run clockwise from the upper left, for a line length of 600. kDx and kDy use the
// same order and must change with it, since the tracer moves its position and its coordinates by
// one index. The opposite of direction d is (d + 4) & 7.
const int32_t kAONeighbourOffsets[8] = {-601, -600, -599, 1, 601, 600, 599, -1};

namespace {
// Indexed by the direction that looks back at the pixel just left, gives the direction to try
// first, one or two steps clockwise. After a move right (3) the way back is 7, and the search
// starts upwards at 1.
const int32_t kRestart[8] = {1, 3, 3, 5, 5, 7, 7, 1};
const int32_t kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
const int32_t kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
// A boundary in the buffer is never longer than this; the bound only keeps a
// damaged buffer from looping.
const int64_t kMaxSteps = 8LL * AO_BUF * AO_BUF;
}  // namespace

// Returns 3 before touching the buffer when the histogram shows too little contrast, so the buffer
// then still holds the previous content.
int32_t AOPBinarizeBlock(const AOPPage &page, int32_t factor, const AOPRect &block, const AOPForeground &ink,
                         const int32_t *histogram, uint8_t *buffer) {
  int64_t fg = 0, bg = 0;
  for (int v = 0; v < 256; ++v) {
    const bool isFg = ink.invert ? (v <= ink.low || v >= ink.high) : (ink.low < v && v < ink.high);
    (isFg ? fg : bg) += histogram[v];
  }
  if (fg <= 9 || bg <= 9) return 3;
  // Inverted ink starts with a full buffer and clears the pixels within the bounds, so one test
  // below serves both cases. With bounds 100 and 200 inverted, gray 150 becomes 0 and gray 100
  // stays 255.
  std::memset(buffer, ink.invert ? 255 : 0, AO_BUF * AO_BUF);
  const uint8_t mark = ink.invert ? 0 : 255;
  const int32_t l = std::max(block.left, 0), t = std::max(block.top, 0);
  // A remainder smaller than factor is dropped: 601 page pixels at factor 2 give 300 columns.
  const int32_t cols = std::min((std::min(block.right, page.width - 1) - l + 1) / factor, AO_BUF);
  const int32_t rows = std::min((std::min(block.bottom, page.height - 1) - t + 1) / factor, AO_BUF);
  const int32_t bpp = page.colourCode == 2 ? 1 : page.colourCode == 4 ? 3 : 4;
  const int32_t off = page.colourCode == 16 ? 1 : 0;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t *row = page.image + static_cast<int64_t>(t + r * factor) * page.bytesPerLine;
    uint8_t *out = buffer + r * AO_BUF;
    for (int32_t k = 0; k < cols; ++k) {
      const int32_t x = l + k * factor;
      bool isFg;
      if (page.colourCode == 1) {
        // The leftmost pixel sits in the high bit and a 0 bit is ink: x = 10 reads bit 5 of byte
        // 1.
        isFg = ((row[x >> 3] >> (7 - (x & 7))) & 1) == 0;
      } else {
        const uint8_t *p = row + static_cast<int64_t>(x) * bpp + off;
        // The weights sum to 32, so white stays 255 after the division.
        const int32_t g = bpp == 1 ? p[0] : (10 * p[0] + 19 * p[1] + 3 * p[2]) / 32;
        isFg = ink.low < g && g < ink.high;
      }
      if (isFg) out[k] = mark;
    }
  }
  // The tracer looks at all eight neighbours without a bounds check. A cleared frame keeps it
  // within rows and columns 1 to 598; an inverted block would otherwise leave the frame set.
  std::memset(buffer, 0, AO_BUF);
  std::memset(buffer + (AO_BUF - 1) * AO_BUF, 0, AO_BUF);
  for (int32_t r = 0; r < AO_BUF; ++r) buffer[r * AO_BUF] = buffer[r * AO_BUF + AO_BUF - 1] = 0;
  return 0;
}

// Follows one boundary clockwise and returns its point count. A closed contour repeats its start
// as the last point, so two adjacent pixels give 3; a lone pixel gives 1. Points go behind
// pool->count, which is left unchanged: the caller claims them by advancing it. startDirection
// must lead the search from the background side, 0 for a pixel with background above and 4 for one
// with background below.
int32_t AOPTraceContour(int32_t x, int32_t y, const uint8_t *buffer, int32_t startDirection,
                        const int32_t *neighbourOffsets, uint8_t *marks, AOPPointPool *pool) {
  // Points past the longest kept contour or the pool's end are walked and
  // marked but not stored: such a contour is dropped by its length.
  const int32_t room = std::max(0, std::min(AO_MAX_TRACE + 1, pool->capacity - pool->count));
  ContourPoint *out = pool->points + pool->count;
  int32_t n = 0;
  auto put = [&](int32_t px, int32_t py) {
    if (n < room) out[n] = ContourPoint{px, py};
    ++n;
  };
  int32_t pos = y * AO_BUF + x;
  const int32_t first = pos;
  put(x, y);
  marks[pos] = 1;
  int32_t f = -1;
  for (int k = 1; k <= 8; ++k) {
    const int32_t d = (startDirection + k) & 7;
    if (buffer[pos + neighbourOffsets[d]]) {
      f = d;
      break;
    }
  }
  if (f < 0) return 1;
  int32_t s = kRestart[startDirection];
  for (int64_t steps = 0; steps < kMaxSteps; ++steps) {
    int32_t d = s;
    for (int k = 0; k < 8 && !buffer[pos + neighbourOffsets[d]]; ++k) d = (d + 1) & 7;
    pos += neighbourOffsets[d];
    x += kDx[d];
    y += kDy[d];
    put(x, y);
    marks[pos] = 1;
    s = kRestart[(d + 4) & 7];
    if (pos == first) {
      // Returning to the start is not enough, because a thin shape can pass it more than once. At
      // the top of an inverted V one pixel wide, the walk first comes back from the right leg and
      // must still go down the left. It ends when the next move would repeat the first one, f.
      int32_t e = s;
      for (int k = 0; k < 8 && !buffer[pos + neighbourOffsets[e]]; ++k) e = (e + 1) & 7;
      if (e == f) break;
    }
  }
  return n;
}

namespace {

void bounds(AOPContour &c) {
  c.minX = c.maxX = c.points[0].x;
  c.minY = c.maxY = c.points[0].y;
  for (int32_t i = 1; i < c.count; ++i) {
    c.minX = std::min(c.minX, c.points[i].x);
    c.maxX = std::max(c.maxX, c.points[i].x);
    c.minY = std::min(c.minY, c.points[i].y);
    c.maxY = std::max(c.maxY, c.points[i].y);
  }
  c.centreX = (c.minX + c.maxX) / 2;
  c.centreY = (c.minY + c.maxY) / 2;
  c.width = c.maxX - c.minX + 1;
  c.height = c.maxY - c.minY + 1;
}

struct Area {
  bool on;                   // flag: the area rule applies
  int32_t incl[4], excl[4];  // included and excluded box, buffer pixels
  // A contour must lie wholly within the included box and must not share even an edge pixel with
  // the excluded box.
  bool accepts(const AOPContour &c) const {
    if (!on) return true;
    if (c.minX < incl[0] || c.maxX > incl[2] || c.minY < incl[1] || c.maxY > incl[3]) return false;
    return excl[2] < c.minX || c.maxX < excl[0] || excl[3] < c.minY || c.maxY < excl[1];
  }
};

// Claims the points of the trace just made, or leaves pool->count alone so that the next trace
// overwrites them. The list entry points into the pool, so it is valid until the pool is reset.
bool keep(int32_t n, AOPPointPool *pool, AOPContourList *list, const Area &area, int32_t startRow, bool outerTrace,
          AOPContourList *outer) {
  if (n < 6 || n > AO_MAX_TRACE || pool->count + n > pool->capacity) return false;
  AOPContour c{};
  c.points = pool->points + pool->count;
  c.count = n;
  bounds(c);
  // A trace begun below background is an outline if its start row is its topmost row. If it climbs
  // higher, the start lay on the lower edge of a hole, and the contour goes to the inner list.
  if (outerTrace) list = c.minY == startRow ? outer : list;
  if (list->count >= list->capacity || !area.accepts(c)) return false;
  list->items[list->count++] = c;
  pool->count += n;
  return true;
}

int32_t extract(const uint8_t *buf, const int32_t *offs, uint8_t *marks, const Area &area, AOPPointPool *pool,
                AOPContourList *outer, AOPContourList *inner) {
  for (int32_t y = 1; y <= AO_BUF - 2; ++y)
    for (int32_t x = 1; x <= AO_BUF - 2; ++x) {
      const int32_t pos = y * AO_BUF + x;
      if (!buf[pos] || marks[pos]) continue;
      if (!buf[pos - AO_BUF]) {
        const int32_t n = AOPTraceContour(x, y, buf, 0, offs, marks, pool);
        keep(n, pool, inner, area, y, true, outer);
      }
      // Tracing marks its start pixel, so this test is reached unmarked just by pixels with ink
      // above them. Once the inner list is full, no more holes are traced from here.
      if (!marks[pos] && !buf[pos + AO_BUF] && inner->count < inner->capacity) {
        const int32_t n = AOPTraceContour(x, y, buf, 4, offs, marks, pool);
        keep(n, pool, inner, area, y, false, outer);
      }
    }
  return 0;
}

}  // namespace

int32_t AOPExtractContours(const uint8_t *buffer, const int32_t *neighbourOffsets, uint8_t *marks,
                           AOPPointPool *pool, AOPContourList *outer, AOPContourList *inner) {
  const Area area{false, {}, {}};
  return extract(buffer, neighbourOffsets, marks, area, pool, outer, inner);
}

int32_t AOPExtractContoursInArea(const uint8_t *buffer, const int32_t *neighbourOffsets, uint8_t *marks, int32_t left,
                                 int32_t top, int32_t factor, const AOPAreas &areas, AOPPointPool *pool,
                                 AOPContourList *outer, AOPContourList *inner) {
  Area area{true, {}, {}};
  for (int i = 0; i < 4; ++i) {
    // Even entries are left and right, odd ones top and bottom. With the block at left 1200 and
    // factor 2, page column 1500 becomes buffer column 150.
    const int32_t origin = (i & 1) ? top : left;
    area.incl[i] = (areas.incl[i] - origin) / factor;
    area.excl[i] = (areas.excl[i] - origin) / factor;
  }
  return extract(buffer, neighbourOffsets, marks, area, pool, outer, inner);
}
