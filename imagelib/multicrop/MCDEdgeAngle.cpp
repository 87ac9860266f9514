// Second phase of the edge partition: which sides can be trusted, the skew
// angle they give, the four side lines rebuilt as an exact rectangle at that
// angle, or an axis-parallel box with border-strip repairs when none holds.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"
#include "multicrop/MCDUnits.h"

int MCDSelectOfThree(int a, int b, int c, int d) {
  const int m = std::min({a, b, c});
  if (std::abs(a - b) < d && std::abs(b - c) < d && std::abs(c - a) < d) return m;
  int r1, r2;
  if (a == m)
    r1 = b, r2 = c;
  else if (b == m)
    r1 = a, r2 = c;
  else
    r1 = a, r2 = b;
  return std::abs(r1 - r2) < d ? std::min(r1, r2) : std::max(r1, r2);
}

int MCDExtremeOfThree(int a, int b, int c, int, int mode) {
  return mode == 1 ? std::max({a, b, c}) : std::min({a, b, c});
}

namespace {

// Three candidate points of a side agree when they lie within this.
constexpr double kCornerAgreementMm = 2.0;
// A corner this close to the glass's border may have been drawn by the border.
constexpr double kNearBorderMm = 3.0;
// A side whose intercept moved more than this since the raw pass is re-checked.
constexpr double kSideMovedMm = 0.8;

constexpr double kAgree = 0.007;
// A least-squares side on the label image holds its lean to this many label
// pixels over the document's longer side (mcdEstimatePlay).
constexpr double kEstimatePlayLabelPx = 0.5;

class Decider {
 public:
  explicit Decider(McdEdge *e) : e_(e) {
    std::copy(e->error, e->error + 4, saved_);
    std::sort(saved_, saved_ + 4);  // ascending, as MCDCompareDouble orders them
  }

  void run() {
    McdEdge &e = *e_;
    const double *th = e.theta, *er = e.error;
    int zeros = 0;
    for (int k = 0; k < 4; ++k) zeros += th[k] == 0;
    // 1, 2.
    if (er[0] > 45 && er[1] > 45 && er[2] > 45 && er[3] > 45) return none();
    if (zeros >= 3) return none();
    // 3.
    if (zeros == 2) {
      int i = -1, j = -1;
      for (int k = 0; k < 4; ++k)
        if (th[k] != 0) (i < 0 ? i : j) = k;
      const bool neighbours = j - i == 1 || (i == 0 && j == 3);
      const bool qualifies = er[i] < 45 && er[j] < 45 && th[i] * th[j] > 0 &&
                             (!neighbours || (std::fabs(th[i]) > 0.005 && std::fabs(th[j]) > 0.005));
      if (qualifies) {
        if (agree(i, j)) return mean({i, j});
        if (er[i] >= 16 && er[j] >= 16) return none();
        return single(er[j] < er[i] ? j : i, 0);
      }
    }
    bool ra[4], notRa[4];
    for (int k = 0; k < 4; ++k) {
      ra[k] = e.multi[k] > -1.21 && e.multi[k] < -0.79;
      notRa[k] = e.multi[k] > -0.79 || e.multi[k] < -1.21;
    }
    // 4. Three right angles.
    for (int r = 0; r < 4; ++r)
      if (ra[r] && ra[(r + 1) & 3] && ra[(r + 2) & 3]) return threeRight(r);
    // 5. Two neighbouring right angles at corners m - 1 and m.
    for (int m = 0; m < 4; ++m)
      if (ra[(m + 3) & 3] && ra[m]) return chain(m);
    // 6. Two opposite right angles.
    if ((ra[0] && ra[2]) || (ra[1] && ra[3])) {
      static const int pairs[6][2] = {{0, 1}, {2, 3}, {1, 2}, {3, 0}, {1, 3}, {0, 2}};
      for (const auto &p : pairs)
        if ((er[p[0]] < 16 || er[p[1]] < 16) && agree(p[0], p[1]) && th[p[0]] * th[p[1]] > 0)
          return mean({p[0], p[1]});
      return noRightAngle(zeros);
    }
    // 7. One right angle, the other corners clearly not.
    int count = 0, k = -1;
    for (int c = 0; c < 4; ++c)
      if (ra[c]) ++count, k = c;
    if (count == 1) {
      const int k1 = (k + 1) & 3;
      bool othersNot = true;
      for (int c = 0; c < 4; ++c)
        if (c != k && !notRa[c]) othersNot = false;
      if (othersNot && (er[k] < 16 || er[k1] < 16)) {
        if (agree(k, k1)) return mean({k, k1});
        return single(er[k1] < er[k] ? k1 : k, 0);  // side k on a tie
      }
    }
    return noRightAngle(zeros);
  }

