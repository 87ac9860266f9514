// Line-image tracing: decomposition into strokes with labels and joins, and
// the single-stroke trace with run-histogram splitting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/PMArray2D.h"
#include "orientation/AOStrokeOps.h"

namespace {

// '#' a line pixel; a digit a line pixel with that label (others carry label 1).
struct Lines {
  int w = 0, h = 0;
  std::vector<uint8_t> px, label;
  explicit Lines(const std::vector<std::string> &art) : w(int(art[0].size())), h(int(art.size())) {
    px.assign(size_t(w) * h, 0);
    label.assign(px.size(), 0);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const char ch = art[r][c];
        if (ch == '.') continue;
        px[size_t(r) * w + c] = AO_LINE_UNTRACED;
        label[size_t(r) * w + c] = ch == '#' ? 1 : uint8_t(ch - '0');
      }
  }
  uint8_t at(int r, int c) const { return px[size_t(r) * w + c]; }
  uint8_t *ptr(int r, int c) { return &px[size_t(r) * w + c]; }
};

struct LinesSet {
  std::unique_ptr<AOStroke[]> s{new AOStroke[AO_STROKE_SET]()};
  AOWord word{};
  int32_t count = -1;
  void decompose(Lines &l) {
    StrokeDecomposeMaxDist(l.label.data(), l.px.data(), s.get(), &count, &word, l.w, l.h, l.w);
  }
};

std::vector<std::pair<int, int>> PointsOf(const AOStroke &s) {
  std::vector<std::pair<int, int>> v;
  for (int k = 0; k < s.count; ++k) v.emplace_back(s.list_x[k], s.list_y[k]);
  return v;
}

TEST(StrokeDecompose, HorizontalLineIsOneStroke) {
  for (int L : {2, 3, 9}) {
    std::string row(size_t(L + 4), '.');
    for (int c = 2; c < L + 2; ++c) row[c] = '#';
    const std::string blank(row.size(), '.');
    Lines l({blank, blank, row, blank});
    LinesSet set;
    set.decompose(l);
    ASSERT_EQ(set.count, 1) << L;
    EXPECT_EQ(set.s[0].count, L);
    EXPECT_EQ(set.s[0].ori, 1);
    EXPECT_EQ(set.s[0].list_y[L - 1], L + 1);  // traced rightwards
    EXPECT_EQ(l.at(2, 2), AO_LINE_START);
    for (int c = 3; c < L + 2; ++c) EXPECT_EQ(l.at(2, c), AO_LINE_TRACED);
    EXPECT_EQ(set.s[0].min_y, 2);
    EXPECT_EQ(set.s[0].max_y, L + 1);
  }
}

TEST(StrokeDecompose, LonePixelsAndBorderStarts) {
  Lines l({"......", "..#...", "......", "#.....", "......"});
  LinesSet set;
  set.decompose(l);
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(l.at(1, 2), AO_LINE_LONE);
  EXPECT_EQ(l.at(3, 0), AO_LINE_LONE);  // column 0 traces nothing
  // A line in row 0: its start cannot be traced; the rest is traced from the next pixel.
  Lines top({"###...", "......"});
  LinesSet t;
  t.decompose(top);
  EXPECT_EQ(top.at(0, 0), AO_LINE_LONE);
  EXPECT_EQ(top.at(0, 1), AO_LINE_LONE);
  EXPECT_EQ(t.count, 0);
}

TEST(StrokeDecompose, StartMovesToTheRunEndAndTracesBack) {
  Lines l({"..........", "...####...", "..#.......", ".........."});
  LinesSet set;
  set.decompose(l);
  ASSERT_EQ(set.count, 1);
  EXPECT_EQ(PointsOf(set.s[0]), (std::vector<std::pair<int, int>>{{1, 6}, {1, 5}, {1, 4}, {1, 3}, {2, 2}}));
  EXPECT_EQ(l.at(1, 6), AO_LINE_START);
  EXPECT_EQ(l.at(1, 3), AO_LINE_TRACED);
}

TEST(StrokeDecompose, LabelStops) {
  struct Case {
    std::vector<std::string> art;
    int points;
    int r, c, value;  // a pixel after the trace
  } cases[] = {
      // An axial step onto another label is taken and ends the trace.
      {{"........", "........", "..1112..", "........"}, 4, 2, 5, AO_LINE_TRACED},
      // A diagonal step onto label 0 ends before it.
      {{".......", ".......", "..1....", "...1...", "....1..", ".....0.", "......."}, 3, 5, 5, AO_LINE_UNTRACED},
      // A diagonal step onto another non-zero label is taken.
      {{".......", ".......", "..1....", "...1...", "....1..", ".....2.", "......1"}, 4, 6, 6, AO_LINE_UNTRACED},
  };
  for (const Case &k : cases) {
    Lines l(k.art);
    AOStroke s[1] = {};
    AOWord word{};
    const int r0 = 2, c0 = 2;
    EXPECT_EQ(strokeConnectByUnClockEx(l.label.data(), l.ptr(r0, c0), r0, c0, l.w, l.h, l.w, s, 0, &word), 1);
    EXPECT_EQ(s[0].count, k.points);
    EXPECT_EQ(l.at(k.r, k.c), k.value);
  }
}

