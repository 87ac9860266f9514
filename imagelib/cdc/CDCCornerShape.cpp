// Corner templates (round, straight cut), the shape check of a profile against
// its template, the corner fill and the out-of-document corner test.
#include <algorithm>
#include <cmath>
#include <vector>

#include "cdc/CDCRound.h"
#include "cdc/CDCCorners.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCLog.h"
#include "core/PMTeam.h"

namespace {

int Done(int rc) {
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", rc);
  return rc;
}

// Rounded mean of a[from .. from + n - 1].
int Mean(const int *a, int from, int n) {
  // The 64-bit sum keeps long windows from overflowing. Adding n / 2 rounds halves up for
  // non-negative values; n must be at least 1.
  long long s = 0;
  for (int i = 0; i < n; i++) s += a[from + i];
  return int((s + n / 2) / n);
}

}  // namespace

// Builds the depth of the ideal cut for each column, counted from the corner: deepest at column 0,
// falling to 0. pnTemplate points nMargin entries into its buffer, since indexes -nMargin to
// nLength + nMargin - 1 are written. cdcCheckCorner reads the template shifted by up to
// nIndexShift either way, so the margin must cover that shift.
extern "C" int cdcCreateCornerFilter(int nType, int *pnTemplate, const int *pnProfile, int nLength, int nMargin,
                                     int nHeight, int nMinSizeA, int nMinSizeB) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (nLength < 1 || nHeight < 1) return Done(CDC_OK);
  if (!pnTemplate) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return Done(CDC_ERR_PARAM);
  }
  const int r = nLength, m = std::max(0, nMargin);
  for (int i = -m; i < r + m; i++) pnTemplate[i] = 0;
  if (nType == 0) return Done(CDC_OK);
  if (nType != 1 && nType != 2) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return Done(CDC_ERR_PARAM);
  }
  int width = r, height = nHeight;
  if (pnProfile && nType == 1) {
    // The round cut's radius comes from the profile's total depth: a sum of 1000 gives
    // sqrt(3494.85), rounded to 59. A radius below either minimum size is dropped and the full
    // nLength by nHeight shape stays.
    long long S = 0;
    for (int i = 0; i < r; i++) S += pnProfile[i];
    if (S > 0) {
      const int rho = cdcRoundNearest(std::sqrt(double(S) * 3.4948499999999996));
      if (rho >= nMinSizeA && rho >= nMinSizeB) width = height = std::min({r, rho, nHeight});
    }
  } else if (pnProfile && nType == 2) {
    // Columns at least tb deep are counted, then tb is added back for the shallow end the
    // threshold cut off, which is exact to about a pixel on a 45 degree cut. With both minimums
    // 10, tb and ta are 7; a profile 30, 29, .. 1 has 24 such columns, so the width is 31 if
    // nLength allows.
    const int tb = cdcRoundNearest(0.7 * nMinSizeB), ta = cdcRoundNearest(0.7 * nMinSizeA);
    int n = 0;
    for (int i = 0; i < r; i++)
      if (pnProfile[i] >= tb) n++;
    int w2 = n > nMinSizeA ? std::min(r, n + tb) : 0;
    // Depths that the first ta values all reach.
    int lead = INT32_MAX;
    // The height works the same way from the shallowest of the first ta columns. In the example
    // that is 24, so depths 0 to 24 count 25 and the height is 32 if nHeight allows. A profile
    // shorter than ta gives -1, hence no height, and the full size stays.
    for (int i = 0; i < std::min(ta, r); i++) lead = std::min(lead, pnProfile[i]);
    if (ta > r) lead = -1;
    int n2 = 0;
    for (int k = 0; k < nHeight; k++)
      if (ta <= 0 || lead >= k) n2++;
    int h2 = n2 > nMinSizeB ? std::min(nHeight, n2 + ta) : 0;
    if (h2 >= nMinSizeB && w2 >= nMinSizeA && w2 > 0 && h2 > 0) width = w2, height = h2;
  }
  const int H = height, W = std::max(1, width);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(W) * 64))
  // With W and H both 10, column 2 of the round shape has x = -0.8 and depth 10 - 6 = 4, while the
  // straight cut has depth 8 there. Columns from W on keep the 0 written at the start.
  for (int i = 0; i < W; i++) {
    int v;
    if (nType == 1) {
      const double x = double(i) / W - 1.0;
      v = H - cdcRoundNearest(H * std::sqrt(std::max(0.0, 1.0 - x * x)));
    } else {
      v = H - std::min(H, cdcRoundNearest(double(i) * H / W));
    }
    pnTemplate[i] = std::clamp(v, 0, H);
  }
  // The left margin repeats the deepest value so that a shifted template still starts at full
  // depth; the right margin stays 0.
  for (int i = -m; i < 0; i++) pnTemplate[i] = pnTemplate[0];
  return Done(CDC_OK);
}

