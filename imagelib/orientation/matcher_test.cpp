// The contour-position matcher: path tests, margin classes, deferred MICR
// votes and whole candidates drawn from the templates' own samples.
#include <gtest/gtest.h>

#include <vector>

#include "orientation/AOModule.h"

namespace {

// A set whose every sample sits at (40, 0): only the start search and the
// first window matter.
struct FlatSet {
  int32_t p[8][22];
  FlatSet(int x, int y) {
    for (int j = 0; j < 22; ++j) {
      p[0][j] = x - 10, p[1][j] = x + 10, p[2][j] = y - 10, p[3][j] = y + 10;
      p[4][j] = -1000, p[5][j] = 1000, p[6][j] = -1000, p[7][j] = 1000;
    }
  }
  int match(const std::vector<int32_t> &x, const std::vector<int32_t> &y) const {
    return AOMatchTemplateSet(x.data(), y.data(), int32_t(x.size()), p);
  }
};

TEST(MatchTemplateSet, StartPointDistanceAndParity) {
  FlatSet s(40, 0);
  // Even index 0 at squared distance 200 can start; the walk then reaches
  // every sample only if 21 points lie in the window, so count reaching
  // through a path of 21 points at (40, 0) after the start.
  std::vector<int32_t> x(22, 40), y(22, 0);
  x[0] = 50, y[0] = 10;
  EXPECT_EQ(s.match(x, y), 1);
  x[0] = 50, y[0] = 11;  // 221: index 0 cannot start, index 2 can
  EXPECT_EQ(s.match(x, y), 1);
  std::vector<int32_t> odd = {50, 40}, oddY = {11, 0};  // only an odd point is close
  EXPECT_EQ(s.match(odd, oddY), 0);
  EXPECT_EQ(s.match({}, {}), 0);
}

TEST(MatchTemplateSet, WindowsAreOpenAndPathLimitsClosed) {
  FlatSet s(40, 40);
  // 21 points just inside the window (40 + 9) reach all samples; at 40 + 10 none does.
  std::vector<int32_t> x(21, 49), y(21, 40);
  EXPECT_EQ(s.match(x, y), 1);
  std::vector<int32_t> x10(21, 50);
  EXPECT_EQ(s.match(x10, y), 0);
  // Path limit: a point on it is allowed, one beyond ends the walk.
  FlatSet lim(40, 40);
  for (int j = 0; j < 22; ++j) lim.p[5][j] = 60;
  std::vector<int32_t> px(22, 40), py(22, 40);
  px[1] = 60;  // after sample 0 is reached: allowed
  EXPECT_EQ(lim.match(px, py), 1);
  px[1] = 61;
  EXPECT_EQ(lim.match(px, py), 0);
}

TEST(ExtremaWalks, ShortPathsAndStarts) {
  const int32_t one = 0;
  EXPECT_EQ(AOExtremaWalkUpright(&one, &one, 1), 0);
  EXPECT_EQ(AOExtremaWalkTurned(&one, &one, 1), 0);
  // No point on x <= 9, y > 50 after the upper-right stages: no.
  std::vector<int32_t> x = {0, 60, 70, 60, 99}, y = {0, 10, 20, 5, 99};
  EXPECT_EQ(AOExtremaWalkUpright(x.data(), y.data(), int32_t(x.size())), 0);
}

TEST(MarginClass, Table) {
  const struct {
    int32_t p[11];
    int32_t cls;
  } cases[] = {
      {{0, 0, 0, 0, 0, 51, 0, 0, 0, 0, 0}, 1},
      {{39, 39, 0, 0, 0, 40, 0, 0, 0, 39, 39}, 1},
      {{40, 39, 0, 0, 0, 40, 0, 0, 0, 39, 39}, 0},
      {{10, 10, 50, 50, 50, 9, 50, 50, 50, 10, 10}, 256},
      {{10, 10, 5, 5, 5, 9, 5, 5, 5, 9, 10}, 48},
      {{99, 29, 29, 29, 29, 29, 29, 29, 29, 29, 99}, 16},
      {{99, 29, 29, 29, 29, 29, 29, 29, 29, 30, 99}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(AOMarginClass(c.p), c.cls);
}

TEST(Deferred, AppliedOnlyAboveTheLimitWithMoreThanThree) {
  AOGlyphTemplate t[4] = {};
  const struct {
    int n;
    int32_t w[4];
    int32_t limit;
    bool applied;
  } cases[] = {{3, {20, 20, 20, 0}, 10, false},
               {4, {20, 20, 10, 15}, 60, true},
               {4, {15, 15, 15, 15}, 60, false},
               {4, {20, 20, 20, 20}, 10000000, false}};
  for (const auto &c : cases) {
    const AOGlyphTemplate *entries[4];
    int32_t cells[4] = {0, 0, 180, 0};
    for (int i = 0; i < 4; ++i) {
      t[i].Weight = c.w[i];
      entries[i] = &t[i];
    }
    AOPVotes v{};
    EXPECT_EQ(AOApplyDeferred(entries, cells, c.n, c.limit, &v), c.applied ? 1 : 0);
    EXPECT_EQ(v.v[0] + v.v[180], c.applied ? c.w[0] + c.w[1] + c.w[2] + c.w[3] : 0);
  }
}

// A candidate drawn as the polygon of a template's samples, scaled up, and
// turned by the page turn, traced like a block contour.
std::vector<ContourPoint> samplePolygon(const AOGlyphSample &s, int scale, int turn) {
  std::vector<ContourPoint> pts;
  for (int k = 0; k <= 20; ++k) {
    const int x = s.x[k % 20] * scale, y = s.y[k % 20] * scale;
    ContourPoint p{x, y};
    if (turn == 180) p = ContourPoint{99 * scale - x, 99 * scale - y};
    pts.push_back(ContourPoint{p.x + 100, p.y + 100});
  }
  return pts;
}

class Matcher : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = AOGetTemplates(0);
    ASSERT_NE(table_, nullptr);
  }
  int32_t run(std::vector<ContourPoint> &pts, int32_t holes, AOPVotes &v, int32_t limit = 10000000,
              int32_t angle = 0, int copies = 1) {
    contour_ = AOPContour{};
    contour_.points = pts.data();
    contour_.count = int32_t(pts.size());
    AOPGlyph glyph{};
    glyph.contour = &contour_;
    glyph.holes = holes;
    std::vector<AOPGlyph> g(copies, glyph);
    return AOMatchGlyphTemplates(angle, (360 - angle) % 360, (540 - angle) % 360, g.data(), copies, limit,
                                 {px_.data(), py_.data(), gx_.data(), gy_.data()}, table_, &v);
  }
  const AOGlyphTemplate *table_ = nullptr;
  AOPContour contour_{};
  std::vector<int32_t> px_ = std::vector<int32_t>(AO_PATH_ROOM), py_ = std::vector<int32_t>(AO_PATH_ROOM);
  std::vector<int32_t> gx_ = std::vector<int32_t>(1000), gy_ = std::vector<int32_t>(1000);
};

TEST_F(Matcher, NoCandidatesAndSkippedCandidates) {
  AOPVotes v{};
  EXPECT_EQ(
      AOMatchGlyphTemplates(0, 0, 180, nullptr, 0, 60, {px_.data(), py_.data(), gx_.data(), gy_.data()}, table_, &v),
      1);
  std::vector<ContourPoint> many(1001, ContourPoint{5, 5});
  EXPECT_EQ(run(many, 0, v), 1);
  std::vector<ContourPoint> same(10, ContourPoint{5, 5});  // W = H = 1, empty path
  EXPECT_EQ(run(same, 0, v), 1);
  std::vector<ContourPoint> thin = {{0, 0}, {32, 0}, {32, 99}, {0, 99}, {0, 0}};  // 32 < 99 / 3
  EXPECT_EQ(run(thin, 0, v), 1);
  for (int i = 0; i < 360; ++i) EXPECT_EQ(v.v[i], 0);
}

TEST_F(Matcher, TemplatesOfTheChainsVoteUprightAndTurned) {
  // Latin glyphs whose own sample polygon goes through their rule chain.
  const struct {
    int index, holes;
  } cases[] = {{29, 0} /* T Arial */, {4, 0} /* 7 Arial */};
  for (const auto &c : cases) {
    const AOGlyphSample &s = kAOGlyphSamples[c.index];
    SCOPED_TRACE(s.name);
    for (int turn : {0, 180}) {
      std::vector<ContourPoint> pts = samplePolygon(s, 4, turn);
      AOPVotes v{};
      EXPECT_EQ(run(pts, c.holes, v), 0);
      const int cell = turn == 0 ? 0 : 180;
      EXPECT_EQ(v.v[cell], s.weight);
      EXPECT_EQ(v.v[180 - cell], 0);
    }
  }
}

TEST_F(Matcher, EarlyStopAfterADirectMatchOnly) {
  const AOGlyphSample &t = kAOGlyphSamples[29];
  std::vector<ContourPoint> pts = samplePolygon(t, 4, 0);
  AOPVotes v{};
  // Fifteen copies at weight 5 pass the limit 60 after thirteen matches.
  EXPECT_EQ(run(pts, 0, v, 60, 0, 15), 0);
  EXPECT_EQ(v.v[0], 65);
  // A cell above the limit on entry does not stop a call without a direct match.
  AOPVotes high{};
  high.v[0] = 1000;
  std::vector<ContourPoint> square = {{0, 0}, {50, 0}, {50, 50}, {0, 50}, {0, 0}};
  EXPECT_EQ(run(square, 3, high, 60), 1);
  EXPECT_EQ(high.v[0], 1000);
}

TEST_F(Matcher, SineAndCosineAreTruncated) {
  // At 90 degrees the turned T stands on its side: x' = -y, y' = x.
  const AOGlyphSample &t = kAOGlyphSamples[29];
  std::vector<ContourPoint> pts;
  for (int k = 0; k <= 20; ++k) pts.push_back(ContourPoint{100 + 4 * t.y[k % 20], 500 - 4 * t.x[k % 20]});
  AOPVotes v{};
  EXPECT_EQ(run(pts, 0, v, 10000000, 90), 0);
  EXPECT_EQ(v.v[270], t.weight);
}

}  // namespace
