// Stroke builder, first phases: edge masks and run planes, then the edge
// traces that make the vertical and horizontal strokes.
#include <algorithm>
#include <cstring>

#include "orientation/AOStroke.h"

namespace {

// The planes lie one after another in one block, and x is the row, y the column. At does no range
// check, so a neighbour has to pass Inside first.
struct Planes {
  uint8_t *work;                // nine planes of rows x stride bytes
  int32_t width, rows, stride;  // pixels, pixels, bytes a row
  uint8_t *P(int p) const { return work + size_t(p) * size_t(rows) * size_t(stride); }
  uint8_t &At(int p, int32_t x, int32_t y) const { return P(p)[size_t(x) * size_t(stride) + size_t(y)]; }
  bool Inside(int32_t x, int32_t y) const { return x >= 0 && x < rows && y >= 0 && y < width; }
};

// Ink pixels following (x, y) along (dx, dy), at most limit.
int32_t Follow(const uint8_t *img, const Planes &pl, int32_t x, int32_t y, int dx, int dy, int32_t limit) {
  int32_t k = 0;
  // The start pixel is not counted: from the middle of three ink pixels the result is 1 each way.
  // Inside is tested before the image is read.
  for (x += dx, y += dy; k < limit && pl.Inside(x, y) && img[size_t(x) * size_t(pl.stride) + size_t(y)] == 0;
       x += dx, y += dy)
    ++k;
  return k;
}

enum Kind { kLeftEdge, kTopEdge, kBottomEdge };
// The values from 0 up are indexes into Trace::sec, so they must match its order.
enum Class { kNone = -1, kVert = 0, kHorz = 1, kDiag = 2 };

// A section has a start but no end while it holds one point. value comes from its first point.
// Pixels on one straight ink line share the same run length, so an equal value after a gap means
// the trace is back on the same line.
struct Section {
  int32_t start = -1, end = -1, value = 0;  // trace points, inclusive (-1: none); run length, pixels
};

// State of one walk along an edge. Run feeds it the points in order through Point, which sorts
// them into three sections; Cut then reads the sections to find which part of the walk is the
// stroke.
struct Trace {
  const Planes &pl;  // the word's planes
  Kind kind;         // the edge traced
  int32_t n;         // stroke width, pixels
  Section sec[3];    // vertical, horizontal and diagonal section
  // The class that runs with the edge: vertical for a left edge, horizontal for a top or bottom
  // edge.
  int along() const { return kind == kLeftEdge ? kVert : kHorz; }

  // True when another section has a longer run than section c. Sections not yet started have value
  // 0 and cannot win.
  bool Weaker(int c) const {
    for (int o = 0; o < 3; ++o)
      if (o != c && sec[c].value < sec[o].value) return true;
    return false;
  }

