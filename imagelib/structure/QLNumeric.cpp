// Line fits and small numeric routines.
#include "structure/QLNumeric.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Sums {
  double n = 0, x = 0, y = 0, xy = 0, xx = 0, yy = 0;  // point count; sums of x, y, xy, x^2, y^2 (px)
};

struct Fit {
  double a, b, c;   // the line a x + b y + c = 0, pixels
  double e;         // mean squared residual of the fit, square pixels
  bool degenerate;  // true: the points allow no fit
};

// y on x: a = -slope, b = 1.
Fit fitYOnX(const Sums &s, const ContourPoint &p0) {
  // Zero when all x are equal. The slope is then undefined, and the vertical line x = p0.x is
  // returned, flagged as degenerate.
  const double d = s.n * s.xx - s.x * s.x;
  if (d == 0) return {.a = 1, .b = 0, .c = -double(p0.x), .e = 0, .degenerate = true};
  // For (0,1), (1,3), (2,5): d = 15 - 9 = 6, a = -(39 - 27) / 6 = -2 and c = -(45 - 39) / 6 = -1,
  // which is y = 2x + 1.
  const double a = -(s.n * s.xy - s.x * s.y) / d;
  const double c = -(s.y * s.xx - s.xy * s.x) / d;
  // The mean of (a x + y + c)^2 multiplied out, so the points need no second pass. The residual is
  // measured along y, not at right angles to the line.
  const double e = ((2 * s.xy + a * s.xx) * a + s.yy + (s.n * c + 2 * s.y + 2 * a * s.x) * c) / s.n;
  return {.a = a, .b = 1, .c = c, .e = e, .degenerate = false};
}

// x on y: a = 1, b = -slope.
Fit fitXOnY(const Sums &s, const ContourPoint &p0) {
  // The mirror of fitYOnX: zero when all y are equal, which gives the horizontal line y = p0.y.
  // Here the residual e is measured along x.
  const double d = s.n * s.yy - s.y * s.y;
  if (d == 0) return {.a = 0, .b = 1, .c = -double(p0.y), .e = 0, .degenerate = true};
  const double b = -(s.n * s.xy - s.x * s.y) / d;
  const double c = -(s.x * s.yy - s.xy * s.y) / d;
  const double e = ((2 * s.xy + b * s.yy) * b + s.xx + (s.n * c + 2 * s.x + 2 * b * s.y) * c) / s.n;
  return {.a = 1, .b = b, .c = c, .e = e, .degenerate = false};
}

}  // namespace

int32_t QLFitLine(const ContourPoint *points, int32_t count, double *a, double *b, double *c, int32_t type,
                  int64_t *score) {
  // Tested before the null check, so a null array with fewer than 2 points yields QL_FITREFUSED.
  // The outputs are written only on success, and each of them may be null.
  if (count < 2 || type < 1 || type > 3) return QL_FITREFUSED;
  if (!points) return QL_PARAERROR;
  Sums s;
  int64_t sx = 0, sy = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t x = points[i].x, y = points[i].y;
    sx += x;
    sy += y;
    s.xy += double(x * y);
    s.xx += double(x * x);
    s.yy += double(y * y);
  }
  s.n = count;
  s.x = double(sx);
  s.y = double(sy);
  Fit f;
  if (type == 1) {
    f = fitXOnY(s, points[0]);
  } else if (type == 2) {
    f = fitYOnX(s, points[0]);
  } else {
    const Fit yx = fitYOnX(s, points[0]);
    const Fit xy = fitXOnY(s, points[0]);
    // All x equal: the vertical line passes exactly through the points with e = 0, so it is used
    // despite the flag. If all y are equal too, the points coincide and no direction exists.
    if (yx.degenerate) {
      if (xy.degenerate) return QL_FITREFUSED;
      f = yx;
    } else {
      // When all y are equal, xy is the exact horizontal line and is taken. Otherwise the smaller
      // residual wins, and a tie goes to y on x.
      f = (!xy.degenerate && yx.e <= xy.e) ? yx : xy;
    }
  }
  if (a) *a = f.a;
  if (b) *b = f.b;
  if (c) *c = f.c;
  if (score) {
    // Rounding can leave a tiny negative e, hence fabs. The score is truncated: e = 3.5 gives 100
    // - 17.5 = 82.5, stored as 82.
    const double e = std::fabs(f.e);
    *score = e >= 20 ? 0 : e == 0 ? 100 : int64_t(100 - 5 * e);
  }
  return QL_SUCCESS;
}

