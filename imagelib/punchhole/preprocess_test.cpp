// The preprocessing's rules on small planes: box margin and mapping,
// background marks, the neutral rule, edge strength and candidate filters.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/PunchHoleSupport.h"
#include "toolkit/SCSketchContour.h"

namespace {

// Drives the punch hole preprocessing one step at a time on synthetic 400 x 400 pages, pinning its
// limits with values on either side of them. The background, colour and candidate tests share a
// setup: planes() sizes and clears three planes and returns a set of pointers into them, a step
// works through that set, and the test looks at single pixels or counts. For the candidate filters
// an ellipse is drawn into a mask and traced twice, once plainly and once filtered, so that the
// result can be set against the contour's length.
constexpr int32_t kPreW = 400, kPreH = 400;  // bands on every side, an inner rectangle of 100 x 100

// The returned set holds raw pointers into the caller's three vectors, so these must outlive it
// and must not be resized while it is in use. PHR_BAND works out at 150 here, since 400 - 2 x 150
// leaves the inner 100.
PHRPlaneSet planes(std::vector<uint8_t> &bg, std::vector<uint8_t> &color, std::vector<uint8_t> &bridged,
                   uint8_t r, uint8_t g, uint8_t b) {
  bg.assign(size_t(kPreW) * kPreH, 0), color.assign(size_t(kPreW) * kPreH, 0), bridged.assign(size_t(kPreW) * kPreH, 0);
  return {.colorMode = 4,
          .background = {.gray = phrGrayOf(r, g, b), .r = r, .g = g, .b = b, .given = phrBackgroundGiven(r, g, b)},
          .planes = {.color = color.data(), .bg = bg.data(), .bridged = bridged.data()},
          .band = {.top = PHR_BAND, .bottom = kPreH - PHR_BAND, .left = PHR_BAND, .right = kPreW - PHR_BAND}};
}

TEST(PunchPreprocess, BoxMarginAndMapping) {
  // Above gray 70 the expected margin grows with the resolution, 14 at 300 dpi and 28 at 600,
  // while at gray 70 it is 3 even at 200 dpi. The 1 dpi case shows that a light background does
  // not go below 3 either.
  struct {
    uint16_t dpi;
    uint8_t bgGray;
    int32_t mg;
  } const cases[] = {{100, 200, 4}, {50, 20, 3}, {300, 255, 14}, {200, 70, 3}, {600, 71, 28}, {1, 255, 3}};
  for (const auto &c : cases) EXPECT_EQ(c.mg, phrBoxMargin(c.dpi, c.bgGray)) << c.dpi << " dpi, gray " << int(c.bgGray);
  EXPECT_EQ(255, phrGrayOf(255, 255, 255));
  EXPECT_EQ(0, phrBackgroundGiven(255, 255, 255));
  EXPECT_EQ(1, phrBackgroundGiven(255, 255, 254));

  HoleRecord c[1] = {{10, 20, 59, 69, 7}}, s[1] = {{-3, 0, 5, 8, 0}}, e[1] = {{0, 0, 0, 0, 0}};
  DoublePunchRecord d[1] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
  PHRHoleLists l{c, s, e, d, 1, 1, 1, 1};
  // Each box grows outwards by the margin: 10 - 3 = 7 and 59 + 3 = 62, with the score kept.
  // Nothing is clamped at the page edge, so -3 becomes -6.
  PHRMapToSource(&l, 200, 3);  // 200 dpi: only the margin
  EXPECT_EQ(7, c[0].left);
  EXPECT_EQ(17, c[0].top);
  EXPECT_EQ(62, c[0].right);
  EXPECT_EQ(72, c[0].bottom);
  EXPECT_EQ(7, c[0].score);
  EXPECT_EQ(-6, s[0].left);
  EXPECT_EQ(10, d[0].right2);
  EXPECT_EQ(-2, d[0].left1);
  HoleRecord t[1] = {{100, 100, 101, 101, 0}};
  PHRHoleLists l3{t, s, e, d, 1, 0, 0, 0};
  // 1536 is 300 / 200 in steps of 1/1024: 100 becomes 150, and 101 becomes 151.5, cut to 151.
  PHRMapToSource(&l3, 300, 0);  // k = 1536
  EXPECT_EQ(150, t[0].left);
  EXPECT_EQ(151, t[0].right);
}

TEST(PunchPreprocess, BackgroundMarkBounds) {
  // Gray page: 5 x 5 blocks (they survive the opening) at bgGray + offset.
  std::vector<uint8_t> bg, color, bridged;
  const PHRPlaneSet ps = planes(bg, color, bridged, 150, 150, 150);
  ASSERT_EQ(150, ps.background.gray);
  std::vector<uint8_t> gray(size_t(kPreW) * kPreH, 0);
  // Around 150 the tolerance runs from 99 below to 19 above, so 51 and 169 are marked and 50 and
  // 170 are not.
  const int offsets[] = {-99, -100, 19, 20};
  for (int i = 0; i < 4; ++i)
    for (int y = 20; y < 25; ++y)
      for (int x = 20 + 20 * i; x < 25 + 20 * i; ++x) gray[size_t(y) * kPreW + x] = uint8_t(150 + offsets[i]);
  PHRMarkBackground(gray.data(), kPreW, kPreH, 2, ps);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(i % 2 == 0 ? 255 : 0, bg[size_t(22) * kPreW + 22 + 20 * i]) << "offset " << offsets[i];

  // Colour page: the blue channel's lower tolerance is 114.
  std::vector<uint8_t> bg2, color2, bridged2;
  const PHRPlaneSet pc = planes(bg2, color2, bridged2, 150, 150, 150);
  std::vector<uint8_t> rgb(size_t(kPreW) * kPreH * 3, 0);
  // Red and green stay at 150 so that blue alone decides: 36 is still marked, 35 is not.
  const int blue[] = {-114, -115, -99};
  for (int i = 0; i < 3; ++i)
    for (int y = 20; y < 25; ++y)
      for (int x = 20 + 20 * i; x < 25 + 20 * i; ++x) {
        uint8_t *p = &rgb[(size_t(y) * kPreW + x) * 3];
        p[0] = p[1] = 150, p[2] = uint8_t(150 + blue[i]);
      }
  PHRMarkBackground(rgb.data(), kPreW, kPreH, 4, pc);
  EXPECT_EQ(255, bg2[size_t(22) * kPreW + 22]);
  EXPECT_EQ(0, bg2[size_t(22) * kPreW + 42]);
  EXPECT_EQ(255, bg2[size_t(22) * kPreW + 62]);
  // The inner rectangle is never marked.
  EXPECT_EQ(0, bg2[size_t(200) * kPreW + 200]);
}

TEST(PunchPreprocess, NeutralRule) {
  std::vector<uint8_t> bg, color, bridged;
  const PHRPlaneSet ps = planes(bg, color, bridged, 20, 20, 20);
  std::vector<uint8_t> rgb(size_t(kPreW) * kPreH * 3, 128);
  auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t *p = &rgb[(size_t(y) * kPreW + x) * 3];
    p[0] = r, p[1] = g, p[2] = b;
  };
  set(10, 10, 100, 130, 100);   // |R-G| + |G-B| = 60: coloured
  set(11, 10, 100, 127, 100);   // 54: neutral
  set(12, 10, 200, 200, 200);   // gray
  set(200, 200, 0, 255, 0);     // inner rectangle: never marked
  uint8_t *gray = nullptr;
  // The step allocates the gray plane itself and the caller has to free it.
  ASSERT_EQ(0, PHRMakeGrayAndColorPlane(rgb.data(), kPreW, kPreH, &gray, ps));
  EXPECT_EQ(255, color[size_t(10) * kPreW + 10]);
  EXPECT_EQ(0, color[size_t(10) * kPreW + 11]);
  EXPECT_EQ(0, color[size_t(10) * kPreW + 12]);
  // This pixel's sum is 255 + 255 = 510, so only its place keeps it unmarked.
  EXPECT_EQ(0, color[size_t(200) * kPreW + 200]);
  EXPECT_EQ(phrGrayOf(100, 130, 100), gray[size_t(10) * kPreW + 10]);
  FreeMemory(gray);
}

