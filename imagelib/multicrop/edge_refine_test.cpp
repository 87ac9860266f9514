#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// A far point meets the left crop-box side only at the start of the range
// (u = -1000 sin t near 50): those trials score 1. The trial at the first
// estimate scores one below and locks the choice; an ID card keeps the last
// trial that scored 1.
TEST(McdGraySearch, FirstEstimateOneBelowTheBestLocks) {
  McdGraySamples far;
  far.add(0, 1000);
  const int box[4] = {50, 0, 2000, 2000};
  const McdGraySearch plain = Search(far, 0.02, 0, box);
  EXPECT_TRUE(plain.locked);
  EXPECT_LT(std::fabs(plain.angle + 0.02), 0.0005);
  EXPECT_EQ(plain.score, 0);
  const McdGraySearch card = Search(far, 0.02, 1, box);
  EXPECT_FALSE(card.locked);
  EXPECT_LT(std::fabs(card.angle + 0.049), 0.0005);  // u = 48 there, 47 at -0.048
  EXPECT_EQ(card.score, 1);
}

// The plateau of the search's scores: the run around the first top score of
// the trials within 2 % of it (at least a point), its middle, and whether the
// estimate's trial lies off it and scores below that share.
TEST(McdGraySearch, ScorePlateau) {
  const struct {
    const char *what;
    std::vector<int> scores;
    double estimate;  // trial index
    size_t first, last;
    bool off;
  } rows[] = {
      {"lone top", {10, 50, 10}, 1, 1, 1, false},
      {"run within 2 %, estimate at its end", {90, 100, 99, 98, 100, 97, 80}, 4, 1, 4, false},
      {"run within 2 %, estimate just past it", {90, 100, 99, 98, 100, 97, 80}, 5, 1, 4, true},
      {"run within 2 %, estimate before it", {90, 100, 99, 98, 100, 97, 80}, 0, 1, 4, true},
      {"run reaches back before the top", {97, 98, 100, 99, 90}, 0, 1, 3, true},
      {"second top apart: the first one's run, the estimate on the second stays", {100, 50, 100}, 2, 0, 0, false},
      {"a lone spike before the estimate's run within 2 %", {196, 211, 193, 210, 211, 209}, 3, 1, 1, false},
      {"a second run below 2 % of the top", {100, 50, 97}, 2, 0, 0, true},
      {"small scores: a point below still counts", {3, 2, 3, 1}, 2, 0, 2, false},
      {"two points below does not", {5, 3, 5}, 0, 0, 0, false},
      {"estimate outside the range", {4, 9, 9}, -1, 1, 2, true},
  };
  for (const auto &r : rows) {
    const McdScorePlateau p = mcdScorePlateau(r.scores, r.estimate);
    EXPECT_EQ(p.first, r.first) << r.what;
    EXPECT_EQ(p.last, r.last) << r.what;
    EXPECT_DOUBLE_EQ(p.middle, double(r.first + r.last) / 2) << r.what;
    EXPECT_EQ(p.estimateOff, r.off) << r.what;
  }
  const McdScorePlateau none = mcdScorePlateau({}, 0);
  EXPECT_FALSE(none.estimateOff);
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

namespace {

// The end of the gray-bed phase on a hand-made page (gray bed 110, band 90..130)
// with the earlier results of document 0.
struct Finish {
  long W = 200, H = 150;
  std::vector<uint8_t> raw;
  int str_x = 3, str_y = 40, end_x = 150, end_y = 100;
  int min_x = 777, min_y = 777, max_x = 777, max_y = 777;
  double theta = -0.1, px[4] = {777, 777, 777, 777}, py[4] = {777, 777, 777, 777};
  double leftReduce = 8;
  uint8_t docMode = 2;
  McdGraySamples smp;
  McdGraySearch found{};

  Finish() : raw(size_t(W * H), 110) {}
  void Fill(long x0, long y0, long x1, long y1, uint8_t v) {
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x) raw[size_t(y * W + x)] = v;
  }
  // Sides left, top, right, bottom at angle; extreme point of the left side
  // (x, y), the other sides' points on their sides.
  void Search(double angle, const int sides[4], int x, int y) {
    found.angle = angle;
    for (int k = 0; k < 4; ++k) found.sides[k] = sides[k], found.index[k] = k;
    smp = McdGraySamples();
    smp.add(x, y), smp.add(60, sides[1]), smp.add(sides[2], 60), smp.add(60, sides[3]);
  }
  void Run() {
    MCDEdgeRequest a{};
    a.raw.image = raw.data(), a.raw.width = W, a.raw.height = H;
    a.area.ScaleRatio_X = a.area.ScaleRatio_Y = 1;
    a.area.left_reduce = leftReduce;
    a.shape.theta_final = &theta, a.shape.point_x = px, a.shape.point_y = py;
    a.crop.str_x = &str_x, a.crop.str_y = &str_y, a.crop.end_x = &end_x, a.crop.end_y = &end_y;
    a.box.min_x = &min_x, a.box.min_y = &min_y, a.box.max_x = &max_x, a.box.max_y = &max_y;
    a.run.flag_doc_mode = docMode;
    a.marking.Diff_gradient = 90, a.marking.Diff_gradient_upper = 130;
    mcdGrayResult(a, smp, found);
  }
};

// A far point moves the left side out only while |a| is below 0.006.
TEST(McdGrayResult, FarPointRefinementBelowTheAngleLimit) {
  const int sides[4] = {40, 40, 150, 100};
  for (double angle : {0.0059, 0.006, -0.006}) {
    Finish f;
    f.Search(angle, sides, 20, 60);  // background beside the point
    f.Run();
    EXPECT_EQ(f.str_x, std::fabs(angle) < 0.006 ? 20 : 40) << angle;
    EXPECT_EQ(f.theta, -angle);
  }
}

// The left border strip of a side 6 px inside the border: the side moves to
// the border when the strip looks like the bed.
TEST(McdGrayResult, BorderStripMovesTheSide) {
  const int sides[4] = {6, 40, 150, 100};
  for (uint8_t strip : {110, 230}) {
    Finish f;
    f.leftReduce = 0;  // no image-border snap
    f.Fill(0, 40, 5, 99, strip);
    f.Search(0, sides, 0, 60);
    f.Run();
    EXPECT_EQ(f.str_x, strip == 110 ? 0 : 6) << int(strip);
  }
}

// A document running into the left border snaps to column 0, unless the
// far-point refinement already moved its side.
TEST(McdGrayResult, MovedSideDoesNotSnap) {
  for (bool moved : {false, true}) {
    Finish f;
    f.Fill(0, 40, 0, 99, 230);  // the border column is paper beside the document
    const int sides[4] = {moved ? 20 : 5, 40, 150, 100};
    f.Search(0, sides, 5, 60);
    f.Run();
    EXPECT_EQ(f.str_x, moved ? 5 : 0) << moved;
    // Document mode 2: corners and box of the turned box (a = 0: the crop box).
    EXPECT_EQ(f.px[0], f.str_x);
    EXPECT_EQ(f.min_x, f.str_x);
    EXPECT_EQ(f.max_y, 100);
  }
}

// Several documents (mode 0): where the estimate scores on the search's top
// plateau the earlier result stays unless a test near the margins holds; test
// 5 takes a left side reaching column 1. An estimate scoring below the
// plateau gives way to the search's angle, box and corners, as with one document.
TEST(McdGrayResult, SelectiveUpdateOfSeveralDocuments) {
  struct Case {
    bool offPlateau;
    double leftReduce;
    bool taken;
  } cases[] = {{false, 3.0, true}, {false, 2.0, false}, {true, 2.0, true}, {true, 3.0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.offPlateau ? "off" : "on") + " the plateau, reduce " + std::to_string(c.leftReduce));
    Finish f;
    f.docMode = 0;
    f.str_x = 5, f.end_x = 150, f.str_y = 40, f.end_y = 120;
    f.leftReduce = c.leftReduce;
    const int sides[4] = {1, 42, 148, 118};
    f.Search(0.01, sides, 60, 60);
    f.found.estimateOffPlateau = c.offPlateau;
    f.Run();
    EXPECT_EQ(f.str_x, c.taken ? 1 : 5);
    EXPECT_EQ(f.end_y, c.taken ? 118 : 120);
    EXPECT_EQ(f.theta, c.taken ? -0.01 : -0.1);
    // Corners and box are written only where the search overrules the estimate.
    EXPECT_EQ(f.px[0] == 777, !c.offPlateau);
    EXPECT_EQ(f.min_x == 777, !c.offPlateau);
  }
}

}  // namespace