// The angle in degrees of the slope -a / b: a = -1, b = 1 gives 45. A vertical line has b = 0 and
// is reported as 90, which avoids the division.
int32_t QLLineAngle(double *angle, double a, double b) {
  if (!angle) return QL_PARAERROR;
  *angle = b == 0 ? 90.0 : std::atan(-a / b) * 57.29577951308232;
  return QL_SUCCESS;
}

int32_t QLIntersectLines(ContourPoint p1, ContourPoint d1, ContourPoint p2, ContourPoint q2, double *out) {
  if (!out) return QL_PARAERROR;
  const int64_t ey = int64_t(p2.y) - q2.y, ex = int64_t(p2.x) - q2.x;
  // Also zero when d1 is the zero vector or p2 equals q2, since neither fixes a direction.
  const int64_t den = int64_t(d1.x) * ey - int64_t(d1.y) * ex;
  if (den == 0) return QL_NODATA;
  const int64_t num = ey * (int64_t(p2.x) - p1.x) + (int64_t(p1.y) - p2.y) * ex;
  // t counts lengths of d1 from p1. For p1 = (0,0), d1 = (1,1), p2 = (0,4), q2 = (4,0): ey = 4, ex
  // = -4, den = 8, num = 16, so t = 2 and the lines meet at (2,2).
  const double t = double(num) / double(den);
  out[0] = p1.x + d1.x * t;
  out[1] = p1.y + d1.y * t;
  return QL_SUCCESS;
}

// Error codes come back through the same return value as the maximum, so only status tells a
// failure from an array whose largest value equals the code.
int32_t QLArrayMax(const int32_t *values, int32_t count, int32_t *status) {
  if (!values || count < 1) {
    if (status) *status = QL_PARAERROR;
    return QL_PARAERROR;
  }
  int32_t m = values[0];
  for (int32_t i = 1; i < count; ++i)
    if (values[i] > m) m = values[i];
  if (status) *status = QL_SUCCESS;
  return m;
}

// Checks the buffer, then leaves the search to QLArrayMax. The capacity must cover 4 bytes per
// value; the product is 64-bit so that a large count cannot overflow. An empty vector is reported
// as QL_NODATA, unlike a null or too small one.
int32_t QLVectorMax(const QLBuffer *v, int32_t *status) {
  int32_t code = QL_SUCCESS;
  if (!v)
    code = QL_PARAERROR;
  else if (v->count < 1)
    code = QL_NODATA;
  else if (!v->data || int64_t(v->count) * 4 > v->capacity)
    code = QL_PARAERROR;
  if (code != QL_SUCCESS) {
    if (status) *status = code;
    return code;
  }
  return QLArrayMax(static_cast<const int32_t *>(v->data), v->count, status);
}

int32_t QLGetPointsRange(const double *pairs, int32_t count, double *minSecond, double *maxSecond, double *minFirst,
                         double *maxFirst) {
  if (count <= 0 || !pairs || !minSecond || !maxSecond || !minFirst || !maxFirst) return QL_PARAERROR;
  // The first pair seeds all four limits, so the loop can start at 1 and no sentinel values are
  // needed.
  double lo1 = pairs[0], hi1 = pairs[0], lo2 = pairs[1], hi2 = pairs[1];
  for (int32_t i = 1; i < count; ++i) {
    const double f = pairs[2 * i], s = pairs[2 * i + 1];
    if (f < lo1) lo1 = f;
    if (f > hi1) hi1 = f;
    if (s < lo2) lo2 = s;
    if (s > hi2) hi2 = s;
  }
  *minSecond = lo2;
  *maxSecond = hi2;
  *minFirst = lo1;
  *maxFirst = hi1;
  return QL_SUCCESS;
}

