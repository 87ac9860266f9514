// Shape fits, interior checks, thresholds and the series rules.
#include <gtest/gtest.h>

#include <vector>

#include "testing/PunchHoleSupport.h"

namespace {

constexpr int32_t kW = 200, kH = 200;

struct Planes {
  std::vector<uint8_t> mask = std::vector<uint8_t>(size_t(kW) * kH, 0);
  std::vector<uint8_t> gray = std::vector<uint8_t>(size_t(kW) * kH, 30);
  std::vector<uint8_t> bg = std::vector<uint8_t>(size_t(kW) * kH, 0);
  std::vector<uint8_t> color = std::vector<uint8_t>(size_t(kW) * kH, 0);
  PHRImage im() { return {mask.data(), gray.data(), kW, kH}; }
  PHRPlaneSet ps(int32_t given) {
    return {.colorMode = 2,
            .background = {.gray = 20, .r = 20, .g = 20, .b = 20, .given = given},
            .planes = {.color = color.data(), .bg = bg.data(), .bridged = bg.data()},
            .band = {.top = 50, .bottom = kH - 50, .left = 50, .right = kW - 50}};
  }
  // The 3-pixel rim of a circle of diameter d at (x, y), as the templates draw it.
  void Ring(int32_t x0, int32_t y0, int32_t d) {
    for (int32_t y = 0; y < d; ++y)
      for (int32_t x = 0; x < d; ++x) {
        const int64_t u = 2 * x - (d - 1), v = 2 * y - (d - 1), r2 = u * u + v * v;
        if (int64_t(d - 6) * (d - 6) < r2 && r2 <= int64_t(d) * d) mask[size_t(y0 + y) * kW + x0 + x] = 1;
      }
  }
  void SquareRim(int32_t l, int32_t t, int32_t r, int32_t b) {
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x)
        if (y < t + 3 || y > b - 3 || x < l + 3 || x > r - 3) mask[size_t(y) * kW + x] = 1;
  }
};

TEST(PunchFits, Thresholds) {
  struct {
    uint8_t gray;
    int32_t level, tA, tB, tF, bonus;
  } const cases[] = {{20, 50, 819, 716, 1024, 64},  {200, 50, 614, 512, 1024, 128}, {70, 100, 1638, 1432, 2048, 64},
                     {71, 100, 1228, 1024, 2048, 128}, {20, 0, 0, 0, 0, 64},        {255, 0, 0, 0, 0, 128}};
  for (const auto &c : cases) {
    const PHRThresholds t = PHRThresholdsFor(c.gray, c.level);
    EXPECT_EQ(c.tA, t.tA);
    EXPECT_EQ(c.tB, t.tB);
    EXPECT_EQ(c.tF, t.tF);
    EXPECT_EQ(c.bonus, t.bonus);
  }
  const PHRThresholds dark = PHRThresholdsFor(70, 50), light = PHRThresholdsFor(71, 50);
  EXPECT_EQ(1536, dark.rimW);
  EXPECT_EQ(5120, dark.inW);
  EXPECT_EQ(1689, dark.eRimW);
  EXPECT_EQ(3276, dark.eInW);
  EXPECT_EQ(1382, light.rimW);
  EXPECT_EQ(1638, light.eInW);
}

TEST(PunchFits, SquareRimExactlyHalfFull) {
  // 30 x 30 box: rim 900 - 24 x 24 = 324 pixels, half is 162.
  for (int edges : {162, 161}) {
    Planes p;
    int n = 0;
    for (int32_t y = 10; y <= 39 && n < edges; ++y)
      for (int32_t x = 10; x <= 39 && n < edges; ++x)
        if (y < 13 || y > 36 || x < 13 || x > 36) p.mask[size_t(y) * kW + x] = 1, ++n;
    const int32_t s = PHRSquareScore(10, 10, 39, 39, p.im(), 1024, 1024);
    EXPECT_EQ(edges == 162 ? 512 : 0, s) << edges << " rim pixels";
  }
}

