// The sides of a document on a white lid measured on its own pixels.
// A side where the document touches a neighbour comes from the line the two
// were cut apart along in the label image, not from the document's edge, and
// the raw-page sharpening starts out on the neighbour there, so the side kept
// the cut's place (up to about 2 mm off). Here each side is walked outward
// from inside the document, square to the side at the document's angle, to
// where the lid shows; where the neighbour joins on no lid shows and that
// stretch gives nothing. A side moves only when its crossings agree on a place
// clearly off the one it has, so free sides keep their fitted place.
// On a dark lid the last phase's angle search and sides read a touching
// neighbour's edge as well; there a document touching one is walked inward
// from the lid instead, its angle measured again along the sides that show
// lid, and its sides placed at that angle.
#include <algorithm>
#include <cmath>
#include <vector>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"
#include "multicrop/MCDUnits.h"

namespace {

constexpr double kOwnInsideMm = 2.5;     // the walk starts this far inside the side
constexpr double kOwnBeyondMm = 2.5;     // and stops this far outside it
constexpr double kOwnCornerMm = 4.0;     // the ends of a side left out (rounded or cut corners)
constexpr double kOwnStepPx = 0.25;      // walk step, pixels
constexpr double kOwnMinShare = 0.25;    // share of a side's walks that must reach the lid
constexpr int kOwnMinCrossings = 10;     // fewer crossings than this move nothing, a count
constexpr double kOwnMoveMm = 0.75;      // a side nearer its crossings than this stays
constexpr double kOwnAgreePx = 1.0;      // crossings this near their median count as agreeing
constexpr double kOwnMinAgreeing = 0.6;  // share of crossings that must agree

// One side of the box in the document's frame: where it lies across, the
// stretch along it, and which way is out.
struct FrameSide {
  bool horizontal;  // the side runs along the frame's x (top or bottom)
  double at;        // its place across, frame pixels
  double from, to;  // the stretch walked along it, frame pixels
  int outward;      // +1 when out is toward larger frame values
};

// The document's frame turned back onto the page.
struct Frame {
  double c, s;  // cosine and sine of the frame's turn
  double pageX(double fx, double fy) const { return fx * c - fy * s; }
  double pageY(double fx, double fy) const { return fx * s + fy * c; }
};

// The median of the crossings when enough of them agree on it, else NaN.
double agreedPlace(std::vector<double> found, double minShare, int walks) {
  if (int(found.size()) < kOwnMinCrossings || double(found.size()) < minShare * walks) return NAN;
  std::nth_element(found.begin(), found.begin() + long(found.size() / 2), found.end());
  const double median = found[found.size() / 2];
  const long agreeing =
      std::count_if(found.begin(), found.end(), [&](double p) { return std::fabs(p - median) <= kOwnAgreePx; });
  return double(agreeing) >= kOwnMinAgreeing * double(found.size()) ? median : NAN;
}

// The place across where the lid shows beyond the side, or NaN when its walks
// do not agree on one.
double ownEdge(const MCDEdgeRequest &a, const Frame &f, const FrameSide &side, double mm) {
  const McdBilinearPage raw{a.raw.image, a.raw.width, a.raw.height};
  const double lid = a.marking.background_level;
  std::vector<double> found;
  int walks = 0;
  for (double t = side.from; t <= side.to; t += 1) {
    ++walks;
    double prev = -1, prevAt = 0;
    for (double d = -kOwnInsideMm * mm; d <= kOwnBeyondMm * mm; d += kOwnStepPx) {
      const double across = side.at + side.outward * d;
      const double fx = side.horizontal ? t : across, fy = side.horizontal ? across : t;
      const double v = raw.at(f.pageX(fx, fy), f.pageY(fx, fy));
      if (v < 0) break;
      if (prev < 0 && v >= lid) break;  // the walk starts on the lid: no document here
      if (v >= lid) {
        found.push_back(prevAt + (across - prevAt) * (lid - prev) / (v - prev));
        break;
      }
      prev = v, prevAt = across;
    }
  }
  return agreedPlace(found, kOwnMinShare, walks);
}

constexpr double kDarkReachMm = 6.0;    // the inward walk starts this far beyond the side and stops as far inside
constexpr double kDarkMaxTurn = 0.015;  // radians: a larger angle change from the free sides is no refinement
constexpr int kDarkNearLabelPx = 2;     // another document's label this near its own counts as touching, pixels

// Crossings beyond which a dark lid shows, walked inward from beyond the
// side: along holds the place along it, across the place across. A walk that
// starts on a document (a neighbour lies there) gives none.
void darkCrossings(const MCDEdgeRequest &a, const Frame &f, const FrameSide &side, double mm,
                   std::vector<double> *along, std::vector<double> *across) {
  const McdBilinearPage raw{a.raw.image, a.raw.width, a.raw.height};
  const double lid = mcdRawBand(a).hi;
  for (double t = side.from; t <= side.to; t += 1) {
    double prev = -1, prevAt = 0;
    for (double d = kDarkReachMm * mm; d >= -kDarkReachMm * mm; d -= kOwnStepPx) {
      const double at = side.at + side.outward * d;
      const double fx = side.horizontal ? t : at, fy = side.horizontal ? at : t;
      const double v = raw.at(f.pageX(fx, fy), f.pageY(fx, fy));
      if (v < 0 || (prev < 0 && v > lid)) break;
      if (v > lid) {
        along->push_back(t), across->push_back(prevAt + (at - prevAt) * (lid - prev) / (v - prev));
        break;
      }
      prev = v, prevAt = at;
    }
  }
}

// The four sides of the frame box x0..x1, y0..y1 without their corners: left, right, top, bottom.
void frameSides(double x0, double y0, double x1, double y1, double mm, FrameSide sides[4]) {
  const double corner = kOwnCornerMm * mm;
  sides[0] = {.horizontal = false, .at = x0, .from = y0 + corner, .to = y1 - corner, .outward = -1};
  sides[1] = {.horizontal = false, .at = x1, .from = y0 + corner, .to = y1 - corner, .outward = 1};
  sides[2] = {.horizontal = true, .at = y0, .from = x0 + corner, .to = x1 - corner, .outward = -1};
  sides[3] = {.horizontal = true, .at = y1, .from = x0 + corner, .to = x1 - corner, .outward = 1};
}

// The document's turn beyond the frame's, from the lean of its sides that show
// lid (a turn by d leans a top or bottom side by d and a left or right one by
// -d), or NaN when none shows or the turn is too large for a refinement.
double darkTurn(const MCDEdgeRequest &a, const Frame &f, const FrameSide sides[4], double mm) {
  double num = 0;
  long den = 0;
  for (int k = 0; k < 4; ++k) {
    std::vector<double> along, across;
    darkCrossings(a, f, sides[k], mm, &along, &across);
    const McdSlopeFit fit = mcdFitSlope(along, across);
    if (fit.n == 0) continue;
    num += std::atan(sides[k].horizontal ? fit.slope : -fit.slope) * fit.n, den += fit.n;
  }
  if (den == 0 || std::fabs(num / double(den)) > kDarkMaxTurn) return NAN;
  return num / double(den);
}

// The label at x, y; outside the label image counts as background (255).
int labelAt(const MCDEdgeLabels &l, long x, long y) {
  return x < 0 || y < 0 || x >= l.width || y >= l.height ? 255
                                                         : int(l.image[uint64_t(y) * uint64_t(l.width) + uint64_t(x)]);
}

}  // namespace

