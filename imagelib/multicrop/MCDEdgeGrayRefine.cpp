// Last phase of the edge partition on a gray or white bed: edge points sampled
// on the raw page against the background band, an angle search within 0.03
// rad with side votes, an ID-card re-vote, far-point and border refinements
// of a straight document, and the results of the call.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"

namespace {

constexpr int kMaxSamples = McdGraySamples::kMax;
constexpr double kGraySearchStepRad = 0.001;  // rad, the angle search's step
// The trials scoring within this share of the top score (at least a point)
// make its plateau: a card's rounded corners leave a run of angles scoring
// alike, and its middle is the card's angle, where the first or last top
// lies up to a few steps to one side.
constexpr double kGrayPlateauShare = 0.02;
constexpr int kGrayWindowGrowLabelPx = 5;  // label pixels the sampling window reaches beyond the label box

struct Band {
  const uint8_t *img;  // the raw gray page
  long W, H;           // pixels
  int lo, hi;          // background band, gray levels
  bool inside(long x, long y) const { return x >= 0 && y >= 0 && x < W && y < H; }
  int at(long x, long y) const { return img[uint64_t(y) * uint64_t(W) + uint64_t(x)]; }
  // Outside the page counts as in the band.
  bool out(long x, long y) const {
    if (!inside(x, y)) return false;
    const int v = at(x, y);
    return v < lo || v > hi;
  }
  bool strictlyIn(long x, long y) const {
    if (!inside(x, y)) return false;
    const int v = at(x, y);
    return v > lo && v < hi;
  }
  bool jump(long x0, long y0, long x1, long y1, int step) const {
    return inside(x0, y0) && inside(x1, y1) && std::abs(at(x0, y0) - at(x1, y1)) > step;
  }
  // Mean over columns x0..x1-1, rows y0..y1-1 clipped to the page; -1 when empty.
  double mean(long x0, long x1, long y0, long y1) const {
    x0 = std::max(x0, 0L), y0 = std::max(y0, 0L), x1 = std::min(x1, W), y1 = std::min(y1, H);
    if (x0 >= x1 || y0 >= y1) return -1;
    uint64_t sum = 0;
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x) sum += uint64_t(at(x, y));
    return double(sum) / double(uint64_t(x1 - x0) * uint64_t(y1 - y0));
  }
  bool meanStrictlyIn(double m) const { return m >= 0 && m > lo && m < hi; }
  bool meanOut(double m) const { return m >= 0 && (m < lo || m > hi); }
};

using Samples = McdGraySamples;

template <class Fn>
void schedule(long first, long last, long gap, long fine, long limit, Fn fn) {
  long i = 0;
  for (long v = first; v <= last; v += gap, ++i) {
    if (fine != 1) {
      if (i >= 1 && i <= 10)
        v -= fine;
      else if (i >= 11 && i <= 70 && v + fine < last)
        v += fine;
      else if (v > limit)
        v -= fine;
    }
    fn(v);
  }
}

struct Vote {
  int side[4];     // left, top, right, bottom
  int extreme[4];  // outermost turned coordinate per side
  int index[4];    // outermost point per side, index into the samples
  int score;       // points on the sides, a count
  int minU, maxU, minV, maxV;  // extent of the turned points, pixels
};

// Turns the points by t and votes the four sides from the crop-box sides.
Vote vote(const Samples &s, double t, const int box[4], int *tu, int *tv, const int prevIndex[4]) {
  Vote r{};
  const double c = std::cos(t), sn = std::sin(t);
  r.minU = r.minV = 999999, r.maxU = r.maxV = -999999;
  for (int i = 0; i < s.n; ++i) {
    tu[i] = int(s.x[i] * c - s.y[i] * sn), tv[i] = int(s.x[i] * sn + s.y[i] * c);
    r.minU = std::min(r.minU, tu[i]), r.maxU = std::max(r.maxU, tu[i]);
    r.minV = std::min(r.minV, tv[i]), r.maxV = std::max(r.maxV, tv[i]);
  }
  const int mu = (r.minU + r.maxU) / 2, mv = (r.minV + r.maxV) / 2;
  for (int sd = 0; sd < 4; ++sd) {
    r.side[sd] = box[sd];
    r.index[sd] = prevIndex[sd];
    const int *v = (sd & 1) ? tv : tu;
    const int lowV = (sd & 1) ? r.minV : r.minU, highV = (sd & 1) ? r.maxV : r.maxU;
    const int mid = (sd & 1) ? mv : mu;
    // Extreme point: the first point holding the outermost value.
    const bool lowSide = sd < 2;
    const bool empty = lowSide ? !(lowV < mid) : !(highV > mid);
    if (empty) {
      r.extreme[sd] = lowSide ? highV : 0;
    } else {
      int best = lowSide ? highV : 0;
      for (int i = 0; i < s.n; ++i)
        if (lowSide ? (v[i] < best && v[i] >= lowV) : (v[i] > best && v[i] <= highV)) best = v[i], r.index[sd] = i;
      r.extreme[sd] = best;
    }
    // Most populated line from the outside toward the middle.
    int bestCount = 0;
    const int step = lowSide ? 1 : -1;
    for (int line = lowSide ? lowV : highV; lowSide ? line < mid : line > mid; line += step) {
      int k = 0;
      for (int i = 0; i < s.n; ++i) k += v[i] == line;
      if (k > bestCount && k != 1) {
        bestCount = k, r.side[sd] = line;
        if (k > 25) break;
      }
    }
  }
  for (int i = 0; i < s.n; ++i)
    r.score += (tu[i] > r.side[0] - 3 && tu[i] < r.side[0] + 3) + (tv[i] > r.side[1] - 3 && tv[i] < r.side[1] + 3) +
               (tu[i] > r.side[2] - 3 && tu[i] < r.side[2] + 3) + (tv[i] > r.side[3] - 3 && tv[i] < r.side[3] + 3);
  return r;
}

}  // namespace

