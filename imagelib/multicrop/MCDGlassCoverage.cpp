// What a crop leaves on the glass, judged in cells of kMCDGlassCellMm.
#include "multicrop/MCDGlassCoverage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "LevelPeak.h"
#include "LidColour.h"

// The glass averaged over square cells.
struct MCDGlassCells {
  const uint8_t *gray = nullptr;  // the pixels averaged
  uint64_t width = 0, height = 0;
  uint64_t side = 1;              // pixels a cell side
  uint64_t across = 0, down = 0;  // cells
  std::vector<uint8_t> mean;      // cell means, rows packed
};

namespace {

// The extent of glass cells in page pixels turned by (co, si) = (cos, sin) of
// an angle: each cell's corners, so that the extent holds the whole cell, on
// the page first (axes.scale: page pixels a glass pixel across and down may
// differ), then turned: u = x cos + y sin, v = -x sin + y cos.
struct TurnedExtent {
  const MCDGlassPieceAxes &axes;
  double co, si;
  bool any = false;
  MCDGlassExtent extent{};

  void AddCell(double x, double y, double side) {
    for (const double dx : {-side / 2, side / 2})
      for (const double dy : {-side / 2, side / 2}) {
        const double px = (x + dx) * axes.scale.toPageX, py = (y + dy) * axes.scale.toPageY;
        const double u = px * co + py * si, v = -px * si + py * co;
        if (!any) extent = MCDGlassExtent{u, v, u, v};
        any = true;
        extent.u0 = std::min(extent.u0, u), extent.u1 = std::max(extent.u1, u);
        extent.v0 = std::min(extent.v0, v), extent.v1 = std::max(extent.v1, v);
      }
  }
};

using Cells = MCDGlassCells;

uint64_t SideOf(const MCDGlassImage &g) {
  return std::max<uint64_t>(1, uint64_t(std::lround(g.pxPerMm * kMCDGlassCellMm)));
}

// One cell row's means from rows y0.. of the glass: the columns summed down
// first (one add a pixel, in a loop the compiler vectorises; Sum holds
// side * 255), then each cell's columns added across.
template <class Sum>
void AverageCellRow(const MCDGlassImage &g, const Cells &c, uint64_t y0, std::vector<Sum> *column, uint8_t *mean) {
  std::fill(column->begin(), column->end(), Sum(0));
  Sum *sum = column->data();
  const uint64_t used = column->size();
  for (uint64_t y = y0; y < y0 + c.side; ++y) {
    const uint8_t *row = g.gray + y * g.width;
#pragma omp simd
    for (uint64_t x = 0; x < used; ++x) sum[x] = Sum(sum[x] + row[x]);
  }
  const uint64_t n = c.side * c.side;
  for (uint64_t cx = 0; cx < c.across; ++cx) {
    uint32_t total = 0;
    for (uint64_t x = cx * c.side; x < (cx + 1) * c.side; ++x) total += sum[x];
    mean[cx] = uint8_t((total + n / 2) / n);
  }
}

std::shared_ptr<const Cells> AverageCells(const MCDGlassImage &g) {
  auto c = std::make_shared<Cells>();
  c->gray = g.gray, c->width = g.width, c->height = g.height;
  c->side = SideOf(g);
  c->across = g.width / c->side, c->down = g.height / c->side;
  c->mean.assign(c->across * c->down, 0);
  const uint64_t used = c->across * c->side;  // columns of whole cells
  // 16-bit column sums where a cell's side of 255s fits them: twice the lanes.
  if (c->side * 255 <= UINT16_MAX) {
    std::vector<uint16_t> column(used);
    for (uint64_t cy = 0; cy < c->down; ++cy)
      AverageCellRow(g, *c, cy * c->side, &column, c->mean.data() + cy * c->across);
  } else {
    std::vector<uint32_t> column(used);
    for (uint64_t cy = 0; cy < c->down; ++cy)
      AverageCellRow(g, *c, cy * c->side, &column, c->mean.data() + cy * c->across);
  }
  return c;
}

// The image's cells, averaged on the first call and kept with the image
// (again when the image was pointed elsewhere since).
const Cells &CellsOf(const MCDGlassImage &g) {
  const Cells *c = g.cells.get();
  if (!c || c->gray != g.gray || c->width != g.width || c->height != g.height || c->side != SideOf(g))
    g.cells = AverageCells(g);
  return *g.cells;
}

// Pixels a point lies inside a box or outside it for the box alone to settle
// whether a grown frame holds it: far more than the rounding of its exact
// test, so that both always agree.
constexpr double kSureMarginPx = 0.25;

// A frame grown by slack pixels on every side, as its centre, axes and half
// sizes, with the upright boxes it lies within and that lie within it (by
// kSureMarginPx), which settle most points without turning them.
struct GrownFrame {
  double cx, cy, ux, uy, hu, hv;  // centre; unit axis along its first side; half sizes along and across
  double outX, outY;              // half sizes of the upright box around it
  double inX = -1, inY = -1;      // ... and of the one inside it; less than zero when none