// Whether another document's label lies within kDarkNearLabelPx of this one's.
bool mcdTouchesNeighbour(const MCDEdgeRequest &a, const McdEdge &e) {
  const MCDEdgeLabels &l = a.labels;
  if (!l.image || !l.area_color) return false;
  const int own = l.area_color[a.serial_num], r = kDarkNearLabelPx;
  for (long y = e.labelMinY; y <= e.labelMaxY; ++y)
    for (long x = e.labelMinX; x <= e.labelMaxX; ++x) {
      if (labelAt(l, x, y) != own) continue;
      for (long dy = -r; dy <= r; ++dy)
        for (long dx = -r; dx <= r; ++dx) {
          const int v = labelAt(l, x + dx, y + dy);
          if (v != 255 && v != own) return true;
        }
    }
  return false;
}

bool mcdNeighbourInLabelBox(const MCDEdgeRequest &a, const McdLabelBox &box) {
  const MCDEdgeLabels &l = a.labels;
  if (!l.image || !l.area_color) return false;
  const int own = l.area_color[a.serial_num];
  const long x0 = std::max(box.minX, 0L), y0 = std::max(box.minY, 0L);
  const long x1 = std::min(box.maxX, long(l.width) - 1), y1 = std::min(box.maxY, long(l.height) - 1);
  for (long y = y0; y <= y1; ++y)
    for (long x = x0; x <= x1; ++x) {
      const int v = labelAt(l, x, y);
      if (v != 255 && v != own) return true;
    }
  return false;
}

