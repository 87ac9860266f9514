// Skew angle of the document in a strip's edge plane: points sampled along
// the top, left and right edges vote in pairs for the tangent of their line;
// the best window of tangent bins gives the angle, snapped to the step.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCState.h"

namespace {

// Private generator (the host's rand/srand stay untouched), seeded per call
// so the jittered sample lines are reproducible.
class SampleRng {
 public:
  explicit SampleRng(uint32_t seed) : s_(seed) {}
  int Next() {
    s_ = s_ * 1103515245u + 12345u;
    return int((s_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t s_;  // the generator's state
};

struct Points {
  std::vector<int> first, second;  // each point's coordinate along the edge, and across it
  size_t cap = 0;                  // points kept at most
  void Reset() {
    first.clear();
    second.clear();
  }
  bool Add(int a, int b) {
    if (first.size() >= cap) return false;
    first.push_back(a);
    second.push_back(b);
    return true;
  }
  int Count() const { return int(first.size()); }
};

// The line fit that refines the vote. Pairs of points closer than one pixel
// of rise (115 columns at half a degree on the 100-dpi image) see no rise and
// vote 0, so the vote alone pulls small angles toward 0; a least-squares line
// through the points of the voted edge has no such floor.
constexpr double kFitReach = 3.0;       // working pixels: points this near the voted line start the fit
constexpr double kFitKeep = 1.5;        // working pixels: points this near the first fit make the second
constexpr int kFitMinPoints = 8;        // an edge with fewer points is left out of the fit
constexpr double kRadPerDegree = 0.017453292519943295;
constexpr double kFitAgree = 0.05 * kRadPerDegree;  // slopes of one page's edges differ by less

struct LineFit {
  double slope = 0, offset = 0;  // second = slope * first + offset, working pixels
  double weight = 0;  // the spread of the points along the line: their slope's inverse variance
};

// Least-squares line through the points of one pass lying near the line of
// the given slope and offset; no weight when too few remain.
LineFit FitNear(const Points &p, double slope, double offset, double reach) {
  double n = 0, sf = 0, ss = 0;
  for (int i = 0; i < p.Count(); i++) {
    if (std::fabs(p.second[i] - slope * p.first[i] - offset) > reach) continue;
    n++, sf += p.first[i], ss += p.second[i];
  }
  LineFit fit;
  if (n < kFitMinPoints) return fit;
  const double mf = sf / n, ms = ss / n;
  double sxx = 0, sxy = 0;
  for (int i = 0; i < p.Count(); i++) {
    if (std::fabs(p.second[i] - slope * p.first[i] - offset) > reach) continue;
    sxx += (p.first[i] - mf) * (p.first[i] - mf);
    sxy += (p.first[i] - mf) * (p.second[i] - ms);
  }
  if (sxx <= 0) return fit;
  fit.slope = sxy / sxx;
  fit.offset = ms - fit.slope * mf;
  fit.weight = sxx;
  return fit;
}

// The offset of the edge along the voted slope: the most common whole-pixel
// offset of the pass's points, counted with its neighbours.
bool EdgeOffset(const Points &p, double slope, double *offset) {
  if (p.Count() < kFitMinPoints) return false;
  std::vector<int> at(size_t(p.Count()));
  for (int i = 0; i < p.Count(); i++) at[size_t(i)] = int(std::lround(p.second[i] - slope * p.first[i]));
  std::sort(at.begin(), at.end());
  int best = 0, bestAt = 0;
  for (size_t i = 0, j = 0; i < at.size(); i++) {
    while (at[i] - at[j] > 2) j++;  // window [at[i] - 2, at[i]]
    if (int(i - j + 1) > best) best = int(i - j + 1), bestAt = at[i] - 1;
  }
  *offset = bestAt;
  return best >= kFitMinPoints;
}

// The slope of the passes' edges near the voted slope, weighted by their spread.
// An edge that disagrees with the others (a plate's own border, a torn or
// shadowed side) is left out; two that disagree leave the vote.
bool FitSlope(const std::vector<Points> &passes, double voted, double *slope) {
  std::vector<LineFit> fits;
  for (const Points &p : passes) {
    double offset = 0;
    if (!EdgeOffset(p, voted, &offset)) continue;
    const LineFit first = FitNear(p, voted, offset, kFitReach);
    if (first.weight <= 0) continue;
    const LineFit second = FitNear(p, first.slope, first.offset, kFitKeep);
    if (second.weight > 0) fits.push_back(second);
  }
  if (fits.empty()) return false;
  std::vector<double> slopes;
  for (const LineFit &f : fits) slopes.push_back(f.slope);
  std::sort(slopes.begin(), slopes.end());
  const double median = slopes[slopes.size() / 2];
  if (fits.size() == 2 && std::fabs(slopes[1] - slopes[0]) > kFitAgree) return false;
  double sum = 0, weights = 0;
  for (const LineFit &f : fits) {
    if (std::fabs(f.slope - median) > kFitAgree) continue;
    sum += f.slope * f.weight;
    weights += f.weight;
  }
  if (weights <= 0) return false;
  *slope = sum / weights;
  return true;
}

}  // namespace

extern "C" {

void cdcGetTanMtx(const int *pnFirst, const int *pnSecond, int nPoints, int *pnVotes, const int *pnTan, int nBins,
                  int nMinGap, int nBandLow, int nBandHigh) {
  if (!pnFirst || !pnSecond || !pnVotes || !pnTan || nPoints < 2 || nBins < 1) return;
  int tally = 0;
  const int lo = pnTan[-(nBins + 1)], hi = pnTan[nBins + 1];
  for (int i = 0; i < nPoints; i++) {
    for (int j = i + 1; j < nPoints; j++) {
      const int dx = pnFirst[j] - pnFirst[i];
      if (std::abs(dx) < nMinGap || dx == 0) continue;
      const int tangent = int((int64_t(pnSecond[j] - pnSecond[i]) * 16384) / dx);
      if (!(lo < tangent && tangent < hi)) continue;
      if (pnTan[-1] < tangent && tangent < pnTan[1]) {
        pnVotes[0]++;
        if (pnSecond[i] >= nBandLow && pnSecond[i] <= nBandHigh && pnSecond[j] >= nBandLow && pnSecond[j] <= nBandHigh)
          tally++;
        continue;
      }
      for (int k = 1; k <= nBins; k++) {
        if (pnTan[k] <= tangent && tangent < pnTan[k + 1]) {
          pnVotes[k]++;
          break;
        }
        if (pnTan[-k - 1] < tangent && tangent <= pnTan[-k]) {
          pnVotes[-k]++;
          break;
        }
      }
    }
  }
  // Level pairs along the working image's own border count at 15 %.
  if (tally) pnVotes[0] += int(0.15 * tally + 0.5) - tally;
}

int cdcGetSkewedAngle(uint8_t edgeMask, const CDCInfo *pInfo, int nJunctionHalfBand, double *pdAngle,
                      int nPointsPerLine, int nWindowHalf, float fAngleStep, int nMinVoteLength) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  int nDoGetAngle = 0;
  if (!pInfo || !pdAngle || !pInfo->pEdgeOrigin || pInfo->SampleResolution < 1 || nPointsPerLine < 1 ||
      nWindowHalf < 0 || !(fAngleStep > 0)) {
    CDCLOG(CDC_LOG_DETAIL, "Out: nDoGetAngle=%d", nDoGetAngle);
    return 0;
  }
  SampleRng rng(uint32_t(pInfo->nDocPos_Top));
  const int R = pInfo->SampleResolution, SW = pInfo->SampleWidth;
  const int docW = pInfo->nDocPos_Right - pInfo->nDocPos_Left, docH = pInfo->nDocPos_Bottom - pInfo->nDocPos_Top;
  const float rw = float(docW) / float(R), rh = float(docH) / float(R);
  int stepX = rw > 6.0f ? int(R * 0.12 + 0.5) : int(R * 0.08 + 0.5);
  int stepY = rh > 7.0f ? int(R * 0.16 + 0.5) : rh > 6.0f ? int(R * 0.12 + 0.5) : int(R * 0.04 + 0.5);
  const int minStep = std::max(4, 400 / R);
  stepX = std::max(stepX, minStep);
  stepY = std::max(stepY, minStep);
  const int S = std::min(stepX, stepY);
  const int nMinVotes = nMinVoteLength / S;
  if (fAngleStep >= 45) return 0;
  // Held before the bin count is taken: a tiny step would overflow it.
  if (fAngleStep < 0.05f) fAngleStep = 0.05f;
  const int nBins = int(45 / fAngleStep + 0.5);
  if (nBins < nWindowHalf) return 0;
  const int rowLimit = std::max(0, rh > 6.0f ? pInfo->nDocPos_Bottom - docH / 3 : pInfo->nDocPos_Bottom - (docH >> 3));
  int bandStart = 0, bandEnd = 0;
  if (pInfo->nHasKeptLines) {
    bandStart = std::max(1, pInfo->nKeptLines - nJunctionHalfBand);
    bandEnd = std::min(pInfo->nKeptLines + nJunctionHalfBand, pInfo->SampleHeight - 2);
  }
  const int entries = 2 * nBins + 3;
  CDCBuffer<int> tanMem, voteMem;
  if (!tanMem.Allocate(uint64_t(entries)) || !voteMem.Allocate(uint64_t(entries))) return 0;
  int *tan = tanMem.get() + nBins + 1, *votes = voteMem.get() + nBins + 1;
  const float unit = 1.0f / float(nBins);
  // Bin k holds the tangents nearest to k steps (its edges half a step either
  // side), as the weighted mean below reads it: with bins from k to k + 1
  // steps every angle came out about half a step short, toward zero.
  for (int k = 1; k <= nBins + 1; k++) {
    const float a = (float(k) - 0.5f) * unit * 45.0f * 0.01745329f;
    tan[k] = int(std::tan(double(a)) * 16384 + 0.5);
    tan[-k] = -tan[k];
  }
  tan[0] = 0;
  const int64_t P = int64_t(nPointsPerLine) * std::max(docH, docW) / S + 4 * int64_t(nPointsPerLine);
  if (P < nMinVotes || P < 1) {
    CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnTanMtxValue=%p", (void *)tanMem.get());
    CDCLOG(CDC_LOG_DETAIL, "Out: nDoGetAngle=%d", nDoGetAngle);
    return 0;
  }
  Points pts;
  pts.cap = size_t(P);
  pts.first.reserve(size_t(P));
  pts.second.reserve(size_t(P));
  const uint8_t *E = pInfo->pEdgeOrigin;
  const int es = pInfo->nEdgeStep;
  // Neighbour reads beside the document may reach the plane's margins, never past them.
  auto on = [&](int x, int y) {
    const uint8_t *q = E + int64_t(y) * es + x;
    assert(!pInfo->pEdge || (q >= pInfo->pEdge && q < pInfo->pEdge + pInfo->nEdgeSize));
    return (*q & edgeMask) != 0;
  };
  const int border = int(R * 0.06 + 0.5);

  // Top pass: down sample columns.
  const int nCols = stepX > 0 ? (docW - stepX + stepX / 2) / stepX : 0;
  for (int i = 0; i < nCols; i++) {
    int x = pInfo->nDocPos_Left + i * stepX;
    if (i % 4 == 1) x = x - stepX / 2 + rng.Next() % stepX;
    if (x < 0 || x >= SW) continue;
    int found = 0;
    auto scan = [&](int y0, int y1) {
      for (int y = std::max(0, y0); y < std::min(y1, pInfo->SampleHeight) && found < nPointsPerLine; y++)
        if (on(x, y) && (on(x - 1, y) || on(x + 1, y)) && pts.Add(x, -y)) found++;
    };
    scan(pInfo->nDocPos_Top, std::min(rowLimit, bandStart));
    scan(std::max(bandEnd, pInfo->nDocPos_Top), rowLimit);
  }
  cdcGetTanMtx(pts.first.data(), pts.second.data(), pts.Count(), votes, tan, nBins, stepX, -border, border);
  std::vector<Points> passes;  // each pass's points, for the line fit after the vote
  passes.push_back(pts);

  // Side passes: along sample rows.
  const int startRow = pInfo->nDocPos_Top + (docH >> 4);
  const int nRows = (stepY / 2 - stepY - startRow + rowLimit) / stepY;
  auto sidePass = [&](bool fromLeft) {
    pts.Reset();
    for (int j = 0; j < nRows; j++) {
      int y = startRow + j * stepY;
      if (j % 4 == 1) y = y - stepY / 2 + rng.Next() % stepY;
      if (y < 1 || y >= pInfo->SampleHeight - 1) continue;
      int found = 0;
      if (fromLeft) {
        for (int x = std::max(0, pInfo->nDocPos_Left); x < SW / 2 && found < nPointsPerLine; x++)
          if (on(x, y) && (on(x, y - 1) || on(x, y + 1)) && pts.Add(y, x)) found++;
      } else {
        for (int x = std::min(pInfo->nDocPos_Right - 1, SW - 1); x >= SW / 2 && found < nPointsPerLine; x--)
          if (on(x, y) && (on(x, y - 1) || on(x, y + 1)) && pts.Add(y, x)) found++;
      }
    }
    if (fromLeft)
      cdcGetTanMtx(pts.first.data(), pts.second.data(), pts.Count(), votes, tan, nBins, stepY, -border, border);
    else
      cdcGetTanMtx(pts.first.data(), pts.second.data(), pts.Count(), votes, tan, nBins, stepY, SW - border,
                   SW + border);
    passes.push_back(pts);
  };
  if (nRows >= 1) {
    sidePass(true);
    sidePass(false);
  }
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnPixel=%p", (void *)pts.first.data());
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnTanMtxValue=%p", (void *)tanMem.get());

  // The best window; ties keep the earlier (the centre, then -o before +o).
  auto window = [&](int c) {
    int64_t s = 0;
    for (int k = -nWindowHalf; k <= nWindowHalf; k++) s += votes[c + k];
    return s;
  };
  int best = 0;
  int64_t V = std::max<int64_t>(window(0), nMinVotes);
  for (int o = 1; o <= nBins - nWindowHalf; o++) {
    const int64_t m = window(-o);
    if (m > V) {
      V = m;
      best = -o;
    }
    const int64_t p = window(o);
    if (p > V) {
      V = p;
      best = o;
    }
  }
  if (V > nMinVotes) {
    int64_t weighted = 0;
    for (int k = -nWindowHalf; k <= nWindowHalf; k++) weighted += int64_t(best + k) * votes[best + k];
    float angle = float(weighted) / float(V) / float(nBins) * 45.0f;
    // The fit stays with the voted window: an edge it cannot find leaves the vote.
    double slope = 0;
    if (FitSlope(passes, std::tan(double(angle) * kRadPerDegree), &slope)) {
      const double fitted = std::atan(slope) / kRadPerDegree;
      if (std::fabs(fitted - double(angle)) <= (nWindowHalf + 0.5) * double(fAngleStep)) angle = float(fitted);
    }
    const int n = angle >= 0 ? int(angle / fAngleStep + 0.5f) : int(angle / fAngleStep - 0.5f);
    *pdAngle = std::clamp(double(float(n) * fAngleStep), -45.0, 45.0);
    nDoGetAngle = 1;
  }
  CDCLOG(CDC_LOG_DETAIL, "Out: nDoGetAngle=%d", nDoGetAngle);
  return nDoGetAngle;
}

// A caller of its own: it waits for a feed or read in progress rather than
// reading the records while they change.
double PMGetSkewedAngle(void) {
  const CDCRunGuard busy;
  const CDCInputInfo *pIn = cdcGetInputInfo();
  const CDCInfo *pInfo = cdcGetCDCInfo();
  const double a = pInfo->dAngleLast[pIn->nIsRearSide == 1 ? 1 : 0];
  PMLOG(3, "pCDCInfo->dAngleLast: %f\n", double(float(a)));
  return a;
}

}  // extern "C"
