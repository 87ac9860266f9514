// Shadow width across a found document edge: a luminance profile across the
// edge, averaged over the middle hit lines, walked for a dark band that ends
// in a rise back to the plate.
#include <algorithm>
#include <cstdint>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCCrop.h"

namespace {

constexpr int kNoShadow = 105;
constexpr int kDarkMeanLimit = 101;

// The averaged profile over positions -lead .. length - 1 (index i + lead).
struct Profile {
  CDCBuffer<int> mem;  // sum, count, avg
  int lead = 0, length = 0, p0 = 0;  // positions outward, inward of the edge; the first filled position
  int *sum = nullptr, *cnt = nullptr,
      *avg = nullptr;  // level sum, pixel count and mean a position (index i + lead), inside mem

  int Avg(int i) const { return avg[i + lead]; }
  int Step(int i) const { return avg[i + lead] - avg[i - 1 + lead]; }
};

// Fills the profile; the pixel of line k at position i is at(k, i) (false
// when outside the image). Returns 1, 105 or -9.
template <typename At>
int BuildProfile(Profile &pr, int nLines, int nUseLines, int lead, int length, At at) {
  const int n = lead + length;
  if (!pr.mem.Allocate(uint64_t(n) * 3)) return -9;
  pr.lead = lead;
  pr.length = length;
  pr.sum = pr.mem.get();
  pr.cnt = pr.sum + n;
  pr.avg = pr.cnt + n;
  const int first = nUseLines < nLines / 2 ? nLines / 2 - nUseLines / 2 : (nLines - nUseLines) / 2;
  for (int k = first; k < first + nUseLines; k++) {
    for (int i = -lead; i < length; i++) {
      int v;
      if (at(k, i, &v)) {
        pr.sum[i + lead] += v;
        pr.cnt[i + lead]++;
      }
    }
  }
  int p0 = -lead;
  while (p0 < length && pr.cnt[p0 + lead] == 0) p0++;
  if (p0 >= length || p0 > 0) return kNoShadow;
  pr.p0 = p0;
  for (int i = 0; i < n; i++) pr.avg[i] = pr.cnt[i] ? pr.sum[i] / pr.cnt[i] : 0;
  return 1;
}

// Look-ahead after a plain drop: the next strong step decides the width.
int LookAhead(const Profile &pr, int M, int nStep, int cornerMode) {
  for (int j = M + 1; j < pr.length; j++) {
    const int s = pr.Step(j);
    if (s >= nStep) return j - 1;
    if (s <= -nStep) return j;
  }
  return cornerMode ? 0 : M;
}

enum Drop { kNoDrop, kStrongDrop, kDrop };

int WalkLR(const Profile &pr, int cornerMode, int nColWindow, int nRiseRun, int nDarkRun, int nRiseSum, int nStep,
           int nStrongStep) {
  const int lim = std::max(pr.length - nColWindow, nColWindow);
  Drop drop = kNoDrop;
  int riseCount = 0, riseSum = 0, darkCount = 0, darkSum = 0;
  int width = 0, M = pr.p0 + 1;
  bool ranOff = true;
  const auto corner = [&](int w) { return cornerMode ? 0 : w; };
  for (; M < pr.length; M++) {
    const int s = pr.Step(M);
    if (M < lim) {
      if (s <= -nStrongStep || s <= -nStep) {
        if (s <= -nStrongStep) drop = kStrongDrop;
        else if (drop != kStrongDrop) drop = kDrop;
        riseCount = riseSum = 0;
        continue;
      }
      if (s >= nStep) {
        width = corner(M);
        ranOff = false;
        break;
      }
    }
    riseSum += s;
    riseCount++;
    if (s < 0) {
      if (s > -nStep && riseSum >= nRiseSum && riseCount >= nRiseRun) {
        width = corner(M - riseCount);
        ranOff = false;
        break;
      }
      darkCount++;
      darkSum += pr.Avg(M);
      riseCount = riseSum = 0;
    } else if (s > 0) {
      if (darkCount >= nDarkRun) {
        width = (M < 2 || (!cornerMode && darkSum / darkCount > kDarkMeanLimit)) ? 0 : M - 1;
        ranOff = false;
        break;
      }
      darkCount = darkSum = 0;
    } else if (riseCount < nRiseRun) {
      darkCount++;
      darkSum += pr.Avg(M);
    } else {
      darkCount = darkSum = 0;
    }
    if (drop == kStrongDrop) {
      width = corner(M);
      ranOff = false;
      break;
    }
    if (drop == kDrop) {
      width = LookAhead(pr, M, nStep, cornerMode);
      ranOff = false;
      break;
    }
    if (riseSum >= nRiseSum && riseCount >= nRiseRun) {
      width = corner(std::max(M - riseCount, 0));
      ranOff = false;
      break;
    }
    drop = kNoDrop;
  }
  if (ranOff) M = std::min(M, pr.length - 1);
  // A dark band still open when the walk ended reaches to where it ended.
  if (darkCount > 0 && riseSum <= 0 && darkSum / darkCount <= kDarkMeanLimit && (!cornerMode || ranOff)) width = M;
  return width;
}

int WalkTB(const Profile &pr, int nLookBack, int nDarkRun, int nRiseRun, int nLongRise, int nRiseMin, int nRiseSum,
           int nStep, int nStrongStep, int nSmallRise) {
  const int lim = std::max(pr.length - nLookBack, nLookBack);
  Drop drop = kNoDrop;
  int riseCount = 0, riseSum = 0, flatCount = 0, flatSum = 0;
  bool earlyRise = false;
  // A flat run ended by a rise is a shadow only when it is dark: flat paper
  // or plate with one level of noise is none (as on the left and right).
  const auto flatEnd = [&](int M) {
    return flatCount > 0 && flatSum / flatCount > kDarkMeanLimit ? 0 : std::max(M, 0);
  };
  int prev = 0;
  for (int M = pr.p0 + 1; M < pr.length; M++) {
    const int s = pr.Step(M);
    const bool first = M == pr.p0 + 1;
    if (M < lim) {
      if (s <= -nStep) {
        if (!first && prev > nSmallRise) return std::max(M, 0);
        if (s <= -nStrongStep) drop = kStrongDrop;
        else if (drop != kStrongDrop) drop = kDrop;
        riseCount = riseSum = 0;
        prev = s;
        continue;
      }
      if (s >= nStep) return std::max(M, 0);
    }
    if (s < nSmallRise || s >= nStep) {
      if ((riseSum > nRiseMin && riseCount >= nRiseRun) || (riseSum > nRiseSum && riseCount > 0))
        return std::max(M, 0);
      riseCount = riseSum = 0;
      if (!earlyRise) {
        if (s < 1) {
          flatCount++;
          flatSum += pr.Avg(M);
        } else {
          if (flatCount >= nDarkRun) return flatEnd(M);
          flatCount = flatSum = 0;
        }
      }
    } else {
      riseCount++;
      riseSum += s;
      if (M <= 0) {
        earlyRise = true;
      } else if (!earlyRise) {
        if (flatCount >= nDarkRun) return flatEnd(M);
        flatCount = flatSum = 0;
      }
    }
    if (drop == kStrongDrop) return std::max(M, 0);
    if (drop == kDrop) return std::max(LookAhead(pr, M, nStep, 0), 0);
    if (riseSum >= nRiseSum && riseCount >= nRiseRun) return std::max(M - (riseCount - nRiseRun), 0);
    if (riseCount >= nLongRise) return 0;
    prev = s;
  }
  return 0;
}

bool BadArgs(int *pnShadow, const uint8_t *pLum, int nWidth, int nHeight, int nLumStep, int nLength, int nLead) {
  return !pnShadow || !pLum || nWidth <= 0 || nHeight <= 0 || nLumStep < nWidth || nLength <= 0 || nLead < 0 ||
         nLength > (1 << 20) || nLead > (1 << 20);
}

int FinishShadow(int res, int width, int *pnShadow) {
  if (res == kNoShadow) CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Warning!! No shadow.", __FILE__, __LINE__, __func__);
  *pnShadow = res == 1 ? -width : 0;
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", res);
  return res;
}

enum class EdgeSide { kLeftRight, kTopBottom };

// The checks and the profile both edge sides share. A left or right edge's
// lines are rows and its offsets lie toward the page; a top or bottom edge's
// lines are columns. Returns 1 when the profile is ready, else the caller's
// answer (*pnShadow set); func names the caller in the log.
int ReadEdgeProfile(Profile &pr, int *pnShadow, const CdcLumPlane *pPlane, const CdcShadowEdge *pEdge,
                    const CdcShadowRead *pRead, EdgeSide side, const char *func) {
  if (!pPlane || !pEdge || !pRead ||
      BadArgs(pnShadow, pPlane->pLum, pPlane->nWidth, pPlane->nHeight, pPlane->nStep, pRead->nProfileLength,
              pRead->nProfileLead)) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! - Wrong parameters", __FILE__, __LINE__, func);
    if (pnShadow) *pnShadow = 0;
    return -2;
  }
  const CdcLumPlane &P = *pPlane;
  const CdcShadowEdge &E = *pEdge;
  const CdcShadowRead &R = *pRead;
  if (!E.pnLines || !E.pnOffsets || R.nUseLines < 1 || E.nLines < R.nUseLines) return FinishShadow(kNoShadow, 0, pnShadow);
  const int d = E.nDir < 0 ? -1 : 1;
  const bool leftRight = side == EdgeSide::kLeftRight;
  const int res = BuildProfile(pr, E.nLines, R.nUseLines, R.nProfileLead, R.nProfileLength, [&](int k, int i, int *v) {
    const int64_t line = E.pnLines[k];
    const int64_t offset = leftRight ? -int64_t(E.pnOffsets[k]) : int64_t(E.pnOffsets[k]);
    const int64_t across = int64_t(E.nEdge) + offset + int64_t(i) * d;
    const int64_t y = leftRight ? line : across;
    const int64_t x = leftRight ? across : line;
    if (y < 0 || y >= P.nHeight || x < 0 || x >= P.nWidth) return false;
    *v = P.pLum[y * P.nStep + x];
    return true;
  });
  if (res != 1) return res == -9 ? (*pnShadow = 0, -9) : FinishShadow(res, 0, pnShadow);
  return 1;
}

}  // namespace