  // Classifies point i at (x, y) and updates its section; false ends the trace.
  bool Point(int32_t i, int32_t x, int32_t y) {
    const int32_t V = pl.At(AO_PLANE_VRUN, x, y), H = pl.At(AO_PLANE_HRUN, x, y);
    const int32_t R = pl.At(AO_PLANE_SLASH_RUN, x, y), F = pl.At(AO_PLANE_BACKSLASH_RUN, x, y);
    int32_t rmax = 0, fmax = 0, hmax = 0;
    // The window reaches n pixels from the edge into the ink: right of a left edge, below a top
    // edge, above a bottom edge. It is cut at the image border.
    int32_t wx0 = x, wx1 = x, wy0 = y, wy1 = y;
    if (kind == kLeftEdge) wy1 = std::min(y + n, pl.width - 1);
    if (kind == kTopEdge) wx1 = std::min(x + n, pl.rows - 1);
    // The window stops at row 1 unless the point itself is in row 0. With x 2 and n 4, x - n is -2
    // and the window starts at row 1.
    if (kind == kBottomEdge) wx0 = std::max(std::min(x - n, x), std::min(int32_t(1), x));
    for (int32_t wx = wx0; wx <= wx1; ++wx)
      for (int32_t wy = wy0; wy <= wy1; ++wy) {
        rmax = std::max<int32_t>(rmax, pl.At(AO_PLANE_SLASH_RUN, wx, wy));
        fmax = std::max<int32_t>(fmax, pl.At(AO_PLANE_BACKSLASH_RUN, wx, wy));
        hmax = std::max<int32_t>(hmax, pl.At(AO_PLANE_HRUN, wx, wy));
      }
    int32_t ix = x, iy = y;
    if (kind == kLeftEdge) iy = y + 1;
    if (kind == kTopEdge) ix = x + 1;
    if (kind == kBottomEdge) ix = x - 1;
    const int32_t inner = pl.Inside(ix, iy) ? pl.At(AO_PLANE_VRUN, ix, iy) : -1;
    // Uses the vertical run one pixel further in when it is more than 2n longer than v. With n 3
    // and v 4, an inner run of 20 replaces it, while an inner run of 10 does not.
    auto lift = [&](int32_t v) { return inner >= 0 && inner > v + 2 * n ? inner : v; };

    int cls = kNone;
    int32_t value = 0;
    if (kind == kLeftEdge) {
      const int32_t v = lift(V);
      // Vertical is tested first and with >=, so ties go to vertical. The run must also be longer
      // than the stroke width and at least as long as both diagonal runs in the window, or the
      // point may belong to a falling stroke.
      if (v >= rmax && v >= H && v > n && v >= fmax) {
        cls = kVert;
        value = v;
      } else if (H > v && H >= rmax && H >= fmax && H > n) {
        cls = kHorz;
        value = H;
      }
    } else {
      const int32_t h = lift(kind == kTopEdge ? hmax : H);
      // V is compared with the point's own H and not with hmax, and it is tried first. h counts
      // only when it is strictly greater than V.
      if (V >= H && V >= rmax && V >= fmax && V > n) {
        cls = kVert;
        value = V;
      } else if (h > V && h >= rmax && h >= fmax && h > n) {
        cls = kHorz;
        value = h;
      }
    }
    // Diagonal is the fallback when neither straight class won, and it uses the runs at the point
    // itself instead of the window maxima.
    if (cls == kNone && (R > n || F > n)) {
      cls = kDiag;
      value = std::max(R, F);
    }
    // An unclassified point leaves a gap in the sections but does not end the trace.
    if (cls == kNone) return true;
    if (cls != kDiag) {
      // Keeps the falling traces off the edges of straight strokes.
      if (kind == kLeftEdge) pl.At(AO_PLANE_LOWER_LEFT, x, y) = pl.At(AO_PLANE_UPPER_LEFT, x, y) = 20;
      if (kind == kTopEdge) pl.At(AO_PLANE_UPPER_LEFT, x, y) = 21;
      if (kind == kBottomEdge) pl.At(AO_PLANE_LOWER_LEFT, x, y) = 22;
    }

    Section &s = sec[cls];
    const int32_t p = i - 1;
    // A diagonal value is the larger of R and F, which may change sides between points, so a match
    // on either run is enough.
    auto matches = [&](int32_t v) { return cls == kDiag ? (R == s.value || F == s.value) : v == s.value; };
    if (s.start < 0) {
      s.start = i;
      s.value = value;
    } else if (s.end < 0) {
      // The point right after the start extends the section without comparing values; the value
      // matters only after a gap.
      if (s.start == p) {
        s.end = i;
      } else {
        if (!matches(value)) return false;
        // After a gap with a matching value, the section starts again here if another class is
        // stronger, otherwise it bridges the gap.
        if (Weaker(cls))
          s.start = i;
        else
          s.end = i;
      }
    } else if (s.end == p) {
      s.end = i;
    } else {
      // For a bottom edge the horizontal run is compared as stored, before lift can replace it.
      const int32_t v = kind == kBottomEdge && cls == along() ? H : value;
      if (!matches(v)) return false;
      if (Weaker(cls)) {
        // A section along the edge that already spans 2n steps is not given up. With n 3, points 2
        // to 8 span 6 and stay as they are, while points 2 to 7 span 5 and are replaced by a new
        // start.
        if (cls != along() || s.end - s.start < 2 * n) {
          s.start = i;
          s.end = -1;
        }
      } else {
        s.end = i;
      }
    }
    return true;
  }
};

// Run walks one edge and writes the points straight into strokes[*count]; Cut then trims that
// record in place. *count rises only when Cut keeps the stroke, so a rejected walk is overwritten
// by the next one.
struct Builder {
  Planes pl;          // the word's planes
  AOStroke *strokes;  // the stroke set
  int32_t *count;     // strokes in the set
  AOWord *word;       // the word record the strokes register in
  int32_t n;          // stroke width, pixels

