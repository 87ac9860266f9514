// Corner border test, corner profile and its no-corner tests and smoothing.
#include "cdc/CDCRound.h"
#include "cdc/CDCCorners.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cdc/CDCEngine.h"
#include "cdc/CDCLog.h"

namespace {

// Both limits are inclusive: 63 is dark, 64 to 71 half-dark, 72 neither.
constexpr int kDarkLevel = 63;      // brightness at most of a dark border pixel
constexpr int kHalfDarkLevel = 71;  // brightness at most of a half-dark one

// Brightness of a pixel for the border test: gray, or (2 R + 5 G + B + 4) / 8.
inline int Brightness(const uint8_t *p, int samples, const int *off) {
  if (samples == 1) return p[0];
  // The weights sum to 8 and the 4 rounds to nearest, so the result stays within 0 to 255; a pixel
  // of 60, 70, 60 gives 534 / 8 = 66, half-dark.
  return (2 * p[off[0]] + 5 * p[off[1]] + p[off[2]] + 4) / 8;
}

}  // namespace

extern "C" int cdcCheckBorderColor(int *pnDoDetect1, int *pnDoDetect2, const CdcBorderBand *pBand, double dWeight,
                                   int nLineThreshold, int nPixelThreshold) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!pBand) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_PARAM);
    return CDC_ERR_PARAM;
  }
  const CdcBorderBand &B = *pBand;
  // An empty band succeeds and leaves both flags as they were, even when other arguments are null.
  if (B.nLength <= 0 || B.nDepth <= 0) {
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
    return CDC_OK;
  }
  if (!pnDoDetect1 || !pnDoDetect2 || !B.pFirst || (B.nSamples != 1 && !B.pnOffsets)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_PARAM);
    return CDC_ERR_PARAM;
  }
  int darkLines = 0;
  for (int line = 0; line < B.nDepth; line++) {
    const uint8_t *p = B.pFirst + int64_t(line) * B.lStepIn;
    int dark = 0, half = 0;
    for (int i = 0; i < B.nLength; i++, p += B.lStepAlong) {
      const int v = Brightness(p, B.nSamples, B.pnOffsets);
      if (v <= kDarkLevel) dark++;
      else if (v <= kHalfDarkLevel) half++;
    }
    // At weight 0.8 and threshold 85, 60 dark and 31 half-dark pixels give 60 + 25, just enough
    // for a dark line.
    if (dark + int(half * dWeight + 0.5) >= nPixelThreshold) darkLines++;
  }
  // The flags are cleared here but never set to 1, so the caller must initialise both. The dark
  // lines need not be adjacent.
  if (darkLines >= nLineThreshold) *pnDoDetect1 = 0, *pnDoDetect2 = 0;
  CDCLOG(CDC_LOG_DETAIL, "pnDoDetect1[0] = %d, pnDoDetect2[0] = %d", *pnDoDetect1, *pnDoDetect2);
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

namespace {

// Profile value of one column: the depth before the document begins.
int ColumnDepth(const uint8_t *col, int samples, const int *off, long stepY, int h, int g) {
  // Mid-tone rows do not raise this, so a column that reaches depth h without meeting an edge
  // reports the depth of its last plainly dark row.
  int lastDark = 0;
  for (int d = 1; d <= h; d++) {
    const uint8_t *p = col + int64_t(d - 1) * stepY;
    const uint8_t *q = p + int64_t(g) * stepY;
    if (samples == 1) {
      if (p[0] < 64) {
        lastDark = d;
        continue;
      }
      // A bright pixel returns the number of rows before it: 12 dark rows followed by 230 give 12.
      // The mid-tone exits below return d and so count the pixel itself.
      if (p[0] > 95) return d - 1;
      if (std::abs(int(p[0]) - int(q[0])) > 23) return d;
      continue;
    }
    const int r = p[off[0]], gg = p[off[1]], b = p[off[2]];
    if (r < 64 && gg < 64 && b < 64) {
      lastDark = d;
      continue;
    }
    if (r > 95 || gg > 95 || b > 95) return d - 1;
    const int drg = std::abs(r - gg), dgb = std::abs(gg - b), dbr = std::abs(b - r);
    // The three differences add up to twice the gap between the largest and smallest channel, so a
    // gap of 24 is enough: 70, 70, 46 gives 0 + 24 + 24 = 48.
    if (r + gg + b > 71 && (drg > 47 || dgb > 47 || dbr > 47 || drg + dgb + dbr > 47)) return d;
    const int e0 = std::abs(r - q[off[0]]), e1 = std::abs(gg - q[off[1]]), e2 = std::abs(b - q[off[2]]);
    if (e0 > 47 || e1 > 47 || e2 > 47 || e0 + e1 + e2 > 71) return d;
  }
  return lastDark;
}

// The no-corner test: count of values reaching the limit over r as percent.
bool NoCorner(int count, int r, int res) {
  const int pct = cdcRoundNearest(100.0 * count / r);
  const int base = cdcRoundNearest(0.06 * res);
  // At 300 dpi base is 18 and the second limit 13, because the cast truncates -5.5 to -5. For r
  // 60, a count of 20 is 33 percent and meets the first pair; for r 30, a count of 13 is 43
  // percent and meets only the second.
  return (pct > 24 && count >= base) || (pct > 39 && count >= base + int(0.5 - 0.02 * res));
}

}  // namespace