 private:
  double d(int i, int j) const { return std::fabs(e_->theta[i] - e_->theta[j]); }
  bool agree(int i, int j) const { return d(i, j) < kAgree; }
  bool sameSign(std::initializer_list<int> s) const {
    bool pos = true, neg = true;
    for (int k : s) pos = pos && e_->theta[k] > 0, neg = neg && e_->theta[k] < 0;
    return pos || neg;
  }
  bool allAgree(std::initializer_list<int> s) const {
    for (int i : s)
      for (int j : s)
        if (i < j && !agree(i, j)) return false;
    return true;
  }
  bool errorsBelow(std::initializer_list<int> s, double lim) const {
    for (int k : s)
      if (!(e_->error[k] < lim)) return false;
    return true;
  }
  bool anyUsable(std::initializer_list<int> s, double lim) const {
    for (int k : s)
      if (e_->error[k] < lim && e_->theta[k] != 0) return true;
    return false;
  }

  void none() {
    e_->decision = kDecisionNone;
    e_->angle = 0;
    e_->AngleMaybeWrong = 0;
  }
  void mean(std::initializer_list<int> s) {
    McdEdge &e = *e_;
    for (double &er : e.error)
      if (er <= 0.5) er = 0.5;
    double num = 0, den = 0;
    for (int k : s) num += e.theta[k] / e.error[k], den += 1 / e.error[k];
    e.angle = num / den;
    for (int k : s) e.flag_theta_is_right[k] = 1;
    e.AngleMaybeWrong = 0;
    e.decision = kDecisionAngle;
  }
  void single(int k, int maybeWrong) {
    if (k < 0) return none();
    e_->angle = e_->theta[k];
    e_->flag_theta_is_right[k] = 1;
    e_->AngleMaybeWrong = maybeWrong;
    e_->decision = kDecisionAngle;
  }
  // Best side of s (excluding side x when x >= 0); -1 when no side carries the value.
  int best(std::initializer_list<int> s, int x) const {
    double v = 0;
    for (double c : saved_)
      if (c != 0 && (x < 0 || c != e_->error[x])) {
        v = c;
        break;
      }
    for (int k : s)
      if (e_->error[k] == v) return k;
    return -1;
  }

  void threeRight(int r) {
    const double *er = e_->error;
    if (allAgree({0, 1, 2, 3}) && errorsBelow({0, 1, 2, 3}, 45)) return mean({0, 1, 2, 3});
    static const int triples[4][3] = {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}};
    for (const auto &t : triples)
      if (allAgree({t[0], t[1], t[2]}) && errorsBelow({t[0], t[1], t[2]}, 45)) return mean({t[0], t[1], t[2]});
    const double lim0 = r == 0 ? 50 : 45;
    if (agree(0, 2) && agree(1, 3) && er[0] < lim0 && errorsBelow({1, 2, 3}, 45))
      return d(1, 3) <= d(0, 2) ? mean({1, 3}) : mean({0, 2});
    static const int pairs[6][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {1, 3}};
    for (const auto &p : pairs)
      if (agree(p[0], p[1]) && errorsBelow({p[0], p[1]}, 45)) return mean({p[0], p[1]});
    if (!anyUsable({0, 1, 2, 3}, 8)) return none();
    return single(best({0, 1, 2, 3}, -1), 0);
  }

  void chain(int m) {
    const int a = (m + 3) & 3, b = (m + 1) & 3, x = (m + 2) & 3;
    const double *er = e_->error;
    if (agree(a, m) && d(m, b) > kAgree && er[a] < 50 && er[m] < 50) return mean({a, m});
    if (d(a, m) <= kAgree) return threeSide(a, m, b, x);
    if (agree(m, b) && er[m] < 50 && er[b] < 50) return mean({m, b});
    if (agree(a, b) && er[a] < 50 && er[b] < 50) return mean({a, b});
    return threeSide(a, m, b, x);
  }
  void threeSide(int a, int m, int b, int x) {
    if (anyUsable({a, m, b}, 8)) {
      const int k = best({a, m, b}, x);
      if (k < 0) {
        e_->decision = kDecisionUnresolved;
        e_->angle = 0;
        e_->AngleMaybeWrong = 0;
        return;
      }
      return single(k, 0);
    }
    return mean({a, m, b});
  }

