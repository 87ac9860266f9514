// Hole detection: binder series along one edge, the shape of each series,
// single holes by their best fit, and confirmation by aligned neighbours.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/PMDebug.h"
#include "punchhole/PHRModule.h"
#include "toolkit/IMGAlloc.h"

namespace {

using Thresholds = PHRThresholds;

}  // namespace

// Thresholds grow linearly with level, in integer arithmetic. On a light page, level 50 gives tA
// 614, tB 512 and tF 1024, and level 30 gives 368, 307 and 614. At level 0 all three are 0. A gray
// of exactly 70 still counts as dark.
PHRThresholds PHRThresholdsFor(uint8_t bgGray, int32_t level) {
  PHRThresholds t;
  const bool dark = bgGray <= 70;
  t.tA = level * (dark ? 819 : 614) / 50;
  t.tB = level * (dark ? 716 : 512) / 50;
  t.tF = level * 1024 / 50;
  t.bonus = dark ? 64 : 128;
  t.rimW = dark ? 1536 : 1382;
  t.inW = dark ? 5120 : 1638;
  t.eRimW = dark ? 1689 : 1382;
  t.eInW = dark ? 3276 : 1638;
  return t;
}

namespace {

inline int32_t cx(const HoleRecord &r) { return (r.left + r.right) >> 1; }
inline int32_t cy(const HoleRecord &r) { return (r.top + r.bottom) >> 1; }
// Box edges are inclusive, hence the + 1: left 10 and right 29 make a width of 20.
inline int32_t wid(const HoleRecord &r) { return r.right - r.left + 1; }
inline int32_t hei(const HoleRecord &r) { return r.bottom - r.top + 1; }

HoleRecord recordOf(const SketchContourItem &c) {
  return {.left = int32_t(c.left),
          .top = int32_t(c.top),
          .right = int32_t(c.right),
          .bottom = int32_t(c.bottom),
          .score = 0};
}
HoleRecord recordOf(const PHRBox &b, int32_t score) {
  return {.left = b.left, .top = b.top, .right = b.right, .bottom = b.bottom, .score = score};
}
PHRBox boxOf(const HoleRecord &r) { return {r.left, r.top, r.right, r.bottom}; }
// Both punches become one box, so a double punch can be compared with ellipses by position and
// size.
HoleRecord unionOf(const DoublePunchRecord &d) {
  return {.left = std::min(d.left1, d.left2),
          .top = std::min(d.top1, d.top2),
          .right = std::max(d.right1, d.right2),
          .bottom = std::max(d.bottom1, d.bottom2),
          .score = d.score};
}

// State shared by the detection phases. They tell each other which boxes are taken through bits in
// mask, so the order in which they run affects the result. ps and tpl are references and must
// outlive the context.
struct Ctx {
  const uint8_t *gray;        // working gray image
  uint8_t *mask;              // edge mask, marks written
  int32_t w, h;               // pixels
  const PHRPlaneSet &ps;      // planes and band limits
  const CircleTemplate &tpl;  // circle point sets
  Thresholds th;              // score thresholds of the page
  PHRImage im() const { return {mask, gray, w, h}; }
  uint8_t markAt(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return mask[int64_t(y) * w + x];
  }
  // Only the centre pixel is tested: a box counts as taken when its centre lies in a marked box,
  // while overlap at its rim alone does not matter.
  uint8_t centreMark(const HoleRecord &r) const { return markAt(cx(r), cy(r)); }
  // The box is clipped to the page, and the bit is OR-ed in so the edge data and other marks in
  // the same byte survive.
  void mark(const HoleRecord &r, uint8_t bit) {
    for (int32_t y = std::max(r.top, 0); y <= std::min(r.bottom, h - 1); ++y)
      for (int32_t x = std::max(r.left, 0); x <= std::min(r.right, w - 1); ++x) mask[int64_t(y) * w + x] |= bit;
  }
  bool inLeft(const HoleRecord &r) const { return cx(r) < ps.band.left; }
  bool inRight(const HoleRecord &r) const { return cx(r) > ps.band.right; }
  bool inTop(const HoleRecord &r) const { return cy(r) < ps.band.top; }
  bool inBottom(const HoleRecord &r) const { return cy(r) > ps.band.bottom; }
  // Two boxes are aligned when their sizes differ by at most 19 pixels, both lie in the same edge
  // band, and their centres differ by at most 24 across that band. In the left band, centre
  // columns 60 and 80 pass and 60 and 90 do not.
  bool aligned(const HoleRecord &a, const HoleRecord &b) const {
    if (std::abs(wid(a) - wid(b)) > 19 || std::abs(hei(a) - hei(b)) > 19) return false;
    if (((inLeft(a) && inLeft(b)) || (inRight(a) && inRight(b))) && std::abs(cx(a) - cx(b)) <= 24) return true;
    return ((inTop(a) && inTop(b)) || (inBottom(a) && inBottom(b))) && std::abs(cy(a) - cy(b)) <= 24;
  }
};

// Whether b overlaps a along one side (the penalty rule of phase 4).
bool overlapping(const HoleRecord &a, const HoleRecord &b) {
  // The boxes must share two opposite sides to within 9 pixels and overlap in the other direction.
  // With matching left and right sides, rows 100 to 150 and rows 130 to 180 overlap.
  if (std::abs(a.left - b.left) <= 9 && std::abs(a.right - b.right) <= 9 &&
      ((b.top > a.top && b.top <= a.bottom) || (b.bottom >= a.top && b.bottom < a.bottom)))
    return true;
  return std::abs(a.top - b.top) <= 9 && std::abs(a.bottom - b.bottom) <= 9 &&
         ((b.left > a.left && b.left <= a.right) || (b.right >= a.left && b.right < a.right));
}

// The last entry fills the hole, so order is lost and a loop must look at index i again after the
// call.
void removeAt(HoleRecord *list, int32_t *n, int32_t i) {
  list[i] = list[*n - 1];
  --*n;
}

// Series of similar candidates along one edge (phase 1).
void findSeries(Ctx &c, const SketchContourItem *list, intptr_t count, HoleRecord *work, HoleRecord *series[4],
                int32_t seriesCount[4]) {
  // Each unmarked candidate serves as a seed, and similar boxes on its line are collected around
  // it. A seed in a corner may try both a column and a row, since its own mark is tested only
  // once.
  for (intptr_t i = 0; i < count; ++i) {
    const HoleRecord me = recordOf(list[i]);
    if (c.centreMark(me) & (PHR_MARK_SERIES | PHR_MARK_HOLE)) continue;
    for (int vertical = 1; vertical >= 0; --vertical) {
      auto inBands = [&](const HoleRecord &r) {
        return vertical ? (c.inLeft(r) || c.inRight(r)) : (c.inTop(r) || c.inBottom(r));
      };
      if (!inBands(me)) continue;
      int32_t n = 0;
      work[n++] = me;
      for (intptr_t j = 0; j < count && n < PHR_MAX_HOLES; ++j) {
        if (j == i) continue;
        const HoleRecord o = recordOf(list[j]);
        if (!inBands(o) || (c.centreMark(o) & (PHR_MARK_SERIES | PHR_MARK_HOLE))) continue;
        // This is the offset across the line, not along it: boxes of a column share nearly the
        // same x, boxes of a row nearly the same y.
        const int32_t along = vertical ? std::abs(cx(o) - cx(me)) : std::abs(cy(o) - cy(me));
        if (along <= 24 && std::abs(wid(o) - wid(me)) <= 19 && std::abs(hei(o) - hei(me)) <= 19) work[n++] = o;
      }
      // The call edits work and n in place. After a rejection the contents are simply overwritten
      // by the next attempt, which starts again at n = 0.
      if (!PHRRegularizeSeries(c.w, c.h, vertical, work, &n)) continue;
      // Slots are 0 top, 1 bottom, 2 left and 3 right. Each holds one series, so a later one
      // accepted for the same edge replaces it.
      const int k = vertical ? (cx(me) < c.ps.band.left ? 2 : 3) : (cy(me) < c.ps.band.top ? 0 : 1);
      std::memcpy(series[k], work, sizeof(HoleRecord) * size_t(n));
      seriesCount[k] = n;
      // Marking the completed series, filled-in boxes included, keeps its candidates from seeding
      // or joining another one.
      for (int32_t m = 0; m < n; ++m) c.mark(work[m], PHR_MARK_SERIES);
    }
  }
}

// Square or circle decision for one series (phase 2); false when a list is full.
bool judgeSeries(Ctx &c, const HoleRecord *series, int32_t n, HoleRecord *sqWork, HoleRecord *ciWork,
                 PHRHoleLists *out) {
  int32_t nSq = 0, nCi = 0, goodSq = 0, goodCi = 0;
  int64_t sumSq = 0, sumCi = 0;
  const PHRImage im = c.im();
  for (int32_t i = 0; i < n; ++i) {
    const HoleRecord &r = series[i];
    // A box already claimed as a hole, such as a corner box of a series judged earlier, is skipped
    // but still counts in n for the share test below.
    if (c.centreMark(r) & PHR_MARK_HOLE) continue;
    const int32_t w = wid(r), h = hei(r);
    // Each box is tried both as a square and as a circle, and the series then picks one shape for
    // all. Only fits that score above 0 and pass verification are kept.
    if (w >= 15 && w <= 90 && h >= 15 && h <= 90) {
      PHRBox b;
      const int32_t s = PHRFitSquare(boxOf(r), im, c.th.rimW, c.th.inW, &b);
      if (s > 0 && PHRVerifySquare(b, im, c.ps)) {
        sqWork[nSq++] = recordOf(b, s);
        sumSq += s;
        // The comparison adds 1 for a fit of at least tB.
        goodSq += s >= c.th.tB;
      }
    }
    if (w >= 20 && w <= 90 && h >= 20 && h <= 90 && w <= 2 * h && h <= 2 * w) {
      PHRBox b;
      const int32_t s = PHRFitCircle(boxOf(r), c.tpl, 30, 80, im, c.th.rimW, c.th.inW, &b);
      if (s > 0 && PHRVerifyCircle(b, c.tpl, im, c.ps)) {
        ciWork[nCi++] = recordOf(b, s);
        sumCi += s;
        goodCi += s >= c.th.tB;
      }
    }
  }
  bool circles;
  // The shape with more good fits wins, and on a tie the higher score sum, with squares taken if
  // the sums are equal too. Good fits must reach about 70 percent of the series: for n = 10, 7 *
  // 1024 = 7168 passes against 7160, while 6 fails. Returning true here means the series is
  // dropped without an error.
  if (goodSq != goodCi) {
    circles = goodCi > goodSq;
    if (int64_t(std::max(goodSq, goodCi)) * 1024 < int64_t(n) * 716) return true;
  } else {
    if (int64_t(goodSq) * 1024 < int64_t(n) * 716) return true;
    circles = sumCi > sumSq;
  }
  const HoleRecord *src = circles ? ciWork : sqWork;
  const int32_t m = circles ? nCi : nSq;
  HoleRecord *dst = circles ? out->circle : out->square;
  int32_t &count = circles ? out->circleCount : out->squareCount;
  // Verified fits below tB are added as well; confirmAndPrune decides on them later.
  for (int32_t i = 0; i < m; ++i) {
    if (count >= PHR_MAX_HOLES) return false;
    dst[count++] = src[i];
    c.mark(src[i], PHR_MARK_HOLE);
  }
  return true;
}

// Best single fit of one candidate (phase 3); false when a list is full.
bool judgeSingle(Ctx &c, const HoleRecord &r, PHRHoleLists *out) {
  if (c.centreMark(r) & PHR_MARK_HOLE) return true;
  const PHRImage im = c.im();
  const int32_t w = wid(r), h = hei(r);
  // A shape whose size test fails keeps score 0. The highest score is chosen, with ties tried in
  // the order ellipse, double punch, circle. A lower score is no fallback: if an ellipse at 900
  // fails verification, a double punch at 800 is still refused because it is below 900.
  int32_t se = 0, sd = 0, sc = 0;
  bool he = false, hd = false, hc = false;
  PHRBox eb, d1, d2, cb;
  if (w >= 30 && w <= 120 && h >= 30 && h <= 120) {
    eb = PHRBox{};
    se = PHRFitEllipse(boxOf(r), c.tpl, im, c.th.eRimW, c.th.eInW, &eb);
    // right >= left is taken as the sign that the fit delivered a box.
    he = eb.right >= eb.left;
  }
  if (w >= 30 && w <= 130 && h >= 30 && h <= 130) {
    d1 = PHRBox{};
    sd = PHRFitDoublePunch(boxOf(r), c.tpl, im, c.th.rimW, c.th.inW, &d1, &d2);
    hd = d1.right >= d1.left;
  }
  if (w >= 30 && w <= 90 && h >= 30 && h <= 90 && w <= 2 * h && h <= 2 * w) {
    cb = PHRBox{};
    sc = PHRFitCircle(boxOf(r), c.tpl, 40, 80, im, c.th.rimW, c.th.inW, &cb);
    hc = cb.right >= cb.left;
  }
  // A fit that found no box is never chosen (possible at level 0, where every threshold is 0).
  if (he && se >= c.th.tA && se >= sd && se >= sc && PHRVerifyEllipse(eb, c.tpl, im, c.ps)) {
    if (out->ellipseCount >= PHR_MAX_HOLES) return false;
    out->ellipse[out->ellipseCount++] = recordOf(eb, se);
    c.mark(recordOf(eb, 0), PHR_MARK_HOLE);
  } else if (hd && sd >= c.th.tA && sd >= se && sd >= sc && PHRVerifyDoublePunch(d1, d2, c.tpl, im, c.ps)) {
    if (out->doubleCount >= PHR_MAX_HOLES) return false;
    out->doublePunch[out->doubleCount++] = {.left1 = d1.left,
                                            .top1 = d1.top,
                                            .right1 = d1.right,
                                            .bottom1 = d1.bottom,
                                            .left2 = d2.left,
                                            .top2 = d2.top,
                                            .right2 = d2.right,
                                            .bottom2 = d2.bottom,
                                            .score = sd};
    // The two punches are marked separately, so pixels that lie only in their common bounding box
    // stay free.
    c.mark(recordOf(d1, 0), PHR_MARK_HOLE);
    c.mark(recordOf(d2, 0), PHR_MARK_HOLE);
  } else if (hc && sc >= c.th.tA && sc >= se && sc >= sd && PHRVerifyCircle(cb, c.tpl, im, c.ps)) {
    if (out->circleCount >= PHR_MAX_HOLES) return false;
    out->circle[out->circleCount++] = recordOf(cb, sc);
    c.mark(recordOf(cb, 0), PHR_MARK_HOLE);
  }
  // Filling the last slot of a list already counts as full, even though this hole was stored.
  // Squares are left out because this function adds none.
  return out->ellipseCount < PHR_MAX_HOLES && out->doubleCount < PHR_MAX_HOLES &&
         out->circleCount < PHR_MAX_HOLES;
}

// Raises a weak score by the bonus for every aligned partner until it reaches tF.
void confirm(const Ctx &c, int32_t *score, const HoleRecord &me, const HoleRecord *others, int32_t n,
             int32_t self) {
  // Only position and size of a partner count, not its score, so weak holes can confirm each
  // other. On a light page at level 50, a score of 700 needs three partners: 828, 956, 1084, which
  // passes tF = 1024. Pass self = -1 when others is a different list.
  for (int32_t j = 0; j < n && *score < c.th.tF; ++j)
    if (j != self && c.aligned(me, others[j])) *score += c.th.bonus;
}

void dropWeak(HoleRecord *list, int32_t *n, int32_t tF) {
  // The index advances only when the entry stays, because a removal moves an unchecked one into
  // its place.
  for (int32_t i = 0; i < *n;)
    if (list[i].score < tF) removeAt(list, n, i);
    else ++i;
}

void confirmAndPrune(Ctx &c, PHRHoleLists *out) {
  const int32_t tF = c.th.tF;
  HoleRecord unions[PHR_MAX_HOLES];
  // unions runs parallel to doublePunch by index, so it is valid only until double punches are
  // removed further down.
  for (int32_t i = 0; i < out->doubleCount; ++i) unions[i] = unionOf(out->doublePunch[i]);
  for (int32_t i = 0; i < out->ellipseCount; ++i) {
    if (out->ellipse[i].score >= tF) continue;
    confirm(c, &out->ellipse[i].score, out->ellipse[i], out->ellipse, out->ellipseCount, i);
    confirm(c, &out->ellipse[i].score, out->ellipse[i], unions, out->doubleCount, -1);
  }
  for (int32_t i = 0; i < out->doubleCount; ++i) {
    if (out->doublePunch[i].score >= tF) continue;
    confirm(c, &out->doublePunch[i].score, unions[i], unions, out->doubleCount, i);
    confirm(c, &out->doublePunch[i].score, unions[i], out->ellipse, out->ellipseCount, -1);
  }
  // Penalties come after confirmation and before pruning, so even a confirmed hole can fall. On a
  // light page each of the pair loses 256, taking 1084 to 828, below a tF of 1024.
  for (int32_t i = 0; i < out->ellipseCount; ++i)
    for (int32_t j = i + 1; j < out->ellipseCount; ++j)
      if (std::abs(wid(out->ellipse[i]) - wid(out->ellipse[j])) <= 9 &&
          std::abs(hei(out->ellipse[i]) - hei(out->ellipse[j])) <= 9 && overlapping(out->ellipse[i], out->ellipse[j]))
        out->ellipse[i].score -= 2 * c.th.bonus, out->ellipse[j].score -= 2 * c.th.bonus;
  dropWeak(out->ellipse, &out->ellipseCount, tF);
  for (int32_t i = 0; i < out->doubleCount;)
    if (out->doublePunch[i].score < tF)
      out->doublePunch[i] = out->doublePunch[out->doubleCount - 1], --out->doubleCount;
    else ++i;

  HoleRecord *ci = out->circle;
  int32_t &nc = out->circleCount;
  for (int32_t i = 0; i < nc; ++i)
    if (ci[i].score < tF) confirm(c, &ci[i].score, ci[i], ci, nc, i);
  // Pairs are visited in both orders, so circles that partly overlap are each charged twice, 512
  // in all on a light page. Unlike ellipses, they must also be aligned in an edge band.
  for (int32_t a = 0; a < nc; ++a)
    for (int32_t b = 0; b < nc; ++b)
      if (a != b && c.aligned(ci[a], ci[b]) && overlapping(ci[a], ci[b]))
        ci[a].score -= 2 * c.th.bonus, ci[b].score -= 2 * c.th.bonus;
  dropWeak(ci, &nc, tF);

  // Squares are confirmed among themselves only and get no overlap penalty.
  HoleRecord *sq = out->square;
  int32_t &ns = out->squareCount;
  for (int32_t i = 0; i < ns; ++i)
    if (sq[i].score < tF) confirm(c, &sq[i].score, sq[i], sq, ns, i);
  dropWeak(sq, &ns, tF);
}

}  // namespace