McdScorePlateau mcdScorePlateau(const std::vector<int> &scores, double estimateTrial) {
  McdScorePlateau p{.first = 0, .last = 0, .middle = 0, .estimateOff = false};
  if (scores.empty()) return p;
  const size_t top = size_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
  const int floor = scores[top] - std::max(1, int(scores[top] * kGrayPlateauShare));
  size_t lo = top, hi = top;
  while (lo > 0 && scores[lo - 1] >= floor) --lo;
  while (hi + 1 < scores.size() && scores[hi + 1] >= floor) ++hi;
  p.first = lo, p.last = hi, p.middle = double(lo + hi) / 2;
  // An estimate off the run that scores within the share of the top as well
  // stands on a plateau of its own, however wide the top's run: a higher run
  // elsewhere (a lone trial's spike from the samples' noise) does not move it.
  const long trial = std::lround(estimateTrial);
  const bool estimateHigh = trial >= 0 && size_t(trial) < scores.size() && scores[size_t(trial)] >= floor;
  p.estimateOff = (estimateTrial < double(lo) || estimateTrial > double(hi)) && !estimateHigh;
  return p;
}

McdGraySearch mcdGrayAngleSearch(const McdGraySamples &smp, const McdGrayWindow &w, double phi, int boxL, int boxT,
                                 int boxR, int boxB, int isIdCard, int angleMaybeWrong) {
  const int n = smp.n;
  const int box[4] = {boxL, boxT, boxR, boxB};
  McdGraySearch out{};
  // 5. Trial range and side counts.
  double rs = -0.03 - phi, re = 0.03 - phi;
  MDBG(3, "", "", "[%s:%d] theta_final[serial_num]=%f RotateAngleStr=%f RotateAngleEnd=%f\n", PM_SOURCE_FILE,
       __LINE__, phi, rs, re);
  MDBG(3, "", "", "[%s:%d] AngleMaybeWrong=%d IsIDCard=%d\n", PM_SOURCE_FILE, __LINE__, angleMaybeWrong,
       isIdCard);
  if (isIdCard == 1 && ((rs >= 0 && re >= 0) || (rs < 0 && re < 0))) {
    if (std::fabs(rs) < std::fabs(re))
      rs = 0;
    else
      re = 0;
  }
  const long qW = std::labs(w.strX - w.endX) >> 2, qH = std::labs(w.strY - w.endY) >> 2;
  int cL = 0, cT = 0, cR = 0, cB = 0, bR = 0, bB = 0;
  for (int i = 0; i < n; ++i) {
    const long x = smp.x[i], y = smp.y[i];
    cL += x >= 0 && x <= w.strX + qW;
    cT += y >= 0 && y <= w.strY + qH;
    cR += x >= w.endX - qW && x < w.endX;
    cB += y >= w.endY - qH && y < w.endY;
    bR += x >= w.W - 3 && x <= w.W - 1;
    bB += y >= w.H - 3 && y <= w.H - 1;
  }

  // 6. Angle search.
  static_assert(kMaxSamples >= 450, "sample lists");
  std::vector<int> tu(kMaxSamples), tv(kMaxSamples);
  int best = 0, top = 0, keptExt[4] = {}, keptIdx[4] = {}, chosen[4] = {box[0], box[1], box[2], box[3]};
  bool locked = false;
  double ang = 0;
  // A trial's sides: the voted ones, but a side far from the crop box's
  // where many points lie near that side keeps the box's.
  auto chooseSides = [&](const Vote &v, int *sides) {
    for (int sd = 0; sd < 4; ++sd) sides[sd] = v.side[sd];
    const int sU = std::abs(v.maxU - v.minU) / 20, sV = std::abs(v.maxV - v.minV) / 20;
    if (cL > 10 && std::abs(v.side[0] - box[0]) > qW) sides[0] = std::min(v.side[0], box[0]);
    if ((bR > 25 && std::abs(v.side[2] - box[2]) > sU) || (cR > 10 && std::abs(v.side[2] - box[2]) > qW))
      sides[2] = std::max(v.side[2], box[2]);
    if (cT > 10 && std::abs(v.side[1] - box[1]) > qH) sides[1] = std::min(v.side[1], box[1]);
    if ((bB > 25 && std::abs(v.side[3] - box[3]) > sV) || (cB > 10 && std::abs(v.side[3] - box[3]) > qH))
      sides[3] = std::max(v.side[3], box[3]);
  };
  std::vector<int> scores;  // every trial's, in order
  for (double t = rs; t <= re; t += kGraySearchStepRad) {
    const Vote v = vote(smp, t, box, tu.data(), tv.data(), keptIdx);
    scores.push_back(v.score);
    for (int sd = 0; sd < 4; ++sd)
      if (keptExt[sd] == 0 && n > 0) keptExt[sd] = v.extreme[sd], keptIdx[sd] = v.index[sd];
    const double d = std::fabs(t + phi);
    bool accept = false;
    if (!locked && v.score >= best) {
      accept = true;
      // The first estimate, when it scores as well as the best, locks the
      // choice: later angles of the same plateau would only tilt the box.
      if (v.score >= top - 1 && d < 0.001 && isIdCard == 0) locked = true;
    } else if (v.score >= top - 1 && d < 0.001 && isIdCard == 0) {
      accept = true, locked = true;
    } else if (std::abs(v.score - best) <= 49) {
      for (int sd = 0; sd < 4; ++sd) {
        const bool further = sd < 2 ? v.extreme[sd] < keptExt[sd] : v.extreme[sd] > keptExt[sd];
        if (further && keptExt[sd] != 0) keptExt[sd] = v.extreme[sd], keptIdx[sd] = v.index[sd];
      }
    }
    if (!accept) continue;
    top = std::max(top, v.score), best = v.score, ang = t;
    for (int sd = 0; sd < 4; ++sd) keptExt[sd] = v.extreme[sd], keptIdx[sd] = v.index[sd];
    if (d < 0.1) {
      chooseSides(v, chosen);
    } else {
      for (int sd = 0; sd < 4; ++sd) chosen[sd] = v.side[sd];
    }
  }
  if (std::fabs(ang) < 1e-9) ang = 0;
  MDBG(3, "", "", "[%s:%d] angle=%f\n", PM_SOURCE_FILE, __LINE__, ang);
  int oriStrX = chosen[0], oriStrY = chosen[1], oriEndX = chosen[2], oriEndY = chosen[3];

  // 7. ID card: the sides are the extremes of the turned points. Without any
  // point the sides stay those of the crop box.
  if (isIdCard != 0 && n > 0) {
    const Vote v = vote(smp, ang, box, tu.data(), tv.data(), keptIdx);
    const int ext[4] = {v.minU, v.minV, v.maxU, v.maxV};
    if (!locked && v.score >= best) {
      oriStrX = ext[0], oriStrY = ext[1], oriEndX = ext[2], oriEndY = ext[3];
      for (int sd = 0; sd < 4; ++sd) keptIdx[sd] = v.index[sd];
    } else {
      if (std::abs(v.score - best) <= 49)
        for (int sd = 0; sd < 4; ++sd) {
          const bool further = sd < 2 ? v.extreme[sd] < keptExt[sd] : v.extreme[sd] > keptExt[sd];
          if (further && keptExt[sd] != 0) keptExt[sd] = v.extreme[sd], keptIdx[sd] = v.index[sd];
        }
      oriStrX = keptExt[0], oriStrY = keptExt[1], oriEndX = keptExt[2], oriEndY = keptExt[3];
    }
  }
  out.rangeStart = rs, out.rangeEnd = re, out.angle = ang, out.locked = locked, out.score = best;
  const int sides[4] = {oriStrX, oriStrY, oriEndX, oriEndY};
  for (int sd = 0; sd < 4; ++sd) out.sides[sd] = sides[sd], out.index[sd] = keptIdx[sd];
  // The middle of the run of trials around the first top score that score
  // within kGrayPlateauShare of it, and the sides voted there.
  out.plateauAngle = ang, out.estimateOffPlateau = false;
  for (int sd = 0; sd < 4; ++sd) out.plateauSides[sd] = sides[sd];
  if (scores.empty() || isIdCard != 0) return out;
  const McdScorePlateau plateau = mcdScorePlateau(scores, std::round((-phi - rs) / kGraySearchStepRad));
  out.plateauAngle = rs + plateau.middle * kGraySearchStepRad;
  out.estimateOffPlateau = plateau.estimateOff;
  chooseSides(vote(smp, out.plateauAngle, box, tu.data(), tv.data(), keptIdx), out.plateauSides);
  return out;
}

