// Last phase of the edge partition on a black bed: edge points sampled on the
// raw page around the document, an angle search within 0.03 rad of the first
// estimate that keeps the middle of the angles at which most points lie on
// four box sides, a trim of sides that outliers dragged out, border checks
// for a straight document, and the output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDUnits.h"
#include "multicrop/MCDLog.h"

namespace {

// A kept sample this far past a side counts as outside it.
constexpr double kOutlierReachMm = 1.0;
// Outside samples move a side only when they spread this far past it.
constexpr double kOutlierSpreadMm = 2.0;

constexpr int kMaxBlackSamples = 450;

struct Page {
  const uint8_t *img;  // raw gray page, one byte a pixel
  long W, H;           // page size, pixels
  int t;               // edge threshold, a level 0-255
  bool inside(long x, long y) const { return x >= 0 && y >= 0 && x < W && y < H; }
  int at(long x, long y) const { return img[uint64_t(y) * uint64_t(W) + uint64_t(x)]; }
  // Outside the page nothing is bright.
  bool bright(long x, long y) const { return inside(x, y) && at(x, y) > t; }
  bool jump(long x0, long y0, long x1, long y1) const {
    return inside(x0, y0) && inside(x1, y1) && std::abs(at(x0, y0) - at(x1, y1)) > t;
  }
  // Mean over columns x0..x1-1, rows y0..y1-1 (clipped); -1 when empty.
  double mean(long x0, long x1, long y0, long y1) const {
    x0 = std::max(x0, 0L), y0 = std::max(y0, 0L), x1 = std::min(x1, W), y1 = std::min(y1, H);
    if (x0 >= x1 || y0 >= y1) return -1;
    uint64_t sum = 0;
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x) sum += uint64_t(at(x, y));
    return double(sum) / double(uint64_t(x1 - x0) * uint64_t(y1 - y0));
  }
};

struct BlackSamples {
  int x[kMaxBlackSamples] = {}, y[kMaxBlackSamples] = {};  // edge points, raw pixels
  int n = 0;                                     // points in use, a count
  void add(long px, long py) {
    if (n < kMaxBlackSamples) x[n] = int(px), y[n] = int(py), ++n;
  }
};

struct Window {
  long strX, endX, strY, endY;  // outer (scan limits)
  long inStrX, inEndX, inStrY, inEndY;  // sampling window inside the outer one, pixels
  long gapX, gapY, hX, hY, DX, DY;      // line spacing, its half and the line past which lines step back half, pixels
};

// Lines of one direction in the visiting order of the sampling.
template <class Fn>
void visitLines(long from, long to, long gap, long half, long D, Fn fn) {
  long c = -11;
  for (long v = from; v <= to; v += gap, ++c) {
    if (c >= -10 && c <= -1 && half != 1)
      v -= half;
    else if (c >= 0 && c <= 59 && v + half < to && half != 1)
      v += half;
    else if (v > D && half != 1)
      v -= half;
    fn(v);
  }
}

void sample(const MCDEdgeRequest &a, const Page &p, const Window &w, double lr, double ur, double rr, double dr,
            BlackSamples *s) {
  const bool simple = a.raw.resolution_X <= 100;
  const long W = p.W, H = p.H;
  visitLines(w.inStrY, w.inEndY, w.gapY, w.hY, w.DY, [&](long y) {
    if (simple) {
      for (long x = w.strX; x <= w.endX; ++x)
        if (p.bright(x, y)) {
          s->add(x, y);
          break;
        }
      for (long x = w.endX; x >= w.strX; --x)
        if (p.bright(x, y)) {
          s->add(x, y);
          break;
        }
      return;
    }
    for (long x = w.strX; x <= w.inEndX; ++x) {
      bool hit;
      if (x + 4 < W) {
        const bool run = p.bright(x + 1, y) && p.bright(x + 2, y) && p.bright(x + 3, y) && p.bright(x + 4, y);
        hit = (run && p.bright(x + 1, y + 1) && p.bright(x + 2, y + 1)) || (p.jump(x, y, x + 1, y) && run);
      } else {
        hit = (p.bright(x + 1, y) && p.bright(x + 2, y)) || p.jump(x, y, x + 1, y);
      }
      if (hit) {
        if (x + 4 < W && x < lr && p.bright(0, y))
          s->add(0, y);
        else
          s->add(x + 1, y);
        break;
      }
    }
    for (long x = w.endX; x >= w.inStrX; --x) {
      bool hit;
      if (x >= 4) {
        const bool run = p.bright(x - 1, y) && p.bright(x - 2, y) && p.bright(x - 3, y) && p.bright(x - 4, y);
        hit = (run && p.bright(x - 1, y - 1) && p.bright(x - 2, y - 1)) || (p.jump(x, y, x - 1, y) && run);
      } else {
        hit = (p.bright(x - 1, y) && p.bright(x - 2, y)) || p.jump(x, y, x - 1, y);
      }
      if (hit) {
        if (x >= 4 && x > W - rr && p.bright(W - 1, y))
          s->add(W - 1, y);
        else
          s->add(x - 1, y);
        break;
      }
    }
  });
  visitLines(w.inStrX, w.inEndX, w.gapX, w.hX, w.DX, [&](long x) {
    if (simple) {
      for (long y = w.strY; y <= w.endY; ++y)
        if (p.bright(x, y)) {
          s->add(x, y);
          break;
        }
      for (long y = w.endY; y >= w.strY; --y)
        if (p.bright(x, y)) {
          s->add(x, y);
          break;
        }
      return;
    }
    for (long y = w.strY; y <= w.inEndY; ++y) {
      bool hit;
      if (y + 4 < H) {
        const bool run = p.bright(x, y + 1) && p.bright(x, y + 2) && p.bright(x, y + 3) && p.bright(x, y + 4);
        hit = (run && p.bright(x + 1, y + 1) && p.bright(x + 2, y + 1)) || (p.jump(x, y, x, y + 1) && run);
      } else {
        hit = (p.bright(x, y + 1) && p.bright(x, y + 2)) || p.jump(x, y, x, y + 1);
      }
      if (hit) {
        if (y + 4 < H && y < ur && p.bright(x, 0))
          s->add(x, 0);
        else
          s->add(x, y + 1);
        break;
      }
    }
    for (long y = w.endY; y >= w.inStrY; --y) {
      bool hit;
      if (y >= 4) {
        const bool run = p.bright(x, y - 1) && p.bright(x, y - 2) && p.bright(x, y - 3) && p.bright(x, y - 4);
        hit = (run && p.bright(x - 1, y - 1) && p.bright(x - 1, y - 2)) || (p.jump(x, y, x, y - 1) && run);
      } else {
        hit = (p.bright(x, y - 1) && p.bright(x, y - 2)) || p.jump(x, y, x, y - 1);
      }
      if (hit) {
        if (y >= 4 && y > H - dr && p.bright(x, H - 1))
          s->add(x, H - 1);
        else
          s->add(x, y - 1);
        break;
      }
    }
  });
}