  void noRightAngle(int zeros) {
    const double *th = e_->theta;
    if (allAgree({0, 1, 2, 3}) && errorsBelow({0, 1, 2, 3}, 16) && sameSign({0, 1, 2, 3})) return mean({0, 1, 2, 3});
    if (allAgree({0, 1, 2}) && errorsBelow({0, 1, 2}, 50) && sameSign({0, 1, 2})) return mean({0, 1, 2});
    static const int triples[3][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}};
    for (const auto &t : triples)
      if (allAgree({t[0], t[1], t[2]}) && errorsBelow({t[0], t[1], t[2]}, 16) && sameSign({t[0], t[1], t[2]}))
        return mean({t[0], t[1], t[2]});
    static const int pairs[6][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {1, 3}};
    for (const auto &p : pairs) {
      const int i = p[0], j = p[1];
      const bool twin = th[i] == th[j] && e_->error[i] == e_->error[j];
      if (agree(i, j) && errorsBelow({i, j}, 16) && sameSign({i, j}) && !twin) return mean({i, j});
    }
    if (!anyUsable({0, 1, 2, 3}, 20)) return none();
    double other[2];
    int n = 0;
    for (int k = 0; k < 4; ++k)
      if (th[k] != 0 && n < 2) other[n++] = th[k];
    if (zeros <= 1 || std::fabs(other[0] - other[1]) <= 0.0087) return single(best({0, 1, 2, 3}, -1), 1);
    // Two sides at 0 and two that disagree: keep the fitted lines.
    e_->AngleMaybeWrong = 1;
    for (int k = 3; k >= 0; --k)
      if (th[k] == 0) {
        e_->flag_theta_is_right[k] = 1;
        break;
      }
    e_->angle = 0;
    e_->decision = kDecisionZeroKeep;
  }

  McdEdge *e_;       // the record the decision reads and writes
  double saved_[4];  // the four fit errors on entry, ascending
};

double bOf(double slope, int x, int y) { return y - x * slope; }

// Which candidate distance a side line takes on a white lid. Two candidates
// of a side are corner points; at the corner of a turned document such a
// point can lie on the neighbouring side below the corner, up to about 2 mm
// inside this side, and the nearest of three agreeing candidates is then that
// point. On the lid every candidate lies on the document and no later phase
// measures the side again, so the line takes the outermost of agreeing
// candidates; disagreeing ones are chosen as elsewhere.
int outermostWhenAgreeing(const int dist[3], int tol) {
  const int a = dist[0], b = dist[1], c = dist[2];
  if (std::abs(a - b) < tol && std::abs(b - c) < tol && std::abs(c - a) < tol) return std::max({a, b, c});
  return MCDSelectOfThree(a, b, c, tol);
}

// The same on a dark or gray bed, where a candidate can also lie a pixel out
// on the bed (an edge point at the first pixel past the document): of three
// agreeing candidates the middle one, so neither a corner point inside the
// side nor one on the bed moves the line.
int middleWhenAgreeing(const int dist[3], int tol) {
  const int a = dist[0], b = dist[1], c = dist[2];
  if (std::abs(a - b) < tol && std::abs(b - c) < tol && std::abs(c - a) < tol)
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
  return MCDSelectOfThree(a, b, c, tol);
}

// How far (label pixels) a candidate may lie past the chosen one and still be
// taken for a point on the bed rather than the document's own edge.
constexpr double kBedPointPlayLabelPixels = 1.5;

// On a dark or gray bed, a side running across whose own fit failed (a turn
// of 2 to 3 degrees rises less than a label pixel between its samples): its
// candidates sit at the ends of the box's top and bottom runs, and turned one
// way two of them lie on the neighbouring side some pixels inside the corner,
// so the middle (or the agreeing pair) is one of them; only the run along the
// side itself reaches the edge. A candidate past the chosen one by more than a
// bed point's play is the document's, and the line takes it.
// across: each candidate's distance from the opposite side, unrounded pixels.
int outermostPastThePlay(const double across[3], int chosen, double playPixels) {
  int far = chosen;
  for (int i = 0; i < 3; ++i)
    if (across[i] > across[far]) far = i;
  return across[far] - across[chosen] > playPixels ? far : chosen;
}

