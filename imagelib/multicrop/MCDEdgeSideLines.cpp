// Each side of a document as the line through its outermost edge points on
// the raw page: the turn the sides agree on, and where each side lies.
#include <algorithm>
#include <cmath>
#include <vector>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDUnits.h"

namespace {

// A side's points are those within this of it, mm: deeper than a
// perforation's bites and the lean of a side a degree or two off over half a
// stamp.
constexpr double kSideBandMm = 1.0;
// Points more than this inside a side's line are its bays (a perforation's
// bites, a torn edge's notches), not its edge, pixels.
constexpr double kInsideLinePx = 1.0;
// A side whose line left out this share of its points or more has bays.
constexpr double kLeastBayShare = 0.2;
// A side's line counts when this many points or more stay on it, spread over
// at least this share of the side.
constexpr int kLeastLinePoints = 10;
constexpr double kLeastLineSpan = 0.5;
// Lines whose leans differ by more than this do not agree on a turn, radians.
constexpr double kLeanAgreeRad = 0.005;
// An edge point within this of another document's outline on the label image
// is that document's (or too near it to tell), label pixels: the closed marks
// lie within a pixel of the page's edge.
constexpr long kNeighbourPointLabelPx = 2;

struct SidePoint {
  double along, out;  // along the side, and outward from the document, pixels
};

// The line out = lean * along + offset through a side's points, refitted
// without those more than kInsideLinePx inside it until none is.
struct SideLine {
  bool found = false;
  double lean = 0, offset = 0;  // the fit
  double above = 0;             // the farthest point out past the line, at most kInsideLinePx
  double first = 0, last = 0;   // the span of its points along the side
  int points = 0, bays = 0;     // points on the line, and those left out inside it
};

SideLine FitOutermost(std::vector<SidePoint> p, double sideLength) {
  SideLine line;
  const size_t all = p.size();
  for (int round = 0; round < 8 && int(p.size()) >= kLeastLinePoints; ++round) {
    double sa = 0, so = 0, saa = 0, sao = 0;
    for (const SidePoint &t : p) sa += t.along, so += t.out, saa += t.along * t.along, sao += t.along * t.out;
    const double n = double(p.size()), den = n * saa - sa * sa;
    if (den <= 0) return SideLine{};
    line.lean = (n * sao - sa * so) / den, line.offset = (so - line.lean * sa) / n;
    const auto inside = [&](const SidePoint &t) { return t.out < line.lean * t.along + line.offset - kInsideLinePx; };
    const size_t before = p.size();
    p.erase(std::remove_if(p.begin(), p.end(), inside), p.end());
    if (p.size() == before) {
      const auto span = std::minmax_element(p.begin(), p.end(),
                                            [](const SidePoint &a, const SidePoint &b) { return a.along < b.along; });
      line.first = span.first->along, line.last = span.second->along, line.points = int(p.size());
      line.bays = int(all - p.size());
      for (const SidePoint &t : p) line.above = std::max(line.above, t.out - (line.lean * t.along + line.offset));
      line.above = std::min(line.above, kInsideLinePx);
      line.found = line.last - line.first >= kLeastLineSpan * sideLength;
      return line;
    }
  }
  return SideLine{};
}

// A raw-page edge point of another document than serial_num's: its outline
// lies within kNeighbourPointLabelPx on the label image.
bool OfAnotherDocument(const MCDEdgeRequest &a, int x, int y) {
  if (a.area.ScaleRatio_X <= 0 || a.area.ScaleRatio_Y <= 0) return false;
  const long lx = long(std::floor(x / a.area.ScaleRatio_X - a.area.left_reduce));
  const long ly = long(std::floor(y / a.area.ScaleRatio_Y - a.area.up_reduce));
  const long r = kNeighbourPointLabelPx;
  return mcdNeighbourInLabelBox(a, McdLabelBox{.minX = lx - r, .minY = ly - r, .maxX = lx + r, .maxY = ly + r});
}

// Side k's points at angle (k: left, top, right, bottom), away from the corners.
std::vector<SidePoint> PointsOfSide(const std::vector<int> &x, const std::vector<int> &y, double angle,
                                    const int sides[4], int k, double band) {
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<SidePoint> p;
  for (size_t i = 0; i < x.size(); ++i) {
    const double u = x[i] * c - y[i] * s, v = x[i] * s + y[i] * c;
    const bool upright = k == 0 || k == 2;  // left or right: along v
    const double along = upright ? v : u, across = upright ? u : v;
    const double lo = upright ? sides[1] : sides[0], hi = upright ? sides[3] : sides[2];
    if (along < lo + band || along > hi - band || std::fabs(across - sides[k]) > band) continue;
    p.push_back(SidePoint{.along = along, .out = k < 2 ? -across : across});
  }
  return p;
}

}  // namespace

