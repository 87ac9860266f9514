// Object measures of form lines removal.
#include "formlines/FLRMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "formlines/FLRSkew.h"
#include "structure/QLNumeric.h"
#include "structure/QLProjection.h"
#include "structure/QLStepper.h"
#include "toolkit/COMNumeric.h"

namespace {

// Axis 1 selects the buffers indexed by column and axis 2 those indexed by row. Anything but 1
// falls to the second choice, so callers check or set the axis first.
const QLBuffer *bitmapOf(const FLRObject *o, int32_t axis) {
  return axis == 1 ? &o->s_BitmapOfCandidateLinePixLocation_Hor : &o->s_BitmapOfCandidateLinePixLocation_Ver;
}
const QLBuffer *projectionOf(const FLRObject *o, int32_t axis) {
  return axis == 1 ? &o->s_ProjectToHorAxis : &o->s_ProjectToVerAxis;
}
// A null buffer or a negative count reads as empty, which lets the loops below run zero times
// instead of touching the data.
int32_t countOf(const QLBuffer *b) { return b->data && b->count > 0 ? b->count : 0; }
const uint8_t *bytesOf(const QLBuffer *b) { return static_cast<const uint8_t *>(b->data); }
const int32_t *intsOf(const QLBuffer *b) { return static_cast<const int32_t *>(b->data); }

// Runs of 1: [start, end] pairs.
std::vector<std::pair<int32_t, int32_t>> runsOf(const uint8_t *bits, int32_t n) {
  // Both ends are inclusive and only the value 1 counts as set: 0 1 1 0 1 gives [1, 2] and [4, 4].
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (int32_t i = 0; i < n;) {
    if (bits[i] != 1) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j + 1 < n && bits[j + 1] == 1) ++j;
    runs.push_back({i, j});
    i = j + 1;
  }
  return runs;
}

FLRRunStats stats(const std::vector<int32_t> &v) {
  if (v.empty()) return FLRRunStats{0, 0, 0};
  int64_t sum = 0;
  for (int32_t x : v) sum += x;
  const int64_t n = int64_t(v.size());
  // The middle value is the mean rounded half up in integers: lengths 2 and 3 give (2 * 5 + 2) / 4
  // = 3.
  return FLRRunStats{*std::min_element(v.begin(), v.end()), int32_t((2 * sum + n) / (2 * n)),
                     *std::max_element(v.begin(), v.end())};
}

}  // namespace

// Angles are in thousandths of a degree. Those from 45 up to 135 degrees are measured from the
// vertical, so 89000 becomes -1000; the others keep their reduced value.
int32_t FLRAngleDeviation(int32_t angle) {
  int32_t a = QLReduceAngle(angle);
  if (a >= 45000 && a <= 134999) a -= 90000;
  return a;
}

int32_t FLRScaleLengthByAngle(int32_t length, int32_t angle) {
  // Length 100 at 60 degrees has deviation -30 and gives 86.6, rounded to 87. Reduced angles of
  // 135 degrees and more have a negative cosine, and abs brings the length back to positive.
  return std::abs(int32_t(length * CosDegree(FLRAngleDeviation(angle) / 1000.0) + 0.5));
}

// Finds the first run at or after from. Finding none is still a success, with start and end left
// at -1, so a caller tests start and goes on from end + 1. Starting inside a run returns the
// remainder of that run.
int32_t FLRNextCandidateRun(const FLRObject *o, int32_t from, int32_t *start, int32_t *end, int32_t axis) {
  if (!o || !start || !end || (axis != 1 && axis != 2)) return QL_PARAERROR;
  *start = *end = -1;
  const QLBuffer *b = bitmapOf(o, axis);
  const int32_t n = countOf(b);
  const uint8_t *bits = bytesOf(b);
  for (int32_t i = std::max(from, 0); i < n; ++i)
    if (bits[i] == 1) {
      int32_t j = i;
      while (j + 1 < n && bits[j + 1] == 1) ++j;
      *start = i;
      *end = j;
      break;
    }
  return QL_SUCCESS;
}