  // Cuts the stroke out of a finished left- or top-edge trace of np points.
  void Cut(AOStroke &rec, const Trace &t, int32_t np, int32_t box[4]) {
    int32_t as = t.sec[t.along()].start, ae = t.sec[t.along()].end;
    const int across = t.along() == kVert ? kHorz : kVert;
    const int32_t cs = t.sec[across].start, ce = t.sec[across].end;
    const int32_t ds = t.sec[kDiag].start, de = t.sec[kDiag].end;
    const bool top = t.kind == kTopEdge;
    // Moves the start back to the diagonal part. A section of one point gets its old start as its
    // end, so it becomes a proper range.
    auto takeDiag = [&]() {
      if (ae < 0) ae = as;
      as = ds;
    };
    if (ds >= 0) {
      // On a top edge, a diagonal part that directly precedes or follows the vertical section
      // belongs to the bend there and is not joined to the horizontal stroke.
      const bool nextToAcross = top && ((cs >= 0 && cs - (de < 0 ? ds : de) == 1) || (ce >= 0 && ds - ce == 1));
      if (de < 0) {
        if (!nextToAcross) {
          if (as >= 0 && as - ds == 1) {
            takeDiag();
          } else {
            // Without an end and without a diagonal part just before it, the section is a single
            // point and gives no stroke.
            if (ae < 0) return;
            if (ds - ae == 1) ae = ds;
          }
        }
      } else {
        // A diagonal part of several points joins only if its two ends share a row on a top edge,
        // or a column on a left edge. With ds 4, de 5 and as 6, the stroke then starts at 4. The
        // limit on de keeps the lookup within the recorded points.
        const bool inLine = de < AO_STROKE_POINTS &&
                            (top ? rec.list_x[ds] == rec.list_x[de] : rec.list_y[ds] == rec.list_y[de]);
        if (inLine && !nextToAcross) {
          if (as >= 0 && as - de == 1) {
            takeDiag();
          } else {
            if (ae < 0) return;
            if (ds - ae == 1) ae = de;
          }
        }
      }
    }
    (void)np;
    if (as < 0 || ae < 0) return;
    // Points past the record were walked but not kept: such a stroke is too long anyway.
    if (ae >= AO_STROKE_POINTS) return;
    const int32_t value = t.sec[t.along()].value;
    // Three points are enough by themselves; two points need a run longer than twice the stroke
    // width.
    if (!(ae - as > 1 || value > 2 * n)) return;
    if (as > 0) {
      // The area and move fields are running totals, so the totals just before the cut are taken
      // off each kept point. If straight_moves is 2 at point as - 1 and 3 at as, the new first
      // entry is 1. Copying towards the front in rising order overwrites no entry that is still to
      // be read.
      const int32_t k0 = as - 1;
      const int32_t al = rec.area_left[k0], ar = rec.area_right[k0];
      const int32_t dl = rec.down_left_moves[k0], dr = rec.down_right_moves[k0], sm = rec.straight_moves[k0];
      box[0] = box[1] = 0;
      box[2] = box[3] = 255;
      for (int32_t k = as; k <= ae; ++k) {
        const int32_t d = k - as;
        rec.list_x[d] = rec.list_x[k];
        rec.list_y[d] = rec.list_y[k];
        rec.area_left[d] = rec.area_left[k] - al;
        rec.area_right[d] = rec.area_right[k] - ar;
        rec.down_left_moves[d] = rec.down_left_moves[k] - dl;
        rec.down_right_moves[d] = rec.down_right_moves[k] - dr;
        rec.straight_moves[d] = rec.straight_moves[k] - sm;
        rec.ink_run[d] = rec.ink_run[k];
        box[0] = std::max<int32_t>(box[0], rec.list_x[d]);
        box[1] = std::max<int32_t>(box[1], rec.list_y[d]);
        box[2] = std::min<int32_t>(box[2], rec.list_x[d]);
        box[3] = std::min<int32_t>(box[3], rec.list_y[d]);
      }
    }
    rec.ori = t.kind == kLeftEdge ? AO_ORI_VERTICAL : AO_ORI_HORIZONTAL;
    rec.index = *count;
    rec.count = ae - as + 1;
    rec.length = std::min(value, int32_t(255));
    // A longer stroke is not registered, and its slot stays free for the next trace.
    if (rec.count <= 199) {
      StrokeFeature(&rec, box[0], box[1], box[2], box[3], rec.count, 0, word, pl.width, n);
      ++*count;
    }
  }

