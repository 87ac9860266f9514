#include <gtest/gtest.h>

#include <vector>

#include "multicrop/MCDDetect.h"

namespace {

struct Fit {
  double m, b, error;
  int sx, sy, ex, ey;
};

Fit FitLine(const std::vector<int> &xs, const std::vector<int> &ys, int sx = 0, int sy = 0, int ex = 0, int ey = 0) {
  Fit f{0, 0, 0, sx, sy, ex, ey};
  f.m = MCDLeastSquare(xs.data(), ys.data(), int(xs.size()), &f.b, &f.error, &f.sx, &f.sy, &f.ex, &f.ey);
  return f;
}

}  // namespace

TEST(McdLeastSquare, Lines) {
  std::vector<int> xs, ys;
  // Eleven points (2i, i): the last direction (0) is dropped.
  for (int i = 0; i <= 10; ++i) xs.push_back(2 * i), ys.push_back(i);
  Fit f = FitLine(xs, ys);
  EXPECT_DOUBLE_EQ(f.m, 0.5);
  EXPECT_DOUBLE_EQ(f.b, -0.5);
  EXPECT_DOUBLE_EQ(f.error, 5);
  // A horizontal run.
  f = FitLine({1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41}, std::vector<int>(11, 7));
  EXPECT_EQ(f.m, 0);
  EXPECT_EQ(f.b, 7);
  EXPECT_EQ(f.error, 0);
  f = FitLine({1, 5, 9}, {7, 7, 7});
  EXPECT_EQ(f.error, 15);
  // A vertical run of four or more selected points, and of fewer.
  f = FitLine({9, 9, 9, 9, 9}, {1, 4, 7, 10, 13});
  EXPECT_EQ(f.m, 1000);
  EXPECT_EQ(f.b, 9);
  f = FitLine({9, 9, 9}, {1, 4, 7});
  EXPECT_EQ(f.m, 0);
  EXPECT_EQ(f.b, 4);
  // Slope 200 is reported as vertical at the fourth selected x.
  f = FitLine({0, 1, 2, 3, 4}, {0, 200, 400, 600, 800});
  EXPECT_EQ(f.m, 1000);
  EXPECT_EQ(f.b, 3);
  // No points.
  f = FitLine({}, {});
  EXPECT_EQ(f.m, 0);
  EXPECT_EQ(f.b, 0);
  EXPECT_EQ(f.error, 15);
}

TEST(McdLeastSquare, EndPointSnapping) {
  // Points on y = 0.5 x + 10 (x even, exact): start and end points off the line.
  std::vector<int> xs, ys;
  for (int i = 0; i <= 10; ++i) xs.push_back(4 + 4 * i), ys.push_back(2 * i + 12);
  struct Case {
    int sx, sy;  // vertical distances 5, 12 and 1.5 from the line
    bool moves;
  } cases[] = {{0, 15, true}, {0, 22, false}, {1, 12, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sy);
    const int sy = c.sy;
    Fit f = FitLine(xs, ys, c.sx, sy, 60, 40);
    EXPECT_DOUBLE_EQ(f.m, 0.5);
    EXPECT_DOUBLE_EQ(f.b, 10);
    EXPECT_EQ(f.ex, 60);  // on the line: stays
    ASSERT_GT(f.m, 0.4);
    if (c.moves) {
      EXPECT_EQ(f.sx, xs[0]);
      EXPECT_EQ(f.sy, ys[0]);
    } else {
      EXPECT_EQ(f.sx, c.sx);
      EXPECT_EQ(f.sy, sy);
    }
  }
}
