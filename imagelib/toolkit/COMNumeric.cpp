// Comparators, least-squares line fit, centroids and degree trigonometry.
#include "toolkit/COMNumeric.h"

#include <cmath>

#include "core/Pixmend.h"

namespace {

template <class T>
int Ascending(T x, T y) {
  // Subtracting two comparison results gives -1, 0 or 1. Subtracting the values instead would
  // overflow for a pair such as -2147483648 and 1.
  return (y < x) - (x < y);
}

// NaN last, equal to another NaN.
int DoubleOrder(double x, double y, bool descending) {
  const bool nx = std::isnan(x), ny = std::isnan(y);
  // With one NaN the result is 1 or -1, with two it is 0. This is settled before the direction is
  // looked at, so NaN stays last when descending too.
  if (nx || ny) return nx - ny;
  return descending ? Ascending(y, x) : Ascending(x, y);
}

}  // namespace

int CompareByteAsc(const void *a, const void *b) {
  return Ascending(*static_cast<const uint8_t *>(a), *static_cast<const uint8_t *>(b));
}
int CompareByteDesc(const void *a, const void *b) {
  // Swapping the operands reverses the order and still gives 0 for equal values.
  return Ascending(*static_cast<const uint8_t *>(b), *static_cast<const uint8_t *>(a));
}
int CompareInt32Asc(const void *a, const void *b) {
  return Ascending(*static_cast<const int32_t *>(a), *static_cast<const int32_t *>(b));
}
int CompareInt32Desc(const void *a, const void *b) {
  return Ascending(*static_cast<const int32_t *>(b), *static_cast<const int32_t *>(a));
}
int CompareDoubleAsc(const void *a, const void *b) {
  return DoubleOrder(*static_cast<const double *>(a), *static_cast<const double *>(b), false);
}
int CompareDoubleDesc(const void *a, const void *b) {
  // The direction goes in as a flag because swapping the operands, as the integer versions do,
  // would move NaN to the front.
  return DoubleOrder(*static_cast<const double *>(a), *static_cast<const double *>(b), true);
}

namespace {

struct Line {
  double a, b, k, err;  // line a x + b y + k = 0; mean squared residual, pixels squared
};

// The largest coefficient magnitude is brought into (32768, 65536] by a power of two.
double ScaleFactor(double m) {
  // For large m the divisor doubles until m / w fits: 200000 gives w = 4 and a scaled value of
  // 50000. Exactly 65536 needs no division.
  if (m > 65536.0) {
    double w = 2.0;
    while (m > 65536.0 * w) w *= 2.0;
    return 1.0 / w;
  }
  // m is at least 1 here, because each line built by the fit has a or b equal to 1. For m = 5 the
  // loop stops at s = 8192 (40960), since doubling once more would give 81920.
  double s = 1.0;
  while (m * s * 2.0 <= 65536.0) s *= 2.0;
  return s;
}

}  // namespace

