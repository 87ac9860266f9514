// Gcd, Gauss-Jordan solver, lines, triangles, parabolas and projective
// coefficients. Integer products are formed in 64 bits so that large
// coordinates cannot overflow.
#include "toolkit/IMGGeometry.h"

#include <cstdlib>
#include <utility>

// Euclid's algorithm: (84, 36) becomes (36, 12), then (12, 0). The result is 0 only for (0, 0),
// which imgGetLineEquation relies on to recognise equal points.
uint32_t imgGcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Works in place on a row-major n x n matrix: m is overwritten and the solution replaces rhs. The
// return value is 0 even when a column has no pivot.
int imgSolveLinearSystem(double *m, double *rhs, int n) {
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) {
    int k = i;
    while (k < n && m[k * n + i] == 0.0) ++k;  // NaN compares unequal, so it counts as a pivot
    if (k == n) continue;
    if (k != i) {
      for (int c = 0; c < n; ++c) std::swap(m[i * n + c], m[k * n + c]);
      std::swap(rhs[i], rhs[k]);
    }
    double p = m[i * n + i];
    for (int l = 0; l < n; ++l) {
      if (l == i) continue;
      double d = m[l * n + i];
      if (d == 0.0) continue;
      double f = d / p;
      for (int c = i + 1; c < n; ++c) m[l * n + c] -= f * m[i * n + c];
      rhs[l] -= f * rhs[i];
      m[l * n + i] = 0.0;
    }
  }
  // A column that had no pivot still has 0 on its diagonal, so its rhs entry stays undivided.
  for (int j = 0; j < n; ++j) {
    if (m[j * n + j] != 0.0) rhs[j] /= m[j * n + j];
  }
  return 0;
}

void imgGetLineEquation(int x1, int y1, int x2, int y2, imgLineEquation *out) {
  int64_t dy = int64_t(y1) - y2, dx = int64_t(x2) - x1;
  uint32_t g = imgGcd(uint32_t(std::llabs(dy)), uint32_t(std::llabs(dx)));
  if (g == 0) {
    // Two equal points define no line; report the empty equation instead of dividing by zero.
    *out = imgLineEquation{0, 0, 0, 1};
    return;
  }
  // For (0, 0) to (4, 2), dy = -2, dx = 4 and g = 2 give a = -1, b = 2, c = 0.
  int64_t a = dy / int64_t(g), b = dx / int64_t(g);
  out->a = int32_t(a);
  out->b = int32_t(b);
  out->c = int32_t(-a * x1 - b * y1);
  out->steep = std::llabs(a) >= std::llabs(b) ? 1 : 0;
}

// Returns -1 strictly inside, 0 on the boundary and 1 outside. Inside, the three cross products
// share a sign, whichever way round the corners run.
int imgPointInTriangle(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3) {
  auto cross = [](int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
    return (ax - px) * (by - ay) - (ay - py) * (bx - ax);
  };
  int64_t d[3] = {cross(x1, y1, x2, y2, x0, y0), cross(x2, y2, x3, y3, x0, y0), cross(x3, y3, x1, y1, x0, y0)};
  bool pos = false, neg = false, zero = false;
  for (int64_t v : d) {
    if (v > 0) pos = true;
    else if (v < 0) neg = true;
    else zero = true;
  }
  // Mixed signs must be tested before zero: with corners (0, 0), (10, 0), (0, 10) the point (20,
  // 0) gives 0, -100 and 200, on an edge's line yet outside.
  if (pos && neg) return 1;
  if (zero) return 0;
  return -1;
}

int imgFitParabola(int x0, int y0, int x1, int y1, int x2, int y2, double *p, double *q, double *r) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  double m[9], rhs[3];
  for (int k = 0; k < 3; ++k) {
    m[k * 3 + 0] = double(int64_t(xs[k]) * xs[k]);
    m[k * 3 + 1] = xs[k];
    m[k * 3 + 2] = 1.0;
    rhs[k] = ys[k];
  }
  imgSolveLinearSystem(m, rhs, 3);
  *p = rhs[0];
  *q = rhs[1];
  *r = rhs[2];
  return 0;
}

int imgGetPerspectiveCoefficients(const imgQuad &from, const imgQuad &to, imgPerspectiveCoefficients *out) {
  double m[64] = {}, rhs[8];
  for (int k = 0; k < 4; ++k) {
    const int64_t x = from.corner[k].x, y = from.corner[k].y;
    const int64_t X = to.corner[k].x, Y = to.corner[k].y;
    double *row = m + k * 8;
    row[0] = double(x);
    row[1] = double(y);
    row[2] = 1.0;
    // Multiplying X = (c0 x + c1 y + c2) / (c6 x + c7 y + 1) by its denominator makes it linear in
    // the coefficients; the terms with X move to the left.
    row[6] = double(-x * X);
    row[7] = double(-y * X);
    rhs[k] = double(X);
    row = m + (k + 4) * 8;
    row[3] = double(x);
    row[4] = double(y);
    row[5] = 1.0;
    row[6] = double(-x * Y);
    row[7] = double(-y * Y);
    rhs[k + 4] = double(Y);
  }
  imgSolveLinearSystem(m, rhs, 8);
  for (int i = 0; i < 8; ++i) out->c[i] = rhs[i];
  out->c[8] = 1.0;
  return 0;
}
