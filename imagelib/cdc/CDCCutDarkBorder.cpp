// Dark-border cut: counts the dark rows just inside each document edge along
// the skew and returns how far each crop line moves inward.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCCrop.h"
#include "cdc/CDCRound.h"
#include "core/PMAngle.h"
#include "core/PMTeam.h"

namespace {

// Measures how deep a dark border reaches inside each of the four document edges of a
// one-byte-per-pixel working image. cdcCutDarkBorder turns the crop points, skew and resolution
// into a side description and a rule, and calls cdcCutBorderIndep for each wanted side. That
// function samples rows parallel to the skewed edge into a grid, closes small light gaps with
// repeated ClosePass calls, and counts rows inward until one lacks a long enough dark run. The
// caller's array is filled only after every wanted side has succeeded.
constexpr int kDarkBelow = 136;
// A separate bit from the dark flag 1, so the OR in ClosePass can carry both, and the row count
// accepts either.
constexpr int32_t kOutside = 128;

// One dilation (erode = false) or erosion pass over the inner cells, reading
// the copy and writing the grid.
void ClosePass(int32_t *grid, int32_t *copy, int cols, int K, int nDepth, int nCount, bool erode) {
  // Neighbours are read from this snapshot, so rows can be written in parallel and a pass moves a
  // boundary by just one cell. Reading the grid itself would let a dark cell spread along its
  // whole row in one pass.
  std::memcpy(copy, grid, sizeof(int32_t) * size_t(cols) * size_t(nDepth + 2 * K));
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(nDepth) * nCount))
  for (int t = 0; t < nDepth; t++) {
    const int32_t *up = copy + int64_t(t + K - 1) * cols + K;
    const int32_t *mid = up + cols;
    const int32_t *down = mid + cols;
    int32_t *out = grid + int64_t(t + K) * cols + K;
    for (int i = 0; i < nCount; i++) {
      const int32_t a = mid[i], l = mid[i - 1], r = mid[i + 1], u = up[i], d = down[i];
      const int32_t v = a | l | r | u | d;
      // Erosion clears a cell as soon as one of the five is 0. The frame is never written and
      // stays nonzero, so erosion does not eat inward from the rim of the grid.
      out[i] = erode ? ((a && l && r && u && d) ? v : 0) : v;
    }
  }
}

}  // namespace

extern "C" {

int cdcCutBorderIndep(int *pnCutLength, const uint8_t *pImage, const CdcCutSide *pSide, const CdcCutRule *pRule) {
  if (!pSide || !pRule) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return -2;
  }
  const CdcCutSide &S = *pSide;
  const CdcCutRule &U = *pRule;
  const double s = std::sin(-kTruncatedRadiansPerDegree * S.dAngle),
               c = std::cos(-kTruncatedRadiansPerDegree * S.dAngle);
  // Tested before the image pointer and the steps: an empty interval is a success with cut 0, even
  // with a null image.
  if (S.nStart >= S.nEnd) {
    CDCLOG(CDC_LOG_STEP, "Small image. Skip the procedure.");
    if (pnCutLength) pnCutLength[0] = 0;
    return 1;
  }
  if (!pImage || !pnCutLength || S.nStepAlong == 0 || S.nStepInto == 0 || U.nDepth < 1 || S.nCount < 1 ||
      S.nExtent < 1 || U.nFixBits < 1 || U.nFixBits > 24 || U.nIterations < 0 || U.nIterations > U.nDepth) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return -2;
  }
  const int K = U.nIterations;
  // K extra cells at both ends. ClosePass runs only when K is at least 1, so its reads one cell
  // beyond the inner area stay inside the grid.
  const int cols = S.nCount + 2 * K;
  const int64_t rows = int64_t(U.nDepth) + 2 * K;
  CDCBuffer<int32_t> pnPosMem, pnMorphMem;
  const uint64_t gridCells = uint64_t(rows) * uint64_t(cols);
  if (!pnPosMem.Allocate(gridCells + 2 * uint64_t(cols))) return -9;
  if (K > 0 && !pnMorphMem.Allocate(gridCells)) return -9;
  int32_t *grid = pnPosMem.get();
  // The line positions share the grid's block, right behind its last cell; they need nCount
  // entries, which the two extra rows hold.
  int32_t *pos = grid + gridCells;
  std::fill(grid, grid + gridCells, kOutside);

  // Tangent of the skew as a fixed-point number. With 12 bits and 3 degrees m is -214, so 100
  // positions past the reference point the line lies at (2048 - 21400) >> 12 = -5 rows from
  // nRefDepth.
  const int64_t m = int64_t((double(int64_t(1) << U.nFixBits)) * s / c + 0.5);
  for (int i = 0; i < S.nCount; i++)
    pos[i] = int32_t(S.nRefDepth + (((int64_t(1) << (U.nFixBits - 1)) + m * (int64_t(i) - S.nRefAlong)) >> U.nFixBits));

  const int i0 = std::max(S.nStart, 0), i1 = std::min(S.nEnd, S.nCount);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(U.nDepth) * S.nCount))
  for (int t = 0; t < U.nDepth; t++) {
    int32_t *row = grid + int64_t(t + K) * cols + K;
    // Cells outside the interval, or whose depth falls off the image, keep kOutside and therefore
    // count as dark.
    for (int i = i0; i < i1; i++) {
      const int64_t e = int64_t(pos[i]) + int64_t(t) * S.nDir;
      if (e < 0 || e >= S.nExtent) continue;
      row[i] = pImage[e * S.nStepInto + int64_t(i) * S.nStepAlong] < kDarkBelow ? 1 : 0;
    }
  }
  // All dilations come before the erosions, which fills light gaps and then restores the outline;
  // the reverse order would wipe out thin dark parts. With K = 2, a light streak up to 4 cells
  // wide across the band is closed.
  for (int p = 0; p < K; p++) ClosePass(grid, pnMorphMem.get(), cols, K, U.nDepth, S.nCount, false);
  for (int p = 0; p < K; p++) ClosePass(grid, pnMorphMem.get(), cols, K, U.nDepth, S.nCount, true);

  // Stands if no light row is found within nDepth, before the limit of nMaxCut is applied.
  int cut = U.nDepth + 1;
  int counted = 0;
  for (int t = std::max(U.nSkipRows, 0); t < U.nDepth; t++) {
    const int32_t *row = grid + int64_t(t + K) * cols + K;
    int run = 0, best = 0;
    for (int i = i0; i < i1; i++) {
      // The longest unbroken run decides, not the sum, so scattered dark cells do not keep a row
      // counted.
      run = (row[i] & (1 | kOutside)) ? run + 1 : 0;
      best = std::max(best, run);
    }
    if (best < U.nRunThreshold) {
      // A light first row after the skipped ones means no cut at all. Otherwise the skipped rows
      // and one extra are added: 6 dark rows with 2 skipped give 2 + 4 + 1 = 7.
      cut = counted == 0 ? 0 : std::max(U.nSkipRows, 0) + counted + 1;
      break;
    }
    counted++;
  }
  pnCutLength[0] = std::min(cut, U.nMaxCut);
  CDCLOG(CDC_LOG_DETAIL, "pnCutLength[0]: %d", pnCutLength[0]);
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnMorphMem=%p", (void *)pnMorphMem.get());
  pnMorphMem.Release();
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnPosMem=%p", (void *)pnPosMem.get());
  pnPosMem.Release();
  return 1;
}

