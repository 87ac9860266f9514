// The recognisers' shared frame: reference column, top along the skew, row
// offsets, cell sampling, template match, end snap and end steps.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSRecognition.h"
#include "core/PMAngle.h"
#include "core/PMTeam.h"

namespace cdcs {

// Gives the recognisers a view of the sample that follows the skew, and the steps that work on it.
// InitFrame takes size, planes, angle and reference point from the shared CDCInfo; FillOffsets
// must run next, because EdgeCount and SampleLine index its row offsets. SampleLine turns pixels
// into codes 1, -1 or 0, which ScoreShift and MatchTemplate compare with a family's templates, and
// EndSnap can then move the ends to a brightness edge. EndSteps writes the answers and, after a
// recognition, stores the new top in CDCInfo, where a later InitFrame starts from it.
int Frame::EdgeCount(int y) const {
  int n = 0;
  for (int i = 0; i < W; i++) {
    const int yy = y + offset[i];
    if (yy >= 0 && yy < H && edge[int64_t(yy) * edgeStep + i] >= 64) n++;
  }
  return n;
}

// Returns false on an empty size, a missing plane or a line step shorter than the width; f is then
// partly filled and must not be used.
bool InitFrame(int side, Frame *f) {
  const CDCInfo *I = cdcGetCDCInfo();
  f->W = I->SampleWidth, f->H = I->SampleHeight, f->R = I->SampleResolution;
  f->lum = I->pSmpImageLum, f->lumStep = I->nSmpStep;
  f->edge = I->pEdgeOrigin, f->edgeStep = I->nEdgeStep;
  if (f->W < 1 || f->H < 1 || f->R < 1 || !f->lum || !f->edge || f->lumStep < f->W || f->edgeStep < f->W) return false;
  const double a = I->dAngleLast[side ? 1 : 0];
  f->s = std::sin(-a * kTruncatedRadiansPerDegree);
  f->c = std::cos(-a * kTruncatedRadiansPerDegree);
  f->t = f->s / f->c;
  const int64_t sum = int64_t(I->nBorderPos_L_X) + I->nBorderPos_R_X;
  // A negative sum, or a column beyond the sample, falls back to the middle column, so xc is a
  // valid index.
  if (sum < 0) {
    f->xc = f->W >> 1;
  } else {
    f->xc = int(sum >> 2);
    if (f->xc >= f->W) f->xc = f->W >> 1;
  }
  // In 64 bits: near a quarter turn t is huge and the sum would leave int.
  const int64_t yref = cdcsRound64((int64_t(f->xc) - I->nBorderPos_T_X) * f->t) + I->nBorderPos_T_Y;
  f->Yref = int(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, yref)));
  return true;
}

// Row offset of each column against xc, in 12-bit fixed point with 2048 added to round. For t =
// 0.1, T is 410 and a column 100 to the right gets (41000 + 2048) >> 12 = 10. The table stays the
// caller's and must outlive the use of f.
void FillOffsets(Frame *f, int *table) {
  const int64_t T = cdcsRound(f->t * 4096);
  const int W = f->W, xc = f->xc;
#pragma omp parallel for schedule(static) num_threads(pmTeam(W))
  for (int i = 0; i < W; i++) table[i] = int(((int64_t(i) - xc) * T + 2048) >> 12);
  f->offset = table;
}

