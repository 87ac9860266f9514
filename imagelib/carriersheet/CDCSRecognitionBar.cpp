// Sleeve types 3 and 4: one long dark bar across the band, found by a column
// projection and a box match.
#include <algorithm>
#include <climits>
#include <cstring>

#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSRecognition.h"

using namespace cdcs;

// Looks for a sleeve's long dark bar in one side's sample image and reports where it lies. A
// straight edge first fixes the band's reference row, then dark pixels are counted per column
// along the skew, and a box of the bar's length is slid over the result. Both work buffers belong
// to this function and are freed before the answer is written by EndSteps, or cleared by
// ZeroOutputs when memory ran out. Returns before the buffers are allocated leave pFound as it
// was.
extern "C" int cdcsCSRecognition_T3T4(int nSide, int nIsDuplex, int nCapability, CDCSRecognised *pFound) {
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  if (cdcGetCDCInfo()->nRestartPage[nSide ? 1 : 0]) return CDCS_OK;
  // Type 3 needs both bits 0x01 and 0x04 and takes precedence over type 4, which needs 0x08; 0x01
  // alone skips the search.
  const bool type3 = (nCapability & 0x05) == 0x05;
  if (!type3 && !(nCapability & 0x08)) {
    CDCSLOG(CDCS_LOG_STEP, "Skip the recognition of Type 3 & 4 of Carrier sheet.");
    return CDCS_OK;
  }
  // pFound is input here as well: for a duplex rear it must still hold the front's code.
  if (nSide && nIsDuplex && pFound->nIsCarrierSheet == 0) return CDCS_OK;
  const Outputs o{.pIsCarrierSheet = &pFound->nIsCarrierSheet,
                  .pIsCSInvert = &pFound->nIsCSInvert,
                  .pCheckIsBlackSheet = nullptr,
                  .pCSLeftX = &pFound->nCSLeftX,
                  .pCSLeftY = &pFound->nCSLeftY,
                  .pCSRightX = &pFound->nCSRightX,
                  .pCSRightY = &pFound->nCSRightY,
                  .pCSPtnHeight = &pFound->dCSPtnHeight};
  Frame F;
  if (!InitFrame(nSide, &F)) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! No sample image.");
    return CDCS_OK;
  }
  // A skew near a quarter turn holds no bar across the sample, and its search
  // windows would span millions of rows.
  const bool steep = !(F.c > 0.1);
  const double L = type3 ? 8.593 : 8.396;
  const double R = F.R, c = F.c;
  const uint64_t offBytes = uint64_t(F.W) * sizeof(int32_t);
  int *pnPosShiftT =
      offBytes <= 0xFFFFFFFFull ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(offBytes))) : nullptr;
  if (!pnPosShiftT) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(offBytes));
    ZeroOutputs(o);
    return CDCS_ERR_MEMORY;
  }
  FillOffsets(&F, pnPosShiftT);
  int *pTemplateMemory = nullptr;
  PassResult r;
  int result = CDCS_OK;
  CDCSLOG(CDCS_LOG_STEP, "Get the sample bar positions of Carrier sheet patterns.");
  const int edgeMin = cdcsRound(2 * R);
  int a = F.Yref;
  // Looks 0.435 to 0.515 inch below the top for a row with over 2 inches of edge pixels; the first
  // one sets a 0.475 inch above itself. At 200 dpi without skew these are rows 87 to 102, so a
  // moves at most 8 rows from Yref, and stays there if no row qualifies.
  for (int y = steep ? 0 : F.Yref + cdcsRound(0.435 / c * R); !steep && y < F.Yref + cdcsRound(0.515 / c * R); y++)
    if (F.EdgeCount(y) > edgeMin) {
      a = y - cdcsRound(0.475 / c * R);
      break;
    }
  do {
    if (steep || F.W <= cdcsRound(6 * c * R)) break;
    const uint64_t projBytes = (uint64_t(F.W) + 16) * sizeof(int32_t);
    pTemplateMemory =
        projBytes <= 0xFFFFFFFFull ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(projBytes))) : nullptr;
    if (!pTemplateMemory) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(projBytes));
      result = CDCS_ERR_MEMORY;
      break;
    }
    std::memset(pTemplateMemory, 0, size_t(projBytes));
    int *proj = pTemplateMemory + 8;  // column 0; eight guard columns either side
    CDCSLOG(CDCS_LOG_STEP, "Get sample projection.");
    // These rows lie inside the bar's height. At 200 dpi without skew they run from 12 to 82 below
    // a, 71 rows, and thrRows is 60.
    const int ya = a + cdcsRound(0.06 * c * R), yb = a + cdcsRound(0.415 * c * R);
    const int Q0 = std::max(0, yb - ya);
    const int thrRows = cdcsRound(0.85 * Q0);
    const int I = cdcsRound(L * c * R);
    const int thrDark = cdcsRound(0.9 * I);
    int Q = Q0;
    for (int y = ya; y < yb; y++) {
      const int sh = cdcsRound((y - a) * F.t);
      int dark = 0;
      for (int x = std::max(0, -sh); x < F.W && x + sh < F.W; x++) {
        const int yy = y + F.offset[x];
        // Rows outside the image and levels above 30 don't count as dark. The plane is read
        // directly, so F.invert has no effect here.
        if (yy < 0 || yy >= F.H || F.lum[int64_t(yy) * F.lumStep + x] > 30) continue;
        proj[x]++;
        dark++;
      }
      // A row drops out unless more than 90% of the bar's length is dark; with 71 rows, 11 may
      // fail before the search is given up.
      if (dark <= thrDark) Q--;
    }
    if (Q < thrRows) break;
    for (int x = 0; x < F.W; x++) proj[x] = proj[x] >= thrRows ? 1 : -1;
    CDCSLOG(CDCS_LOG_STEP, "Compare.");
    const int V = cdcsRound(0.95 * I);
    auto sum = [&](int64_t from, int64_t to) {  // columns [from, to) inside the image
      int s = 0;
      for (int64_t x = std::max<int64_t>(0, from); x < std::min<int64_t>(F.W, to); x++) s += proj[x];
      return s;
    };
    int best = 0, bestK = 0;
    for (int k = -8; k <= F.W + 7 - V; k++) {
      // Dark columns count 1 and light ones -1, with the eight columns on either side subtracted.
      // A type 3 bar at 200 dpi is 1719 columns, so a perfect one with light surroundings scores
      // 1719 + 16 = 1735 against a limit of 1633.
      const int score = sum(k, int64_t(k) + I) - sum(int64_t(k) - 8, k) - sum(int64_t(k) + I, int64_t(k) + I + 8);
      // The strict comparison keeps the leftmost of equally good positions.
      if (score > best) best = score, bestK = k;
    }
    CDCSLOG(CDCS_LOG_STEP, "Best %d at %d (needs more than %d)", best, bestK, V);
    if (best <= V) break;
    r.code = nCapability & 0x0D;
    r.ends.lx = bestK;
    r.ends.rx = bestK + I;
    // Row a holds at column xc, so each end is moved along the skew: with a tangent of 0.01, an
    // end 500 columns right of xc lies 5 rows lower.
    r.ends.ly = a + cdcsRound((bestK - F.xc) * F.t);
    r.ends.ry = a + cdcsRound((bestK + I - F.xc) * F.t);
    r.rowY = a;
  } while (false);
  CDCSLOG(CDCS_LOG_MEMORY, "In: Free memory-pnPosShiftT=%p", (void *)pnPosShiftT);
  FreeMemoryInternal(pnPosShiftT);
  if (pTemplateMemory) {
    CDCSLOG(CDCS_LOG_MEMORY, "In: Free memory-pTemplateMemory=%p", (void *)pTemplateMemory);
    FreeMemoryInternal(pTemplateMemory);
  }
  if (result == CDCS_ERR_MEMORY) {
    ZeroOutputs(o);
  } else {
    // Also runs when no bar was found, with r.code still 0, so an earlier answer in pFound doesn't
    // pass for this side's.
    EndSteps(__func__, F, r, 0.475, o);
  }
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", result);
  return result;
}
