// Checks of a shape match at the aligned start point: the polar-angle profile
// against the template's, and the width-to-height ratio of the turned contour.
#include <cmath>
#include <cstring>

#include "structure/QLImageProcess.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"
#include "structure/QLShape.h"
#include "orientation/AOShape.h"

namespace {

// Decides whether an outline really fits a template once a start point has been chosen. The
// profile check walks the outline from that point, records the angle around the centroid without
// jumps, shifts and resamples it to 64 bytes and compares them with the template; the aspect check
// turns the outline and measures its box. Both allow for a start point that is a few places off
// and return 1 on the first fit. An integer version of the profile and a test of two-part objects
// complete the set.
QL_OWNER_KEY(kProfileKey);
// Each check releases its working memory by key on the way out, so the two use different keys.
QL_OWNER_KEY(kAspectKey);
constexpr double kPi = 3.141592653589793, k2Pi = 6.283185307179586;

// Works only while both point types have the same memory layout.
const PMPoint *asPoints(const ContourPoint *p) { return reinterpret_cast<const PMPoint *>(p); }

// Angle in radians, clockwise on the page from the direction given by s and c; with s = 0 and c =
// 1 that is straight up. A point to the right gives pi/2 and one to the left 3pi/2. A point on the
// centre has no direction and counts as 0.
double polarAngle(double dx, double dy, double s, double c) {
  const double r = std::sqrt(dx * dx + dy * dy);
  if (r == 0) return 0;
  double t = std::acos(std::fmax(-1.0, std::fmin(1.0, -(s * dx + c * dy) / r)));
  if (dy * s > dx * c) t = k2Pi - t;
  return t;
}

// Room for n elements of size bytes: tracked under the owner, else a plain zero-filled block.
int32_t makeRoom(QLVector *v, int64_t n, int32_t size) {
  // Capacity is a 32-bit byte count, so a larger request has to be refused before the casts below.
  if (n * size > INT32_MAX) return QL_LOWMEMORY;
  // A block that is large enough is kept with its old contents; callers overwrite the elements
  // they count.
  if (v->data && v->capacity >= n * size) return QL_SUCCESS;
  const uint32_t bytes = n > 0 ? uint32_t(n * size) : 1u;
  void *p = v->mode == QL_MODE_TRACKED
                ? QLAllocate(kAOShapePool, v->data, bytes, QL_ALLOC_ZERO, v->owner, __LINE__, __FILE__)
                : QLAllocate(kAOShapePool, v->data, bytes, QL_ALLOC_ZERO, QL_KEY_UNTRACKED);
  // On failure the vector still holds its old pointer and capacity.
  if (!p) return QL_LOWMEMORY;
  v->data = p;
  v->capacity = int32_t(bytes);
  return QL_SUCCESS;
}

// Each sign has its own range and scale. With 4pi mapped to 127, a value of pi gives 31.75 and is
// rounded to 32.
int32_t quantize(double v, double pr, double ps, double nr, double ns, bool positive) {
  return positive ? int32_t(ps * v / pr + 0.5) : int32_t(ns * v / nr + 0.5);
}

}  // namespace

// Element 0 belongs to point l and is 0 or pi, depending on startSide. Each further element adds
// the step from the previous point, so the values run on past a full turn; a clockwise walk round
// the centre ends about 2pi above its start.
int32_t AOShapePolarProfile(const ContourPoint *points, int32_t n, QLCentroid *centroid, QLVector *profile, int32_t l,
                            int32_t startSide, double rot) {
  if (n < 0 || !points || !centroid || !profile) return QL_PARAERROR;
  if (n == 0) return QL_NOTHING;
  if (l < 0 || l >= n) return QL_PARAERROR;
  // The caller's centroid is filled in here and can be reused by later calls.
  if (!centroid->valid) {
    if (!centroid->scale) centroid->scale = 128;
    QLGetCentroid(points, n, centroid);
  }
  if (makeRoom(profile, n, 8) != QL_SUCCESS) return QL_LOWMEMORY;
  profile->count = n;
  double *out = static_cast<double *>(profile->data);
  const double s = std::sin(rot * QL_DEG_TO_RAD), c = std::cos(rot * QL_DEG_TO_RAD);
  const double cx = centroid->x, cy = centroid->y;
  double prev = polarAngle(points[l].x - cx, points[l].y - cy, s, c);
  if (prev >= 7 * kPi / 4) prev -= k2Pi;
  double b = startSide == 1 ? 0 : kPi;
  out[0] = b;
  int32_t o = 1;
  for (int32_t step = 1; step < n; ++step) {
    const int32_t j = (l + step) % n;
    const double t = polarAngle(points[j].x - cx, points[j].y - cy, s, c);
    // Brings the step into half a turn either way: going from 6.2 to 0.1 is counted as +0.18, not
    // -6.1.
    double d = t - prev;
    if (t > prev + kPi) d -= k2Pi;
    if (t + kPi < prev) d += k2Pi;
    b += d;
    out[o++] = b;
    prev = t;
  }
  return QL_SUCCESS;
}

