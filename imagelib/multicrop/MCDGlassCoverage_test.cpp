// The glass-coverage check on small drawn glasses: a lid with pixel noise,
// papers a few to tens of levels off it, ink, and frames that hold them or not.
#include "multicrop/MCDGlassCoverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
namespace glasscov {

constexpr int kDpi = 100;
constexpr double kPxPerMm = kDpi / 25.4;

// A glass of w x h mm at kDpi: the lid at lidLevel with +-3 levels of noise.
struct Glass {
  int width, height;
  std::vector<uint8_t> px;
  Glass(double wMm, double hMm, int lidLevel)
      : width(int(wMm * kPxPerMm)), height(int(hMm * kPxPerMm)), px(size_t(width) * size_t(height)) {
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(lidLevel + int((i * 2654435761u) >> 29) % 7 - 3);
  }
  // A rectangle of level v, mm.
  void Fill(double x0, double y0, double x1, double y1, int v) {
    for (int y = int(y0 * kPxPerMm); y < int(y1 * kPxPerMm); ++y)
      for (int x = int(x0 * kPxPerMm); x < int(x1 * kPxPerMm); ++x)
        px[size_t(y) * size_t(width) + size_t(x)] = uint8_t(v);
  }
  MCDGlassImage Image() const { return {px.data(), uint64_t(width), uint64_t(height), kPxPerMm}; }
};

// The axis-parallel frame x0..x1, y0..y1 mm.
MCDGlassFrame FrameMm(double x0, double y0, double x1, double y1) {
  const double k = kPxPerMm;
  return MCDGlassFrame{{x0 * k, x1 * k, x1 * k, x0 * k}, {y0 * k, y0 * k, y1 * k, y1 * k}};
}

// A cell's centre on the glass, pixels.
struct CellCentre {
  double x, y;
  bool operator==(const CellCentre &o) const { return x == o.x && y == o.y; }
};

// The cells frames leave, every cell walked plainly: each whole cell of
// kMCDGlassCellMm (in whole pixels) averaged and rounded, off the lid by more
// than its noise, its centre inside the glass's border and in no frame grown
// by the slack (the frame as a turned box), row by row.
std::vector<CellCentre> EveryCellLeft(const Glass &g, const MCDLid &lid, const MCDGlassFrame *frames, int count,
                                      double slackMm, double borderMm) {
  const uint64_t side = std::max<uint64_t>(1, uint64_t(std::lround(kPxPerMm * kMCDGlassCellMm)));
  const double border = borderMm * kPxPerMm, slack = slackMm * kPxPerMm;
  const double w = double(g.width), h = double(g.height);
  const auto held = [&](const MCDGlassFrame &f, double x, double y) {
    const double cx = (f.x[0] + f.x[1] + f.x[2] + f.x[3]) / 4, cy = (f.y[0] + f.y[1] + f.y[2] + f.y[3]) / 4;
    const double along = std::hypot(f.x[1] - f.x[0], f.y[1] - f.y[0]);
    const double down = std::hypot(f.x[3] - f.x[0], f.y[3] - f.y[0]);
    const double ux = (f.x[1] - f.x[0]) / along, uy = (f.y[1] - f.y[0]) / along;
    const double dx = x - cx, dy = y - cy;
    return std::fabs(dx * ux + dy * uy) <= along / 2 + slack && std::fabs(-dx * uy + dy * ux) <= down / 2 + slack;
  };
  std::vector<CellCentre> left;
  for (uint64_t cy = 0; cy < uint64_t(g.height) / side; ++cy)
    for (uint64_t cx = 0; cx < uint64_t(g.width) / side; ++cx) {
      uint64_t total = 0;
      for (uint64_t y = cy * side; y < (cy + 1) * side; ++y)
        for (uint64_t x = cx * side; x < (cx + 1) * side; ++x) total += g.px[y * uint64_t(g.width) + x];
      const int mean = int((total + side * side / 2) / (side * side));
      const double x = (double(cx) + 0.5) * double(side), y = (double(cy) + 0.5) * double(side);
      if (std::abs(mean - lid.level) <= lid.tolerance) continue;
      if (x < border || y < border || x > w - border || y > h - border) continue;
      if (std::none_of(frames, frames + count, [&](const MCDGlassFrame &f) { return held(f, x, y); }))
        left.push_back(CellCentre{.x = x, .y = y});
    }
  return left;
}

}  // namespace glasscov
}  // namespace