// Stores the number of candidate runs and how many of them are full. The bitmap and the projection
// for the axis must be filled beforehand; FLRDenseGrid later reads both counts.
int32_t FLRCountCandidateLines(FLRObject *o, int32_t axis) {
  if (!o || (axis != 1 && axis != 2)) return QL_PARAERROR;
  const QLBuffer *b = bitmapOf(o, axis), *p = projectionOf(o, axis);
  const auto runs = runsOf(bytesOf(b), countOf(b));
  const int64_t other = axis == 1 ? o->iExtentOnVerAxis : o->iExtentOnHorAxis;
  int32_t full = 0;
  for (auto [s, e] : runs) {
    int32_t peak = 0;
    for (int32_t i = s; i <= e && i < countOf(p); ++i) peak = std::max(peak, intsOf(p)[i]);
    // A run is full when its highest projection reaches nine tenths of the object's extent across
    // the axis: with an extent of 200, a peak of 180 is enough.
    if (10 * int64_t(peak) >= 9 * other) ++full;
  }
  (axis == 1 ? o->iNumOfCandidateLines_ProjectToHorAxis : o->iNumOfCandidateLines_ProjectToVerAxis) =
      int32_t(runs.size());
  (axis == 1 ? o->iNumOfFullLines_ProjectToHorAxis : o->iNumOfFullLines_ProjectToVerAxis) = full;
  return QL_SUCCESS;
}

// Measures the stretches that follow a candidate run. Empty positions ahead of the first run are
// ignored, but those after the last run count: 0 0 1 0 0 0 1 0 gives a largest gap of 3 and a
// smallest of 1. Both are 0 when there is no such stretch.
int32_t FLRCandidateGaps(FLRObject *o, int32_t axis) {
  if (!o || (axis != 1 && axis != 2)) return QL_PARAERROR;
  const QLBuffer *b = bitmapOf(o, axis);
  const int32_t n = countOf(b);
  const uint8_t *bits = bytesOf(b);
  int32_t largest = 0, smallest = 0;
  bool seen = false, any = false;
  for (int32_t i = 0; i < n;) {
    if (bits[i] == 1) {
      seen = true;
      ++i;
      continue;
    }
    // Whatever is not 1 belongs to the gap, matching the test for a run above.
    int32_t j = i;
    while (j < n && bits[j] != 1) ++j;
    if (seen) {
      const int32_t len = j - i;
      largest = any ? std::max(largest, len) : len;
      smallest = any ? std::min(smallest, len) : len;
      any = true;
    }
    i = j;
  }
  (axis == 1 ? o->iMaxCandidateGap_Hor : o->iMaxCandidateGap_Ver) = largest;
  (axis == 1 ? o->iMinCandidateGap_Hor : o->iMinCandidateGap_Ver) = smallest;
  return QL_SUCCESS;
}

// Replaces the whole byte of each pixel that shares at least one bit with mask. The box is
// inclusive and is refused, not clipped, when it reaches outside the image, so nothing is half
// marked.
int32_t FLRRemarkBox(QLImage *image, const QLRect *r, uint8_t mask, uint8_t value) {
  if (!image || !image->data || !r || r->left > r->right || r->top > r->bottom || r->left < 0 || r->top < 0 ||
      r->right >= image->width || r->bottom >= image->height)
    return QL_PARAERROR;
  for (int32_t y = r->top; y <= r->bottom; ++y) {
    uint8_t *row = image->data + int64_t(y) * image->bytesPerLine;
    for (int32_t x = r->left; x <= r->right; ++x)
      if (row[x] & mask) row[x] = value;
  }
  return QL_SUCCESS;
}

// Length of the first stretch of the projection, converted to a length along the slanted line.
// Positions 0 5 3 0 2 0 0 4 give 4: the leading zero is skipped, the single zero bridged, and the
// double zero ends the stretch.
int32_t FLRProjectionExtent(const FLRObject *o, int32_t axis, int32_t angle) {
  if (!o || (axis != 1 && axis != 2)) return QL_PARAERROR;
  const QLBuffer *p = projectionOf(o, axis);
  const int32_t n = countOf(p);
  const int32_t *v = intsOf(p);
  int32_t i = 0;
  while (i < n && v[i] == 0) ++i;
  int32_t length = 0;
  for (int32_t j = i; j < n; ++j) {
    if (v[j] == 0 && !(j + 1 < n && v[j + 1] != 0)) break;  // a single zero is bridged
    ++length;
  }
  // Folds the angle to its distance from the nearest axis, at most 45 degrees: 170000 becomes
  // 80000, then 10000. The cosine therefore stays above 0.7 and the division is always defined.
  int32_t dev = QLReduceAngle(angle) % 90000;
  if (dev > 45000) dev = 90000 - dev;
  return int32_t(length / CosDegree(dev / 1000.0) + 0.5);
}

