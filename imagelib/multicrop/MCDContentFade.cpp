// How gradually content fades into the lid beyond the sides of its extent.
#include "multicrop/MCDContentFade.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "multicrop/MCDFrameBox.h"

namespace {

// Lines along a side this far apart, mm; fewer lines than this leave the side
// unfaded (a corner's worth of content cannot tell).
constexpr double kLineStepMm = 1.0;
constexpr size_t kLeastLines = 4;
// Cells before where the content starts that must lie in the band's outer half
// for a fade: two, since a sharp edge may cross the one just before.
constexpr int kFadeCellsBefore = 2;

// The glass read in cells of kMCDGlassCellMm centred anywhere (turned lines
// meet no fixed grid): the mean level of the pixels of the cell, -1 off the
// glass.
struct CellReader {
  const MCDGlassImage &glass;
  int half;  // pixels either side of the centre

  int MeanAt(double x, double y) const {
    const long cx = std::lround(x), cy = std::lround(y);
    if (cx - half < 0 || cy - half < 0 || cx + half >= long(glass.width) || cy + half >= long(glass.height)) return -1;
    uint64_t sum = 0;
    for (long yy = cy - half; yy <= cy + half; ++yy) {
      const uint8_t *row = glass.gray + uint64_t(yy) * glass.width;
      for (long xx = cx - half; xx <= cx + half; ++xx) sum += row[xx];
    }
    const uint64_t n = uint64_t(2 * half + 1) * uint64_t(2 * half + 1);
    return int((sum + n / 2) / n);
  }
};

// A frame grown by a slack, as its centre, axes and half sizes: made once a
// frame, tested at every cell read.
struct GrownOther {
  double cx, cy, ux, uy, hu, hv;

  GrownOther(const MCDGlassFrame &f, double slack) {
    cx = (f.x[0] + f.x[1] + f.x[2] + f.x[3]) / 4, cy = (f.y[0] + f.y[1] + f.y[2] + f.y[3]) / 4;
    const double ax = f.x[1] - f.x[0], ay = f.y[1] - f.y[0], len = std::hypot(ax, ay);
    ux = len > 0 ? ax / len : 1, uy = len > 0 ? ay / len : 0;
    hv = std::hypot(f.x[3] - f.x[0], f.y[3] - f.y[0]) / 2 + slack, hu = len / 2 + slack;
  }
  bool Holds(double x, double y) const {
    const double dx = x - cx, dy = y - cy;
    return std::fabs(dx * ux + dy * uy) <= hu && std::fabs(-dx * uy + dy * ux) <= hv;
  }
};

// One side of the extent: where its lines start (a page point on the side),
// the step along it and the step inward, page pixels.
struct SideWalk {
  double x0, y0;          // the side's first point
  double alongX, alongY;  // from one line to the next
  double inX, inY;        // one cell inward
  int lines;
};

struct FadeReader {
  const CellReader &cells;
  const MCDLid &lid;
  std::vector<GrownOther> others;  // the other frames, grown by the slack
  const MCDPageScale &scale;

  // The level at a page point, -1 off the glass or inside another frame.
  int At(double px, double py) const {
    const double x = px * scale.toGlassX, y = py * scale.toGlassY;
    for (const GrownOther &o : others)
      if (o.Holds(x, y)) return -1;
    return cells.MeanAt(x, y);
  }

  // The fade along one line (cells inward from (px, py) on the side); -1
  // where the line finds no content.
  double LineFade(double px, double py, double inX, double inY) const {
    const double mmPerCell = kMCDGlassCellMm;
    const int search = int(std::ceil(kMCDFadeSearchMm / mmPerCell));
    const int most = int(std::ceil(kMCDMostFadeMm / mmPerCell));
    for (int k = -search; k <= search; ++k) {
      const int level = At(px + k * inX, py + k * inY);
      if (level < 0) return -1;
      const int off = level - lid.level;
      if (std::abs(off) <= lid.tolerance) continue;
      // The content starts here: the cell before it, and the climb after it.
      const int sign = off < 0 ? -1 : 1;
      // A fade: the cells before it still half the band's width off the lid
      // (an edge leaves at most the cell across it there).
      for (int b = 1; b <= kFadeCellsBefore; ++b) {
        const int before = At(px + (k - b) * inX, py + (k - b) * inY);
        if (before < 0 || 2 * sign * (before - lid.level) < lid.tolerance) return 0;
      }
      for (int j = 1; j <= most; ++j) {
        const int next = At(px + (k + j) * inX, py + (k + j) * inY);
        if (next < 0) return 0;
        const int depth = sign * (next - lid.level);
        if (depth <= lid.tolerance) return 0;  // back to the lid: a stroke
        // From the last cell within the band: the band's edge lies between the two.
        const double climb = (j + 1) * mmPerCell;
        if (depth >= 2 * lid.tolerance) return climb < kMCDLeastFadeMm ? 0 : climb;
      }
      return kMCDMostFadeMm;
    }
    return -1;
  }