namespace {

// What the sampling reads: the page against the background band and the
// page's margins the label image leaves out.
struct GraySampler {
  Band p;                 // the raw page and its background band
  double lr, ur, rr, dr;  // margins left out: left, up, right, down, raw pixels
  bool high;              // above 100 dpi: document patterns, else the first pixel inside the band
  McdGrayWindow w;        // the sampling window, raw pixels, inclusive

  void sampleRow(long y, Samples &smp) const;
  void sampleColumn(long x, Samples &smp) const;
  void sampleInsideBand(bool row, long line, long first, long last, Samples &smp) const;
};

// Step 1: the document's label box grown by kGrayWindowGrowLabelPx, on raw pixels;
// the at* flags mark sides that reach the page's margin.
struct WindowSides {
  long L, T, R, B;          // raw pixels
  bool atL, atT, atR, atB;  // the side reached the page's margin
  bool inL, inT, inR, inB;  // a dark line was found inside a bright border
};

WindowSides labelWindow(const MCDEdgeRequest &a, const McdEdge *e, const GraySampler &g) {
  const long W = g.p.W, H = g.p.H;
  const bool high = g.high;
  const int grow = kGrayWindowGrowLabelPx;
  WindowSides v{.L = long((e->labelMinX - grow) * a.area.ScaleRatio_X - g.lr),
                .T = long((e->labelMinY - grow) * a.area.ScaleRatio_Y - g.ur),
                .R = long((e->labelMaxX + grow) * a.area.ScaleRatio_X + g.rr),
                .B = long((e->labelMaxY + grow) * a.area.ScaleRatio_Y + g.dr),
                .atL = false,
                .atT = false,
                .atR = false,
                .atB = false,
                .inL = false,
                .inT = false,
                .inR = false,
                .inB = false};
  const long lowClamp = high ? 2 : 0, rightClamp = high ? W - 2 : W - 1, bottomClamp = high ? H - 2 : H - 1;
  if (v.L <= (high ? 2 : 1)) v.L = lowClamp, v.atL = true;
  if (v.T <= (high ? 2 : 1)) v.T = lowClamp, v.atT = true;
  if (v.R >= W - 2) v.R = rightClamp, v.atR = true;
  if (v.B >= (high ? H - 2 : H - 1)) v.B = bottomClamp, v.atB = true;
  if (e->labelMinX <= 1) v.L = lowClamp;
  if (e->labelMinY <= 1) v.T = lowClamp;
  if (e->labelMaxX > a.labels.width - 3) v.R = rightClamp;
  if (e->labelMaxY > a.labels.height - 3) v.B = bottomClamp;
  return v;
}

// A walk over the page's lines from a border inwards.
struct BorderWalk {
  bool rows;     // the lines are rows (else columns)
  long from;     // first line, raw pixels
  long step;     // +1 or -1
  double until;  // the walk ends on reaching this line, raw pixels
};

// The walk's first dark line (mean at most 127), or -1.
long firstDarkLine(const Band &p, const BorderWalk &walk) {
  for (long l = walk.from; walk.step < 0 ? l > walk.until : l < walk.until; l += walk.step) {
    const double m = walk.rows ? p.mean(0, p.W, l, l + 1) : p.mean(l, l + 1, 0, p.H);
    if (m >= 0 && m <= 127) return l;
  }
  return -1;
}

// A bright border's side: the first dark line of the walk, else the margin.
void pullIn(const Band &p, const BorderWalk &walk, long margin, long *side, bool *found) {
  const long l = firstDarkLine(p, walk);
  *found = l >= 0;
  *side = *found ? l : margin;
}

// Step 2: a bright scanner border at a side the window reaches pulls that
// side in: at high resolution to the first dark line, else to the margin
// left out.
void pullInBrightBorders(const MCDEdgeRequest &a, const GraySampler &g, WindowSides *v) {
  const Band &p = g.p;
  const int s = a.serial_num;
  const bool wideTest = std::labs(std::labs(long(a.crop.str_x[s]) - a.crop.end_x[s]) - p.W) > p.W / 4;
  const bool tallTest = std::labs(std::labs(long(a.crop.str_y[s]) - a.crop.end_y[s]) - p.H) > p.H / 4;
  if (v->atT && wideTest && p.mean(0, p.W, 0, 3) > 128) {
    if (g.high) pullIn(p, BorderWalk{.rows = true, .from = 3, .step = 1, .until = g.ur}, long(g.ur), &v->T, &v->inT);
    else v->T = long(g.ur);
  }
  if (v->atB && wideTest && p.mean(0, p.W, p.H - 3, p.H) > 128) {
    if (g.high)
      pullIn(p, BorderWalk{.rows = true, .from = p.H - 4, .step = -1, .until = (p.H - 1) - g.dr}, p.H - 1 - long(g.dr),
             &v->B, &v->inB);
    else v->B = p.H - 1 - long(g.dr);
  }
  if (v->atL && tallTest && p.mean(0, 3, 0, p.H) > 128) {
    if (g.high) pullIn(p, BorderWalk{.rows = false, .from = 3, .step = 1, .until = g.lr}, long(g.lr), &v->L, &v->inL);
    else v->L = long(g.lr);
  }
  if (v->atR && tallTest && p.mean(p.W - 3, p.W, 0, p.H) > 128) {
    if (g.high)
      pullIn(p, BorderWalk{.rows = false, .from = p.W - 4, .step = -1, .until = (p.W - 1) - g.rr}, p.W - 1 - long(g.rr),
             &v->R, &v->inR);
    else v->R = p.W - 1 - long(g.rr);
  }
}

// Steps 1-2: the sampling window; at high resolution a side kept off a dark
// line moves 4 pixels in.
McdGrayWindow searchWindow(const MCDEdgeRequest &a, const McdEdge *e, const GraySampler &g) {
  WindowSides v = labelWindow(a, e, g);
  pullInBrightBorders(a, g, &v);
  McdGrayWindow w{.strX = v.L, .strY = v.T, .endX = v.R, .endY = v.B, .W = g.p.W, .H = g.p.H};
  if (g.high) {
    if (!v.inL) w.strX += 4;
    if (!v.inT) w.strY += 4;
    if (!v.inR) w.endX -= 4;
    if (!v.inB) w.endY -= 4;
  }
  return w;
}

// Low resolution: the first pixel strictly inside the band from each end of
// the row or column, between first and last.
void GraySampler::sampleInsideBand(bool row, long line, long first, long last, Samples &smp) const {
  const auto inside = [&](long k) { return row ? p.strictlyIn(k, line) : p.strictlyIn(line, k); };
  const auto add = [&](long k) { row ? smp.add(k, line) : smp.add(line, k); };
  for (long k = first; k <= last; ++k)
    if (inside(k)) {
      add(k);
      break;
    }
  for (long k = last; k >= first; --k)
    if (inside(k)) {
      add(k);
      break;
    }
}

// Steps 3-4 on row y: the first edge point from the left and from the right.
void GraySampler::sampleRow(long y, Samples &smp) const {
  const long W = p.W;
  const int lo = p.lo;
  if (!high) {
    sampleInsideBand(true, y, w.strX, w.endX, smp);
    return;
  }
  for (long x = w.strX - 4; x <= w.endX; ++x) {
    bool hit;
    if (x + 4 < W) {
      const bool run = p.out(x + 1, y) && p.out(x + 2, y) && p.out(x + 3, y) && p.out(x + 4, y);
      hit = (run && p.out(x + 1, y + 1) && p.out(x + 2, y + 1)) || (p.jump(x, y, x + 1, y, lo) && run);
    } else {
      hit = (p.out(x + 1, y) && p.out(x + 2, y)) || p.jump(x, y, x + 1, y, 40);
    }
    if (hit) {
      if (x + 4 < W && x < lr && p.out(0, y)) smp.add(0, y);
      else smp.add(x + 1, y);
      break;
    }
  }
  for (long x = w.endX + 4; x >= w.strX; --x) {
    bool hit;
    if (x > 3) {
      const bool run = p.out(x - 1, y) && p.out(x - 2, y) && p.out(x - 3, y) && p.out(x - 4, y);
      hit = (run && p.out(x - 1, y - 1) && p.out(x - 2, y - 1)) || (p.jump(x, y, x - 1, y, lo) && run);
    } else {
      hit = (p.out(x - 1, y) && p.out(x - 2, y)) || p.jump(x, y, x - 1, y, lo);
    }
    if (hit) {
      if (x > 3 && x > W - rr && p.out(W - 1, y)) smp.add(W - 1, y);
      else smp.add(x - 1, y);
      break;
    }
  }
}

// Steps 3-4 on column x: the first edge point from the top and from the bottom.
void GraySampler::sampleColumn(long x, Samples &smp) const {
  const long H = p.H;
  const int lo = p.lo;
  if (!high) {
    sampleInsideBand(false, x, w.strY, w.endY, smp);
    return;
  }
  for (long y = w.strY - 4; y <= w.endY; ++y) {
    bool hit;
    if (y + 4 < H) {
      const bool run = p.out(x, y + 1) && p.out(x, y + 2) && p.out(x, y + 3) && p.out(x, y + 4);
      hit = (run && p.out(x + 1, y + 1) && p.out(x + 2, y + 1)) || (p.jump(x, y, x, y + 1, lo) && run);
    } else {
      hit = (p.out(x, y + 1) && p.out(x, y + 2)) || p.jump(x, y, x, y + 1, lo);
    }
    if (hit) {
      if (y + 4 < H && y < ur && p.out(x, 0)) smp.add(x, 0);
      else smp.add(x, y + 1);
      break;
    }
  }
  for (long y = w.endY + 4; y >= w.strY; --y) {
    bool hit;
    if (y > 3) {
      const bool run = p.out(x, y - 1) && p.out(x, y - 2) && p.out(x, y - 3) && p.out(x, y - 4);
      hit = (run && p.out(x - 1, y - 1) && p.out(x - 1, y - 2)) || (p.jump(x, y, x, y - 1, lo) && run);
    } else {
      hit = (p.out(x, y - 1) && p.out(x, y - 2)) || p.jump(x, y, x, y - 1, 40);
    }
    if (hit) {
      if (y > 3 && y > H - dr && p.out(x, H - 1)) smp.add(x, H - 1);
      else smp.add(x, y - 1);
      break;
    }
  }
}

}  // namespace