int32_t FitLineToPointList(const PMPointNode *first, int32_t *a, int32_t *b, int32_t *k, int32_t type,
                           int64_t *quality) {
  if (type != FIT_LINE_X && type != FIT_LINE_Y && type != FIT_LINE_BEST) return -1;
  if (!first) return -1;
  // Products and sums in 64 bits: page coordinates squared exceed 32 bits.
  int64_t n = 0, sx = 0, sy = 0;
  // Each product is formed exactly in 64 bits and then summed in double, so a long list cannot
  // overflow these sums; they merely round once they pass 2^53.
  double sxy = 0, sxx = 0, syy = 0;
  for (const PMPointNode *p = first; p; p = p->next) {
    const int64_t x = p->x, y = p->y;
    ++n;
    sx += x;
    sy += y;
    sxy += static_cast<double>(x * y);
    sxx += static_cast<double>(x * x);
    syy += static_cast<double>(y * y);
  }
  // A single point has no direction: both denominators below would be 0.
  if (n == 1) return -1;
  const double dn = static_cast<double>(n), dsx = static_cast<double>(sx), dsy = static_cast<double>(sy);

  // Line Y: y regressed on x, a*x + y + k = 0.
  Line lineY{1, 0, -static_cast<double>(first->x), 0};
  // This is n squared times the variance of x, so it is 0 when the points share one x. For x = 5,
  // 5, 5 it is 3 * 75 - 15 * 15 = 0, and lineY keeps its preset x - 5 = 0 with error 0.
  const double dx = dn * sxx - dsx * dsx;
  const bool vertical = dx == 0;
  if (!vertical) {
    // Normal equations for y = m x + c, stored as a = -m and k = -c. The points (0,0), (1,2),
    // (2,4) give dx = 3 * 5 - 9 = 6, a = -(3 * 10 - 3 * 6) / 6 = -2 and k = 0.
    lineY.a = -(dn * sxy - dsx * dsy) / dx;
    lineY.b = 1;
    lineY.k = -(dsy * sxx - sxy * dsx) / dx;
    const double A = lineY.a, K = lineY.k;
    // The mean of (A x + y + K) squared, expanded into the sums already held, so the list is not
    // walked again.
    lineY.err = (A * A * sxx + syy + dn * K * K + 2 * A * sxy + 2 * A * K * dsx + 2 * K * dsy) / dn;
  }
  // Line X: x regressed on y, x + b*y + k = 0.
  Line lineX{0, 1, -static_cast<double>(first->y), 0};
  // The same steps with x and y exchanged; a horizontal list keeps the preset y - y0 = 0.
  const double dy = dn * syy - dsy * dsy;
  const bool horizontal = dy == 0;
  if (!horizontal) {
    lineX.a = 1;
    lineX.b = -(dn * sxy - dsx * dsy) / dy;
    lineX.k = -(dsx * syy - sxy * dsy) / dy;
    const double B = lineX.b, K = lineX.k;
    lineX.err = (sxx + B * B * syy + dn * K * K + 2 * B * sxy + 2 * K * dsx + 2 * B * K * dsy) / dn;
  }

  const Line *chosen;
  if (type == FIT_LINE_X) {
    chosen = &lineX;
  } else if (type == FIT_LINE_Y) {
    chosen = &lineY;
  } else if (vertical) {
    if (horizontal) return -1;  // all points identical
    chosen = &lineY;
  } else if (horizontal) {
    chosen = &lineX;
  } else {
    // Each error is measured along its own regressed axis, y for lineY and x for lineX. A tie goes
    // to lineY.
    chosen = lineY.err > lineX.err ? &lineX : &lineY;
  }

  const double m = std::fmax(std::fabs(chosen->a), std::fmax(std::fabs(chosen->b), std::fabs(chosen->k)));
  const double s = ScaleFactor(m);
  // The cast truncates towards zero; a scaled magnitude of at most 65536 fits the result type.
  if (a) *a = static_cast<int32_t>(chosen->a * s);
  if (b) *b = static_cast<int32_t>(chosen->b * s);
  if (k) *k = static_cast<int32_t>(chosen->k * s);
  if (quality) {
    // Cancellation in the expanded sum can leave a tiny negative error, hence the absolute value.
    // An error of 2.5 gives 87.5, stored as 87.
    const double e = std::fabs(chosen->err);
    *quality = e >= 20 ? 0 : chosen->err == 0 ? 100 : static_cast<int64_t>(100 - 5 * e);
  }
  return 0;
}

int32_t MaxOf3(int32_t a, int32_t b, int32_t c) {
  const int32_t m = a > b ? a : b;
  return m > c ? m : c;
}

int32_t MinOf3(int32_t a, int32_t b, int32_t c) {
  const int32_t m = a < b ? a : b;
  return m < c ? m : c;
}

int32_t GetPointListCentroidInt(const PMPointNode *first, int32_t *cx, int32_t *cy) {
  if (!first || !cx || !cy) return SS_BADVALUE;
  int64_t n = 0, sx = 0, sy = 0;
  // The null check above guarantees at least one node, so n cannot be 0 in the divisions. The
  // integer means truncate towards zero: a sum of -5 over 3 points gives -1.
  for (const PMPointNode *p = first; p; p = p->next, ++n) {
    sx += p->x;
    sy += p->y;
  }
  *cx = static_cast<int32_t>(sx / n);
  *cy = static_cast<int32_t>(sy / n);
  return static_cast<int32_t>(n);
}

int32_t GetPointListCentroid(const PMPointNode *first, double *cx, double *cy) {
  if (!first || !cx || !cy) return SS_BADVALUE;
  int64_t n = 0, sx = 0, sy = 0;
  for (const PMPointNode *p = first; p; p = p->next, ++n) {
    sx += p->x;
    sy += p->y;
  }
  *cx = static_cast<double>(sx) / static_cast<double>(n);
  *cy = static_cast<double>(sy) / static_cast<double>(n);
  return static_cast<int32_t>(n);
}

int32_t GetPointArrayCentroid(const PMPoint *points, int32_t count, double *cx, double *cy) {
  if (!points || !cx || !cy) return SS_BADVALUE;
  // Refuses zero and negative counts before count becomes the divisor.
  if (count < 1) return SS_ILLEGALDATA;
  int64_t sx = 0, sy = 0;
  for (int32_t i = 0; i < count; ++i) {
    sx += points[i].x;
    sy += points[i].y;
  }
  *cx = static_cast<double>(sx) / count;
  *cy = static_cast<double>(sy) / count;
  return count;
}

// Multiply first, then divide: the library's fixed conversion.
static double Radians(double degrees) { return degrees * 0.7853981633974483 / 45; }

// The constant is pi / 4, so 45 degrees maps to pi / 4. At 90 degrees the tangent is huge but
// finite, because pi / 2 has no exact double.
double TanDegree(double degrees) { return std::tan(Radians(degrees)); }
double SinDegree(double degrees) { return std::sin(Radians(degrees)); }
double CosDegree(double degrees) { return std::cos(Radians(degrees)); }