// Slides the template over the profile in index and in depth, and reports 1 at the first shift
// where both scores reach their thresholds. No match is still CDC_OK, with 0 in pnHasChecked; a
// null argument returns before that result is written.
extern "C" int cdcCheckCorner(int *pnHasChecked, int nType, const int *pnProfile, int nLength, int nMaxValue,
                              const int *pnTemplate, const CdcCornerMatch *pMatch) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!pnHasChecked || !pnProfile || !pnTemplate || !pMatch) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return Done(CDC_ERR_PARAM);
  }
  const CdcCornerMatch &M = *pMatch;
  *pnHasChecked = 0;
  auto out = [&]() {
    CDCLOG(CDC_LOG_DETAIL, "pnHasChecked[0] = %d", *pnHasChecked);
    return Done(CDC_OK);
  };
  const int len = nLength, maxV = nMaxValue;
  if (maxV < 1 || len < 1 || (M.nFilterScoreThr < 1 && M.nProfileScoreThr < 1)) return out();
  // A corner's profile falls from the corner: one that rises is no corner.
  if ((nType == 1 || nType == 2) && M.nWindow >= 1 && M.nWindow <= len && M.nRise > 0) {
    // Compares the mean depth of windows at the start, middle and end. The middle start is clamped
    // so that the window stays inside the profile.
    const int n = M.nWindow;
    const int head = Mean(pnProfile, 0, n);
    const int mid = Mean(pnProfile, std::clamp(len / 2 - n / 2, 0, len - n), n);
    const int tail = Mean(pnProfile, len - n, n);
    if (mid >= head + M.nRise || tail >= mid + M.nRise || tail >= head + M.nRise) return out();
  }
  long long A = 0;
  for (int i = 0; i < len; i++) A += pnProfile[i];
  // An empty profile has nothing to match, and A divides the second score below.
  if (A <= 0) return out();
  for (int s = -M.nIndexShift; s <= M.nIndexShift; s++) {
    for (int vs = -M.nValueShift; vs <= M.nValueShift; vs++) {
      long long overlap = 0, area = 0, excess = 0;
      for (int l = 0; l < len; l++) {
        const int p = pnProfile[l];
        const int t = std::clamp(pnTemplate[l + s] + vs, 0, maxV);
        overlap += std::min(p, t);
        area += t;
        // Profile depth beyond the template counts against the match. Template values under
        // nLowestValue are exempt, and so are those at the depth limit within the first
        // nHeadLength columns.
        if (p >= t && t >= M.nLowestValue && (t < maxV || l >= M.nHeadLength)) excess += p - t;
      }
      const long long e = std::llround(double(excess) * M.dWeight);
      if (e >= overlap) continue;
      // The overlap less the weighted excess is scored as a percentage of the template's area,
      // then of the profile's. Overlap 90, excess 10, template 100 and profile 120 give 80 and 67.
      const long long score1 = area ? std::llround(100.0 * double(overlap - e) / double(area)) : 0;
      const long long score2 = (100 * (overlap - e) + A / 2) / A;
      if (score1 >= M.nFilterScoreThr && score2 >= M.nProfileScoreThr) {
        *pnHasChecked = 1;
        return out();
      }
    }
  }
  return out();
}