// On a dark or gray bed, a side running across whose own fit held: at a turn
// near 3 degrees two of its candidates, the ends of the box's column run, can
// still lie on the neighbouring side some pixels inside the corner, and the
// middle is one of them, while the end of the box's row run lies on the side
// itself. A row-run candidate past a chosen column-run one by more than a bed
// point's play is the side's own edge, and the line takes it.
// across: as above; fromRows: whether each candidate ends a row run of the box.
int rowRunPastThePlay(const double across[3], const bool fromRows[3], int chosen, double playPixels) {
  if (fromRows[chosen]) return chosen;
  int far = chosen;
  for (int i = 0; i < 3; ++i)
    if (fromRows[i] && across[i] > across[far]) far = i;
  return across[far] - across[chosen] > playPixels ? far : chosen;
}

void rebuildLines(const MCDEdgeRequest &a, McdEdge *e) {
  const double t = std::tan(e->angle);
  int k = 0;
  while (k < 4 && !e->flag_theta_is_right[k]) ++k;
  if (k == 4) k = 0;
  const double sk = e->slope[k];
  const bool same = (sk > 0 && t > 0) || (sk < 0 && t < 0);
  double along, across;  // slopes of sides k, k+2 and k+1, k+3
  auto perp = [](double u) { return u == 0 ? 1000.0 : -1 / u; };
  if (std::fabs(sk) - std::fabs(t) >= 0.04) {  // steep
    const double u = same ? -t : t;
    along = perp(u), across = u;
  } else {
    const double u = same ? t : -t;
    along = u, across = perp(u);
  }
  for (int i = 0; i < 4; ++i) e->slope[(k + i) & 3] = (i & 1) ? across : along;

  struct P {
    int x, y;  // pixels
  };
  const P pt[4] = {
      {e->pt_x[0], e->pt_y[0]}, {e->pt_x[1], e->pt_y[1]}, {e->pt_x[2], e->pt_y[2]}, {e->pt_x[3], e->pt_y[3]}};
  const P p2[4] = {
      {e->pt2_x[0], e->pt2_y[0]}, {e->pt2_x[1], e->pt2_y[1]}, {e->pt2_x[2], e->pt2_y[2]}, {e->pt2_x[3], e->pt2_y[3]}};
  const double aa = std::fabs(e->angle);
  if (aa > 0.002 && aa < 0.026) {
    auto ext = [&](int side, std::initializer_list<P> ps, bool smallest) {
      double v = smallest ? 1e300 : -1e300;
      for (const P &p : ps) {
        const double b = bOf(e->slope[side], p.x, p.y);
        v = smallest ? std::min(v, b) : std::max(v, b);
      }
      e->intercept[side] = v;
    };
    ext(0, {pt[3], p2[3], p2[0], pt[0]}, true);
    ext(1, {pt[0], p2[0], p2[1], pt[1]}, true);
    ext(2, {pt[2], p2[2], p2[1]}, false);
    ext(3, {pt[1], p2[1], pt[3], p2[3], p2[2]}, false);
    return;
  }
  const int tol = int(a.raw.resolution_Y * MCDMmToInches(kCornerAgreementMm));
  const bool lightBed = mcdOnLightBed(a);
  const double sn = std::sin(-e->angle), cs = std::cos(e->angle);
  for (int side = 0; side < 4; ++side) {
    const bool steep = std::fabs(e->slope[side]) >= 130;
    P c[3];
    P ref;
    switch (side) {
      case 0: c[0] = pt[0], c[1] = steep ? pt[3] : p2[0], c[2] = p2[3], ref = pt[2]; break;
      case 1: c[0] = pt[1], c[1] = p2[1], c[2] = p2[0], ref = pt[3]; break;
      case 2: c[0] = pt[2], c[1] = steep ? pt[1] : p2[2], c[2] = p2[1], ref = pt[0]; break;
      default: c[0] = pt[3], c[1] = p2[3], c[2] = p2[2], ref = pt[1]; break;
    }
    int dist[3];
    for (int i = 0; i < 3; ++i)
      dist[i] = steep ? std::abs(c[i].x - ref.x)
                      : int(std::fabs(bOf(e->slope[side], c[i].x, c[i].y) - bOf(e->slope[side], ref.x, ref.y)));
    const int s = lightBed ? outermostWhenAgreeing(dist, tol) : middleWhenAgreeing(dist, tol);
    int pi = 0;
    while (pi < 2 && dist[pi] != s) ++pi;
    if (!steep) {
      // Only a side running across: a left or right side's intercept moves by its
      // slope times the distance, so the play would shrink to a fraction of a pixel.
      const bool runsAcross = std::fabs(e->slope[side]) < 1.0;
      if (!lightBed && runsAcross) {
        double across[3];
        for (int i = 0; i < 3; ++i)
          across[i] = std::fabs(bOf(e->slope[side], c[i].x, c[i].y) - bOf(e->slope[side], ref.x, ref.y));
        const double play = kBedPointPlayLabelPixels * a.area.ScaleRatio_Y;
        if (!e->flag_theta_is_right[side]) {
          pi = outermostPastThePlay(across, pi, play);
        } else if (e->fit[side] != kFitNone) {
          // Candidates 0 and 1 end the box's run of this side's number, 2 that of
          // the side before; runs 0 and 2 lie along the box's top and bottom rows.
          const bool ownRows = (side & 1) == 0;
          const bool fromRows[3] = {ownRows, ownRows, !ownRows};
          pi = rowRunPastThePlay(across, fromRows, pi, play);
        }
      }
      e->intercept[side] = bOf(e->slope[side], c[pi].x, c[pi].y);
      continue;
    }
    int q[2], nq = 0;
    for (int i = 0; i < 3; ++i)
      if (i != pi) q[nq++] = i;
    double v = c[pi].x * cs + c[pi].y * sn;
    for (int qi : q) {
      const int dd = std::abs(dist[pi] - dist[qi]);
      if (dd >= 6 && dd <= 9) {
        v = (c[pi].x + c[qi].x) * 0.5 * cs + (c[pi].y + c[qi].y) * 0.5 * sn;
        break;
      }
    }
    e->intercept[side] = v;
  }
}