  bool Holds(double x, double y) const {
    const double dx = x - cx, dy = y - cy;
    if (std::fabs(dx) > outX || std::fabs(dy) > outY) return false;
    if (std::fabs(dx) <= inX && std::fabs(dy) <= inY) return true;
    return std::fabs(dx * ux + dy * uy) <= hu && std::fabs(-dx * uy + dy * ux) <= hv;
  }
};

// The largest upright box of its shape's half sizes that fits a turned box
// (half sizes hu, hv along unit axes of |cos| p and |sin| q) by kSureMarginPx:
// a p + b q = hu - margin, a q + b p = hv - margin, checked once computed.
void SetInnerBox(GrownFrame *g) {
  const double p = std::fabs(g->ux), q = std::fabs(g->uy), det = p * p - q * q;
  constexpr double kLeastDet = 0.5;  // up to a turn of 30 degrees; beyond, every point is turned
  if (!(det >= kLeastDet)) return;
  const double hu = g->hu - 2 * kSureMarginPx, hv = g->hv - 2 * kSureMarginPx;
  const double a = (hu * p - hv * q) / det, b = (hv * p - hu * q) / det;
  if (!(a >= 0 && b >= 0)) return;
  if (!(a * p + b * q <= g->hu - kSureMarginPx && a * q + b * p <= g->hv - kSureMarginPx)) return;
  g->inX = a, g->inY = b;
}

GrownFrame Grow(const MCDGlassFrame &f, double slack) {
  GrownFrame g{};
  g.cx = (f.x[0] + f.x[1] + f.x[2] + f.x[3]) / 4, g.cy = (f.y[0] + f.y[1] + f.y[2] + f.y[3]) / 4;
  const double ax = f.x[1] - f.x[0], ay = f.y[1] - f.y[0];
  const double len = std::hypot(ax, ay);
  g.ux = len > 0 ? ax / len : 1, g.uy = len > 0 ? ay / len : 0;
  g.hu = len / 2 + slack;
  g.hv = std::hypot(f.x[3] - f.x[0], f.y[3] - f.y[0]) / 2 + slack;
  const double p = std::fabs(g.ux), q = std::fabs(g.uy);
  g.outX = g.hu * p + g.hv * q + kSureMarginPx, g.outY = g.hu * q + g.hv * p + kSureMarginPx;
  SetInnerBox(&g);
  return g;
}

// Which cells of c are left outside the frames: off the lid, inside the
// glass's border, in no frame grown by the slack.
class LeftCellTest {
 public:
  LeftCellTest(const Cells &c, const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *frames, int count,
               double slackMm, double borderMm)
      : c_(c),
        lid_(lid),
        below_(lid.level - lid.tolerance),
        above_(lid.level + lid.tolerance),
        border_(borderMm * glass.pxPerMm),
        width_(double(glass.width)),
        height_(double(glass.height)) {
    for (int i = 0; i < count; ++i) grown_.push_back(Grow(frames[i], slackMm * glass.pxPerMm));
  }