int32_t FLRRunStatistics(const QLBuffer *bitmap, FLRRunStats *runs, FLRRunStats *gaps) {
  if (!bitmap || !runs || !gaps) return QL_PARAERROR;
  const int32_t n = countOf(bitmap);
  const auto r = runsOf(bytesOf(bitmap), n);
  std::vector<int32_t> lengths, between;
  for (size_t k = 0; k < r.size(); ++k) {
    lengths.push_back(r[k].second - r[k].first + 1);
    // Only space between two runs counts here, unlike in FLRCandidateGaps, where the stretch after
    // the last run is included. A single run therefore gives gap values of 0, while no run at all
    // gives the full length n.
    if (k) between.push_back(r[k].first - r[k - 1].second - 1);
  }
  *runs = stats(lengths);
  *gaps = r.empty() ? FLRRunStats{n, n, n} : stats(between);
  return QL_SUCCESS;
}

// Records for each side whether the sheared box stays inside the page. Each side sets exactly one
// of two bits, the lower when it fits and the higher when it does not.
int32_t FLRSetBorderFlags(const QLImage *image, FLRObject *o) {
  if (!image || !o) return QL_PARAERROR;
  // The first and last shifts stand for the two ends of the side; an empty shift buffer counts as
  // no shift.
  auto ends = [](const QLBuffer &b, int32_t *first, int32_t *last) {
    const int32_t n = countOf(&b);
    *first = n ? intsOf(&b)[0] : 0;
    *last = n ? intsOf(&b)[n - 1] : 0;
  };
  int32_t v0, v1, h0, h1;
  ends(o->s_VerAxisShift, &v0, &v1);
  ends(o->s_HorAxisShift, &h0, &h1);
  int32_t f = 0;
  // With iTop = 3 and shifts 0 and 5, the second end lands at -2, so bit 2 is set instead of bit
  // 1.
  f |= (o->iTop - v0 >= 0 && o->iTop - v1 >= 0) ? 1 : 2;
  f |= (o->iBottom + v0 < image->height && o->iBottom + v1 < image->height) ? 4 : 8;
  f |= (o->iLeft - h0 >= 0 && o->iLeft - h1 >= 0) ? 16 : 32;
  f |= (o->iRight + h0 < image->width && o->iRight + h1 < image->width) ? 64 : 128;
  o->iBorderFlags = f;
  return QL_SUCCESS;
}

// Tells whether a band keeps one thickness along its length, judged by how often neighbours agree
// and how many values lie near the commonest one. Returns 1 for stable, and 0 also for missing or
// empty input.
int32_t FLRThicknessStable(int32_t angle, const int32_t *starts, const int32_t *ends, int32_t n) {
  if (!starts || !ends || n < 1) return 0;
  std::vector<int32_t> t(static_cast<size_t>(n));
  int32_t e = 0, d = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Clamping to 0..79 bounds the number of bins and keeps an end that lies before its start from
    // giving a negative index.
    t[i] = std::clamp(ends[i] - starts[i] + 1, 0, 79);
    if (i && t[i] == t[i - 1]) ++e;
    d = std::max(d, t[i]);
  }
  std::vector<std::pair<int32_t, int32_t>> bins(static_cast<size_t>(d + 1));  // (count, thickness)
  for (int32_t b = 0; b <= d; ++b) bins[b] = {0, b};
  for (int32_t v : t) ++bins[v].first;
  // Brings the commonest thickness to the front; each bin carries its thickness because sorting
  // loses the index.
  std::stable_sort(bins.begin(), bins.end(), [](const auto &a, const auto &b) {
    return FLRCompareCountsDesc(&a, &b) < 0;
  });
  const int32_t mode = bins[0].second;
  int64_t f = 0;
  for (int32_t v : t) f += std::abs(v - mode) <= 4;
  const int32_t a = QLReduceAngle(angle);
  // Near an axis 100 positions need 50 equal neighbours and 80 values within 4 of the mode. Other
  // slopes, where edges step more often, need just 25 neighbours but 90 values.
  const bool nearAxis = a < 10000 || a > 170000 || (a >= 80001 && a <= 99999);
  const bool repetition = nearAxis ? 2 * int64_t(e) >= n : 4 * int64_t(e) >= n;
  return repetition ? (5 * f >= 4 * int64_t(n)) : (10 * f >= 9 * int64_t(n));
}

