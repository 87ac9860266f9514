// Object skew from edge samples.
#include "formlines/FLRSkew.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "structure/QLNumeric.h"

namespace {

// The limit is strict, so a difference of exactly 0.5 degrees disagrees. Agreement does not carry
// over: 0 agrees with 0.4 and 0.4 with 0.8, but 0 does not agree with 0.8, which is why three
// angles can form two agreeing pairs.
bool agree(double a, double b) { return std::fabs(a - b) < 0.5; }

// Fit over the concatenation of up to three point sets.
int32_t fitJoined(const ContourPoint *p1, int32_t n1, const ContourPoint *p2, int32_t n2, const ContourPoint *p3,
                  int32_t n3, int32_t type, double *angle, int64_t *score) {
  ContourPoint joined[3 * FLR_MAX_FIT_POINTS];
  int32_t n = 0;
  for (auto [p, c] : {std::pair<const ContourPoint *, int32_t>{p1, n1}, {p2, n2}, {p3, n3}}) {
    // Missing or empty sets are skipped, so two-set callers can pass null for the third.
    if (!p || c <= 0) continue;
    // The per-set limit keeps the copies within joined, which has room for three full sets. The
    // fit itself still refuses a total above 64.
    if (c > FLR_MAX_FIT_POINTS) return QL_PARAERROR;
    std::copy(p, p + c, joined + n);
    n += c;
  }
  return FLRRobustLineFit(joined, n, angle, type, score);
}

// Two agreeing angles refitted together: F, F when F agrees with both.
void mergePair(const ContourPoint *pa, int32_t na, const ContourPoint *pb, int32_t nb, double sa, double sb,
               int32_t type, double out[2], int64_t *score) {
  // The inputs are the default result, so a refused or disagreeing joint fit leaves both angles
  // unmerged. A score of -1 means that no joint fit succeeded.
  out[0] = sa;
  out[1] = sb;
  if (!agree(sa, sb)) {
    *score = -1;
    return;
  }
  double f = 0;
  int64_t s = -1;
  if (fitJoined(pa, na, pb, nb, nullptr, 0, type, &f, &s) == QL_SUCCESS && agree(f, sa) && agree(f, sb))
    out[0] = out[1] = f;
  *score = s;
}

}  // namespace

int32_t FLRSampleEdgePoints(const uint8_t *data, int32_t bytesPerLine, const FLRScanBox &box, uint8_t value,
                            int32_t maxSamples, ContourPoint *points, int32_t *count, int32_t edgeType) {
  // At least two samples are needed because the spacing divides by maxSamples - 1.
  if (!data || !points || !count || maxSamples < 2) return QL_PARAERROR;
  const bool columns = edgeType == FLR_EDGE_BOTTOM || edgeType == FLR_EDGE_TOP;
  if (!columns && edgeType != FLR_EDGE_RIGHT && edgeType != FLR_EDGE_LEFT) return QL_PARAERROR;
  *count = 0;
  const int32_t lo = columns ? box.xStart : box.yStart, hi = columns ? box.xEnd : box.yEnd;
  const int32_t n = hi - lo;
  // An inverted range is not an error; it yields no points.
  if (n < 0) return QL_SUCCESS;
  const int32_t samples = n < maxSamples ? n + 1 : maxSamples;
  // Short ranges are sampled at each position, longer ones at an even whole-pixel spacing. With 16
  // samples, n = 300 gives spacing 20 and reaches the far end, while n = 310 also gives 20 and
  // leaves the last 10 positions unsampled.
  const int32_t spacing = n < maxSamples ? 1 : n / (maxSamples - 1);
  auto px = [&](int32_t x, int32_t y) { return data[int64_t(y) * bytesPerLine + x]; };
  for (int32_t i = 0; i < samples; ++i) {
    switch (edgeType) {
      case FLR_EDGE_BOTTOM:
      case FLR_EDGE_TOP: {
        const int32_t x = lo + i * spacing;
        const bool up = edgeType == FLR_EDGE_BOTTOM;
        // The scan stops before the far bound, so a box one row deep yields nothing. A column
        // without a match adds no point, and *count can end below samples.
        for (int32_t y = up ? box.yEnd : box.yStart; up ? y > box.yStart : y < box.yEnd; y += up ? -1 : 1)
          if (px(x, y) == value) {
            points[(*count)++] = ContourPoint{x, y};
            break;
          }
        break;
      }
      default: {
        const bool right = edgeType == FLR_EDGE_RIGHT;
        // The right edge is sampled from the bottom up and the left from the top down, so
        // positions left over by the spacing lie at the top for the right edge and at the bottom
        // for the left.
        const int32_t y = right ? hi - i * spacing : lo + i * spacing;
        for (int32_t x = right ? box.xEnd : box.xStart; right ? x > box.xStart : x < box.xEnd; x += right ? -1 : 1)
          if (px(x, y) == value) {
            points[(*count)++] = ContourPoint{x, y};
            break;
          }
      }
    }
  }
  return QL_SUCCESS;
}