  void Run(Kind kind, int32_t x, int32_t y) {
    const int plane = kind == kLeftEdge ? AO_PLANE_LEFT : kind == kTopEdge ? AO_PLANE_TOP : AO_PLANE_BOTTOM;
    // Bottom edges are walked for the marks that Point leaves on the lower-left plane, and make no
    // stroke. With a full set the other edges are walked without a record too, so the falling
    // phase still finds its planes marked.
    const bool records = kind != kBottomEdge && *count < AO_STROKE_SET;
    AOStroke *rec = records ? &strokes[*count] : nullptr;
    if (rec && kind == kTopEdge) InitialStroke(rec, 200);
    if (rec && kind == kLeftEdge) {
      InitialStroke(rec, 200);
      rec->straight_moves[0] = rec->down_left_moves[0] = rec->down_right_moves[0] = 0;
    }
    int d = 1;
    if (kind != kLeftEdge) {
      // A top or bottom trace normally runs right. If the edge goes on at the lower left, it runs
      // left instead, after moving to the right end of the current row so that those pixels are
      // covered as well.
      if (pl.Inside(x + 1, y - 1) && pl.At(plane, x + 1, y - 1) == 255) {
        d = -1;
        while (pl.Inside(x, y + 1) && pl.At(plane, x, y + 1) == 255) ++y;
      }
    }
    Trace t{pl, kind, n, {}};
    int32_t box[4] = {0, 0, 255, 255};  // max row, max column, min row, min column
    int32_t i = 0;
    for (;;) {
      // Past the record's capacity the walk goes on, so that i and the marks stay right, but
      // points are no longer stored.
      if (rec && i < AO_STROKE_POINTS) {
        rec->list_x[i] = uint8_t(x);
        rec->list_y[i] = uint8_t(y);
        box[0] = std::max(box[0], x);
        box[1] = std::max(box[1], y);
        box[2] = std::min(box[2], x);
        box[3] = std::min(box[3], y);
      }
      if (!t.Point(i, x, y)) break;
      int32_t nx = -1, ny = -1, move = -1;
      if (kind == kLeftEdge) {
        // Straight down is preferred, then down-left, then down-right. Each step goes one row
        // down, so the walk must end.
        const int32_t dy[3] = {0, -1, 1};
        for (int k = 0; k < 3 && move < 0; ++k)
          if (pl.Inside(x + 1, y + dy[k]) && pl.At(plane, x + 1, y + dy[k]) == 255) {
            nx = x + 1;
            ny = y + dy[k];
            move = k;
          }
      } else {
        // The same row is preferred, then the row below, then the one above. The column moves by d
        // each time, so this walk ends too.
        const int32_t dx[3] = {0, 1, -1};
        for (int k = 0; k < 3 && move < 0; ++k)
          if (pl.Inside(x + dx[k], y + d) && pl.At(plane, x + dx[k], y + d) == 255) {
            nx = x + dx[k];
            ny = y + d;
            move = k;
          }
      }
      if (move < 0) break;
      if (i == 0) pl.At(plane, x, y) = 128;
      // 128 takes the pixel out of the edge, so neither the scan nor another trace starts or steps
      // there again.
      pl.At(plane, nx, ny) = 128;
      if (rec && kind == kLeftEdge && i + 1 < AO_STROKE_POINTS) {
        // Entry i + 1 counts the moves made up to that point, which lets Cut rebase the totals by
        // one subtraction.
        rec->straight_moves[i + 1] = rec->straight_moves[i] + (move == 0);
        rec->down_left_moves[i + 1] = rec->down_left_moves[i] + (move == 1);
        rec->down_right_moves[i + 1] = rec->down_right_moves[i] + (move == 2);
      }
      x = nx;
      y = ny;
      ++i;
    }
    if (rec) Cut(*rec, t, i + 1, box);
  }
};

}  // namespace