extern "C" {

int cdcDetectShadowLR(int nCornerMode, int *pnShadow, const CdcLumPlane *pPlane, const CdcShadowEdge *pEdge,
                      const CdcShadowRead *pRead) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  Profile pr;
  const int res = ReadEdgeProfile(pr, pnShadow, pPlane, pEdge, pRead, EdgeSide::kLeftRight, __func__);
  if (res != 1) return res;
  const CdcShadowRead &R = *pRead;
  const CdcShadowWalk &w = R.walk;
  const int width = WalkLR(pr, nCornerMode, R.nWindow, w.nRiseRun, w.nDarkRun, w.nRiseSum, w.nStep, w.nStrongStep);
  return FinishShadow(1, std::max(width, 0), pnShadow);
}

int cdcDetectShadowTB(int *pnShadow, const CdcLumPlane *pPlane, const CdcShadowEdge *pEdge,
                      const CdcShadowRead *pRead) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  Profile pr;
  const int res = ReadEdgeProfile(pr, pnShadow, pPlane, pEdge, pRead, EdgeSide::kTopBottom, __func__);
  if (res != 1) return res;
  const CdcShadowRead &R = *pRead;
  const CdcShadowWalk &w = R.walk;
  const int width = WalkTB(pr, R.nWindow, w.nDarkRun, w.nRiseRun, w.nLongRise, w.nRiseMin, w.nRiseSum, w.nStep,
                           w.nStrongStep, w.nSmallRise);
  return FinishShadow(1, std::max(width, 0), pnShadow);
}
}