// Returns 1 if the boxes form an evenly spaced series of at least five, with missing boxes filled
// in. The list needs room for PHR_MAX_HOLES entries, as it can grow to that size. On rejection it
// may be left reordered and shortened.
int PHRRegularizeSeries(int32_t w, int32_t h, int vertical, HoleRecord *list, int32_t *count) {
  // Worked along x; a column series is turned into a row first and back at the end.
  auto swapAxes = [&]() {
    for (int32_t i = 0; i < *count; ++i) {
      HoleRecord &r = list[i];
      std::swap(r.left, r.top);
      std::swap(r.right, r.bottom);
    }
  };
  if (vertical) swapAxes(), std::swap(w, h);
  int32_t n = *count;
  // The count is stored before the axes are swapped back, because swapAxes runs over *count
  // entries and n may have grown or shrunk since.
  auto finish = [&](bool accept) {
    *count = n;
    if (vertical) swapAxes();
    return accept ? 1 : 0;
  };
  if (n < 5) return finish(false);
  auto area = [](const HoleRecord &r) { return int64_t(wid(r)) * hei(r); };
  auto inside = [](const HoleRecord &p, const HoleRecord &q) {  // centre of p inside q
    return cx(p) >= q.left && cx(p) < q.right && cy(p) >= q.top && cy(p) < q.bottom;
  };
  // Of two boxes where one holds the other's centre, the smaller is dropped, or the first if areas
  // are equal. The scan starts over after each removal since removeAt reorders the list.
  for (bool again = true; again;) {
    again = false;
    for (int32_t i = 0; i < n && !again; ++i)
      for (int32_t j = i + 1; j < n && !again; ++j)
        if (inside(list[i], list[j]) || inside(list[j], list[i])) {
          removeAt(list, &n, area(list[j]) < area(list[i]) ? j : i);
          again = true;
        }
  }
  if (n < 5) return finish(false);
  // Sorting by left edge is what makes neighbours in the list neighbours on the page, which gap
  // relies on.
  for (int32_t i = 0; i < n; ++i) {
    int32_t m = i;
    for (int32_t j = i + 1; j < n; ++j)
      if (list[j].left < list[m].left) m = j;
    std::swap(list[i], list[m]);
  }
  for (int32_t i = 0; i < n; ++i) list[i].score = 0;
  // The series must span about 70 percent of the page side: for w = 1000, a span of 700 passes and
  // 699 does not.
  if (int64_t(list[n - 1].right - list[0].left) * 1024 < int64_t(w) * 716) return finish(false);

  auto gap = [&](int32_t a, int32_t b) { return list[b].left - list[a].right; };
  int32_t bestCount = 0;
  int64_t bestSum = 0;
  // Each neighbour gap is tried as the spacing, and the one that most gaps match within 19 pixels
  // wins. Gaps of 40, 41, 90, 39 and 40 give four matches with sum 160, so S becomes 40.
  for (int32_t k = 0; k + 1 < n; ++k) {
    const int32_t r = gap(k, k + 1);
    int32_t cnt = 0;
    int64_t sum = 0;
    for (int32_t j = 0; j + 1 < n; ++j)
      if (std::abs(gap(j, j + 1) - r) <= 19) ++cnt, sum += gap(j, j + 1);
    // Gaps that skip one box are counted too, so a stray box between two real ones does not hide
    // the spacing.
    if (n > 2)
      for (int32_t j = 0; j + 2 < n; ++j)
        if (std::abs(gap(j, j + 2) - r) <= 19) ++cnt, sum += gap(j, j + 2);
    if (cnt > bestCount) bestCount = cnt, bestSum = sum;
  }
  if (bestCount < 4) return finish(false);
  const int32_t S = int32_t(bestSum / bestCount);
  // Matches must reach three quarters of the neighbour pairs: nine boxes have eight pairs and need
  // six.
  if (S < 20 || int64_t(bestCount) * 1024 < int64_t(n - 1) * 768) return finish(false);

  bool member[PHR_MAX_HOLES] = {};
  // The tolerance is 19 pixels either way. With S = 40, gaps of 21 to 59, 61 to 99 and 101 to 139
  // are accepted below.
  auto near = [](int32_t g, int32_t c) { return g > c - 20 && g < c + 20; };
  for (int32_t k = 0; k + 1 < n; ++k) {
    const int32_t g = gap(k, k + 1);
    if (near(g, S) || near(g, 2 * S) || near(g, 3 * S)) member[k] = member[k + 1] = true;
  }
  for (int32_t k = 0; k + 2 < n; ++k)
    if (near(gap(k, k + 2), S)) member[k] = member[k + 2] = true;
  // Compacts in place and keeps the order; boxes without a fitting gap drop out.
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i)
    if (member[i]) list[m++] = list[i];
  n = m;
  if (n < 2) return finish(false);

  int64_t st = 0, sh = 0, su = 0;
  for (int32_t i = 0; i < n; ++i) st += list[i].top, sh += hei(list[i]), su += wid(list[i]);
  const int32_t t = int32_t(st / n), hh = int32_t(sh / n), u = int32_t(su / n);
  // If the average box does not fit the page across the series, nothing is filled in and the count
  // alone decides.
  if (t < 0 || int64_t(t) + hh > h) return finish(n > 4);

  // New boxes take the average top, height and width, while found boxes keep their own. With S =
  // 40, u = 20 and a first box at 100, the box put in front spans 41 to 60, which leaves a gap of
  // 40.
  auto make = [&](int64_t left) {
    return HoleRecord{
        .left = int32_t(left), .top = t, .right = int32_t(left + u - 1), .bottom = t + hh - 1, .score = 0};
  };
  // The caller must check n < PHR_MAX_HOLES first, since the tail moves up one place.
  auto insertAt = [&](int32_t pos, const HoleRecord &r) {
    std::memmove(list + pos + 1, list + pos, sizeof(HoleRecord) * size_t(n - pos));
    list[pos] = r;
    ++n;
  };
  // In front of the first box.
  for (int64_t left = int64_t(list[0].left) + 1 - S - u; left >= 0 && n < PHR_MAX_HOLES; left -= S + u - 1)
    insertAt(0, make(left));
  // In the gaps, from the end backwards.
  for (int32_t k = n - 1; k >= 1; --k)
    while (n < PHR_MAX_HOLES && gap(k - 1, k) >= S + 20) {
      // The new box takes index k, so the loop tests the rest of the gap next. With S = 40, u = 20
      // and a gap from 100 to 200, a box at 141 to 160 leaves 41, below the limit of 60, and
      // filling stops.
      insertAt(k, make(int64_t(list[k].left) - S - u + 1));
    }
  // Behind the last box.
  while (n < PHR_MAX_HOLES && int64_t(list[n - 1].right) + S - 1 + u < w)
    list[n] = make(int64_t(list[n - 1].right) + S), ++n;
  return finish(n > 4);
}