void boxLines(McdEdge *e) {
  e->slope[0] = 0, e->slope[1] = 1000, e->slope[2] = 0, e->slope[3] = 1000;
  e->intercept[0] = MCDExtremeOfThree(e->pt_y[0], e->pt2_y[0], e->pt_y[1], 0, 0);
  e->intercept[1] = MCDExtremeOfThree(e->pt_x[1], e->pt2_x[1], e->pt_x[2], 0, 1);
  e->intercept[2] = MCDExtremeOfThree(e->pt_y[2], e->pt2_y[2], e->pt_y[3], 0, 1);
  e->intercept[3] = MCDExtremeOfThree(e->pt_x[3], e->pt2_x[3], e->pt_x[0], 0, 0);
}

void borderCorrections(const MCDEdgeRequest &a, McdEdge *e, const double *oldIntercept) {
  const int marginY = int(a.raw.resolution_Y * MCDMmToInches(kNearBorderMm)),
            marginX = int(a.raw.resolution_X * MCDMmToInches(kNearBorderMm));
  const int shiftX = int(a.raw.resolution_X * MCDMmToInches(kSideMovedMm)),
            shiftY = int(a.raw.resolution_Y * MCDMmToInches(kSideMovedMm));
  const long W = a.raw.width, H = a.raw.height;
  auto moved = [&](int k, int shift, double scale) {
    return shift < int(std::fabs(e->intercept[k] - scale * oldIntercept[k]));
  };
  auto pull = [&](int k, int v, std::initializer_list<int *> coords) {
    e->intercept[k] = v;
    for (int *c : coords) *c = v;
  };
  // Side 1: strip along rows between the top-right and bottom-right points.
  if (moved(1, shiftX, a.area.ScaleRatio_X)) {
    for (int trig = 0; trig < 2; ++trig) {
      const bool on = trig == 0 ? e->pt2_y[0] < marginY : e->pt_y[2] > H - marginY;
      if (on && mcdStripIsDark(a, true, e->pt2_y[0] + 40, e->pt_y[2] - 40, e->pt2_x[0], e->pt_x[2]))
        pull(1, std::min(e->pt2_x[0], e->pt_x[2]), {&e->pt2_x[0], &e->pt_x[1], &e->pt2_x[1], &e->pt_x[2]});
    }
  }
  if (moved(3, shiftX, a.area.ScaleRatio_X)) {
    for (int trig = 0; trig < 2; ++trig) {
      const bool on = trig == 0 ? e->pt_y[0] < marginY : e->pt2_y[3] > H - marginY;
      if (on && mcdStripIsDark(a, true, e->pt_y[0] + 40, e->pt2_y[2] - 40, e->pt_x[0], e->pt2_x[2]))
        pull(3, std::max(e->pt_x[0], e->pt2_x[2]), {&e->pt_x[0], &e->pt2_x[2], &e->pt_x[3], &e->pt2_x[3]});
    }
  }
  if (moved(2, shiftY, a.area.ScaleRatio_Y)) {
    for (int trig = 0; trig < 2; ++trig) {
      const bool on = trig == 0 ? e->pt_x[3] < marginX : e->pt2_x[1] > W - marginX;
      if (on && mcdStripIsDark(a, false, e->pt_x[3] + 40, e->pt2_x[1] - 40, e->pt2_y[1], e->pt_y[3]))
        pull(2, std::min(e->pt2_y[1], e->pt_y[3]), {&e->pt2_y[1], &e->pt_y[2], &e->pt2_y[2], &e->pt_y[3]});
    }
  }
  if (moved(0, shiftY, a.area.ScaleRatio_Y)) {
    for (int trig = 0; trig < 2; ++trig) {
      const bool on = trig == 0 ? e->pt2_x[3] < marginX : e->pt_x[1] > W - marginX;
      if (on && mcdStripIsDark(a, false, e->pt2_x[3] + 40, e->pt_x[1] - 40, e->pt_y[1], e->pt2_y[3]))
        pull(0, std::max(e->pt_y[1], e->pt2_y[3]), {&e->pt_y[0], &e->pt2_y[0], &e->pt_y[1], &e->pt2_y[3]});
    }
  }
  e->lines_from_angle = false;
}

}  // namespace