  double SideFade(const SideWalk &w) const {
    std::vector<double> fades;
    for (int i = 0; i < w.lines; ++i) {
      const double f = LineFade(w.x0 + i * w.alongX, w.y0 + i * w.alongY, w.inX, w.inY);
      if (f >= 0) fades.push_back(f);
    }
    if (fades.size() < kLeastLines) return 0;
    std::nth_element(fades.begin(), fades.begin() + fades.size() / 2, fades.end());
    return std::min(kMCDMostFadeMm, kMCDFadeThroughBand * fades[fades.size() / 2]);
  }
};

}  // namespace

MCDSideFadesMm MCDContentFades(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *others, int count,
                               const MCDGlassPieceAxes &axes, double angle, const MCDGlassExtent &extent) {
  const CellReader cells{.glass = glass,
                         .half = std::max(0, int(std::lround(kMCDGlassCellMm * glass.pxPerMm / 2)))};
  const double pagePerMm = MCDMarginPagePixels(1.0, glass.pxPerMm, axes.scale);
  std::vector<GrownOther> grown;
  for (int k = 0; k < count; ++k) grown.emplace_back(others[k], axes.slackMm * glass.pxPerMm);
  const FadeReader r{.cells = cells, .lid = lid, .others = std::move(grown), .scale = axes.scale};
  // The turned frame's axes on the page: u along (c, s), v along (-s, c).
  const double c = std::cos(angle), s = std::sin(angle);
  const auto point = [&](double u, double v, double *x, double *y) { *x = u * c - v * s, *y = u * s + v * c; };
  const double line = kLineStepMm * pagePerMm, cell = kMCDGlassCellMm * pagePerMm;
  const int across = std::max(1, int((extent.u1 - extent.u0) / line));
  const int down = std::max(1, int((extent.v1 - extent.v0) / line));
  const double du = (extent.u1 - extent.u0) / across, dv = (extent.v1 - extent.v0) / down;
  MCDSideFadesMm out{};
  double *sides[4] = {&out.u0, &out.v0, &out.u1, &out.v1};
  // The extent's sides: the one at u0 walked inward along +u, and so on; lines
  // at the middle of each step along the side.
  const double starts[4][2] = {{extent.u0 + cell / 2, extent.v0 + dv / 2},
                               {extent.u0 + du / 2, extent.v0 + cell / 2},
                               {extent.u1 - cell / 2, extent.v0 + dv / 2},
                               {extent.u0 + du / 2, extent.v1 - cell / 2}};
  const double steps[4][4] = {{0, dv, cell, 0}, {du, 0, 0, cell}, {0, dv, -cell, 0}, {du, 0, 0, -cell}};
  const int counts[4] = {down, across, down, across};
  for (int k = 0; k < 4; ++k) {
    SideWalk w{};
    point(starts[k][0], starts[k][1], &w.x0, &w.y0);
    point(steps[k][0], steps[k][1], &w.alongX, &w.alongY);
    point(steps[k][2], steps[k][3], &w.inX, &w.inY);
    w.lines = counts[k];
    *sides[k] = r.SideFade(w);
  }
  return out;
}

MCDGlassExtent MCDExtentWithFades(const MCDGlassExtent &extent, const MCDSideFadesMm &fades, double glassPxPerMm,
                                  const MCDPageScale &scale) {
  const double mm = MCDMarginPagePixels(1.0, glassPxPerMm, scale);
  return MCDGlassExtent{.u0 = extent.u0 - fades.u0 * mm,
                        .v0 = extent.v0 - fades.v0 * mm,
                        .u1 = extent.u1 + fades.u1 * mm,
                        .v1 = extent.v1 + fades.v1 * mm};
}
