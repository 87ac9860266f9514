/*
 * Checks line fitting, line geometry, value boxes, small statistics and histogram helpers against
 * hand-computed numbers or a plain recomputation inside the test. The randomised tests use fixed
 * seeds, so a failing round can be repeated. Outputs are often preset to marker values, which
 * shows whether a refused call left them alone. Several blocks go on with variables changed by the
 * lines before them, so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "structure/QLNumeric.h"

namespace {

TEST(FitLine, PartCases) {
  double a = 9, b = 9, c = 9;
  int64_t score = -1;
  // Both points have x = 5, so the expected line a * x + b * y + c = 0 is 1 * x + 0 * y - 5 = 0.
  const ContourPoint vertical[] = {{5, 1}, {5, 9}};
  ASSERT_EQ(QLFitLine(vertical, 2, &a, &b, &c, 3, &score), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, -5);
  EXPECT_EQ(score, 100);

  // The markers 9 and 7 must survive the refusals below: coincident points fix no direction, and
  // neither does a single point.
  a = b = c = 9;
  score = 7;
  const ContourPoint same[] = {{3, 4}, {3, 4}, {3, 4}};
  EXPECT_EQ(QLFitLine(same, 3, &a, &b, &c, 3, &score), QL_FITREFUSED);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(score, 7);
  EXPECT_EQ(QLFitLine(vertical, 1, &a, &b, &c, 3, &score), QL_FITREFUSED);
  EXPECT_EQ(QLFitLine(vertical, 2, &a, &b, &c, 4, &score), QL_FITREFUSED);
  EXPECT_EQ(QLFitLine(nullptr, 2, &a, &b, &c, 2, &score), QL_PARAERROR);

  // y = 0 with residuals +-2 (mean square 4) gives 80; +-5 (25) gives 0.
  struct Case {
    int d;
    int64_t score;
  } cases[] = {{2, 80}, {5, 0}, {0, 100}};
  for (const Case &k : cases) {
    const ContourPoint pts[] = {{0, k.d}, {1, -k.d}, {2, k.d}, {3, -k.d}, {4, k.d}, {5, -k.d}};
    // Symmetric residuals around a horizontal line need an x-on-y-free fit: type 2.
    std::vector<ContourPoint> p(pts, pts + 6);
    // The extra pair gives both x = 0 and x = 5 a +d and a -d, so y sums to zero. The products x *
    // y still sum to 2d, which makes the fitted slope d / 15 and the mean square slightly less
    // than d * d, about 3.93 for d = 2.
    p.push_back({0, -k.d});
    p.push_back({5, k.d});
    ASSERT_EQ(QLFitLine(p.data(), int32_t(p.size()), &a, &b, &c, 2, &score), 0);
    EXPECT_EQ(score, k.score) << k.d;
  }
}

// Against least squares computed here in long double, for both regressions.
TEST(FitLine, RandomSetsMatchLeastSquares) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const int n = 2 + int(rng() % 60);
    std::vector<ContourPoint> p(static_cast<size_t>(n));
    const double slope = (int(rng() % 2001) - 1000) / 400.0;
    for (auto &q : p) {
      q.x = int(rng() % 4000) - 2000;
      // The jitter of -10 to 10 around the sloped line keeps the points from being exactly
      // collinear, so the fit has real residuals to balance.
      q.y = int(slope * q.x) + int(rng() % 21) - 10;
    }
    long double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
    for (auto &q : p) {
      sx += q.x, sy += q.y, sxy += (long double)q.x * q.y, sxx += (long double)q.x * q.x,
          syy += (long double)q.y * q.y;
    }
    // These are n squared times the variances of x and y. A zero means that all points share that
    // coordinate, so the regression dividing by it does not exist and is skipped. For x = 1 and 3,
    // dx is 2 * 10 - 16 = 4.
    const long double dx = n * sxx - sx * sx, dy = n * syy - sy * sy;
    double a, b, c;
    if (dx != 0) {
      const long double m = (n * sxy - sx * sy) / dx, k = (sy - m * sx) / n;
      ASSERT_EQ(QLFitLine(p.data(), n, &a, &b, &c, 2, nullptr), 0);
      // Type 2 fits y = m * x + k, written as -m * x + y - k = 0. The tolerance grows with the
      // size of the value.
      EXPECT_NEAR(a, -(double)m, 1e-9 * (1 + std::fabs((double)m)));
      EXPECT_EQ(b, 1);
      EXPECT_NEAR(c, -(double)k, 1e-6 * (1 + std::fabs((double)k)));
    }
    if (dy != 0) {
      const long double m = (n * sxy - sx * sy) / dy, k = (sx - m * sy) / n;
      ASSERT_EQ(QLFitLine(p.data(), n, &a, &b, &c, 1, nullptr), 0);
      // Type 1 fits x = m * y + k, so here a is fixed at 1 and b carries the slope.
      EXPECT_EQ(a, 1);
      EXPECT_NEAR(b, -(double)m, 1e-9 * (1 + std::fabs((double)m)));
      EXPECT_NEAR(c, -(double)k, 1e-6 * (1 + std::fabs((double)k)));
    }
  }
}

TEST(Numeric, AngleIntersectionMaxRange) {
  double angle = 0;
  EXPECT_EQ(QLLineAngle(&angle, 1, 0), 0);
  EXPECT_EQ(angle, 90);
  EXPECT_EQ(QLLineAngle(&angle, -1, 1), 0);
  EXPECT_NEAR(angle, 45, 1e-12);
  EXPECT_EQ(QLLineAngle(nullptr, 1, 1), QL_PARAERROR);

  double at[2] = {-1, -1};
  EXPECT_EQ(QLIntersectLines({0, 0}, {1, 1}, {0, 4}, {4, 0}, at), 0);
  EXPECT_DOUBLE_EQ(at[0], 2);
  EXPECT_DOUBLE_EQ(at[1], 2);
  at[0] = -1;
  // The directions (2, 1) and (4, 2) have cross product 2 * 2 - 1 * 4 = 0, so the lines are
  // parallel and the marker in at[0] must stay.
  EXPECT_EQ(QLIntersectLines({0, 0}, {2, 1}, {0, 5}, {4, 7}, at), QL_NODATA);
  EXPECT_EQ(at[0], -1);

  int32_t values[] = {3, -9, 12, 12, 4};
  QLBuffer v{values, sizeof values, 5, nullptr, 0};
  int32_t status = 1;
  EXPECT_EQ(QLVectorMax(&v, &status), 12);
  EXPECT_EQ(status, 0);
  // Error codes come back through the same return value as a maximum, so a caller needs status to
  // tell them apart.
  v.count = 0;
  EXPECT_EQ(QLVectorMax(&v, &status), QL_NODATA);
  EXPECT_EQ(status, QL_NODATA);
  EXPECT_EQ(QLVectorMax(nullptr, &status), QL_PARAERROR);
  EXPECT_EQ(status, QL_PARAERROR);
  // Six int32 entries need 24 bytes, while the capacity is 20.
  v.count = 6;  // more than the buffer holds
  EXPECT_EQ(QLVectorMax(&v, nullptr), QL_PARAERROR);

  const double pairs[] = {1, 5, -2, 7, 3, -1};
  double lo2, hi2, lo1, hi1;
  // The range of the second components comes first: 5, 7, -1 give -1 to 7, then 1, -2, 3 give -2
  // to 3.
  EXPECT_EQ(QLGetPointsRange(pairs, 3, &lo2, &hi2, &lo1, &hi1), 0);
  EXPECT_EQ(lo2, -1);
  EXPECT_EQ(hi2, 7);
  EXPECT_EQ(lo1, -2);
  EXPECT_EQ(hi1, 3);
  EXPECT_EQ(QLGetPointsRange(pairs, 0, &lo2, &hi2, &lo1, &hi1), QL_PARAERROR);
  EXPECT_EQ(QLGetPointsRange(pairs, 3, nullptr, &hi2, &lo1, &hi1), QL_PARAERROR);
}

TEST(Numeric, FindValueBoxIsTheExactBox) {
  std::mt19937 rng(11);
  const int w = 13, h = 9;
  std::vector<uint8_t> pix(w * h);
  QLImage img{pix.data(), w, h, 300, 300, 8, w, nullptr, 0};
  QLRect box;
  // One horizontal run in one row.
  std::fill(pix.begin(), pix.end(), 0);
  for (int x = 3; x <= 8; ++x) pix[4 * w + x] = 7;
  // The rectangle is given as left, right, top, bottom with inclusive edges, hence w - 1 and h -
  // 1.
  QLRect all{0, w - 1, 0, h - 1};
  ASSERT_EQ(QLFindValueBox(&img, &all, &box, 7, 1), 0);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.right, 8);
  EXPECT_EQ(box.top, 4);
  EXPECT_EQ(box.bottom, 4);
  for (int round = 0; round < 300; ++round) {
    for (auto &p : pix) p = (rng() % 23 == 0) ? 7 : 0;
    QLRect win{int(rng() % w), 0, int(rng() % h), 0};
    // Adding a remainder below w - left keeps right between left and w - 1, so the window is never
    // empty or outside the image.
    win.right = win.left + int(rng() % (w - win.left));
    win.bottom = win.top + int(rng() % (h - win.top));
    for (int kind = 1; kind <= 2; ++kind) {
      // The box starts inverted so that the first match sets all four edges; right still at -1
      // afterwards means that nothing matched. Kind 1 looks for pixels equal to 7, kind 2 for the
      // others.
      QLRect want{w, -1, h, -1};
      for (int y = win.top; y <= win.bottom; ++y)
        for (int x = win.left; x <= win.right; ++x)
          if ((pix[y * w + x] == 7) == (kind == 1)) {
            want.left = std::min(want.left, x), want.right = std::max(want.right, x);
            want.top = std::min(want.top, y), want.bottom = std::max(want.bottom, y);
          }
      const int32_t r = QLFindValueBox(&img, &win, &box, 7, kind);
      if (want.right < 0) {
        EXPECT_EQ(r, QL_NOTHING);
        continue;
      }
      ASSERT_EQ(r, 0);
      EXPECT_EQ(box.left, want.left);
      EXPECT_EQ(box.right, want.right);
      EXPECT_EQ(box.top, want.top);
      EXPECT_EQ(box.bottom, want.bottom);
    }
  }
  img.bitsPerPixel = 24;
  EXPECT_EQ(QLFindValueBox(&img, &all, &box, 7, 1), QL_PARAERROR);
  // The depth is restored so that the next refusal can come only from the unknown kind 3.
  img.bitsPerPixel = 8;
  EXPECT_EQ(QLFindValueBox(&img, &all, &box, 7, 3), QL_PARAERROR);
  QLRect outside{0, w, 0, h - 1};
  EXPECT_EQ(QLFindValueBox(&img, &outside, &box, 7, 1), QL_PARAERROR);
}

TEST(Numeric, StatisticsRoutines) {
  QLMatrix2x2 m{2, 1, 1, 2};
  double l1, l2, v1[2], v2[2];
  ASSERT_EQ(QLEigenvalues2x2(&m, &l1, &l2), 0);
  EXPECT_DOUBLE_EQ(l1, 3);
  EXPECT_DOUBLE_EQ(l2, 1);
  ASSERT_EQ(QLEigenvectors2x2(&m, l1, l2, v1, v2), 0);
  EXPECT_NEAR(v1[0], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(v1[1], std::sqrt(0.5), 1e-12);
  m.b2 = 0;
  EXPECT_EQ(QLEigenvalues2x2(&m, &l1, &l2), QL_PARAERROR);
  uint32_t hist[256] = {};
  hist[10] = 100;
  hist[200] = 100;
  const int32_t t = QLIntermeansThreshold(hist, 256);
  EXPECT_GT(t, 10);
  EXPECT_LE(t, 200);
  // The second array is inverted in place and added to the first with saturation: 250 + 255 stops
  // at 255, and 10 + (255 - 250) gives 15.
  uint8_t a[3] = {250, 10, 0}, b[3] = {0, 250, 255};
  EXPECT_EQ(QLInvertAdd(a, b, 3), 0);
  EXPECT_EQ(a[0], 255);
  EXPECT_EQ(a[1], 15);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(QLReplaceByte(a, 3, 255, 1, 2), QL_PARAERROR);
  EXPECT_EQ(QLReplaceByte(a, 3, 255, 1, 1), 0);
  EXPECT_EQ(a[0], 1);
}

}  // namespace

namespace {

TEST(Numeric, HistogramAndPointRoutines) {
  uint32_t hist[256] = {};
  hist[64] = 500;
  hist[160] = 100;
  int32_t count = 0, p1 = 0, p2 = 0;
  ASSERT_EQ(QLMainPeaks(hist, &count, &p1, &p2), 0);
  EXPECT_EQ(p1, 64);
  EXPECT_EQ(p2, 160);
  EXPECT_EQ(count, 2);
  int32_t above = 0, nonEmpty = 0;
  ASSERT_EQ(QLCountPeaks(hist, 0, &above, &nonEmpty), 0);
  EXPECT_EQ(above, 2);
  EXPECT_EQ(nonEmpty, 2);
  uint32_t two[256] = {};
  // The higher bin is the later one, so the expected result 64, 96 shows that the peaks are
  // reported by position and not by height.
  two[64] = 50;
  two[96] = 90;
  int32_t f = -1, s = -1, found = 0;
  ASSERT_EQ(QLTwoPeaks(two, 40, &f, &s, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(f, 64);
  EXPECT_EQ(s, 96);
  int32_t lo = 64, hi = 64, level = 0;
  uint32_t wide[16] = {0, 1, 2, 8, 9, 8, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  lo = hi = 4;
  ASSERT_EQ(QLHistogramWiden(wide, 16, 50, 0, &lo, &hi), 0);
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(hi, 5);  // 25 of 31 hold at least half
  // Bins 2 to 6 already hold 29 of 31, over the 50 percent asked for, so there is nothing to
  // widen.
  lo = 2, hi = 6;
  EXPECT_EQ(QLHistogramWiden(wide, 16, 50, 0, &lo, &hi), QL_NOTHING);
  ASSERT_EQ(QLHistogramLevelRange(wide, 16, 0, 0, &level, &lo, &hi), 0);
  EXPECT_EQ(lo, 4);  // the whole area reached at the top level 9
  EXPECT_EQ(hi, 4);
  ContourPoint pt{10, 10};
  ASSERT_EQ(QLMovePoint(&pt, 254, 100, 0), 0);
  EXPECT_EQ(pt.x, 1010);
  EXPECT_EQ(pt.y, 10);
  // This move starts from the point the previous one left. The angle is in thousandths of a
  // degree, so 90000 adds the same 1000 pixels to y instead of x.
  ASSERT_EQ(QLMovePoint(&pt, 254, 100, 90000), 0);
  EXPECT_EQ(pt.x, 1010);
  EXPECT_EQ(pt.y, 1010);
  EXPECT_EQ(QLMovePoint(nullptr, 1, 1, 0), QL_PARAERROR);
  const double src[4] = {1, 2, 3, 4};
  int32_t dst[8];
  ASSERT_EQ(QLResampleToInt(src, 4, dst, 8, 10, 100), 0);
  // The largest sample, 4, maps to 100 and so 1 maps to 25. Eight outputs over four inputs put
  // dst[6] at source position 6 * 4 / 8 = 3.
  EXPECT_EQ(dst[6], 100);
  EXPECT_EQ(dst[0], 25);
}

}  // namespace