namespace {

// Kept turned points of a black-bed search at 300 dpi: 50 on each side of the
// box (100, 100)-(600, 400), plus the given points.
std::vector<int> TrimmedSides(int right, const std::vector<std::pair<int, int>> &extra) {
  int x[450] = {}, y[450] = {};
  int n = 0;
  for (int k = 0; k < 50; ++k) {
    x[n] = 100, y[n++] = 100 + 6 * k;
    x[n] = 600, y[n++] = 100 + 6 * k;
    x[n] = 100 + 10 * k, y[n++] = 100;
    x[n] = 100 + 10 * k, y[n++] = 400;
  }
  for (const auto &p : extra) x[n] = p.first, y[n++] = p.second;
  int sides[4] = {100, 100, right, 400};
  mcdTrimOutliers(x, y, n, 300, sides);
  return std::vector<int>(sides, sides + 4);
}

// A side dragged out by many scattered points goes back to the dense edge; a
// single point 10 mm out among 200 is not enough (8 % rule).
TEST(McdBlackTrim, OutliersAndTheEightPercentRule) {
  EXPECT_EQ(TrimmedSides(700, {{818, 250}}), std::vector<int>({100, 100, 700, 400}));
  std::vector<std::pair<int, int>> scattered;
  for (int k = 0; k < 20; ++k) scattered.push_back({720 + 50 * k, 150 + 10 * k});
  EXPECT_EQ(TrimmedSides(700, scattered), std::vector<int>({100, 100, 600, 400}));
  // A dense band beyond the side is taken as the edge.
  std::vector<std::pair<int, int>> dense;
  for (int k = 0; k < 20; ++k) dense.push_back({720 + k, 150 + 10 * k});
  EXPECT_EQ(TrimmedSides(600, dense), std::vector<int>({100, 100, 739, 400}));
}

}  // namespace