TEST(PunchPreprocess, EdgeStepOf18MarksAndOf17DoesNot) {
  for (int step : {18, 17}) {
    std::vector<uint8_t> g(size_t(kPreW) * kPreH, 100), mask(size_t(kPreW) * kPreH, 0);
    for (int y = 0; y < kPreH; ++y)
      for (int x = 200; x < kPreW; ++x) g[size_t(y) * kPreW + x] = uint8_t(100 + step);
    ASSERT_EQ(0, PHRMakeEdgeMask(g.data(), kPreW, kPreH, 255, mask.data()));
    int marked = 0;
    // The mask holds 0 or 1, so the sum is the number of marked pixels.
    for (uint8_t m : mask) marked += m;
    // A step of 18 marks two pixels in each row but the first and last: 2 x 398 = 796.
    EXPECT_EQ(step == 18 ? 2 * (kPreH - 2) : 0, marked) << "step " << step;
  }
  // A dark background marks the paper by brightness; 70 is not above 70.
  std::vector<uint8_t> g(size_t(kPreW) * kPreH, 71), mask(size_t(kPreW) * kPreH, 0);
  g[0] = 70;
  ASSERT_EQ(0, PHRMakeEdgeMask(g.data(), kPreW, kPreH, 70, mask.data()));
  EXPECT_EQ(0, mask[0]);
  EXPECT_EQ(1, mask[1]);
}

