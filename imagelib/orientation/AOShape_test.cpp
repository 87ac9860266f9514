// Glyph shape analysis and its checks on hand-made templates and contours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "structure/QLMemory.h"
#include "core/PMMemory.h"
#include "structure/QLShape.h"
#include "orientation/AOShape.h"

namespace {

// Runs the matching, voting and checking routines on one synthetic outline and on small hand-made
// arrays. The outline also supplies its own template, so the expected turn is known exactly, and a
// small page builder links outlines into the groups that the analysis reads. Other tests call the
// helpers directly with values that can be worked out by hand, including wrapped indices, ties,
// empty lists and refused arguments. The floating and integer forms are compared with each other
// where both exist.
constexpr double kPi = 3.141592653589793;

// An asymmetric closed outline of 128 points, point 0 straight above the
// centre, walked clockwise on the page, turned clockwise by quarter turns.
std::vector<ContourPoint> blob(int32_t quarters = 0, int32_t n = 128) {
  std::vector<ContourPoint> p;
  for (int32_t i = 0; i < n; ++i) {
    // The radius is 78 at the top, 60 at both sides and 42 at the bottom, and the sine term skews
    // it, so no quarter turn maps the outline onto itself.
    const double t = 2 * kPi * i / n, r = 60 + 18 * std::cos(t) + 12 * std::sin(2 * t);
    double dx = r * std::sin(t), dy = -r * std::cos(t);
    for (int32_t q = 0; q < quarters; ++q) {
      // One quarter turn takes (dx, dy) to (-dy, dx): the top point (0, -78) goes to (78, 0), on
      // the right.
      const double x = -dy;
      dy = dx, dx = x;
    }
    p.push_back({int32_t(std::lround(200 + dx)), int32_t(std::lround(200 + dy))});
  }
  return p;
}

// A template taken from the upright outline itself, with open limits.
AOShapeTemplate templateOf(const std::vector<ContourPoint> &p, int32_t code = 65) {
  AOShapeTemplate t;
  memset(&t, 0, sizeof t);
  EXPECT_EQ(AOShapeDescribe(p.data(), int32_t(p.size()), &t), 0);
  strcpy(t.Label, "Test");
  t.CodePoint = code;
  // AOShapeNearestTemplate expects this to be the sum of squares of the descriptor; with any other
  // value the residual of a perfect match would not be near 0.
  for (uint32_t d : t.Descriptor) t.DescriptorNorm += double(d) * d;
  t.ResidualLimit = 1e10;
  t.DistanceLimit = 100000;
  t.AspectMin = 1;
  t.AspectMax = 1000000;
  // Wide enough for any 64-byte profile: with the zero profile left here the error cannot exceed
  // 64 * 128 * 128 = 1048576, below even half the limit.
  t.PolarLimit = 10000000;
  // Point 0 of the outline lies above its centre, so turns are measured from straight up.
  t.StartSide = 1;
  return t;
}

// Owns the points and builds the pointers between groups, contours and outlines. The page must
// outlive the analysis that reads it.
struct ShapePage {
  std::vector<std::vector<ContourPoint>> outlines;
  std::vector<AOPContour> contours;
  std::vector<AOPContourGroup> groups;
  void add(std::vector<ContourPoint> p, int32_t holes) {
    outlines.push_back(std::move(p));
    AOPContourGroup g{};
    g.holes = holes;
    groups.push_back(g);
  }
  // Call after the last add, because adding may move the vectors that these pointers refer to.
  AOPContourGroup *link() {
    // Sized before the loop so that the addresses taken in it stay valid.
    contours.resize(outlines.size());
    for (size_t i = 0; i < outlines.size(); ++i) {
      contours[i] = AOPContour{};
      contours[i].points = outlines[i].data();
      contours[i].count = int32_t(outlines[i].size());
      groups[i].outer = &contours[i];
    }
    return groups.data();
  }
};

// The state only points at the template, which therefore has to stay alive as long as the state is
// used.
AOShapeState stateWith(const AOShapeTemplate *t, int32_t group, std::initializer_list<int32_t> lists) {
  AOShapeState s;
  memset(&s, 0, sizeof s);
  for (int32_t l : lists) s.group[group].TemplateList[l] = t, s.group[group].TemplateCount[l] = 1;
  return s;
}

int32_t total(const AOPVotes &v) {
  int32_t s = 0;
  for (int32_t x : v.v) s += x;
  return s;
}

// Runs each quarter turn with and without a line angle, and expects exactly one accepted match,
// worth 15 votes.
TEST(ShapeAnalysis, QuarterTurnsVoteTheirAngle) {
  const AOShapeTemplate t = templateOf(blob());
  AOShapeState s = stateWith(&t, 0, {0});
  for (int32_t q = 0; q < 4; ++q) {
    for (double line : {0.0, -1.0}) {
      ShapePage page;
      page.add(blob(q), 0);
      AOPVotes v{};
      AOShapeAnalyze(&s, page.link(), 1, 10, line, 32, &v, 10000000);
      EXPECT_EQ(total(v), 15) << q;
      const int32_t want = 90 * q, got = int32_t(std::max_element(v.v, v.v + 360) - v.v);
      // Measures the difference round the circle: 359 against a wanted 0 counts as 1 degree.
      const int32_t off = std::abs(got - want) % 360;
      // With line angle 0 the vote snaps to the quarter turn and must be exact; without one, the
      // measured turn may be up to 3 degrees off.
      EXPECT_LE(std::min(off, 360 - off), line == 0 ? 0 : 3) << q << " " << line;
    }
  }
}

// A line angle outside 0..359 (other than -1) has no vote counter to reach:
// the analysis does nothing rather than index before the votes.
TEST(ShapeAnalysis, LineAngleOutsideTheCircleVotesNothing) {
  const AOShapeTemplate t = templateOf(blob());
  AOShapeState s = stateWith(&t, 0, {0});
  // NaN is in the list because it fails both range comparisons and has to be refused like the
  // others.
  for (double line : {540.0, 720.0, 360.0, -90.0, std::nan("")}) {
    for (int32_t q = 0; q < 4; ++q) {
      ShapePage page;
      page.add(blob(q), 0);
      // The extra counters lie directly ahead of the votes, so a write through a negative index
      // would change them and be seen.
      struct {
        int32_t before[360];
        AOPVotes v;
      } guarded{};
      AOShapeAnalyze(&s, page.link(), 1, 10, line, 32, &guarded.v, 10000000);
      EXPECT_EQ(total(guarded.v), 0) << line << " " << q;
      EXPECT_EQ(std::count(guarded.before, guarded.before + 360, 0), 360) << line << " " << q;
    }
  }
}

TEST(ShapeAnalysis, SkipsAndEmptyLists) {
  const AOShapeTemplate t = templateOf(blob());
  // One template stands in lists 0, 7, 10 and 11; the other lists are empty.
  AOShapeState s = stateWith(&t, 0, {0, 7, 10, 11});
  const struct {
    int32_t holes, points, votes;
  } cases[] = {
      {0, 128, 15}, {7, 128, 15}, {9, 128, 0},   // list 9 empty
      {10, 128, 15}, {12, 128, 0},               // above maxHoles: skipped although list 11 is filled
      {20, 128, 0}, {0, 31, 0},                  // too few points
  };
  // The outline is the same apart from its point count, so the hole count and the 32-point minimum
  // alone decide whether it votes.
  for (const auto &c : cases) {
    ShapePage page;
    page.add(blob(0, c.points), c.holes);
    AOPVotes v{};
    AOShapeAnalyze(&s, page.link(), 1, 10, 0, 32, &v, 10000000);
    EXPECT_EQ(total(v), c.votes) << c.holes << " " << c.points;
  }
  AOPVotes v{};
  // An empty page still goes through the call and must leave the votes untouched.
  ShapePage none;
  AOShapeAnalyze(&s, none.link(), 0, 10, 0, 32, &v, 10000000);
  EXPECT_EQ(total(v), 0);
}

TEST(ShapeAnalysis, ModesAndRecordLimit) {
  const AOShapeTemplate t = templateOf(blob(), 0x4E2D);
  AOShapeState s = stateWith(&t, 0, {0});
  ShapePage page;
  // More outlines than the 20 records a group holds, so the recording has to stop early.
  for (int32_t i = 0; i < 25; ++i) page.add(blob(1), 0);
  AOPContourGroup *g = page.link();
  AOPVotes v{};
  AOShapeAnalyze(&s, g, 25, 10, 0, 32, &v, 12345);  // neither mode: no effect
  EXPECT_EQ(total(v), 0);
  EXPECT_EQ(s.group[0].MatchCount, 0);
  AOShapeAnalyze(&s, g, 25, 10, 0, 32, &v, 60);
  // Recording by itself must not touch the votes.
  EXPECT_EQ(total(v), 0);
  ASSERT_EQ(s.group[0].MatchCount, 20);
  EXPECT_EQ(s.group[0].MatchCodePoint[19], 0x4E2D);
  EXPECT_STREQ(s.group[0].MatchLabel[0], "Test");
  EXPECT_EQ(s.group[0].MatchAngle[0], 90);
  // The table is already full, so another run must add nothing and write nothing past its end.
  AOShapeAnalyze(&s, g, 25, 10, 0, 32, &v, 60);
  EXPECT_EQ(s.group[0].MatchCount, 20);
  AOShapeAddRecordedVotes(&s, &v);
  // 20 matches of 15 votes each.
  EXPECT_EQ(v.v[90], 300);
  // A second call finds no new matches, so the counter stays at 300.
  AOShapeAddRecordedVotes(&s, &v);
  EXPECT_EQ(v.v[90], 300);
  AOShapeClearMatches(&s);
  EXPECT_EQ(s.group[0].MatchCount, 0);
  // Clearing drops the matches and leaves the template lists ready for use.
  EXPECT_EQ(s.group[0].TemplateCount[0], 1);
}

TEST(ShapeAnalysis, AxisTestAndVoteAngle) {
  // 92 is 2 past a quarter turn: near enough for group 0, but Latin, in the next line, accepts
  // half turns only.
  EXPECT_TRUE(AOShapeAxisPasses(0, 92.3, 0));
  EXPECT_FALSE(AOShapeAxisPasses(0, 92.3, 3));
  EXPECT_EQ(AOShapeVoteAngle(0, 92.3), 90);
  // 270 + 3 is 273: 93 past a half turn, but 3 past a quarter turn. Snapped to 270 and reduced by
  // the line angle, it gives a vote for 0.
  EXPECT_FALSE(AOShapeAxisPasses(270, 3, 3));
  EXPECT_TRUE(AOShapeAxisPasses(270, 3, 1));
  EXPECT_EQ(AOShapeVoteAngle(270, 3), 0);
  // 191 is 11 past the half turn and 193 is 13, on either side of the limit of 12.
  EXPECT_TRUE(AOShapeAxisPasses(0, 191, 3));
  EXPECT_FALSE(AOShapeAxisPasses(0, 193, 3));
  // Without a line angle: the turn to the nearest degree, halves upwards.
  EXPECT_EQ(AOShapeVoteAngle(-1, 89.5), 90);
  // 89.49 + 0.5 stays below 90 and is cut to 89.
  EXPECT_EQ(AOShapeVoteAngle(-1, 89.49), 89);
  // Rounds up to 360, which must wrap to counter 0.
  EXPECT_EQ(AOShapeVoteAngle(-1, 359.6), 0);
  // The y axis points down, so (10, 0) lies above the centre (10, 10).
  EXPECT_NEAR(AOShapeTurnAngle(10, 0, 10, 10, 1), 0, 1e-12);
  EXPECT_NEAR(AOShapeTurnAngle(20, 10, 10, 10, 1), 90, 1e-12);
  EXPECT_NEAR(AOShapeTurnAngle(0, 10, 10, 10, 1), 270, 1e-12);
  EXPECT_NEAR(AOShapeTurnAngle(10, 20, 10, 10, 0), 0, 1e-12);
  EXPECT_NEAR(AOShapeTurnAngle(0, 10, 10, 10, 0), 90, 1e-12);
  // A point on the centre has no direction, which is reported as -1.
  EXPECT_EQ(AOShapeTurnAngle(10, 10, 10, 10, 0), -1);
}

// Group 0 has two matches at 90; Latin, group 3, has one there and one at 270.
TEST(ShapeAnalysis, LatinConfirmation) {
  for (int32_t before : {50, 20}) {
    AOShapeState s;
    memset(&s, 0, sizeof s);
    s.group[0].MatchCount = 2;
    s.group[0].MatchAngle[0] = s.group[0].MatchAngle[1] = 90;
    s.group[3].MatchCount = 2;
    s.group[3].MatchAngle[0] = 90;
    s.group[3].MatchAngle[1] = 270;
    AOPVotes v{};
    v.v[90] = before;
    AOShapeAddRecordedVotes(&s, &v);
    // Two matches from group 0 and one from Latin, 15 each, in both cases.
    EXPECT_EQ(v.v[90], before + 45);
    // Starting at 50, angle 90 reaches 80 and is held, so the Latin match at 270 is dropped.
    // Starting at 20 it reaches 50, nothing is held and 270 gets its 15.
    EXPECT_EQ(v.v[270], before == 50 ? 0 : 15);
    // The dropped match counts as handled too.
    EXPECT_EQ(s.group[3].VotedCount, 2);
  }
}

TEST(ShapeAnalysis, NearestRankShiftRefine) {
  AOShapeTemplate t[4], cand;
  memset(t, 0, sizeof t);
  memset(&cand, 0, sizeof cand);
  cand.Descriptor[0] = 10000, cand.Descriptor[1] = 100;
  // Against the candidate's 100 the differences are 200, 0, 0 and 20.
  const uint32_t d1[4] = {300, 100, 100, 120};
  for (int32_t i = 0; i < 4; ++i) {
    t[i].Descriptor[0] = 10000, t[i].Descriptor[1] = d1[i];
    t[i].DescriptorNorm = 1e8 + double(d1[i]) * d1[i];
  }
  AOShapeBest best{};
  EXPECT_EQ(AOShapeNearestTemplate(t, 4, &cand, &best), 1);  // 1 and 2 tie: the earlier
  EXPECT_EQ(best.index, 1);
  EXPECT_EQ(AOShapeNearestTemplate(t, 0, &cand, &best), -1);
  // With no templates the residual keeps its starting value.
  EXPECT_EQ(best.residual, 1e11);
  AOShapeRanked r[3];
  int32_t rc = 0;
  AOShapeRankTemplates(t, 4, &cand, r, 3, &rc);
  ASSERT_EQ(rc, 3);
  // Templates 1 and 2 tie at 0 and keep their list order; template 0 is the farthest and falls
  // out.
  EXPECT_EQ(r[0].index, 1);
  EXPECT_EQ(r[1].index, 2);
  EXPECT_EQ(r[2].index, 3);
  EXPECT_EQ(r[2].distance, 20u);
  AOShapeRankTemplates(t, 2, &cand, r, 3, &rc);
  // Fewer templates than places: the count tells how many entries are valid.
  EXPECT_EQ(rc, 2);
  // A signature turned by k samples gives shift k.
  for (int32_t i = 0; i < 128; ++i) t[0].Signature[i] = uint8_t(40 + 30 * std::sin(2 * kPi * i / 128) + (i == 5 ? 50 : 0));
  for (int32_t k : {0, 1, 37, 127}) {
    // Writes the template's sample i at position i + k, wrapped, which is the rotation that the
    // shift must recover.
    for (int32_t i = 0; i < 128; ++i) cand.Signature[(i + k) % 128] = t[0].Signature[i];
    EXPECT_EQ(AOShapeSignatureShift(&t[0], &cand), k);
  }
  // Fewer than 128 distances: the start stays.
  std::vector<double> d(300, 10.0);
  // The buffer holds 300 values but the count says 100, so the short-vector rule applies.
  QLScaledVector dv{{d.data(), 2400, 100, nullptr, 0}, 1, 0, 128, 5};
  EXPECT_EQ(AOShapeRefineStart(&dv, &t[0], 42), 42);
  dv.buffer.count = 300;  // c = 2: searched over start - 2 .. start + 1, wrapping
  // Equal distances: E(j) = 16 |W[j] - 10| is least for the smallest of
  // W[0..3] = Signature[120..123], the first (start - 2).
  for (int32_t s : {0, 150, 299}) EXPECT_EQ(AOShapeRefineStart(&dv, &t[0], s), (s + 298) % 300) << s;
  // A distance pattern that only one offset matches: W[3] = Signature[123]
  // stands alone at 0, so start + 1 wins.
  AOShapeTemplate u = t[0];
  u.Signature[123] = 0;
  for (int32_t s : {0, 150, 299}) {
    std::vector<double> z(300, 10.0);
    // Zeroes exactly the 16 samples read for start + 1, two apart and wrapped at 300. The error
    // there is 0, and larger for the other three offsets.
    for (int32_t i = 0; i < 16; ++i) z[size_t(((s + 1 - 16 + 2 * i) % 300 + 300) % 300)] = 0;
    QLScaledVector zv{{z.data(), 2400, 300, nullptr, 0}, 1, 0, 128, 5};
    EXPECT_EQ(AOShapeRefineStart(&zv, &u, s), (s + 1) % 300) << s;
  }
  std::vector<int32_t> di(300, 10);
  QLIntVector iv{{di.data(), 1200, 300, nullptr, 0}, 1, 0, 128, 5};
  // Equal whole distances in either element type must lead to the same start.
  EXPECT_EQ(AOShapeRefineStartInt(&iv, &t[0], 150), AOShapeRefineStart(&dv, &t[0], 150));
}

// Distance vectors longer than a traced contour (1,152 or more) would step
// past the 16 signature values; the search stays within 8 samples of start.
TEST(ShapeAnalysis, RefineStartLongVectors) {
  AOShapeTemplate t;
  memset(&t, 0, sizeof t);
  for (int32_t i = 0; i < 128; ++i) t.Signature[i] = uint8_t(i);
  // These give 8, 9 and 20 steps of 128, so the first just reaches the cap of 8 and the other two
  // exceed it.
  for (int32_t n : {1024, 1152, 2560}) {
    std::vector<double> d(size_t(n), 10.0);
    std::vector<int32_t> di(size_t(n), 10);
    QLScaledVector dv{{d.data(), 8 * n, n, nullptr, 0}, 1, 0, 128, 5};
    QLIntVector iv{{di.data(), 4 * n, n, nullptr, 0}, 1, 0, 128, 5};
    for (int32_t s : {0, n / 2, n - 1}) {
      const int32_t got = AOShapeRefineStart(&dv, &t, s);
      // Shifts the allowed offsets -8 to 7 onto 0 to 15, wrapped, so one comparison covers both
      // ends.
      const int32_t off = ((got - s) % n + n + 8) % n;
      EXPECT_LT(off, 16) << n << " " << s << " " << got;
      EXPECT_EQ(AOShapeRefineStartInt(&iv, &t, s), got);
    }
  }
}

TEST(ShapeChecks, ShiftProfileExample) {
  double a[6] = {0, 0.5, 1.5, 3.0, 4.5, 6.0};
  // A has room for six doubles, 48 bytes. B starts empty without an owner key, so the test frees
  // it itself at the end.
  QLVector A{a, 48, 6, nullptr, 0}, B{nullptr, 0, 0, nullptr, 2};
  ASSERT_EQ(AOShapeShiftProfile(&A, 2, &B), 0);
  ASSERT_EQ(B.count, 6);
  const double *b = static_cast<const double *>(B.data);
  // The profile runs from 0 to 6, nearly a full turn, so the two values moved to the end get 2pi
  // added besides the shift of -1.5.
  const double want[6] = {0, 1.5, 3.0, 4.5, -1.5 + 2 * kPi, -1.0 + 2 * kPi};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(b[i], want[i], 1e-12) << i;
  EXPECT_EQ(AOShapeShiftProfile(&A, 2, nullptr), QL_PARAERROR);
  FreeMemory(B.data);
}

TEST(ShapeChecks, ResampleProfile) {
  std::vector<double> f(32);
  // 32 values for 64 samples: even samples fall on a value and odd ones halfway between two.
  for (int i = 0; i < 32; ++i) f[size_t(i)] = 0.1 * i;
  QLVector P{f.data(), 256, 32, nullptr, 0};
  int8_t q[64];
  ASSERT_EQ(AOShapeResampleProfile(q, 64, 4 * kPi, 127, 4 * kPi, 127, &P), 0);
  auto quant = [](double v) { return int8_t(int32_t(127 * v / (4 * kPi) + 0.5)); };
  EXPECT_EQ(q[2], quant(0.1));
  EXPECT_EQ(q[3], quant(0.15));
  EXPECT_EQ(q[62], quant(3.1));                        // falls on the last point
  // The step from 3.1 to 0 is below 7pi/4, so it is interpolated as it is, giving 1.55.
  EXPECT_EQ(q[63], quant((3.1 + 0.0) / 2));            // between the last point and f[0]
  EXPECT_EQ(AOShapeResampleProfile(q, 0, 4 * kPi, 127, 4 * kPi, 127, &P), QL_PARAERROR);
  EXPECT_EQ(AOShapeResampleProfile(nullptr, 64, 4 * kPi, 127, 4 * kPi, 127, &P), QL_PARAERROR);
}

TEST(ShapeChecks, PolarProfileAndChecks) {
  const std::vector<ContourPoint> p = blob();
  const int32_t n = int32_t(p.size());
  QLCentroid c{};
  QLVector A{nullptr, 0, 0, nullptr, 2};
  EXPECT_EQ(AOShapePolarProfile(p.data(), -1, &c, &A, 0, 1, 0), QL_PARAERROR);
  EXPECT_EQ(AOShapePolarProfile(p.data(), 0, &c, &A, 0, 1, 0), QL_NOTHING);
  ASSERT_EQ(AOShapePolarProfile(p.data(), n, &c, &A, 0, 1, 0), 0);
  // The centroid was passed in empty, and the profile call has to fill it.
  EXPECT_EQ(c.valid, 1);
  const double *a = static_cast<const double *>(A.data);
  EXPECT_EQ(a[0], 0);
  EXPECT_NEAR(a[n - 1], 2 * kPi, 0.2);  // clockwise walk gains a full turn
  // The fixed form in 1/1024 radian agrees within its quantisation.
  QLVector F{nullptr, 0, 0, nullptr, 2};
  ASSERT_EQ(AOShapePolarProfileFixed(p.data(), n, &c, &F, 0, 1, 0), 0);
  const int32_t *fx = static_cast<const int32_t *>(F.data);
  // Both forms start at 0 on the same point, so they can be compared element by element.
  for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(fx[i] / 1024.0, a[i], 0.02) << i;

  AOShapeTemplate t = templateOf(p);
  int8_t q[64];
  ASSERT_EQ(AOShapeResampleProfile(q, 64, 4 * kPi, 127, 4 * kPi, 127, &A), 0);
  // The template takes its profile from this very outline, so even the tight limit of 40 must
  // pass.
  memcpy(t.PolarProfile, q, 64);
  t.PolarLimit = 40;
  // Starting one point early or late must still match, because the check also tries shifts of up
  // to 3 points.
  for (int32_t l : {0, n - 1, 1}) {
    QLCentroid cc{};
    EXPECT_EQ(AOShapeCheckProfile(p.data(), n, &cc, l, &t), 1) << l;
  }
  memset(t.PolarProfile, 100, 64);  // far from any outline
  QLCentroid cc{};
  EXPECT_EQ(AOShapeCheckProfile(p.data(), n, &cc, 0, &t), 0);
  // Even against a flat profile of 100 the largest possible error, 64 * 228 * 228 = 3326976, lies
  // below half of this limit, so the same profile now passes.
  t.PolarLimit = 10000000;
  EXPECT_EQ(AOShapeCheckProfile(p.data(), n, &cc, 0, &t), 1);

  // Aspect: upright (start above the centroid) and a half turn give one box.
  // A 20 x 40 box, two units between points, clockwise from the top left.
  std::vector<ContourPoint> box;
  for (int32_t x = 0; x < 20; x += 2) box.push_back({x, 0});
  for (int32_t y = 0; y < 40; y += 2) box.push_back({20, y});
  for (int32_t x = 20; x > 0; x -= 2) box.push_back({x, 40});
  for (int32_t y = 40; y > 0; y -= 2) box.push_back({0, y});
  // Of the 60 points, index 5 is (10, 0), index 35 is (10, 40) and index 20 is (20, 20).
  const int32_t m = int32_t(box.size()), top = 5, bottom = 35, right = 20;
  // One coordinate at -1 is enough to have both computed; the checks below expect (10, 20).
  double cen[2] = {-1.0, 0};
  // 10000 * 20 / 40 is 5000, in the middle of this range.
  t.AspectMin = 4900, t.AspectMax = 5100;
  EXPECT_EQ(AOShapeCheckAspect(box.data(), m, cen, top, &t), 1);
  EXPECT_EQ(cen[0], 10);
  EXPECT_EQ(cen[1], 20);
  EXPECT_EQ(AOShapeCheckAspect(box.data(), m, cen, bottom, &t), 1);
  // A start on the right lays the box on its side, where the ratio is near 20000.
  EXPECT_EQ(AOShapeCheckAspect(box.data(), m, cen, right, &t), 0);
  t.AspectMin = 19000, t.AspectMax = 21000;  // the box on its side
  EXPECT_EQ(AOShapeCheckAspect(box.data(), m, cen, top, &t), 0);
  EXPECT_EQ(AOShapeCheckAspect(box.data(), m, cen, right, &t), 1);
  // Start index 0 and m - 1: the seven points wrap around (the top-left corner region).
  t.AspectMin = 1, t.AspectMax = 100000;
  EXPECT_EQ(AOShapeCheckAspect(box.data(), m, cen, 0, &t), 1);
  EXPECT_EQ(AOShapeCheckAspect(box.data(), m, cen, m - 1, &t), 1);
  // The minimum is now above the ratio at each of the seven start points tried.
  t.AspectMin = 100000;
  EXPECT_EQ(AOShapeCheckAspect(box.data(), m, cen, 0, &t), 0);
  // These vectors have no owner key, so the test releases them itself.
  FreeMemory(A.data);
  FreeMemory(F.data);
}

TEST(ShapeFixed, TransformAndDescriptor) {
  std::vector<int32_t> in(128);
  // A mean of 1000 with a wave of three cycles and height 300, so the energy lies in bins 0 and 3,
  // apart from the mirrored upper half.
  for (int32_t i = 0; i < 128; ++i) in[size_t(i)] = int32_t(1000 + 300 * std::cos(2 * kPi * 3 * i / 128));
  QLVector I{in.data(), 512, 128, nullptr, 0}, O{nullptr, 0, 0, nullptr, 2}, D{nullptr, 0, 0, nullptr, 2};
  ASSERT_EQ(AOShapeFFTFixed(&I, &O), 0);
  EXPECT_EQ(O.count, 256);
  const int32_t *o = static_cast<const int32_t *>(O.data);
  // Bin 0 is the sum of the samples times 11; the 2 percent leaves room for the integer rounding.
  EXPECT_NEAR(o[0], 11 * 128 * 1000, 11 * 128 * 1000 * 0.02);
  ASSERT_EQ(AOShapeDescriptorFixed(&O, &D), 0);
  const int32_t *d = static_cast<const int32_t *>(D.data);
  EXPECT_EQ(d[0], 10000);
  EXPECT_NEAR(d[3], 1500, 60);  // 150 / 1000 of the mean, halved in each of two bins
  EXPECT_LT(d[1] + d[2] + d[4], 150);
  I.count = 127;
  // The count must be exactly 128; one less is refused although the buffer is large enough.
  EXPECT_EQ(AOShapeFFTFixed(&I, &O), QL_NODATA);
  EXPECT_EQ(AOShapeFFTFixed(nullptr, &O), QL_PARAERROR);
  std::vector<int32_t> zero(256, 0);
  QLVector Z{zero.data(), 1024, 256, nullptr, 0};
  // Without a mean there is nothing to divide by, so no descriptor is made.
  EXPECT_EQ(AOShapeDescriptorFixed(&Z, &D), QL_ZEROREFERENCE);
  FreeMemory(O.data);
  FreeMemory(D.data);
}

TEST(ShapeFixed, PairAligned) {
  // The centroids are (1, 0) and (1, 10), 10 apart along y.
  const ContourPoint a[2] = {{0, 0}, {2, 0}}, b[2] = {{0, 10}, {2, 10}};
  AOShapePairObject o{2, {{a, 2}, {b, 2}}};
  const double down[2] = {0, 1}, side[2] = {1, 0}, zero[2] = {0, 0};
  // The first point is 9 and 1 away from the centroids, within their distance of 10; the second is
  // 30 and 20 away.
  const double near2[2] = {1, 9}, far[2] = {1, 30};
  // The direction is opposite to the vector from the second centroid to the first, yet it counts
  // as aligned.
  EXPECT_EQ(AOShapePairAligned(&o, down, near2), 1);
  EXPECT_EQ(AOShapePairAligned(&o, side, near2), 0);
  EXPECT_EQ(AOShapePairAligned(&o, zero, near2), 0);
  EXPECT_EQ(AOShapePairAligned(&o, down, far), 0);
  // The part data is unchanged; the part count alone makes the test fail.
  o.parts = 1;
  EXPECT_EQ(AOShapePairAligned(&o, down, near2), 0);
}

}  // namespace