// Most frequent value scanning from `from` toward `mid` (exclusive) by step;
// n = 1 never wins, a later value needs a larger n, and n > 25 stops the scan.
bool sidePeak(const std::vector<int> &hist, int base, int from, int mid, int step, int *out) {
  int best = 1;
  bool found = false;
  for (int i = from; step > 0 ? i < mid : i > mid; i += step) {
    const int idx = i - base;
    if (idx < 0 || idx >= int(hist.size())) continue;
    if (hist[idx] > best) {
      best = hist[idx], *out = i, found = true;
      if (best > 25) break;
    }
  }
  return found;
}

struct Best {
  int score = 0;        // points on the chosen sides, a count
  double angle = 0;     // the chosen angle, radians
  int side[4] = {};     // left, top, right, bottom in the turned frame
  int extreme[4] = {};  // smallest x', smallest y', largest x', largest y'
  int index[4] = {};    // outermost point per side
  bool haveIndex = false;  // index holds the chosen angle's points
};

constexpr double kAngleStep = 0.001;  // rad
constexpr double kSmallTurn = 0.026;   // rad (1.5 degrees): below it the label-image fits are coarse
constexpr int kNearScore = 49;        // points of score
constexpr double kPlateauShare = 0.03;  // of the best score: what still counts as near it
constexpr double kSplitFits = 3 * kAngleStep;  // rad: side fits further apart than this disagree
constexpr double kSearchBoxPlayMm = 1.5;        // mm: a search box this near the estimate's size is the document's

// The angles of the side fits the angle decision trusted: how many, and their range.
struct McdFitSpread {
  int sides;       // trusted side fits, a count
  double lo, hi;   // their smallest and largest angle, radians
};
McdFitSpread trustedFitSpread(const McdEdge &e) {
  McdFitSpread f{.sides = 0, .lo = 0, .hi = 0};
  if (e.decision != kDecisionAngle || !e.lines_from_angle) return f;
  for (int k = 0; k < 4; ++k) {
    if (!e.flag_theta_is_right[k]) continue;
    f.lo = f.sides ? std::min(f.lo, e.theta[k]) : e.theta[k];
    f.hi = f.sides ? std::max(f.hi, e.theta[k]) : e.theta[k];
    ++f.sides;
  }
  return f;
}

// One angle of the search: the points turned, their extent, the side peaks,
// the outermost point of each side and the score.
struct TurnedAngle {
  int minX = 0, maxX = 0, minY = 0, maxY = 0;  // extent of the turned points, pixels
  int side[4] = {};    // left, top, right, bottom
  int ext[4] = {};     // smallest x', smallest y', largest x', largest y'
  int extIdx[4] = {};  // first point at each extreme
  int score = 0;       // points on the sides, a count
};

// The samples turned by ang (x' = x cos - y sin, y' = x sin + y cos), whole pixels.
void turnSamples(const BlackSamples &smp, double ang, int *tx, int *ty) {
  const double c = std::cos(ang), sn = std::sin(ang);
  for (int i = 0; i < smp.n; ++i) tx[i] = int(smp.x[i] * c - smp.y[i] * sn), ty[i] = int(smp.x[i] * sn + smp.y[i] * c);
}

void turnAndScore(const BlackSamples &smp, double ang, const int boxSide[4], int *tx, int *ty, TurnedAngle *tr) {
  const int n = smp.n;
  turnSamples(smp, ang, tx, ty);
  for (int i = 0; i < n; ++i) {
    if (i == 0 || tx[i] < tr->minX) tr->minX = tx[i];
    if (i == 0 || tx[i] > tr->maxX) tr->maxX = tx[i];
    if (i == 0 || ty[i] < tr->minY) tr->minY = ty[i];
    if (i == 0 || ty[i] > tr->maxY) tr->maxY = ty[i];
  }
  // Side peaks and the outermost point of each side.
  std::vector<int> hx(size_t(tr->maxX - tr->minX + 1), 0), hy(size_t(tr->maxY - tr->minY + 1), 0);
  for (int i = 0; i < n; ++i) ++hx[size_t(tx[i] - tr->minX)], ++hy[size_t(ty[i] - tr->minY)];
  int *side = tr->side;
  for (int sd = 0; sd < 4; ++sd) side[sd] = boxSide[sd];
  sidePeak(hx, tr->minX, tr->minX, (tr->minX + tr->maxX) / 2, 1, &side[0]);
  sidePeak(hy, tr->minY, tr->minY, (tr->minY + tr->maxY) / 2, 1, &side[1]);
  sidePeak(hx, tr->minX, tr->maxX, (tr->minX + tr->maxX) / 2, -1, &side[2]);
  sidePeak(hy, tr->minY, tr->maxY, (tr->minY + tr->maxY) / 2, -1, &side[3]);
  const int ext[4] = {tr->minX, tr->minY, tr->maxX, tr->maxY};
  for (int sd = 0; sd < 4; ++sd) {
    tr->ext[sd] = ext[sd];
    const int *v = (sd & 1) ? ty : tx;
    for (int i = 0; i < n; ++i)
      if (v[i] == ext[sd]) {
        tr->extIdx[sd] = i;
        break;
      }
  }
  int score = 0;
  for (int i = 0; i < n; ++i)
    score += (tx[i] > side[0] - 3 && tx[i] < side[0] + 3) + (ty[i] > side[1] - 3 && ty[i] < side[1] + 3) +
             (tx[i] > side[2] - 3 && tx[i] < side[2] + 3) + (ty[i] > side[3] - 3 && ty[i] < side[3] + 3);
  tr->score = score;
}