// Runs the phases in order and leaves its marks in edgeMask. A full hole list is also reported as
// ERR_LOWMEMORY, and the lists may then be partly filled and unpruned.
int32_t PHRHoleDetect(const uint8_t *gray, uint8_t *edgeMask, int32_t w, int32_t h, uint8_t bgGray, int32_t level,
                      const SketchContour &ws, const CircleTemplate &tpl, PHRHoleLists *lists,
                      const PHRPlaneSet &ps) {
  lists->circleCount = lists->squareCount = lists->ellipseCount = lists->doubleCount = 0;
  // One block is cut into six parts: the first gathers candidates and later square fits, the next
  // four hold a series per edge, the last takes circle fits.
  HoleRecord *work = toolkit::allocArray<HoleRecord>(6 * PHR_MAX_HOLES, 0);
  if (!work) {
    PMLOG(PHR_LOG, "Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  Ctx c{.gray = gray, .mask = edgeMask, .w = w, .h = h, .ps = ps, .tpl = tpl, .th = PHRThresholdsFor(bgGray, level)};
  HoleRecord *series[4] = {work + PHR_MAX_HOLES, work + 2 * PHR_MAX_HOLES, work + 3 * PHR_MAX_HOLES,
                           work + 4 * PHR_MAX_HOLES};
  HoleRecord *circleWork = work + 5 * PHR_MAX_HOLES;
  int32_t seriesCount[4] = {0, 0, 0, 0};
  // Inner contours go first, so their marks keep matching outer contours from forming the same
  // series again.
  findSeries(c, ws.inner, ws.innerCount, work, series, seriesCount);
  findSeries(c, ws.outer, ws.outerCount, work, series, seriesCount);
  for (int k = 0; k < 4; ++k)
    if (seriesCount[k] && !judgeSeries(c, series[k], seriesCount[k], work, circleWork, lists)) {
      toolkit::freeBytes(work);
      return ERR_LOWMEMORY;
    }
  toolkit::freeBytes(work);

  // Only hole marks stop a candidate here, not series marks, so boxes of a rejected series still
  // get a chance on their own.
  for (const auto &[list, count] : {std::pair{ws.inner, ws.innerCount}, std::pair{ws.outer, ws.outerCount}})
    for (intptr_t i = 0; i < count; ++i)
      if (!judgeSingle(c, recordOf(list[i]), lists)) return ERR_LOWMEMORY;
  // This has to come last, because a hole's partners may come from any part of the contour lists.
  confirmAndPrune(c, lists);
  return PHR_OK;
}
