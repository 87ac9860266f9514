// Page angles of a book spread from the outlines of its edges, and the 17 x 17
// source grid of each page between its outer edge and the binding line.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/PMDebug.h"
#include "core/Pixmend.h"
#include "geometry/BookScan.h"
#include "toolkit/SCSketchContour.h"

namespace {

// Sine and cosine times 1024, truncated towards zero.
struct Rot {
  int32_t s, c;  // sine and cosine, 1/1024
  // Quarter and half turns come out exact despite the truncation: -90 gives s = -1024 and c = 0.
  // For 45 degrees both are 724.
  explicit Rot(int degrees) {
    const double r = degrees * M_PI / 180.0;
    s = int32_t(std::sin(r) * 1024.0);
    c = int32_t(std::cos(r) * 1024.0);
  }
};

// A page's frame: image to frame with angle t, back with -t.
struct GridFrame {
  Rot fwd, back;  // image to frame, frame to image
  explicit GridFrame(int t) : fwd(t), back(-t) {}
  // The 64-bit arguments keep the products from overflowing. The shift rounds down, so a point
  // sent through To and From may not return exactly: at 45 degrees (1,0) becomes (0,0).
  BscPoint To(int64_t x, int64_t y) const {
    return {int32_t((fwd.c * x - fwd.s * y) >> 10), int32_t((fwd.s * x + fwd.c * y) >> 10)};
  }
  BscPoint From(int64_t u, int64_t v) const {
    return {int32_t((back.c * u - back.s * v) >> 10), int32_t((back.c * v + back.s * u) >> 10)};
  }
};

// Zero on the line, with opposite signs on its two sides; the size is the distance times the
// length of (a, b).
int64_t lineValue(const BscLine &l, int64_t x, int64_t y) { return int64_t(l.a) * x + int64_t(l.b) * y + l.c; }

}  // namespace

// Turns each page's contour points through 90 angles and counts them along two perpendicular axes.
// Straight text and picture edges pile up in few bins when the angle fits, so the fullest bins
// give the score.
long bscDetectPageAngles(int width, int height, const BscLine &l, const SketchContour *ws, int32_t angles[2]) {
  const double norm = std::sqrt(double(l.a) * l.a + double(l.b) * l.b);
  // An eighth of width + height, scaled by norm so that line values can be compared without
  // dividing: 800 x 600 asks for 175 pixels from the line.
  const int64_t q = int64_t(double(width + height) * norm * 0.125);
  // The line value at the image origin is c, so with c nonzero page 0 is the side that holds the
  // top left corner.
  const int64_t sigma = l.c > 0 ? 1 : -1;
  std::vector<const SketchContourItem *> kept[2];
  for (intptr_t i = 0; i < ws->outerCount; ++i) {
    const SketchContourItem &it = ws->outer[i];
    // Contours that reach into the outer 1/64 of the image are left out; at a width of 640 that
    // means left below 10 or right above 630.
    if (it.left < (width >> 6) || it.right > ((63 * int64_t(width)) >> 6) || it.top < (height >> 6) ||
        it.bottom > ((63 * int64_t(height)) >> 6))
      continue;
    if (std::llabs(lineValue(l, it.left, it.top)) < q || std::llabs(lineValue(l, it.right, it.top)) < q ||
        std::llabs(lineValue(l, it.left, it.bottom)) < q || std::llabs(lineValue(l, it.right, it.bottom)) < q)
      continue;
    const int64_t cx = (it.left + it.right) >> 1, cy = (it.top + it.bottom) >> 1;
    kept[lineValue(l, cx, cy) * sigma > 0 ? 0 : 1].push_back(&it);
  }
  // No projection is longer than the diagonal, so adding r makes the bin index non-negative and 2
  // * r bins are enough.
  const int64_t r = int64_t(std::sqrt(double(width) * width + double(height) * height)) + 1;
  std::vector<int32_t> hist[4];
  try {
    for (auto &h : hist) h.resize(2 * r);
  } catch (...) {
    MDBG(0x80000001, "", "", "[%s:%d] Error! Allocate memory fail.\n", "BSCBookScanCorrection", __LINE__);
    return ERR_LOWMEMORY;
  }
  int32_t best[2] = {0, 0};
  // Ninety degrees cover every direction, because a further quarter turn only swaps the two axes
  // that are scored together.
  for (int t = -45; t <= 44; ++t) {
    const Rot rot(t);
    for (int page = 0; page < 2; ++page) {
      // A page without contours keeps the angle the caller put into angles[], which therefore has
      // to be set before the call.
      if (kept[page].empty()) continue;
      std::vector<int32_t> &hu = hist[2 * page], &hv = hist[2 * page + 1];
      std::fill(hu.begin(), hu.end(), 0);
      std::fill(hv.begin(), hv.end(), 0);
      for (const SketchContourItem *it : kept[page])
        for (intptr_t k = 0; k < it->pointCount; ++k) {
          const int64_t x = it->points[k].x, y = it->points[k].y;
          const int64_t u = r + ((rot.c * x - rot.s * y) >> 10), v = r + ((rot.s * x + rot.c * y) >> 10);
          if (u >= 0 && u < 2 * r) ++hu[u];
          if (v >= 0 && v < 2 * r) ++hv[v];
        }
      const int32_t score = *std::max_element(hu.begin(), hu.end()) + *std::max_element(hv.begin(), hv.end());
      // Only a higher score replaces the best one, so among equal scores the smallest angle stays.
      if (score > best[page]) best[page] = score, angles[page] = t;
    }
  }
  return 0;
}

