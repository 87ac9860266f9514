// Third phase of the edge partition: corners from the side lines, the box
// carried to the raw page and sharpened there, the crop box in the deskewed
// frame, the threshold for the last phase and the two early ends (a light bed
// under option 20, an ID card grown to its nominal size).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"
#include "multicrop/MCDUnits.h"

namespace {

// Half the window searched around a found side for its paper edge.
constexpr double kSideSearchMm = 1.0;
// Corners of the deskewed box within this of each other count as one row or column.
constexpr double kCornerSpreadMm = 1.3;

struct Raw {
  const uint8_t *img;  // the raw gray page
  long W, H;           // pixels
  int lo, hi;          // background band, gray levels
  bool inside(long x, long y) const { return x >= 0 && y >= 0 && x < W && y < H; }
  int at(long x, long y) const { return img[uint64_t(y) * uint64_t(W) + uint64_t(x)]; }
  // p against its neighbour q; outside fails.
  bool doc(long px, long py, long qx, long qy) const {
    if (!inside(px, py) || !inside(qx, qy)) return false;
    return mcdPassesEdgeTest(at(px, py), at(qx, qy), lo, hi);
  }
};

enum Side { kMaxX, kMaxY, kMinX, kMinY };

// One side's search for its edge on the raw page: lines firstLine -> lastLine
// (inclusive, `step` apart), each read at positions firstPos..lastPos (inclusive).
struct SideScan {
  Side side;
  long firstLine, lastLine;
  int step;  // +1 or -1
  long firstPos, lastPos;
  int keep;  // the answer when no line holds the edge
};

// The first line of the scan with six document positions in a row, or keep.
int sharpen(const Raw &r, const SideScan &scan) {
  if ((scan.lastLine - scan.firstLine) * scan.step < 0) return scan.keep;
  for (long l = scan.firstLine;; l += scan.step) {
    int run = 0;
    for (long p = scan.firstPos; p <= scan.lastPos; ++p) {
      bool c;
      switch (scan.side) {
        case kMaxX: c = r.doc(l, p, l, p + 1) && r.doc(l - 1, p, l - 1, p + 1); break;
        case kMaxY: c = r.doc(p, l, p + 1, l) && r.doc(p, l - 1, p + 1, l - 1); break;
        case kMinX: c = r.doc(l, p, l, p + 1) && r.doc(l + 1, p, l + 1, p + 1); break;
        default: c = r.doc(p, l, p + 1, l) && r.doc(p, l + 1, p + 1, l + 1); break;
      }
      run = c ? run + 1 : 0;
      if (run == 6) return int(l);
    }
    if (l == scan.lastLine) break;
  }
  return scan.keep;
}

// Low and high edge of the box from the turned corner values a..d (corners 3, 2, 1, 0).
void boxEdges(double a, double b, double c, double d, int tol, double *low, double *high) {
  auto close = [](double u, double v) { return std::fabs(u - v) < 5.0; };
  auto far = [](double u, double v) { return std::fabs(u - v) > 5.0; };
  auto pick = [&](double firstOfPair, double ref, double lowIf, double highIf, double lowElse, double highElse) {
    if (firstOfPair <= ref)
      *low = lowIf, *high = highIf;
    else
      *low = lowElse, *high = highElse;
  };
  if (close(a, b) && close(c, d)) return pick(c, a, (c + d) / 2, (a + b) / 2, (a + b) / 2, (c + d) / 2);
  if (close(a, c) && close(b, d)) return pick(b, a, (b + d) / 2, (a + c) / 2, (a + c) / 2, (b + d) / 2);
  if (close(a, b) && far(c, d)) return pick(c, a, std::min(c, d), (a + b) / 2, (a + b) / 2, std::max(c, d));
  if (far(a, b) && close(c, d)) return pick(c, a, (c + d) / 2, std::max(a, b), std::min(a, b), (c + d) / 2);
  if (close(a, c) && far(b, d)) return pick(b, a, std::min(b, d), (a + c) / 2, (a + c) / 2, std::max(b, d));
  if (far(a, c) && close(b, d)) return pick(b, a, (b + d) / 2, std::max(a, c), std::min(a, c), (b + d) / 2);
  if (close(a, d) && close(b, c)) return pick(b, a, (b + c) / 2, (a + d) / 2, (a + d) / 2, (b + c) / 2);
  if (close(a, d) && far(b, c)) return pick(b, a, std::min(b, c), (a + d) / 2, (a + d) / 2, std::max(b, c));
  if (far(a, d) && close(b, c)) return pick(b, a, (b + c) / 2, std::max(a, d), std::min(a, d), (b + c) / 2);
  double q[4] = {a, b, c, d};
  qsort(q, 4, sizeof(double), MCDCompareDouble);
  *low = (int(q[1] - q[0]) <= tol) ? q[1] : q[0];
  *high = (int(q[3] - q[2]) <= tol) ? q[2] : q[3];
}

// The box holds the whole pixels of the document: a side rounded to the
// nearest pixel could take in a row or column of the bed. The end is exclusive.
int lowToInt(double v) {
  const int u = int(v);
  return v > u ? u + 1 : u;
}
int highToInt(double v, long last) {
  const int u = int(v);
  return u == last ? u : u + 1;
}

// Corners where neighbouring side lines meet (a near-vertical line through
// its edge points); false when one lies more than 1000 pixels off the page.
bool lineCorners(const McdEdge *e, long W, long H, double *cx, double *cy) {
  bool bad = false;
  const int *px = e->pt_x, *qx = e->pt2_x;
  // x of corner k from an edge point when one of the two lines is near vertical.
  struct Row {
    int side;    // side whose slope picks the x
    int at1000;  // x when that slope is exactly 1000, pixels
    int neg;     // x when it is negative, pixels
    int pos;     // x when it is positive, pixels
    int ySide;   // side whose line gives y at that x
  };
  const Row whenJ[4] = {{.side = 1, .at1000 = px[1], .neg = px[1], .pos = qx[0], .ySide = 0},
                        {.side = 2, .at1000 = px[1], .neg = px[1], .pos = qx[0], .ySide = 1},
                        {.side = 3, .at1000 = px[3], .neg = px[3], .pos = qx[2], .ySide = 2},
                        {.side = 0, .at1000 = px[0], .neg = px[3], .pos = qx[2], .ySide = 3}};
  const Row whenI[4] = {{.side = 0, .at1000 = px[0], .neg = px[0], .pos = qx[3], .ySide = 1},
                        {.side = 1, .at1000 = px[1], .neg = px[2], .pos = qx[1], .ySide = 2},
                        {.side = 2, .at1000 = px[1], .neg = px[2], .pos = qx[1], .ySide = 3},
                        {.side = 3, .at1000 = px[3], .neg = px[0], .pos = qx[3], .ySide = 0}};
  // y of side line `side` at x (neither line is vertical there).
  const auto lineY = [e](int side, double x) { return e->slope[side] * x + e->intercept[side]; };
  for (int k = 0; k < 4; ++k) {
    const int i = k, j = (k + 1) & 3;
    double x, y;
    if (std::fabs(e->slope[i]) < 130 && std::fabs(e->slope[j]) < 130) {
      x = (e->intercept[j] - e->intercept[i]) / (e->slope[i] - e->slope[j]);
      y = lineY(i, x);
    } else {
      const Row &r = std::fabs(e->slope[i]) >= 130 ? whenI[k] : whenJ[k];
      const double v = e->slope[r.side];
      x = v == 1000 ? r.at1000 : (v < 0 ? r.neg : r.pos);
      y = lineY(r.ySide, x);
    }
    cx[k] = x, cy[k] = y;
    if (x < -1000 || x > W + 1000 || y < -1000 || y > H + 1000) bad = true;
  }
  MDBG(3, "", "", "[%s:%d] four intersection point: (%f,%f) (%f,%f) (%f,%f) (%f,%f)\n", PM_SOURCE_FILE, __LINE__, cx[0],
       cy[0], cx[1], cy[1], cx[2], cy[2], cx[3], cy[3]);
  return !bad;
}

constexpr int kDarkBedEdgeLevel = 40;  // edge test level on a black bed, a level 0-255

// Edge threshold and window margin of the last phase.
void lastPhaseThreshold(const MCDEdgeRequest &a, McdEdge *e) {
  if (a.marking.backgroundColor != 0) {
    e->edge_threshold = a.marking.Diff_gradient, e->window_margin = 5;
    MDBG(3, "", "", "[%s:%d] Diff_gradient_upper=%d\n", PM_SOURCE_FILE, __LINE__, a.marking.Diff_gradient_upper);
    MDBG(3, "", "", "[%s:%d] Diff_gradient=%d\n", PM_SOURCE_FILE, __LINE__, a.marking.Diff_gradient);
  } else if (a.run.flag_min_contour == 1) {
    e->edge_threshold = a.marking.background_level >= 61 ? a.marking.background_level : 100, e->window_margin = 3;
  } else {
    // The bed's own noise stays below the edge level: a level at the bed's
    // would find edges in the bed beside the document.
    e->edge_threshold = std::max(kDarkBedEdgeLevel, a.marking.background_level + kMCDDarkBedNoiseLevels),
    e->window_margin = 5;
  }
  MDBG(3, "", "", "[%s:%d] pNi->InImage.BackgroundColor=%d\n", PM_SOURCE_FILE, __LINE__, a.marking.backgroundColor);
}

// ID-card sizes, inches: what is taken for a card, and the size it grows to.
constexpr double kCardLongMinIn = 3.039370078740158;    // 77.2 mm
constexpr double kCardLongMaxIn = 3.2283464566929134;   // 82 mm
constexpr double kCardShortMinIn = 1.763779527559055;   // 44.8 mm
constexpr double kCardShortMaxIn = 1.9881889763779528;  // 50.5 mm
constexpr double kCardLongIn = 3.3858267716535435;      // 86 mm
constexpr double kCardShortIn = 2.125984251968504;      // 54 mm

// A box of ID-card size grows to 86 x 54 mm around its centre, held on the
// page; false when the box is not of card size.
bool growToCardSize(const MCDEdgeRequest &a, double *cx, double *cy) {
  const int s = a.serial_num;
  const int w = std::abs(a.crop.end_x[s] - a.crop.str_x[s]), h = std::abs(a.crop.end_y[s] - a.crop.str_y[s]);
  const int rx = a.raw.resolution_X, ry = a.raw.resolution_Y;
  const int longSide = h < w ? w : h, shortSide = h < w ? h : w;
  if (longSide >= int(rx * kCardLongMinIn) && longSide <= int(rx * kCardLongMaxIn) &&
      shortSide >= int(rx * kCardShortMinIn) && shortSide <= int(rx * kCardShortMaxIn)) {
    int dh, dw;
    if (h < w) {
      dh = int(rx * kCardShortIn) - h;
      dw = (int(ry * kCardLongIn) - w) >> 1;
    } else {
      dh = int(ry * kCardLongIn) - h;
      dw = (int(rx * kCardShortIn) - w) >> 1;
    }
    int X1 = a.crop.str_x[s] - dw, X2 = a.crop.end_x[s] + dw, Y1 = a.crop.str_y[s] - (dh >> 1),
        Y2 = a.crop.end_y[s] + (dh >> 1);
    const double th = a.shape.theta_final[s], c = std::cos(th), sn = std::sin(th);
    auto turnX = [&](double X, double Y) { return int(X * c - Y * sn); };
    auto turnY = [&](double X, double Y) { return int(X * sn + Y * c); };
    const int Xs[4] = {X1, X1, X2, X2}, Ys[4] = {Y1, Y2, Y1, Y2};
    int bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
    for (int k = 0; k < 4; ++k) {
      const int x = turnX(Xs[k], Ys[k]), y = turnY(Xs[k], Ys[k]);
      bx0 = std::min(bx0, x), bx1 = std::max(bx1, x), by0 = std::min(by0, y), by1 = std::max(by1, y);
    }
    int mark = 0;
    if (bx0 < 0) bx0 = 0, mark = 1;
    if (by0 < 0) by0 = 0, mark = 2;
    if (bx1 >= a.raw.width) bx1 = int(a.raw.width - 1), mark = 3;
    if (by1 >= a.raw.height) by1 = int(a.raw.height - 1), mark = 4;
    // A left overflow alone is clamped but not turned back.
    if (mark >= 2) {
      int beyond = 0;
      const int chk[3][2] = {{X1, Y2}, {X2, Y1}, {X2, Y2}};
      for (const auto &p : chk) {
        const int x = turnX(p[0], p[1]), y = turnY(p[0], p[1]);
        if (y < 0 || x > a.raw.width - 1 || y > a.raw.height - 1) ++beyond;
      }
      if (beyond >= 2) {
        const int bxs[4] = {bx0, bx0, bx1, bx1}, bys[4] = {by0, by1, by0, by1};
        double nx0 = 1e300, ny0 = 1e300, nx1 = -1e300, ny1 = -1e300;
        for (int k = 0; k < 4; ++k) {
          const double x = bxs[k] * c + bys[k] * sn, y = -bxs[k] * sn + bys[k] * c;
          nx0 = std::min(nx0, x), nx1 = std::max(nx1, x), ny0 = std::min(ny0, y), ny1 = std::max(ny1, y);
        }
        X1 = int(nx0), Y1 = int(ny0), X2 = int(nx1), Y2 = int(ny1);
      }
    }
    MDBG(3, "", "", "[%s:%d] theta_final[serial_num]=%f\n", PM_SOURCE_FILE, __LINE__, th);
    MDBG(3, "", "", "[%s:%d] -angle=%f\n", PM_SOURCE_FILE, __LINE__, -th);
    MDBG(3, "", "", "[%s:%d] str_x[serial_num]=%d OriStrX=%d\n", PM_SOURCE_FILE, __LINE__, a.crop.str_x[s], X1);
    MDBG(3, "", "", "[%s:%d] str_y[serial_num]=%d OriStrY=%d\n", PM_SOURCE_FILE, __LINE__, a.crop.str_y[s], Y1);
    MDBG(3, "", "", "[%s:%d] end_x[serial_num]=%d OriEndX=%d\n", PM_SOURCE_FILE, __LINE__, a.crop.end_x[s], X2);
    MDBG(3, "", "", "[%s:%d] end_y[serial_num]=%d OriEndY=%d\n", PM_SOURCE_FILE, __LINE__, a.crop.end_y[s], Y2);
    a.crop.str_x[s] = X1, a.crop.str_y[s] = Y1, a.crop.end_x[s] = X2, a.crop.end_y[s] = Y2;
    const int cxs[4] = {X1, X1, X2, X2}, cys[4] = {Y1, Y2, Y1, Y2};
    int mx0 = INT32_MAX, my0 = INT32_MAX, mx1 = INT32_MIN, my1 = INT32_MIN;
    for (int k = 0; k < 4; ++k) {
      const int x = turnX(cxs[k], cys[k]), y = turnY(cxs[k], cys[k]);
      cx[k] = x, cy[k] = y;
      mx0 = std::min(mx0, x), mx1 = std::max(mx1, x), my0 = std::min(my0, y), my1 = std::max(my1, y);
    }
    a.box.min_x[s] = mx0, a.box.max_x[s] = mx1, a.box.min_y[s] = my0, a.box.max_y[s] = my1;
    return 1;
  }
  return false;
}

}  // namespace