using glasscov::FrameMm;
using glasscov::Glass;
using glasscov::kPxPerMm;

// The lid is the most frequent level near the scanner's report, also where a
// paper covers more of the glass than the lid shows.
TEST(GlassCoverage, LidLevelNearTheReport) {
  const struct {
    const char *what;
    int lid, paper, expected, level;  // glass, paper; the report; the lid found (-1: paper or lid)
  } cases[] = {
      {"white lid, gray paper over most of it", 242, 190, 240, 242},
      {"white lid, light gray paper", 242, 215, 240, 242},
      {"white lid, white paper", 242, 246, 240, -1},
      {"dark bed", 28, 235, 28, 28},
      {"no report: the most frequent level", 242, 215, -1, 215},
  };
  for (const auto &c : cases) {
    Glass g(80, 60, c.lid);
    g.Fill(0, 0, 70, 50, c.paper);
    const MCDLid lid = MCDLidOfGlass(g.Image(), c.expected);
    if (c.level >= 0) {
      EXPECT_NEAR(lid.level, c.level, 3) << c.what;
    } else {
      EXPECT_TRUE(std::abs(lid.level - c.lid) <= 3 || lid.level == c.paper) << c.what << " " << lid.level;
    }
    EXPECT_GE(lid.tolerance, kMCDLidMinTolerance) << c.what;
    EXPECT_LT(lid.tolerance, 20) << c.what;
  }
}

// A white lid (230, uneven by up to 2 levels) read near the level the
// glass's edge band showed: the cells'
// own peak, also where the band read a few levels of shading off it (the
// window's most frequent level its cut edge, up the slope to the peak), so that
// a paper 14 levels under the lid stays off it; white paper outnumbering the
// lid within the report's window does not take the lid's place.
TEST(GlassCoverage, WhiteLidNearTheEdgeBand) {
  constexpr int kMiddle = 230;
  const struct {
    const char *what;
    int band;       // the level the edge band showed
    int paper;      // a paper over 69.7 x 50 mm of the 80 x 60 mm glass (edges on whole cells)
    int reported;
    bool paperOff;  // the paper lies off the lid
  } cases[] = {
      {"band at the lid, gray paper", kMiddle, kMiddle - 14, kMiddle, true},
      {"band 5 under the lid, gray paper", kMiddle - 5, kMiddle - 14, kMiddle, true},
      {"band 4 over the lid, white paper above", kMiddle + 4, kMiddle + 10, kMiddle + 10, false},
      {"band at the lid, white paper above", kMiddle, kMiddle + 6, kMiddle + 6, false},
  };
  // The lid's unevenness: blocks of 2 mm up to 2 levels off its middle,
  // most of them at it.
  const int uneven[] = {-2, -1, -1, 0, 0, 0, 1, 1, 2};
  for (const auto &c : cases) {
    Glass g(80, 60, kMiddle);
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) g.px[size_t(y) * size_t(g.width) + size_t(x)] += uneven[(x / 8 * 3 + y / 8 * 7) % 9];
    g.Fill(0, 0, 69.7, 50, c.paper);
    const MCDLid lid = MCDWhiteLidOfGlass(g.Image(), c.band, c.reported);
    EXPECT_NEAR(lid.level, kMiddle, 1) << c.what;
    if (c.paperOff) {
      EXPECT_GT(std::abs(c.paper - lid.level), lid.tolerance) << c.what << ": the paper reads as lid";
    }
  }
}