namespace {

// Resolution 100 scans for the first pixel strictly inside the band from the
// window's own edges; 101 for the document patterns, in a window 4 px inside.
TEST(McdGraySample, LowAndHighResolutionVariants) {
  const long W = 200, H = 150;
  std::vector<uint8_t> raw(size_t(W * H), 110);
  for (long y = 30; y <= 119; ++y)
    for (long x = 40; x <= 159; ++x) raw[size_t(y * W + x)] = 230;
  int str_x = 40, str_y = 30, end_x = 159, end_y = 119;
  MCDEdgeRequest a{};
  a.raw.image = raw.data(), a.raw.width = W, a.raw.height = H;
  a.labels.width = W, a.labels.height = H;
  a.area.ScaleRatio_X = a.area.ScaleRatio_Y = 1;
  a.crop.str_x = &str_x, a.crop.str_y = &str_y, a.crop.end_x = &end_x, a.crop.end_y = &end_y;
  a.marking.Diff_gradient = 90, a.marking.Diff_gradient_upper = 130;
  McdEdge e;
  e.labelMinX = 40, e.labelMinY = 30, e.labelMaxX = 159, e.labelMaxY = 119;
  for (int res : {100, 101}) {
    a.raw.resolution_X = a.raw.resolution_Y = uint16_t(res);
    McdGraySamples s;
    const McdGrayWindow w = mcdGraySample(a, &e, &s);
    const bool low = res == 100;
    EXPECT_EQ(std::vector<long>({w.strX, w.strY, w.endX, w.endY}),
              low ? std::vector<long>({35, 25, 164, 124}) : std::vector<long>({39, 29, 160, 120}))
        << res;
    ASSERT_GT(s.n, 100) << res;
    // Low: the points are the window's edge pixels; high: the document's border.
    const int x0 = low ? 35 : 40, x1 = low ? 164 : 159, y0 = low ? 25 : 30, y1 = low ? 124 : 119;
    for (int i = 0; i < s.n; ++i)
      EXPECT_TRUE(s.x[i] == x0 || s.x[i] == x1 || s.y[i] == y0 || s.y[i] == y1)
          << res << ": (" << s.x[i] << ", " << s.y[i] << ")";
  }
}

}  // namespace
