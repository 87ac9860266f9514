#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "multicrop/MCDEdgeInternal.h"

namespace {

constexpr double kRight = -1.0, kNot = 0.0;

struct Case {
  const char *name;
  double theta[4], error[4], multi[4];
  McdDecision decision;
  double angle;
  int maybeWrong;
  const char *flags;  // flag_theta_is_right as four digits
};

McdEdge Decide(const Case &c) {
  McdEdge e;
  for (int k = 0; k < 4; ++k) e.theta[k] = c.theta[k], e.error[k] = c.error[k], e.multi[k] = c.multi[k];
  mcdDecideAngle(&e);
  return e;
}

}  // namespace

TEST(McdAngleDecision, Table) {
  const Case cases[] = {
      {"four agreeing sides", {0.01, 0.0102, 0.0099, 0.0101}, {5, 6, 7, 8}, {kRight, kRight, kRight, kRight},
       kDecisionAngle, 0.01004971857410882, 0, "1111"},
      {"pair 2-3 apart, smaller error", {0, 0, 0.02, 0.03}, {30, 30, 10, 12}, {kNot, kNot, kNot, kNot},
       kDecisionAngle, 0.02, 0, "0010"},
      {"pair 2-3 apart, both errors 16+", {0, 0, 0.02, 0.03}, {30, 30, 16, 20}, {kNot, kNot, kNot, kNot},
       kDecisionNone, 0, 0, "0000"},
      {"opposite rule, limit 50 at r=0", {0.05, 0.10, 0.051, 0.104}, {47, 10, 10, 10}, {kRight, kRight, kRight, kNot},
       kDecisionAngle, 0.050824561403508765, 0, "1010"},
      {"opposite rule, limit 45 at r=1", {0.05, 0.10, 0.051, 0.104}, {47, 10, 10, 10}, {kNot, kRight, kRight, kRight},
       kDecisionAngle, 0.102, 0, "0101"},
      {"equal distances take 1-3", {0.125, 0.25, 0.12890625, 0.25390625}, {10, 10, 10, 10},
       {kRight, kRight, kRight, kNot}, kDecisionAngle, 0.251953125, 0, "0101"},
      {"chain of two", {0.02, 0.021, 0.05, 0.2}, {20, 20, 20, 20}, {kRight, kRight, kNot, kNot}, kDecisionAngle,
       0.0205, 0, "1100"},
      {"nothing agrees", {0.02, 0.05, 0.08, 0.11}, {30, 12, 40, 25}, {kNot, kNot, kNot, kNot}, kDecisionAngle, 0.05,
       1, "0100"},
      {"two zeros, others apart", {0, 0.02, 0, 0.05}, {30, 50, 30, 10}, {kNot, kNot, kNot, kNot}, kDecisionZeroKeep,
       0, 1, "0010"},
      {"twin pair skipped", {0.03, 0.03, 0.3, -0.2}, {10, 10, 30, 30}, {kNot, kNot, kNot, kNot}, kDecisionAngle, 0.03,
       1, "1000"},
      {"pair with different errors", {0.03, 0.03, 0.3, -0.2}, {10, 11, 30, 30}, {kNot, kNot, kNot, kNot},
       kDecisionAngle, 0.03, 0, "1100"},
      {"tie at corner 3 takes side 3", {0.02, 0.1, 0.2, 0.05}, {10, 30, 30, 10}, {kNot, kNot, kNot, kRight},
       kDecisionAngle, 0.05, 0, "0001"},
      {"tie at corner 0 takes side 0", {0.02, 0.05, 0.2, 0.1}, {10, 10, 30, 30}, {kRight, kNot, kNot, kNot},
       kDecisionAngle, 0.02, 0, "1000"},
      // -0.79 and -1.21 are neither right nor clearly not: the one-right-angle
      // case is blocked and the best single side is taken as maybe wrong.
      {"-0.79 blocks case 7", {0.02, 0.05, 0.2, 0.1}, {10, 10, 30, 30}, {kRight, -0.79, kNot, kNot}, kDecisionAngle,
       0.02, 1, "1000"},
      {"-1.21 blocks case 7", {0.02, 0.05, 0.2, 0.1}, {10, 10, 30, 30}, {kRight, kNot, -1.21, kNot}, kDecisionAngle,
       0.02, 1, "1000"},
      {"all errors above 45", {0.01, 0.01, 0.01, 0.01}, {46, 46, 46, 46}, {kRight, kRight, kRight, kRight},
       kDecisionNone, 0, 0, "0000"},
      {"three zero sides", {0, 0, 0, 0.01}, {5, 5, 5, 5}, {kRight, kRight, kRight, kRight}, kDecisionNone, 0, 0,
       "0000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const McdEdge e = Decide(c);
    EXPECT_EQ(e.decision, c.decision);
    EXPECT_NEAR(e.angle, c.angle, 1e-15);
    EXPECT_EQ(e.AngleMaybeWrong, c.maybeWrong);
    std::string flags;
    for (int f : e.flag_theta_is_right) flags += char('0' + f);
    EXPECT_EQ(flags, c.flags);
  }
}

TEST(McdAngleDecision, Selectors) {
  EXPECT_EQ(MCDSelectOfThree(10, 12, 13, 5), 10);
  EXPECT_EQ(MCDSelectOfThree(10, 30, 32, 5), 30);
  EXPECT_EQ(MCDSelectOfThree(10, 30, 40, 5), 40);
  EXPECT_EQ(MCDSelectOfThree(10, 10, 40, 5), 40);
  EXPECT_EQ(MCDExtremeOfThree(3, 9, 1, 77, 1), 9);
  EXPECT_EQ(MCDExtremeOfThree(3, 9, 1, 77, 0), 1);
}

namespace {

// One side decides the angle (a single right angle at corner 0, sides 0 and
// 1 apart): the lines are rebuilt from the points below.
struct Rebuild {
  McdEdge e;
  double theta = 0;
  std::vector<uint8_t> raw = std::vector<uint8_t>(16, 0);
  int option = 0, bed = 0;  // option and bed colour of the call
  MCDEdgeRequest Args() {
    MCDEdgeRequest a{};
    a.run.option = option, a.marking.backgroundColor = bed;
    a.raw.resolution_X = a.raw.resolution_Y = 100;
    a.shape.theta_final = &theta;
    a.raw.image = raw.data();
    a.raw.width = a.raw.height = 4;
    a.area.ScaleRatio_X = a.area.ScaleRatio_Y = 1;
    return a;
  }
  void Run(double angle) {
    const double th[4] = {angle, 0.3, 0.2, 0.1}, er[4] = {5, 10, 30, 30};
    for (int k = 0; k < 4; ++k) e.theta[k] = th[k], e.error[k] = er[k], e.multi[k] = k == 0 ? -1 : 0;
    e.slope[0] = -0.002, e.slope[1] = 500, e.slope[2] = -0.002, e.slope[3] = 500;
    const MCDEdgeRequest a = Args();
    mcdAnglePhase(a, &e);
  }
  void Points(int pt1x, int pt21x) {
    const int pts[4][4] = {{100, 100, 300, 95}, {pt1x, 120, pt21x, 250}, {300, 400, 120, 400}, {100, 300, 100, 130}};
    for (int k = 0; k < 4; ++k) e.pt_x[k] = pts[k][0], e.pt_y[k] = pts[k][1], e.pt2_x[k] = pts[k][2], e.pt2_y[k] = pts[k][3];
  }
};

}  // namespace

TEST(McdAngleDecision, InterceptsAfterARebuild) {
  // Between 0.002 and 0.026 (exclusive) the top line takes the extreme point
  // pt2[0]; at the limits it takes the selector's choice pt[0].
  struct Case {
    double angle;
    bool extreme;
  } cases[] = {{0.002, false}, {0.0021, true}, {0.0259, true}, {0.026, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.angle);
    Rebuild r;
    r.Points(400, 406);
    r.Run(c.angle);
    ASSERT_TRUE(r.e.lines_from_angle);
    EXPECT_EQ(r.theta, c.angle);
    const double m = r.e.slope[0];
    EXPECT_NEAR(m, -std::tan(c.angle), 1e-15);
    auto b = [&](int x, int y) { return y - x * m; };
    const double extreme = std::min({b(100, 300), b(100, 130), b(300, 95), b(100, 100)});
    const double expected = c.extreme ? extreme : b(100, 100);
    if (c.angle == 0.0021) {
      EXPECT_EQ(extreme, b(300, 95));
    }
    EXPECT_DOUBLE_EQ(r.e.intercept[0], expected);
  }
}

TEST(McdAngleDecision, AgreeingCandidatesByBed) {
  // The three candidates of the top side lie within the 2 mm tolerance (7 px)
  // of one another: on a white lid under option 20 the line runs through the
  // outermost (pt[0]), elsewhere through the middle one (pt2[3]); the
  // innermost (pt2[0]) stands for a corner point on the neighbouring side.
  struct Case {
    int option, bed;
    bool outermost;
  } cases[] = {{20, 255, true}, {20, 200, true}, {20, 199, false}, {20, 128, false}, {20, 0, false}, {2, 255, false},
               {0, 0, false}};
  const double angle = 0.05;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option << " bed " << c.bed);
    Rebuild r;
    r.option = c.option, r.bed = c.bed;
    r.Points(400, 406);
    r.e.pt2_y[3] = 104;  // third candidate, between the two
    r.Run(angle);
    ASSERT_TRUE(r.e.lines_from_angle);
    const double m = r.e.slope[0];
    auto b = [&](int x, int y) { return y - x * m; };
    EXPECT_DOUBLE_EQ(r.e.intercept[0], c.outermost ? b(100, 100) : b(100, 104));
  }
}

