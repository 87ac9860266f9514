// Documents that touch on a white lid: the marking joins them into one area
// through a narrow neck (a corner on a side, a short stretch of side). The
// area's cores, what lies farther than the neck radius from the lid, are the
// documents; every marked pixel goes to its nearest core through the area,
// and the pixels where two cores' shares meet are cleared, so the tracing
// finds each document apart.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "multicrop/MCDDetect.h"
#include "multicrop/MCDHull.h"

namespace {

constexpr int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// The lid: unmarked pixels 4-connected to the frame. Unmarked pixels enclosed
// by a document (a light patch in a photo) are no lid.
std::vector<uint8_t> OuterLid(const uint8_t *mark, long width, long height) {
  std::vector<uint8_t> lid(uint64_t(width) * uint64_t(height), 0);
  std::vector<uint64_t> stack;
  auto push = [&](long x, long y) {
    const uint64_t i = uint64_t(y) * uint64_t(width) + uint64_t(x);
    if (!mark[i] && !lid[i]) lid[i] = 1, stack.push_back(i);
  };
  for (long x = 0; x < width; ++x) push(x, 0), push(x, height - 1);
  for (long y = 0; y < height; ++y) push(0, y), push(width - 1, y);
  while (!stack.empty()) {
    const uint64_t i = stack.back();
    stack.pop_back();
    const long x = long(i % uint64_t(width)), y = long(i / uint64_t(width));
    if (x > 0) push(x - 1, y);
    if (x < width - 1) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y < height - 1) push(x, y + 1);
  }
  return lid;
}

// Chessboard distance of every pixel off the lid to the nearest lid pixel (the
// frame is lid), in pixels, saturating at 255.
std::vector<uint8_t> DistanceToLid(const std::vector<uint8_t> &lid, long width, long height) {
  std::vector<uint8_t> d(uint64_t(width) * uint64_t(height), 0);
  auto at = [&](long x, long y) -> uint8_t & { return d[uint64_t(y) * uint64_t(width) + uint64_t(x)]; };
  for (long y = 1; y < height - 1; ++y)
    for (long x = 1; x < width - 1; ++x) {
      if (lid[uint64_t(y) * uint64_t(width) + uint64_t(x)]) continue;
      const int m = std::min({at(x - 1, y), at(x - 1, y - 1), at(x, y - 1), at(x + 1, y - 1)});
      at(x, y) = uint8_t(std::min(m + 1, 255));
    }
  for (long y = height - 2; y >= 1; --y)
    for (long x = width - 2; x >= 1; --x) {
      if (!at(x, y)) continue;
      const int m = std::min({at(x + 1, y), at(x + 1, y + 1), at(x, y + 1), at(x - 1, y + 1)});
      if (m + 1 < at(x, y)) at(x, y) = uint8_t(m + 1);
    }
  return d;
}

}  // namespace

int MCDSplitTouching(uint8_t *mark, long width, long height, int neckRadiusPx, long minCorePixels) {
  if (width < 3 || height < 3 || neckRadiusPx < 1) return 0;
  const std::vector<uint8_t> dist = DistanceToLid(OuterLid(mark, width, height), width, height);
  const uint64_t n = uint64_t(width) * uint64_t(height);
  // Cores: 8-connected stretches farther than the radius from the lid; small
  // ones (a wide stroke, a corner) are no document of their own.
  std::vector<int32_t> owner(n, 0);
  std::vector<uint8_t> seen(n, 0);
  std::deque<uint64_t> queue;
  std::vector<uint64_t> core;
  int cores = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (dist[i] <= neckRadiusPx || seen[i]) continue;
    core.assign(1, i);
    seen[i] = 1;
    for (size_t k = 0; k < core.size(); ++k) {
      const long x = long(core[k] % uint64_t(width)), y = long(core[k] / uint64_t(width));
      for (const auto &o : kNeighbours) {
        const uint64_t j = uint64_t(y + o[1]) * uint64_t(width) + uint64_t(x + o[0]);
        if (dist[j] > neckRadiusPx && !seen[j]) seen[j] = 1, core.push_back(j);
      }
    }
    if (long(core.size()) < minCorePixels) continue;
    ++cores;
    for (uint64_t j : core) owner[j] = cores, queue.push_back(j);
  }
  if (cores < 2) return 0;
  // Every marked pixel to the core nearest through the marks.
  while (!queue.empty()) {
    const uint64_t i = queue.front();
    queue.pop_front();
    const long x = long(i % uint64_t(width)), y = long(i / uint64_t(width));
    for (const auto &o : kNeighbours) {
      const uint64_t j = uint64_t(y + o[1]) * uint64_t(width) + uint64_t(x + o[0]);
      if (mark[j] && !owner[j]) owner[j] = owner[i], queue.push_back(j);
    }
  }
  // Where two shares meet, the later core's pixels go: no 8-neighbour link stays.
  long cleared = 0;
  for (long y = 1; y < height - 1; ++y)
    for (long x = 1; x < width - 1; ++x) {
      const uint64_t i = uint64_t(y) * uint64_t(width) + uint64_t(x);
      if (owner[i] <= 0) continue;
      for (const auto &o : kNeighbours) {
        const int32_t other = owner[uint64_t(y + o[1]) * uint64_t(width) + uint64_t(x + o[0])];
        if (other > 0 && other < owner[i]) {
          mark[i] = 0, ++cleared;
          break;
        }
      }
    }
  return int(std::min(cleared, long(INT32_MAX)));
}