namespace {

// Bounds of the range around window [b, b + 1]; lowLimit and highLimit stop
// the walks (the other peak's lowest bin, or the histogram's ends).
void rangeAround(const uint16_t *h, int32_t b, int32_t lowLimit, int32_t highLimit, int32_t *low, int32_t *high) {
  // The taller bin of the window anchors the range, which reaches at most 3 bins below it and 2
  // above. For b = 5 with bin 6 taller, that is 3 to 8.
  const bool rising = h[b] < h[b + 1];
  const int32_t down = std::max(rising ? b - 2 : b - 3, lowLimit);
  const int32_t up = std::min(rising ? b + 3 : b + 2, highLimit);
  if (rising && h[b] == 0) {
    *low = b + 1;
  } else {
    *low = std::max(down, 0);
    // An empty bin ends the range early, just above itself: with h[4] = 0 and b = 5, low becomes
    // 5.
    for (int32_t k = b - 1; k >= down && k >= 0; --k)
      if (h[k] == 0) {
        *low = k + 1;
        break;
      }
  }
  if (!rising && h[b + 1] == 0) {
    *high = b;
  } else {
    *high = std::max(up, b + 1);
    for (int32_t k = b + 2; k <= up; ++k)
      if (h[k] == 0) {
        *high = k - 1;
        break;
      }
  }
}

}  // namespace