  double Centre(uint64_t k) const { return (double(k) + 0.5) * double(c_.side); }
  // A row of cells whose centres lie in the border: none of it is left.
  bool RowInBorder(uint64_t cy) const {
    const double y = Centre(cy);
    return y < border_ || y > height_ - border_;
  }
  // Row cy's cell means.
  const uint8_t *Row(uint64_t cy) const { return c_.mean.data() + cy * c_.across; }
  bool OffLid(uint8_t mean) const { return std::abs(int(mean) - lid_.level) > lid_.tolerance; }
  // Whether any of kSkipCells means from p on lies off the lid (below below_
  // or above above_): one test for the run, with no branch a cell.
  bool AnyOffLid(const uint8_t *p) const {
    unsigned off = 0;
    for (uint64_t j = 0; j < kSkipCells; ++j) off |= unsigned(int(p[j]) < below_) | unsigned(int(p[j]) > above_);
    return off != 0;
  }
  // The first cell of a row from `from` on, before `to`, off the lid; `to`
  // when none. The lid is passed kSkipCells at a time.
  uint64_t NextOffLid(const uint8_t *mean, uint64_t from, uint64_t to) const {
    while (from + kSkipCells <= to && !AnyOffLid(mean + from)) from += kSkipCells;
    while (from < to && !OffLid(mean[from])) ++from;
    return from;
  }
  // The last cell of a row before `to`, from `from` on, off the lid; `from`
  // - 1 (wrapping below 0) when none.
  uint64_t LastOffLid(const uint8_t *mean, uint64_t from, uint64_t to) const {
    while (to >= from + kSkipCells && !AnyOffLid(mean + to - kSkipCells)) to -= kSkipCells;
    while (to > from && !OffLid(mean[to - 1])) --to;
    return to - 1;
  }
  // Whether one frame's inner box holds cell cx of row cy, and then the run
  // of cells [*start, *end) around it within [from, to) that the box holds:
  // held cells, passed unread.
  bool HeldRun(uint64_t cx, uint64_t cy, uint64_t from, uint64_t to, uint64_t *start, uint64_t *end) const {
    const double x = Centre(cx), y = Centre(cy), side = double(c_.side);
    for (const GrownFrame &g : grown_) {
      if (!(std::fabs(x - g.cx) <= g.inX && std::fabs(y - g.cy) <= g.inY)) continue;
      // The box's cells: from a guess at its sides, then cell by cell.
      const auto inside = [&](uint64_t k) { return std::fabs(Centre(k) - g.cx) <= g.inX; };
      const auto near = [&](double guess, uint64_t lo, uint64_t hi) {
        return guess <= double(lo) ? lo : guess >= double(hi) ? hi : uint64_t(guess);
      };
      uint64_t k = near(std::floor((g.cx + g.inX) / side - 0.5) + 1, cx + 1, to);
      while (k > cx + 1 && !inside(k - 1)) --k;
      while (k < to && inside(k)) ++k;
      *end = k;
      k = near(std::ceil((g.cx - g.inX) / side - 0.5), from, cx);
      while (k < cx && !inside(k)) ++k;
      while (k > from && inside(k - 1)) --k;
      *start = k;
      return true;
    }
    return false;
  }
  // The first cell left in row cy from cx on, before `to`; `to` when none.
  uint64_t NextLeft(uint64_t cx, uint64_t cy, uint64_t to) const {
    const uint8_t *mean = Row(cy);
    uint64_t start = 0, end = 0;
    for (cx = NextOffLid(mean, cx, to); cx < to;) {
      if (HeldRun(cx, cy, cx, to, &start, &end)) cx = NextOffLid(mean, end, to);
      else if (OutsideFrames(cx, cy)) return cx;
      else cx = NextOffLid(mean, cx + 1, to);
    }
    return to;
  }
  // The last cell left in row cy before `to`, from `from` on; `from` - 1
  // (wrapping below 0) when none.
  uint64_t LastLeft(uint64_t from, uint64_t cy, uint64_t to) const {
    const uint8_t *mean = Row(cy);
    uint64_t start = 0, end = 0;
    for (uint64_t cx = LastOffLid(mean, from, to); cx >= from && cx < to;) {
      if (HeldRun(cx, cy, from, cx + 1, &start, &end)) cx = LastOffLid(mean, from, start);
      else if (OutsideFrames(cx, cy)) return cx;
      else cx = LastOffLid(mean, from, cx);
    }
    return from - 1;
  }
  // Inside the border and in no frame (a cell of a row not in the border).
  bool OutsideFrames(uint64_t cx, uint64_t cy) const {
    const double x = Centre(cx), y = Centre(cy);
    if (x < border_ || y < border_ || x > width_ - border_ || y > height_ - border_) return false;
    return std::none_of(grown_.begin(), grown_.end(), [&](const GrownFrame &g) { return g.Holds(x, y); });
  }