// Whatever differs from the lid outside every frame is reported with its box;
// lid noise, a paper within the noise, the slack band and the border are not.
TEST(GlassCoverage, WhatLiesOutsideTheFrames) {
  const struct {
    const char *what;
    int paper;  // level of the paper at 10..40 x 10..30 mm
    bool ink;   // a 0.3 mm ink stroke at 12 mm across the paper
    std::vector<MCDGlassFrame> frames;
    bool left;    // something is left outside
    double x0Mm;  // left edge of what is left, mm (when left)
  } cases[] = {
      {"nothing on the glass", 242, false, {}, false, 0},
      {"gray paper, no frame", 215, false, {}, true, 10},
      {"gray paper in its frame", 215, false, {FrameMm(10, 10, 40, 30)}, false, 0},
      {"gray paper, frame its inside", 215, false, {FrameMm(15, 12, 38, 28)}, true, 10},
      {"frame 0.5 mm short: within the slack", 190, false, {FrameMm(10.5, 10.5, 39.5, 29.5)}, false, 0},
      {"white paper within the lid's noise", 246, false, {}, false, 0},
      {"white paper, ink outside the frame", 246, true, {FrameMm(15, 12, 38, 28)}, true, 11.5},
      {"white paper, ink inside the frame", 246, true, {FrameMm(11, 11, 38, 28)}, false, 0},
      {"paper held by the second frame", 190, false, {FrameMm(45, 5, 70, 25), FrameMm(9, 9, 41, 31)}, false, 0},
  };
  for (const auto &c : cases) {
    Glass g(80, 60, 242);
    g.Fill(10, 10, 40, 30, c.paper);
    if (c.ink) g.Fill(12, 14, 12.3, 26, 40);
    const MCDGlassImage image = g.Image();
    const MCDLid lid = MCDLidOfGlass(image, 240);
    const MCDGlassLeft left = MCDGlassLeftOutsideFrames(image, lid, c.frames.data(), int(c.frames.size()), 1.0, 1.0);
    EXPECT_EQ(left.cells > 0, c.left) << c.what;
    if (c.left) {
      EXPECT_NEAR(double(left.x0) / kPxPerMm, c.x0Mm, 1.0) << c.what;
    }
  }
}

// A frame turned by 4 degrees holds a paper turned with it; a straight frame
// of the same size leaves its corners out, and their extent at the paper's
// angle is the paper's.
TEST(GlassCoverage, TurnedFrame) {
  Glass g(80, 60, 242);
  const double a = 4 * M_PI / 180, cx = 40 * kPxPerMm, cy = 30 * kPxPerMm, hw = 25 * kPxPerMm, hh = 18 * kPxPerMm;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const double u = (x + 0.5 - cx) * std::cos(a) + (y + 0.5 - cy) * std::sin(a);
      const double v = -(x + 0.5 - cx) * std::sin(a) + (y + 0.5 - cy) * std::cos(a);
      if (std::fabs(u) <= hw && std::fabs(v) <= hh) g.px[size_t(y) * size_t(g.width) + size_t(x)] = 190;
    }
  MCDGlassFrame turned{}, straight{};
  const double us[4] = {-hw, hw, hw, -hw}, vs[4] = {-hh, -hh, hh, hh};
  for (int k = 0; k < 4; ++k) {
    turned.x[k] = cx + us[k] * std::cos(a) - vs[k] * std::sin(a);
    turned.y[k] = cy + us[k] * std::sin(a) + vs[k] * std::cos(a);
    straight.x[k] = cx + us[k], straight.y[k] = cy + vs[k];
  }
  const MCDGlassImage image = g.Image();
  const MCDLid lid = MCDLidOfGlass(image, 240);
  EXPECT_EQ(MCDGlassLeftOutsideFrames(image, lid, &turned, 1, 1.0, 1.0).cells, 0u);
  EXPECT_GT(MCDGlassLeftOutsideFrames(image, lid, &straight, 1, 1.0, 1.0).cells, 0u);
  // What the straight frame leaves, measured at the paper's angle, reaches
  // the paper's sides (within a cell) and no farther.
  MCDGlassExtent e{};
  const MCDGlassPieceAxes sameAxes{.slackMm = 1.0, .borderMm = 1.0, .scale = kMCDSameScale};
  ASSERT_TRUE(MCDGlassLeftExtentAt(image, lid, &straight, 1, sameAxes, a, &e));
  const double cu = cx * std::cos(a) + cy * std::sin(a), cv = -cx * std::sin(a) + cy * std::cos(a);
  const double cell = kMCDGlassCellMm * kPxPerMm + 1;
  EXPECT_NEAR(e.u0, cu - hw, cell);
  EXPECT_NEAR(e.u1, cu + hw, cell);
  EXPECT_NEAR(e.v0, cv - hh, cell);
  EXPECT_NEAR(e.v1, cv + hh, cell);
  EXPECT_FALSE(MCDGlassLeftExtentAt(image, lid, &turned, 1, sameAxes, a, &e));
}

