// Stroke records: reset, line fit, features, registration and quarter turns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <memory>
#include <tuple>
#include <algorithm>
#include <utility>
#include <vector>

#include "orientation/AOStroke.h"

namespace {

struct Set {
  std::unique_ptr<AOStroke[]> s{new AOStroke[AO_STROKE_SET]()};
  AOWord word{};
  Set() {
    for (int i = 0; i < AO_STROKE_SET; ++i) s[i].index = i;
    InitialAOWord(&word);
  }
};

// Fills stroke i with the given points and class and finishes it.
void Make(Set &set, int i, const std::vector<std::pair<int, int>> &pts, uint8_t ori, int length, int n = 3) {
  AOStroke &s = set.s[i];
  InitialStroke(&s, 200);
  int maxX = 0, maxY = 0, minX = 255, minY = 255;
  for (size_t k = 0; k < pts.size(); ++k) {
    s.list_x[k] = uint8_t(pts[k].first);
    s.list_y[k] = uint8_t(pts[k].second);
    maxX = std::max(maxX, pts[k].first);
    maxY = std::max(maxY, pts[k].second);
    minX = std::min(minX, pts[k].first);
    minY = std::min(minY, pts[k].second);
  }
  s.ori = ori;
  s.length = length;
  StrokeFeature(&s, maxX, maxY, minX, minY, int32_t(pts.size()), 0, &set.word, 64, n);
}

std::vector<std::pair<int, int>> Line(int x0, int y0, int dx, int dy, int n) {
  std::vector<std::pair<int, int>> p;
  for (int k = 0; k < n; ++k) p.push_back({x0 + dx * k, y0 + dy * k});
  return p;
}

TEST(StrokeRecord, InitialStrokeTouchesOnlyItsFields) {
  std::unique_ptr<AOStroke> s(new AOStroke);
  std::memset(s.get(), 0xAB, sizeof(AOStroke));
  std::unique_ptr<AOStroke> before(new AOStroke);
  std::memcpy(before.get(), s.get(), sizeof(AOStroke));
  InitialStroke(s.get(), 0x1C8);  // low byte 200
  EXPECT_EQ(s->max_x, 0);
  EXPECT_EQ(s->max_y, 0);
  EXPECT_EQ(s->min_x, 200);
  EXPECT_EQ(s->min_y, 200);
  EXPECT_EQ(s->ori, 0);
  EXPECT_EQ(s->slant, 0.0);
  EXPECT_EQ(s->bend, 0.0);
  EXPECT_EQ(s->bend_offset, 0.0);
  EXPECT_EQ(s->far_x, 0);
  EXPECT_EQ(s->far_y, 0);
  EXPECT_EQ(s->curve, 0);
  EXPECT_EQ(s->key_count, 0);
  EXPECT_EQ(s->aux, 0);
  EXPECT_EQ(s->count, 0);
  // Everything else keeps its bytes.
  EXPECT_EQ(s->far_index, before->far_index);
  EXPECT_EQ(s->head_flags, before->head_flags);
  EXPECT_EQ(s->tail_flags, before->tail_flags);
  EXPECT_EQ(s->index, before->index);
  EXPECT_EQ(s->length, before->length);
  EXPECT_EQ(s->max_run_index, before->max_run_index);
  EXPECT_EQ(0, std::memcmp(s->list_x, before->list_x, sizeof s->list_x));
  EXPECT_EQ(0, std::memcmp(s->key_x, before->key_x, sizeof s->key_x));
  EXPECT_EQ(0, std::memcmp(s->area_left, before->area_left, 8 * sizeof s->area_left));
}

TEST(StrokeRecord, LineFit) {
  const uint8_t xs[] = {0, 1, 2, 3, 4, 5};
  const uint8_t ys[] = {10, 12, 14, 16, 18, 20};
  const uint8_t flat[] = {7, 7, 7, 7, 7, 7};
  const struct {
    const uint8_t *x, *y;
    int step, count, result;
    double slope, intercept;
  } cases[] = {
      {xs, ys, 1, 6, 0, 2.0, 10.0},
      {xs, ys, 2, 3, 0, 2.0, 10.0},   // samples 0, 2, 4
      {xs, flat, 1, 6, 0, 0.0, 7.0},  // vertical stroke: no change of column
      {flat, ys, 1, 6, 90, 1000, 0},  // one row
      {xs, ys, 1, 1, 90, 1000, 0},
      {xs, ys, 1, 0, 90, 1000, 0},
  };
  for (const auto &c : cases) {
    double slope = -5, intercept = -5;
    EXPECT_EQ(StrokeLineFit(c.x, c.y, c.step, c.count, &slope, &intercept), c.result);
    EXPECT_DOUBLE_EQ(slope, c.slope);
    EXPECT_DOUBLE_EQ(intercept, c.intercept);
  }
  // 199 points at the last rows of a 256-row word: the sums pass 2^31.
  uint8_t deepX[199], deepY[199], bottom[199], across[199];
  for (int i = 0; i < 199; ++i) {
    deepX[i] = uint8_t(254 + (i & 1));
    deepY[i] = uint8_t(deepX[i] - 200);
    bottom[i] = 255;
    across[i] = uint8_t(i);
  }
  double slope = -5, intercept = -5;
  EXPECT_EQ(StrokeLineFit(deepX, deepY, 1, 199, &slope, &intercept), 0);
  EXPECT_DOUBLE_EQ(slope, 1.0);
  EXPECT_DOUBLE_EQ(intercept, -200.0);
  EXPECT_EQ(StrokeLineFit(bottom, across, 1, 199, &slope, &intercept), 90);
  EXPECT_EQ(slope, 1000);
}

TEST(StrokeFeatures, StraightStrokeFallsBackToPointOne) {
  Set set;
  Make(set, 0, Line(10, 20, 1, 0, 12), AO_ORI_VERTICAL, 11);
  const AOStroke &s = set.s[0];
  EXPECT_EQ(s.bend, 0.0);
  EXPECT_EQ(s.far_index, 1);
  EXPECT_EQ(s.far_x, 11);
  EXPECT_EQ(s.far_y, 20);
  EXPECT_EQ(s.count, 12);
  EXPECT_EQ(s.max_x, 21);
  EXPECT_EQ(s.min_x, 10);
  EXPECT_EQ(s.slant, 0.0);
  // Two points: no interior point at all.
  Make(set, 1, Line(3, 4, 1, 1, 2), AO_ORI_VERTICAL, 1);
  EXPECT_EQ(set.s[1].far_index, 1);
  EXPECT_EQ(set.s[1].bend, 0.0);
}

TEST(StrokeFeatures, HorizontalStroke) {
  Set set;
  Make(set, 0, Line(30, 5, 0, 1, 20), AO_ORI_HORIZONTAL, 19);
  EXPECT_EQ(set.s[0].slant, 1000.0);
  EXPECT_EQ(set.s[0].bend_offset, 0.0);
}

TEST(StrokeFeatures, BentStroke) {
  // Chord from (0, 10) to (8, 10); the interior bulges right to column 14 at row 4.
  Set set;
  std::vector<std::pair<int, int>> p = {{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14},
                                        {5, 13}, {6, 12}, {7, 11}, {8, 10}};
  Make(set, 0, p, AO_ORI_VERTICAL, 8);
  const AOStroke &s = set.s[0];
  EXPECT_EQ(s.far_index, 4);
  EXPECT_EQ(s.far_x, 4);
  EXPECT_EQ(s.far_y, 14);
  EXPECT_DOUBLE_EQ(s.bend, 32.0 / 9);  // |(0-4)(10-14) - (8-4)(10-14)| = 32
  EXPECT_DOUBLE_EQ(s.bend_offset, 4.0);
}

TEST(StrokeFeatures, ShortFallingStrokeKeepsItsCurve) {
  Set set;
  // 9 points, n = 3: not more than 3n.
  Make(set, 0, Line(0, 20, 1, -1, 9), AO_ORI_LEFT_FALL, 8);
  EXPECT_EQ(set.s[0].curve, 0);
  EXPECT_EQ(set.word.nLeftFallB, 1);
  EXPECT_EQ(set.word.nLeftFallA, 0);
  // Ten points: a straight one is class 3, still in the B list.
  Make(set, 1, Line(0, 20, 1, -1, 10), AO_ORI_LEFT_FALL, 9);
  EXPECT_EQ(set.s[1].curve, 3);
  EXPECT_EQ(set.word.nLeftFallB, 2);
  EXPECT_EQ(set.word.leftFallB[1], 1);
}

TEST(StrokeFeatures, CurveOfLongFallingStrokes) {
  // A left-falling stroke bent away from its chord; the side is read from the
  // area sums the tracer leaves.
  const struct {
    uint8_t ori;
    int32_t areaLeft, areaRight, areaRight0;
    uint8_t curve;
  } cases[] = {
      // ori 4: L = areaLeft - rows * yL, R = areaRight - rows * areaRight[0].
      {AO_ORI_LEFT_FALL, 100 + 10 * 12, 100 + 10 * 2, 2, 2},  // L = R
      {AO_ORI_LEFT_FALL, 101 + 10 * 12, 100 + 10 * 2, 2, 1},
      // ori 8: L = areaLeft - rows * y0, R = areaRight - rows * (width - 1 - yL).
      {AO_ORI_RIGHT_FALL, 50 + 10 * 12, 50 + 10 * (64 - 1 - 12), 0, 2},
      {AO_ORI_RIGHT_FALL, 49 + 10 * 12, 50 + 10 * (64 - 1 - 12), 0, 1},
  };
  for (const auto &c : cases) {
    Set set;
    AOStroke &s = set.s[0];
    InitialStroke(&s, 200);
    // Ten rows, columns 12 ... with a bulge so that bend > 1.5.
    const int cols[] = {12, 14, 16, 17, 18, 18, 17, 16, 14, 12};
    for (int k = 0; k < 10; ++k) {
      s.list_x[k] = uint8_t(k);
      s.list_y[k] = uint8_t(cols[k]);
    }
    s.ori = c.ori;
    s.area_left[9] = c.areaLeft;
    s.area_right[9] = c.areaRight;
    s.area_right[0] = c.areaRight0;
    StrokeFeature(&s, 9, 18, 0, 12, 10, 0, &set.word, 64, 3);
    ASSERT_GT(s.bend, 1.5);
    EXPECT_EQ(s.curve, c.curve) << int(c.ori) << " " << c.areaLeft;
    const int32_t inA = c.ori == AO_ORI_LEFT_FALL ? set.word.nLeftFallA : set.word.nRightFallA;
    EXPECT_EQ(inA, c.curve == 1 ? 1 : 0);
  }
}

TEST(StrokeFeatures, LongestStrokeTies) {
  const struct {
    const char *name;
    // (class, length, points) of strokes 0, 1, 2
    std::vector<std::tuple<uint8_t, int, int>> strokes;
    int32_t longestVertical, longestStroke;
  } cases[] = {
      {"later tie with as many points wins",
       {{AO_ORI_HORIZONTAL, 5, 6}, {AO_ORI_VERTICAL, 9, 10}, {AO_ORI_VERTICAL, 9, 10}}, 2, 2},
      {"later tie with fewer points loses",
       {{AO_ORI_HORIZONTAL, 5, 6}, {AO_ORI_VERTICAL, 9, 10}, {AO_ORI_VERTICAL, 9, 8}}, 1, 1},
      {"a tie keeps stroke 0 of the class", {{AO_ORI_VERTICAL, 9, 10}, {AO_ORI_VERTICAL, 9, 12}}, 0, 1},
      {"longer than stroke 0 of the class", {{AO_ORI_VERTICAL, 9, 10}, {AO_ORI_VERTICAL, 10, 4}}, 1, 1},
      {"stroke 0 of another class is replaced", {{AO_ORI_HORIZONTAL, 20, 21}, {AO_ORI_VERTICAL, 3, 4}}, 1, 0},
      {"only stroke 0", {{AO_ORI_VERTICAL, 3, 4}}, 0, 0},
  };
  for (const auto &c : cases) {
    Set set;
    for (size_t i = 0; i < c.strokes.size(); ++i) {
      const auto &t = c.strokes[i];
      const uint8_t ori = std::get<0>(t);
      const int pts = std::get<2>(t);
      Make(set, int(i), ori == AO_ORI_VERTICAL ? Line(1, 1 + 5 * int(i), 1, 0, pts) : Line(1, 1, 0, 1, pts), ori,
           std::get<1>(t));
    }
    EXPECT_EQ(set.word.longestVertical, c.longestVertical) << c.name;
    EXPECT_EQ(set.word.longestStroke, c.longestStroke) << c.name;
  }
}

TEST(StrokeFeatures, FullListDropsFurtherStrokes) {
  Set set;
  for (int i = 0; i < AO_STROKE_POINTS + 5; ++i) Make(set, i, Line(0, 20, 1, -1, 4), AO_ORI_LEFT_FALL, 3);
  EXPECT_EQ(set.word.nLeftFallB, AO_STROKE_POINTS);
  EXPECT_EQ(set.word.leftFallB[AO_STROKE_POINTS - 1], AO_STROKE_POINTS - 1);
}

TEST(StrokeTurn, FourQuarterTurnsGiveTheSetBack) {
  Set s0;
  const int width = 60, rows = 48;
  // A horizontal, a vertical, a left- and a right-falling stroke (long, bent).
  Make(s0, 0, Line(10, 5, 0, 1, 30), AO_ORI_HORIZONTAL, 29);
  Make(s0, 1, Line(2, 40, 1, 0, 40), AO_ORI_VERTICAL, 39);
  std::vector<std::pair<int, int>> lf, rf;
  for (int k = 0; k < 12; ++k) lf.push_back({5 + k, 30 - k - (k > 3 && k < 8 ? 2 : 0)});
  for (int k = 0; k < 12; ++k) rf.push_back({20 + k, 10 + k + (k > 3 && k < 8 ? 2 : 0)});
  Make(s0, 2, lf, AO_ORI_LEFT_FALL, 11);
  Make(s0, 3, rf, AO_ORI_RIGHT_FALL, 11);
  s0.s[2].curve = 1;
  s0.s[2].head_flags = AO_END_DOWN | AO_END_RIGHT;
  s0.s[2].tail_flags = AO_END_UP;
  s0.s[3].curve = 2;
  s0.s[3].head_flags = AO_END_LEFT;
  s0.s[3].tail_flags = AO_END_DOWN | 2;  // bit 2 is no direction and is dropped
  s0.word.zoneCount[0][2][1] = 7;
  s0.word.edgeCount[0][2] = 5;
  s0.word.density = 123;

  Set s1, s2, s3, s4;
  const int count = 4;
  RotateStrokeSet90(s0.s.get(), s1.s.get(), &s0.word, &s1.word, count, rows, width);
  RotateStrokeSet90(s1.s.get(), s2.s.get(), &s1.word, &s2.word, count, width, rows);
  RotateStrokeSet90(s2.s.get(), s3.s.get(), &s2.word, &s3.word, count, rows, width);
  RotateStrokeSet90(s3.s.get(), s4.s.get(), &s3.word, &s4.word, count, width, rows);

  // One turn: the top row becomes the left column.
  EXPECT_EQ(s1.s[0].ori, AO_ORI_VERTICAL);
  EXPECT_EQ(s1.s[0].list_x[0], width - 5);
  EXPECT_EQ(s1.s[0].list_y[0], 10);
  EXPECT_EQ(s1.s[2].ori, AO_ORI_RIGHT_FALL);
  EXPECT_EQ(s1.s[2].curve, 2);
  EXPECT_EQ(s1.s[2].head_flags, AO_END_RIGHT | AO_END_UP);
  EXPECT_EQ(s1.s[3].ori, AO_ORI_LEFT_FALL);
  EXPECT_EQ(s1.s[3].head_flags, AO_END_RIGHT);  // from the tail, bit 2 dropped
  EXPECT_EQ(s1.s[3].list_x[0], width - s0.s[3].list_y[11]);  // reversed
  EXPECT_EQ(s1.word.longestHorizontal, s0.word.longestVertical);
  EXPECT_EQ(s1.word.zoneCount[0][0][0], 7);  // src[0][2] vertical -> dst[0][0] horizontal
  EXPECT_EQ(s1.word.edgeCount[2][3], 5);     // src top left-falling -> dst left right-falling

  for (int i = 0; i < count; ++i) {
    const AOStroke &a = s0.s[i], &b = s4.s[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(b.count, a.count);
    EXPECT_EQ(0, std::memcmp(a.list_x, b.list_x, size_t(a.count)));
    EXPECT_EQ(0, std::memcmp(a.list_y, b.list_y, size_t(a.count)));
    EXPECT_EQ(b.ori, a.ori);
    EXPECT_EQ(b.max_x, a.max_x);
    EXPECT_EQ(b.max_y, a.max_y);
    EXPECT_EQ(b.min_x, a.min_x);
    EXPECT_EQ(b.min_y, a.min_y);
    EXPECT_EQ(b.far_x, a.far_x);
    EXPECT_EQ(b.far_y, a.far_y);
    EXPECT_EQ(b.length, a.length);
    EXPECT_DOUBLE_EQ(b.bend_offset, a.bend_offset);
    if (a.ori == AO_ORI_LEFT_FALL || a.ori == AO_ORI_RIGHT_FALL) {
      EXPECT_EQ(b.curve, a.curve);
      EXPECT_EQ(b.head_flags, a.head_flags & 0x55);
      EXPECT_EQ(b.tail_flags, a.tail_flags & 0x55);
    }
  }
  EXPECT_EQ(0, std::memcmp(s0.word.zoneCount, s4.word.zoneCount, sizeof s0.word.zoneCount));
  EXPECT_EQ(0, std::memcmp(s0.word.edgeCount, s4.word.edgeCount, sizeof s0.word.edgeCount));
  EXPECT_EQ(s4.word.density, 123);
  EXPECT_EQ(s4.word.longestVertical, s0.word.longestVertical);
  EXPECT_EQ(s4.word.longestLeftFall, s0.word.longestLeftFall);
  // Lists: the curve-1 left-falling stroke is back in leftFallA, the curve-2
  // right-falling one in rightFallB.
  EXPECT_EQ(s4.word.nLeftFallA, 1);
  EXPECT_EQ(s4.word.leftFallA[0], 2);
  EXPECT_EQ(s4.word.nRightFallB, 1);
  EXPECT_EQ(s4.word.rightFallB[0], 3);
  EXPECT_EQ(s4.word.nLeftFallB + s4.word.nRightFallA, 0);
}

TEST(StrokeTurn, MergedListsStopAtTheirEnd) {
  Set src, dst;
  // 150 left-falling A strokes and 150 B strokes of curve 0 all land in
  // rightFallB of the turned word.
  src.word.nLeftFallA = 150;
  src.word.nLeftFallB = 150;
  for (int i = 0; i < 150; ++i) {
    src.word.leftFallA[i] = i;
    src.word.leftFallB[i] = 150 + i;
  }
  RotateStrokeSet90(src.s.get(), dst.s.get(), &src.word, &dst.word, 0, 0, 10);
  EXPECT_EQ(dst.word.nRightFallB, AO_STROKE_POINTS);
  EXPECT_EQ(dst.word.rightFallB[199], 150 + 49);
  EXPECT_EQ(dst.word.nRightFallA, 0);
}

// Word rules on a 30 x 20 word: hH 10, hW 15, H8 2, W4 7, T 3.
const int kW = 30, kH = 20;

int Decide(const Set &set, int32_t *angle) { return DecideWordOri(set.s.get(), &set.word, 0, kW, kH, 0, angle); }

// A left-falling stroke from (row, col) down-left, and a right-falling one down-right.
void Left(Set &set, int i, int row, int col, int pts) { Make(set, i, Line(row, col, 1, -1, pts), AO_ORI_LEFT_FALL, pts - 1); }
void Right(Set &set, int i, int row, int col, int pts) { Make(set, i, Line(row, col, 1, 1, pts), AO_ORI_RIGHT_FALL, pts - 1); }

TEST(WordRules, WithoutFallingStrokesOrPairsRejects) {
  int32_t angle = 5;
  Set empty;
  EXPECT_EQ(Decide(empty, &angle), 0);
  EXPECT_EQ(angle, 0);
  // Exactly one of each, both from the A lists.
  Set one;
  Left(one, 0, 2, 15, 12);
  Right(one, 1, 4, 16, 10);
  one.word.nLeftFallA = one.word.nRightFallA = 1;
  one.word.leftFallA[0] = 0;
  one.word.rightFallA[0] = 1;
  one.word.nLeftFallB = one.word.nRightFallB = 0;
  EXPECT_EQ(Decide(one, &angle), 0);
  // Left-falling only.
  Set left;
  Left(left, 0, 2, 15, 12);
  EXPECT_EQ(Decide(left, &angle), 0);
}

TEST(WordRules, PairDecision) {
  const struct {
    const char *name;
    int lRow, lCol, lPts, rRow, rCol, rPts;
    double bendOffset;
    int result, angle;
  } cases[] = {
      // Spreading pair in the upper half: both heads free, angle 180.
      {"upper spreading pair", 2, 15, 12, 4, 16, 10, 0, 1, 180},
      {"pair bent the wrong way", 2, 15, 12, 4, 16, 10, -1.5, 0, 0},
      // The longest horizontal lies below the pair's start, left of its middle.
      {"horizontal under the pair", 11, 15, 5, 11, 16, 8, 0, 0, 0},
      // Right stroke with more points: accepted only when the left one starts at hH or above.
      {"longer right stroke, low start", 11, 15, 7, 11, 16, 8, 0, 0, 0},
      {"longer right stroke, start at hH", 10, 15, 7, 11, 16, 8, 0, 1, 0},
      // Converging ends (d1 <= d0) never pair up.
      {"converging", 2, 10, 6, 2, 20, 6, 0, 0, 0},
  };
  for (const auto &c : cases) {
    Set set;
    Make(set, 0, Line(19, 0, 0, 1, 3), AO_ORI_HORIZONTAL, 2);
    Left(set, 1, c.lRow, c.lCol, c.lPts);
    if (std::string(c.name) == "converging")
      Make(set, 2, Line(c.rRow, c.rCol, 1, -1, c.rPts), AO_ORI_RIGHT_FALL, c.rPts - 1);
    else
      Right(set, 2, c.rRow, c.rCol, c.rPts);
    set.s[1].bend_offset = c.bendOffset;
    int32_t angle = -1;
    EXPECT_EQ(Decide(set, &angle), c.result) << c.name;
    if (c.result) {
      EXPECT_EQ(angle, c.angle) << c.name;
    }
  }
}

// A 30 x 20 word whose first left-falling stroke carries head flags; the
// longest stroke is a long horizontal low in the word.
Set HeadFlagWord(uint8_t head, int lsLength, int pRow) {
  Set set;
  Make(set, 0, Line(15, 2, 0, 1, lsLength + 1), AO_ORI_HORIZONTAL, lsLength);
  Left(set, 1, pRow, 20, 4);
  set.s[1].head_flags = head;
  return set;
}

TEST(WordRules, HeadFlagsChooseTheRule) {
  const struct {
    uint8_t head;
    int result, angle;
  } cases[] = {
      {21, 1, 270},  // rule A; no right stroke: the final check accepts with 270
      {85, 1, 0},    // rule B accepts at once without right strokes
      {84, 0, 0},    // neither rule; marked, and the last head lacks bit 1
      {0, 0, 0},     // no right stroke to pair with
  };
  for (const auto &c : cases) {
    Set set = HeadFlagWord(c.head, 23, 14);
    int32_t angle = -1;
    EXPECT_EQ(Decide(set, &angle), c.result) << int(c.head);
    EXPECT_EQ(angle, c.angle) << int(c.head);
  }
}

TEST(WordRules, RuleAFinalCheckCanRejectWith270) {
  // Both top borders hold falling strokes, two left and two right strokes,
  // but no left-falling stroke starts in the upper half: the pair test of
  // rule A fails, the final check still sets 270 and the result is 0.
  Set set = HeadFlagWord(21, 23, 14);
  Left(set, 2, 12, 25, 4);
  Right(set, 3, 2, 3, 4);
  Right(set, 4, 12, 3, 4);
  set.word.edgeCount[0][2] = 1;
  set.word.edgeCount[0][3] = 1;
  int32_t angle = -1;
  EXPECT_EQ(Decide(set, &angle), 0);
  EXPECT_EQ(angle, 270);
}

TEST(WordRules, LongestStrokeThresholdsOfA30By20Word) {
  // Rule A, second branch: only vertical strokes touch the top border; the
  // longest stroke needs length 23 (5 * 23 >= 4 * 30 - 8) for angle 0.
  const struct {
    int length, row, angle;
  } cases[] = {{23, 11, 0}, {22, 11, 180}, {23, 10, 180}};
  // (The final check leaves these alone: the stroke starts far from row 3.)
  for (const auto &c : cases) {
    Set set;
    Make(set, 0, Line(c.row, 2, 0, 1, c.length + 1), AO_ORI_HORIZONTAL, c.length);
    Left(set, 1, 3, 20, 4);
    set.s[1].head_flags = 21;
    // In the A list (variant A1).
    set.word.nLeftFallB = 0;
    set.word.nLeftFallA = 1;
    set.word.leftFallA[0] = 1;
    Make(set, 2, Line(0, 15, 1, 0, 12), AO_ORI_VERTICAL, 11);  // 10 * 11 >= 6 * 20 - 11
    set.word.edgeCount[0][1] = 1;
    int32_t angle = -1;
    EXPECT_EQ(Decide(set, &angle), 1) << c.length;
    EXPECT_EQ(angle, c.angle) << c.length << " " << c.row;
  }
}

TEST(WordRules, RuleBManyStrokesBoundary) {
  // Three left- and six right-falling strokes, the longest horizontal: 270
  // when the marked stroke starts at hH or below, 90 above.
  for (const int row : {10, 9}) {
    Set set = HeadFlagWord(85, 23, row);
    Left(set, 2, 3, 25, 4);
    Left(set, 3, 3, 28, 4);
    for (int i = 0; i < 6; ++i) Right(set, 4 + i, 1 + i, 1, 4);
    int32_t angle = -1;
    EXPECT_EQ(Decide(set, &angle), 1);
    EXPECT_EQ(angle, row == 10 ? 270 : 90);
  }
}

}  // namespace