 private:
  static constexpr uint64_t kSkipCells = 16;
  const Cells &c_;
  const MCDLid &lid_;
  int below_, above_;  // the lid's least and greatest level
  double border_, width_, height_;
  std::vector<GrownFrame> grown_;
};

// Calls visit(x, y, side) for the centre of every cell of c left outside the frames.
template <class Visit>
void ForEachLeftCell(const Cells &c, const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *frames,
                     int count, double slackMm, double borderMm, Visit visit) {
  const LeftCellTest test(c, glass, lid, frames, count, slackMm, borderMm);
  for (uint64_t cy = 0; cy < c.down; ++cy) {
    if (test.RowInBorder(cy)) continue;
    for (uint64_t cx = test.NextLeft(0, cy, c.across); cx < c.across; cx = test.NextLeft(cx + 1, cy, c.across))
      visit(test.Centre(cx), test.Centre(cy), double(c.side));
  }
}

// Calls visit(x, y, side) for the first and the last cell left in each row of
// cells (once where they are one): along a row a turned coordinate only grows
// or only shrinks, so an extent's corners lie on its end cells.
template <class Visit>
void ForEachRowEndLeftCell(const Cells &c, const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *frames,
                           int count, double slackMm, double borderMm, Visit visit) {
  const LeftCellTest test(c, glass, lid, frames, count, slackMm, borderMm);
  for (uint64_t cy = 0; cy < c.down; ++cy) {
    if (test.RowInBorder(cy)) continue;
    const uint64_t first = test.NextLeft(0, cy, c.across);
    if (first == c.across) continue;
    const uint64_t last = test.LastLeft(first, cy, c.across);  // the first at the least
    visit(test.Centre(first), test.Centre(cy), double(c.side));
    if (last != first) visit(test.Centre(last), test.Centre(cy), double(c.side));
  }
}

// The lid at `level` of a histogram of cell levels: its noise three times
// the mean distance from it of the cells close to it (a paper a few levels
// off the lid stays out of it).
MCDLid LidAtLevel(const uint64_t (&count)[256], int level) {
  uint64_t n = 0, spread = 0;
  for (int v = std::max(0, level - kMCDLidMinTolerance); v <= std::min(255, level + kMCDLidMinTolerance); ++v)
    n += count[v], spread += count[v] * uint64_t(std::abs(v - level));
  const int noise = n ? int((3 * spread + n - 1) / n) : 0;
  return MCDLid{.level = level, .tolerance = std::max(kMCDLidMinTolerance, noise)};
}

// The lid from a histogram of cell levels: the most frequent level from
// `from` to `to`, the first guess `guess` when none there.
MCDLid LidOfHistogram(const uint64_t (&count)[256], int from, int to, int guess) {
  int mode = std::clamp(guess, 0, 255);
  for (int v = from; v <= to; ++v)
    if (count[v] > count[mode] || (count[mode] == 0 && count[v] > 0)) mode = v;
  return LidAtLevel(count, mode);
}

// 1 for each cell of c left outside the frames (see ForEachLeftCell).
std::vector<uint8_t> LeftMask(const Cells &c, const MCDGlassImage &glass, const MCDLid &lid,
                              const MCDGlassFrame *frames, int count, double slackMm, double borderMm) {
  std::vector<uint8_t> left(c.mean.size(), 0);
  ForEachLeftCell(c, glass, lid, frames, count, slackMm, borderMm, [&](double x, double y, double side) {
    left[uint64_t(y / side) * c.across + uint64_t(x / side)] = 1;
  });
  return left;
}

// The cells of one 8-connected piece of the mask from cell `seed`, each
// cleared in the mask as it is taken.
std::vector<uint64_t> TakePiece(std::vector<uint8_t> *mask, const Cells &c, uint64_t seed) {
  std::vector<uint64_t> piece{seed}, todo{seed};
  (*mask)[seed] = 0;
  while (!todo.empty()) {
    const uint64_t at = todo.back();
    todo.pop_back();
    const uint64_t ax = at % c.across, ay = at / c.across;
    for (uint64_t ny = ay ? ay - 1 : 0; ny <= std::min(ay + 1, c.down - 1); ++ny)
      for (uint64_t nx = ax ? ax - 1 : 0; nx <= std::min(ax + 1, c.across - 1); ++nx) {
        const uint64_t k = ny * c.across + nx;
        if (!(*mask)[k]) continue;
        (*mask)[k] = 0;
        piece.push_back(k), todo.push_back(k);
      }
  }
  return piece;
}

}  // namespace