// The cells frames leave and their extent at any angle are those of every
// cell walked plainly, though the walk passes the lid and the frames' inner
// boxes by runs and the extent reads only each row's end cells: frames
// straight, a little turned, turned far and overlapping, on a glass of papers
// and specks, at the same scale and a scaled one.
TEST(GlassCoverage, ExtentIsThatOfEveryCellLeft) {
  Glass g(120, 90, 242);
  g.Fill(10, 10, 50, 40, 190), g.Fill(60, 15, 110, 70, 120), g.Fill(20, 55, 45, 80, 200);
  for (int k = 0; k < 40; ++k) g.Fill(5 + 2.7 * k, 5 + 2.1 * k, 5.6 + 2.7 * k, 5.5 + 2.1 * k, 60);  // specks
  const auto turnedFrame = [](double cxMm, double cyMm, double wMm, double hMm, double deg) {
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double us[4] = {-wMm / 2, wMm / 2, wMm / 2, -wMm / 2}, vs[4] = {-hMm / 2, -hMm / 2, hMm / 2, hMm / 2};
    MCDGlassFrame f{};
    for (int k = 0; k < 4; ++k)
      f.x[k] = (cxMm + us[k] * c - vs[k] * s) * kPxPerMm, f.y[k] = (cyMm + us[k] * s + vs[k] * c) * kPxPerMm;
    return f;
  };
  const std::vector<MCDGlassFrame> frames = {turnedFrame(30, 25, 38, 28, 0), turnedFrame(85, 42, 48, 52, 7),
                                             turnedFrame(33, 67, 24, 24, 41), turnedFrame(70, 60, 30, 20, -3)};
  const MCDGlassImage image = g.Image();
  const MCDLid lid = MCDLidOfGlass(image, 240);
  constexpr double kSlackMm = 1.0, kBorderMm = 1.0;
  for (int count = 0; count <= int(frames.size()); ++count) {
    SCOPED_TRACE(testing::Message() << count << " frames");
    const std::vector<glasscov::CellCentre> every =
        glasscov::EveryCellLeft(g, lid, frames.data(), count, kSlackMm, kBorderMm);
    ASSERT_FALSE(every.empty());
    std::vector<glasscov::CellCentre> walked;
    MCDForEachLeftCell(image, lid, frames.data(), count, kSlackMm, kBorderMm,
                       [&](double x, double y, double) { walked.push_back({.x = x, .y = y}); });
    EXPECT_TRUE(walked == every) << walked.size() << " cells walked, " << every.size() << " left";
    const double side = double(std::max<int64_t>(1, std::lround(kPxPerMm * kMCDGlassCellMm)));
    for (const MCDPageScale &scale : {kMCDSameScale, MCDPageScaleOf(1.5, 1.25)})
      for (const double angle : {0.0, 0.05, -0.3, 1.2, 2.5}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle << ", page per glass " << scale.toPageX);
        const MCDGlassPieceAxes axes{.slackMm = kSlackMm, .borderMm = kBorderMm, .scale = scale};
        const double co = std::cos(angle), si = std::sin(angle);
        MCDGlassExtent want{1e300, 1e300, -1e300, -1e300};
        for (const glasscov::CellCentre &c : every)
          for (const double dx : {-side / 2, side / 2})
            for (const double dy : {-side / 2, side / 2}) {
              const double px = (c.x + dx) * scale.toPageX, py = (c.y + dy) * scale.toPageY;
              const double u = px * co + py * si, v = -px * si + py * co;
              want.u0 = std::min(want.u0, u), want.u1 = std::max(want.u1, u);
              want.v0 = std::min(want.v0, v), want.v1 = std::max(want.v1, v);
            }
        MCDGlassExtent got{};
        ASSERT_TRUE(MCDGlassLeftExtentAt(image, lid, frames.data(), count, axes, angle, &got));
        EXPECT_EQ(got.u0, want.u0);
        EXPECT_EQ(got.u1, want.u1);
        EXPECT_EQ(got.v0, want.v0);
        EXPECT_EQ(got.v1, want.v1);
      }
  }
}

