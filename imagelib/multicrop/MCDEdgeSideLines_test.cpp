// The sides' lines on drawn edge points: bays, turns and the search's range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "multicrop/MCDEdgeInternal.h"

namespace {
namespace sidelines {

constexpr int kDpi = 600;
// The refines' turn for a short document: past a step and a half, within
// 0.03 rad of the estimate.
constexpr McdLinesTurn kShortTurn{.playRad = 0.0015, .lowestRad = -0.03, .highestRad = 0.03};

struct EdgeSamples {
  std::vector<int> x, y;
  void Add(double px, double py) { x.push_back(int(std::lround(px))), y.push_back(int(std::lround(py))); }
};

// Edge points of a box u0..u1 x v0..v1 in the frame turned by angle (u = x
// cos - y sin, v = x sin + y cos), one a pixel along each side in `sides`
// (left, top, right, bottom). A perforated side has bites 8 px deep over
// every other 20 px. topLean tilts the top side (out of square).
EdgeSamples EdgePoints(double u0, double v0, double u1, double v1, double angle, const bool sides[4], bool perforated,
           double topLean = 0) {
  EdgeSamples p;
  const double c = std::cos(angle), s = std::sin(angle);
  const auto put = [&](double u, double v) { p.Add(u * c + v * s, -u * s + v * c); };
  const auto bite = [&](double along) { return perforated && int(along / 20) % 2 == 1 ? 8.0 : 0.0; };
  for (double v = v0; v <= v1; ++v) {
    if (sides[0]) put(u0 + bite(v - v0), v);
    if (sides[2]) put(u1 - bite(v - v0), v);
  }
  for (double u = u0; u <= u1; ++u) {
    if (sides[1]) put(u, v0 + bite(u - u0) + topLean * (u - u0));
    if (sides[3]) put(u, v1 - bite(u - u0));
  }
  return p;
}

MCDEdgeRequest Request() {
  MCDEdgeRequest a{};
  a.raw.resolution_X = a.raw.resolution_Y = kDpi;
  return a;
}

}  // namespace sidelines
}  // namespace

using sidelines::EdgePoints;
using sidelines::EdgeSamples;
using sidelines::kShortTurn;
using sidelines::Request;

// A perforated side moves out to its tips whether or not the lines give a
// turn: with its line alone, and beside a line that disagrees on the turn.
TEST(McdSideLines, ASideWithBaysReachesItsTips) {
  const bool leftOnly[4] = {true, false, false, false}, leftAndTop[4] = {true, true, false, false},
             all[4] = {true, true, true, true};
  struct Case {
    std::string name;
    const bool *sides;
    double topLean;
  } cases[] = {
      {"one line", leftOnly, 0},
      {"lines that disagree", leftAndTop, 0.02},
      {"lines that agree", all, 0},
  };
  const MCDEdgeRequest a = Request();
  for (const Case &c : cases) {
    const EdgeSamples p = EdgePoints(1000, 2000, 1600, 2700, 0, c.sides, /*perforated=*/true, c.topLean);
    // The search's sides lie inside the tips, among the bites.
    const int search[4] = {1004, 2004, 1596, 2696};
    const McdSideLines l = mcdSideLines(a, p.x.data(), p.y.data(), int(p.x.size()), 0, search, kShortTurn);
    EXPECT_FALSE(l.turned) << c.name;
    EXPECT_EQ(l.sides[0], 1000) << c.name;
  }
}

// A stamp turned 1.5 degrees near the bottom right of an A4 page at 600 dpi:
// the lines turn it, and each side lies at the stamp's outermost points at
// the new angle, not a pixel or two inside (as a first-order turn about the
// page's origin would put the left and top sides). The turn stays within the
// search's range.
TEST(McdSideLines, ATurnedStampIsFramedAtItsEdges) {
  const bool all[4] = {true, true, true, true};
  constexpr double kTurn = 0.026;
  struct Case {
    std::string name;
    McdLinesTurn turn;
    double want;  // the angle, radians
  } cases[] = {
      {"turned by its lines", kShortTurn, kTurn},
      {"held to the search's range", {.playRad = 0.0015, .lowestRad = -0.01, .highestRad = 0.01}, 0.01},
      {"no turn", kMcdLinesNoTurn, 0},
  };
  const MCDEdgeRequest a = Request();
  for (const Case &c : cases) {
    // 25 x 30 mm about (4600, 6700) on the page.
    const double cx = 4600, cy = 6700, cu = cx * std::cos(kTurn) - cy * std::sin(kTurn),
                 cv = cx * std::sin(kTurn) + cy * std::cos(kTurn);
    const EdgeSamples p = EdgePoints(cu - 295, cv - 354, cu + 295, cv + 354, kTurn, all, false);
    const int search[4] = {*std::min_element(p.x.begin(), p.x.end()), *std::min_element(p.y.begin(), p.y.end()),
                           *std::max_element(p.x.begin(), p.x.end()), *std::max_element(p.y.begin(), p.y.end())};
    const McdSideLines l = mcdSideLines(a, p.x.data(), p.y.data(), int(p.x.size()), 0, search, c.turn);
    EXPECT_NEAR(l.angle, c.want, 0.001) << c.name;
    EXPECT_EQ(l.turned, c.want != 0) << c.name;
    if (c.want != kTurn) continue;
    const double co = std::cos(l.angle), si = std::sin(l.angle);
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (size_t i = 0; i < p.x.size(); ++i) {
      const double u = p.x[i] * co - p.y[i] * si, v = p.x[i] * si + p.y[i] * co;
      lo[0] = std::min(lo[0], u), lo[1] = std::min(lo[1], v), hi[0] = std::max(hi[0], u), hi[1] = std::max(hi[1], v);
    }
    EXPECT_NEAR(l.sides[0], lo[0], 1.0) << c.name << ": left";
    EXPECT_NEAR(l.sides[1], lo[1], 1.0) << c.name << ": top";
    EXPECT_NEAR(l.sides[2], hi[0], 1.0) << c.name << ": right";
    EXPECT_NEAR(l.sides[3], hi[1], 1.0) << c.name << ": bottom";
  }
}