MCDLid MCDLidOfGlass(const MCDGlassImage &glass, int expectedLevel, int windowLevels) {
  const Cells &c = CellsOf(glass);
  uint64_t count[256] = {};
  for (const uint8_t v : c.mean) ++count[v];
  const int from = expectedLevel < 0 ? 0 : std::max(0, expectedLevel - windowLevels);
  const int to = expectedLevel < 0 ? 255 : std::min(255, expectedLevel + windowLevels);
  return LidOfHistogram(count, from, to, expectedLevel);
}

MCDLid MCDWhiteLidOfGlass(const MCDGlassImage &glass, int bandLevel, int reported) {
  if (bandLevel <= 0) return MCDLidOfGlass(glass, reported);
  const Cells &c = CellsOf(glass);
  uint64_t count[256] = {};
  for (const uint8_t v : c.mean) ++count[v];
  // The most frequent level within the sensor's ripple of the band's level;
  // where that is the window's cut edge the band read shading off the cells'
  // peak, and the window moves up the slope to it.
  const int ripple = qvlevels::kLidRippleLevels;
  int centre = bandLevel, level = bandLevel;
  uint64_t held = 0;
  for (;;) {
    const int from = std::max(0, centre - ripple), to = std::min(255, centre + ripple);
    level = centre, held = 0;
    for (int v = from; v <= to; ++v) {
      held += count[v];
      if (count[v] > count[level]) level = v;
    }
    const bool cutEdge = (level == from && from > 0) || (level == to && to < 255);
    if (!cutEdge || std::abs(level - bandLevel) >= kMCDLidWindowLevels) break;
    centre = level;
  }
  // Almost no cell near it: the report's window.
  if (held * 1000 < uint64_t(c.mean.size()) * kMCDLidPeakLeastPerMille) return MCDLidOfGlass(glass, reported);
  return LidAtLevel(count, level);
}

MCDLid MCDLidAroundFrames(const MCDGlassImage &glass, const MCDGlassFrame *frames, int count, double slackMm,
                          double borderMm) {
  const Cells &c = CellsOf(glass);
  // A lid no cell lies within: every cell outside the frames.
  const MCDLid none{.level = 0, .tolerance = -1};
  const std::vector<uint8_t> outside = LeftMask(c, glass, none, frames, count, slackMm, borderMm);
  uint64_t histogram[256] = {};
  for (uint64_t k = 0; k < outside.size(); ++k)
    if (outside[k]) ++histogram[c.mean[k]];
  // A noisy bed spreads over several levels where a missed paper may sit on one.
  const int bed = qvlevels::WindowedPeak(histogram, kMCDBedNoiseLevels).level;
  return LidAtLevel(histogram, std::clamp(bed, 0, 255));
}

MCDGlassLeft MCDGlassLeftOutsideFrames(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *frames,
                                       int count, double slackMm, double borderMm) {
  MCDGlassLeft left{};
  double x0 = 1e300, y0 = 1e300, x1 = 0, y1 = 0;
  ForEachLeftCell(CellsOf(glass), glass, lid, frames, count, slackMm, borderMm, [&](double x, double y, double side) {
    ++left.cells;
    x0 = std::min(x0, x - side / 2), y0 = std::min(y0, y - side / 2);
    x1 = std::max(x1, x + side / 2), y1 = std::max(y1, y + side / 2);
  });
  if (left.cells) left.x0 = uint64_t(x0), left.y0 = uint64_t(y0), left.x1 = uint64_t(x1), left.y1 = uint64_t(y1);
  return left;
}

