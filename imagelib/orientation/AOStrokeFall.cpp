// Stroke builder, last phases: falling traces with their end checks, and the
// counts of strokes by zone and border.
#include <algorithm>
#include <cstring>
#include <memory>

#include "orientation/AOStroke.h"

namespace {

// M does no range check, whereas Ink treats everything outside the image as paper.
struct Geo {
  const uint8_t *image;         // word image, 0 ink
  uint8_t *work;                // the work planes, rows x stride bytes each
  int32_t width, rows, stride;  // pixels, pixels, bytes a row
  size_t Plane() const { return size_t(rows) * size_t(stride); }
  uint8_t *P(int p) const { return work + size_t(p) * Plane(); }
  bool Inside(int32_t r, int32_t c) const { return r >= 0 && r < rows && c >= 0 && c < width; }
  bool Ink(int32_t r, int32_t c) const { return Inside(r, c) && image[size_t(r) * size_t(stride) + size_t(c)] == 0; }
  uint8_t &M(int p, int32_t r, int32_t c) const { return P(p)[size_t(r) * size_t(stride) + size_t(c)]; }
};

// Walk to the tip beyond an end; false when it left the image at the top or left.
template <typename Step>
bool Walk(const Geo &g, int32_t &r, int32_t &c, Step step) {
  // step moves the point by one pixel and returns false when no move fits, which is the normal,
  // successful end. Each step given here moves steadily in one direction, so the loop ends.
  for (;;) {
    if (r >= g.rows || c >= g.width) return r > 0 && c > 0;
    if (r < 1 || c < 1) return false;
    if (!step(r, c)) return true;
  }
}

// Places the window for StrokeEndCheck around a tip. h and w are offsets to the last row and
// column. The upper end gets b columns to the left and 2b to the right, the lower end 3b to the
// left and b to the right.
void EndWindow(const Geo &g, int32_t r, int32_t c, int32_t b, bool tail, int32_t &top, int32_t &left, int32_t &h,
               int32_t &w) {
  top = r - b;
  h = 2 * b;
  if (r - b < 0) {
    top = 0;
    // The upper side is cut at 0 while the lower side stays at r + b: with r 2 and b 5, top is 0
    // and h is 7.
    h = r + b;
  } else if (r + b >= g.rows) {
    h = b + g.rows - 1 - r;
  }
  if (!tail) {
    left = c - b;
    w = 3 * b;
    if (c - b < 0) {
      left = 0;
      w = 2 * b + c;
    } else if (c + 2 * b >= g.width) {
      w = b + g.width - 1 - c;
    }
  } else {
    left = c - 3 * b;
    w = 4 * b;
    if (c - 3 * b < 0) {
      left = 0;
      w = c + b;
    } else if (c + b >= g.width) {
      w = 3 * b + g.width - 1 - c;
    }
  }
  // A word smaller than the window: keep it inside the image on both sides.
  h = std::max(0, std::min(h, g.rows - 1 - top));
  w = std::max(0, std::min(w, g.width - 1 - left));
}

// Both ends are handled alike: walk from the trace's end to the real tip of the ink, place a
// window there and let StrokeEndCheck set the flags. If a walk leaves the image at the top or
// left, that end's flags are not touched. before counts the strokes found earlier and leaves out
// rec itself.
void EndChecks(const Geo &g, AOStroke *strokes, int32_t before, AOStroke &rec, int32_t lastR, int32_t lastC,
               int32_t b) {
  const bool leftFall = rec.ori == AO_ORI_LEFT_FALL;
  const int32_t r0 = rec.list_x[0], c0 = rec.list_y[0];
  int32_t r = r0, c = c0;
  bool found;
  if (leftFall)
    found = Walk(g, r, c, [&](int32_t &y, int32_t &x) {
      // Up-right is taken only when the pixel above is paper, so the walk stays on the upper-left
      // border that the trace followed.
      if (g.Ink(y - 1, x + 1) && !g.Ink(y - 1, x)) { --y; ++x; }
      else if (g.Ink(y - 1, x) && !g.Ink(y - 1, x - 1)) --y;
      else if (g.Ink(y, x + 1) && !g.Ink(y - 1, x)) ++x;
      else return false;
      return true;
    });
  else
    found = Walk(g, r, c, [&](int32_t &y, int32_t &x) {
      // The mirror case follows the lower-left border towards the upper left.
      if (g.Ink(y - 1, x - 1) && !g.Ink(y, x - 1)) { --y; --x; }
      else if (g.Ink(y, x - 1) && !g.Ink(y + 1, x - 1)) --x;
      else if (g.Ink(y - 1, x) && !g.Ink(y, x - 1)) --y;
      else return false;
      return true;
    });
  const AOWordRuns runs{.image = g.image,
                        .hRun = g.P(AO_PLANE_HRUN),
                        .vRun = g.P(AO_PLANE_VRUN),
                        .slashRun = g.P(AO_PLANE_SLASH_RUN),
                        .backslashRun = g.P(AO_PLANE_BACKSLASH_RUN),
                        .stride = g.stride,
                        .width = g.width,
                        .rows = g.rows};
  int32_t top, left, h, w;
  if (found) {
    EndWindow(g, r, c, b, false, top, left, h, w);
    StrokeEndCheck(runs, strokes, before, &rec,
                   AOEndWindow{.tipRow = r, .tipCol = c, .top = top, .left = left, .height = h, .width = w},
                   &rec.head_flags);
  }
  r = lastR;
  c = lastC;
  if (leftFall) {
    // The lower walk follows the opposite, lower-right border, so the point first crosses the ink
    // to the right. It stays put if that would pass the column of the first point, which happens
    // when the row runs into another stroke.
    if (c < g.width && g.Ink(r, c + 1)) {
      int32_t e = c;
      while (e + 1 <= g.width - 1 && g.Ink(r, e + 1)) ++e;
      if (e <= c0) c = e;
    }
    found = Walk(g, r, c, [&](int32_t &y, int32_t &x) {
      if (g.Ink(y + 1, x - 1) && !g.Ink(y + 1, x)) { ++y; --x; }
      else if (g.Ink(y + 1, x) && !g.Ink(y + 1, x + 1)) ++y;
      else return false;
      return true;
    });
  } else {
    // For a right-falling stroke the crossing goes up to the upper-right border, but not above the
    // first point's row.
    if (c < g.width && g.Ink(r - 1, c)) {
      int32_t t = r;
      while (g.Ink(t - 1, c)) --t;
      if (t >= r0) r = t;
    }
    found = Walk(g, r, c, [&](int32_t &y, int32_t &x) {
      if (g.Ink(y + 1, x + 1) && !g.Ink(y, x + 1)) { ++y; ++x; }
      else if (g.Ink(y, x + 1) && !g.Ink(y - 1, x + 1)) ++x;
      else return false;
      return true;
    });
  }
  if (found) {
    EndWindow(g, r, c, b, true, top, left, h, w);
    StrokeEndCheck(runs, strokes, before, &rec,
                   AOEndWindow{.tipRow = r, .tipCol = c, .top = top, .left = left, .height = h, .width = w},
                   &rec.tail_flags);
  }
}

// Follows one diagonal edge downwards, filling the next free record as it goes, and keeps it only
// if it is long and wide enough. A left-falling stroke is traced on its upper-left edge, a
// right-falling one on its lower-left edge.
void FallingTrace(const Geo &g, bool leftFall, int32_t x, int32_t y, AOStroke *strokes, int32_t *count,
                  AOWord *word, int32_t n, AOStroke &scratch) {
  const int plane = leftFall ? AO_PLANE_UPPER_LEFT : AO_PLANE_LOWER_LEFT;
  const bool full = *count >= AO_STROKE_SET;
  // With a full set the points go to a scratch record; the walk is still made, so its edge pixels
  // are used up.
  AOStroke &rec = full ? scratch : strokes[*count];
  const int32_t b = n + 1, wmax = g.width - 1;
  rec.straight_moves[0] = rec.down_left_moves[0] = rec.down_right_moves[0] = 0;
  int32_t maxR = 0, maxC = 0, minR = 10000, minC = 10000, maxDiag = 0, maxInk = 0;
  int32_t o = -1;
  bool overflow = false;
  for (;;) {
    if (y >= g.width || y < 1 || x >= g.rows || x < 1) break;
    ++o;
    if (o >= AO_STROKE_POINTS) {
      // Walked on without room: the stroke is too long to keep.
      overflow = true;
      // The index stays at the last slot while the walk continues, so the remaining edge pixels
      // are still marked and do not start strokes of their own.
      o = AO_STROKE_POINTS - 1;
    } else {
      rec.list_x[o] = uint8_t(x);
      rec.list_y[o] = uint8_t(y);
      int32_t ink = 0;
      if (g.Ink(x, y))
        for (int32_t c = y; ink < 4 * b && c < g.width && g.Ink(x, c); ++c) ++ink;
      rec.ink_run[o] = ink;
      if (ink > n && ink > maxInk) {
        maxInk = ink;
        rec.max_run_index = o;
      }
      if (o == 0) {
        // The areas add up, row by row, the columns left and right of the trace. For a width of 20
        // and a point in column 12, the first entries are 12 and 7.
        rec.area_left[0] = y;
        rec.area_right[0] = wmax - y;
      } else if (x > rec.list_x[o - 1]) {
        rec.area_left[o] = rec.area_left[o - 1] + y;
        rec.area_right[o] = rec.area_right[o - 1] + wmax - y;
      } else if (leftFall) {
        rec.area_right[o] = rec.area_right[o - 1];
        if (y < rec.list_y[o - 1]) {
          const int32_t v = rec.area_left[o - 1] - 1;
          // A sideways step stays in the same row, so the row is not added again. Its share on the
          // left shrinks by one, and every point of that row gets the new total: 12 at column 12
          // becomes 11 for both points after a step to column 11.
          for (int32_t k = o; k >= 0 && rec.list_x[k] == x; --k) rec.area_left[k] = v;
        } else {
          rec.area_left[o] = rec.area_left[o - 1];
        }
      } else {
        rec.area_left[o] = rec.area_left[o - 1];
        if (y > rec.list_y[o - 1]) {
          const int32_t v = rec.area_right[o - 1] - 1;
          for (int32_t k = o; k >= 0 && rec.list_x[k] == x; --k) rec.area_right[k] = v;
        } else {
          rec.area_right[o] = rec.area_right[o - 1];
        }
      }
      if (o + 1 < AO_STROKE_POINTS) {
        // The totals are carried to the next entry first, and the chosen move then adds one there.
        rec.straight_moves[o + 1] = rec.straight_moves[o];
        rec.down_left_moves[o + 1] = rec.down_left_moves[o];
        rec.down_right_moves[o + 1] = rec.down_right_moves[o];
      }
    }
    maxR = std::max(maxR, x);
    maxC = std::max(maxC, y);
    minR = std::min(minR, x);
    minC = std::min(minC, y);
    maxDiag = std::max<int32_t>(maxDiag, g.M(leftFall ? AO_PLANE_SLASH_RUN : AO_PLANE_BACKSLASH_RUN, x, y));
    const int32_t side = leftFall ? -1 : 1;
    // The diagonal step is preferred, then sideways, then straight down. Only pixels still at 255
    // qualify, so marks from the straight edges and from earlier traces stop the walk.
    const int32_t cand[3][2] = {{x + 1, y + side}, {x, y + side}, {x + 1, y}};
    int move = -1;
    for (int k = 0; k < 3 && move < 0; ++k)
      if (g.Inside(cand[k][0], cand[k][1]) && g.M(plane, cand[k][0], cand[k][1]) == 255) move = k;
    if (move < 0) break;
    x = cand[move][0];
    y = cand[move][1];
    g.M(plane, x, y) = 128;
    if (!overflow && o + 1 < AO_STROKE_POINTS) {
      if (move == 0)
        ++(leftFall ? rec.down_left_moves : rec.down_right_moves)[o + 1];
      else
        ++rec.straight_moves[o + 1];
    }
  }
  if (o < 0 || overflow) return;
  // At least n + 2 points are needed, and a box of at least n pixels both ways; with n 3 that
  // means five points. This drops small corners of straight strokes.
  if (!(o > n && maxR - minR + 1 >= n && maxC - minC + 1 >= n)) return;
  rec.ori = leftFall ? AO_ORI_LEFT_FALL : AO_ORI_RIGHT_FALL;
  rec.index = *count;
  rec.length = std::min(maxDiag, int32_t(255));
  rec.count = o + 1;
  if (o + 1 > 199 || full) return;
  const int32_t lastR = rec.list_x[o], lastC = rec.list_y[o];
  StrokeFeature(&rec, maxR, maxC, minR, minC, o, 0, word, g.width, n);
  // Called before *count rises, so the search covers the earlier strokes and not this one.
  EndChecks(g, strokes, *count, rec, lastR, lastC, b);
  ++*count;
}

// Stops at 255 instead of wrapping round to 0.
uint8_t Bump(uint8_t v) { return v == 255 ? v : uint8_t(v + 1); }

// A value equal to a limit belongs to the upper band: with limits 30 and 60, 29 gives 0, 30 gives
// 1 and 60 gives 2.
int Band(int32_t v, const int32_t t[2]) { return v < t[0] ? 0 : (v >= t[1] ? 2 : 1); }

}  // namespace