namespace {

// A box on the raw page, pixels.
struct RawBox {
  int minX, minY, maxX, maxY;
};

// Half the side search window across and down, pixels.
struct SearchReach {
  int x, y;
};

SearchReach SideSearchOf(const MCDEdgeRequest &a) {
  return SearchReach{.x = int(a.raw.resolution_X * MCDMmToInches(kSideSearchMm)),
                     .y = int(a.raw.resolution_Y * MCDMmToInches(kSideSearchMm))};
}

// The document's label box carried to the raw page.
RawBox LabelBoxOnRaw(const MCDEdgeRequest &a) {
  const int s = a.serial_num;
  const double lr = a.area.left_reduce * a.area.ScaleRatio_X, ur = a.area.up_reduce * a.area.ScaleRatio_Y;
  return RawBox{.minX = int(a.box.min_x[s] * a.area.ScaleRatio_X + lr),
                .minY = int(a.box.min_y[s] * a.area.ScaleRatio_Y + ur),
                .maxX = int(a.box.max_x[s] * a.area.ScaleRatio_X + lr),
                .maxY = int(a.box.max_y[s] * a.area.ScaleRatio_Y + ur)};
}

// Each side of the label box moved onto the document's pixels within the
// search window around it; each side's scan spans the sides found before it.
RawBox SharpenBox(const Raw &raw, const RawBox &t, SearchReach m) {
  const long W = raw.W, H = raw.H;
  RawBox b{};
  // The down scans' near ends reach m.x, not m.y, as they always did: the same on
  // every page of square pixels, and the frames' bytes hang on it.
  long hi = t.maxX + m.x >= W ? W - 1 : t.maxX + m.x, lo = t.maxX - m.x <= 0 ? 1 : t.maxX - m.x;
  b.maxX = sharpen(raw, SideScan{.side = kMaxX, .firstLine = hi, .lastLine = lo + 1, .step = -1,
                                 .firstPos = t.minY, .lastPos = t.maxY - 2, .keep = t.maxX});
  hi = t.maxY + m.y >= H ? H - 1 : t.maxY + m.y, lo = t.maxY - m.x <= 0 ? 1 : t.maxY - m.x;
  b.maxY = sharpen(raw, SideScan{.side = kMaxY, .firstLine = hi, .lastLine = lo + 1, .step = -1,
                                 .firstPos = t.minX, .lastPos = b.maxX - 2, .keep = t.maxY});
  lo = std::max(t.minX - m.x, 0), hi = t.minX + m.x >= W - 2 ? W - 2 : t.minX + m.x;
  b.minX = sharpen(raw, SideScan{.side = kMinX, .firstLine = lo, .lastLine = hi - 1, .step = 1,
                                 .firstPos = t.minY, .lastPos = b.maxY - 2, .keep = t.minX});
  lo = std::max(t.minY - m.x, 0), hi = t.minY + m.y >= H - 2 ? H - 2 : t.minY + m.y;
  b.minY = sharpen(raw, SideScan{.side = kMinY, .firstLine = lo, .lastLine = hi - 1, .step = 1,
                                 .firstPos = b.minX, .lastPos = b.maxX - 2, .keep = t.minY});
  return b;
}

// Option 2: each side sharpened again only along the span of its own edge points.
RawBox SharpenAlongEdgePoints(const Raw &raw, const McdEdge &e, const RawBox &t, SearchReach m) {
  const long W = raw.W, H = raw.H;
  auto cap = [](long v, long limit) { return v >= limit + 1 ? limit : v; };  // limit = size - 2
  RawBox b{};
  long r0 = std::max(e.pt_y[1] - 3 * m.y, 1), r1 = cap(e.pt2_y[1] + 3 * m.y, H - 2);
  long c0 = cap(t.maxX + m.x, W - 2), c1 = std::max(t.maxX - m.x, 1) + 1;
  b.maxX = sharpen(raw, SideScan{.side = kMaxX, .firstLine = c0, .lastLine = c1, .step = -1,
                                 .firstPos = r0, .lastPos = r1 - 1, .keep = t.maxX});
  c0 = std::max(e.pt2_x[2] - 3 * m.x, 1), c1 = cap(e.pt_x[2] + 3 * m.x, W - 2);
  r0 = cap(t.maxY + m.y, H - 2), r1 = std::max(t.maxY - m.y, 1) + 1;
  b.maxY = sharpen(raw, SideScan{.side = kMaxY, .firstLine = r0, .lastLine = r1, .step = -1,
                                 .firstPos = c0, .lastPos = c1 - 1, .keep = t.maxY});
  r0 = std::max(e.pt2_y[3] - 3 * m.y, 1), r1 = cap(e.pt_y[3] + 3 * m.y, H - 2);
  c0 = std::max(t.minX - m.x, 1), c1 = cap(t.minX + m.x, W - 2);
  b.minX = sharpen(raw, SideScan{.side = kMinX, .firstLine = c0, .lastLine = c1 - 1, .step = 1,
                                 .firstPos = r0, .lastPos = r1 - 1, .keep = t.minX});
  c0 = std::max(e.pt_x[0] - 3 * m.x, 1), c1 = cap(e.pt2_x[0] + 3 * m.x, W - 2) - 1;
  r0 = std::max(t.minY - m.y, 1), r1 = cap(t.minY + m.y, H - 2);
  b.minY = sharpen(raw, SideScan{.side = kMinY, .firstLine = r0, .lastLine = r1 - 1, .step = 1,
                                 .firstPos = c0, .lastPos = c1 - 1, .keep = t.minY});
  return b;
}

// The crop box in the deskewed frame from the document's corners (cx, cy).
void DeskewedCropBox(const MCDEdgeRequest &a, const double *cx, const double *cy) {
  const int s = a.serial_num;
  const double phi = -a.shape.theta_final[s];
  a.shape.theta_final[s] = phi;
  const int tol = int(a.raw.resolution_Y * MCDMmToInches(kCornerSpreadMm));
  double tx[4], ty[4];
  for (int k = 0; k < 4; ++k) {
    if (phi == 0)
      tx[k] = cx[k], ty[k] = cy[k];
    else
      tx[k] = cx[k] * std::cos(phi) + cy[k] * std::sin(phi), ty[k] = cy[k] * std::cos(phi) - cx[k] * std::sin(phi);
  }
  double low, high;
  boxEdges(tx[3], tx[2], tx[1], tx[0], tol, &low, &high);
  a.crop.str_x[s] = lowToInt(low), a.crop.end_x[s] = highToInt(high, a.raw.width - 1);
  boxEdges(ty[3], ty[2], ty[1], ty[0], tol, &low, &high);
  a.crop.str_y[s] = lowToInt(low), a.crop.end_y[s] = highToInt(high, a.raw.height - 1);
  MDBG(3, "", "", "[%s:%d] after translation range: (%d,%d)-(%d,%d)\n", PM_SOURCE_FILE, __LINE__, a.crop.str_x[s],
       a.crop.str_y[s], a.crop.end_x[s], a.crop.end_y[s]);
}

// A light bed under option 20: the box snaps to the page border within 5
// pixels of the test area. A turned document keeps the crop box and corners
// of its side lines, each side moved onto the document's own edge where that
// lies clearly elsewhere.
void SnapToLightBedBorder(const MCDEdgeRequest &a, bool angleKept, double *cx, double *cy) {
  const int s = a.serial_num;
  const long W = a.raw.width, H = a.raw.height;
  const double left = a.area.left_reduce * a.area.ScaleRatio_X + 5, top = a.area.up_reduce * a.area.ScaleRatio_Y + 5;
  const double right = W - a.area.right_reduce * a.area.ScaleRatio_X - 5,
               bottom = H - a.area.down_reduce * a.area.ScaleRatio_Y - 5;
  if (a.box.min_x[s] < left) a.box.min_x[s] = 0;
  if (a.box.min_y[s] < top) a.box.min_y[s] = 0;
  if (a.box.max_x[s] > right) a.box.max_x[s] = int(W - 1);
  if (a.box.max_y[s] > bottom) a.box.max_y[s] = int(H - 1);
  if (angleKept) {
    mcdLightBedOwnSides(a, false);
    return;
  }
  for (int k = 0; k < 4; ++k) {
    if (cx[k] < left) cx[k] = 0;
    else if (cx[k] > right) cx[k] = double(W - 1);
    if (cy[k] < top) cy[k] = 0;
    else if (cy[k] > bottom) cy[k] = double(H - 1);
  }
  a.crop.str_x[s] = a.box.min_x[s], a.crop.str_y[s] = a.box.min_y[s], a.crop.end_x[s] = a.box.max_x[s],
  a.crop.end_y[s] = a.box.max_y[s];
  a.shape.theta_final[s] = 0;
  if (mcdLightBedOwnSides(a, true))
    a.box.min_x[s] = a.crop.str_x[s], a.box.min_y[s] = a.crop.str_y[s], a.box.max_x[s] = a.crop.end_x[s],
    a.box.max_y[s] = a.crop.end_y[s];
}

}  // namespace