TEST(StrokeDecompose, PieceContinuingAHorizontalStrokeIsAppended) {
  // Row 3 carries label 0, so the first trace stops before stepping onto it.
  Lines l({".................", ".................", "..1111111........", ".........00000000",
           "................."});
  LinesSet set;
  set.decompose(l);
  ASSERT_EQ(set.count, 1);
  EXPECT_EQ(set.s[0].count, 15);
  EXPECT_EQ(set.s[0].list_x[7], 3);
  EXPECT_EQ(set.s[0].list_y[7], 9);
  EXPECT_EQ(set.s[0].max_y, 16);
  EXPECT_EQ(set.s[0].max_x, 3);
  EXPECT_EQ(l.at(3, 9), AO_LINE_TRACED);  // the piece's scan pixel
}

TEST(StrokeDecompose, FallingStrokesGoToTheBLists) {
  Lines l({"...........", ".#.......#.", "..#.....#..", "...#...#...", "....#.#....", "..........."});
  LinesSet set;
  set.decompose(l);
  ASSERT_EQ(set.count, 2);
  EXPECT_EQ(set.s[0].ori, 8);
  EXPECT_EQ(set.s[1].ori, 4);
  EXPECT_EQ(set.word.nRightFallB, 1);
  EXPECT_EQ(set.word.nLeftFallB, 1);
  EXPECT_EQ(set.word.nLeftFallA + set.word.nRightFallA, 0);
}

TEST(StrokeDecompose, ThousandStrokesLeaveTheCallersBuffer) {
  // 2-pixel dashes, each its own stroke: far more than the set holds.
  const int w = 200, h = 200;
  uint8_t *line = nullptr, *labels = nullptr;
  ASSERT_TRUE(AllocByteArray(uint64_t(w) * h, &line));
  ASSERT_TRUE(AllocByteArray(uint64_t(w) * h, &labels));
  int dashes = 0;
  for (int r = 1; r < h; r += 3)
    for (int c = 1; c + 1 < w; c += 4, ++dashes) {
      line[r * w + c] = line[r * w + c + 1] = AO_LINE_UNTRACED;
      labels[r * w + c] = labels[r * w + c + 1] = 1;
    }
  ASSERT_GT(dashes, AO_STROKE_SET);
  LinesSet set;
  StrokeDecomposeMaxDist(labels, line, set.s.get(), &set.count, &set.word, w, h, w);
  EXPECT_EQ(set.count, AO_STROKE_SET);
  // The buffer is still ours: the untraced dashes are there, and we release it.
  EXPECT_EQ(line[(h - 1) * w + 1], AO_LINE_UNTRACED);
  EXPECT_EQ(line[1 * w + 1], AO_LINE_START);
  FreeByteArray(&line);
  FreeByteArray(&labels);
}

TEST(StrokeDecompose, StrokeCapacity) {
  // One trace of 251 pixels: right along row 1, down, left along row 3. It
  // ends at its 200th point; the rest of row 3 becomes a stroke of its own.
  std::vector<std::string> art(5, std::string(200, '.'));
  for (int c = 1; c <= 150; ++c) art[1][c] = '#';
  art[2][150] = '#';
  for (int c = 50; c <= 149; ++c) art[3][c] = '#';
  Lines l(art);
  LinesSet set;
  set.decompose(l);
  ASSERT_EQ(set.count, 2);
  EXPECT_EQ(set.s[0].count, AO_STROKE_POINTS);
  EXPECT_EQ(set.s[0].list_x[199], 3);
  EXPECT_EQ(set.s[0].list_y[199], 101);
  EXPECT_EQ(set.s[1].count, 51);
  for (uint8_t v : l.px) EXPECT_NE(v, AO_LINE_UNTRACED);
  // Images beyond 200 rows or columns are refused.
  Lines wide(std::vector<std::string>(3, std::string(201, '#')));
  LinesSet big;
  big.decompose(wide);
  EXPECT_EQ(big.count, 0);
  EXPECT_EQ(wide.at(1, 1), AO_LINE_UNTRACED);
}

// strokeConnectByUnClock on one piece traced from (r, c).
struct Trace {
  Lines l;
  AOStroke s{};
  int result;
  Trace(const std::vector<std::string> &art, int r, int c) : l(art) {
    result = strokeConnectByUnClock(l.ptr(r, c), r, c, l.w, l.h, l.w, &s);
  }
};