McdGrayWindow mcdGraySample(const MCDEdgeRequest &a, const McdEdge *e, McdGraySamples *out) {
  GraySampler g{.p = Band{.img = a.raw.image,
                          .W = a.raw.width,
                          .H = a.raw.height,
                          .lo = a.marking.Diff_gradient,
                          .hi = a.marking.Diff_gradient_upper},
                .lr = a.area.left_reduce * a.area.ScaleRatio_X,
                .ur = a.area.up_reduce * a.area.ScaleRatio_Y,
                .rr = a.area.right_reduce * a.area.ScaleRatio_X,
                .dr = a.area.down_reduce * a.area.ScaleRatio_Y,
                .high = a.raw.resolution_X > 100,
                .w = {}};
  g.w = searchWindow(a, e, g);
  const McdGrayWindow &w = g.w;
  const long gapX = (w.endX - w.strX + 1) / 100 + 1, gapY = (w.endY - w.strY + 1) / 100 + 1;
  const long fX = std::max(1L, gapX >> 1), fY = std::max(1L, gapY >> 1);
  const long diffX = std::labs(w.endX - 15 * gapX), diffY = std::labs(w.endY - 15 * gapY);
  if (g.high) {
    MDBG(3, "", "", "[%s:%d] SrcStrX=%ld SrcStrY=%ld SrcEndX=%ld SrcEndY=%ld\n", PM_SOURCE_FILE, __LINE__, w.strX,
         w.strY, w.endX, w.endY);
    MDBG(3, "", "", "[%s:%d] GapX=%ld GapY=%ld SrcEndX_diff=%ld SrcEndY_diff=%ld\n", PM_SOURCE_FILE, __LINE__, gapX,
         gapY, diffX, diffY);
  }
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in (L15472)");

  // 3, 4. Edge points.
  *out = McdGraySamples();
  schedule(w.strY, w.endY, gapY, fY, std::labs(w.endY - diffY), [&](long y) { g.sampleRow(y, *out); });
  schedule(w.strX, w.endX, gapX, fX, std::labs(w.endX - diffX), [&](long x) { g.sampleColumn(x, *out); });
  return w;
}