// On a dark or gray bed the bed is what lies around the frames, also where
// the documents cover most of the glass; what is left outside the frames comes
// in pieces, each owned by the one frame it touches, and its extent reaches to
// the document's own edge.
TEST(GlassCoverage, PiecesOfDocumentsOnTheBed) {
  struct Case {
    const char *what;
    int bed;
    std::vector<MCDGlassFrame> frames;
    std::vector<int> owners;  // each piece's frame, in the order found (top to bottom)
    double rightMm;           // the first piece's right edge, mm (0: not checked; a frame's slack ends it)
  };
  // Papers at 235: a card at 20..80 x 20..70 mm and a page at 110..190 x 10..140 mm.
  const Case cases[] = {
      {"frames hold both on the dark bed", 28, {FrameMm(20, 20, 80, 70), FrameMm(110, 10, 190, 140)}, {}, 0},
      {"frames hold both on the gray lid", 128, {FrameMm(20, 20, 80, 70), FrameMm(110, 10, 190, 140)}, {}, 0},
      {"the card's frame cuts its right side", 28, {FrameMm(20, 20, 70, 70), FrameMm(110, 10, 190, 140)}, {0}, 80},
      {"the card's frame cuts it on the gray lid", 128, {FrameMm(20, 20, 70, 70), FrameMm(110, 10, 190, 140)}, {0},
       80},
      {"no frame holds the page", 28, {FrameMm(20, 20, 80, 70)}, {-1}, 190},
      {"one piece touches both frames", 28, {FrameMm(20, 20, 60, 70), FrameMm(120, 10, 190, 140)}, {-2}, 119},
  };
  for (const Case &c : cases) {
    Glass g(200, 150, c.bed);
    g.Fill(20, 20, 80, 70, 235);
    g.Fill(110, 10, 190, 140, 235);
    if (c.owners == std::vector<int>{-2}) g.Fill(80, 40, 110, 45, 235);  // a strip joins the two
    const MCDGlassImage image = g.Image();
    const int count = int(c.frames.size());
    const MCDLid lid = MCDLidAroundFrames(image, c.frames.data(), count, 1.0, 1.0);
    EXPECT_NEAR(lid.level, c.bed, 3) << c.what;
    const MCDGlassPieceAxes axes{.slackMm = 1.0, .borderMm = 1.0, .scale = kMCDSameScale};
    const std::vector<MCDGlassPiece> pieces = MCDGlassPiecesOutsideFrames(image, lid, c.frames.data(), count, axes);
    ASSERT_EQ(pieces.size(), c.owners.size()) << c.what;
    for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].frame, c.owners[i]) << c.what;
    if (c.rightMm > 0) {
      EXPECT_NEAR(pieces[0].extent.u1 / kPxPerMm, c.rightMm, 0.6) << c.what;
    }
  }
  // The papers cover most of this glass: the whole glass's most frequent level is paper.
  Glass full(100, 100, 28);
  full.Fill(5, 5, 95, 95, 235);
  const MCDGlassFrame frame = FrameMm(5, 5, 95, 95);
  EXPECT_EQ(MCDLidOfGlass(full.Image(), -1).level, 235);
  EXPECT_NEAR(MCDLidAroundFrames(full.Image(), &frame, 1, 1.0, 1.0).level, 28, 3);
}