// Documents side by side: where two rectangles meet along a stretch of side,
// the area is wide at the junction, but its outline turns inward at both ends
// of it. Those two pockets against the area's convex hull are cut apart when
// each part then fills its own hull as a rectangle does.
namespace {

// A single document fills its hull to within its jagged edges and rounded
// corners; two at a junction leave the pockets empty.
constexpr double kPartFill = 0.95;
constexpr double kFillGain = 0.02;
// Each cut leaves a document of its own; a glass holds no more than this many.
constexpr int kMaxCutsPerRun = 16;
// Cuts tried in one area, deepest pockets first. Each walks the whole area;
// a junction's two pockets come within a few trials (five at most on the
// pages tried), while lid noise marked with the documents (a tinted lid at
// 100 dpi measured against its noise) leaves hundreds of deep pockets. An
// area not parted within this many is left whole: one frame holds both
// documents, which keeps more on the glass, never less.
constexpr int kMostCutTrials = 8;

struct Pt {
  long x, y;  // pixel corner, px
  bool operator<(const Pt &o) const { return x != o.x ? x < o.x : y < o.y; }
  bool operator==(const Pt &o) const { return x == o.x && y == o.y; }
};

long Cross(const Pt &a, const Pt &b, const Pt &c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Each row's outermost pixels of an area, rows top.. down (right < 0: none).
struct RowSpans {
  long top;                       // first row, px
  std::vector<long> left, right;  // outermost pixels a row, px
};

RowSpans SpansOf(const std::vector<uint64_t> &pixels, long width) {
  long top = long(pixels[0] / uint64_t(width)), bottom = top;
  for (uint64_t i : pixels)
    top = std::min(top, long(i / uint64_t(width))), bottom = std::max(bottom, long(i / uint64_t(width)));
  RowSpans s{top, std::vector<long>(size_t(bottom - top + 1), width), std::vector<long>(size_t(bottom - top + 1), -1)};
  for (uint64_t i : pixels) {
    const long x = long(i % uint64_t(width)), row = long(i / uint64_t(width)) - top;
    s.left[size_t(row)] = std::min(s.left[size_t(row)], x), s.right[size_t(row)] = std::max(s.right[size_t(row)], x);
  }
  return s;
}

// Convex hull of the pixels' corners (monotone chain), each turn the same way.
// Only each row's outermost pixels can give a corner of it: the pixels between
// them lie on the row's edges.
std::vector<Pt> Hull(const RowSpans &spans) {
  std::vector<Pt> p;
  p.reserve(spans.left.size() * 4);
  for (size_t row = 0; row < spans.left.size(); ++row) {
    if (spans.right[row] < 0) continue;
    const long y = spans.top + long(row), l = spans.left[row], r = spans.right[row];
    p.insert(p.end(), {Pt{l, y}, Pt{r + 1, y}, Pt{l, y + 1}, Pt{r + 1, y + 1}});
  }
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  return MCDHullOfSorted(p);
}

std::vector<Pt> Hull(const std::vector<uint64_t> &pixels, long width) {
  if (pixels.empty()) return {};
  return Hull(SpansOf(pixels, width));
}

// Where a hull crosses the row of pixel centres at height cy: left and right, px.
std::pair<double, double> HullCrossings(const std::vector<Pt> &hull, double cy) {
  double left = 1e30, right = -1e30;
  for (size_t e = 0; e < hull.size(); ++e) {
    const Pt &a = hull[e], &b = hull[(e + 1) % hull.size()];
    if ((double(a.y) - cy) * (double(b.y) - cy) > 0 || a.y == b.y) continue;
    const double x = double(a.x) + (cy - double(a.y)) * double(b.x - a.x) / double(b.y - a.y);
    left = std::min(left, x), right = std::max(right, x);
  }
  return {left, right};
}

// The 8-connected area of mark pixels holding pixel start; seen marks them.
std::vector<uint64_t> Area(const uint8_t *mark, long width, uint64_t start, std::vector<uint8_t> &seen) {
  std::vector<uint64_t> area{start};
  seen[start] = 1;
  for (size_t k = 0; k < area.size(); ++k) {
    const long x = long(area[k] % uint64_t(width)), y = long(area[k] / uint64_t(width));
    for (const auto &o : kNeighbours) {
      const uint64_t j = uint64_t(y + o[1]) * uint64_t(width) + uint64_t(x + o[0]);
      if (mark[j] && !seen[j]) seen[j] = 1, area.push_back(j);
    }
  }
  return area;
}

// A pocket's deepest outline pixel: its centre and depth below the hull, px.
struct Pocket {
  double x, y;   // pixel centre, px
  double depth;  // steps from the hull's side through the pocket, px
};

// Pockets: the pixels outside the area that lie inside its hull, 4-connected,
// each labelled 1, 2, ... in a plane over the hull's box, with every pocket
// pixel's distance from the hull's side through the pocket (a thin cleft
// between two documents is deep however near it runs to a hull side).
struct PocketPlane {
  long x0, y0, w, h;           // the hull's box, px
  std::vector<int32_t> label;  // w x h, 0 where no pocket
  std::vector<int32_t> depth;  // w x h, steps from the hull's side, px
  int32_t count = 0;           // pockets labelled
  uint64_t pixels = 0;         // pocket pixels, all pockets
  bool in(long x, long y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
  uint64_t at(long x, long y) const { return uint64_t(y - y0) * uint64_t(w) + uint64_t(x - x0); }
};

constexpr std::pair<long, long> kSides[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

PocketPlane LabelPockets(const std::vector<Pt> &hull, const std::vector<uint8_t> &outside, long width) {
  PocketPlane p{.x0 = hull[0].x, .y0 = hull[0].y, .w = 0, .h = 0, .label = {}, .depth = {}};
  long x1 = p.x0, y1 = p.y0;
  for (const Pt &v : hull)
    p.x0 = std::min(p.x0, v.x), p.y0 = std::min(p.y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
  p.w = x1 - p.x0, p.h = y1 - p.y0;
  p.label.assign(uint64_t(p.w) * uint64_t(p.h), 0);
  p.depth.assign(p.label.size(), -1);
  // Inside the hull: pixel centres between its crossings of their row.
  std::vector<uint8_t> inHull(p.label.size(), 0);
  for (long y = 0; y < p.h; ++y) {
    const auto [left, right] = HullCrossings(hull, double(p.y0 + y) + 0.5);
    for (long x = 0; x < p.w; ++x) {
      const double cx = double(p.x0 + x) + 0.5;
      inHull[uint64_t(y) * uint64_t(p.w) + uint64_t(x)] = cx > left && cx < right;
    }
  }
  auto pocket = [&](long x, long y) {
    return p.in(x, y) && inHull[p.at(x, y)] && outside[uint64_t(y) * uint64_t(width) + uint64_t(x)];
  };
  // The mouths: pocket pixels beside the hull's outside; from them, the
  // steps through each pocket.
  std::deque<std::pair<long, long>> queue;
  for (long y = p.y0; y < p.y0 + p.h; ++y)
    for (long x = p.x0; x < p.x0 + p.w; ++x) {
      if (!pocket(x, y)) continue;
      ++p.pixels;
      for (const auto &o : kSides) {
        const long nx = x + o.first, ny = y + o.second;
        if (p.in(nx, ny) && inHull[p.at(nx, ny)]) continue;
        p.depth[p.at(x, y)] = 0, queue.emplace_back(x, y);
        break;
      }
    }
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    for (const auto &o : kSides) {
      const long nx = x + o.first, ny = y + o.second;
      if (pocket(nx, ny) && p.depth[p.at(nx, ny)] < 0)
        p.depth[p.at(nx, ny)] = p.depth[p.at(x, y)] + 1, queue.emplace_back(nx, ny);
    }
  }
  std::vector<std::pair<long, long>> stack;
  for (long y = p.y0; y < p.y0 + p.h; ++y)
    for (long x = p.x0; x < p.x0 + p.w; ++x) {
      if (!pocket(x, y) || p.label[p.at(x, y)]) continue;
      p.label[p.at(x, y)] = ++p.count;
      stack.assign(1, {x, y});
      while (!stack.empty()) {
        const auto [sx, sy] = stack.back();
        stack.pop_back();
        for (const auto &o : kSides) {
          const long nx = sx + o.first, ny = sy + o.second;
          if (pocket(nx, ny) && !p.label[p.at(nx, ny)]) p.label[p.at(nx, ny)] = p.count, stack.emplace_back(nx, ny);
        }
      }
    }
  return p;
}

// An area against its convex hull: the share of the hull it fills (holes
// inside it count as filled: a photo's light patches on a dark bed) and the
// deepest outline pixel by each pocket, deepest first.
struct Shape {
  double fill;                  // 1 for a filled convex area
  std::vector<Pocket> pockets;  // deepest first
};

Shape Measure(const std::vector<uint64_t> &area, const std::vector<uint8_t> &outside, long width) {
  const std::vector<Pt> h = Hull(area, width);
  if (h.size() < 3) return Shape{1.0, {}};
  const PocketPlane plane = LabelPockets(h, outside, width);
  long twice = 0;
  for (size_t i = 0; i < h.size(); ++i) twice += Cross(Pt{0, 0}, h[i], h[(i + 1) % h.size()]);
  Shape shape{twice > 0 ? 1.0 - 2.0 * double(plane.pixels) / double(twice) : 1.0,
              std::vector<Pocket>(size_t(plane.count) + 1, Pocket{0, 0, 0})};
  for (uint64_t i : area) {
    const long x = long(i % uint64_t(width)), y = long(i / uint64_t(width));
    for (const auto &o : kSides) {
      const long nx = x + o.first, ny = y + o.second;
      if (!plane.in(nx, ny) || !plane.label[plane.at(nx, ny)]) continue;
      const double depth = double(plane.depth[plane.at(nx, ny)] + 1);
      Pocket &p = shape.pockets[size_t(plane.label[plane.at(nx, ny)])];
      if (depth > p.depth) p = Pocket{double(x) + 0.5, double(y) + 0.5, depth};
    }
  }
  std::sort(shape.pockets.begin(), shape.pockets.end(),
            [](const Pocket &a, const Pocket &b) { return a.depth > b.depth; });
  return shape;
}

// Share of the straight line from a to b that runs off the lid (across the
// area, not across a pocket; a seam inside the area counts as area).
double OffLid(const std::vector<uint8_t> &lid, long width, const Pocket &a, const Pocket &b) {
  const int steps = std::max(1, int(std::hypot(b.x - a.x, b.y - a.y) * 2));
  int off = 0;
  for (int s = 0; s <= steps; ++s) {
    const double t = double(s) / steps;
    off += !lid[uint64_t(a.y + t * (b.y - a.y)) * uint64_t(width) + uint64_t(a.x + t * (b.x - a.x))];
  }
  return double(off) / (steps + 1);
}

// Clears a line two pixels wide from a to b, carried a little past both ends,
// so no 8-neighbour link crosses it. Returns the pixels cleared.
std::vector<uint64_t> CutLine(uint8_t *mark, long width, long height, const Pocket &a, const Pocket &b) {
  constexpr double kOverrunPx = 2.0;
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
  std::vector<uint64_t> cleared;
  for (double s = -kOverrunPx; s <= len + kOverrunPx; s += 0.25) {
    const long x = long(a.x + s * ux), y = long(a.y + s * uy);
    for (const auto &o : {std::pair{0L, 0L}, std::pair{1L, 0L}, std::pair{0L, 1L}}) {
      const long px = x + o.first, py = y + o.second;
      if (px < 1 || py < 1 || px >= width - 1 || py >= height - 1) continue;
      const uint64_t i = uint64_t(py) * uint64_t(width) + uint64_t(px);
      if (mark[i]) mark[i] = 0, cleared.push_back(i);
    }
  }
  return cleared;
}

constexpr double kPi = 3.14159265358979323846;

// Direction of the least-area rectangle around a hull: the angle of the
// hull side it lies on, folded into -45..45 degrees, radians.
double RectangleAngle(const std::vector<Pt> &hull) {
  double best = 1e300, angle = 0;
  for (size_t e = 0; e < hull.size(); ++e) {
    const Pt &a = hull[e], &b = hull[(e + 1) % hull.size()];
    const double len = std::hypot(double(b.x - a.x), double(b.y - a.y));
    if (len <= 0) continue;
    const double ux = double(b.x - a.x) / len, uy = double(b.y - a.y) / len;
    double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
    for (const Pt &p : hull) {
      const double u = double(p.x) * ux + double(p.y) * uy, v = -double(p.x) * uy + double(p.y) * ux;
      u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
    if ((u1 - u0) * (v1 - v0) < best) best = (u1 - u0) * (v1 - v0), angle = std::atan2(uy, ux);
  }
  return std::remainder(angle, kPi / 2);
}

// A tab of one sheet (an index divider's, a receipt's stub) also leaves two
// pockets at its base, and tab and body each fill their hull. But the tab
// lies wholly between the pockets while the body runs on past both, and the
// two stand square to each other. Two documents side by side are staggered
// (each runs past one end of the junction only) or stand at two angles.
constexpr double kTabAngleRad = 1.5 * kPi / 180;  // square within 1.5 degrees

bool IsTab(const std::vector<std::vector<uint64_t>> &parts, long width, const Pocket &a, const Pocket &b,
           double slackPx) {
  const double len = std::hypot(b.x - a.x, b.y - a.y);
  const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
  int between = 0, past = 0;  // parts inside the cut's ends, parts past both
  for (const auto &part : parts) {
    double lo = 1e300, hi = -1e300;  // extent along the cut from a, px
    for (uint64_t i : part) {
      const double u = (double(i % uint64_t(width)) + 0.5 - a.x) * ux + (double(i / uint64_t(width)) + 0.5 - a.y) * uy;
      lo = std::min(lo, u), hi = std::max(hi, u);
    }
    between += lo >= -slackPx && hi <= len + slackPx;
    past += lo < -slackPx && hi > len + slackPx;
  }
  if (between != 1 || past != 1) return false;
  const double turn = RectangleAngle(Hull(parts[0], width)) - RectangleAngle(Hull(parts[1], width));
  return std::fabs(std::remainder(turn, kPi / 2)) <= kTabAngleRad;
}

// A junction's pockets are lid inside the area's hull, minDepthPx or more deep.
// An area has none when each row is one unbroken run of marks and every hull
// pixel beside a run is unmarked and leaves the hull in fewer than minDepthPx - 1
// steps straight along its row or its column through unmarked pixels: a pixel
// on such a way is lid alike (one unbroken stretch of unmarked pixels is lid or
// enclosed as a whole), so it lies that near a pocket's mouth. Documents lying
// apart are such areas, and the measuring is left out for them. Holds only
// while the marks are as the lid was found from them.
bool MayHoldPockets(const uint8_t *mark, long width, const std::vector<uint64_t> &area, int minDepthPx) {
  const RowSpans spans = SpansOf(area, width);
  const std::vector<Pt> hull = Hull(spans);
  if (hull.size() < 3) return false;
  const long rows = long(spans.left.size()), reach = minDepthPx - 2;  // deepest step allowed
  if (reach < 0) return true;
  std::vector<std::pair<double, double>> cross(static_cast<size_t>(rows));
  for (long row = 0; row < rows; ++row) cross[size_t(row)] = HullCrossings(hull, double(spans.top + row) + 0.5);
  auto inHull = [&](long x, long row) {
    if (row < 0 || row >= rows) return false;
    const double cx = double(x) + 0.5;
    return cx > cross[size_t(row)].first && cx < cross[size_t(row)].second;
  };
  auto at = [&](long x, long row) { return mark[uint64_t(spans.top + row) * uint64_t(width) + uint64_t(x)]; };
  // Steps out of the hull from (x, row) along dy through unmarked pixels; past reach: none found.
  auto columnOut = [&](long x, long row, long dy) {
    for (long k = 0; k <= reach; ++k) {
      if (!inHull(x, row + (k + 1) * dy)) return true;
      if (at(x, row + (k + 1) * dy)) return false;
    }
    return false;
  };
  for (long row = 0; row < rows; ++row) {
    const long l = spans.left[size_t(row)], r = spans.right[size_t(row)];
    if (r < 0) return true;
    for (long x = l; x <= r; ++x)
      if (!at(x, row)) return true;
    for (const long dx : {-1L, 1L}) {
      long outer = dx < 0 ? l : r;  // the margin's outermost pixel beyond the run
      while (inHull(outer + dx, row)) {
        outer += dx;
        if (at(outer, row)) return true;
      }
      for (long x = (dx < 0 ? l : r) + dx, fromOut = (outer - x) * dx; fromOut >= 0; x += dx, --fromOut)
        if (fromOut > reach && !columnOut(x, row, -1) && !columnOut(x, row, 1)) return true;
    }
  }
  return false;
}

// Cuts one area at its two deepest pockets when that leaves two documents.
bool CutArea(uint8_t *mark, long width, long height, const std::vector<uint64_t> &area, const std::vector<uint8_t> &lid,
             int minDepthPx, long minPartPixels, MCDSplitJoinedWork *work) {
  const Shape whole = Measure(area, lid, width);
  const std::vector<Pocket> &pockets = whole.pockets;
  if (pockets.size() < 2 || pockets[1].depth < minDepthPx) return false;
  // The deepest pocket against each other deep one, the first that the marks join.
  int trials = 0;
  for (size_t k = 1; k < pockets.size() && pockets[k].depth >= minDepthPx && trials < kMostCutTrials; ++k) {
    const Pocket &a = pockets[0], &b = pockets[k];
    if (std::hypot(b.x - a.x, b.y - a.y) < 2.0 * minDepthPx || OffLid(lid, width, a, b) < 0.9) continue;
    ++trials, ++work->trials, work->pixelsWalked += area.size();
    const std::vector<uint64_t> cleared = CutLine(mark, width, height, a, b);
    std::vector<uint8_t> seen(uint64_t(width) * uint64_t(height), 0);
    std::vector<std::vector<uint64_t>> parts;
    for (uint64_t i : area)
      if (mark[i] && !seen[i]) {
        std::vector<uint64_t> part = Area(mark, width, i, seen);
        if (long(part.size()) >= minPartPixels) parts.push_back(std::move(part));
      }
    // Each part a document: it fills its hull, and its outline (the cut
    // included) turns in nowhere as deep as a junction does. A photo with
    // light patches at two sides keeps part of each patch in both halves.
    std::vector<uint8_t> outside = lid;
    for (uint64_t i : cleared) outside[i] = 1;
    bool good = parts.size() == 2;
    for (const auto &part : parts) {
      const Shape shape = Measure(part, outside, width);
      good = good && shape.fill >= std::max(kPartFill, whole.fill + kFillGain) &&
             (shape.pockets.empty() || shape.pockets[0].depth < minDepthPx);
    }
    if (good && !IsTab(parts, width, a, b, minDepthPx)) return true;
    for (uint64_t i : cleared) mark[i] = 255;
  }
  return false;
}

}  // namespace

int MCDSplitJoined(uint8_t *mark, long width, long height, int minDepthPx, long minPartPixels,
                   MCDSplitJoinedWork *work) {
  MCDSplitJoinedWork unused;
  if (!work) work = &unused;
  *work = MCDSplitJoinedWork{};
  if (width < 3 || height < 3 || minDepthPx < 1) return 0;
  int cuts = 0;
  // A cut area is looked at again: three documents in a row take two cuts.
  for (bool again = true; again && cuts < kMaxCutsPerRun;) {
    again = false;
    std::vector<uint8_t> lid;  // found from the marks as the pass starts, once an area needs it
    std::vector<uint8_t> seen(uint64_t(width) * uint64_t(height), 0);
    for (long y = 1; y < height - 1 && cuts < kMaxCutsPerRun; ++y)
      for (long x = 1; x < width - 1 && cuts < kMaxCutsPerRun; ++x) {
        const uint64_t i = uint64_t(y) * uint64_t(width) + uint64_t(x);
        if (!mark[i] || seen[i]) continue;
        const std::vector<uint64_t> area = Area(mark, width, i, seen);
        if (long(area.size()) < 2 * minPartPixels) continue;
        if (!again && !MayHoldPockets(mark, width, area, minDepthPx)) continue;
        if (lid.empty()) lid = OuterLid(mark, width, height);
        if (CutArea(mark, width, height, area, lid, minDepthPx, minPartPixels, work)) ++cuts, again = true;
      }
  }
  return cuts;
}