void mcdGrayRefine(const MCDEdgeRequest &a, McdEdge *e) {
  const int s = a.serial_num;
  McdGraySamples smp;
  const McdGrayWindow w = mcdGraySample(a, e, &smp);
  // 5-7. Angle search and sides.
  McdGraySearch found = mcdGrayAngleSearch(smp, w, a.shape.theta_final[s], a.crop.str_x[s], a.crop.str_y[s],
                                           a.crop.end_x[s], a.crop.end_y[s], a.run.IsIDCard, e->AngleMaybeWrong);
  // With several documents an estimate scoring below the plateau gives way
  // to the plateau's middle, and so does an estimate on the plateau whose
  // middle lies within the estimate's own play (a short document's sides on
  // the label image); unless another document lies in the sampling window:
  // its edge points then score too, and would pass for a side's tips in the
  // sides' lines below.
  const double estimatePlay = mcdEstimatePlay(*e);
  const double moved = std::fabs(found.plateauAngle + a.shape.theta_final[s]);
  const bool middleWithinPlay = a.run.IsIDCard == 0 && moved > kGraySearchStepRad / 2 && moved <= estimatePlay;
  const bool neighbourInWindow = mcdNeighbourInWindow(a, *e, kGrayWindowGrowLabelPx);
  if (a.run.flag_doc_mode == 0 && (found.estimateOffPlateau || middleWithinPlay) && !neighbourInWindow) {
    found.estimateOffPlateau = true;
    found.angle = found.plateauAngle;
    for (int sd = 0; sd < 4; ++sd) found.sides[sd] = found.plateauSides[sd];
  } else {
    found.estimateOffPlateau = false;
  }
  // The sides as the lines through their outermost points: where a short
  // document's agree on a turn past the search's play (a perforated side's
  // votes waver with its bites), the angle and sides are theirs; a side with
  // bays holds its tips. Where a neighbour lies in the window the lines start
  // from the estimate, as the plateau keeps it (the search's box may have
  // taken the neighbour's edge). An ID card's turn is its own search's: its
  // lines only move sides out.
  if (smp.n > 0) {
    const McdLinesTurn shortTurn{
        .playRad = kMcdRefineSearchPlayRad, .lowestRad = found.rangeStart, .highestRad = found.rangeEnd};
    const McdLinesTurn turn = estimatePlay > 0 && a.run.IsIDCard == 0 ? shortTurn : kMcdLinesNoTurn;
    const int estimate[4] = {a.crop.str_x[s], a.crop.str_y[s], a.crop.end_x[s], a.crop.end_y[s]};
    const McdSideLines lines = neighbourInWindow
                                   ? mcdSideLines(a, smp.x, smp.y, smp.n, -a.shape.theta_final[s], estimate, turn)
                                   : mcdSideLines(a, smp.x, smp.y, smp.n, found.angle, found.sides, turn);
    if (lines.turned) found.angle = lines.angle, found.estimateOffPlateau = true;
    if (lines.turned || !neighbourInWindow)
      for (int sd = 0; sd < 4; ++sd) found.sides[sd] = lines.sides[sd];
  }
  mcdGrayResult(a, smp, found);
  // Where the estimate stood, its sides still hold their outermost points.
  if (a.run.flag_doc_mode == 0 && !found.estimateOffPlateau && smp.n > 0) {
    const int box[4] = {a.crop.str_x[s], a.crop.str_y[s], a.crop.end_x[s], a.crop.end_y[s]};
    const McdSideLines held = mcdSideLines(a, smp.x, smp.y, smp.n, -a.shape.theta_final[s], box, kMcdLinesNoTurn);
    a.crop.str_x[s] = held.sides[0], a.crop.str_y[s] = held.sides[1], a.crop.end_x[s] = held.sides[2],
    a.crop.end_y[s] = held.sides[3];
    // The corners and the page box (the crop's own cut) follow.
    const double was[4] = {double(box[0]), double(box[2]), double(box[1]), double(box[3])};
    if (held.sides[0] != box[0] || held.sides[1] != box[1] || held.sides[2] != box[2] || held.sides[3] != box[3])
      mcdCornersFollowSides(a, was);
  }
}