void SampleLine(const Frame &F, CellRow *row, int64_t pitch, double f, double h, int rowY, int thr, bool neighbours,
                LineCounts *counts) {
  // Starts at the centre of cell 0, plus half a pixel for rounding, and moves sideways because a
  // deeper line shifts with the skew.
  int64_t p = pitch / 2 + 2048 - cdcsRound64(f * h * F.s * F.R * 4096);
  const int yb = cdcsRound(F.c * f * h * F.R) + rowY;
  int run = 0, runSum = 0, prev = 0;
  for (int l = 0; l < row->n; l++, p += pitch) {
    const int64_t col = p >> 12;
    if (col < (neighbours ? 1 : 0) || col >= F.W - 1) continue;
    const int y = yb + F.offset[col];
    // The second pair of pixels lies four rows lower, hence the margin. A skipped cell keeps its 0
    // and neither extends nor ends a run.
    if (y < 0 || y >= F.H - 4) continue;
    const int a = int(col) - (neighbours ? 1 : 0), b = int(col) + 1;
    // Takes the brighter of two pair means: 100 and 120 above, 200 and 210 below give max(110,
    // 205) = 205.
    const int v = std::max((F.Lum(a, y) + F.Lum(b, y)) >> 1, (F.Lum(a, y + 4) + F.Lum(b, y + 4)) >> 1);
    if (v > thr) {
      row->cells[l] = 1;
      counts->marks++;
      run++;
      if (row->Get(l - 1) != 1) counts->transitions++;
    } else {
      // Two readings below the threshold that differ by more than 20 are both left undecided: with
      // thr 128, readings 60 then 90 turn the previous -1 into 0, and this cell keeps its 0.
      if (row->Get(l - 1) == -1 && std::abs(v - prev) > 20) {
        row->cells[l - 1] = 0;
        counts->transitions++;
      } else {
        row->cells[l] = -1;
      }
      if (run > 4) runSum += run;
      run = 0;
    }
    prev = v;
  }
  // A run that reaches the end of the row has not been added yet. Long runs count for at most 8
  // marks a line: runs of 5 and 6 make 11, so 3 marks are taken off.
  if (run >= 5) runSum += run;
  if (runSum > 8) counts->marks -= runSum - 8;
}

bool Plausible(const Family &fam, const LineCounts &c) {
  return c.marks >= 6 && c.marks <= fam.marksMax && c.transitions <= fam.transMax;
}

// S adds up template weight times cell code over both lines; K adds up the key cells alone.
// Mirrored, cell q is read at sh + cells - q, so the template runs from right to left.
void ScoreShift(const Family &fam, const CellRow rows[2], int sh, bool mirrored, int firstCell, int *S, int *K) {
  auto idx = [&](int q) { return mirrored ? int64_t(sh) + fam.cells - q : int64_t(sh) + q; };
  int s = 0, k = 0;
  for (int q = firstCell; q < fam.cells; q++) s += fam.tpl[0][q] * rows[0].Get(idx(q)) + fam.tpl[1][q] * rows[1].Get(idx(q));
  for (int i = 0; i < fam.nKeys; i++) {
    const Key &key = fam.keys[i];
    if (key.cell < firstCell) continue;
    const CellRow &r = rows[key.line];
    const int64_t at = idx(key.cell);
    const int v = r.Get(at), w = key.weight;
    // A marked key earns its full weight. With a mark beside it, it still earns the weight, except
    // that a weight-2 key read as -1 earns 1. With no mark near, -1 costs the weight, and 0 earns
    // 1 for weight 2 and nothing for weight 1.
    if (v == 1) k += w;
    else if (r.Get(at - 1) == 1 || r.Get(at + 1) == 1) k += (v == -1 && w == 2) ? 1 : w;
    else k += (v == 0 && w == 2) ? 1 : w * v;
  }
  *S = s, *K = k;
}

Match MatchTemplate(const Family &fam, const CellRow rows[2], int E, int firstCell, bool allowMirror) {
  Match m;
  for (int sh = -8; sh < E; sh++) {
    for (int dir = 0; dir < (allowMirror ? 2 : 1); dir++) {
      int S, K;
      ScoreShift(fam, rows, sh, dir == 1, firstCell, &S, &K);
      // The total must grow strictly, so a tie keeps the earlier shift, while S may drop within
      // the slack if the keys are strong. With kB 9, slack 6, best 110 and total 140, a shift with
      // S 106 and K 12 wins by 142.
      if (((K > fam.kA && S > m.best) || (K > fam.kB && S >= m.best - fam.slack)) && S + 3 * K > m.bestTotal) {
        m.bestTotal = S + 3 * K, m.best = S, m.shift = sh, m.inverted = dir;
      }
    }
  }
  return m;
}