// Rebuilds the profile as if the walk had begun k points later, without reading the outline again.
// The part from k on is moved so that it begins at A[0]; the part before k goes to the end. For 0,
// 0.5, 1.5, 3, 4.5, 6 and k = 2 the result is 0, 1.5, 3, 4.5, 4.78, 5.28.
int32_t AOShapeShiftProfile(const QLVector *profile, int32_t k, QLVector *shifted) {
  if (!shifted || !profile || !profile->data) return QL_PARAERROR;
  const int32_t n = profile->count;
  if (n <= 0 || k < 0 || k >= n) return QL_PARAERROR;
  if (makeRoom(shifted, n, 8) != QL_SUCCESS) return QL_LOWMEMORY;
  shifted->count = n;
  const double *A = static_cast<const double *>(profile->data);
  double *B = static_cast<double *>(shifted->data);
  const double a = A[0], z = A[n - 1], delta = a - A[k], q = kPi / 4;
  double w = delta;
  // The moved part needs whole turns added or taken off, or the profile would jump where its old
  // end meets its old start. Ends within pi/4 of each other need none; otherwise one turn is
  // tried, then two.
  if (a > z + q) {
    if (z + q > a - k2Pi)
      w = delta - k2Pi;
    else if (z + q > a - 2 * k2Pi)
      w = delta - 2 * k2Pi;
  } else if (z > a + q) {
    if (a + q > z - k2Pi)
      w = delta + k2Pi;
    else if (a + q > z - 2 * k2Pi)
      w = delta + 2 * k2Pi;
  }
  const double first = a;
  for (int32_t i = 1; i < n - k; ++i) B[i] = A[k + i] + delta;
  for (int32_t j = 0; j < k; ++j) B[n - k + j] = A[j] + w;
  B[0] = first;
  return QL_SUCCESS;
}

// Samples the closed profile at count even positions by linear interpolation. When the lengths are
// equal the values are only quantised, and the sign is then chosen per value instead of from the
// first one.
int32_t AOShapeResampleProfile(int8_t *out, int32_t count, double pr, double ps, double nr, double ns,
                               const QLVector *profile) {
  if (!profile || !out || count == 0 || !profile->data || profile->count <= 0 || count < 0) return QL_PARAERROR;
  const double *f = static_cast<const double *>(profile->data);
  const int32_t n = profile->count, N = count;
  if (n == N) {
    for (int32_t i = 0; i < N; ++i) out[i] = int8_t(quantize(f[i], pr, ps, nr, ns, f[i] >= 0));
    return QL_SUCCESS;
  }
  const bool positive = f[0] >= 0;
  for (int32_t i = 0; i < N; ++i) {
    const int64_t pos = int64_t(i) * n;
    // The whole part selects the point and the remainder weighs the next one. For 32 points and 64
    // samples, i = 3 gives h = 1 and m = 32, halfway between points 1 and 2. The last point
    // interpolates towards f[0].
    const int32_t h = int32_t(pos / N), m = int32_t(pos % N);
    const double a = f[h], b = f[h + 1 < n ? h + 1 : 0], delta = a - b;
    double v;
    if (delta >= -7 * kPi / 4 && delta <= 7 * kPi / 4) {
      v = ((N - m) * a + m * b) / N;
    } else if (delta > 0) {
      // A drop of more than 7pi/4 is taken for a turn, not a real step, as at the closing gap of a
      // clockwise profile. The lower end is lifted by 2pi, or by 4pi for the larger drops, before
      // interpolating.
      v = ((N - m) * a + m * (b + (delta < 15 * kPi / 4 ? k2Pi : 2 * k2Pi))) / N;
      if (v >= 2 * k2Pi) v -= 2 * k2Pi;
    } else {
      v = ((N - m) * a + m * b - (delta > -15 * kPi / 4 ? k2Pi : 2 * k2Pi)) / N;
      if (v < -2 * k2Pi) v += 2 * k2Pi;
    }
    out[i] = int8_t(quantize(v, pr, ps, nr, ns, positive));
  }
  return QL_SUCCESS;
}

