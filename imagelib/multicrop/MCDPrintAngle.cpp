// The angle of print whose paper the lid hides, from the least box around it.
#include "multicrop/MCDPrintAngle.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "multicrop/MCDHull.h"

namespace {

struct Point {
  double x, y;
};

// Each working-page row's outermost print pixels: in the cells left off the
// lid, the pixels off it by more than its noise; a cell with none (a faint
// tint) gives its own width.
struct RowReach {
  std::vector<int64_t> first, last;  // per row: leftmost and rightmost column; first > last when none
};

// A cell left off the lid: its pixels [x0, x1) x [y0, y1), and whether any of
// them lies off the lid (read when first asked).
struct LeftCell {
  uint64_t x0, y0, x1, y1;
  int print = -1;  // -1 unread, else 0 or 1
};

// Reads the cells of one row of cells, ordered left to right: each pixel row's
// outermost pixels come from the first cell from either end that gives that
// row any, so the cells between are never read.
class CellRowReader {
 public:
  CellRowReader(const MCDGlassImage &glass, const MCDLid &lid) : glass_(glass), lid_(lid) {}

  void Read(LeftCell *begin, LeftCell *end, RowReach *r) const {
    for (uint64_t py = begin->y0; py < begin->y1; ++py) {
      const uint8_t *row = glass_.gray + py * glass_.width;
      for (LeftCell *c = begin; c != end; ++c)
        if (const int64_t x = FirstIn(*c, row); x >= 0) {
          r->first[py] = std::min(r->first[py], x);
          break;
        }
      for (LeftCell *c = end; c-- != begin;)
        if (const int64_t x = LastIn(*c, row); x >= 0) {
          r->last[py] = std::max(r->last[py], x);
          break;
        }
    }
  }

 private:
  bool OffLid(uint8_t v) const { return std::abs(int(v) - lid_.level) > lid_.tolerance; }

  bool HasPrint(LeftCell &c) const {
    if (c.print < 0) {
      c.print = 0;
      for (uint64_t py = c.y0; py < c.y1 && !c.print; ++py)
        for (uint64_t px = c.x0; px < c.x1; ++px)
          if (OffLid(glass_.gray[py * glass_.width + px])) {
            c.print = 1;
            break;
          }
    }
    return c.print != 0;
  }

  // The cell's leftmost column it gives this pixel row, -1 when none.
  int64_t FirstIn(LeftCell &c, const uint8_t *row) const {
    if (!HasPrint(c)) return int64_t(c.x0);
    for (uint64_t px = c.x0; px < c.x1; ++px)
      if (OffLid(row[px])) return int64_t(px);
    return -1;
  }

  // ... and its rightmost.
  int64_t LastIn(LeftCell &c, const uint8_t *row) const {
    if (!HasPrint(c)) return int64_t(c.x1) - 1;
    for (uint64_t px = c.x1; px-- > c.x0;)
      if (OffLid(row[px])) return int64_t(px);
    return -1;
  }

  const MCDGlassImage &glass_;
  const MCDLid &lid_;
};

RowReach ReachOfRows(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassPieceAxes &axes) {
  RowReach r{.first = std::vector<int64_t>(glass.height, INT64_MAX), .last = std::vector<int64_t>(glass.height, -1)};
  const CellRowReader reader(glass, lid);
  // The cells come a row of cells at a time, left to right; a run of them is
  // read as one row where the next one starts another row or lies left of it.
  std::vector<LeftCell> run;
  MCDForEachLeftCell(glass, lid, nullptr, 0, axes.slackMm, axes.borderMm, [&](double x, double y, double side) {
    const uint64_t x0 = uint64_t(x - side / 2), y0 = uint64_t(y - side / 2);
    const uint64_t x1 = std::min(glass.width, uint64_t(x + side / 2)),
                   y1 = std::min(glass.height, uint64_t(y + side / 2));
    if (x1 <= x0 || y1 <= y0) return;
    if (!run.empty() && (run.back().y0 != y0 || run.back().y1 != y1 || run.back().x0 >= x0)) {
      reader.Read(run.data(), run.data() + run.size(), &r);
      run.clear();
    }
    run.push_back(LeftCell{.x0 = x0, .y0 = y0, .x1 = x1, .y1 = y1});
  });
  if (!run.empty()) reader.Read(run.data(), run.data() + run.size(), &r);
  return r;
}

// The convex hull, counter-clockwise.
std::vector<Point> HullOf(std::vector<Point> p) {
  std::sort(p.begin(), p.end(), [](const Point &a, const Point &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  return MCDHullOfSorted(p);
}

double HullArea(const std::vector<Point> &h) {
  double twice = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    const Point &a = h[i], &b = h[(i + 1) % h.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice) / 2;
}

// The area of the box around the hull turned by angle.
double BoxArea(const std::vector<Point> &h, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
  for (const Point &p : h) {
    const double u = p.x * c + p.y * s, v = -p.x * s + p.y * c;
    u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
  }
  return (u1 - u0) * (v1 - v0);
}

// An edge's direction folded to the quarter turn around the page's axes.
double Folded(double angle) {
  const double quarter = M_PI / 2;
  return angle - quarter * std::round(angle / quarter);
}

}  // namespace

MCDPrintAngle MCDPrintAngleOf(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassPieceAxes &axes) {
  MCDPrintAngle out{.found = false, .angle = 0, .fill = 0};
  const RowReach reach = ReachOfRows(glass, lid, axes);
  // The outline's pixel corners, page pixels.
  std::vector<Point> corners;
  for (uint64_t y = 0; y < glass.height; ++y) {
    if (reach.first[y] > reach.last[y]) continue;
    for (const double x : {double(reach.first[y]), double(reach.last[y] + 1)})
      for (const double dy : {0.0, 1.0})
        corners.push_back(Point{.x = x * axes.scale.toPageX, .y = (double(y) + dy) * axes.scale.toPageY});
  }
  const std::vector<Point> hull = HullOf(std::move(corners));
  if (hull.size() < 3) return out;
  // The least box has a side along an edge of the hull.
  double best = 1e300;
  for (size_t i = 0; i < hull.size(); ++i) {
    const Point &a = hull[i], &b = hull[(i + 1) % hull.size()];
    const double angle = Folded(std::atan2(b.y - a.y, b.x - a.x));
    const double area = BoxArea(hull, angle);
    if (area < best) best = area, out.angle = angle;
  }
  if (!(best > 0)) return out;
  out.fill = HullArea(hull) / best;
  out.found = out.fill >= kMCDPrintBoxFill && std::fabs(out.angle) <= kMCDPrintAngleMostDeg * M_PI / 180;
  return out;
}