// Fills the edge planes and the four run planes from an image whose ink is 0. An edge pixel
// becomes 255 when it is ink and its neighbour on that side is 255, the value the traces look for.
void StrokePlanes(const uint8_t *image, uint8_t *work, int32_t width, int32_t rows, int32_t stride) {
  const Planes pl{work, width, rows, stride};
  if (rows < 1 || width < 1) return;
  // Clears the run planes in one go, so they must lie next to each other from AO_PLANE_HRUN on, in
  // the order of kDir. Zero also means that no run is stored yet.
  std::memset(pl.P(AO_PLANE_HRUN), 0, size_t(4) * size_t(rows) * size_t(stride));
  // Coordinates outside the image are pulled back to the border pixel. Ink in column 0 is thus
  // compared with itself, v & ~v is 0, and the image border never counts as an edge.
  auto px = [&](int32_t x, int32_t y) {
    x = std::max(0, std::min(x, rows - 1));
    y = std::max(0, std::min(y, width - 1));
    return image[size_t(x) * size_t(stride) + size_t(y)];
  };
  // Direction, and the neighbour that precedes a pixel along it in visiting order.
  static const int kDir[4][2] = {{0, 1}, {1, 0}, {-1, 1}, {1, 1}};
  for (int32_t x = 0; x < rows; ++x)
    for (int32_t y = 0; y < width; ++y) {
      const uint8_t v = uint8_t(~px(x, y));
      pl.At(AO_PLANE_LEFT, x, y) = v & px(x, y - 1);
      pl.At(AO_PLANE_TOP, x, y) = v & px(x - 1, y);
      pl.At(AO_PLANE_BOTTOM, x, y) = v & px(x + 1, y);
      pl.At(AO_PLANE_LOWER_LEFT, x, y) = v & px(x + 1, y - 1);
      pl.At(AO_PLANE_UPPER_LEFT, x, y) = v & px(x - 1, y - 1);
      if (image[size_t(x) * size_t(stride) + size_t(y)] != 0) continue;
      for (int k = 0; k < 4; ++k) {
        const int dx = kDir[k][0], dy = kDir[k][1];
        // The preceding pixel is the one against the visiting order: left, above, above-right, above-left.
        const int32_t bx = k == 2 ? x - 1 : x - dx, by = k == 2 ? y + 1 : y - dy;
        const int plane = AO_PLANE_HRUN + k;
        int32_t run = 0;
        if (pl.Inside(bx, by) && pl.At(plane, bx, by) != 0) {
          // All pixels of one line share the run, so it is copied from the pixel visited before
          // and counted only at the line's first pixel.
          run = pl.At(plane, bx, by);
        } else {
          const int fx = k == 2 ? 1 : dx, fy = k == 2 ? -1 : dy;
          // The pixel itself is left out: five ink pixels in a row store 4 each, and a lone pixel
          // stores 0.
          run = Follow(image, pl, x, y, fx, fy, stride) + Follow(image, pl, x, y, -fx, -fy, stride);
        }
        pl.At(plane, x, y) = uint8_t(std::min(run, int32_t(255)));
      }
    }
}

// Needs the planes from StrokePlanes and must run before StrokeFallingTraces, which depends on the
// marks left here. *strokeCount is read as the next free slot, so the caller sets it beforehand.
void StrokeEdgeTraces(uint8_t *work, AOStroke *strokes, int32_t *strokeCount, AOWord *word, int32_t width,
                      int32_t rows, int32_t stride, int32_t n) {
  Builder b{.pl = {work, width, rows, stride}, .strokes = strokes, .count = strokeCount, .word = word, .n = n};
  for (int32_t x = 0; x < rows; ++x)
    for (int32_t y = 0; y < width; ++y) {
      if (b.pl.At(AO_PLANE_LEFT, x, y) == 255) b.Run(kLeftEdge, x, y);
      if (b.pl.At(AO_PLANE_TOP, x, y) == 255) b.Run(kTopEdge, x, y);
      if (b.pl.At(AO_PLANE_BOTTOM, x, y) == 255) b.Run(kBottomEdge, x, y);
    }
}