McdSideLines mcdSideLines(const MCDEdgeRequest &a, const int *x, const int *y, int n, double angle, const int sides[4],
                          const McdLinesTurn &turnLimits) {
  McdSideLines out{.turned = false, .angle = angle, .sides = {sides[0], sides[1], sides[2], sides[3]}};
  const double band = kSideBandMm * a.raw.resolution_X / kMCDMmPerInch;
  // Only the document's own edge points: a neighbour's would pass for tips.
  std::vector<int> ownX, ownY;
  for (int i = 0; i < n; ++i)
    if (!OfAnotherDocument(a, x[i], y[i])) ownX.push_back(x[i]), ownY.push_back(y[i]);
  // Side k (left, top, right, bottom) lies at `across` (u on the left and
  // right, v above and below); out = outward[k] * across. Turned on by a
  // small d, across moves by about drift[k] * d * along (u - d v, v + d u).
  const int outward[4] = {-1, -1, 1, 1}, drift[4] = {-1, 1, -1, 1};
  SideLine lines[4];
  double turn[4] = {}, weight[4] = {};
  for (int k = 0; k < 4; ++k) {
    const double length = k == 0 || k == 2 ? sides[3] - sides[1] : sides[2] - sides[0];
    lines[k] = FitOutermost(PointsOfSide(ownX, ownY, angle, sides, k, band), length);
    if (!lines[k].found) continue;
    // out's lean falls to 0 at d = -lean * outward * drift.
    turn[k] = -lines[k].lean * outward[k] * drift[k];
    const double span = lines[k].last - lines[k].first;
    weight[k] = lines[k].points * span * span;  // a lean is surer the more points and the longer its span
  }
  // The turn two or more lines agree on; none where fewer have a line or they
  // disagree (each side then only moves out to its tips).
  double sum = 0, total = 0;
  int found = 0;
  for (int k = 0; k < 4; ++k) sum += turn[k] * weight[k], total += weight[k], found += weight[k] > 0;
  double d = 0;
  if (found >= 2) {
    const double mean = sum / total;
    bool agree = true;
    for (int k = 0; k < 4; ++k) agree = agree && !(weight[k] > 0 && std::fabs(turn[k] - mean) > kLeanAgreeRad);
    // The angle stays within the search's range.
    if (agree && std::fabs(mean) > turnLimits.playRad)
      d = std::min(std::max(angle + mean, turnLimits.lowestRad), turnLimits.highestRad) - angle;
  }
  out.turned = d != 0, out.angle = angle + d;
  // (u, v) at angle in the frame turned on by d, exactly: u cos d - v sin d,
  // u sin d + v cos d.
  const double cd = std::cos(d), sd = std::sin(d);
  const auto acrossTurned = [&](int k, double along, double across) {
    const bool upright = k == 0 || k == 2;
    const double u = upright ? across : along, v = upright ? along : across;
    return upright ? u * cd - v * sd : u * sd + v * cd;
  };
  for (int k = 0; k < 4; ++k) {
    const bool upright = k == 0 || k == 2;
    const double mid = upright ? (sides[1] + sides[3]) / 2.0 : (sides[0] + sides[2]) / 2.0;
    double side = acrossTurned(k, mid, sides[k]);  // the side turned with the rest
    if (lines[k].found) {
      // The line at the new angle, at the outer end of its points. At a new
      // angle the side is its line; a straight edge's side stays where the
      // votes laid it.
      const SideLine &l = lines[k];
      const double outermost =
          std::max(outward[k] * acrossTurned(k, l.first, outward[k] * (l.lean * l.first + l.offset)),
                   outward[k] * acrossTurned(k, l.last, outward[k] * (l.lean * l.last + l.offset)));
      if (out.turned) side = std::round(outward[k] * outermost);
      // A side with bays (a perforation's bites) runs past its tips' farthest
      // pixels, whole (a right or bottom side ends past its last pixel).
      if (l.bays >= kLeastBayShare * (l.points + l.bays)) {
        const double tips = outward[k] * (outermost + l.above);
        const double edge = k < 2 ? std::floor(tips) : std::ceil(tips) + 1;
        side = k < 2 ? std::min(side, edge) : std::max(side, edge);
      }
    }
    out.sides[k] = int(std::lround(side));
  }
  return out;
}

bool mcdNeighbourInWindow(const MCDEdgeRequest &a, const McdEdge &e, int growLabelPx) {
  // A window takes the left and top margins off a raw position that already
  // holds them once: on those sides it reaches twice the margin past the box.
  const long grow = growLabelPx;
  return mcdNeighbourInLabelBox(a, McdLabelBox{.minX = e.labelMinX - grow - long(std::ceil(2 * a.area.left_reduce)),
                                               .minY = e.labelMinY - grow - long(std::ceil(2 * a.area.up_reduce)),
                                               .maxX = e.labelMaxX + grow + long(std::ceil(a.area.right_reduce)),
                                               .maxY = e.labelMaxY + grow + long(std::ceil(a.area.down_reduce))});
}