TEST(PunchFits, SquareSizeLimits) {
  struct {
    int32_t side;
    bool fits;
  } const cases[] = {{40, true}, {50, true}, {60, false}, {25, false}, {27, false}, {30, true}};
  for (const auto &c : cases) {
    Planes p;
    p.SquareRim(40, 40, 40 + c.side - 1, 40 + c.side - 1);
    PHRBox out;
    const int32_t s = PHRFitSquare({40, 40, 40 + c.side - 1, 40 + c.side - 1}, p.im(), 1024, 1024, &out);
    EXPECT_EQ(c.fits, s > 0) << c.side;
    if (c.fits) {
      EXPECT_EQ(40, out.left);
      EXPECT_EQ(40 + c.side - 1, out.bottom);
    }
  }
}

TEST(PunchFits, CircleFitFindsTheRing) {
  CircleTemplate tpl;
  ASSERT_EQ(0, tpl.Build(kW));
  EXPECT_EQ(0, tpl.Set(19, 0).count);
  EXPECT_GT(tpl.Set(20, 0).count, 0);
  EXPECT_EQ(0, tpl.Set(91, 5).count);
  Planes p;
  p.Ring(60, 70, 44);
  PHRBox out;
  EXPECT_EQ(1024, PHRFitCircle({60, 70, 103, 113}, tpl, 30, 80, p.im(), 1024, 1024, &out));
  EXPECT_EQ(60, out.left);
  EXPECT_EQ(70, out.top);
  EXPECT_EQ(103, out.right);
  // Templates without offsets (per-point tests) score the same.
  CircleTemplate plain;
  ASSERT_EQ(0, plain.Build());
  for (int32_t x : {55, 60, 64})
    EXPECT_EQ(PHRCircleScore(x, 70, 44, tpl, p.im(), 512, 1024, 1382, 1638),
              PHRCircleScore(x, 70, 44, plain, p.im(), 512, 1024, 1382, 1638));
}

// A working width so large that a template row times it leaves 32 bits: the
// offsets must not wrap (the per-point path serves such widths).
TEST(PunchFits, CircleTemplateOffsetsOnWideImages) {
  for (int32_t width : {kW, 24200000, INT32_MAX}) {
    CircleTemplate tpl;
    ASSERT_EQ(0, tpl.Build(width));
    for (int32_t d : {20, 55, 90})
      for (int which = 0; which < 10; ++which) {
        const PHRPointSet s = tpl.Set(d, which);
        if (!s.off) continue;
        EXPECT_EQ(width, s.width);
        for (int32_t i = 0; i < s.count; ++i)
          ASSERT_EQ(int64_t(s.xy[2 * i]) + int64_t(s.xy[2 * i + 1]) * s.width, int64_t(s.off[i]))
              << width << " " << d << " " << which;
      }
  }
}

TEST(PunchFits, CircleInteriorCheck) {
  CircleTemplate tpl;
  ASSERT_EQ(0, tpl.Build(kW));
  Planes p;
  const PHRPlaneSet ps = p.ps(0);
  // A smooth inside passes from diameter 32; 30 and 31 leave an inner disk without a template.
  for (int32_t d : {30, 31, 32, 44}) EXPECT_EQ(d >= 32, PHRVerifyCircle({50, 50, 50 + d - 1, 50 + d - 1}, tpl, p.im(), ps) == 1) << d;
  // Rough inside: text strokes.
  for (int32_t y = 60; y < 90; y += 4)
    for (int32_t x = 55; x < 95; ++x) p.gray[size_t(y) * kW + x] = 250;
  EXPECT_EQ(0, PHRVerifyCircle({50, 50, 93, 93}, tpl, p.im(), ps));
  // Background colour given: at least a quarter of the inside must be background-like.
  Planes q;
  EXPECT_EQ(0, PHRVerifyCircle({50, 50, 93, 93}, tpl, q.im(), q.ps(1)));
  std::fill(q.bg.begin(), q.bg.end(), 255);
  EXPECT_EQ(1, PHRVerifyCircle({50, 50, 93, 93}, tpl, q.im(), q.ps(1)));
}

