// The sides of a document on a white lid measured on its own pixels.
// A side where the document touches a neighbour comes from the line the two
// were cut apart along in the label image, not from the document's edge, and
// the raw-page sharpening starts out on the neighbour there, so the side kept
// the cut's place (up to about 2 mm off). Here each side is walked outward
// from inside the document, square to the side at the document's angle, to
// where the lid shows; where the neighbour joins on no lid shows and that
// stretch gives nothing. A side moves only when its crossings agree on a place
// clearly off the one it has, so free sides keep their fitted place.
#include <algorithm>
#include <cmath>
#include <vector>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"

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
  if (int(found.size()) < kOwnMinCrossings || double(found.size()) < kOwnMinShare * walks) return NAN;
  std::nth_element(found.begin(), found.begin() + long(found.size() / 2), found.end());
  const double median = found[found.size() / 2];
  const long agreeing =
      std::count_if(found.begin(), found.end(), [&](double p) { return std::fabs(p - median) <= kOwnAgreePx; });
  return double(agreeing) >= kOwnMinAgreeing * double(found.size()) ? median : NAN;
}

}  // namespace

bool mcdLightBedOwnSides(const MCDEdgeRequest &a, bool inclusiveEnd) {
  const int s = a.serial_num;
  if (!a.raw.image || a.raw.width < 2 || a.raw.height < 2) return false;
  const double mm = a.raw.resolution_X / 25.4;
  const double phi = a.shape.theta_final[s];
  const Frame f{std::cos(phi), std::sin(phi)};
  int *lo[2] = {&a.crop.str_x[s], &a.crop.str_y[s]}, *hi[2] = {&a.crop.end_x[s], &a.crop.end_y[s]};
  // Sides in frame order: left, right (along y), top, bottom (along x).
  const double x0 = *lo[0], x1 = *hi[0], y0 = *lo[1], y1 = *hi[1];
  const FrameSide sides[4] = {
      {.horizontal = false, .at = x0, .from = y0 + kOwnCornerMm * mm, .to = y1 - kOwnCornerMm * mm, .outward = -1},
      {.horizontal = false, .at = x1, .from = y0 + kOwnCornerMm * mm, .to = y1 - kOwnCornerMm * mm, .outward = 1},
      {.horizontal = true, .at = y0, .from = x0 + kOwnCornerMm * mm, .to = x1 - kOwnCornerMm * mm, .outward = -1},
      {.horizontal = true, .at = y1, .from = x0 + kOwnCornerMm * mm, .to = x1 - kOwnCornerMm * mm, .outward = 1},
  };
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