// Runs up to 21 comparisons, three centres by seven start shifts, and accepts at the first that
// fits.
int32_t AOShapeCheckProfile(const ContourPoint *points, int32_t n, QLCentroid *centroid, int32_t l,
                            const AOShapeTemplate *t) {
  if (!points || n <= 0 || !centroid || !t || l < 0 || l >= n) return 0;
  const int32_t T = t->PolarLimit, T2 = T / 2;
  if (!centroid->valid) {
    if (!centroid->scale) centroid->scale = 128;
    if (QLGetCentroid(points, n, centroid) != QL_SUCCESS) return 0;
  }
  const QLVector empty{.data = nullptr, .capacity = 0, .count = 0, .owner = kProfileKey, .mode = QL_MODE_TRACKED};
  QLVector A = empty, B = empty;
  const double cx = centroid->x, cy = centroid->y;
  for (int32_t attempt = 0; attempt < 3; ++attempt) {
    // Works on a copy, so the caller's centroid stays put while later attempts move the centre.
    QLCentroid centre = *centroid;
    if (attempt > 0) {
      const double dx = points[l].x - cx, dy = points[l].y - cy;
      if (dx == 0 && dy == 0) return QLFreeOwnerAndReturn(kAOShapePool, 0, kProfileKey);
      const double sign = attempt == 1 ? -1 : 1;
      // The second and third attempts slide the centre along the line through the start point,
      // first by -1 and then by +1 on the longer axis. Dividing by the longer component also keeps
      // the divisor from being zero.
      if (std::fabs(dx) >= std::fabs(dy))
        centre.x = cx + sign, centre.y = cy + sign * dy / dx;
      else
        centre.x = cx + sign * dx / dy, centre.y = cy + sign;
    }
    if (AOShapePolarProfile(points, n, &centre, &A, l, t->StartSide, 0) != QL_SUCCESS)
      return QLFreeOwnerAndReturn(kAOShapePool, 0, kProfileKey);
    for (int32_t s = 0; s < 7; ++s) {
      // The four added turns keep the dividend positive even for one point. With 128 points, k
      // runs 125, 126, 127, 0, 1, 2, 3.
      const int32_t k = int32_t((int64_t(n) * 4 - 3 + s) % n);  // l - 3 .. l + 3 in A's own indexing
      int8_t q[64];
      if (AOShapeShiftProfile(&A, k, &B) != QL_SUCCESS ||
          AOShapeResampleProfile(q, 64, 2 * k2Pi, 127, 2 * k2Pi, 127, &B) != QL_SUCCESS)
        return QLFreeOwnerAndReturn(kAOShapePool, 0, kProfileKey);
      int64_t E[4] = {};
      for (int32_t j = 0; j < 64; ++j) {
        const int64_t d = int64_t(t->PolarProfile[j]) - q[j];
        // Squared errors are collected per quarter of the 64 samples.
        E[j / 16] += d * d;
      }
      int64_t top1 = -1, top2 = -1;
      for (int64_t e : E) {
        if (e > top1)
          top2 = top1, top1 = e;
        else if (e > top2)
          top2 = e;
      }
      // The total alone is not enough: the two worst quarters must also stay below half the limit.
      // With a limit of 40, quarters of 15, 10, 0 and 0 sum to 25 but are refused because 25 is
      // not below 20.
      if (E[0] + E[1] + E[2] + E[3] < T && top1 + top2 < T2) return QLFreeOwnerAndReturn(kAOShapePool, 1, kProfileKey);
    }
  }
  return QLFreeOwnerAndReturn(kAOShapePool, 0, kProfileKey);
}

// Turns the outline by the direction of its start point and compares width to height, in units of
// 1/10000, with the template's range. A 20 by 40 box measures 5000. A half turn leaves the box the
// same, so a start above or below the centre works equally.
int32_t AOShapeCheckAspect(const ContourPoint *points, int32_t n, double centroid[2], int32_t l,
                           const AOShapeTemplate *t) {
  if (!points || n <= 0 || !centroid || !t || l < 0 || l >= n) return 0;
  // A coordinate of exactly -1 marks the centre as not set; both are then computed and written
  // back to the caller.
  if (centroid[0] == -1.0 || centroid[1] == -1.0)
    if (GetPointArrayCentroid(asPoints(points), n, &centroid[0], &centroid[1]) < 0) return 0;
  double *turned = nullptr;
  // The start point itself goes first, then its neighbours by growing distance.
  for (int32_t off : {0, -1, 1, -2, 2, -3, 3}) {
    // The second remainder handles negative indices: for l = 0, offset -3 and 60 points the index
    // is 57.
    const int32_t i = int32_t(((int64_t(l) + off) % n + n) % n);
    const double dx = points[i].x - centroid[0], dy = points[i].y - centroid[1], r = std::sqrt(dx * dx + dy * dy);
    if (r == 0) continue;  // no direction to turn by
    double a = std::acos(std::fmax(-1.0, std::fmin(1.0, dy / r))) * QL_RAD_TO_DEG;
    if (dx > 0) a = 360 - a;
    if (QLRotatePoints(kAOShapePool, points, n, &turned, kAspectKey, -a) != QL_SUCCESS) break;
    double minY, maxY, minX, maxX;
    if (QLGetPointsRange(turned, n, &minY, &maxY, &minX, &maxX) != QL_SUCCESS) break;
    const double w = maxX - minX, h = maxY - minY;
    // Multiplying by the height avoids a division, and boxes under 2 units either way are not
    // judged.
    if (w >= 2 && h >= 2 && t->AspectMin * h <= 10000 * w && 10000 * w <= t->AspectMax * h)
      return QLFreeOwnerAndReturn(kAOShapePool, 1, kAspectKey);
  }
  return QLFreeOwnerAndReturn(kAOShapePool, 0, kAspectKey);
}