TEST(PunchFits, EllipseCheckUsesTheSameScale) {
  CircleTemplate tpl;
  ASSERT_EQ(0, tpl.Build(kW));
  Planes p;
  const PHRPlaneSet ps = p.ps(0);
  EXPECT_EQ(1, PHRVerifyEllipse({50, 40, 93, 129}, tpl, p.im(), ps));
  // A few rough pixels (above 28 / 1024 of the inside) fail it, as they fail the other checks.
  for (int32_t y = 45; y < 125; y += 2) p.gray[size_t(y) * kW + 70] = 250;
  EXPECT_EQ(0, PHRVerifyEllipse({50, 40, 93, 129}, tpl, p.im(), ps));
}

TEST(PunchFits, DoublePunchNeedsTwoDistinctCircles) {
  CircleTemplate tpl;
  ASSERT_EQ(0, tpl.Build(kW));
  Planes p;
  p.Ring(60, 40, 46);
  p.Ring(60, 72, 46);  // corners 32 apart
  PHRBox a, b;
  const int32_t s = PHRFitDoublePunch({60, 40, 105, 117}, tpl, p.im(), 1024, 1024, &a, &b);
  EXPECT_GT(s, 0);
  const int64_t dx = a.left - b.left, dy = a.top - b.top;
  EXPECT_GT(dx * dx + dy * dy, 99);
  EXPECT_EQ(a.right - a.left, b.right - b.left);
  // One ring alone: the second circle would have to sit within 9.95 pixels of the first.
  Planes q;
  q.Ring(60, 40, 46);
  PHRBox c{}, d{};
  EXPECT_LE(PHRFitDoublePunch({60, 40, 105, 85}, tpl, q.im(), 1024, 1024, &c, &d), 0);
}

// A row of boxes along the top edge of a 1000-wide page.
std::vector<HoleRecord> row(int n, int first, int pitch, int size = 30) {
  std::vector<HoleRecord> r;
  for (int i = 0; i < n; ++i) r.push_back({first + i * pitch, 20, first + i * pitch + size - 1, 20 + size - 1, 9});
  return r;
}

TEST(PunchSeries, Rules) {
  std::vector<HoleRecord> l = row(4, 100, 200);
  l.resize(PHR_MAX_HOLES);
  int32_t n = 4;
  EXPECT_EQ(0, PHRRegularizeSeries(1000, 1400, 0, l.data(), &n)) << "four holes";

  l = row(6, 100, 100);  // spans 530 of 1000: below 70 %
  l.resize(PHR_MAX_HOLES);
  n = 6;
  EXPECT_EQ(0, PHRRegularizeSeries(1000, 1400, 0, l.data(), &n));

  // Eight holes at a pitch of 80 over 720..., the fourth missing: filled with the row's geometry.
  std::vector<HoleRecord> r = row(10, 100, 80);
  r.erase(r.begin() + 4);
  const size_t kept = r.size();
  r.resize(PHR_MAX_HOLES);
  n = int32_t(kept);
  ASSERT_EQ(1, PHRRegularizeSeries(1000, 1400, 0, r.data(), &n));
  ASSERT_GE(n, 10);
  bool filled = false;
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(0, r[size_t(i)].score);
    EXPECT_EQ(20, r[size_t(i)].top);
    EXPECT_EQ(30, r[size_t(i)].right - r[size_t(i)].left + 1);
    filled |= r[size_t(i)].left == 420;
  }
  EXPECT_TRUE(filled);
  for (int32_t i = 1; i < n; ++i) EXPECT_LT(r[size_t(i - 1)].left, r[size_t(i)].left);

  // A column along the left edge works the same way with x and y exchanged.
  std::vector<HoleRecord> c;
  for (const HoleRecord &h : row(10, 100, 80)) c.push_back({h.top, h.left, h.bottom, h.right, 0});
  c.resize(PHR_MAX_HOLES);
  n = 10;
  ASSERT_EQ(1, PHRRegularizeSeries(1400, 1000, 1, c.data(), &n));
  EXPECT_EQ(20, c[0].left);
  EXPECT_EQ(20, c[0].top);  // completed in front: 100 + 1 - S - u with S = 51, u = 30
}

}  // namespace