TEST(McdAngleDecision, RowRunEndPastACornerPointOnADarkBed) {
  // The top side's fit held (dark bed). Its candidates pt[0] and pt2[0] end
  // the box's top row run, pt2[3] its left column run: a corner point of the
  // left side. A row-run end more than 1.5 label pixels past a chosen corner
  // point is the side's own edge; a corner point past a chosen row-run end
  // stays out (it may lie on the bed).
  struct Case {
    const char *what;
    int pt23y;             // the corner point's row
    int expectX, expectY;  // the candidate the line runs through
  } cases[] = {{"corner point chosen, the row run's end 4 pixels out", 104, 100, 100},
               {"row run's end chosen, the corner point 4 pixels out", 96, 100, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Rebuild r;
    r.Points(400, 406);
    r.e.pt2_y[3] = c.pt23y;
    r.e.fit[0] = kFitTop;
    r.Run(0.05);
    ASSERT_TRUE(r.e.lines_from_angle);
    ASSERT_EQ(r.e.flag_theta_is_right[0], 1);
    const double m = r.e.slope[0];
    EXPECT_DOUBLE_EQ(r.e.intercept[0], c.expectY - c.expectX * m);
  }
}

TEST(McdAngleDecision, SteepSideMidpoint) {
  // Side 1 is steep at angle 0.001; its candidates pt[1] and pt2[1] lie d
  // apart across the side: 6 and 9 give the midpoint, 5 and 10 one point.
  const double angle = 0.001, cs = std::cos(angle), sn = std::sin(-angle);
  struct Case {
    int d;
    bool midpoint;
  } cases[] = {{5, false}, {6, true}, {9, true}, {10, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.d);
    Rebuild r;
    r.Points(400, 400 + c.d);
    r.Run(angle);
    ASSERT_GE(std::fabs(r.e.slope[1]), 130);
    // The selector keeps pt[1] while the two are within the 2 mm tolerance (7 px), else pt2[1].
    const int px = c.d < 7 ? 400 : 400 + c.d, py = c.d < 7 ? 120 : 250;
    const int qx = c.d < 7 ? 400 + c.d : 400, qy = c.d < 7 ? 250 : 120;
    const double expected = c.midpoint ? (px + qx) * 0.5 * cs + (py + qy) * 0.5 * sn : px * cs + py * sn;
    EXPECT_DOUBLE_EQ(r.e.intercept[1], expected);
  }
}

TEST(McdAngleDecision, BorderStrips) {
  // Columns 15 (quarter), 20 (middle) and 25 (three-quarter line) of c1 = 10, c2 = 30.
  const long w = 40, h = 50;
  auto strip = [&](int quarter, int middle, int three, int backgroundIn) {
    std::vector<uint8_t> raw(w * h, 200);
    for (long y = 0; y < h; ++y) raw[y * w + 15] = quarter, raw[y * w + 20] = middle, raw[y * w + 25] = three;
    MCDEdgeRequest a{};
    a.raw.image = raw.data();
    a.raw.width = w, a.raw.height = h;
    a.run.background_in = uint8_t(backgroundIn);
    return mcdStripIsDark(a, true, 5, 45, 10, 30);
  };
  EXPECT_EQ(strip(29, 29, 29, 0), 1);
  EXPECT_EQ(strip(29, 29, 30, 0), 0);
  EXPECT_EQ(strip(0, 0, 0, 200), 0);
  EXPECT_EQ(strip(119, 119, 255, 100), 1);  // the three-quarter line is not read
  EXPECT_EQ(strip(120, 119, 0, 100), 0);
  // An empty or inverted strip is never dark; lines off the page neither.
  std::vector<uint8_t> raw(w * h, 0);
  MCDEdgeRequest a{};
  a.raw.image = raw.data();
  a.raw.width = w, a.raw.height = h;
  EXPECT_EQ(mcdStripIsDark(a, true, 30, 30, 10, 30), 0);
  EXPECT_EQ(mcdStripIsDark(a, true, 60, 80, 10, 30), 0);
  EXPECT_EQ(mcdStripIsDark(a, false, 5, 30, -50, 100), 0);
  EXPECT_EQ(mcdStripIsDark(a, true, -20, 200, 10, 30), 1);  // clamped to the page
}