TEST(StrokeTrace, StraightPieces) {
  struct Case {
    std::vector<std::string> art;
    int result, points;
  } cases[] = {
      {{"......", ".###..", "......"}, 2, 3},                           // horizontal, L = 3
      {{"........", ".######.", "........"}, 2, 6},                     // horizontal, L = 6
      {{".....", ".#...", "..#..", "...#.", "....."}, 2, 3},            // diagonal, L = 3
      {{"......", ".#....", "..#...", "...#..", "....#.", "......"}, 1, 4},  // diagonal, L = 4
  };
  for (const Case &k : cases) {
    Trace t(k.art, 1, 1);
    EXPECT_EQ(t.result, k.result);
    EXPECT_EQ(t.s.count, k.points);
    for (int r = 0; r < t.l.h; ++r)
      for (int c = 0; c < t.l.w; ++c)
        if (k.art[r][c] == '#') {
          EXPECT_NE(t.l.at(r, c), AO_LINE_UNTRACED) << r << "," << c;  // stays whole
        }
  }
}

TEST(StrokeTrace, TwoPointsAndNothing) {
  Trace two({"....", ".##.", "...."}, 1, 1);
  EXPECT_EQ(two.result, 0);
  EXPECT_EQ(two.l.at(1, 1), AO_LINE_LONE);
  EXPECT_EQ(two.l.at(1, 2), AO_LINE_UNTRACED);
  Trace one({"...", ".#.", "..."}, 1, 1);
  EXPECT_EQ(one.result, 0);
  EXPECT_EQ(one.l.at(1, 1), AO_LINE_LONE);
  // Beyond 50 x 50 the histograms cannot hold the piece.
  std::vector<std::string> big(51, std::string(51, '.'));
  big[1][1] = big[1][2] = big[1][3] = '#';
  Trace refused(big, 1, 1);
  EXPECT_EQ(refused.result, 0);
  EXPECT_EQ(refused.l.at(1, 1), AO_LINE_UNTRACED);
}

TEST(StrokeTrace, JunctionCutGivesBackTheRest) {
  // An L: down a column, then right along a row; the trace takes the turn and
  // the histograms cut at the corner when the point check allows.
  Trace t({"..........", ".#........", ".#........", ".#........", ".#........", ".######...",
           ".........."},
          1, 1);
  EXPECT_GT(t.result, 0);
  int traced = 0, back = 0;
  for (int r = 0; r < t.l.h; ++r)
    for (int c = 0; c < t.l.w; ++c) {
      const uint8_t v = t.l.at(r, c);
      traced += v == AO_LINE_TRACED || v == AO_LINE_START;
      back += v == AO_LINE_UNTRACED;
    }
  EXPECT_EQ(traced, t.s.count);  // kept points are traced pixels, the rest is given back
  EXPECT_EQ(traced + back, 10);
  for (int k = 0; k < t.s.count; ++k) EXPECT_NE(t.l.at(t.s.list_x[k], t.s.list_y[k]), AO_LINE_UNTRACED);
}

TEST(StrokeTrace, RefusedSplitGivesBackNothing) {
  // The jump search splits before row 2, but the point after the cut is the
  // stroke's second point, where the check lets the stroke go on.
  Trace t({".......", ".#.....", ".#####.", "......."}, 1, 1);
  EXPECT_EQ(t.result, 2);
  EXPECT_EQ(t.s.count, 6);
  EXPECT_EQ(t.s.max_y, 5);
  EXPECT_EQ(t.s.min_x, 1);
  for (uint8_t v : t.l.px) EXPECT_NE(v, AO_LINE_UNTRACED);
}

TEST(StrokeTrace, PointCheck) {
  AOStroke s{};
  // Less than two rows down or two columns right: every point may continue.
  const std::vector<std::pair<int, int>> flat = {{1, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {2, 6}};
  s.count = int(flat.size());
  for (size_t k = 0; k < flat.size(); ++k) s.list_x[k] = uint8_t(flat[k].first), s.list_y[k] = uint8_t(flat[k].second);
  for (int k = 0; k < s.count; ++k) EXPECT_EQ(strokePointCheck(&s, k), 1) << k;
  // A corner: right along a row, then down a column.
  const std::vector<std::pair<int, int>> corner = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}};
  s.count = int(corner.size());
  for (size_t k = 0; k < corner.size(); ++k)
    s.list_x[k] = uint8_t(corner[k].first), s.list_y[k] = uint8_t(corner[k].second);
  for (int k : {0, 1, 6, 7}) EXPECT_EQ(strokePointCheck(&s, k), 1) << k;  // the ends
  EXPECT_EQ(strokePointCheck(&s, 3), 0);
  int32_t counts[] = {1, 5, 3, 5, 0};
  qsort(counts, 5, sizeof counts[0], strokeCountCompare);
  EXPECT_EQ(counts[0], 5);
  EXPECT_EQ(counts[4], 0);
}

}  // namespace