int32_t FLRRobustLineFit(const ContourPoint *points, int32_t count, double *angle, int32_t type, int64_t *score) {
  if (count > FLR_MAX_FIT_POINTS) return QL_PARAERROR;
  if (count < 2) return -10;
  if (!points || !angle) return QL_PARAERROR;
  double a = 0, b = 0, c = 0;
  int64_t s = 0;
  // With fewer than four points a quarter would round down to none, so a single fit uses them all.
  if (count < 4) {
    const int32_t rc = QLFitLine(points, count, &a, &b, &c, type, &s);
    if (rc != QL_SUCCESS) return rc;
    QLLineAngle(angle, a, b);
    if (score) *score = s;
    return QL_SUCCESS;
  }
  const int32_t h = count / 2, q = count / 4;
  // The cuts split the points by index into four runs, and the middle takes the rounding: 10
  // points give 0, 3, 5, 7, 10, so runs of 3, 2, 2 and 3. Points must arrive in order along the
  // edge for a run to be one stretch of it.
  const int32_t cuts[5] = {0, h - q, h, h + q, count};
  int64_t best = -1;
  bool found = false;
  int32_t last = QL_FITREFUSED;
  for (int k = 0; k < 4; ++k) {
    // Leaving out one stretch at a time means that a local disturbance, such as a blot on the
    // edge, is absent from at least one of the four fits.
    ContourPoint kept[FLR_MAX_FIT_POINTS];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
      if (i < cuts[k] || i >= cuts[k + 1]) kept[n++] = points[i];
    last = QLFitLine(kept, n, &a, &b, &c, type, &s);
    if (last != QL_SUCCESS) continue;
    if (!found || s >= best) {  // equal scores: the later fit
      best = s;
      QLLineAngle(angle, a, b);
      found = true;
    }
  }
  // Only when all four fits are refused does the last refusal go back to the caller; angle and
  // score are then untouched.
  if (!found) return last;
  if (score) *score = best;
  return QL_SUCCESS;
}