namespace {

int FillFromProfile(const int *pnProfile, uint8_t *pCorner, int nSamples, int nWidth, int nHeight, long lStepX,
                    long lStepY, int nLength, const uint8_t *pbyFill, int d) {
  // An empty size is a successful no-op, so it is tested before the pointers.
  if (nWidth < 1 || nHeight < 1 || nLength < 1) return CDC_OK;
  if (!pnProfile || !pCorner || !pbyFill || nSamples < 1 || nSamples > 4) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return CDC_ERR_PARAM;
  }
  const int r = nLength;
  d = std::max(0, d);
  std::vector<int> ext, smooth;
  try {
    ext.resize(size_t(r) + 2 * size_t(d));
    smooth.resize(size_t(r));
  } catch (...) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned((r + 2 * d) * sizeof(int)));
    return CDC_ERR_MEMORY;
  }
  // The end values are repeated d times on both sides, so the averaging window never leaves the
  // buffer. With d = 1, the profile 4, 4, 0 becomes 4, 4, 4, 0, 0 and smooths to 4, 3, 1.
  for (int i = 0; i < r + 2 * d; i++) ext[i] = pnProfile[std::clamp(i - d, 0, r - 1)];
  for (int i = 0; i < r; i++) {
    if (d < 1) {
      smooth[i] = pnProfile[i];
      continue;
    }
    long long s = 0;
    for (int k = 0; k <= 2 * d; k++) s += ext[i + k];
    smooth[i] = int((s + d) / (2 * d + 1));
  }
  const int cols = std::min(r, nWidth);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(cols) * r))
  // Profile entry i is the number of pixels painted along lStepY from the i-th position along
  // lStepX. The steps are signed byte distances, so pCorner can be whichever corner pixel the fill
  // grows from.
  for (int i = 0; i < cols; i++) {
    const int rows = std::min(smooth[i], nHeight);
    uint8_t *p = pCorner + int64_t(i) * lStepX;
    for (int j = 0; j < rows; j++, p += lStepY)
      for (int c = 0; c < nSamples; c++) p[c] = pbyFill[c];
  }
  return CDC_OK;
}

}  // namespace

extern "C" int cdcFillCornerOfImage(const int *pnProfile, uint8_t *pCorner, int nSamples, int nWidth, int nHeight,
                                    long lStepX, long lStepY, int nLength, const uint8_t *pbyFill, int nHalfWindow) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  return Done(FillFromProfile(pnProfile, pCorner, nSamples, nWidth, nHeight, lStepX, lStepY, nLength, pbyFill,
                              nHalfWindow));
}

// The fixed-shape form: the same smoothing and painting from a given profile.
extern "C" int cdcFillFixedCornerOfImage(const int *pnProfile, uint8_t *pCorner, int nSamples, int nWidth,
                                         int nHeight, long lStepX, long lStepY, int nLength, const uint8_t *pbyFill,
                                         int nHalfWindow) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  return Done(FillFromProfile(pnProfile, pCorner, nSamples, nWidth, nHeight, lStepX, lStepY, nLength, pbyFill,
                              nHalfWindow));
}

// Counts mask values 0 and 1 in a triangle at each corner and sets the flag once one corner has
// enough. The triangle's legs are 1.1 times the given sizes; sizes of 100 with weight 1 give legs
// of 110 and a threshold of 4850 among 6105 pixels.
extern "C" int cdcDetectOutOfDocumentCorners(int *pnDoCutCorner, const uint8_t *pMask, int nWidth, int nHeight,
                                             int nBytesPerLine, int nSizeA, double dWeight, int nSizeB) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!pnDoCutCorner || !pMask || nWidth < 1 || nHeight < 1 || nBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    if (pnDoCutCorner) *pnDoCutCorner = 0;
    return Done(CDC_ERR_PARAM);
  }
  *pnDoCutCorner = 0;
  const int xl = cdcRoundNearest(1.1 * nSizeA), yl = cdcRoundNearest(1.1 * nSizeB);
  const int T = cdcRoundNearest(dWeight * 0.97 * nSizeA * nSizeB) / 2;
  // A threshold of 0 would be met by a corner with no such pixels, so it ends here with the flag
  // at 0.
  if (xl < 1 || yl < 1 || T < 1) {
    CDCLOG(CDC_LOG_DETAIL, "DoCutCorner=%d", 0);
    return Done(CDC_OK);
  }
  // Columns lost per row, in units of 1/2048. Legs of 110 by 55 give 4096, so row 10 is 20 columns
  // shorter than row 0.
  const int64_t q = std::llround(double(xl) / yl * 2048.0);
  const int rows = std::min(yl, nHeight);
  // corner: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
  auto count = [&](int corner) {
    long long c = 0;
    for (int j = 0; j < rows; j++) {
      const int quot = int((1024 + j * q) / 2048);
      const int y = corner < 2 ? j : nHeight - 1 - j;
      const uint8_t *row = pMask + int64_t(y) * nBytesPerLine;
      int x0, x1;
      if (corner % 2 == 0) {
        x0 = 0, x1 = std::clamp(xl - quot, 1, nWidth);
      } else {
        x0 = std::max(0, nWidth - xl + quot), x1 = nWidth;
      }
      for (int x = x0; x < x1; x++)
        if (row[x] < 2) c++;
    }
    return c;
  };
  for (int corner = 0; corner < 4 && !*pnDoCutCorner; corner++)
    if (count(corner) >= T) *pnDoCutCorner = 1;
  CDCLOG(CDC_LOG_DETAIL, "DoCutCorner=%d", *pnDoCutCorner);
  return Done(CDC_OK);
}