bool mcdDarkBedOwnSides(const MCDEdgeRequest &a, const McdEdge &e, const McdFrameBox &cut) {
  const int s = a.serial_num;
  if (a.run.flag_doc_mode != 0 || !a.raw.image || a.raw.width < 2 || a.raw.height < 2) return false;
  if (!mcdTouchesNeighbour(a, e)) return false;
  const double mm = a.raw.resolution_X / kMCDMmPerInch;
  double phi = a.shape.theta_final[s];
  double x0 = a.crop.str_x[s], y0 = a.crop.str_y[s], x1 = a.crop.end_x[s], y1 = a.crop.end_y[s];
  FrameSide sides[4];
  frameSides(x0, y0, x1, y1, mm, sides);
  const double turn = darkTurn(a, Frame{std::cos(phi), std::sin(phi)}, sides, mm);
  if (!std::isnan(turn)) {
    // The box turned about its centre onto the new frame.
    const Frame old{std::cos(phi), std::sin(phi)};
    const double px = old.pageX((x0 + x1) / 2, (y0 + y1) / 2), py = old.pageY((x0 + x1) / 2, (y0 + y1) / 2);
    phi += turn;
    const double c = std::cos(phi), sn = std::sin(phi), fx = px * c + py * sn, fy = -px * sn + py * c;
    const double hw = (x1 - x0) / 2, hh = (y1 - y0) / 2;
    x0 = fx - hw, x1 = fx + hw, y0 = fy - hh, y1 = fy + hh;
    frameSides(x0, y0, x1, y1, mm, sides);
  }
  const Frame f{std::cos(phi), std::sin(phi)};
  double *place[4] = {&x0, &x1, &y0, &y1};
  for (int k = 0; k < 4; ++k) {
    std::vector<double> along, across;
    darkCrossings(a, f, sides[k], mm, &along, &across);
    // Any stretch showing lid will do (the rest may touch the neighbour); a
    // side showing none keeps the cut's place, which the last phase moved
    // onto the neighbour's edge.
    double edge = agreedPlace(across, 0, 0);
    if (std::isnan(edge)) {
      const Frame at{std::cos(cut.theta), std::sin(cut.theta)};
      const bool vertical = k < 2;
      const double cfx = vertical ? (k == 0 ? cut.str_x : cut.end_x) : (cut.str_x + cut.end_x) / 2.0;
      const double cfy = vertical ? (cut.str_y + cut.end_y) / 2.0 : (k == 2 ? cut.str_y : cut.end_y);
      const double px = at.pageX(cfx, cfy), py = at.pageY(cfx, cfy);
      edge = vertical ? px * f.c + py * f.s : -px * f.s + py * f.c;
    }
    *place[k] = edge;
  }
  a.shape.theta_final[s] = phi;
  a.crop.str_x[s] = int(std::lround(x0)), a.crop.str_y[s] = int(std::lround(y0));
  a.crop.end_x[s] = int(std::lround(x1)), a.crop.end_y[s] = int(std::lround(y1));
  // Corners and box as the last phase stores them.
  const double X[4] = {x0, x0, x1, x1}, Y[4] = {y0, y1, y0, y1};
  for (int k = 0; k < 4; ++k) {
    const int x = int(f.pageX(X[k], Y[k])), y = int(f.pageY(X[k], Y[k]));
    a.shape.point_x[4 * s + k] = x, a.shape.point_y[4 * s + k] = y;
    a.box.min_x[s] = k ? std::min(a.box.min_x[s], x) : x, a.box.max_x[s] = k ? std::max(a.box.max_x[s], x) : x;
    a.box.min_y[s] = k ? std::min(a.box.min_y[s], y) : y, a.box.max_y[s] = k ? std::max(a.box.max_y[s], y) : y;
  }
  MDBG(3, "", "", "[%s:%d] document %d on a dark lid measured on its own sides: angle %f\n", PM_SOURCE_FILE, __LINE__,
       s, phi);
  return true;
}

bool mcdLightBedOwnSides(const MCDEdgeRequest &a, bool inclusiveEnd) {
  const int s = a.serial_num;
  if (!a.raw.image || a.raw.width < 2 || a.raw.height < 2) return false;
  const double mm = a.raw.resolution_X / kMCDMmPerInch;
  const double phi = a.shape.theta_final[s];
  const Frame f{std::cos(phi), std::sin(phi)};
  int *lo[2] = {&a.crop.str_x[s], &a.crop.str_y[s]}, *hi[2] = {&a.crop.end_x[s], &a.crop.end_y[s]};
  // Sides in frame order: left, right (along y), top, bottom (along x).
  const double x0 = *lo[0], x1 = *hi[0], y0 = *lo[1], y1 = *hi[1];
  FrameSide sides[4];
  frameSides(x0, y0, x1, y1, mm, sides);
  bool moved = false;
  for (int k = 0; k < 4; ++k) {
    const double edge = ownEdge(a, f, sides[k], mm);
    if (std::isnan(edge) || std::fabs(edge - sides[k].at) <= kOwnMoveMm * mm) continue;
    int *place = sides[k].outward < 0 ? lo[k / 2] : hi[k / 2];
    // Whole pixels inside the edge: the start is the first past it, the end the last before it (or one on).
    *place = sides[k].outward < 0 ? int(std::ceil(edge)) : int(std::floor(edge)) + (inclusiveEnd ? 0 : 1);
    moved = true;
    MDBG(3, "", "", "[%s:%d] side %d of document %d moved to its own edge: %f -> %d\n", PM_SOURCE_FILE, __LINE__, k, s,
         sides[k].at, *place);
  }
  if (!moved) return false;
  // The corners follow the box.
  const double X[4] = {double(*hi[0]), double(*hi[0]), double(*lo[0]), double(*lo[0])};
  const double Y[4] = {double(*lo[1]), double(*hi[1]), double(*hi[1]), double(*lo[1])};
  for (int c = 0; c < 4; ++c)
    a.shape.point_x[4 * s + c] = f.pageX(X[c], Y[c]), a.shape.point_y[4 * s + c] = f.pageY(X[c], Y[c]);
  return true;
}
