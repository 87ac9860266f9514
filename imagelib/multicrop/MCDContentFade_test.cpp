// How gradually content fades into the lid past the sides of its extent, on
// small drawn glasses: a sky that leaves the lid slowly along one side, and
// edges that must keep the margin they had (a dark block, a pale paper, strokes).
#include "multicrop/MCDContentFade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "multicrop/MCDFrameBox.h"

namespace {
namespace fadeglass {

constexpr int kDpi = 100;
constexpr double kPxPerMm = kDpi / 25.4;
constexpr int kLid = 240;

// A glass of w x h mm at kDpi: the lid with +-3 levels of noise.
struct Glass {
  int width, height;
  std::vector<uint8_t> px;
  Glass(double wMm, double hMm)
      : width(int(wMm * kPxPerMm)), height(int(hMm * kPxPerMm)), px(size_t(width) * size_t(height)) {
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(kLid + int((i * 2654435761u) >> 29) % 7 - 3);
  }
  // A rectangle, mm, whose level at a pixel centre (mm from the rectangle's
  // top-left corner) level(u, v) gives.
  template <class Level>
  void Fill(double x0, double y0, double x1, double y1, Level level) {
    for (int y = int(y0 * kPxPerMm); y < int(y1 * kPxPerMm); ++y)
      for (int x = int(x0 * kPxPerMm); x < int(x1 * kPxPerMm); ++x)
        px[size_t(y) * size_t(width) + size_t(x)] =
            uint8_t(std::clamp(level((x + 0.5) / kPxPerMm - x0, (y + 0.5) / kPxPerMm - y0), 0, 255));
  }
  MCDGlassImage Image() const { return {px.data(), uint64_t(width), uint64_t(height), kPxPerMm}; }
};

constexpr MCDGlassPieceAxes kAxes{.slackMm = 1.0, .borderMm = 2.0, .scale = kMCDSameScale};

}  // namespace fadeglass
}  // namespace