// Sides go in the order top, left, right, bottom. Returns 1 when done, 2 for an unusable or too
// small image, and a negative code on failure; pnDoCutSize is written only with 1.
int cdcCutDarkBorder(int nUseSideFlags, const CDCInfo *pCDCInfo, const int *pnSideFlags, int *pnDoCutSize,
                     int nFixBits, double dAngle) {
  if (!pnDoCutSize || !pCDCInfo || (nUseSideFlags == 1 && !pnSideFlags)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return -2;
  }
  const CDCInfo &I = *pCDCInfo;
  const int Rz = I.SampleResolution;
  const int minSize = int(0.8f * float(Rz) + 0.5f);
  if (!I.pSmpImageOrg || I.SampleWidth < minSize || I.SampleHeight < minSize || I.nSmpStep < I.SampleWidth) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! Too small document.");
    return 2;
  }
  // At 100 dpi these are 2, 20 and 12 pixels. P serves both as the number of skipped rows and as
  // the number of closing passes.
  const int P = cdcRoundHalfUp(0.02 * Rz), depth = cdcRoundHalfUp(0.2 * Rz), maxCut = cdcRoundHalfUp(0.12 * Rz);
  // A short side gets a smaller inset and a shorter required run, since the normal ones could
  // leave too little to measure. At 100 dpi a width of 499 is narrow: inset 30 and run 70 instead
  // of 80 and 150.
  const bool narrowTB = I.nBorderPos_R_X - I.nBorderPos_L_X < int(5.0f * float(Rz) + 0.5f);
  const bool narrowLR = I.nBorderPos_B_Y - I.nBorderPos_T_Y < int(6.0f * float(Rz) + 0.5f);
  const int insetTB = narrowTB ? cdcRoundHalfUp(0.3 * Rz) : cdcRoundHalfUp(0.8 * Rz), runTB = narrowTB ? cdcRoundHalfUp(0.7 * Rz) : cdcRoundHalfUp(1.5 * Rz);
  const int insetLR = narrowLR ? cdcRoundHalfUp(0.3 * Rz) : cdcRoundHalfUp(0.8 * Rz), runLR = narrowLR ? cdcRoundHalfUp(0.7 * Rz) : cdcRoundHalfUp(1.5 * Rz);
  const double s = std::sin(-kTruncatedRadiansPerDegree * dAngle), c = std::cos(-kTruncatedRadiansPerDegree * dAngle);
  const double ss = s * s, cc = c * c, sc = s * c;
  // Where the line through corner point a, turned back by the skew, meets the
  // perpendicular through point o, measured along a's side (pixels).
  const auto meet = [&](double aAlong, double oAlong, double oDepth, double aDepth) {
    // As ss + cc is 1, this moves aAlong by the share cc of the way to oAlong, plus a term for the
    // depth difference. Without skew it is simply oAlong.
    return int(aAlong * ss + oAlong * cc + (oDepth - aDepth) * sc + 0.5);
  };
  const int W = I.SampleWidth, H = I.SampleHeight, step = I.nSmpStep;

  struct Side {
    int refAlong, refDepth;   // the crop point: position along the side, depth across it
    int start, end;           // positions along the side read, before the inset
    double angle;             // degrees of skew as seen along the side
    int dir;                  // +1: inward is towards higher depth
    int stepAlong, stepInto;  // bytes to the next pixel along and across
    int count, extent;        // pixels of the image along and across
    int inset;                // pixels left out at each end
    int run;                  // pixels of dark run that keep a line counted
  };
  // Left and right swap the axes: along runs down the rows, into runs across the pixels, and the
  // skew changes sign because the slope is seen with x and y exchanged. Right and bottom walk
  // towards lower depth.
  const Side sides[4] = {
      {.refAlong = I.nBorderPos_T_X,
       .refDepth = I.nBorderPos_T_Y,
       .start = meet(I.nBorderPos_T_X, I.nBorderPos_L_X, I.nBorderPos_L_Y, I.nBorderPos_T_Y),
       .end = meet(I.nBorderPos_T_X, I.nBorderPos_R_X, I.nBorderPos_R_Y, I.nBorderPos_T_Y),
       .angle = dAngle,
       .dir = 1,
       .stepAlong = 1,
       .stepInto = step,
       .count = W,
       .extent = H,
       .inset = insetTB,
       .run = runTB},
      {.refAlong = I.nBorderPos_L_Y,
       .refDepth = I.nBorderPos_L_X,
       .start = meet(I.nBorderPos_L_Y, I.nBorderPos_T_Y, I.nBorderPos_T_X, I.nBorderPos_L_X),
       .end = meet(I.nBorderPos_L_Y, I.nBorderPos_B_Y, I.nBorderPos_B_X, I.nBorderPos_L_X),
       .angle = -dAngle,
       .dir = 1,
       .stepAlong = step,
       .stepInto = 1,
       .count = H,
       .extent = W,
       .inset = insetLR,
       .run = runLR},
      {.refAlong = I.nBorderPos_R_Y,
       .refDepth = I.nBorderPos_R_X,
       .start = meet(I.nBorderPos_R_Y, I.nBorderPos_T_Y, I.nBorderPos_T_X, I.nBorderPos_R_X),
       .end = meet(I.nBorderPos_R_Y, I.nBorderPos_B_Y, I.nBorderPos_B_X, I.nBorderPos_R_X),
       .angle = -dAngle,
       .dir = -1,
       .stepAlong = step,
       .stepInto = 1,
       .count = H,
       .extent = W,
       .inset = insetLR,
       .run = runLR},
      {.refAlong = I.nBorderPos_B_X,
       .refDepth = I.nBorderPos_B_Y,
       .start = meet(I.nBorderPos_B_X, I.nBorderPos_L_X, I.nBorderPos_L_Y, I.nBorderPos_B_Y),
       .end = meet(I.nBorderPos_B_X, I.nBorderPos_R_X, I.nBorderPos_R_Y, I.nBorderPos_B_Y),
       .angle = dAngle,
       .dir = -1,
       .stepAlong = 1,
       .stepInto = step,
       .count = W,
       .extent = H,
       .inset = insetTB,
       .run = runTB},
  };
  int cuts[4] = {0, 0, 0, 0};
  int res = 1;
  for (int k = 0; k < 4; k++) {
    if (nUseSideFlags == 1 && !pnSideFlags[k]) continue;
    const Side &sd = sides[k];
    // The inset applies at both ends and may cross them over: 100 to 149 with inset 30 becomes 130
    // to 119, which the callee answers with cut 0 and success.
    const CdcCutSide cutSide{.nRefAlong = sd.refAlong,
                             .nRefDepth = sd.refDepth,
                             .nStart = sd.start + sd.inset,
                             .nEnd = sd.end - sd.inset,
                             .dAngle = sd.angle,
                             .nDir = sd.dir,
                             .nStepAlong = sd.stepAlong,
                             .nStepInto = sd.stepInto,
                             .nCount = sd.count,
                             .nExtent = sd.extent};
    const CdcCutRule rule{.nSkipRows = P,
                          .nDepth = depth,
                          .nFixBits = nFixBits,
                          .nIterations = P,
                          .nRunThreshold = sd.run,
                          .nMaxCut = maxCut};
    res = cdcCutBorderIndep(&cuts[k], I.pSmpImageOrg, &cutSide, &rule);
    if (res != 1) break;
  }
  // Results wait in cuts until here, so a failure on a later side leaves the caller's array as it
  // was; a side switched off reports 0.
  if (res == 1) {
    for (int k = 0; k < 4; k++) {
      pnDoCutSize[k] = cuts[k];
      CDCLOG(CDC_LOG_DETAIL, "pnDoCutSize[%d]: %d", k, cuts[k]);
    }
  }
  return res;
}
}