// Index of the chosen angle among the scored ones. Every point within 2
// pixels of a side counts, so the score of a straight edge stays near its
// best over a stretch of about a degree and wavers by a few points along it;
// its end, and the first estimate, can lie half a degree off. The middle of
// the widest stretch scoring near the best is taken (the later one of equal
// width). The first estimate is kept when it lies within a step of that
// middle: the sides then stay where the earlier phases put them.
size_t chooseAngle(const std::vector<int> &scores, size_t estimate) {
  if (scores.empty()) return 0;
  const int highest = *std::max_element(scores.begin(), scores.end());
  const int nearBest = highest - std::max(1, int(highest * kPlateauShare));
  size_t bestStart = 0, bestLen = 0;
  for (size_t i = 0; i < scores.size();) {
    if (scores[i] < nearBest) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < scores.size() && scores[j] >= nearBest) ++j;
    if (j - i >= bestLen) bestStart = i, bestLen = j - i;
    i = j;
  }
  const double middle = double(bestStart) + double(bestLen - 1) / 2;
  if (estimate < scores.size() && std::fabs(double(estimate) - middle) <= 1) return estimate;
  return size_t(middle);
}

// Trim of one side over a descending list; returns the new side value.
int trimWalk(const int *sorted, int start, int stop, int step, int extreme, int tol2, int outliers) {
  int candidate = extreme, count = 0;
  for (int i = start; i != stop; i += step) {
    const int j = i + step;
    if (j < 0 || j >= kMaxBlackSamples) break;
    const int d = std::abs(sorted[j] - sorted[i]);
    if (d > 2 * tol2) {
      candidate = sorted[j];
    } else if (++count > outliers / 2) {
      break;
    }
  }
  return candidate;
}

}  // namespace

void mcdTrimOutliers(int keptX[], int keptY[], int n, int resolutionX, int sides[4]) {
  const int mx = int(resolutionX * MCDMmToInches(kOutlierReachMm));
  int &oriStrX = sides[0], &oriStrY = sides[1], &oriEndX = sides[2], &oriEndY = sides[3];
  int outT = 0, outB = 0, outL = 0, outR = 0, minKX = keptX[0], maxKX = keptX[0], minKY = keptY[0], maxKY = keptY[0];
  for (int i = 0; i < n; ++i) {
    if (keptY[i] < oriStrY - mx)
      ++outT;
    else if (keptY[i] > oriEndY + mx)
      ++outB;
    if (keptX[i] < oriStrX - mx)
      ++outL;
    else if (keptX[i] > oriEndX + mx)
      ++outR;
    minKX = std::min(minKX, keptX[i]), maxKX = std::max(maxKX, keptX[i]);
    minKY = std::min(minKY, keptY[i]), maxKY = std::max(maxKY, keptY[i]);
  }
  const int tol2 = int(resolutionX * MCDMmToInches(kOutlierSpreadMm));
  qsort(keptX, kMaxBlackSamples, sizeof(int), MCDCompareIntDescending);
  qsort(keptY, kMaxBlackSamples, sizeof(int), MCDCompareIntDescending);
  const double limit = 0.08 * n;
  if (outL > limit && oriStrX - minKX > tol2)
    oriStrX = trimWalk(keptX, minKX < 0 ? kMaxBlackSamples - 1 : n - 1, 0, -1, minKX, tol2, outL);
  if (outT > limit && oriStrY - minKY > tol2)
    oriStrY = trimWalk(keptY, minKY < 0 ? kMaxBlackSamples - 1 : n - 1, 0, -1, minKY, tol2, outT);
  if (outR > limit && maxKX - oriEndX > tol2) oriEndX = trimWalk(keptX, 0, n - 1, 1, maxKX, tol2, outR);
  if (outB > limit && maxKY - oriEndY > tol2) oriEndY = trimWalk(keptY, 0, n - 1, 1, maxKY, tol2, outB);
}

namespace {

// One refinement on a black bed: the document's search window, the edge
// points sampled in it, the angle and sides found, and which sides moved to a
// border point.
struct BlackRefine {
  const MCDEdgeRequest &a;  // the partition call
  McdEdge *e;               // the document's edge record
  int s;                  // the document's index into the lists
  long W, H;              // raw page, pixels
  double lr, ur, rr, dr;  // test-area margins on the raw page (left, up, right, down), pixels
  double theta0;          // the first estimate in the search's sense, radians
  Page p;                 // the raw page and the edge threshold
  bool high;  // above 100 dpi
  Window w{};             // the search window
  BlackSamples smp;            // edge points sampled in the window
  int n = 0;              // edge points sampled
  double rs = 0, re = 0;  // angle range of the search, radians
  // Points on the page's last three columns or rows, and in the window's outer quarters.
  struct {
    long qX, qY;  // a quarter of the window, pixels
    int rightBorder, bottomBorder, rightQ, bottomQ, leftQ, topQ;
  } counts{};
  int keptX[kMaxBlackSamples] = {}, keptY[kMaxBlackSamples] = {};  // the points turned by the chosen angle
  Best b;                                                // the best angle so far
  double ang = 0, sa = 0, ca = 0;                          // the chosen angle, radians, and its sine and cosine
  int oriStrX = 0, oriStrY = 0, oriEndX = 0, oriEndY = 0;  // sides in the turned frame
  bool flagL = false, flagT = false, flagR = false, flagB = false;  // side moved to a border point
  bool linesTurned = false;                                         // the sides' own lines moved the search's angle
  std::optional<McdSideLines> linesBesideNeighbour;  // the lines turned from the estimate, a neighbour in the window