int mcdStripIsDark(const MCDEdgeRequest &a, bool alongRows, int from, int to, int c1, int c2) {
  if (a.run.background_in >= 200) return 0;
  const long N = alongRows ? a.raw.height : a.raw.width;
  const long M = alongRows ? a.raw.width : a.raw.height;  // extent across the sample lines
  if (N <= 0) return 0;
  const long start = std::min(std::max(long(from), 0L), N - 1);
  long end = std::max(long(to), 0L);
  if (end >= N) end = N - 1;
  if (start >= end) return 0;
  const int lo = std::min(c1, c2), w = std::abs(c1 - c2);
  const long lines[3] = {(long(c1) + c2) / 2, long(lo + 0.25 * w), long(lo + 0.75 * w)};
  long avg[3];
  for (int i = 0; i < 3; ++i) {
    if (lines[i] < 0 || lines[i] >= M) return 0;  // a line off the page shows no strip
    uint64_t sum = 0;
    for (long p = start; p < end; ++p)
      sum += alongRows ? a.raw.image[uint64_t(p) * uint64_t(a.raw.width) + uint64_t(lines[i])]
                       : a.raw.image[uint64_t(lines[i]) * uint64_t(a.raw.width) + uint64_t(p)];
    avg[i] = long(sum / uint64_t(end - start));
  }
  if (a.run.background_in == 0) return avg[0] < 30 && avg[1] < 30 && avg[2] < 30;
  return avg[0] <= a.run.background_in + 19 && avg[1] <= a.run.background_in + 19;
}

void mcdDecideAngle(McdEdge *e) {
  e->angle = 0;
  e->AngleMaybeWrong = 0;
  for (int &f : e->flag_theta_is_right) f = 0;
  Decider(e).run();
}

void mcdAnglePhase(const MCDEdgeRequest &a, McdEdge *e) {
  double oldIntercept[4];
  std::copy(e->intercept, e->intercept + 4, oldIntercept);
  mcdDecideAngle(e);
  e->lines_from_angle = false;
  if (e->decision == kDecisionAngle && e->angle != 0) {
    if (mcdOnLightBed(a)) e->angle = mcdLightBedAngle(a, *e);
    rebuildLines(a, e);
    a.shape.theta_final[a.serial_num] = e->angle;
    e->lines_from_angle = true;
    return;
  }
  if (e->decision == kDecisionNone) {
    a.shape.theta_final[a.serial_num] = 0;
    boxLines(e);
    e->AngleMaybeWrong = 0;
    e->angle = 0;
  }
  borderCorrections(a, e, oldIntercept);
}

double mcdEstimatePlay(const McdEdge &e) {
  const int longer = std::max(e.labelMaxX - e.labelMinX, e.labelMaxY - e.labelMinY);
  const double play = longer > 0 ? kEstimatePlayLabelPx / double(longer) : 0.0;
  return play > kMcdRefineSearchPlayRad ? play : 0.0;
}