void EndSnap(const Frame &F, int thr, double h, int inverted, Ends *e) {
  const int ex = inverted ? e->lx : e->rx, ey = inverted ? e->ly : e->ry;
  const int x = ex - cdcsRound(F.s * h * 0.5 * F.R), y = ey + cdcsRound(F.c * h * 0.5 * F.R);
  if (y < 0 || y >= F.H) return;
  const int half = cdcsRound(0.1875 * F.R), win = cdcsRound(0.03 * F.R);
  if (half <= 0 || win <= 0) return;
  int bestDiff = 16, off = 0;
  bool found = false;
  for (int k = 0; k < half; k++) {
    for (int sign : {-1, 1}) {
      const int u = x + sign * k;
      if (u - win < 0 || u + win >= F.W) continue;
      int sa = 0, sb = 0;
      for (int i = 1; i <= win; i++) sa += F.Lum(u - i, y), sb += F.Lum(u + i, y);
      const int A = (sa + win / 2) / win, B = (sb + win / 2) / win;
      // The two sides must straddle the threshold with a contrast of at least 16. As k grows
      // outward and equality is accepted, the farther of two equal edges wins.
      if ((A > thr) != (B > thr) && std::abs(A - B) >= bestDiff) {
        bestDiff = std::abs(A - B), off = sign * k, found = true;
      }
    }
  }
  if (!found) return;
  // Both ends move by the same amount along the skew, which keeps their distance. The 0.04 inch
  // beyond the edge is 12 columns at 300 per inch, to the left when mirrored.
  const int shift = off + (inverted ? -cdcsRound(0.04 * F.R) : cdcsRound(0.04 * F.R));
  const int dy = cdcsRound(shift * F.t);
  e->lx += shift, e->rx += shift, e->ly += dy, e->ry += dy;
}

// Any pointer may be null. The pattern height is not touched.
void ZeroOutputs(const Outputs &o) {
  const auto zero = [](int *answer) {
    if (answer) *answer = 0;
  };
  zero(o.pIsCarrierSheet);
  zero(o.pIsCSInvert);
  zero(o.pCheckIsBlackSheet);
  zero(o.pCSLeftX);
  zero(o.pCSLeftY);
  zero(o.pCSRightX);
  zero(o.pCSRightY);
}

void EndSteps(const char *name, const Frame &F, const PassResult &r, double ptnHeight, const Outputs &o) {
  if (o.pIsCarrierSheet) *o.pIsCarrierSheet = r.code;
  if (o.pIsCSInvert) *o.pIsCSInvert = r.invert;
  if (o.pCheckIsBlackSheet) *o.pCheckIsBlackSheet = r.black;
  if (o.pCSLeftX) *o.pCSLeftX = r.ends.lx;
  if (o.pCSLeftY) *o.pCSLeftY = r.ends.ly;
  if (o.pCSRightX) *o.pCSRightX = r.ends.rx;
  if (o.pCSRightY) *o.pCSRightY = r.ends.ry;
  if (o.pCSPtnHeight) *o.pCSPtnHeight = ptnHeight;
  CDCSLOG(CDCS_LOG_VALUE, "%s CS Recognition - IsCarrierSheet: %d", name, r.code);
  CDCSLOG(CDCS_LOG_VALUE, "%s CS Recognition - IsCSInvert: %d", name, r.invert);
  if (o.pCheckIsBlackSheet) CDCSLOG(CDCS_LOG_VALUE, "%s CS Recognition - CheckIsBlackSheet: %d", name, r.black);
  CDCSLOG(CDCS_LOG_VALUE, "%s CS Recognition - CSLeftX: %d", name, r.ends.lx);
  CDCSLOG(CDCS_LOG_VALUE, "%s CS Recognition - CSLeftY: %d", name, r.ends.ly);
  CDCSLOG(CDCS_LOG_VALUE, "%s CS Recognition - CSRightX: %d", name, r.ends.rx);
  CDCSLOG(CDCS_LOG_VALUE, "%s CS Recognition - CSRightY: %d", name, r.ends.ry);
  CDCSLOG(CDCS_LOG_VALUE, "%s CS Recognition - CSPtnHeight: %lf", name, ptnHeight);
  if (r.code != 0 && o.pIsCarrierSheet) {
    CDCInfo *I = cdcGetCDCInfo();
    // Carries the top from column xc along the skew to the border's own column, the reverse of the
    // Yref step in InitFrame.
    I->nBorderPos_T_Y = cdcsRound((I->nBorderPos_T_X - F.xc) * F.t) + r.rowY;
    CDCSLOG(CDCS_LOG_VALUE, "%s CS Recognition - New PosY of Top: %d", name, r.rowY);
  }
}

}  // namespace cdcs