int32_t FLRMergeEdgeAngles(const ContourPoint *const sets[3], const int32_t counts[3], const double *angles,
                           int32_t first, int32_t last, double *out, int32_t *outIndex, int32_t type, int64_t *score) {
  if (!angles || !out || !outIndex || first < 0) return QL_PARAERROR;
  // angles is indexed from first, but sets and counts start at 0 for the same band.
  const int32_t k = last - first + 1;
  if (k > 3) return QL_NODATA;
  if (k < 1) return QL_PARAERROR;
  const double *s = angles + first;
  int64_t dummy = 0;
  if (!score) score = &dummy;
  double *o = out + *outIndex;
  if (k == 1) {
    if (!sets[0] || counts[0] < 1) return QL_PARAERROR;
    double f = 0;
    // A refused fit still returns success but appends nothing, so the caller must go by *outIndex.
    if (FLRRobustLineFit(sets[0], counts[0], &f, type, score) == QL_SUCCESS) {
      o[0] = f;
      *outIndex += 1;
    }
    return QL_SUCCESS;
  }
  if (k == 2) {
    double pair[2];
    mergePair(sets[0], counts[0], sets[1], counts[1], s[0], s[1], type, pair, score);
    o[0] = pair[0];
    o[1] = pair[1];
    *outIndex += 2;
    return QL_SUCCESS;
  }
  // The number of agreeing pairs decides the merge: three means one joint fit, two means a choice
  // between pairs, and fewer means no merge.
  const bool a01 = agree(s[0], s[1]), a12 = agree(s[1], s[2]), a02 = agree(s[0], s[2]);
  const int agreeing = int(a01) + int(a12) + int(a02);
  *outIndex += 3;
  if (agreeing == 3) {
    double f = 0;
    o[0] = s[0];
    o[1] = s[1];
    o[2] = s[2];
    // The originals are already in place, so a refused joint fit simply keeps them.
    if (fitJoined(sets[0], counts[0], sets[1], counts[1], sets[2], counts[2], type, &f, score) != QL_SUCCESS)
      return QL_SUCCESS;
    const bool f0 = agree(f, s[0]), f1 = agree(f, s[1]), f2 = agree(f, s[2]);
    if (f0 && f1 && f2) {
      o[0] = o[1] = o[2] = f;
    } else if (f0 && f1) {
      o[0] = o[1] = f;
    } else if (f1 && f2) {
      // The merged pair moves to the front and the odd angle goes last, so out no longer follows
      // the band order here.
      o[0] = o[1] = f;
      o[2] = s[0];
    }
    return QL_SUCCESS;
  }
  if (agreeing == 2) {
    // The two agreeing pairs share one angle; each is merged on its own.
    int pairs[2][2], np = 0;
    if (a01) pairs[np][0] = 0, pairs[np++][1] = 1;
    if (a12) pairs[np][0] = 1, pairs[np++][1] = 2;
    if (a02) pairs[np][0] = 0, pairs[np++][1] = 2;
    double merged[2][2];
    int64_t scores[2];
    for (int i = 0; i < 2; ++i)
      mergePair(sets[pairs[i][0]], counts[pairs[i][0]], sets[pairs[i][1]], counts[pairs[i][1]], s[pairs[i][0]],
                s[pairs[i][1]], type, merged[i], &scores[i]);
    // Two different pairs out of three bands share exactly one band, so each has one member of its
    // own. For pairs 0-1 and 1-2 these are bands 0 and 2.
    auto outer = [&](int i) {  // the member the other pair lacks
      const int other = 1 - i;
      for (int m = 0; m < 2; ++m)
        if (pairs[i][m] != pairs[other][0] && pairs[i][m] != pairs[other][1]) return pairs[i][m];
      return pairs[i][0];
    };
    int win = scores[1] > scores[0] ? 1 : 0;
    // On equal scores, including -1 for both, the pair whose own member has more points wins, and
    // a further tie goes to the first pair.
    if (scores[0] == scores[1]) win = counts[outer(1)] > counts[outer(0)] ? 1 : 0;
    // The three indices add up to 3, so subtracting the winning pair leaves the other band: 3 - 1
    // - 2 = 0.
    const int rest = 3 - pairs[win][0] - pairs[win][1];
    o[0] = merged[win][0];
    o[1] = merged[win][1];
    o[2] = s[rest];
    *score = scores[win];
    return QL_SUCCESS;
  }
  // A single agreeing pair is not merged either: 0, 0.2 and 5 come out as they went in.
  o[0] = s[0];
  o[1] = s[1];
  o[2] = s[2];
  *score = -1;
  return QL_SUCCESS;
}

