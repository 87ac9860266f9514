// The vote decision and the text-line direction.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "orientation/AOModule.h"

namespace {

// Votes close to a peak help it win, but are not added to the count returned: 200 with 65 votes
// and 10 more at 203 beats a lone 90 with 70, and the answer is 65. With no votes at all the
// degree is -1.
TEST(DecideAngle, Cases) {
  const struct {
    std::vector<std::pair<int, int>> votes;
    int count, degree;
  } cases[] = {
      {{}, 0, -1},
      {{{90, 100}}, 100, 90},
      {{{90, 70}, {270, 60}, {269, 50}, {271, 50}}, 61, 270},
      {{{90, 70}, {95, 65}, {98, 10}}, 70, 90},
      {{{90, 70}, {200, 65}, {203, 10}}, 65, 200},
      {{{0, 61}, {180, 59}}, 61, 0},
  };
  for (const auto &c : cases) {
    AOPVotes v{};
    for (const auto &p : c.votes) v.v[p.first] = p.second;
    // A value no case expects, so a degree left unwritten fails the test.
    int32_t d = 7;
    EXPECT_EQ(AOPDecideAngle(&v, &d), c.count);
    EXPECT_EQ(d, c.degree);
  }
}

// Bounds are inclusive: centre 50 and width 20 give columns 40 to 59. The centre is stored as
// given, not derived from them.
AOPGlyph glyphAt(int cx, int cy, int w = 20, int h = 20) {
  AOPGlyph g{};
  g.width = w;
  g.height = h;
  g.minX = cx - w / 2;
  g.maxX = g.minX + w - 1;
  g.minY = cy - h / 2;
  g.maxY = g.minY + h - 1;
  g.centreX = cx;
  g.centreY = cy;
  return g;
}

TEST(LineAngle, TwoCandidatesAreNotEnough) {
  std::vector<AOPGlyph> g = {glyphAt(50, 50), glyphAt(80, 50)};
  int32_t proj[1000], profile[1200], angle = -1;
  EXPECT_EQ(AOPEstimateLineAngle(g.data(), 2, proj, profile, 1200, &angle), 1);
  // The angle keeps the caller's value when the estimate is refused.
  EXPECT_EQ(angle, -1);
}

TEST(LineAngle, RowAndColumn) {
  int32_t proj[1000], profile[1200], angle = -1;
  std::vector<AOPGlyph> row;
  for (int i = 0; i < 8; ++i) row.push_back(glyphAt(50 + 30 * i, 100));
  EXPECT_EQ(AOPEstimateLineAngle(row.data(), int32_t(row.size()), proj, profile, 1200, &angle), 0);
  EXPECT_EQ(angle, 0);
  std::vector<AOPGlyph> col;
  for (int i = 0; i < 8; ++i) col.push_back(glyphAt(100, 50 + 30 * i));
  EXPECT_EQ(AOPEstimateLineAngle(col.data(), int32_t(col.size()), proj, profile, 1200, &angle), 0);
  // A column of glyphs fits both vertical directions, so either is accepted.
  EXPECT_TRUE(angle == 90 || angle == 270) << angle;
}

TEST(SortBySize, GroupsByRulesAndDropsEmptyRecords) {
  // Records of eleven fields; x is field 7, y field 8.
  std::vector<int32_t> r(11 * 4, 0);
  const int ys[4] = {0, 400, 60, 20}, xs[4] = {0, 0, 10, 0};
  for (int i = 0; i < 4; ++i) {
    r[i * 11 + 8] = ys[i];
    r[i * 11 + 7] = xs[i];
    r[i * 11] = i;
  }
  int32_t count = 4;
  EXPECT_EQ(AOPSortBySize(r.data(), &count), 0);
  // Only the record with x and y both 0 is gone; the count is updated in place. The others come
  // back as 60, 20, 400, which is not a plain sort by y.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(r[0 * 11 + 8], 60);
  EXPECT_EQ(r[1 * 11 + 8], 20);
  EXPECT_EQ(r[2 * 11 + 8], 400);
}

}  // namespace
