#include <gtest/gtest.h>

#include <cmath>

#include "multicrop/MCDEdgeInternal.h"

namespace {

const McdGrayWindow kWindow{0, 0, 120, 80, 200, 200};

McdGraySearch Search(const McdGraySamples &s, double phi, int id, const int box[4] = nullptr) {
  static const int kBox[4] = {0, 0, 100, 100};
  if (!box) box = kBox;
  return mcdGrayAngleSearch(s, kWindow, phi, box[0], box[1], box[2], box[3], id, 0);
}

// The last trial angle of a range, stepping 0.001 in double precision as the search does.
double LastTrial(double start, double end) {
  double last = start;
  for (double t = start; t <= end; t += 0.001) last = t;
  return std::fabs(last) < 1e-9 ? 0 : last;
}

// An ID card's range is stretched to the unrotated position when both ends have one sign.
TEST(McdGraySearch, IdCardRangeReachesZero) {
  const McdGraySamples none;
  const struct {
    double phi;
    int id;
    double start, end;
  } rows[] = {{0.05, 1, -0.08, 0}, {-0.05, 1, 0, 0.08}, {0.01, 1, -0.04, 0.02}, {0.05, 0, -0.08, -0.02}};
  for (const auto &r : rows) {
    const McdGraySearch f = Search(none, r.phi, r.id);
    EXPECT_DOUBLE_EQ(f.rangeStart, r.start) << r.phi << " " << r.id;
    EXPECT_DOUBLE_EQ(f.rangeEnd, r.end) << r.phi << " " << r.id;
  }
}

// Equal scores over the whole range: without the lock (ID cards) the later
// trial wins; otherwise the trial at the first estimate locks the plateau.
TEST(McdGraySearch, EqualScoresAndTheLock) {
  McdGraySamples one;
  one.add(0, 0);  // every turn leaves it at (0, 0): one score for every trial
  const McdGraySearch card = Search(one, 0.05, 1);
  EXPECT_FALSE(card.locked);
  EXPECT_EQ(card.angle, LastTrial(-0.08, 0));
  // The re-vote of a card: the sides are the extremes of the turned points.
  EXPECT_EQ(std::vector<int>(card.sides, card.sides + 4), std::vector<int>({0, 0, 0, 0}));

  const McdGraySearch plain = Search(one, 0.01, 0);
  EXPECT_TRUE(plain.locked);
  EXPECT_LT(std::fabs(plain.angle + 0.01), 0.001);
  EXPECT_EQ(std::vector<int>(plain.sides, plain.sides + 4), std::vector<int>({0, 0, 100, 100}));  // the crop box

  // No sampled point: the crop-box sides stay, on both roads.
  const McdGraySamples none;
  for (int id : {0, 1}) {
    const McdGraySearch f = Search(none, 0.02, id);
    EXPECT_EQ(std::vector<int>(f.sides, f.sides + 4), std::vector<int>({0, 0, 100, 100})) << id;
    EXPECT_EQ(f.score, 0);
  }
  EXPECT_EQ(Search(none, 0.02, 1).angle, LastTrial(-0.05, 0.01));
  EXPECT_LT(std::fabs(Search(none, 0.02, 0).angle + 0.02), 0.001);
}

// Side vote: a line of one point never becomes a side, and a line of more
// than 25 points ends the walk although a fuller one lies further in.
TEST(McdGraySearch, SideVoteRules) {
  // Tall sparse lines, so that no turn other than 0 scores as well.
  McdGraySamples s;
  s.add(2, 200);                                       // alone on its line
  for (int k = 0; k < 26; ++k) s.add(5, 16 * k);       // 26 points
  for (int k = 0; k < 30; ++k) s.add(7, 8 + 13 * k);   // 30 points, further in
  for (int k = 0; k < 20; ++k) s.add(100, 20 * k);     // the right side
  s.add(101, 210);                                     // alone on the outermost right line
  const int box[4] = {5, 0, 100, 400};
  // A hair of estimate puts the locked trial's turn just below 0, where the
  // truncated coordinates are the points' own.
  const McdGraySearch f = Search(s, 1e-12, 0, box);
  EXPECT_TRUE(f.locked);
  EXPECT_LT(std::fabs(f.angle), 1e-9);
  EXPECT_EQ(f.sides[0], 5);
  EXPECT_EQ(f.sides[2], 100);
  // Points that never share a line leave every side at the crop box.
  McdGraySamples diagonal;
  for (int k = 1; k <= 3; ++k) diagonal.add(25 * k, 25 * k);
  const McdGraySearch g = Search(diagonal, 0, 0);
  EXPECT_EQ(std::vector<int>(g.sides, g.sides + 4), std::vector<int>({0, 0, 100, 100}));
}

}  // namespace
