// Geometric measures and tests between strokes, and the ranged line fit.
#include <cstdlib>

#include "core/PMDebug.h"
#include "orientation/AOStrokeOps.h"

namespace {

// Measures strokes against each other and fits lines to their points, mostly without keeping or
// changing anything. PointCount and LastIndex bound the point indices taken from a stroke's count,
// and SquaredCosine carries both direction tests, which therefore ignore which way a stroke was
// drawn. Corner serves the two strokeAnalysis entry points. MarkStrokeTail is the exception that
// writes to an image plane, and results returned through pointers are mostly left alone on
// failure, except by the line fit.
int32_t PointCount(const AOStroke &s) {
  return s.count < 0 ? 0 : (s.count > AO_STROKE_POINTS ? AO_STROKE_POINTS : s.count);
}

// Index of the last point, 0 for an empty stroke (a set's records hold one at least).
int32_t LastIndex(const AOStroke &s) { return PointCount(s) > 0 ? PointCount(s) - 1 : 0; }

// Squared cosine of the angle between u and v; -1 for a null vector.
double SquaredCosine(int64_t ur, int64_t uc, int64_t vr, int64_t vc) {
  const int64_t uu = ur * ur + uc * uc, vv = vr * vr + vc * vc;
  if (uu == 0 || vv == 0) return -1;
  const int64_t dot = ur * vr + uc * vc;
  // Squaring avoids a root but drops the sign, so opposite vectors give 1 like equal ones. Vectors
  // (1,0) and (1,1) give 1 / (1 * 2) = 0.5, which is 45 degrees.
  return double(dot * dot) / (double(uu) * double(vv));
}

int32_t Corner(const AOStroke *stroke, int32_t *corner, int32_t start, const char *name) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, name);
  const AOStroke &s = *stroke;
  const int32_t n = PointCount(s);
  int32_t found = 0;
  if (start >= 0 && start < n) {
    const int32_t r0 = s.list_x[start], c0 = s.list_y[start], rl = s.list_x[n - 1], cl = s.list_y[n - 1];
    int32_t best = 0, at = -1;
    for (int32_t i = start + 1; i <= n - 2; ++i) {
      const int32_t ri = s.list_x[i], ci = s.list_y[i];
      // Twice the area of the triangle with the chord from start to the last point. The base is
      // the same for all points, so the largest area is the farthest point: chord (0,0)-(10,0) and
      // point (5,4) give 40.
      int32_t d = std::abs((r0 - ri) * (cl - ci) - (rl - ri) * (c0 - ci));
      // Points on the edge of the stroke's box gain a fifth in whole numbers: 40 becomes 48, while
      // 4 stays 4.
      if (ri == s.max_x || ri == s.min_x || ci == s.max_y || ci == s.min_y) d += d / 5;
      if (d > best) best = d, at = i;
    }
    // On a straight stroke, or without a point between start and the end, best stays 0 and *corner
    // keeps its old value.
    if (best > 0) {
      *corner = at;
      found = 1;
    }
  }
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, name);
  return found;
}

}  // namespace

int32_t strokeAnalysis(const AOStroke *stroke, int32_t *corner) { return Corner(stroke, corner, 0, "strokeAnalysis"); }

int32_t strokeAnalysisEx(const AOStroke *stroke, int32_t *corner, int32_t start) {
  return Corner(stroke, corner, start, "strokeAnalysisEx");
}

int32_t DoubleTriangleArea(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  return std::abs((x1 - x3) * (y2 - y3) - (x2 - x3) * (y1 - y3));
}

int32_t FirstCheckConnectOri(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                             int32_t y4, double threshold) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "FirstCheckConnectOri");
  const double c = SquaredCosine(int64_t(x2) - x1, int64_t(y2) - y1, int64_t(x4) - x3, int64_t(y4) - y3);
  // The threshold applies to the squared cosine. The check c >= 0 rejects null vectors even under
  // a negative threshold.
  const int32_t result = c >= 0 && c >= threshold ? 1 : 0;
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "FirstCheckConnectOri");
  return result;
}

int32_t IsParallelStroke(const AOStroke *a, const AOStroke *b) {
  const int32_t la = LastIndex(*a), lb = LastIndex(*b);
  const double c = SquaredCosine(int64_t(a->list_x[0]) - a->list_x[la], int64_t(a->list_y[0]) - a->list_y[la],
                                 int64_t(b->list_x[0]) - b->list_x[lb], int64_t(b->list_y[0]) - b->list_y[lb]);
  // Roughly 33 degrees at most: directions (10,0) and (10,6) give 0.735 and pass, (10,0) and
  // (10,7) give 0.671 and fail. A one-point stroke has a null vector and is never parallel.
  return c > 0.7 ? 1 : 0;
}