// Narrows the box from the outside: top row, bottom row, then the columns still undecided. The
// window includes its right and bottom edges, so these must lie below width and height. The box is
// written only when a pixel qualifies.
int32_t QLFindValueBox(const QLImage *image, const QLRect *window, QLRect *box, int32_t value, int32_t kind) {
  if (!image || !window || !box || !image->data) return QL_PARAERROR;
  if (image->bitsPerPixel != 8 || (kind != 1 && kind != 2)) return QL_PARAERROR;
  const QLRect w = *window;
  if (w.left < 0 || w.top < 0 || w.right >= image->width || w.bottom >= image->height || w.left > w.right ||
      w.top > w.bottom || image->bytesPerLine < image->width)
    return QL_PARAERROR;
  // Only the low 8 bits count: a value of 257 searches for 1.
  const uint8_t v = uint8_t(value);
  const bool equal = kind == 1;
  // Comparing the match with equal inverts the test for kind 2.
  auto hit = [&](int32_t x, int32_t y) { return (image->data[int64_t(y) * image->bytesPerLine + x] == v) == equal; };
  // Top row: the first qualifying pixel from the top.
  int32_t top = -1, left = 0, right = 0;
  for (int32_t y = w.top; y <= w.bottom && top < 0; ++y)
    for (int32_t x = w.left; x <= w.right; ++x)
      if (hit(x, y)) {
        top = y;
        left = right = x;
        break;
      }
  if (top < 0) return QL_NOTHING;
  // The top row is known to hold a hit, so the scan from below stops before it; if no lower row
  // qualifies, the box is one row high.
  int32_t bottom = top;
  for (int32_t y = w.bottom; y > top && bottom == top; --y)
    for (int32_t x = w.left; x <= w.right; ++x)
      if (hit(x, y)) {
        bottom = y;
        // This hit already widens the box, which leaves fewer columns for the two scans below.
        if (x < left) left = x;
        if (x > right) right = x;
        break;
      }
  bool found = false;
  // Columns from left onwards need no visit, as left itself holds a hit. The rows are limited to
  // top..bottom because no row outside them qualifies.
  for (int32_t x = w.left; x < left && !found; ++x)
    for (int32_t y = top; y <= bottom; ++y)
      if (hit(x, y)) {
        left = x;
        found = true;
        break;
      }
  found = false;
  for (int32_t x = w.right; x > right && !found; --x)
    for (int32_t y = top; y <= bottom; ++y)
      if (hit(x, y)) {
        right = x;
        found = true;
        break;
      }
  box->left = left;
  box->right = right;
  box->top = top;
  box->bottom = bottom;
  return QL_SUCCESS;
}

int32_t QLEigenvalues2x2(const QLMatrix2x2 *m, double *larger, double *smaller) {
  if (!m || !larger || !smaller || m->b != m->b2) return QL_PARAERROR;
  // Symmetry was checked above, so the radicand is a sum of squares and both eigenvalues are real.
  // For [[2, 1], [1, 2]], r = 2 and the results are 3 and 1.
  const double r = std::sqrt((m->a - m->d) * (m->a - m->d) + 4 * m->b * m->b);
  *larger = (m->a + m->d + r) / 2;
  *smaller = (m->a + m->d - r) / 2;
  return QL_SUCCESS;
}

int32_t QLEigenvectors2x2(const QLMatrix2x2 *m, double l1, double l2, double v1[2], double v2[2]) {
  if (!m || !v1 || !v2 || m->b != m->b2) return QL_PARAERROR;
  // A diagonal matrix has the axes as eigenvectors. v1 gets the axis of the larger diagonal entry
  // whatever l1 and l2 hold, so l1 is expected to be the larger eigenvalue, as QLEigenvalues2x2
  // delivers it.
  if (m->b == 0) {
    const bool xFirst = m->a >= m->d;
    v1[0] = xFirst ? 1 : 0;
    v1[1] = xFirst ? 0 : 1;
    v2[0] = xFirst ? 0 : 1;
    v2[1] = xFirst ? 1 : 0;
    return QL_SUCCESS;
  }
  const double l[2] = {l1, l2};
  double *v[2] = {v1, v2};
  for (int i = 0; i < 2; ++i) {
    // (b, l - a) solves the first row of (M - l I) v = 0. Because b is not 0 here, n is not 0
    // either. For [[2, 1], [1, 2]] and l = 3 it is (1, 1), scaled to unit length.
    const double x = m->b, y = l[i] - m->a, n = std::hypot(x, y);
    v[i][0] = x / n;
    v[i][1] = y / n;
  }
  return QL_SUCCESS;
}