// Looks for one or two common line thicknesses in the histogram and turns each into a range. The
// ranges are reset first, so on the early return of -10 they read as absent.
int32_t FLRWidthPeaks(int32_t resolution, const FLRCandidateLines *c, FLRParameters *p) {
  if (!c || !p) return QL_PARAERROR;
  p->iWidthRangeHigh = p->iWidthRangeLow = p->iWidthRange2High = p->iWidthRange2Low = -1;
  // About 2 mm in pixels, rounded up: 300 dpi gives (6000 + 253) / 254 = 24. The cap of 79 stays
  // below the 80 that FLRClassifyBandPositions treats as a class of its own.
  const int32_t end = std::min<int32_t>(int32_t((20 * int64_t(resolution) + 253) / 254), 79);
  if (end < 4) return -10;
  const uint16_t *h = c->bandHistogram;
  auto sum = [h](int32_t b) { return int32_t(h[b]) + h[b + 1]; };
  // Windows of two adjacent bins are compared, so a thickness that wavers between two values still
  // forms one peak. Bin 0 is left out, and a tie keeps the thinner window.
  int32_t b1 = 1;
  for (int32_t b = 2; b <= end - 1; ++b)
    if (sum(b) > sum(b1)) b1 = b;
  int32_t b2 = -1;
  // A distance of 3 leaves at least one bin between the windows: b1 = 2 covers 2 and 3, b2 = 5
  // covers 5 and 6, and bin 4 lies between.
  for (int32_t b = 1; b <= end - 1; ++b)
    if (std::abs(b - b1) >= 3 && (b2 < 0 || sum(b) > sum(b2))) b2 = b;
  bool two = false;
  int32_t lowNear1 = -1, lowNear2 = -1;
  if (b2 >= 0) {
    const int32_t from = std::min(b1, b2) + 2, to = std::max(b1, b2) - 1;
    int32_t lowest = INT32_MAX;
    for (int32_t k = from; k <= to; ++k) lowest = std::min<int32_t>(lowest, h[k]);
    // The second peak counts only when the histogram dips below its taller bin on the way;
    // otherwise it is a shoulder of the first.
    if (lowest < std::max(h[b2], h[b2 + 1])) {
      two = true;
      for (int32_t k = from; k <= to; ++k)
        if (h[k] == lowest) {
          // When several bins share the lowest count, each peak takes the one nearest to itself as
          // its limit, so neither range walks past the dip.
          if (b1 < b2) {
            if (lowNear1 < 0) lowNear1 = k;
            lowNear2 = k;
          } else {
            lowNear2 = lowNear2 < 0 ? k : lowNear2;
            lowNear1 = k;
          }
        }
    }
  }
  if (!two) {
    rangeAround(h, b1, 0, end, &p->iWidthRangeLow, &p->iWidthRangeHigh);
  } else if (b1 < b2) {
    rangeAround(h, b1, 0, lowNear1, &p->iWidthRangeLow, &p->iWidthRangeHigh);
    rangeAround(h, b2, lowNear2, end, &p->iWidthRange2Low, &p->iWidthRange2High);
  } else {
    rangeAround(h, b1, lowNear1, end, &p->iWidthRangeLow, &p->iWidthRangeHigh);
    rangeAround(h, b2, 0, lowNear2, &p->iWidthRange2Low, &p->iWidthRange2High);
  }
  if (two) {
    const bool firstBelow = p->iWidthRangeHigh < p->iWidthRange2Low;
    const int32_t gapBin = firstBelow ? p->iWidthRangeHigh + 1 : p->iWidthRange2High + 1;
    const int32_t facing = firstBelow ? p->iWidthRange2Low : p->iWidthRangeLow;
    // Exactly one occupied bin separates the ranges, so they are joined: 2 to 4 and 6 to 8 with
    // h[5] set become 2 to 8, and the second range is dropped.
    if (facing - gapBin == 1 && h[gapBin] != 0) {
      p->iWidthRangeLow = std::min(p->iWidthRangeLow, p->iWidthRange2Low);
      p->iWidthRangeHigh = std::max(p->iWidthRangeHigh, p->iWidthRange2High);
      p->iWidthRange2Low = p->iWidthRange2High = -1;
    }
  }
  // Ranges that do not exist (-1) leave the per-object bounds alone.
  if (p->iWidthRangeLow >= 0) p->iWidthMinLow = std::min(p->iWidthMinLow, p->iWidthRangeLow);
  // These bounds widen from call to call and so collect the ranges of successive objects.
  if (p->iWidthRangeHigh >= 0) p->iWidthMaxHigh = std::max(p->iWidthMaxHigh, p->iWidthRangeHigh);
  if (p->iWidthRange2Low >= 0) p->iWidthMin2Low = std::min(p->iWidthMin2Low, p->iWidthRange2Low);
  if (p->iWidthRange2High >= 0) p->iWidthMax2High = std::max(p->iWidthMax2High, p->iWidthRange2High);
  return QL_SUCCESS;
}

// Sorts each position by its thickness against the ranges left by FLRWidthPeaks, which must run
// first. With ranges 2 to 4 and 8 to 10, thickness 3 gets bit 4, 9 gets 8, 1 gets 16, 6 gets 32
// and 11 gets 64.
int32_t FLRClassifyBandPositions(const FLRObject *o, FLRCandidateLines *c, const FLRParameters *p, int32_t axis) {
  if (!o || !c || !p || (axis != 1 && axis != 2)) return QL_PARAERROR;
  const int32_t n = axis == 1 ? o->iRight - o->iLeft + 1 : o->iBottom - o->iTop + 1;
  if (!c->classBytes || !c->runStarts || !c->runEnds) return QL_PARAERROR;
  const bool second = p->iWidthRange2Low >= 0 && p->iWidthRange2High >= 0;
  for (int32_t i = 0; i < n && i < c->positionCount; ++i) {
    // An end one before its start means an empty position, giving 0.
    const int32_t t = c->runEnds[i] - c->runStarts[i] + 1;
    uint8_t bit;
    if (t >= 80)
      bit = 128;
    else if (t == 0)
      bit = 1;
    else if (t >= p->iWidthRangeLow && t <= p->iWidthRangeHigh) bit = 4;
    else if (second && t >= p->iWidthRange2Low && t <= p->iWidthRange2High) bit = 8;
    else if (t < (second ? std::min(p->iWidthRangeLow, p->iWidthRange2Low) : p->iWidthRangeLow)) bit = 16;
    else if (second && t < std::max(p->iWidthRangeLow, p->iWidthRange2Low)) bit = 32;
    else
      bit = 64;
    // The bit is added to what is there, so the class bytes have to be cleared before a fresh
    // classification.
    c->classBytes[i] |= bit;
  }
  return QL_SUCCESS;
}