namespace {

struct Band {
  int32_t lo, hi;  // pixels, inclusive
};

// Places bands of one inch (r) along an edge. At r = 300, an extent above 900 gets both ends and a
// centred band, for example 350 to 650 between 0 and 1000. Above 600 it gets the two ends, above m
// one band over the whole extent, and otherwise none, so small objects add no angles.
int32_t bandsAcross(int32_t extent, int32_t r, int32_t m, int32_t a0, int32_t a1, Band out[3]) {
  if (extent > 3 * r) {
    out[0] = {a0, a0 + r};
    out[1] = {(a0 + a1 - r) / 2, (a0 + a1 + r) / 2};
    out[2] = {a1 - r, a1};
    return 3;
  }
  if (extent > 2 * r) {
    out[0] = {a0, a0 + r};
    out[1] = {a1 - r, a1};
    return 2;
  }
  if (extent > m) {
    out[0] = {a0, a1};
    return 1;
  }
  return 0;
}

// Samples, fits and merges the bands of one edge into angles[*count...].
void measureEdge(const uint8_t *data, int32_t bpl, uint8_t value, const Band *bands, int32_t nb, Band depth,
                 int32_t edge, double *angles, int32_t *count) {
  const bool columns = edge == FLR_EDGE_BOTTOM || edge == FLR_EDGE_TOP;
  // Horizontal edges are fitted as y on x and vertical ones as x on y, which keeps the slope small
  // in both cases.
  const int32_t type = columns ? 2 : 1;
  // Three bands of 16 points make 48 at most, below the 64 that a joint fit accepts.
  ContourPoint pts[3][16];
  int32_t n[3] = {0, 0, 0};
  double bandAngles[3];
  const ContourPoint *sets[3] = {nullptr, nullptr, nullptr};
  int32_t setCounts[3] = {0, 0, 0};
  int32_t fitted = 0;
  for (int32_t i = 0; i < nb; ++i) {
    const Band b = bands[i];
    if (columns) FLRSampleEdgePoints(data, bpl, {b.lo, b.hi, depth.lo, depth.hi}, value, 16, pts[i], &n[i], edge);
    else FLRSampleEdgePoints(data, bpl, {depth.lo, depth.hi, b.lo, b.hi}, value, 16, pts[i], &n[i], edge);
    double a = 0;
    // A band with too few points or a refused fit is dropped. The rest are packed to the front so
    // that bandAngles, sets and setCounts keep matching indices.
    if (FLRRobustLineFit(pts[i], n[i], &a, type, nullptr) != QL_SUCCESS) continue;
    bandAngles[fitted] = a;
    sets[fitted] = pts[i];
    setCounts[fitted] = n[i];
    ++fitted;
  }
  // Without this return the merge would be called with last = -1, an empty range it rejects.
  if (fitted == 0) return;
  FLRMergeEdgeAngles(sets, setCounts, bandAngles, 0, fitted - 1, angles, count, type, nullptr);
}

}  // namespace

int32_t FLRMeasureObjectSkew(const uint8_t *data, int32_t bytesPerLine, uint16_t resolution, const FLRObject *o,
                             uint8_t value, double *angles, int32_t capacity, int32_t *count) {
  if (!count) return QL_PARAERROR;
  // Each edge appends at most three angles, so twelve at most are written, well within the
  // required capacity.
  if (capacity < FLR_SKEW_CAPACITY) return QL_TOOSMALL;
  *count = 0;
  if (!data || !o || !angles) return QL_PARAERROR;
  // r is one inch in pixels and m is 4 mm, for example 47 pixels at 300 dpi.
  const int32_t r = resolution, m = int32_t(r * 4 / 25.4);
  Band bands[3];
  int32_t nb = bandsAcross(o->iWidth, r, m, o->iLeft, o->iRight, bands);
  // The scan goes at most one inch inwards and is clamped to the opposite side, so on a low object
  // it stays inside the box.
  measureEdge(data, bytesPerLine, value, bands, nb, Band{std::max(o->iBottom - r, o->iTop), o->iBottom},
              FLR_EDGE_BOTTOM, angles, count);
  measureEdge(data, bytesPerLine, value, bands, nb, Band{o->iTop, std::min(o->iBottom, o->iTop + r)}, FLR_EDGE_TOP,
              angles, count);
  // The side edges run along the height, so the bands are laid out again from top to bottom before
  // they are measured.
  nb = bandsAcross(o->iHeight, r, m, o->iTop, o->iBottom, bands);
  measureEdge(data, bytesPerLine, value, bands, nb, Band{std::max(o->iRight - r, o->iLeft), o->iRight}, FLR_EDGE_RIGHT,
              angles, count);
  measureEdge(data, bytesPerLine, value, bands, nb, Band{o->iLeft, std::min(o->iRight, o->iLeft + r)}, FLR_EDGE_LEFT,
              angles, count);
  return QL_SUCCESS;
}