bool MCDGlassLeftExtentAt(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *frames, int count,
                          const MCDGlassPieceAxes &axes, double angle, MCDGlassExtent *extent) {
  TurnedExtent turned{.axes = axes, .co = std::cos(angle), .si = std::sin(angle)};
  ForEachRowEndLeftCell(CellsOf(glass), glass, lid, frames, count, axes.slackMm, axes.borderMm,
                        [&](double x, double y, double side) { turned.AddCell(x, y, side); });
  if (turned.any) *extent = turned.extent;
  return turned.any;
}

bool MCDGlassExtentInside(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame &frame,
                          const MCDGlassPieceAxes &axes, double angle, MCDGlassExtent *extent) {
  const Cells &c = CellsOf(glass);
  const GrownFrame grown = Grow(frame, axes.slackMm * glass.pxPerMm);
  const double border = axes.borderMm * glass.pxPerMm;
  TurnedExtent turned{.axes = axes, .co = std::cos(angle), .si = std::sin(angle)};
  for (uint64_t cy = 0; cy < c.down; ++cy)
    for (uint64_t cx = 0; cx < c.across; ++cx) {
      if (std::abs(int(c.mean[cy * c.across + cx]) - lid.level) <= lid.tolerance) continue;
      const double x = (double(cx) + 0.5) * double(c.side), y = (double(cy) + 0.5) * double(c.side);
      if (x < border || y < border || x > double(glass.width) - border || y > double(glass.height) - border) continue;
      if (grown.Holds(x, y)) turned.AddCell(x, y, double(c.side));
    }
  if (turned.any) *extent = turned.extent;
  return turned.any;
}

std::vector<MCDGlassPiece> MCDGlassPiecesOutsideFrames(const MCDGlassImage &glass, const MCDLid &lid,
                                                       const MCDGlassFrame *frames, int count,
                                                       const MCDGlassPieceAxes &axes) {
  const Cells &c = CellsOf(glass);
  std::vector<uint8_t> left = LeftMask(c, glass, lid, frames, count, axes.slackMm, axes.borderMm);
  std::vector<GrownFrame> near;
  for (int i = 0; i < count; ++i) near.push_back(Grow(frames[i], (axes.slackMm + kMCDPieceTouchMm) * glass.pxPerMm));
  std::vector<MCDGlassPiece> pieces;
  for (uint64_t seed = 0; seed < left.size(); ++seed) {
    if (!left[seed]) continue;
    const std::vector<uint64_t> cells = TakePiece(&left, c, seed);
    MCDGlassPiece piece{.cells = cells.size(), .frame = -1, .extent = {}, .darkest = 255, .lightest = 0};
    for (const uint64_t k : cells) {
      piece.darkest = std::min(piece.darkest, int(c.mean[k])),
      piece.lightest = std::max(piece.lightest, int(c.mean[k]));
      const double x = (double(k % c.across) + 0.5) * double(c.side), y = (double(k / c.across) + 0.5) * double(c.side);
      for (int i = 0; i < count; ++i)
        if (i != piece.frame && near[size_t(i)].Holds(x, y)) piece.frame = piece.frame == -1 ? i : -2;
    }
    // The piece in its frame's axes on the page (its first side's direction
    // taken to page pixels); the glass's own axes when no one frame owns it.
    TurnedExtent turned{.axes = axes, .co = 1, .si = 0};
    if (piece.frame >= 0) {
      const MCDGlassFrame &f = frames[piece.frame];
      const double ax = (f.x[1] - f.x[0]) * axes.scale.toPageX, ay = (f.y[1] - f.y[0]) * axes.scale.toPageY;
      const double len = std::hypot(ax, ay);
      if (len > 0) turned.co = ax / len, turned.si = ay / len;
    }
    for (const uint64_t k : cells) {
      const double x = (double(k % c.across) + 0.5) * double(c.side), y = (double(k / c.across) + 0.5) * double(c.side);
      turned.AddCell(x, y, double(c.side));
    }
    piece.extent = turned.extent;
    pieces.push_back(piece);
  }
  return pieces;
}

void MCDForEachLeftCell(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *frames, int count,
                        double slackMm, double borderMm, const std::function<void(double, double, double)> &visit) {
  ForEachLeftCell(CellsOf(glass), glass, lid, frames, count, slackMm, borderMm, visit);
}