namespace {

// The counterpart of polarAngle in units of 1/1024 radian, where a full turn is 6434 and a half
// turn 3217. Dividing by 128 removes the scale carried by s and c.
int32_t fixedAngle(int64_t dx, int64_t dy, int32_t s, int32_t c) {
  const double r = std::sqrt(double(dx) * dx + double(dy) * dy);
  if (r == 0) return 0;
  const double q = -(double(c) * dy + double(s) * dx) / (128 * r);
  int32_t a = int32_t(1024 * std::acos(std::fmax(-1.0, std::fmin(1.0, q))));
  if (dx * c < dy * s) a = 6434 - a;
  return a;
}

}  // namespace

// Follows the same walk as AOShapePolarProfile with 32-bit elements. Points are multiplied by the
// centroid's scale before subtracting, which keeps the fraction of the centre in whole numbers.
int32_t AOShapePolarProfileFixed(const ContourPoint *points, int32_t n, QLCentroid *centroid, QLVector *profile,
                                 int32_t l, int32_t startSide, double rot) {
  if (n < 0 || !points || !centroid || !profile) return QL_PARAERROR;
  if (n == 0) return QL_NOTHING;
  if (l < 0 || l >= n) return QL_PARAERROR;
  if (!centroid->valid) {
    if (!centroid->scale) centroid->scale = 128;
    QLGetCentroid(points, n, centroid);
  }
  if (makeRoom(profile, n, 4) != QL_SUCCESS) return QL_LOWMEMORY;
  profile->count = n;
  int32_t *out = static_cast<int32_t *>(profile->data);
  const int32_t s = int32_t(128 * std::sin(rot * QL_DEG_TO_RAD)), c = int32_t(128 * std::cos(rot * QL_DEG_TO_RAD));
  const int64_t sc = centroid->scale;
  auto angleOf = [&](int32_t j) {
    return fixedAngle(int64_t(points[j].x) * sc - centroid->scaledX, int64_t(points[j].y) * sc - centroid->scaledY, s,
                      c);
  };
  int32_t prev = angleOf(l);
  if (prev >= 5628) prev -= 6434;
  int32_t b = startSide == 1 ? 0 : 3217;
  out[0] = b;
  int32_t o = 1;
  for (int32_t step = 1; step < n; ++step) {
    const int32_t t = angleOf((l + step) % n);
    int32_t d = t - prev;
    // Steps are brought into half a turn, as in the floating form.
    if (d > 3217) d -= 6434;
    if (d < -3217) d += 6434;
    b += d;
    out[o++] = b;
    prev = t;
  }
  return QL_SUCCESS;
}

// Needs exactly two parts. The line between their centroids must lie within about 45 degrees of
// the direction, and the point no farther from either centroid than they are from each other. The
// direction has to be a unit vector, since only the centroid distance is divided out.
int32_t AOShapePairAligned(const AOShapePairObject *object, const double direction[2], const double point[2]) {
  if (!object || !direction || !point || object->parts != 2) return 0;
  if (direction[0] == 0 && direction[1] == 0) return 0;
  double c[2][2];
  for (int32_t i = 0; i < 2; ++i)
    if (!object->part[i].points ||
        GetPointArrayCentroid(asPoints(object->part[i].points), object->part[i].count, &c[i][0], &c[i][1]) < 0)
      return 0;
  const double ex = c[0][0] - c[1][0], ey = c[0][1] - c[1][1], L2 = ex * ex + ey * ey;
  if (L2 == 0) return 0;
  const double cosine = (direction[0] * ex + direction[1] * ey) / std::sqrt(L2);
  // The absolute value makes the order of the two parts irrelevant.
  if (std::fabs(cosine) < 0.707) return 0;
  auto dist2 = [&](const double *q) { return (point[0] - q[0]) * (point[0] - q[0]) + (point[1] - q[1]) * (point[1] - q[1]); };
  if (dist2(c[0]) > L2) return 0;
  return dist2(c[1]) <= L2 ? 1 : 0;
}