int FLRCompareCountsDesc(const void *a, const void *b) {
  const int32_t ca = static_cast<const int32_t *>(a)[0], cb = static_cast<const int32_t *>(b)[0];
  return ca > cb ? -1 : ca < cb ? 1 : 0;
}

// Reads a record as four int32 and compares fields 1 to 3. Field 0 takes no part, so records that
// differ only there compare equal.
int FLRCompareLineRecords(const void *a, const void *b) {
  const int32_t *x = static_cast<const int32_t *>(a), *y = static_cast<const int32_t *>(b);
  if (x[1] != y[1]) return x[1] > y[1] ? -1 : 1;
  if (x[2] != y[2]) return x[2] < y[2] ? -1 : 1;
  if (x[3] != y[3]) return x[3] > y[3] ? -1 : 1;
  return 0;
}

int32_t FLRAngleConsensus(const double *samples, int32_t count, int32_t *angles, int32_t capacity,
                          int32_t *outCount) {
  if (!angles || !outCount || capacity < 1 || (count > 0 && !samples)) return QL_PARAERROR;
  // No samples count as no skew, so the caller still gets one angle to work with.
  if (count <= 0) {
    angles[0] = 0;
    *outCount = 1;
    return QL_SUCCESS;
  }
  struct Record {
    // Angle, 1/1000 degree; samples at it; its distances to the others (1/1000 degree), summed less the largest.
    int32_t angle, count, score, largest;
  };
  std::vector<Record> d;
  for (int32_t i = 0; i < count; ++i) {
    // Samples are merged when they round to the same thousandth of a degree: 1.2341 and 1.2344
    // both become 1234 and count twice.
    const int32_t v = int32_t(samples[i] * 1000 + 0.5);
    auto it = std::find_if(d.begin(), d.end(), [v](const Record &r) { return r.angle == v; });
    if (it == d.end())
      d.push_back(Record{v, 1, 0, 0});
    else
      ++it->count;
  }
  for (Record &r : d) {
    int64_t sum = 0;
    int32_t largest = 0;
    for (const Record &o : d) {
      // Distances are taken modulo 90 degrees, so horizontal and vertical edges of one object
      // support each other: 89500 and -500 are 90000 apart, which gives 0. Folding at 45000 keeps
      // the shorter way round.
      int32_t dist = int32_t(std::llabs(int64_t(r.angle) - o.angle) % 90000);
      if (dist > 45000) dist = 90000 - dist;
      sum += dist;
      largest = std::max(largest, dist);
    }
    // Dropping the largest distance forgives one outlier. For 0, 100 and 5000 the scores are 100,
    // 100 and 4900, so the stray angle ranks last when the counts are equal.
    r.score = int32_t(sum - largest);
    r.largest = largest;
  }
  // The comparator reads the struct as an int32 array, so its field order and size must stay as
  // they are.
  static_assert(sizeof(Record) == 16, "four int32 fields");
  // Order is by count, then lower score, then larger distance; a stable sort leaves full ties in
  // the order the angles first appeared.
  std::stable_sort(d.begin(), d.end(),
                   [](const Record &a, const Record &b) { return FLRCompareLineRecords(&a, &b) < 0; });
  const int32_t n = std::min<int32_t>(int32_t(d.size()), capacity);
  for (int32_t i = 0; i < n; ++i) angles[i] = d[i].angle;
  *outCount = n;
  return QL_SUCCESS;
}