// Counts bytes from low to high, both included. The histogram is not cleared, so repeated calls
// accumulate and the caller must zero it first. Rows are read without gaps between them.
int32_t QLHistogramRange(const uint8_t *block, int32_t width, int32_t height, uint32_t *hist, int32_t low,
                         int32_t high) {
  if (!block || !hist || width < 0 || height < 0) return QL_PARAERROR;
  const int64_t n = int64_t(width) * height;
  for (int64_t i = 0; i < n; ++i)
    if (block[i] >= low && block[i] <= high) ++hist[block[i]];
  return QL_SUCCESS;
}

// Any byte value may occur, so hist needs 256 bins; the counts are added to what it already holds.
int32_t QLHistogramCount(const uint8_t *block, int32_t width, int32_t height, uint32_t *hist, int64_t *counted) {
  if (!block || !hist || width < 0 || height < 0) return QL_PARAERROR;
  const int64_t n = int64_t(width) * height;
  for (int64_t i = 0; i < n; ++i) ++hist[block[i]];
  if (counted) *counted = n;
  return QL_SUCCESS;
}

// The mask has the block's layout, one byte per pixel, and only pixels whose mask byte equals key
// are counted.
int32_t QLHistogramMasked(const uint8_t *block, const uint8_t *mask, int32_t width, int32_t height, uint8_t key,
                          uint32_t *hist, int64_t *counted) {
  if (!block || !mask || !hist || width < 0 || height < 0) return QL_PARAERROR;
  const int64_t n = int64_t(width) * height;
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i)
    if (mask[i] == key) {
      ++hist[block[i]];
      ++k;
    }
  if (counted) *counted = k;
  return QL_SUCCESS;
}

// Moves t to the midpoint of the means below it and from it upwards until it stays put. With 8
// bins and 10 counts each at 1 and 5, t goes from 4 to (1 + 5) / 2 = 3 and stays. The limit of 15
// moves ends the loop even if t never settles.
int32_t QLIntermeansThreshold(const uint32_t *hist, int32_t bins) {
  if (!hist || bins < 2) return QL_PARAERROR;
  int32_t t = bins / 2;
  for (int moves = 0; moves < 15; ++moves) {
    double s0 = 0, n0 = 0, s1 = 0, n1 = 0;
    for (int32_t i = 0; i < bins; ++i) {
      if (i < t) {
        s0 += double(i) * hist[i];
        n0 += hist[i];
      } else {
        s1 += double(i) * hist[i];
        n1 += hist[i];
      }
    }
    // Means are rounded up, and an empty side counts as 0, which avoids dividing by zero. An empty
    // histogram therefore ends at 0.
    const int64_t m0 = n0 > 0 ? int64_t(std::ceil(s0 / n0)) : 0;
    const int64_t m1 = n1 > 0 ? int64_t(std::ceil(s1 / n1)) : 0;
    const int32_t next = int32_t((m0 + m1) / 2);
    if (next == t) break;
    t = next;
  }
  return t;
}

int32_t QLStub() { return QL_SUCCESS; }

// Changes both buffers: second is left inverted, and first gets the sum capped at 255. With first
// 100 and second 50, second becomes 205 and first 255.
int32_t QLInvertAdd(uint8_t *first, uint8_t *second, int32_t count) {
  if (!first || !second || count < 0) return QL_PARAERROR;
  for (int32_t i = 0; i < count; ++i) {
    second[i] = uint8_t(~second[i]);
    const int s = first[i] + second[i];
    first[i] = uint8_t(s > 255 ? 255 : s);
  }
  return QL_SUCCESS;
}

// Keeps a byte of first only if it differs by more than threshold, and sets the others to 255. At
// threshold 10, 100 against 115 stays and is counted, while 100 against 110 becomes 255. Only kept
// bytes enter hist, which is not cleared here.
int32_t QLDifferenceMask(uint8_t *first, const uint8_t *second, int32_t count, int32_t threshold, uint32_t *hist) {
  if (!first || !second || !hist || count < 0) return QL_PARAERROR;
  for (int32_t i = 0; i < count; ++i) {
    if (std::abs(int(first[i]) - int(second[i])) > threshold)
      ++hist[first[i]];
    else
      first[i] = 255;
  }
  return QL_SUCCESS;
}