// Filled ellipse of w x h with its box's top-left at (x0, y0).
void ellipse(std::vector<uint8_t> &m, int x0, int y0, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixel centres are mapped into -1..1: with w = 40, x = 0 gives -39/40 and x = 39 gives
      // 39/40, which keeps the shape symmetric for even and odd sizes.
      const double u = (2.0 * x + 1 - w) / w, v = (2.0 * y + 1 - h) / h;
      // The index is not checked, so the box must lie inside the page.
      if (u * u + v * v <= 1.0) m[size_t(y0 + y) * kPreW + x0 + x] = 1;
    }
}

// The points come from a trace without the filters, so a rejected shape still reports its length.
struct Traced {
  intptr_t count, points;
};
// Candidates left by the filters for one ellipse, and its traced point count.
Traced candidates(int x0, int y0, int w, int h) {
  std::vector<uint8_t> bg, color, bridged;
  const PHRPlaneSet ps = planes(bg, color, bridged, 20, 20, 20);
  std::vector<uint8_t> m(size_t(kPreW) * kPreH, 0);
  ellipse(m, x0, y0, w, h);
  SketchContour all{};
  scInitSketchContour(&all, kPreW * kPreH, 16, 16);
  // The plain trace works on a copy, so the filtered one below gets the mask as it was drawn.
  std::vector<uint8_t> copy = m;
  scSketchContour(copy.data(), kPreW, kPreH, 0, &all);
  const intptr_t points = all.outerCount ? all.outer[0].pointCount : 0;
  scFreeSketchContour(&all);
  SketchContour ws{};
  scInitSketchContour(&ws, kPreW * kPreH, 1024, 1024);
  EXPECT_EQ(0, PHRTraceCandidates(m.data(), kPreW, kPreH, ps, &ws));
  const intptr_t n = ws.outerCount + ws.innerCount;
  scFreeSketchContour(&ws);
  return {n, points};
}

TEST(PunchPreprocess, CandidateFilters) {
  EXPECT_EQ(0, candidates(20, 20, 40, 19).count) << "height 19";
  EXPECT_EQ(1, candidates(20, 20, 40, 20).count) << "height 20";
  EXPECT_EQ(1, candidates(20, 100, 60, 120).count) << "height 120";
  EXPECT_EQ(0, candidates(20, 100, 60, 121).count) << "height 121";
  EXPECT_EQ(1, candidates(20, 20, 80, 20).count) << "80 x 20";
  EXPECT_EQ(0, candidates(20, 20, 81, 20).count) << "81 x 20: more than 4:1";
  // Left band, halfway down: a box ending at x = 150 stays, at 151 overlaps the inner rectangle.
  EXPECT_EQ(1, candidates(111, 180, 40, 40).count) << "ends at 150";
  EXPECT_EQ(0, candidates(112, 180, 40, 40).count) << "ends at 151";
  // Lower point limit: every traced size near 70 points agrees with the rule.
  int low = 0;
  for (int w = 6; w <= 30; ++w) {
    const Traced t = candidates(20, 20, w, 22);
    if (t.points < 60 || t.points > 80 || w > 4 * 22 || 22 > 4 * w) continue;
    ++low;
    EXPECT_EQ(t.points >= 70 ? 1 : 0, t.count) << w << " x 22, " << t.points << " points";
  }
  // At least three sizes must have been compared, or the loop could pass without testing the
  // limit.
  EXPECT_GT(low, 2);
}

TEST(PunchPreprocess, ThinLinesAreRejected) {
  SketchContourItem c{};
  c.width = 80, c.height = 20;
  EXPECT_EQ(0, PHRRejectContour(c));
  c.width = 81;
  EXPECT_EQ(1, PHRRejectContour(c));
  // A contour that keeps doubling back on itself (noise, not a rim).
  std::vector<ContourPoint> line;
  // x cycles through 0..2 while y rises once in 20 points, so 200 points visit only 30 positions.
  for (int i = 0; i < 200; ++i) line.push_back({i % 3, i / 20});
  // A 40 x 20 box passes the 4:1 rule, so the rejection has to come from the points.
  c.points = line.data(), c.pointCount = intptr_t(line.size()), c.width = 40, c.height = 20;
  EXPECT_EQ(1, PHRRejectContour(c));
}

}  // namespace