int32_t CheckOverlap(const AOStroke *a, const AOStroke *b) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "CheckOverlap");
  // Limits are inclusive, so boxes that share just one edge row or column overlap.
  const int32_t r = a->min_x <= b->max_x && b->min_x <= a->max_x && a->min_y <= b->max_y && b->min_y <= a->max_y;
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "CheckOverlap");
  return r;
}

const AOStroke *LongestFallingStrokeSet(const AOStroke *a, int32_t countA, const AOStroke *b, int32_t countB) {
  int32_t m = 0;
  for (int32_t i = 0; i < countA; ++i)
    if (a[i].ori > 3 && a[i].count > m) m = a[i].count;
  // Without a stroke of ori above 3 in a, b is returned unexamined; otherwise b needs a strictly
  // longer one, and a tie keeps a.
  if (m == 0) return b;
  for (int32_t i = 0; i < countB; ++i)
    if (b[i].ori > 3 && b[i].count > m) return b;
  return a;
}

int32_t MarkStrokeTail(const uint8_t *image, uint8_t *mask, const AOStroke *stroke, int32_t /*unused1*/,
                       int32_t /*unused2*/, int32_t stride, int32_t *position) {
  const AOStroke &s = *stroke;
  const int32_t n = PointCount(s), p = *position;
  if (p < 3 || p > n - 2) return 0;
  const int32_t end = p + 2 < n - 2 ? p + 2 : n - 2;
  auto at = [&](int32_t i) { return int64_t(s.list_x[i]) * stride + s.list_y[i]; };
  // The point two before p is the reference. For p = 10, points 9 to 12 are searched for the first
  // that differs from point 8 in being 255 or not; a change at 11 gives k = 3 and moves *position
  // to 11.
  const int32_t first = image[at(p - 2)] != 255;
  int32_t k = -1;
  for (int32_t i = p - 1; i <= end; ++i)
    if ((image[at(i)] != 255) != first) {
      k = i - (p - 2);
      break;
    }
  if (k < 0) return 0;
  *position = p - 2 + k;
  // The tail is masked from the change through the last point, although the search itself stops at
  // n - 2.
  for (int32_t i = *position; i < n; ++i) mask[at(i)] = 255;
  return 2;
}

int32_t VerticalFootCheck(const AOStroke *set, const AOWord *word, int32_t count) {
  const int32_t nA = word->nLeftFallA < 0 ? 0 : (word->nLeftFallA > AO_STROKE_POINTS ? AO_STROKE_POINTS : word->nLeftFallA);
  const int32_t nB = word->nLeftFallB < 0 ? 0 : (word->nLeftFallB > AO_STROKE_POINTS ? AO_STROKE_POINTS : word->nLeftFallB);
  if ((nA == 0 && nB == 0) || count <= 0) return 0;
  if (count > AO_STROKE_SET) count = AO_STROKE_SET;
  auto matches = [&](const AOStroke &S, int32_t t) {
    if (t < 0 || t >= AO_STROKE_SET) return false;
    const int32_t r = S.list_x[0], c = S.list_y[0], tr = set[t].list_x[0], tc = set[t].list_y[0];
    // The listed stroke may start up to two rows below and two columns left of the vertical one:
    // for a vertical start at (10,20), (12,18) matches and (13,18) does not.
    return r <= tr && tr <= r + 2 && c - 2 <= tc && tc <= c;
  };
  for (int32_t i = 0; i < count; ++i) {
    if (set[i].ori != AO_ORI_VERTICAL) continue;
    for (int32_t j = 0; j < nA; ++j)
      if (matches(set[i], word->leftFallA[j])) return -1;
    for (int32_t j = 0; j < nB; ++j)
      if (matches(set[i], word->leftFallB[j])) return -1;
  }
  return 0;
}

int32_t StrokeLineFitRange(const uint8_t *xs, const uint8_t *ys, int32_t first, int32_t last, int32_t step,
                           int32_t n, double *slope, double *intercept) {
  if (first <= last) {
    int64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int64_t k = 0; k <= int64_t(last) - first; ++k) {
      // first and last count points, not bytes; step spaces them in both arrays.
      const int64_t at = (first + k) * step;
      const int64_t x = xs[at], y = ys[at];
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    // n is the divisor throughout and must equal last - first + 1 for a true fit. Points (1,3),
    // (2,5), (3,7) give d = 42 - 36 = 6, slope 12 / 6 = 2 and intercept 1. Equal x values make d
    // zero and lead to the 1000 and 90 result.
    const int64_t d = int64_t(n) * sxx - sx * sx;
    if (d != 0) {
      *slope = double(int64_t(n) * sxy - sx * sy) / double(d);
      *intercept = (double(sy) - double(sx) * *slope) / double(n);
      return 0;
    }
  }
  *slope = 1000;
  *intercept = 0;
  return 90;
}

void AOStrokeNothing() {}

int32_t AOStrokeZero() { return 0; }