int32_t QLReplaceByte(uint8_t *buffer, int32_t count, uint8_t from, uint8_t to, int32_t mode) {
  if (mode != 1 || !buffer || count < 0) return QL_PARAERROR;
  for (int32_t i = 0; i < count; ++i)
    if (buffer[i] == from) buffer[i] = to;
  return QL_SUCCESS;
}

int32_t QLResampleToInt(const double *src, int32_t m, int32_t *dst, int32_t n, double factor, int32_t largest) {
  if (!src || !dst || m <= 0 || n <= 0) return QL_PARAERROR;
  // The source position is e + r / n, kept in whole numbers so that no rounding error builds up; e
  // stays below m for all n outputs.
  int64_t e = 0, r = 0, top = 0;
  std::vector<int64_t> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const int64_t here = int64_t(src[e] * factor);
    const int64_t next = r ? int64_t(src[(e + 1) % m] * factor) : 0;
    // Interpolated values are n times too large, which the division by top cancels. For src {10,
    // 20}, n = 4, factor 1 and largest 100, v is 40, 60, 80, 60 and dst 50, 75, 100, 75; the last
    // one blends back to src[0].
    v[size_t(i)] = m == n ? here : (n - r) * here + r * next;
    top = std::max(top, v[size_t(i)]);
    r += m;
    e += r / n;
    r %= n;
  }
  // top starts at 0, so with no positive value there is nothing to scale by and v is stored as it
  // is.
  for (int32_t i = 0; i < n; ++i) dst[i] = int32_t(top ? v[size_t(i)] * largest / top : v[size_t(i)]);
  return QL_SUCCESS;
}

namespace {
int64_t sumBins(const uint32_t *hist, int32_t lo, int32_t hi) {
  int64_t s = 0;
  for (int32_t i = lo; i <= hi; ++i) s += hist[i];
  return s;
}
}  // namespace

int32_t QLHistogramLevelRange(const uint32_t *hist, int32_t bins, int32_t p, int64_t total, int32_t *level,
                              int32_t *first, int32_t *last) {
  if (!hist || bins < 1 || !first || !last || p < 0 || p > 100) return QL_PARAERROR;
  if (total <= 0) total = sumBins(hist, 0, bins - 1);
  // For bins {1, 4, 2} and p = 20, the target is 7 * 80 / 100 = 5. Level 1 adds 3 and level 2 adds
  // 2, so k stops at 2 and the range is bins 1 to 2.
  const int64_t target = total * (100 - p) / 100;
  uint32_t highest = 0;
  for (int32_t i = 0; i < bins; ++i) highest = std::max(highest, hist[i]);
  int64_t area = 0;
  uint32_t k = 0;
  // The bound by highest ends the loop when the caller's total is larger than the bins can supply.
  while (area < target && k < highest) {
    ++k;
    for (int32_t i = 0; i < bins; ++i) area += hist[i] >= k;
  }
  *first = *last = -1;
  for (int32_t i = 0; i < bins; ++i)
    if (hist[i] >= k && hist[i] > 0) {
      if (*first < 0) *first = i;
      *last = i;
    }
  if (level) *level = int32_t(k);
  return *first < 0 ? QL_NOTHING : QL_SUCCESS;
}

int32_t QLHistogramWiden(const uint32_t *hist, int32_t bins, int32_t p, int64_t total, int32_t *low, int32_t *high) {
  if (!hist || bins < 1 || !low || !high || p < 0 || p > 100) return QL_PARAERROR;
  if (total <= 0) total = sumBins(hist, 0, bins - 1);
  // Forces the start range into the histogram and hi to at least lo. The caller's values change
  // only on success.
  int32_t lo = std::max(0, std::min(*low, bins - 1)), hi = std::max(lo, std::min(*high, bins - 1));
  if (sumBins(hist, lo, hi) * 100 > total * p) return QL_NOTHING;
  // With ten bins of 10, p = 20 and a start of 5..5, the range grows through 4..6, 3..7 and 2..8
  // to 1..9, which holds 90 of the 80 needed. At one end of the histogram only the other side
  // still grows.
  while (sumBins(hist, lo, hi) * 100 < total * (100 - p) && (lo > 0 || hi < bins - 1)) {
    if (lo > 0) --lo;
    if (hi < bins - 1) ++hi;
  }
  *low = lo;
  *high = hi;
  return QL_SUCCESS;
}