// A picture 80 x 50 mm at (20, 20) mm: its side named fades from `start`
// levels off the lid at the picture's edge (below it; above it where
// negative: a sky lighter than a pale mat at its top edge, darker below) by
// `rate` levels a millimetre; the others are edges. The fade found on that
// side reaches the picture's edge from where the cells see the content start;
// every other side has none.
TEST(ContentFade, SideThatFadesIntoTheLid) {
  const struct {
    const char *what;
    double rate;   // levels a millimetre
    int side;      // 0 left, 1 top, 2 right, 3 bottom
    double start;  // levels below the lid at the edge
  } cases[] = {
      {"a sky along the top, slow", 1.5, 1, 2},
      {"a sky along the top, quicker", 3.0, 1, 2},
      {"a fade along the left", 2.0, 0, 2},
      {"a fade along the bottom", 1.0, 3, 2},
      {"a fade along the right", 2.0, 2, 2},
      {"a sky from above the lid, slow", 2.0, 1, -2},
      {"a sky from above the lid, quicker", 3.0, 1, -2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fadeglass::Glass g(120, 90);
    const double w = 80, h = 50;
    g.Fill(20, 20, 20 + w, 20 + h, [&](double u, double v) {
      const double from[4] = {u, v, w - u, h - v};  // mm from each side
      return int(std::lround(fadeglass::kLid - c.start - c.rate * from[c.side]));
    });
    const MCDGlassImage img = g.Image();
    const MCDLid lid = MCDLidOfGlass(img, fadeglass::kLid);
    MCDGlassExtent e{};
    ASSERT_TRUE(MCDGlassLeftExtentAt(img, lid, nullptr, 0, fadeglass::kAxes, 0, &e));
    const MCDSideFadesMm f = MCDContentFades(img, lid, nullptr, 0, fadeglass::kAxes, 0, e);
    const double fades[4] = {f.u0, f.v0, f.u1, f.v1};
    const MCDGlassExtent grown = MCDExtentWithFades(e, f, img.pxPerMm, fadeglass::kAxes.scale);
    // The picture's edges, pixels.
    const double edges[4] = {20 * fadeglass::kPxPerMm, 20 * fadeglass::kPxPerMm, (20 + w) * fadeglass::kPxPerMm, (20 + h) * fadeglass::kPxPerMm};
    const double sides[4] = {grown.u0, grown.v0, grown.u1, grown.v1};
    for (int k = 0; k < 4; ++k) {
      if (k != c.side) {
        EXPECT_EQ(fades[k], 0) << "side " << k;
        continue;
      }
      EXPECT_GT(fades[k], kMCDLeastFadeMm);
      EXPECT_LE(fades[k], kMCDMostFadeMm);
      // Past the picture's edge, or within a cell of it.
      const double past = (k < 2 ? edges[k] - sides[k] : sides[k] - edges[k]) / fadeglass::kPxPerMm;
      EXPECT_GE(past, -kMCDGlassCellMm) << "side " << k;
    }
  }
}

// Edges the lid shows, and content that leaves it at once: no fade anywhere,
// so their frames keep the margin they had.
TEST(ContentFade, EdgesAndStrokesDoNotFade) {
  const struct {
    const char *what;
    int level;       // the content's level
    double strokeMm; // 0: a plain block; else strokes this wide, 1.5 mm apart
  } cases[] = {
      {"a dark block", 80, 0},
      {"a pale paper 14 levels off the lid", fadeglass::kLid - 14, 0},
      {"a paper 22 levels off", fadeglass::kLid - 22, 0},
      {"strokes of print", 60, 0.3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fadeglass::Glass g(120, 90);
    g.Fill(20, 20, 100, 70, [&](double u, double v) {
      if (c.strokeMm == 0) return c.level;
      return std::fmod(u, 1.5) < c.strokeMm || std::fmod(v, 1.5) < c.strokeMm ? c.level : fadeglass::kLid;
    });
    const MCDGlassImage img = g.Image();
    const MCDLid lid = MCDLidOfGlass(img, fadeglass::kLid);
    MCDGlassExtent e{};
    ASSERT_TRUE(MCDGlassLeftExtentAt(img, lid, nullptr, 0, fadeglass::kAxes, 0, &e));
    const MCDSideFadesMm f = MCDContentFades(img, lid, nullptr, 0, fadeglass::kAxes, 0, e);
    EXPECT_EQ(f.u0, 0);
    EXPECT_EQ(f.v0, 0);
    EXPECT_EQ(f.u1, 0);
    EXPECT_EQ(f.v1, 0);
  }
}

// A picture turned by 4 degrees whose sky fades along its top: the fade is
// read along the turned frame's axes; another frame's content beside it is
// not read.
TEST(ContentFade, TurnedPictureBesideAnotherFrame) {
  fadeglass::Glass g(140, 100);
  const double a = 4 * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = 60, cy = 50, w = 70, h = 40;
  // The picture in its own frame: u across, v down from its top-left corner.
  g.Fill(0, 0, 140, 100, [&](double x, double y) {
    const double dx = x - cx, dy = y - cy;
    const double u = dx * c + dy * s + w / 2, v = -dx * s + dy * c + h / 2;
    if (u < 0 || v < 0 || u > w || v > h) return int(g.px[size_t(y * fadeglass::kPxPerMm) * size_t(g.width) + size_t(x * fadeglass::kPxPerMm)]);
    return int(std::lround(fadeglass::kLid - 2 - 1.5 * v));
  });
  g.Fill(110, 20, 130, 80, [](double, double) { return 60; });  // a dark card beside it
  const MCDGlassImage img = g.Image();
  const MCDLid lid = MCDLidOfGlass(img, fadeglass::kLid);
  const MCDGlassFrame card{{110 * fadeglass::kPxPerMm, 130 * fadeglass::kPxPerMm, 130 * fadeglass::kPxPerMm, 110 * fadeglass::kPxPerMm},
                           {20 * fadeglass::kPxPerMm, 20 * fadeglass::kPxPerMm, 80 * fadeglass::kPxPerMm, 80 * fadeglass::kPxPerMm}};
  MCDGlassExtent e{};
  ASSERT_TRUE(MCDGlassLeftExtentAt(img, lid, &card, 1, fadeglass::kAxes, a, &e));
  const MCDSideFadesMm f = MCDContentFades(img, lid, &card, 1, fadeglass::kAxes, a, e);
  EXPECT_GT(f.v0, kMCDLeastFadeMm);
  EXPECT_EQ(f.u0, 0);
  EXPECT_EQ(f.u1, 0);
  EXPECT_EQ(f.v1, 0);
  // The picture's top side in the turned frame, pixels.
  const double top = (-cx * s + cy * c - h / 2) * fadeglass::kPxPerMm;
  EXPECT_LE(MCDExtentWithFades(e, f, img.pxPerMm, fadeglass::kAxes.scale).v0, top + kMCDGlassCellMm * fadeglass::kPxPerMm);
}

// A fade's widening, like the margin, stops where the glass ends beside what
// the cells saw.
TEST(ContentFade, WideningHeldToTheGlass) {
  const MCDGlassExtent box{.u0 = 100, .v0 = 100, .u1 = 200, .v1 = 200};
  const MCDGlassExtent seen{.u0 = 100, .v0 = 20, .u1 = 200, .v1 = 200};
  const MCDGlassExtent faded{.u0 = 100, .v0 = -60, .u1 = 200, .v1 = 200};
  const MCDGlassExtent grown = MCDGrowFrameBoxHeld(box, 0, faded, seen, 10, 400, 400);
  EXPECT_EQ(grown.v0, 0);
  EXPECT_EQ(grown.u0, 90);
  EXPECT_EQ(grown.v1, 210);
  // Inside the glass the widening and the margin both count.
  const MCDGlassExtent inside{.u0 = 100, .v0 = 40, .u1 = 200, .v1 = 200};
  EXPECT_EQ(MCDGrowFrameBoxHeld(box, 0, inside, MCDGlassExtent{.u0 = 100, .v0 = 60, .u1 = 200, .v1 = 200}, 10, 400, 400).v0, 30);
}