int mcdCropPhase(const MCDEdgeRequest &a, McdEdge *e) {
  const int s = a.serial_num;
  double *cx = a.shape.point_x + 4 * s, *cy = a.shape.point_y + 4 * s;
  MDBG(3, "", "", "[%s:%d] angle(%d): %f (%f)\n", PM_SOURCE_FILE, __LINE__, s, a.shape.theta_final[s],
       a.shape.theta_final[s] * 180 / 3.1415926);
  for (int k = 0; k < 4; ++k)
    MDBG(3, "", "", "[%s:%d] slope[%d]: %f intercept[%d]: %f flag_theta_is_right[%d]: %d\n", PM_SOURCE_FILE,
         __LINE__, k, e->slope[k], k, e->intercept[k], k, e->flag_theta_is_right[k]);
  e->labelMinX = a.box.min_x[s], e->labelMinY = a.box.min_y[s], e->labelMaxX = a.box.max_x[s],
  e->labelMaxY = a.box.max_y[s];

  // 1. Corners.
  const bool bad = e->lines_from_angle && !lineCorners(e, a.raw.width, a.raw.height, cx, cy);

  // 2. Box on the raw page, sharpened on its pixels.
  const RawBox label = LabelBoxOnRaw(a);
  const SearchReach reach = SideSearchOf(a);
  const McdBand band = mcdRawBand(a);
  const Raw raw{.img = a.raw.image, .W = a.raw.width, .H = a.raw.height, .lo = band.lo, .hi = band.hi};
  RawBox box = SharpenBox(raw, label, reach);
  // On a light bed too the measured angle stays with its corners: only the box
  // path (bad corners, or no angle found) answers with angle 0.
  const bool angleKept = !bad && e->lines_from_angle;
  if (!angleKept) {
    a.shape.theta_final[s] = 0;
    cx[0] = box.maxX, cy[0] = box.minY, cx[1] = box.maxX, cy[1] = box.maxY;
    cx[2] = box.minX, cy[2] = box.maxY, cx[3] = box.minX, cy[3] = box.minY;
  } else if (a.run.option == 2) {
    box = SharpenAlongEdgePoints(raw, *e, label, reach);
  }
  a.box.min_x[s] = box.minX, a.box.max_x[s] = box.maxX, a.box.min_y[s] = box.minY, a.box.max_y[s] = box.maxY;

  // 3. Crop box in the deskewed frame.
  DeskewedCropBox(a, cx, cy);
  for (int k = 0; k < 4; ++k) a.shape.slope[4 * s + k] = e->slope[k], a.shape.intercept[4 * s + k] = e->intercept[k];

  // 4. Threshold for the last phase.
  lastPhaseThreshold(a, e);

  // 5. Light bed under option 20: the box snaps to the page border.
  if (mcdOnLightBed(a)) {
    SnapToLightBedBorder(a, angleKept, cx, cy);
    return 1;
  }

  // 6. ID card: a box of card size grows to 86 x 54 mm around its centre.
  if (a.run.IsIDCard == 1 && a.marking.mark_mode == 1 && a.run.flag_doc_mode == 1 && growToCardSize(a, cx, cy))
    return 1;
  return 0;
}