void mcdGrayResult(const MCDEdgeRequest &a, const McdGraySamples &smp, const McdGraySearch &found) {
  const int s = a.serial_num;
  const long W = a.raw.width, H = a.raw.height;
  const double lr = a.area.left_reduce * a.area.ScaleRatio_X, ur = a.area.up_reduce * a.area.ScaleRatio_Y;
  const double rr = a.area.right_reduce * a.area.ScaleRatio_X, dr = a.area.down_reduce * a.area.ScaleRatio_Y;
  const Band p{.img = a.raw.image, .W = W, .H = H, .lo = a.marking.Diff_gradient, .hi = a.marking.Diff_gradient_upper};
  const int n = smp.n;
  // The sides found, moved by the refinements below; turned-frame pixels.
  struct {
    int strX, strY, endX, endY;  // left, top, right, bottom
  } ori{.strX = found.sides[0], .strY = found.sides[1], .endX = found.sides[2], .endY = found.sides[3]};
  MDBG(3, "", "", "[%s:%d] -angle=%f OriStrX=%d OriStrY=%d OriEndX=%d OriEndY=%d\n", PM_SOURCE_FILE, __LINE__,
       -found.angle, ori.strX, ori.strY, ori.endX, ori.endY);

  // Part two of the phase: refinement of a straight document.
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in (L16050)");
  const double sa = std::sin(found.angle), ca = std::cos(found.angle);
  bool moved[4] = {};
  if (std::fabs(found.angle) < 0.006 && (a.run.flag_doc_mode == 1 || a.run.flag_doc_mode == 2) && n > 0) {
    auto mean35 = [&](double line, double block) { return (line * 10 + block * 25) / 35; };
    long x = smp.x[found.index[0]], y = smp.y[found.index[0]];
    if (std::labs(x - ori.strX) > 10 && x != 0 && y < H - 6 && x < W - 12) {
      const double l = p.mean(x + 1, x + 11, y, y + 1), b = p.mean(x + 6, x + 11, y, y + 5);
      if (l >= 0 && b >= 0 && p.meanStrictlyIn(mean35(l, b)) && x < ori.strX) ori.strX = int(x), moved[0] = true;
    }
    x = smp.x[found.index[2]], y = smp.y[found.index[2]];
    if (std::labs(x - ori.endX) > 10 && x != 0 && y < H - 6 && x > 10) {
      const double l = p.mean(x - 10, x, y, y + 1), b = p.mean(x - 10, x - 5, y, y + 5);
      if (l >= 0 && b >= 0 && p.meanStrictlyIn(mean35(l, b)) && x > ori.endX) ori.endX = int(x), moved[2] = true;
    }
    x = smp.x[found.index[1]], y = smp.y[found.index[1]];
    if (std::labs(y - ori.strY) > 10 && y != 0 && y < H - 12 && x < W - 6) {
      const double l = p.mean(x, x + 1, y + 1, y + 11), b = p.mean(x, x + 5, y + 6, y + 11);
      if (l >= 0 && b >= 0 && p.meanStrictlyIn(mean35(l, b)) && y < ori.strY) ori.strY = int(y), moved[1] = true;
    }
    x = smp.x[found.index[3]], y = smp.y[found.index[3]];
    if (std::labs(y - ori.endY) > 10 && y != 0 && y >= 11 && x < W - 6) {
      const double l = p.mean(x, x + 1, y - 10, y), b = p.mean(x, x + 5, y - 10, y - 5);
      if (l >= 0 && b >= 0 && p.meanStrictlyIn(mean35(l, b)) && y > ori.endY) ori.endY = int(y), moved[3] = true;
    }
    // 1.2 Strips between a side and the border its outermost point lies on.
    x = smp.x[found.index[0]], y = smp.y[found.index[0]];
    if (x == 0 && ori.strX >= 1 && ori.strX <= 10 &&
        p.meanStrictlyIn(p.mean(0, ori.strX, ori.strY, std::min(long(ori.endY), H))))
      ori.strX = int(-y * sa), moved[0] = true;
    x = smp.x[found.index[2]], y = smp.y[found.index[2]];
    if (x == W - 1 && ori.endX >= W - 11 && ori.endX <= W - 2 &&
        p.meanStrictlyIn(p.mean(ori.endX, W - 1, ori.strY, std::min(long(ori.endY), H))))
      ori.endX = int((W - 1) * ca - y * sa), moved[2] = true;
    x = smp.x[found.index[1]], y = smp.y[found.index[1]];
    if (y == 0 && ori.strY >= 1 && ori.strY <= 10 &&
        p.meanStrictlyIn(p.mean(ori.strX, std::min(long(ori.endX), W), 0, ori.strY)))
      ori.strY = int(x * sa), moved[1] = true;
    x = smp.x[found.index[3]], y = smp.y[found.index[3]];
    if (y == H - 1 && ori.endY >= H - 11 && ori.endY <= H - 2 &&
        p.meanStrictlyIn(p.mean(ori.strX, std::min(long(ori.endX), W), ori.endY, H - 1)))
      ori.endY = int(x * sa + (H - 1) * ca), moved[3] = true;
  }
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in (L16220)");

  // 2. Image-border snap of a document that runs into the border.
  auto rb = [&](double X, double Y, long *x, long *y) { *x = long(X * ca + Y * sa), *y = long(-X * sa + Y * ca); };
  if (std::fabs(found.angle) < 0.006) {
    long X1, Y1, X2, Y2;
    rb(a.crop.str_x[s], a.crop.str_y[s], &X1, &Y1);
    rb(a.crop.end_x[s], a.crop.end_y[s], &X2, &Y2);
    if (0 < X1 && X1 < W && 0 < X2 && X2 < W && X1 < X2 && 0 < Y1 && Y1 < H && 0 < Y2 && Y2 < H && Y1 < Y2) {
      long xs, ys, xe, ye;
      rb(ori.strX, ori.strY, &xs, &ys);
      rb(ori.endX, ori.endY, &xe, &ye);
      auto snapCol = [&](long col, bool mark, int *side, int value) {
        const double inner = p.mean(col, col + 1, Y1, Y2);
        const double outer = Y1 < std::labs(Y2 - H) ? p.mean(col, col + 1, Y2, H) : p.mean(col, col + 1, 0, Y1);
        if (p.meanOut(inner) && p.meanStrictlyIn(outer) && !mark) *side = value;
      };
      auto snapRow = [&](long row, bool mark, int *side, int value) {
        const double inner = p.mean(X1, X2, row, row + 1);
        const double outer = X1 < std::labs(X2 - W) ? p.mean(X2, W, row, row + 1) : p.mean(0, X1, row, row + 1);
        if (p.meanOut(inner) && p.meanStrictlyIn(outer) && !mark) *side = value;
      };
      if (xs <= lr && X1 <= lr) snapCol(0, moved[0], &ori.strX, 0);
      if (ys <= ur && Y1 <= ur) snapRow(0, moved[1], &ori.strY, 0);
      if (xe >= W - rr && X2 >= W - rr) snapCol(W - 1, moved[2], &ori.endX, int(W - 1));
      if (ye >= H - dr && Y2 >= H - dr) snapRow(H - 1, moved[3], &ori.endY, int(H - 1));
    }
  }
  MDBG(3, "", "", "\n[%s]\n", "DetectEdge in (L16641)");

  // 3. Results.
  MDBG(3, "", "", "[%s:%d] theta_final[serial_num]=%f -angle=%f str_x[serial_num]=%d OriStrX=%d\n", PM_SOURCE_FILE,
       __LINE__, a.shape.theta_final[s], -found.angle, a.crop.str_x[s], ori.strX);
  // With several documents the angle phase's estimate came from side fits on
  // the label image, where a card's rounded corners lean a side by a few
  // tenths of a degree; where the search on the page's own pixels scores that
  // estimate below its top plateau, the search gives the angle and box, as
  // with one document.
  if (a.run.flag_doc_mode == 1 || a.run.flag_doc_mode == 2 || found.estimateOffPlateau) {
    a.shape.theta_final[s] = -found.angle;
    a.crop.str_x[s] = ori.strX, a.crop.str_y[s] = ori.strY, a.crop.end_x[s] = ori.endX, a.crop.end_y[s] = ori.endY;
    const int X[4] = {ori.strX, ori.strX, ori.endX, ori.endX}, Y[4] = {ori.strY, ori.endY, ori.strY, ori.endY};
    long x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (int c = 0; c < 4; ++c) {
      long x, y;
      rb(X[c], Y[c], &x, &y);
      a.shape.point_x[4 * s + c] = double(x), a.shape.point_y[4 * s + c] = double(y);
      x0 = c ? std::min(x0, x) : x, x1 = c ? std::max(x1, x) : x, y0 = c ? std::min(y0, y) : y,
      y1 = c ? std::max(y1, y) : y;
    }
    a.box.min_x[s] = int(x0), a.box.max_x[s] = int(x1), a.box.min_y[s] = int(y0), a.box.max_y[s] = int(y1);
    return;
  }
  auto replace = [&]() {
    a.shape.theta_final[s] = -found.angle;
    a.crop.str_x[s] = ori.strX, a.crop.str_y[s] = ori.strY, a.crop.end_x[s] = ori.endX, a.crop.end_y[s] = ori.endY;
  };
  if (a.crop.str_x[s] < 2 * lr && ori.strX < 2 * lr && ori.strX > a.crop.str_x[s]) replace();
  if (a.crop.str_y[s] < 2 * ur && ori.strY < 2 * ur && ori.strY > a.crop.str_y[s]) replace();
  if (a.crop.end_x[s] > W - 2 * rr && ori.endX > W - 2 * rr && ori.endX < a.crop.end_x[s]) replace();
  if (a.crop.end_y[s] > H - 2 * dr && ori.endY > H - 2 * dr && ori.endY < a.crop.end_y[s]) replace();
  if (ori.strX <= 1 && a.crop.str_x[s] < 2 * lr && ori.strX < a.crop.str_x[s]) replace();
  if (ori.strY <= 1 && a.crop.str_y[s] < 2 * ur && ori.strY < a.crop.str_y[s]) replace();
  if (a.crop.end_x[s] > W - 2 * rr && ori.endX > W - 2 * rr && ori.endX > a.crop.end_x[s]) replace();
  if (a.crop.end_y[s] > H - 2 * dr && ori.endY > H - 2 * dr && ori.endY > a.crop.end_y[s]) replace();
}