// Detects an object made of closely spaced lines along its longer side. It reads the counts stored
// by FLRCountCandidateLines, so that call must come first for the axis of the shorter side.
int32_t FLRDenseGrid(const FLRObject *o, const FLRParameters *p) {
  if (!o || !p) return 0;
  const int32_t axis = o->iExtentOnHorAxis < o->iExtentOnVerAxis ? 1 : 2;
  const int32_t s = std::min(o->iExtentOnHorAxis, o->iExtentOnVerAxis);
  const int64_t l = std::max(o->iExtentOnHorAxis, o->iExtentOnVerAxis);
  const int32_t full = axis == 1 ? o->iNumOfFullLines_ProjectToHorAxis : o->iNumOfFullLines_ProjectToVerAxis;
  const int32_t cand =
      axis == 1 ? o->iNumOfCandidateLines_ProjectToHorAxis : o->iNumOfCandidateLines_ProjectToVerAxis;
  const QLBuffer *bm = bitmapOf(o, axis), *pr = projectionOf(o, axis);
  // At least one full line is required, and at most four candidates may fall short of full.
  if (full == 0 || cand - full > 4) return 0;
  FLRRunStats runs, gaps;
  FLRRunStatistics(bm, &runs, &gaps);
  // The thickest run must cover at least a twelfth of the shorter side, for example 10 pixels of
  // 120.
  if (12 * int64_t(runs.max) < s) return 0;
  const int32_t n = std::min(countOf(bm), countOf(pr));
  const uint8_t *bits = bytesOf(bm);
  // One full line has no full neighbour to measure against, so the gaps between all candidate runs
  // are used instead.
  if (full == 1) {
    const auto r = runsOf(bits, countOf(bm));
    int32_t largest = 0;
    for (size_t k = 1; k < r.size() && int32_t(k) < cand; ++k)
      largest = std::max(largest, r[k].first - r[k - 1].second - 1);
    return largest < p->iLen3mm;
  }
  std::vector<uint8_t> fullPositions(static_cast<size_t>(n));
  // Narrows the runs to positions that are themselves at nine tenths of the longer side, so the
  // gaps below are those between full lines.
  for (int32_t i = 0; i < n; ++i) fullPositions[i] = bits[i] == 1 && 10 * int64_t(intsOf(pr)[i]) >= 9 * l;
  const auto r = runsOf(fullPositions.data(), n);
  int32_t largest = 0;
  for (size_t k = 1; k < r.size(); ++k) largest = std::max(largest, r[k].first - r[k - 1].second - 1);
  // The widest gap must be under the limit yet above a tenth of the shorter side: with s = 120,
  // more than 12 pixels.
  return largest < p->iLen3mm && 10 * int64_t(largest) > s;
}