// Must run after StrokeEdgeTraces, whose marks keep straight edges out of these planes; otherwise
// their diagonal steps could start traces here.
void StrokeFallingTraces(const uint8_t *image, uint8_t *work, AOStroke *strokes, int32_t *strokeCount, AOWord *word,
                         int32_t width, int32_t rows, int32_t stride, int32_t n) {
  const Geo g{.image = image, .work = work, .width = width, .rows = rows, .stride = stride};
  // One scratch record serves all traces made after the set is full.
  std::unique_ptr<AOStroke> scratch(new AOStroke());
  for (int32_t x = 0; x < rows; ++x)
    for (int32_t y = 0; y < width; ++y) {
      if (g.M(AO_PLANE_UPPER_LEFT, x, y) == 255) FallingTrace(g, true, x, y, strokes, strokeCount, word, n, *scratch);
      if (g.M(AO_PLANE_LOWER_LEFT, x, y) == 255) FallingTrace(g, false, x, y, strokes, strokeCount, word, n, *scratch);
    }
}

// Counts strokes by direction, once by the zone of their middle point and once by the image border
// they reach. The limits in word->rowTertile and word->colTertile are read here, so they must be
// set beforehand.
void StrokePositionCounts(const AOStroke *strokes, int32_t count, AOWord *word, int32_t width, int32_t rows,
                          int32_t n) {
  std::memset(word->zoneCount, 0, sizeof word->zoneCount);
  std::memset(word->edgeCount, 0, sizeof word->edgeCount);
  for (int32_t i = 0; i < count; ++i) {
    const AOStroke &s = strokes[i];
    int k;
    switch (s.ori) {
      case AO_ORI_HORIZONTAL: k = 0; break;
      case AO_ORI_VERTICAL: k = 1; break;
      case AO_ORI_LEFT_FALL: k = 2; break;
      case AO_ORI_RIGHT_FALL: k = 3; break;
      default: continue;
    }
    const int32_t mid = std::max(0, std::min(s.count / 2, int32_t(AO_STROKE_POINTS) - 1));
    const int rb = Band(s.list_x[mid], word->rowTertile), cb = Band(s.list_y[mid], word->colTertile);
    // The zone count takes strokes of at least three stroke widths, the border counts below any
    // longer than one: with n 4, lengths from 12 and from 5.
    if (s.length >= 3 * n) word->zoneCount[rb][cb][k] = Bump(word->zoneCount[rb][cb][k]);
    if (s.length <= n) continue;
    uint8_t(&e)[4][4] = word->edgeCount;
    // The stroke must cover row 7, with its middle outside the bottom band. The four border tests
    // are independent, so a stroke in a corner can count at two of them.
    if (rb <= 1 && s.min_x <= 7 && s.max_x >= 7) e[0][k] = Bump(e[0][k]);
    // With 64 rows the stroke must start above row 56 and reach at least row 55.
    if (rb >= 1 && s.min_x < rows - 8 && s.max_x >= rows - 9) e[1][k] = Bump(e[1][k]);
    if (cb <= 1 && s.min_y <= 7 && s.max_y >= 7) e[2][k] = Bump(e[2][k]);
    if (cb >= 1 && s.min_y < width - 8 && s.max_y >= width - 9) e[3][k] = Bump(e[3][k]);
  }
}

// Runs the phases in the order they depend on each other: the planes, the straight strokes with
// their marks, the falling strokes that respect those marks and look back at the straight strokes,
// and last the counts over the finished set. work must hold nine planes of rows x stride bytes,
// and strokes needs room for AO_STROKE_SET records.
int32_t StrokeExtract(const uint8_t *image, uint8_t *work, AOStroke *strokes, int32_t *strokeCount, AOWord *word,
                      int32_t width, int32_t rows, int32_t stride, int32_t n) {
  // An empty word still gets a stroke count of 0 and cleared tables, so no results of an earlier
  // word remain.
  if (rows < 1 || width < 1) {
    *strokeCount = 0;
    std::memset(word->zoneCount, 0, sizeof word->zoneCount);
    std::memset(word->edgeCount, 0, sizeof word->edgeCount);
    return 0;
  }
  int32_t count = 0;
  StrokePlanes(image, work, width, rows, stride);
  StrokeEdgeTraces(work, strokes, &count, word, width, rows, stride, n);
  StrokeFallingTraces(image, work, strokes, &count, word, width, rows, stride, n);
  *strokeCount = count;
  StrokePositionCounts(strokes, count, word, width, rows, n);
  return 0;
}
