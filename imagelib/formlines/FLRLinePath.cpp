// Line paths: a strip of given half width along an angle through a point,
// used to find lines crossing a segment or a band.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "formlines/FLRDecide.h"
#include "formlines/FLRProjection.h"
#include "structure/QLNumeric.h"
#include "structure/QLRecords.h"

namespace {

// Turns thousandths of a degree into radians.
constexpr double kRad = 3.14159265358979323846 / 180000.0;

// Positions off the map count as unmarked, so callers may probe beyond its edges. A single common
// bit is enough.
bool hasMask(const QLImage *m, int32_t x, int32_t y, uint8_t mask) {
  return x >= 0 && y >= 0 && x < m->width && y < m->height && (m->data[int64_t(y) * m->bytesPerLine + x] & mask);
}

}  // namespace

// Walks outwards from the path's point, one position at a time, and stores the low and high limit
// of the strip at each. The path must be marked valid with axis 1 or 2. A store that is already
// large enough is reused, so one path can be rebuilt repeatedly.
int32_t FLRBuildLinePath(const QLImage *map, int32_t before, int32_t after, FLRLinePath *path, int32_t halfWidth) {
  if (!map || !path) return QL_PARAERROR;
  if (!path->line.valid || (path->line.axis != 1 && path->line.axis != 2)) return QL_NODATA;
  path->span.built = 1;
  // Brings negative and large angles into 0..179999, so -30000 becomes 150000, and writes the
  // result back to the path.
  const int32_t a = ((path->line.angle % 180000) + 180000) % 180000;
  path->line.angle = a;
  const bool ax1 = path->line.axis == 1;
  const double ca = std::cos(a * kRad), sa = std::sin(a * kRad);
  const int32_t pos = ax1 ? path->line.x : path->line.y, cross = ax1 ? path->line.y : path->line.x;
  const int32_t posMax = ax1 ? map->width : map->height, crossMax = ax1 ? map->height : map->width;
  const double reach = ax1 ? ca : sa;
  // The reach is given along the line and is shortened to its share on the axis: 100 at 45 degrees
  // becomes 70. It is then cut at the map edge.
  const int32_t nb = std::max(0, std::min(std::abs(int32_t(before * reach)), pos));
  const int32_t na = std::max(0, std::min(std::abs(int32_t(after * reach)), posMax - 1 - pos));
  // Sideways movement per position in 1/100000 pixel. The walks start their sum at 50000, so steps
  // round to the nearest pixel: at 45 degrees 70710 is added each time, giving a shift at the
  // first position, none at the second and another at the third.
  const int32_t stepPer = std::abs(int32_t(100000 * (ax1 ? sa : ca)));
  const bool firstSense = ax1 ? a <= 45000 : a <= 90000;
  // Eight bytes hold the two limits of one position, and the extra one is the point itself.
  const uint64_t bytes = uint64_t(nb + na + 1) * 8;
  if (uint64_t(path->store.capacity) < bytes || !path->store.ranges) {
    void *r = QLObtain(QL_POOL_FORMLINES, path->store.mode, path->store.owner, path->store.ranges, bytes, 0);
    if (!r) return QL_LOWMEMORY;
    path->store.ranges = static_cast<int32_t *>(r);
    path->store.capacity = int32_t(bytes);
  }
  auto put = [&](int32_t idx, int32_t centre) {
    path->store.ranges[2 * idx] = std::max(centre - halfWidth, 0);
    path->store.ranges[2 * idx + 1] = std::min(centre + halfWidth, crossMax - 1);
  };
  // The point sits at index nb during the fill, which leaves room below it for the backward walk.
  put(nb, cross);
  int32_t back = 0, acc = 50000, cur = cross;
  for (int32_t k = 1; k <= nb - 1; ++k) {
    acc += stepPer;
    int32_t next = cur;
    if (acc > 99999) {
      acc -= 100000;
      next += firstSense ? -1 : 1;
    }
    // The walk ends where the centre line leaves the map, so stored positions have their centre
    // inside it.
    if (next < 0 || next >= crossMax) break;
    cur = next;
    put(nb - k, cur);
    back = k;
  }
  int32_t fwd = 0;
  acc = 50000;
  cur = cross;
  for (int32_t k = 1; k <= na - 1; ++k) {
    acc += stepPer;
    int32_t next = cur;
    if (acc > 99999) {
      acc -= 100000;
      next += firstSense ? 1 : -1;
    }
    if (next < 0 || next >= crossMax) break;
    cur = next;
    put(nb + k, cur);
    fwd = k;
  }
  // The backward walk stops at nb - 1 or sooner, leaving unused slots in front. The ranges are
  // moved down to start at index 0; source and target may overlap, hence memmove.
  if (back < nb) memmove(path->store.ranges, path->store.ranges + 2 * (nb - back), size_t(back + fwd + 1) * 8);
  path->span.centreIndex = back;
  path->span.lastIndex = back + fwd;
  path->span.firstPosition = pos - back;
  path->span.lastPosition = pos + fwd;
  return QL_SUCCESS;
}