int32_t FLRBandHoldsLine(const QLImage *image, const FLRObject *o, FLRBand band, int32_t angle, uint8_t mask,
                         const QLBuffer *shifts, int32_t axis, const FLRParameters *p) {
  if (!image || !image->data || !o || !shifts || !p || (axis != 1 && axis != 2)) return 0;
  // The minimum length is shortened by the slant, since the walk below counts positions along the
  // axis and not along the line.
  const int32_t u = std::abs(int32_t(p->iDefaultMinLineLength * CosDegree(FLRAngleDeviation(angle) / 1000.0) + 0.5));
  // axis 2: a band of sheared rows, walked along the columns; axis 1: the transpose.
  const int32_t from = axis == 2 ? o->iLeft : o->iTop, to = axis == 2 ? o->iRight : o->iBottom;
  const int32_t base = axis == 2 ? o->iTop : o->iLeft;
  const int32_t limit = axis == 2 ? image->height : image->width;
  const int32_t positions = to - from + 1;
  int64_t total = 0;
  int32_t stretch = 0;
  for (int32_t i = 0; i < positions; ++i) {
    const int32_t shift = i < countOf(shifts) ? intsOf(shifts)[i] : 0;
    bool hit = false;
    for (int32_t k = band.start; k <= band.end && !hit; ++k) {
      // Undoes the shear to get from a band coordinate to an image coordinate. Slanted bands can
      // leave the page at their ends, and such pixels count as no hit.
      const int32_t across = base + k - shift;
      if (across < 0 || across >= limit) continue;
      const int32_t along = from + i;
      const uint8_t v = axis == 2 ? image->data[int64_t(across) * image->bytesPerLine + along]
                                  : image->data[int64_t(along) * image->bytesPerLine + across];
      hit = (v & mask) != 0;
    }
    if (hit) {
      ++stretch;
    } else {
      // Stretches of u positions or fewer are dropped as noise or text instead of adding up to a
      // line.
      if (stretch > u) total += stretch;
      stretch = 0;
    }
  }
  // A stretch that reaches the last position has no miss after it and is added here.
  if (stretch > u) total += stretch;
  // The long stretches together must cover more than an eighth of the band: over 100 of 800
  // positions.
  return 8 * total > positions;
}

// Recognises an object whose two opposite edges are both straight and close together. Returns 1
// for a line between top and bottom edges, 2 for one between left and right edges, and 0 for
// neither; the horizontal test goes first.
int32_t FLRThickStraightLine(const QLImage *image, const FLRObject *o, uint8_t value, const FLRParameters *p,
                             int32_t rawHorizontalMax, int32_t rawVerticalMax) {
  if (!image || !image->data || !o || !p) return 0;
  auto edgesClose = [&](int32_t first, int32_t second, int32_t type, int32_t at0, int32_t at1) {
    double a[2], b[2], c[2];
    for (int k = 0; k < 2; ++k) {
      ContourPoint pts[16];
      int32_t n = 0;
      FLRSampleEdgePoints(image->data, image->bytesPerLine, {o->iLeft, o->iRight, o->iTop, o->iBottom}, value, 16, pts,
                          &n, k == 0 ? first : second);
      int64_t score = 0;
      // A failed or poorly supported fit on either edge rules the direction out.
      if (QLFitLine(pts, n, &a[k], &b[k], &c[k], type, &score) != QL_SUCCESS || score <= 79) return false;
    }
    // Lines a x + b y + c = 0 (type 2: y of x; type 1: x of y, the roles swap).
    auto at = [&](int k, double t) { return type == 2 ? (a[k] * t + c[k]) / b[k] : (b[k] * t + c[k]) / a[k]; };
    // The divisor used by at() must not be zero for either fitted line.
    if (type == 2 ? (b[0] == 0 || b[1] == 0) : (a[0] == 0 || a[1] == 0)) return false;
    // Both ends are compared because two edges that meet at one end can still be far apart at the
    // other, as in a wedge.
    return std::fabs(at(0, at0) - at(1, at0)) < p->iMaxLineWidth && std::fabs(at(0, at1) - at(1, at1)) < p->iMaxLineWidth;
  };
  if (rawHorizontalMax < p->iMaxLineWidth && edgesClose(FLR_EDGE_TOP, FLR_EDGE_BOTTOM, 2, o->iLeft, o->iRight))
    return 1;
  if (rawVerticalMax < p->iMaxLineWidth && edgesClose(FLR_EDGE_LEFT, FLR_EDGE_RIGHT, 1, o->iTop, o->iBottom))
    return 2;
  return 0;
}

