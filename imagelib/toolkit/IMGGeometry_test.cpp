/*
 * Checks the geometry functions against hand-worked values, a closed-form mapping and round trips.
 * The scalar tests feed small integer cases whose answers are exact or within a tight tolerance.
 * The warp tests use packed gray or RGB buffers, first with identity quads, where the output must
 * equal the source, then with a real quadrilateral warped forth and back. Buffers returned by
 * imgWarpPerspective are released with FreeMemory, while the accumulators are zeroed vectors owned
 * by the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "toolkit/IMGGeometry.h"

TEST(Geometry, GcdAndLines) {
  EXPECT_EQ(imgGcd(12, 0), 12u);
  EXPECT_EQ(imgGcd(0, 5), 5u);
  EXPECT_EQ(imgGcd(84, 36), 12u);

  struct Case { int x1, y1, x2, y2, a, b, c, steep; };
  // The cases cover a shallow line, a vertical, a diagonal where |a| = |b| still counts as steep,
  // a horizontal, and a falling line with both coefficients negative. The sign follows from the
  // order of the points, so swapping them would negate a, b and c.
  for (Case t : {Case{0, 0, 4, 2, -1, 2, 0, 0}, Case{0, 0, 0, 7, -1, 0, 0, 1}, Case{1, 1, 4, 4, -1, 1, 0, 1},
                 Case{2, 3, 8, 3, 0, 1, -3, 0}, Case{5, 0, 0, 10, -2, -1, 10, 1}}) {
    imgLineEquation e;
    imgGetLineEquation(t.x1, t.y1, t.x2, t.y2, &e);
    EXPECT_EQ(e.a, t.a);
    EXPECT_EQ(e.b, t.b);
    EXPECT_EQ(e.c, t.c);
    EXPECT_EQ(e.steep, t.steep);
    // Both points lie on the line.
    EXPECT_EQ(e.a * t.x1 + e.b * t.y1 + e.c, 0);
    // Checking the second point too catches a wrong direction, since c is computed from the first
    // point alone.
    EXPECT_EQ(e.a * t.x2 + e.b * t.y2 + e.c, 0);
  }
  imgLineEquation e;
  imgGetLineEquation(3, 3, 3, 3, &e);  // equal points: no division by zero
  EXPECT_EQ(e.a, 0);
  EXPECT_EQ(e.b, 0);
}

TEST(Geometry, PointInTriangleEitherOrientation) {
  struct Case { int x, y, expect; };
  // Besides inside and outside points, the list has two corners and points on each edge; (5, 5)
  // lies on the slanted edge and (6, 5) is one pixel beyond it.
  const Case cases[] = {{3, 3, -1}, {5, 0, 0}, {0, 0, 0}, {10, 0, 0}, {0, 5, 0}, {20, 20, 1}, {-1, 3, 1}, {5, 5, 0}, {6, 5, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(imgPointInTriangle(c.x, c.y, 0, 0, 10, 0, 0, 10), c.expect) << c.x << "," << c.y;
    // The same triangle with two corners exchanged flips the sign of each cross product, and the
    // answer must not change.
    EXPECT_EQ(imgPointInTriangle(c.x, c.y, 0, 0, 0, 10, 10, 0), c.expect) << c.x << "," << c.y;
  }
}

TEST(Geometry, SolverAndParabola) {
  double p, q, r;
  imgFitParabola(-1, 6, 0, 1, 2, 3, &p, &q, &r);  // y = 2x^2 - 3x + 1
  EXPECT_NEAR(p, 2.0, 1e-12);
  EXPECT_NEAR(q, -3.0, 1e-12);
  EXPECT_NEAR(r, 1.0, 1e-12);

  // Needs a row swap (zero first pivot).
  double m[9] = {0, 2, 1, 1, 1, 1, 2, 0, 3};
  double rhs[3] = {5, 6, 11};
  // The solver overwrites both m and rhs, so copies are kept to put the solution back into the
  // original equations.
  double m0[9];
  std::copy(m, m + 9, m0);
  double b0[3] = {rhs[0], rhs[1], rhs[2]};
  EXPECT_EQ(imgSolveLinearSystem(m, rhs, 3), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(m0[i * 3] * rhs[0] + m0[i * 3 + 1] * rhs[1] + m0[i * 3 + 2] * rhs[2], b0[i], 1e-12);

  // A singular column leaves its entry unscaled.
  double s[4] = {0, 0, 0, 2};
  double sb[2] = {7, 4};
  imgSolveLinearSystem(s, sb, 2);
  // The first column has no pivot, so 7 comes back as it was, while the second entry becomes 4 / 2
  // = 2.
  EXPECT_EQ(sb[0], 7.0);
  EXPECT_EQ(sb[1], 2.0);
}

namespace {

// Applies the coefficients to one point; the caller must choose a point where the denominator d is
// not 0.
void mapPoint(const imgPerspectiveCoefficients &k, double x, double y, double &X, double &Y) {
  double d = k.c[6] * x + k.c[7] * y + k.c[8];
  X = (k.c[0] * x + k.c[1] * y + k.c[2]) / d;
  Y = (k.c[3] * x + k.c[4] * y + k.c[5]) / d;
}

}  // namespace

TEST(Geometry, PerspectiveCoefficientsRecoverKnownHomography) {
  imgPerspectiveCoefficients k;
  // Mapping a quad onto itself must give the identity matrix, with irregular corners so that no
  // equation is trivially simple.
  const imgQuad same = {{{3, 7}, {90, 2}, {5, 80}, {110, 95}}};
  imgGetPerspectiveCoefficients(same, same, &k);
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(k.c[i], id[i], 1e-9) << i;

  // Square of side S onto a quadrilateral: the closed form of the square-to-quad mapping.
  const double S = 100;
  // These arrays follow imgQuad's order, in which the bottom-left corner precedes the bottom-right
  // one. The closed form goes round the outline instead, so indices 2 and 3 are exchanged when x2,
  // y2 and x3, y3 are read below.
  const int qx[4] = {10, 170, 25, 160}, qy[4] = {20, 5, 150, 190};  // TL, TR, BL, BR
  // Closed form uses the corner order (0,0), (1,0), (1,1), (0,1).
  double x0 = qx[0], y0 = qy[0], x1 = qx[1], y1 = qy[1], x2 = qx[3], y2 = qy[3], x3 = qx[2], y3 = qy[2];
  double dx1 = x1 - x2, dx2 = x3 - x2, dx3 = x0 - x1 + x2 - x3;
  double dy1 = y1 - y2, dy2 = y3 - y2, dy3 = y0 - y1 + y2 - y3;
  double den = dx1 * dy2 - dx2 * dy1;
  double g = (dx3 * dy2 - dx2 * dy3) / den, h = (dx1 * dy3 - dx3 * dy1) / den;
  // The closed form starts from a unit square. Dividing the x and y factors by S lets it take
  // pixel coordinates from 0 to 100; the constant terms stay as they are.
  double want[9] = {(x1 - x0 + g * x1) / S, (x3 - x0 + h * x3) / S, x0,
                    (y1 - y0 + g * y1) / S, (y3 - y0 + h * y3) / S, y0,
                    g / S, h / S, 1.0};
  const imgQuad square = {{{0, 0}, {100, 0}, {0, 100}, {100, 100}}};
  const imgQuad quad = {{{qx[0], qy[0]}, {qx[1], qy[1]}, {qx[2], qy[2]}, {qx[3], qy[3]}}};
  imgGetPerspectiveCoefficients(square, quad, &k);
  // The tolerance grows with the expected value, because the coefficients range from small
  // perspective terms to offsets in pixels.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(k.c[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << i;
  double X, Y;
  mapPoint(k, 50, 50, X, Y);
  double wx = (want[0] * 50 + want[1] * 50 + want[2]) / (want[6] * 50 + want[7] * 50 + 1);
  EXPECT_NEAR(X, wx, 1e-9);
}

TEST(Geometry, WarpSizesAndModes) {
  std::vector<uint8_t> src(100 * 50, 7);
  uint8_t *out = nullptr;
  int w = 0, h = 0;
  // Corners are pixel positions, both ends included, so a width of 100 ends at 99.
  const imgQuad page = {{{0, 0}, {99, 0}, {0, 49}, {99, 49}}};
  ASSERT_EQ(imgWarpPerspective({src.data(), 100, 50, NI_MODE_GRAY}, {page, page}, &out, &w, &h), ERR_SUCCESS);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  // The identity warp reproduces every pixel that has a right and lower neighbour.
  for (int y = 0; y < 49; ++y)
    for (int x = 0; x < 99; ++x) ASSERT_EQ(out[y * 100 + x], 7);
  FreeMemory(out);
  // Reset so that the check after the rejected call shows that it did not store a buffer.
  out = nullptr;
  const imgQuad narrow = {{{0, 0}, {24, 0}, {0, 49}, {24, 49}}};
  EXPECT_EQ(imgWarpPerspective({src.data(), 25, 50, 8}, {narrow, narrow}, &out, &w, &h), ERR_NOTSUPPORT);
  EXPECT_EQ(out, nullptr);
  std::vector<double> val(100 * 50 * 4), wt(100 * 50);
  EXPECT_EQ(imgWarpQuadAccumulate({src.data(), 25, 50, 8}, {narrow, narrow}, {val.data(), wt.data(), 25, 50}),
            ERR_NOTSUPPORT);
  // Degenerate corners (all equal, so rows and columns have zero length) write nothing.
  const imgQuad point = {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}};
  EXPECT_EQ(imgWarpQuadAccumulate({src.data(), 100, 50, NI_MODE_GRAY}, {point, point}, {val.data(), wt.data(), 100, 50}),
            ERR_SUCCESS);
  // The weights have been through the rejected call and the degenerate one, so this shows that
  // neither added anything.
  for (double v : wt) ASSERT_EQ(v, 0.0);
}

TEST(Geometry, AccumulateIdentityReproducesSource) {
  const int W = 40, H = 30;
  std::vector<uint8_t> src(W * H * 3);
  // A byte pattern that differs between neighbouring pixels and channels, so a shift by one or a
  // channel mix-up would show.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 11);
  std::vector<double> val(W * H * 3), wt(W * H);
  const imgQuad page = {{{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}}};
  ASSERT_EQ(imgWarpQuadAccumulate({src.data(), W, H, NI_MODE_RGB}, {page, page}, {val.data(), wt.data(), W, H}),
            ERR_SUCCESS);
  // The last row and column are left out, as they have no lower or right neighbour.
  for (int y = 0; y < H - 1; ++y)
    for (int x = 0; x < W - 1; ++x) {
      // With a weight of exactly 1 the accumulated value is the source value itself, so no
      // division is needed before comparing.
      ASSERT_EQ(wt[y * W + x], 1.0) << x << "," << y;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(val[(y * W + x) * 3 + c], src[(y * W + x) * 3 + c]);
    }
}

TEST(Geometry, GridWarpedAndBackStaysWithinOnePixel) {
  const int S = 200;
  std::vector<uint8_t> grid(S * S, 255);
  // Black lines two pixels thick, one every 20 pixels in both directions, on white.
  for (int y = 0; y < S; ++y)
    for (int x = 0; x < S; ++x)
      if (x % 20 < 2 || y % 20 < 2) grid[y * S + x] = 0;
  const int qx[4] = {12, 185, 3, 196}, qy[4] = {6, 18, 190, 172};
  uint8_t *fwd = nullptr, *back = nullptr;
  int w, h, w2, h2;
  const imgQuad square = {{{0, 0}, {S - 1, 0}, {0, S - 1}, {S - 1, S - 1}}};
  const imgQuad quad = {{{qx[0], qy[0]}, {qx[1], qy[1]}, {qx[2], qy[2]}, {qx[3], qy[3]}}};
  ASSERT_EQ(imgWarpPerspective({grid.data(), S, S, NI_MODE_GRAY}, {square, quad}, &fwd, &w, &h), ERR_SUCCESS);
  // The output box starts at the smallest target corner coordinates.
  const int ox = 3, oy = 6;
  // Both ends count: x runs from 3 to 196, giving 194 columns, and y from 6 to 190, giving 185
  // rows.
  ASSERT_EQ(w, 196 - ox + 1);
  ASSERT_EQ(h, 190 - oy + 1);
  imgQuad moved = quad;
  // The first warp's output has its origin at (ox, oy), so the corners are shifted into that
  // image's own coordinates before warping back.
  for (PMPoint &p : moved.corner) p = {p.x - ox, p.y - oy};
  ASSERT_EQ(imgWarpPerspective({fwd, w, h, NI_MODE_GRAY}, {moved, square}, &back, &w2, &h2), ERR_SUCCESS);
  ASSERT_EQ(w2, S);
  ASSERT_EQ(h2, S);
  // True if some pixel in the 3 x 3 block around (x, y) satisfies pred. It does no bounds check;
  // the loops below stay 15 pixels from the border.
  auto near = [&](const uint8_t *img, int x, int y, auto pred) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (pred(img[(y + dy) * S + x + dx])) return true;
    return false;
  };
  for (int y = 15; y < S - 15; ++y)
    for (int x = 15; x < S - 15; ++x) {
      // The two checks work in opposite directions: each original line pixel must still have a
      // dark pixel nearby, and each clearly dark result must have a line pixel nearby. The first
      // catches lost lines, the second invented or displaced ones.
      if (grid[y * S + x] == 0) {
        ASSERT_TRUE(near(back, x, y, [](uint8_t v) { return v < 128; })) << x << "," << y;
      }
      if (back[y * S + x] < 64) {
        ASSERT_TRUE(near(grid.data(), x, y, [](uint8_t v) { return v == 0; })) << x << "," << y;
      }
    }
  FreeMemory(fwd);
  FreeMemory(back);
}