// Grows a run from the point in both directions while the next position has a masked pixel
// anywhere in its range. The point's own position counts without being tested. The path must have
// been built before.
int32_t FLRLinePathConnected(const QLImage *map, const FLRParameters *p, const FLRLinePath *path, uint8_t mask) {
  if (!map || !p || !path || !path->store.ranges || (path->line.axis != 1 && path->line.axis != 2)) return 0;
  auto holds = [&](int32_t idx) {
    const int32_t pos = path->span.firstPosition + idx;
    for (int32_t q = path->store.ranges[2 * idx]; q <= path->store.ranges[2 * idx + 1]; ++q)
      if (path->line.axis == 1 ? hasMask(map, pos, q, mask) : hasMask(map, q, pos, mask)) return true;
    return false;
  };
  int32_t lo = path->span.centreIndex, hi = path->span.centreIndex;
  while (lo - 1 >= 0 && holds(lo - 1)) --lo;
  while (hi + 1 <= path->span.lastIndex && holds(hi + 1)) ++hi;
  return hi - lo + 1 >= p->iMinThinLineLength ? 1 : 0;
}

// Both paths have to be connected; b is not built when a already fails.
int32_t FLRCrossLinesConnected(const QLImage *map, const FLRParameters *p, int32_t halfWidth, FLRLinePath *a,
                               FLRLinePath *b, uint8_t mask) {
  if (!p || !a || !b) return 0;
  const int32_t r = p->iDefaultMinLineLength;
  if (FLRBuildLinePath(map, r, r, a, halfWidth) != QL_SUCCESS || !FLRLinePathConnected(map, p, a, mask)) return 0;
  if (FLRBuildLinePath(map, r, r, b, halfWidth) != QL_SUCCESS) return 0;
  return FLRLinePathConnected(map, p, b, mask);
}

// Looks for lines crossing a band near its two ends. The band's thickness comes from its
// projection, and a path at right angles is laid through the band's middle near each end.
int32_t FLRBandHasEndLines(const QLImage *map, FLRObject *o, const FLRCandidateLines *c, const FLRParameters *p,
                           uint8_t lineValue, FLRLinePath *a, FLRLinePath *b, int32_t direction) {
  if (!map || !map->data || !o || !c || !p || !a || !b) return 0;
  const bool hor = direction == 1;
  const QLBuffer *proj = hor ? &o->s_ProjectToVerAxisWork : &o->s_ProjectToHorAxisWork;
  QLBuffer *bitmap = hor ? &o->s_BitmapOfCandidateLinePixLocation_Ver : &o->s_BitmapOfCandidateLinePixLocation_Hor;
  int32_t status = 0;
  const int32_t maximum = QLVectorMax(proj, &status);
  if (status != QL_SUCCESS) return 0;
  // Keeps the projection at nine tenths of its peak: a maximum of 200 gives a threshold of 180.
  // The first run found, s to t, stands for the band's thickness.
  if (FLRProjectionToBitmap(QL_POOL_FORMLINES, proj, bitmap, int32_t(int64_t(maximum) * 9 / 10), 1, 1) != QL_SUCCESS)
    return 0;
  int32_t s = -1, t = -1;
  if (FLRNextCandidateRun(o, 0, &s, &t, hor ? 2 : 1) != QL_SUCCESS || s < 0) return 0;
  // The two points are moved in from the ends by about half the thickness: s = 10 and t = 20 give
  // 4.
  const int32_t e = (t - s - 1) / 2;
  // The middle of the first run of line pixels across the band at along.
  auto middle = [&](int32_t along) {
    const int32_t lo = hor ? o->iTop : o->iLeft, hi = hor ? o->iBottom : o->iRight;
    int32_t first = -1, last = -1;
    for (int32_t q = lo; q <= hi; ++q) {
      const int64_t at = hor ? int64_t(q) * map->bytesPerLine + along : int64_t(along) * map->bytesPerLine + q;
      const bool on = q >= 0 && q < (hor ? map->height : map->width) && map->data[at] == lineValue;
      if (on && first < 0) first = q;
      if (on) last = q;
      if (!on && first >= 0) break;
    }
    // With no line pixel at this position the path starts from coordinate 0.
    return first < 0 ? 0 : (first + last) / 2;
  };
  const int32_t lo = hor ? o->iLeft : o->iTop, hi = hor ? o->iRight : o->iBottom;
  const int32_t limit = hor ? map->width : map->height;
  const int32_t pa = lo + e < limit && lo + e >= 0 ? lo + e : lo;
  const int32_t pb = hi - e >= 0 ? hi - e : hi;
  for (FLRLinePath *path : {a, b}) {
    const int32_t along = path == a ? pa : pb, m = middle(along);
    path->line.x = hor ? along : m;
    path->line.y = hor ? m : along;
    // The paths run across the band, so a horizontal band gets paths with positions along y.
    path->line.axis = hor ? 2 : 1;
    path->line.valid = 1;
  }
  const int32_t ang = ((c->iAngle % 180000) + 180000) % 180000;
  int32_t turned = -1;
  if (hor)
    turned = ang <= 45000 ? ang + 90000 : ang >= 135001 ? ang - 90000 : -1;
  else
    turned = (ang >= 45000 && ang <= 90000) ? ang + 90000 : (ang >= 90001 && ang - 90001 <= 54999) ? ang - 90000 : -1;
  // Outside the angle ranges above, turned stays -1 and the paths keep the angle they came with.
  if (turned >= 0) a->line.angle = b->line.angle = turned;
  // Mask 111 accepts the marks 64 and 32 and values made of the low four bits, but neither 16 nor
  // white 128. The strip reaches one full band thickness to each side.
  return FLRCrossLinesConnected(map, p, t - s + 1, a, b, 111);
}