// Compares two strips cut from the widest gap between bands. Returns 1 when either strip is mostly
// filled or their profiles differ widely, and 0 when they are sparse and similar. A 0 may also
// mean failure, so status has to be read with it.
int32_t FLRBandsAlike(int32_t pool, const QLImage *image, FLRObject *o, const QLRect *rect, const FLRBandLayout &layout,
                      uint8_t mask, int32_t axis, int32_t *status) {
  int32_t dummy = 0;
  if (!status) status = &dummy;
  *status = QL_SUCCESS;
  if (!image || !o || !rect || (axis != 1 && axis != 2) || (layout.bandCount > 0 && !layout.bands) ||
      (layout.gapCount > 0 && !layout.gaps)) {
    *status = QL_PARAERROR;
    return 0;
  }
  const FLRBand *best = nullptr;
  for (int32_t g = 0; g < layout.gapCount; ++g) {
    bool before = false, after = false;
    for (int32_t b = 0; b < layout.bandCount; ++b) {
      before = before || layout.bands[b].end < layout.gaps[g].start;
      after = after || layout.bands[b].start > layout.gaps[g].end;
    }
    // Only a gap with a band on both sides qualifies; on equal widths the first one stays.
    if (before && after && (!best || layout.gaps[g].end - layout.gaps[g].start > best->end - best->start))
      best = &layout.gaps[g];
  }
  const int32_t lowLimit = axis == 1 ? rect->top : rect->left, highLimit = axis == 1 ? rect->bottom : rect->right;
  const int64_t b = best ? best->start : 0, c = best ? best->end : 0;
  // The strips cover 20 to 40 and 60 to 80 percent of the gap, clear of the bands and of the
  // middle. A gap from 100 to 200 gives 120 to 140 and 160 to 180.
  const FLRBand cuts[2] = {{int32_t((c + 4 * b) / 5), int32_t((3 * b + 2 * c) / 5)},
                           {int32_t((3 * c + 2 * b) / 5), int32_t((b + 4 * c) / 5)}};
  if (!best || cuts[0].start < lowLimit || cuts[1].end > highLimit || cuts[0].start > cuts[0].end ||
      cuts[1].start > cuts[1].end) {
    *status = QL_NODATA;
    return 0;
  }
  // The profiles go into buffers of the object, so a later call on the same object reuses and
  // overwrites them.
  QLBuffer *profiles[2] = {&o->s_BandProfileA, &o->s_BandProfileB};
  QLBuffer *shifts[2] = {&o->s_BandShiftA, &o->s_BandShiftB};
  for (int k = 0; k < 2; ++k) {
    const QLRect r = axis == 1 ? QLRect{rect->left, rect->right, cuts[k].start, cuts[k].end}
                               : QLRect{cuts[k].start, cuts[k].end, rect->top, rect->bottom};
    const int32_t rc =
        axis == 1 ? QLAngleProjection(pool, image, &r, 0, mask, 1, {profiles[k], shifts[k], nullptr, nullptr}, 1)
                  : QLAngleProjection(pool, image, &r, 0, mask, 1, {nullptr, nullptr, profiles[k], shifts[k]}, 2);
    if (rc != QL_SUCCESS) {
      *status = rc;
      return 0;
    }
  }
  const int32_t n = profiles[0]->count;
  // The profiles are compared position by position, which needs equal lengths.
  if (n != profiles[1]->count) {
    *status = QL_PARAERROR;
    return 0;
  }
  const int32_t *pa = intsOf(profiles[0]), *pb = intsOf(profiles[1]);
  int32_t zerosA = 0, zerosB = 0, maxA = 0, maxB = 0;
  for (int32_t i = 0; i < n; ++i) {
    zerosA += pa[i] == 0;
    zerosB += pb[i] == 0;
    maxA = std::max(maxA, pa[i]);
    maxB = std::max(maxB, pb[i]);
  }
  // Fewer than half empty positions in either strip means content across the gap, which settles
  // the result without a comparison.
  if (2 * int64_t(zerosA) < n || 2 * int64_t(zerosB) < n) return 1;
  const int64_t larger = std::max(maxA, maxB);
  int64_t differ = 0;
  // A position differs when the two counts are at least half the larger peak apart: with a peak of
  // 20, a difference of 10. More than a quarter of such positions gives 1.
  for (int32_t i = 0; i < n; ++i) differ += 2 * std::abs(int64_t(pa[i]) - pb[i]) >= larger;
  return 4 * differ > n ? 1 : 0;
}