  BlackRefine(const MCDEdgeRequest &req, McdEdge *edge)
      : a(req),
        e(edge),
        s(req.serial_num),
        W(req.raw.width),
        H(req.raw.height),
        lr(req.area.left_reduce * req.area.ScaleRatio_X),
        ur(req.area.up_reduce * req.area.ScaleRatio_Y),
        rr(req.area.right_reduce * req.area.ScaleRatio_X),
        dr(req.area.down_reduce * req.area.ScaleRatio_Y),
        theta0(-req.shape.theta_final[req.serial_num]),
        p{req.raw.image, req.raw.width, req.raw.height, edge->edge_threshold},
        high(req.raw.resolution_X > 100) {}

  void SearchWindow();
  void SampleAndCount();
  void SearchAngle();
  void FitSideLines();
  void TrimOutliers();
  void StraightBorderPoints();
  void StraightBorderLines();
  void Store();
};

// Search window around the label box, pulled in by a bright scanner border.
void BlackRefine::SearchWindow() {
  w.strX = long((e->labelMinX - e->window_margin) * a.area.ScaleRatio_X - lr);
  w.endX = long((e->labelMaxX + e->window_margin) * a.area.ScaleRatio_X + rr);
  w.strY = long((e->labelMinY - e->window_margin) * a.area.ScaleRatio_Y - ur);
  w.endY = long((e->labelMaxY + e->window_margin) * a.area.ScaleRatio_Y + dr);
  const long lo = high ? 2 : 0, hiX = high ? W - 2 : W - 1, hiY = high ? H - 2 : H - 1;
  bool clampL = false, clampR = false, clampT = false, clampB = false;
  if (w.strX <= (high ? 2 : 1)) w.strX = lo, clampL = true;
  if (w.endX >= W - 2) w.endX = hiX, clampR = true;
  if (w.strY <= (high ? 2 : 1)) w.strY = lo, clampT = true;
  if (w.endY >= (high ? H - 2 : H - 1)) w.endY = hiY, clampB = true;
  if (e->labelMinX <= 1) w.strX = lo;
  if (e->labelMinY <= 1) w.strY = lo;
  if (e->labelMaxX > a.labels.width - 3) w.endX = hiX;
  if (e->labelMaxY > a.labels.height - 3) w.endY = hiY;
  // A bright scanner border along a clamped side pulls the window in.
  const long cropW = std::labs(long(a.crop.end_x[s]) - a.crop.str_x[s]),
             cropH = std::labs(long(a.crop.end_y[s]) - a.crop.str_y[s]);
  if (std::labs(cropW - W) > (W >> 2)) {
    if (clampT && p.mean(0, W, 0, 3) > 128) w.strY = long(ur);
    if (clampB && p.mean(0, W, H - 3, H) > 128) w.endY = H - 1 - long(dr);
  }
  if (std::labs(cropH - H) > (H >> 2)) {
    if (clampL && p.mean(0, 3, 0, H) > 128) w.strX = long(lr);
    if (clampR && p.mean(W - 3, W, 0, H) > 128) w.endX = W - 1 - long(rr);
  }
  const long in = high ? 4 : 0;
  w.inStrX = w.strX + in, w.inEndX = w.endX - in, w.inStrY = w.strY + in, w.inEndY = w.endY - in;
  w.gapX = (w.inEndX - w.inStrX + 1) / 100 + 1, w.hX = std::max(w.gapX >> 1, 1L);
  w.DX = std::labs(w.inEndX - std::labs(w.inEndX - 15 * w.gapX));
  w.gapY = (w.inEndY - w.inStrY + 1) / 100 + 1, w.hY = std::max(w.gapY >> 1, 1L);
  w.DY = std::labs(w.inEndY - std::labs(w.inEndY - 15 * w.gapY));
  if (high) {
    MDBG(3, "", "", "[%s:%d] SrcStrX=%ld SrcStrY=%ld SrcEndX=%ld SrcEndY=%ld\n", PM_SOURCE_FILE, __LINE__, w.inStrX,
         w.inStrY, w.inEndX, w.inEndY);
    MDBG(3, "", "", "[%s:%d] GapX=%ld GapY=%ld\n", PM_SOURCE_FILE, __LINE__, w.gapX, w.gapY);
  }
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in (L15472)");
}

// Edge points sampled in the window; the angle range and the border and quarter counts.
void BlackRefine::SampleAndCount() {
  if (W > 0 && H > 0) sample(a, p, w, lr, ur, rr, dr, &smp);
  n = smp.n;

  rs = -0.03 - a.shape.theta_final[s];
  re = 0.03 - a.shape.theta_final[s];
  if (a.run.IsIDCard == 1 && ((rs > 0 && re > 0) || (rs < 0 && re < 0))) (std::fabs(rs) < std::fabs(re) ? rs : re) = 0;
  MDBG(3, "", "", "[%s:%d] theta_final[serial_num]=%f RotateAngleStr=%f RotateAngleEnd=%f\n", PM_SOURCE_FILE, __LINE__,
       a.shape.theta_final[s], rs, re);
  MDBG(3, "", "", "[%s:%d] AngleMaybeWrong=%d IsIDCard=%d\n", PM_SOURCE_FILE, __LINE__, e->AngleMaybeWrong,
       a.run.IsIDCard);
  counts.qX = std::labs(w.inStrX - w.inEndX) >> 2, counts.qY = std::labs(w.inStrY - w.inEndY) >> 2;
  for (int i = 0; i < n; ++i) {
    const long x = smp.x[i], y = smp.y[i];
    counts.rightBorder += x >= W - 3 && x <= W - 1;
    counts.bottomBorder += y >= H - 3 && y <= H - 1;
    counts.rightQ += x >= w.inEndX - counts.qX && x < w.inEndX;
    counts.bottomQ += y >= w.inEndY - counts.qY && y < w.inEndY;
    counts.leftQ += x >= 0 && x <= w.inStrX + counts.qX;
    counts.topQ += y >= 0 && y <= w.inStrY + counts.qY;
  }
}

// Angle search: every angle is scored first, then one is chosen, then the
// search runs again to take the chosen angle's sides and lists.
void BlackRefine::SearchAngle() {
  int tx[kMaxBlackSamples] = {}, ty[kMaxBlackSamples] = {};
  const int boxSide[4] = {a.crop.str_x[s], a.crop.str_y[s], a.crop.end_x[s], a.crop.end_y[s]};
  std::vector<int> scores;
  size_t estimate = SIZE_MAX;
  for (double ang = rs; ang <= re; ang += kAngleStep) {
    TurnedAngle tr;
    turnAndScore(smp, ang, boxSide, tx, ty, &tr);
    // An ID card's range reaches 0 and never keeps the estimate.
    if (std::fabs(ang - theta0) < kAngleStep / 2 && a.run.IsIDCard == 0) estimate = scores.size();
    scores.push_back(tr.score);
  }
  const size_t chosen = chooseAngle(scores, estimate);
  size_t idx = 0;
  for (double ang = rs; ang <= re; ang += kAngleStep, ++idx) {
    TurnedAngle tr;
    turnAndScore(smp, ang, boxSide, tx, ty, &tr);
    const int *ext = tr.ext;
    for (int sd = 0; sd < 4; ++sd) {
      if (b.extreme[sd] == 0 && n > 0) {
        // A stored extreme of 0 takes the first point the search meets.
        const int *v = (sd & 1) ? ty : tx;
        const int lowV = (sd & 1) ? tr.minY : tr.minX, highV = (sd & 1) ? tr.maxY : tr.maxX;
        for (int i = 0; i < n; ++i)
          if (sd < 2 ? (v[i] >= lowV && v[i] < highV) : (v[i] > lowV && v[i] <= highV)) {
            b.extreme[sd] = v[i], b.index[sd] = i;
            break;
          }
      }
    }
    const int score = tr.score;
    const int *side = tr.side;
    // 4.4 The chosen angle's sides.
    if (idx == chosen) {
      std::memcpy(keptX, tx, sizeof tx), std::memcpy(keptY, ty, sizeof ty);
      const bool near = std::fabs(ang - theta0) < 0.1;
      const int ex = tr.maxX - tr.minX, ey = tr.maxY - tr.minY;
      int l = side[0], tp = side[1], r = side[2], bt = side[3];
      if (counts.leftQ > 10 && side[0] - tr.minX > counts.qX && near && tr.minX < side[0]) l = tr.minX;
      if (counts.topQ > 10 && side[1] - tr.minY > counts.qY && near && tr.minY < side[1]) tp = tr.minY;
      if (((counts.rightBorder > 25 && tr.maxX - side[2] > ex / 20) ||
           (counts.rightQ > 10 && tr.maxX - side[2] > counts.qX)) &&
          near && tr.maxX > side[2])
        r = tr.maxX;
      if (((counts.bottomBorder > 25 && tr.maxY - side[3] > ey / 20) ||
           (counts.bottomQ > 10 && tr.maxY - side[3] > counts.qY)) &&
          near && tr.maxY > side[3])
        bt = tr.maxY;
      b.side[0] = l, b.side[1] = tp, b.side[2] = r, b.side[3] = bt;
      b.score = score, b.angle = ang;
      for (int sd = 0; sd < 4; ++sd) b.extreme[sd] = ext[sd], b.index[sd] = tr.extIdx[sd];
    } else if (idx > chosen && std::abs(score - b.score) <= kNearScore) {
      // 4.5 Angles after the chosen one that score near it may carry a
      // side's outermost point further out.
      for (int sd = 0; sd < 4; ++sd) {
        const bool further = sd < 2 ? ext[sd] < b.extreme[sd] : ext[sd] > b.extreme[sd];
        if (further && b.extreme[sd] != 0) b.extreme[sd] = ext[sd], b.index[sd] = tr.extIdx[sd];
      }
    }
  }
  ang = b.angle;
  if (std::fabs(ang) < 1e-9) ang = 0;
  MDBG(3, "", "", "[%s:%d] angle=%f\n", PM_SOURCE_FILE, __LINE__, ang);
  oriStrX = b.side[0], oriStrY = b.side[1], oriEndX = b.side[2], oriEndY = b.side[3];
  sa = std::sin(ang), ca = std::cos(ang);
}

// The sides as the lines through their outermost points: where they agree
// on a turn past the search's play (a perforated side's score wavers with its
// bites), the angle is theirs; each side holds its outermost points.
void BlackRefine::FitSideLines() {
  if (n == 0) return;
  // A neighbour in the search window widens the search's box (its edge points
  // score): the lines then start from the estimate.
  const bool neighbourInWindow = mcdNeighbourInWindow(a, *e, e->window_margin);
  const int search[4] = {oriStrX, oriStrY, oriEndX, oriEndY};
  const int estimate[4] = {a.crop.str_x[s], a.crop.str_y[s], a.crop.end_x[s], a.crop.end_y[s]};
  // Only a short document's estimate is no surer than the search: the lines
  // turn it from the search's own play (a longer one's sides only move out).
  // An ID card's turn is its own search's.
  const McdLinesTurn turn = mcdEstimatePlay(*e) > 0 && a.run.IsIDCard == 0
                                ? McdLinesTurn{.playRad = kMcdRefineSearchPlayRad, .lowestRad = rs, .highestRad = re}
                                : kMcdLinesNoTurn;
  const McdSideLines lines = neighbourInWindow ? mcdSideLines(a, smp.x, smp.y, n, theta0, estimate, turn)
                                               : mcdSideLines(a, smp.x, smp.y, n, ang, search, turn);
  // Turned from the estimate, the lines are the result: the trims below read
  // every point in the window, the neighbour's too.
  if (neighbourInWindow) {
    if (lines.turned) linesBesideNeighbour = lines;
    return;
  }
  oriStrX = lines.sides[0], oriStrY = lines.sides[1], oriEndX = lines.sides[2], oriEndY = lines.sides[3];
  if (!lines.turned) return;
  linesTurned = true;
  ang = lines.angle, sa = std::sin(ang), ca = std::cos(ang);
  turnSamples(smp, ang, keptX, keptY);
  MDBG(3, "", "", "[%s:%d] side lines: angle=%f\n", PM_SOURCE_FILE, __LINE__, ang);
}

// Trim of sides dragged out by outliers.
void BlackRefine::TrimOutliers() {
  if (a.run.IsIDCard != 1 && n > 0) {
    int sides[4] = {oriStrX, oriStrY, oriEndX, oriEndY};
    mcdTrimOutliers(keptX, keptY, n, a.raw.resolution_X, sides);
    oriStrX = sides[0], oriStrY = sides[1], oriEndX = sides[2], oriEndY = sides[3];
  }
  MDBG(3, "", "", "[%s:%d] -angle=%f OriStrX=%d OriStrY=%d OriEndX=%d OriEndY=%d\n", PM_SOURCE_FILE, __LINE__, -ang,
       oriStrX, oriStrY, oriEndX, oriEndY);
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in (L16050)");
}

// Border points of a straight document.
void BlackRefine::StraightBorderPoints() {
  if (std::fabs(ang) < 0.002 && a.run.flag_min_contour != 1 && (a.run.flag_doc_mode == 1 || a.run.flag_doc_mode == 2) &&
      n > 0) {
    const long sy = long(std::fabs((oriEndY - oriStrY) * std::tan(ang))) + 2;
    const long sx = long(std::fabs((oriEndX - oriStrX) * std::tan(ang))) + 2;
    auto pt = [&](int sd, long *px, long *py) { *px = smp.x[b.index[sd]], *py = smp.y[b.index[sd]]; };
    auto area35 = [&](long x0, long x1, long y, long bx0, long bx1, long by0, long by1) {
      // Ten pixels on the row plus a 5 x 5 block.
      const double m1 = p.mean(x0, x1, y, y + 1), m2 = p.mean(bx0, bx1, by0, by1);
      if (m1 < 0 || m2 < 0) return -1.0;
      return (m1 * 10 + m2 * 25) / 35;
    };
    auto areaCol = [&](long x, long y0, long y1, long bx0, long bx1, long by0, long by1) {
      const double m1 = p.mean(x, x + 1, y0, y1), m2 = p.mean(bx0, bx1, by0, by1);
      if (m1 < 0 || m2 < 0) return -1.0;
      return (m1 * 10 + m2 * 25) / 35;
    };
    long px, py;
    // Region 1: left and right.
    pt(0, &px, &py);
    if (px != 0 && std::labs(px - oriStrX) > sy && py < H - 6 && px < W - 12 && p.bright(px, py)) {
      const double lim = std::labs(px - oriStrX) <= 100 ? 80 : 30;
      if (area35(px + 1, px + 11, py, px + 6, px + 11, py, py + 5) > lim && px < oriStrX)
        oriStrX = int(px), flagL = true;
    }
    pt(2, &px, &py);
    if (px != 0 && std::labs(px - oriEndX) > sy && py < H - 6 && px > 10 && p.bright(px, py)) {
      const double lim = std::labs(px - oriEndX) <= 100 ? 80 : 30;
      if (area35(px - 10, px, py, px - 10, px - 5, py, py + 5) > lim && px > oriEndX) oriEndX = int(px), flagR = true;
    }
    // Region 2: top and bottom.
    pt(1, &px, &py);
    if (py != 0 && std::labs(py - oriStrY) > sx && py < H - 12 && px < W - 6 && p.bright(px, py)) {
      const double lim = std::labs(py - oriStrY) <= 100 ? 80 : 30;
      if (areaCol(px, py + 1, py + 11, px, px + 5, py + 6, py + 11) > lim && py < oriStrY)
        oriStrY = int(py), flagT = true;
    }
    pt(3, &px, &py);
    if (py != 0 && std::labs(py - oriEndY) > sx && py >= 11 && px < W - 6 && p.bright(px, py)) {
      const double lim = std::labs(py - oriEndY) <= 100 ? 80 : 30;
      if (areaCol(px, py - 10, py, px, px + 5, py - 10, py - 5) > lim && py > oriEndY)
        oriEndY = int(py), flagB = true;
    }
    // Region 3: outermost points on the page border; an empty area moves nothing.
    pt(0, &px, &py);
    if (px == 0 && std::labs(oriStrX) <= sy && oriStrX > 0 && oriStrX < W && oriStrY >= 0 && oriStrY < H &&
        p.mean(0, oriStrX, oriStrY, std::min(long(oriEndY), H)) > 80)
      flagL = true, oriStrX = int(-py * sa);
    pt(2, &px, &py);
    if (px == W - 1 && std::labs(px - oriEndX) <= sy && oriEndX < px && oriEndX >= 0 && oriStrY >= 0 && oriStrY < H &&
        p.mean(oriEndX, px, oriStrY, std::min(long(oriEndY), H)) > 80)
      flagR = true, oriEndX = int(px * ca - py * sa);
    pt(1, &px, &py);
    if (py == 0 && std::labs(oriStrY) <= sx && oriStrY > 0 && oriStrY < H && oriStrX >= 0 && oriStrX < W &&
        p.mean(oriStrX, std::min(long(oriEndX), W), 0, oriStrY) > 80)
      flagT = true, oriStrY = int(px * sa);
    pt(3, &px, &py);
    if (py == H - 1 && std::labs(py - oriEndY) <= sx && oriEndY < py && oriEndY >= 0 && oriStrX >= 0 && oriStrY < H &&
        p.mean(oriStrX, std::min(long(oriEndX), W), oriEndY, py) > 80)
      flagB = true, oriEndY = int(px * sa + py * ca);
  }
  MDBG(3, "", "", "[%s:%d] -angle=%f OriStrX=%d OriStrY=%d OriEndX=%d OriEndY=%d\n", PM_SOURCE_FILE, __LINE__, -ang,
       oriStrX, oriStrY, oriEndX, oriEndY);
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in (L16220)");
}

// Border lines of a straight document.
void BlackRefine::StraightBorderLines() {
  if (std::fabs(ang) < 0.002) {
    auto back = [&](double X, double Y, long *x, long *y) { *x = long(X * ca + Y * sa), *y = long(-X * sa + Y * ca); };
    long ax1, ay1, ax2, ay2, xL, yT, xR, yB;
    back(a.crop.str_x[s], a.crop.str_y[s], &ax1, &ay1);
    back(a.crop.end_x[s], a.crop.end_y[s], &ax2, &ay2);
    back(oriStrX, oriStrY, &xL, &yT);
    back(oriEndX, oriEndY, &xR, &yB);
    if (0 < ax1 && ax1 < ax2 && ax2 < W && 0 < ay1 && ay1 < ay2 && ay2 < H) {
      bool brightL = false, brightR = false, brightT = false, brightB = false;
      // 7.1 A document running into a border.
      auto vertical = [&](long col, bool flag, int *side, int value, bool *bright) {
        const double inside = p.mean(col, col + 1, ay1, ay2);
        const double outside = ay1 < std::labs(ay2 - H) ? p.mean(col, col + 1, ay2, H) : p.mean(col, col + 1, 0, ay1);
        *bright = inside >= 66 && outside >= 66 && (ay1 > ur || ur < std::labs(ay2 - H));
        if (outside >= 0 && outside < 65 && inside >= 66 && !flag) *side = value;
      };
      auto horizontal = [&](long row, bool flag, int *side, int value, bool *bright) {
        const double inside = p.mean(ax1, ax2, row, row + 1);
        const double outside = ax1 < std::labs(ax2 - W) ? p.mean(ax2, W, row, row + 1) : p.mean(0, ax1, row, row + 1);
        *bright = inside >= 66 && outside >= 66 && (ax1 > lr || lr < std::labs(ax2 - W));
        if (outside >= 0 && outside < 65 && inside >= 66 && !flag) *side = value;
      };
      if (xL <= lr && ax1 <= lr) vertical(0, flagL, &oriStrX, 0, &brightL);
      if (xR >= W - rr && ax2 >= W - rr) vertical(W - 1, flagR, &oriEndX, int(W - 1), &brightR);
      if (yT <= ur && ay1 <= ur) horizontal(0, flagT, &oriStrY, 0, &brightT);
      if (yB >= H - dr && ay2 >= H - dr) horizontal(H - 1, flagB, &oriEndY, int(H - 1), &brightB);
      // 7.2 A dark gap between the box and the border.
      if (xL <= lr && lr <= ax1) {
        const long c = long(2.0 * std::labs(ax1 - xL) / 3);
        const double m = p.mean(c, c + 1, ay1, ay2);
        if (m >= 0 && m < 65) oriStrX = a.crop.str_x[s];
      }
      if (yT <= ur && ur <= ay1) {
        const long r = long(2.0 * std::labs(ay1 - yT) / 3);
        const double m = p.mean(ax1, ax2, r, r + 1);
        if (m >= 0 && m < 65) oriStrY = a.crop.str_y[s];
      }
      if (xR >= W - rr && W - rr >= ax2) {
        const long c = W - long(2.0 * std::labs(ax2 - xR) / 3);
        const double m = p.mean(c, c + 1, ay1, ay2);
        if (m >= 0 && m < 65) oriEndX = a.crop.end_x[s];
      }
      if (yB >= H - dr && H - dr >= ay2) {
        const long r = H - long(2.0 * std::labs(ay2 - yB) / 3);
        const double m = p.mean(ax1, ax2, r, r + 1);
        if (m >= 0 && m < 65) oriEndY = a.crop.end_y[s];
      }
      // 7.3 A bright border keeps the earlier side.
      if (brightL) oriStrX = a.crop.str_x[s];
      if (brightT) oriStrY = a.crop.str_y[s];
      if (brightR) oriEndX = a.crop.end_x[s];
      if (brightB) oriEndY = a.crop.end_y[s];
    }
  }
  MDBG(3, "", "", "[%s:%d] -angle=%f OriStrX=%d OriStrY=%d OriEndX=%d OriEndY=%d\n", PM_SOURCE_FILE, __LINE__, -ang,
       oriStrX, oriStrY, oriEndX, oriEndY);
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in (L16641)");
}

// Output: the refined box and angle replace the earlier ones where they count.
void BlackRefine::Store() {
  if (linesBesideNeighbour) {
    const McdSideLines &l = *linesBesideNeighbour;
    oriStrX = l.sides[0], oriStrY = l.sides[1], oriEndX = l.sides[2], oriEndY = l.sides[3];
    ang = l.angle, sa = std::sin(ang), ca = std::cos(ang), linesTurned = true;
  }
  MDBG(3, "", "", "[%s:%d] theta_final[serial_num]=%f -angle=%f str_x[serial_num]=%d OriStrX=%d\n", PM_SOURCE_FILE,
       __LINE__, a.shape.theta_final[s], -ang, a.crop.str_x[s], oriStrX);
  // With several documents the angle phase's estimate stands, but its side fits
  // run on the label image, where a small turn rises less than a pixel or two
  // (a card at 0.3 degree reads as straight); a small estimate this search
  // moved by more than a step gives way to the search's angle and box (a
  // step's move is the search's own play around a straight edge).
  const bool smallEstimateMoved =
      std::fabs(theta0) < kSmallTurn && std::fabs(ang - theta0) > 1.5 * kAngleStep;
  // The same where the estimate is the mean of side fits that disagree by
  // more than the search's play: a short side rises by whole label pixels (a
  // card's end at 6 degrees reads as 1 in 9, a third of a degree steeper), and
  // a search landing among the fits' own angles has measured the turn finer.
  // Only where the search's box keeps the estimate's size: a neighbour inside
  // the search window widens it (a card beside another took a 10 mm strip).
  const McdFitSpread spread = trustedFitSpread(*e);
  const double playPx = kSearchBoxPlayMm * a.raw.resolution_X / kMCDMmPerInch;
  const bool searchKeepsSize =
      std::abs((oriEndX - oriStrX) - (a.crop.end_x[s] - a.crop.str_x[s])) <= playPx &&
      std::abs((oriEndY - oriStrY) - (a.crop.end_y[s] - a.crop.str_y[s])) <= playPx;
  const bool splitEstimateMoved = spread.sides >= 2 && spread.hi - spread.lo > kSplitFits && ang >= spread.lo &&
                                  ang <= spread.hi && std::fabs(ang - theta0) > 1.5 * kAngleStep && searchKeepsSize;
  // And where the search moved the estimate by less than the label image can
  // tell at all (a short document's sides), keeping its size.
  const double estimatePlay = mcdEstimatePlay(*e), moved = std::fabs(ang - theta0);
  const bool estimateWithinPlay = moved > kAngleStep / 2 && moved <= estimatePlay && searchKeepsSize;
  if (a.run.flag_doc_mode == 1 || a.run.flag_doc_mode == 2 || smallEstimateMoved || splitEstimateMoved ||
      estimateWithinPlay || linesTurned) {
    a.crop.str_x[s] = oriStrX, a.crop.str_y[s] = oriStrY, a.crop.end_x[s] = oriEndX, a.crop.end_y[s] = oriEndY;
    a.shape.theta_final[s] = -ang;
    const int X[4] = {oriStrX, oriStrX, oriEndX, oriEndX}, Y[4] = {oriStrY, oriEndY, oriStrY, oriEndY};
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (int c = 0; c < 4; ++c) {
      const int x = int(X[c] * ca + Y[c] * sa), y = int(-X[c] * sa + Y[c] * ca);
      a.shape.point_x[4 * s + c] = x, a.shape.point_y[4 * s + c] = y;
      x0 = c ? std::min(x0, x) : x, x1 = c ? std::max(x1, x) : x, y0 = c ? std::min(y0, y) : y,
      y1 = c ? std::max(y1, y) : y;
    }
    a.box.min_x[s] = x0, a.box.max_x[s] = x1, a.box.min_y[s] = y0, a.box.max_y[s] = y1;
    return;
  }
  // The estimate stands: its sides still hold their outermost points.
  if (n > 0) {
    const int box[4] = {a.crop.str_x[s], a.crop.str_y[s], a.crop.end_x[s], a.crop.end_y[s]};
    const McdSideLines held = mcdSideLines(a, smp.x, smp.y, n, theta0, box, kMcdLinesNoTurn);
    a.crop.str_x[s] = held.sides[0], a.crop.str_y[s] = held.sides[1], a.crop.end_x[s] = held.sides[2],
    a.crop.end_y[s] = held.sides[3];
    // The corners and the page box (the crop's own cut) follow.
    const double was[4] = {double(box[0]), double(box[2]), double(box[1]), double(box[3])};
    if (held.sides[0] != box[0] || held.sides[1] != box[1] || held.sides[2] != box[2] || held.sides[3] != box[3])
      mcdCornersFollowSides(a, was);
  }
  auto replace = [&]() {
    a.crop.str_x[s] = oriStrX, a.crop.str_y[s] = oriStrY, a.crop.end_x[s] = oriEndX, a.crop.end_y[s] = oriEndY;
    a.shape.theta_final[s] = -ang;
  };
  if (a.crop.str_x[s] < 2 * lr && oriStrX < 2 * lr && a.crop.str_x[s] < oriStrX) replace();
  if (a.crop.str_y[s] < 2 * ur && oriStrY < 2 * ur && a.crop.str_y[s] < oriStrY) replace();
  if (a.crop.end_x[s] > W - 2 * rr && oriEndX > W - 2 * rr && oriEndX < a.crop.end_x[s]) replace();
  if (a.crop.end_y[s] > H - 2 * dr && oriEndY > H - 2 * dr && oriEndY < a.crop.end_y[s]) replace();
  if (oriStrX < 2 && a.crop.str_x[s] < 2 * lr && oriStrX < a.crop.str_x[s]) replace();
  if (oriStrY < 2 && a.crop.str_y[s] < 2 * ur && oriStrY < a.crop.str_y[s]) replace();
  if (a.crop.end_x[s] > W - 2 * rr && oriEndX > W - 2 * rr && a.crop.end_x[s] < oriEndX) replace();
  if (a.crop.end_y[s] > H - 2 * dr && oriEndY > H - 2 * dr && a.crop.end_y[s] < oriEndY) replace();
}

}  // namespace

void mcdBlackRefine(const MCDEdgeRequest &a, McdEdge *e) {
  BlackRefine r(a, e);
  r.SearchWindow();
  r.SampleAndCount();
  r.SearchAngle();
  r.FitSideLines();
  r.TrimOutliers();
  r.StraightBorderPoints();
  r.StraightBorderLines();
  r.Store();
}