// Finding no pair is still QL_SUCCESS: *found is then 0, and *first and *second keep their old
// values.
int32_t QLTwoPeaks(const uint32_t *hist, int64_t a, int32_t *first, int32_t *second, int32_t *found) {
  if (!hist || !first || !second || !found) return QL_PARAERROR;
  *found = 0;
  int32_t hits = 0, at = -1;
  for (int32_t i = 0; i < 256; i += 32)
    if (int64_t(hist[i]) > a / 4 + 1) {
      if (at < 0) at = i;
      ++hits;
    }
  if (hits != 2 || at + 32 > 255) return QL_SUCCESS;
  const bool weakerFirst = hist[at] <= hist[at + 32];
  *first = weakerFirst ? at : at + 32;
  *second = weakerFirst ? at + 32 : at;
  *found = 1;
  return QL_SUCCESS;
}

int32_t QLCountPeaks(const uint32_t *hist, int64_t a, int32_t *above, int32_t *nonEmpty) {
  if (!hist || !above || !nonEmpty) return QL_PARAERROR;
  uint32_t highest = 0;
  for (int32_t i = 0; i < 256; i += 8) highest = std::max(highest, hist[i]);
  // With highest = 5000 and a = 20000 the candidates are 50, 10 and 20, so a bin must exceed 50.
  // The fixed 10 keeps sparse histograms from showing peaks.
  const int64_t limit = std::max<int64_t>({highest / 100, 10, a / 1000});
  *above = *nonEmpty = 0;
  for (int32_t i = 0; i < 256; i += 8) {
    *above += int64_t(hist[i]) > limit;
    *nonEmpty += hist[i] > 0;
  }
  return QL_SUCCESS;
}

int32_t QLMainPeaks(const uint32_t *hist, int32_t *count, int32_t *first, int32_t *second) {
  if (!hist || !count || !first || !second) return QL_PARAERROR;
  int32_t p1 = 0;
  for (int32_t i = 8; i < 256; i += 8)
    if (hist[i] > hist[p1]) p1 = i;
  int32_t p2 = -1;
  for (int32_t i = 0; i < 256; i += 8)
    if (std::abs(i - p1) >= 24 && (p2 < 0 || hist[i] > hist[p2])) p2 = i;
  *first = p1;
  *second = p2;
  *count = (p2 >= 0 && hist[p2] > 0 && uint64_t(hist[p1]) < 20ull * hist[p2]) ? 2 : 1;
  return QL_SUCCESS;
}

// For 25 mm at 300 dpi, d = 75000 / 254 = 295. At 30 degrees x dominates: the slope is 5773, so x
// moves by 295 and y by 295 * 5773 / 10000 = 170.
int32_t QLMovePoint(ContourPoint *p, int32_t mm, int32_t dpi, int32_t angle) {
  if (!p) return QL_PARAERROR;
  const int64_t d = int64_t(mm) * 10 * dpi / 254;
  const double rad = (angle % 360000) / 1000.0 * 0.017453292519943295;
  const double c = std::cos(rad), s = std::sin(rad);
  // Dividing by the larger component keeps the slope within 10000 either way and the divisor away
  // from 0, even for vertical moves. The sign of that component sets the direction of the step.
  if (std::fabs(c) >= std::fabs(s)) {
    const int64_t slope = int64_t(s / c * 10000);  // dy per dx
    const int64_t dx = c >= 0 ? d : -d;
    p->x = int32_t(p->x + dx);
    p->y = int32_t(p->y + dx * slope / 10000);
  } else {
    const int64_t slope = int64_t(c / s * 10000);  // dx per dy
    const int64_t dy = s >= 0 ? d : -d;
    p->y = int32_t(p->y + dy);
    p->x = int32_t(p->x + dy * slope / 10000);
  }
  return QL_SUCCESS;
}
