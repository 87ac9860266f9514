// Stroke classes from two points, copies, geometry tests and sub-stroke features.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "orientation/AOStrokeOps.h"

namespace {

using Pts = std::vector<std::pair<int, int>>;

// Checks the stroke helpers on hand-built AOStroke values: the class found from points, copies,
// corner and angle tests, line fits, and the cutting of a stroke down to a run of its points. Fill
// writes just the count and the two point lists, row in list_x and column in list_y, so a test
// that needs a box, a class or running sums sets them itself. It does not check the size, and
// entries past a shorter new count keep their old values. The StrokeFeatureEx tests also need an
// AOWord prepared by InitialAOWord, because they read the class lists and longest-stroke fields
// collected there.
void Fill(AOStroke &s, const Pts &pts) {
  s.count = int32_t(pts.size());
  for (size_t k = 0; k < pts.size(); ++k) {
    s.list_x[k] = uint8_t(pts[k].first);
    s.list_y[k] = uint8_t(pts[k].second);
  }
}

// The slant is the row change over the column change: rows 0 to 22 over columns 0 to 125 give 22 /
// 125 = 0.176, and a single column gives 1000. Class 1 is horizontal, 2 vertical, 4 left-falling
// and 8 right-falling. The cases sit close to the band limits, such as 17 / 3 = 5.667 and 193 / 34
// = 5.676 on either side of 5.67.
TEST(AssignStrokeOri, BandsAndEndCorrections) {
  struct Case {
    const char *name;
    Pts pts;
    double slant;
    int ori;
  } cases[] = {
      {"one point", {{5, 5}}, 1000, 2},
      {"one row", {{5, 2}, {5, 3}, {5, 4}}, 0, 1},
      {"one column", {{2, 5}, {3, 5}, {4, 5}}, 1000, 2},
      {"0.176 falls right", {{0, 0}, {11, 60}, {22, 125}}, 0.176, 8},
      {"-0.176 falls left", {{0, 125}, {11, 60}, {22, 0}}, -0.176, 4},
      {"17/3 below 5.67", {{0, 0}, {8, 2}, {17, 3}}, 17.0 / 3, 8},
      {"193/34 above 5.67", {{0, 0}, {90, 20}, {193, 34}}, 193.0 / 34, 2},
      {"-17/3 above -5.67", {{0, 3}, {8, 1}, {17, 0}}, -17.0 / 3, 4},
      {"-193/34 below -5.67", {{0, 34}, {90, 14}, {193, 0}}, -193.0 / 34, 2},
      {"+1 with close columns turns vertical", {{0, 0}, {3, 0}, {5, 5}}, 1, 2},
      {"+1 with close rows turns horizontal", {{0, 0}, {1, 4}, {5, 5}}, 1, 1},
      {"-1 with close columns stays left-falling", {{0, 5}, {3, 5}, {5, 0}}, -1, 4},
      {"two diagonal neighbours, falling right", {{0, 0}, {1, 1}}, 1, 1},
      {"two diagonal neighbours, falling left", {{0, 1}, {1, 0}}, -1, 1},
      {"steep right with close columns", {{0, 0}, {4, 1}, {10, 3}}, 10.0 / 3, 2},
      {"steep left with close columns", {{0, 3}, {4, 2}, {10, 0}}, -10.0 / 3, 2},
      {"flat left with close rows", {{0, 9}, {1, 5}, {2, 0}}, -2.0 / 9, 1},
      // More than four points: points 1 and n - 2 decide.
      {"long stroke", {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {9, 9}}, 1, 8},
  };
  for (const Case &c : cases) {
    AOStroke s{};
    Fill(s, c.pts);
    AssignStrokeOri(&s, 0);
    // EXPECT_DOUBLE_EQ tolerates a few units in the last place, so the quotient may be computed in
    // another order than in the table.
    EXPECT_DOUBLE_EQ(s.slant, c.slant) << c.name;
    EXPECT_EQ(s.ori, c.ori) << c.name;
  }
}

TEST(AssignStrokeOri, EmptyOrOverfullStrokeIsLeftAlone) {
  // One count too many, zero and a negative count must all return before anything is written; 77
  // is no class code, so a surviving 77 shows that no class was assigned.
  for (int n : {0, -3, AO_STROKE_POINTS + 1}) {
    AOStroke s{};
    s.count = n;
    s.ori = 77;
    s.slant = 3;
    AssignStrokeOri(&s, 0);
    EXPECT_EQ(s.ori, 77);
    EXPECT_EQ(s.slant, 3);
  }
}

TEST(CopyStroke, CopiesPointsBoxClassAndSlantOnly) {
  AOStroke src{}, dst{};
  Fill(src, {{1, 2}, {3, 4}, {5, 6}});
  src.max_x = 5, src.max_y = 6, src.min_x = 1, src.min_y = 2, src.ori = 8, src.slant = 1.5;
  // These fields are nonzero in dst and zero in src, so copying the whole struct would turn 42, 7,
  // 3 and 99 into 0 and be noticed.
  dst.index = 42, dst.far_x = 7, dst.curve = 3, dst.area_left[0] = 99;
  CopyStroke(&dst, &src);
  EXPECT_EQ(dst.count, 3);
  EXPECT_EQ(dst.list_x[2], 5);
  EXPECT_EQ(dst.list_y[2], 6);
  EXPECT_EQ(dst.max_y, 6);
  EXPECT_EQ(dst.min_x, 1);
  EXPECT_EQ(dst.ori, 8);
  EXPECT_EQ(dst.slant, 1.5);
  EXPECT_EQ(dst.index, 42);
  EXPECT_EQ(dst.far_x, 7);
  EXPECT_EQ(dst.curve, 3);
  EXPECT_EQ(dst.area_left[0], 99);
}

TEST(CopyStrokeEx, RangeBecomesAStroke) {
  AOStroke src{};
  // Points 1 to 4 lie on one diagonal, and the points outside them are extreme: a range that
  // slipped by one would pull row 9 or row 0 into the box.
  Fill(src, {{9, 9}, {4, 6}, {5, 7}, {6, 8}, {7, 9}, {0, 0}});
  struct Case {
    int first, last, count, maxX, maxY, minX, minY, ori;
  } cases[] = {
      {2, 2, 1, 5, 7, 5, 7, 2},  // one point: vertical
      {1, 4, 4, 7, 9, 4, 6, 8},  // slope 1, ends neither row- nor column-close
  };
  for (const Case &c : cases) {
    AOStroke dst{};
    CopyStrokeEx(&dst, &src, c.first, c.last);
    EXPECT_EQ(dst.count, c.count);
    EXPECT_EQ(dst.list_x[0], src.list_x[c.first]);
    EXPECT_EQ(dst.max_x, c.maxX);
    EXPECT_EQ(dst.max_y, c.maxY);
    EXPECT_EQ(dst.min_x, c.minX);
    EXPECT_EQ(dst.min_y, c.minY);
    EXPECT_EQ(dst.ori, c.ori) << c.first;
  }
  AOStroke dst{};
  // The preset count of 5 must survive both calls. The second range ends at AO_STROKE_POINTS, one
  // past the last index a full stroke uses.
  dst.count = 5;
  CopyStrokeEx(&dst, &src, 3, 2);  // reversed range: nothing copied
  CopyStrokeEx(&dst, &src, 0, AO_STROKE_POINTS);
  EXPECT_EQ(dst.count, 5);
}

TEST(StrokeGeometry, CornerSearch) {
  AOStroke s{};
  // A search that finds nothing must leave the output alone, so -7 has to outlast both the
  // two-point stroke and the straight diagonal.
  int32_t corner = -7;
  Fill(s, {{0, 0}, {4, 4}});
  EXPECT_EQ(strokeAnalysis(&s, &corner), 0);
  Fill(s, {{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  s.max_x = s.max_y = 3;
  EXPECT_EQ(strokeAnalysis(&s, &corner), 0);
  EXPECT_EQ(corner, -7);

  // Chord (0, 0) to (2, 1): a point's measure is |2 column - row|. The
  // second point lies on the box border (column 5 = max_y).
  struct Case {
    Pts pts;
    int corner;
  } cases[] = {
      {{{0, 0}, {2, 3}, {6, 5}, {2, 1}}, 1},  // 4 and border 4: stays 4, the first keeps it
      {{{0, 0}, {1, 3}, {5, 5}, {2, 1}}, 2},  // 5 and border 5: counts 6
  };
  // In the first case (2, 3) measures |6 - 2| = 4 and (6, 5) measures |10 - 6| = 4, so the border
  // adds nothing. In the second, (1, 3) and (5, 5) both measure 5 and the border point wins with
  // 6.
  for (const Case &c : cases) {
    Fill(s, c.pts);
    // The box is set by hand and is larger than the points, so of the two inner points just the
    // one in column 5 touches a border.
    s.max_x = 9, s.min_x = 0, s.max_y = 5, s.min_y = 0;
    corner = -1;
    EXPECT_EQ(strokeAnalysis(&s, &corner), 1);
    EXPECT_EQ(corner, c.corner);
  }
  // strokeAnalysisEx starts the chord later: from point 1 on, point 2 lies on it.
  Fill(s, {{0, 0}, {0, 5}, {1, 6}, {2, 7}});
  // From point 0 the chord runs (0, 0) to (2, 7), and (0, 5) measures |0 * 7 - 5 * 2| = 10. From
  // point 1 the rest is (0, 5), (1, 6), (2, 7), which is straight.
  s.max_x = 9, s.max_y = 9, s.min_x = 0, s.min_y = 0;
  corner = -1;
  EXPECT_EQ(strokeAnalysis(&s, &corner), 1);
  EXPECT_EQ(strokeAnalysisEx(&s, &corner, 1), 0);
  // Doubling the area keeps it an integer: |2 * 5 - 1 * 5| = 5 for a triangle of area 2.5, and 0
  // for points on one line.
  EXPECT_EQ(DoubleTriangleArea(0, 0, 2, 1, 5, 5), 5);
  EXPECT_EQ(DoubleTriangleArea(0, 0, 1, 1, 2, 2), 0);
}

TEST(StrokeGeometry, AngleTests) {
  // The eight numbers are the end points of two segments. The results fit a lower limit, itself
  // included, on the absolute cosine between them: perpendicular segments give 0, which meets 0.0
  // but not 0.1.
  EXPECT_EQ(FirstCheckConnectOri(0, 0, 5, 0, 0, 0, 0, 5, 0.0), 1);  // perpendicular, threshold 0
  EXPECT_EQ(FirstCheckConnectOri(0, 0, 5, 0, 0, 0, 0, 5, 0.1), 0);
  EXPECT_EQ(FirstCheckConnectOri(1, 1, 1, 1, 0, 0, 0, 5, 0.0), 0);  // null segment
  EXPECT_EQ(FirstCheckConnectOri(0, 0, 4, 4, 9, 9, 1, 1, 0.99), 1);  // opposite sense counts too
  struct Case {
    // The limit for parallel lies between these two: against the direction (10, 0), the point (10,
    // 6) has cosine 0.857 and passes, while (10, 7) has 0.819 and fails. The case (0, 0) is a
    // stroke without a direction.
    int br, bc, result;
  } cases[] = {{10, 6, 1}, {10, 7, 0}, {-10, -6, 1}, {0, 0, 0}};
  for (const Case &c : cases) {
    AOStroke a{}, b{};
    Fill(a, {{10, 0}, {0, 0}});
    Fill(b, {{c.br, c.bc}, {0, 0}});
    // Negative coordinates do not fit the byte lists, where -10 would become 246. The refill swaps
    // the ends instead, which gives the same opposite direction.
    if (c.br < 0) Fill(b, {{0, 0}, {10, 6}});
    EXPECT_EQ(IsParallelStroke(&a, &b), c.result) << c.br << "," << c.bc;
  }
}

TEST(StrokeGeometry, OverlapAndLongestFallingSet) {
  AOStroke a{}, b{};
  a.min_x = 0, a.max_x = 5, a.min_y = 0, a.max_y = 5;
  b.min_x = 5, b.max_x = 9, b.min_y = 5, b.max_y = 9;
  EXPECT_EQ(CheckOverlap(&a, &b), 1);  // one shared corner pixel
  b.min_y = 6;
  EXPECT_EQ(CheckOverlap(&a, &b), 0);

  // The result is the start of the winning set, not the stroke. The 50 points of A[0] never count
  // because its class is neither 4 nor 8.
  std::vector<AOStroke> A(3), B(2);
  A[0].ori = 1, A[0].count = 50;  // not falling
  A[1].ori = 4, A[1].count = 7;
  B[0].ori = 8, B[0].count = 7;
  EXPECT_EQ(LongestFallingStrokeSet(A.data(), 3, B.data(), 2), A.data());  // tie keeps A
  B[1].ori = 4, B[1].count = 8;
  EXPECT_EQ(LongestFallingStrokeSet(A.data(), 3, B.data(), 2), B.data());
  A[1].ori = 2;
  B[1].count = 1;
  EXPECT_EQ(LongestFallingStrokeSet(A.data(), 3, B.data(), 2), B.data());  // A has no falling stroke
}

TEST(StrokeGeometry, MarkStrokeTail) {
  const int stride = 10;
  std::vector<uint8_t> image(100, 255), mask(100, 0);
  AOStroke s{};
  Fill(s, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}});
  for (int p : {2, 7, 8}) {
    int32_t pos = p;
    EXPECT_EQ(MarkStrokeTail(image.data(), mask.data(), &s, 0, 0, stride, &pos), 0) << p;
    EXPECT_EQ(pos, p);
  }
  int32_t pos = 4;  // window of points 2..6, all on 255
  EXPECT_EQ(MarkStrokeTail(image.data(), mask.data(), &s, 0, 0, stride, &pos), 0);
  image[5 * stride + 5] = 0;  // point 4 is ink
  pos = 4;
  EXPECT_EQ(MarkStrokeTail(image.data(), mask.data(), &s, 0, 0, stride, &pos), 2);
  EXPECT_EQ(pos, 4);
  // Marking starts at the position itself and runs to the last point, so points 4 to 7, at (5, 5)
  // to (8, 8), become 255 and the earlier ones stay 0.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(mask[(k + 1) * stride + k + 1], k >= 4 ? 255 : 0) << k;
}

TEST(StrokeGeometry, VerticalFoot) {
  std::unique_ptr<AOStroke[]> set(new AOStroke[4]());
  AOWord word{};
  InitialAOWord(&word);
  // Stroke 1 starts two columns left of vertical stroke 0, which is near enough to match. Its
  // class alone is not enough: it is found through the word's left-falling lists, which are still
  // empty at the first call.
  set[0].ori = 2, set[0].list_x[0] = 5, set[0].list_y[0] = 10;
  set[1].ori = 4, set[1].list_x[0] = 7, set[1].list_y[0] = 8;
  EXPECT_EQ(VerticalFootCheck(set.get(), &word, 2), 0);  // no left-falling lists
  word.leftFallB[word.nLeftFallB++] = 1;
  EXPECT_EQ(VerticalFootCheck(set.get(), &word, 2), -1);
  EXPECT_EQ(VerticalFootCheck(set.get(), &word, 0), 0);
  set[1].list_y[0] = 7;  // three columns left
  EXPECT_EQ(VerticalFootCheck(set.get(), &word, 2), 0);
  word.leftFallB[0] = 5000;  // an index outside the set is no match
  EXPECT_EQ(VerticalFootCheck(set.get(), &word, 2), 0);
}

TEST(StrokeLineFitRange, DegenerateAndFullRange) {
  // Rows 250 and 255 against columns 10 and 20 give slope 10 / 5 = 2 and intercept 10 - 2 * 250 =
  // -490. Read as signed bytes the rows would be -6 and -1, with the same slope but intercept 22.
  const uint8_t xs[] = {250, 255, 3, 3}, ys[] = {10, 20, 1, 9};
  double slope = -1, icpt = -1;
  EXPECT_EQ(StrokeLineFitRange(xs, ys, 0, 1, 1, 2, &slope, &icpt), 0);
  EXPECT_DOUBLE_EQ(slope, 2.0);  // full byte values
  EXPECT_DOUBLE_EQ(icpt, -490.0);
  EXPECT_EQ(StrokeLineFitRange(xs, ys, 2, 3, 1, 2, &slope, &icpt), 90);  // one row
  EXPECT_EQ(slope, 1000);
  EXPECT_EQ(icpt, 0);
  slope = icpt = -1;
  EXPECT_EQ(StrokeLineFitRange(xs, ys, 3, 2, 1, 2, &slope, &icpt), 90);  // first > last
  EXPECT_EQ(slope, 1000);
  // With a step of 2, entry 1 means array place 2, so the fit joins (250, 10) and (3, 1).
  EXPECT_EQ(StrokeLineFitRange(xs, ys, 0, 1, 2, 2, &slope, &icpt), 0);  // every second entry: rows 250, 3
  EXPECT_DOUBLE_EQ(slope, (1.0 - 10.0) / (3.0 - 250.0));
  AOStrokeNothing();
  EXPECT_EQ(AOStrokeZero(), 0);
}

struct GeometrySet {
  std::unique_ptr<AOStroke[]> s{new AOStroke[AO_STROKE_SET]()};
  AOWord word{};
  GeometrySet() {
    // Each stroke must know its own place, since the word's lists and longest-stroke fields are
    // expected to hold these indexes.
    for (int i = 0; i < AO_STROKE_SET; ++i) s[i].index = i;
    InitialAOWord(&word);
  }
};

TEST(StrokeFeatureEx, RunMovesToTheFrontWithItsSums) {
  GeometrySet set;
  AOStroke &s = set.s[3];
  Fill(s, {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 4}, {9, 9}});
  // The values tell three treatments apart: area_left and straight_moves lose the entry before the
  // run, ink_run is just moved, and a constant 7 in area_top would become 0 if it were rebased
  // too.
  for (int k = 0; k < 7; ++k) {
    s.area_left[k] = 10 * (k + 1);
    s.straight_moves[k] = k;
    s.ink_run[k] = 100 + k;
    s.area_top[k] = 7;
  }
  s.ori = 4;
  s.curve = 0;
  // The range 2 to 5 is inclusive, and 5, 4, 2, 2 is the box of those points: largest row and
  // column, then smallest row and column.
  StrokeFeatureEx(&s, 2, 5, 5, 4, 2, 2, 3, &set.word);
  EXPECT_EQ(s.count, 4);  // last - first + 1
  EXPECT_EQ(s.list_x[0], 2);
  EXPECT_EQ(s.list_y[3], 4);
  EXPECT_EQ(s.area_left[0], 10);  // entry 2 less entry 1
  EXPECT_EQ(s.area_left[3], 40);
  EXPECT_EQ(s.straight_moves[0], 1);
  EXPECT_EQ(s.ink_run[0], 102);
  EXPECT_EQ(s.area_top[0], 7);
  // Chord (2, 2)-(5, 4); point (3, 4) measures |(-1)(0) - (-2)(2)| = 4, point (4, 4) 2.
  EXPECT_EQ(s.far_x, 3);
  EXPECT_EQ(s.far_y, 4);
  EXPECT_EQ(s.far_index, 1);
  EXPECT_DOUBLE_EQ(s.bend, 4.0 / 4);
  // The offset is measured along the columns: at row 3 the chord stands at column 2 + 2 / 3 =
  // 2.67, and the point at column 4 lies 1.33 beyond it.
  EXPECT_DOUBLE_EQ(s.bend_offset, 4 - (2 + 2.0 * 1 / 3));
  double slope, icpt;
  StrokeLineFit(s.list_x, s.list_y, 1, 4, &slope, &icpt);
  EXPECT_DOUBLE_EQ(s.slant, slope);
  EXPECT_EQ(s.max_x, 5);
  EXPECT_EQ(set.word.nLeftFallB, 1);
  EXPECT_EQ(set.word.leftFallB[0], 3);
  EXPECT_EQ(set.word.longestLeftFall, 3);
}

TEST(StrokeFeatureEx, FirstZeroStraightRunsAndRanking) {
  GeometrySet set;
  AOStroke &a = set.s[1];
  Fill(a, {{5, 1}, {5, 2}, {5, 3}, {5, 4}});
  // With first = 0 there is no earlier entry to subtract, so the sum must stay 4.
  a.area_left[0] = 4;
  a.ori = 1;
  StrokeFeatureEx(&a, 0, 3, 5, 4, 5, 1, 3, &set.word);
  EXPECT_EQ(a.list_y[0], 1);  // nothing moved
  EXPECT_EQ(a.area_left[0], 4);
  EXPECT_EQ(a.bend, 0);
  EXPECT_EQ(a.far_index, 1);  // straight: the point after first
  EXPECT_EQ(a.far_y, 2);
  EXPECT_EQ(a.bend_offset, 0);  // one row
  // The fit divides columns by rows, so one row gives the 1000 sentinel, where AssignStrokeOri
  // gives 0 for the same shape.
  EXPECT_EQ(a.slant, 1000);
  EXPECT_EQ(set.word.longestHorizontal, 1);
  EXPECT_EQ(set.word.longestStroke, 1);

  AOStroke &b = set.s[2];
  Fill(b, {{8, 1}, {8, 2}, {8, 3}, {8, 4}});
  b.ori = 1;
  StrokeFeatureEx(&b, 0, 3, 8, 4, 8, 1, 3, &set.word);
  EXPECT_EQ(set.word.longestHorizontal, 2);  // equal count: the later one
  EXPECT_EQ(set.word.longestStroke, 2);

  // Stroke 0 named as longest stands for none and is replaced by any stroke of the class.
  GeometrySet z;
  Fill(z.s[0], {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
  z.s[0].ori = 2;
  StrokeFeatureEx(&z.s[0], 0, 4, 5, 1, 1, 1, 4, &z.word);
  EXPECT_EQ(z.word.longestVertical, 0);
  // Two points are fewer than stroke 0's five, yet this stroke takes the vertical place, while the
  // ranking over all classes still compares counts.
  Fill(z.s[4], {{1, 3}, {2, 3}});
  z.s[4].ori = 2;
  StrokeFeatureEx(&z.s[4], 0, 1, 2, 3, 1, 3, 1, &z.word);
  EXPECT_EQ(z.word.longestVertical, 4);
  EXPECT_EQ(z.word.longestStroke, 0);  // 2 points against stroke 0's 5
}

}  // namespace