extern "C" int cdcDetectCornerOfImage(int *pnHasDetected, int nType, int *pnProfile, const CdcCornerImage *pImage,
                                      int nRadius, int nMargin, int nDepthPart, int nDepthMargin) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  auto done = [](int rc) {
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", rc);
    return rc;
  };
  if (!pImage) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return done(CDC_ERR_PARAM);
  }
  const CdcCornerImage &C = *pImage;
  if (C.nWidth <= 0 || C.nHeight <= 0 || nRadius <= 0 || nDepthPart <= 0) return done(CDC_OK);
  const int r = nRadius, m = std::max(0, nMargin);
  if (!pnHasDetected || !pnProfile || !C.pCorner || (C.nSamples != 1 && !C.pnOffsets) || C.nResolutionX <= 0 ||
      C.nResolutionY <= 0 || r + m + cdcRoundNearest(0.02 * C.nResolutionX) >= C.nWidth ||
      r + m + cdcRoundNearest(0.02 * C.nResolutionY) >= C.nHeight) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return done(CDC_ERR_PARAM);
  }
  const int h = nDepthPart + std::max(0, nDepthMargin);
  // Row distance for ColumnDepth's contrast test. Without a margin it is 0, each pixel is compared
  // with itself and that test never fires.
  const int g = std::min(cdcRoundNearest(0.02 * C.nResolutionY), m);
  const int B = std::clamp(cdcRoundNearest(0.02 * C.nResolutionX), 1, std::max(1, m));
  const int n = r + m;
  // Working copy of -m .. r + m - 1.
  std::vector<int> cur;
  try {
    cur.assign(size_t(r) + 2 * size_t(m), 0);
  } catch (...) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned((r + 2 * m) * sizeof(int)));
    return done(CDC_ERR_MEMORY);
  }
  int *v = cur.data() + m;
  for (int i = 0; i < n; i++)
    v[i] = ColumnDepth(C.pCorner + int64_t(i) * C.lStepX, C.nSamples, C.pnOffsets, C.lStepY, h, g);

  // A missing corner is a result, not an error: the caller's whole profile, margins included, is
  // zeroed and CDC_OK returned.
  auto reject = [&]() {
    CDCLOG(CDC_LOG_STEP, "Warning!!No corner is detected!!");
    for (int i = -m; i < r + m; i++) pnProfile[i] = 0;
    *pnHasDetected = 0;
    CDCLOG(CDC_LOG_DETAIL, "pnHasDetected[0] = %d", 0);
    return done(CDC_OK);
  };
  // K counts columns at least r deep and is judged by the horizontal resolution. F is the smallest
  // depth, a strip shared by all columns, judged by the vertical one; starting at r keeps its
  // percentage at 100 or less.
  int K = 0, F = r;
  for (int i = 0; i < r; i++) {
    if (v[i] >= r) K++;
    F = std::min(F, v[i]);
  }
  F = std::max(0, F);
  if (NoCorner(K, r, C.nResolutionX)) return reject();
  if (NoCorner(F, r, C.nResolutionY)) return reject();

  *pnHasDetected = 1;
  auto margins = [&](int *a) {
    if (nType == 1 || nType == 2) {
      // Halfway between the depth limit and the first column, rounded up: h 76 and a[0] 40 give
      // 58.
      const int before = (h + a[0] + 1) / 2;
      for (int i = -m; i < 0; i++) a[i] = before;
      for (int i = r; i < r + m; i++) a[i] = 0;
    } else {
      for (int i = -m; i < 0; i++) a[i] = a[0];
      for (int i = r; i < r + m; i++) a[i] = a[r - 1];
    }
  };
  // Each pass reads v and writes w, so a replaced value cannot influence its neighbours within the
  // same pass.
  std::vector<int> next(cur.size());
  int *w = next.data() + m;
  margins(v);
  // Peaks: higher than the lowest value on both sides by more than the limit.
  const int peak = cdcRoundNearest(0.04 * C.nResolutionY) - 1;
  std::copy(cur.begin(), cur.end(), next.begin());
  for (int i = 0; i < r; i++) {
    int lb = v[i], la = v[i];
    for (int j = i - B; j < i; j++) lb = std::min(lb, v[j]);
    for (int j = i + 1; j <= i + B; j++) la = std::min(la, v[j]);
    // At 300 dpi the limit is 11: a 30 with lowest neighbours 10 and 14 becomes 12.
    if (v[i] - lb > peak && v[i] - la > peak) w[i] = (lb + la + 1) / 2;
  }
  cur.swap(next);
  // The swap exchanges the buffers, so both pointers must be taken again. The margins are then
  // refilled because the end values may have changed.
  v = cur.data() + m, w = next.data() + m;
  margins(v);
  // Dips: the nearest clearly higher value on both sides.
  const int dip = cdcRoundNearest(0.02 * C.nResolutionY);
  std::copy(cur.begin(), cur.end(), next.begin());
  for (int i = 0; i < r; i++) {
    int before = -1, after = -1;
    for (int j = i - 1; j >= i - B; j--)
      if (v[j] >= v[i] + dip) {
        before = v[j];
        break;
      }
    for (int j = i + 1; j <= i + B; j++)
      if (v[j] >= v[i] + dip) {
        after = v[j];
        break;
      }
    // With a limit of 6, a 10 between 20 and 25 becomes 23. Depths are never negative, so -1 can
    // mark a side without a higher value.
    if (before >= 0 && after >= 0) w[i] = (before + after + 1) / 2;
  }
  cur.swap(next);
  v = cur.data() + m;
  margins(v);
  // Depths can run up to h, so they are capped at r only after smoothing.
  for (int i = -m; i < r + m; i++) pnProfile[i] = std::min(v[i], r);
  CDCLOG(CDC_LOG_DETAIL, "pnHasDetected[0] = %d", 1);
  return done(CDC_OK);
}