// Each page is boxed in its own turned frame, cut off at the binding line, divided into sixteenths
// and turned back to image coordinates. The return value is -1 when a page has no usable extent;
// grids, p and q are complete only after 0.
long bscBuildPageGrids(int width, int height, const uint8_t *edges, const SketchContour *ws, const BscLine &l,
                       const int32_t angles[2], BscPoint *grids, int32_t p[2], int32_t q[2]) {
  const bool vertical = l.steep != 0;
  BscPoint ends[2];
  // These are the line's crossings with the first and last row or column. They are not clamped, so
  // they may lie outside the image; a steep line needs a nonzero a, the other kind a nonzero b.
  if (vertical)
    ends[0] = {int32_t(-int64_t(l.c) / l.a), 0},
    ends[1] = {int32_t((-int64_t(l.b) * (height - 1) - l.c) / l.a), height - 1};
  else
    ends[0] = {0, int32_t(-int64_t(l.c) / l.b)},
    ends[1] = {width - 1, int32_t((-int64_t(l.a) * (width - 1) - l.c) / l.b)};

  // The extra turns put the binding line at the high u end for both pages. With angle 0 and a
  // horizontal line, page 0 maps (x, y) to (y, -x) and page 1 to (-y, x).
  const GridFrame frames[2] = {GridFrame(vertical ? angles[0] : angles[0] - 90),
                           GridFrame(vertical ? angles[1] + 180 : angles[1] + 90)};
  BscLine fl[2];
  int32_t uMin[2];
  BscPoint tr[2], br[2];
  auto onLine = [&](int k, int32_t v) { return BscPoint{int32_t((-int64_t(fl[k].b) * v - fl[k].c) / fl[k].a), v}; };
  for (int k = 0; k < 2; ++k) {
    const GridFrame &f = frames[k];
    const BscPoint e0 = f.To(ends[0].x, ends[0].y), e1 = f.To(ends[1].x, ends[1].y);
    imgGetLineEquation(e0.x, e0.y, e1.x, e1.y, &fl[k]);
    // onLine divides by this coefficient, so a line parallel to the u axis cannot be used.
    if (fl[k].a == 0) return -1;
    // The bounds start reversed, so vb < vt still holds after the loop if no point was taken.
    int32_t um = width + height, vt = width + height, vb = -(width + height);
    for (intptr_t i = 0; i < ws->outerCount; ++i) {
      const SketchContourItem &it = ws->outer[i];
      auto side = [&](intptr_t x, intptr_t y) { return (edges[int64_t(y) * width + x] & BSC_SIDE) ? 1 : 0; };
      // A contour with no box corner on side k is skipped whole; in the others each point is
      // tested again, so one crossing the line adds just its own part to each page.
      if (side(it.left, it.top) != k && side(it.right, it.top) != k && side(it.left, it.bottom) != k &&
          side(it.right, it.bottom) != k)
        continue;
      for (intptr_t n = 0; n < it.pointCount; ++n) {
        const ContourPoint &pt = it.points[n];
        if (side(pt.x, pt.y) != k) continue;
        const BscPoint fp = f.To(pt.x, pt.y);
        um = std::min(um, fp.x), vt = std::min(vt, fp.y), vb = std::max(vb, fp.y);
      }
    }
    if (vb < vt) return -1;  // no contour point on this page
    uMin[k] = um;
    tr[k] = onLine(k, vt), br[k] = onLine(k, vb);
  }
  // Both pages span the same stretch of the binding line.
  const BscPoint tr0 = frames[0].From(tr[0].x, tr[0].y), br0 = frames[0].From(br[0].x, br[0].y);
  const BscPoint tr1 = frames[1].From(tr[1].x, tr[1].y), br1 = frames[1].From(br[1].x, br[1].y);
  BscPoint e1, e2;
  if (vertical) {
    // Page 1's v axis runs against page 0's, so its br is the upper end here and its tr the lower
    // one.
    e1 = tr0.y < br1.y ? tr0 : br1;
    e2 = br0.y > tr1.y ? br0 : tr1;
  } else {
    e1 = tr0.x > br1.x ? tr0 : br1;
    e2 = br0.x < tr1.x ? br0 : tr1;
  }
  for (int k = 0; k < 2; ++k) {
    // For the same reason page 1 takes its top from e2 and its bottom from e1.
    const int32_t vt = frames[k].To(k ? e2.x : e1.x, k ? e2.y : e1.y).y;
    const int32_t vb = frames[k].To(k ? e1.x : e2.x, k ? e1.y : e2.y).y;
    const BscPoint tl = {uMin[k], vt}, bl = {uMin[k], vb}, tR = onLine(k, vt), bR = onLine(k, vb);
    // The side at the binding line may slant, so the width is measured to its farther corner; both
    // ends are included.
    const int32_t pk = std::max(tR.x, bR.x) - tl.x + 1, qk = bl.y - tl.y + 1;
    if (pk < 1 || qk < 1) return -1;
    // The page's output width runs along the re-indexed grid columns.
    p[k] = vertical ? pk : qk;
    q[k] = vertical ? qk : pk;
    const BscPoint trr = {tR.x - tl.x, tR.y - tl.y}, brr = {bR.x - tl.x, bR.y - tl.y}, blr = {0, bl.y - tl.y};
    BscPoint g[BSC_GRID_POINTS];
    g[0] = {0, 0};
    g[16 * 17] = trr;
    g[16 * 17 + 16] = brr;
    g[16] = blr;
    for (int j = 1; j < 16; ++j) {
      // The outer edges are divided first and the loop below fills in between them. Rounding down,
      // a width of 100 puts column 1 at 6 and column 8 at 50.
      g[j * 17] = {(j * trr.x) >> 4, (j * trr.y) >> 4};
      g[j * 17 + 16] = {((16 - j) * blr.x + j * brr.x) >> 4, ((16 - j) * blr.y + j * brr.y) >> 4};
    }
    for (int j = 0; j < 17; ++j) {
      const BscPoint top = g[j * 17], bottom = g[j * 17 + 16];
      for (int r = 1; r < 16; ++r)
        g[j * 17 + r] = {((16 - r) * top.x + r * bottom.x) >> 4, ((16 - r) * top.y + r * bottom.y) >> 4};
    }
    BscPoint *out = grids + k * BSC_GRID_POINTS;
    for (int j = 0; j < 17; ++j)
      for (int r = 0; r < 17; ++r) {
        int fj = j, fr = r;
        // Undoes the extra turn of the frame so that out runs left to right and top to bottom:
        // entry 0 of a vertical page 1 comes from g's last point, on the binding line.
        if (vertical && k == 1) fj = 16 - j, fr = 16 - r;
        if (!vertical) {
          if (k == 0) fj = r, fr = 16 - j;
          else fj = 16 - r, fr = j;
        }
        const BscPoint fp = g[fj * 17 + fr];
        out[j * 17 + r] = frames[k].From(int64_t(fp.x) + tl.x, int64_t(fp.y) + tl.y);
      }
  }
  return 0;
}