// The glass is judged in whole cells, averaged once an image: a cell at the
// last whole column or row counts, the pixels past it do not; a cell of more
// than 257 pixels a side (whose columns pass 16 bits) averages right; and an
// image judged before and then pointed at other pixels or given another
// resolution is averaged anew.
TEST(GlassCoverage, CellsOfTheImageGiven) {
  constexpr uint64_t kSide = 2;  // kPxPerMm * kMCDGlassCellMm, rounded
  ASSERT_EQ(uint64_t(std::lround(kPxPerMm * kMCDGlassCellMm)), kSide);
  const MCDLid lid{.level = 242, .tolerance = 10};
  const auto left = [&](const MCDGlassImage &image) { return MCDGlassLeftOutsideFrames(image, lid, nullptr, 0, 0, 0); };
  // 21 x 11 cells and one pixel more each way; one pixel of ink.
  const uint64_t w = 21 * kSide + 1, h = 11 * kSide + 1;
  const auto inkAt = [&](uint64_t x, uint64_t y) {
    std::vector<uint8_t> px(w * h, 242);
    px[y * w + x] = 0;
    return px;
  };
  const struct {
    const char *what;
    uint64_t x, y;           // the ink, pixels
    uint64_t cells, x1, y1;  // cells left and their box's far corner
  } cases[] = {
      {"first cell", 0, 0, 1, kSide, kSide},
      {"last whole column", 21 * kSide - 1, 5, 1, 21 * kSide, 3 * kSide},
      {"past the last whole column", 21 * kSide, 5, 0, 0, 0},
      {"last whole row", 7, 11 * kSide - 1, 1, 4 * kSide, 11 * kSide},
      {"past the last whole row", 7, 11 * kSide, 0, 0, 0},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> px = inkAt(c.x, c.y);
    const MCDGlassLeft l = left(MCDGlassImage{.gray = px.data(), .width = w, .height = h, .pxPerMm = kPxPerMm});
    EXPECT_EQ(l.cells, c.cells) << c.what;
    EXPECT_EQ(l.x1, c.x1) << c.what;
    EXPECT_EQ(l.y1, c.y1) << c.what;
  }

  // One cell of 300 pixels a side, all lid: its columns sum to 72,600.
  const std::vector<uint8_t> lidOnly(301 * 301, 242);
  EXPECT_EQ(left(MCDGlassImage{.gray = lidOnly.data(), .width = 301, .height = 301, .pxPerMm = 600}).cells, 0u);

  const std::vector<uint8_t> first = inkAt(3, 3), second = inkAt(31, 15);
  MCDGlassImage image{.gray = first.data(), .width = w, .height = h, .pxPerMm = kPxPerMm};
  EXPECT_EQ(left(image).x0, 2u);
  image.gray = second.data();
  EXPECT_EQ(left(image).x0, 30u);
  MCDGlassImage finer = image;  // cells of 4 pixels
  finer.pxPerMm = 2 * kPxPerMm;
  EXPECT_EQ(left(finer).x0, 28u);
  EXPECT_EQ(left(image).x0, 30u);
}
