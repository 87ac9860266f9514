// What of a document reaches past its fitted sides: a tab, a stub, a torn
// corner. The sides are fitted to the body of the sheet (samples that
// disagree are dropped, edge points are taken at the extremes of the box),
// and once a sheet is turned far enough that its tab is no longer an extreme
// point, the tab lies wholly outside the fitted rectangle. Every side is
// moved out to the farthest pixel of the document's own label, so the box
// holds the whole sheet at any angle.
#include <algorithm>
#include <cmath>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"
#include "multicrop/MCDUnits.h"

namespace {

// A side moves when the document reaches past it by more than this; closer
// than this the label's coarse pixels (and the closing's one-pixel growth)
// speak, not the sheet.
constexpr double kProtrusionMm = 1.5;
// Where two documents touching were parted, the marks near the cut went to
// the nearer core, so a document's label can take a neighbour's corner tip
// (a card's corner on a photo's side: 1.7 mm): what lies this near another
// document's label is no protrusion of its own.
constexpr double kNeighbourMm = 3.0;

// The extent of the document's label pixels in the frame turned by phi,
// raw-page pixels: left, right, top, bottom. A pixel farther than reach past
// the box was (left, right, top, bottom) counts only away from neighbours.
// False when it has none.
bool labelExtent(const MCDEdgeRequest &a, const McdEdge &e, double phi, const double was[4], double reach,
                 double ext[4]) {
  const MCDEdgeLabels &l = a.labels;
  const int own = l.area_color ? l.area_color[a.serial_num] : -1;
  const double c = std::cos(phi), s = std::sin(phi);
  const double rx = a.area.ScaleRatio_X, ry = a.area.ScaleRatio_Y;
  // Half a label pixel reaches from its centre to its rim in any turn.
  const double rim = 0.5 * (rx * std::fabs(c) + ry * std::fabs(s)), rimY = 0.5 * (rx * std::fabs(s) + ry * std::fabs(c));
  bool any = false;
  const long near = std::max(1L, std::lround(kNeighbourMm * a.raw.resolution_X / kMCDMmPerInch / rx));
  const long x0 = std::max(0L, long(std::min(e.L, e.R))), x1 = std::min(l.width - 1, long(std::max(e.L, e.R)));
  const long y0 = std::max(0L, long(std::min(e.T, e.B))), y1 = std::min(l.height - 1, long(std::max(e.T, e.B)));
  for (long y = y0; y <= y1; ++y)
    for (long x = x0; x <= x1; ++x) {
      const uint8_t v = l.image[uint64_t(y) * uint64_t(l.width) + uint64_t(x)];
      if (a.run.flag_doc_mode == 0 ? int(v) != own : v == 255) continue;
      const double px = (double(x) + 0.5 + a.area.left_reduce) * rx, py = (double(y) + 0.5 + a.area.up_reduce) * ry;
      const double fx = px * c + py * s, fy = -px * s + py * c;
      const bool past = fx - rim < was[0] - reach || fx + rim > was[1] + reach || fy - rimY < was[2] - reach ||
                        fy + rimY > was[3] + reach;
      const McdLabelBox around{.minX = x - near, .minY = y - near, .maxX = x + near, .maxY = y + near};
      if (past && a.run.flag_doc_mode == 0 && mcdNeighbourInLabelBox(a, around)) continue;
      if (!any) ext[0] = ext[1] = fx, ext[2] = ext[3] = fy, any = true;
      ext[0] = std::min(ext[0], fx - rim), ext[1] = std::max(ext[1], fx + rim);
      ext[2] = std::min(ext[2], fy - rimY), ext[3] = std::max(ext[3], fy + rimY);
    }
  return any;
}

}  // namespace

bool mcdKeepProtrusions(const MCDEdgeRequest &a, const McdEdge &e) {
  const int s = a.serial_num;
  if (!a.labels.image || !MCDCropBoxMeasured(a.crop.str_x[s])) return false;
  const double phi = a.shape.theta_final[s];
  const double reach = kProtrusionMm * a.raw.resolution_X / kMCDMmPerInch;
  int *place[4] = {&a.crop.str_x[s], &a.crop.end_x[s], &a.crop.str_y[s], &a.crop.end_y[s]};
  const double was[4] = {double(*place[0]), double(*place[1]), double(*place[2]), double(*place[3])};
  double ext[4];
  if (!labelExtent(a, e, phi, was, reach, ext)) return false;
  bool moved = false;
  for (int k = 0; k < 4; ++k) {
    const bool low = k % 2 == 0;
    const double past = low ? was[k] - ext[k] : ext[k] - was[k];
    if (past <= reach) continue;
    *place[k] = low ? int(std::floor(ext[k])) : int(std::ceil(ext[k]));
    moved = true;
    MDBG(3, "", "", "[%s:%d] side %d of document %d moved out over what reaches past it: %d -> %d\n", PM_SOURCE_FILE,
         __LINE__, k, s, int(was[k]), *place[k]);
  }
  if (!moved) return false;
  mcdCornersFollowSides(a, was);
  return true;
}

void mcdCornersFollowSides(const MCDEdgeRequest &a, const double was[4]) {
  const int s = a.serial_num;
  // Each corner follows the sides it lies on; the page box grows to hold them.
  const double c = std::cos(a.shape.theta_final[s]), sn = std::sin(a.shape.theta_final[s]);
  for (int k = 0; k < 4; ++k) {
    double &px = a.shape.point_x[4 * s + k], &py = a.shape.point_y[4 * s + k];
    const double fx = px * c + py * sn, fy = -px * sn + py * c;
    const double nx = std::fabs(fx - was[0]) <= std::fabs(fx - was[1]) ? a.crop.str_x[s] : a.crop.end_x[s];
    const double ny = std::fabs(fy - was[2]) <= std::fabs(fy - was[3]) ? a.crop.str_y[s] : a.crop.end_y[s];
    px = nx * c - ny * sn, py = nx * sn + ny * c;
    a.box.min_x[s] = std::min(a.box.min_x[s], int(std::floor(px))), a.box.max_x[s] = std::max(a.box.max_x[s], int(std::ceil(px)));
    a.box.min_y[s] = std::min(a.box.min_y[s], int(std::floor(py))), a.box.max_y[s] = std::max(a.box.max_y[s], int(std::ceil(py)));
  }
  a.box.min_x[s] = std::max(a.box.min_x[s], 0), a.box.min_y[s] = std::max(a.box.min_y[s], 0);
  a.box.max_x[s] = int(std::min(long(a.box.max_x[s]), long(a.raw.width) - 1));
  a.box.max_y[s] = int(std::min(long(a.box.max_y[s]), long(a.raw.height) - 1));
}
