// Left and right document sides: a border test for documents running over the
// image side, then a column scan along the skew for the side's line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCCrop.h"
#include "cdc/CDCCropCommon.h"
#include "core/PMWorkers.h"

using namespace cdccrop;

namespace {

int SidesWrongParameters(const char *fn) {
  CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! - Wrong parameters.", __FILE__, __LINE__, fn);
  return -2;
}

int SidesOut(const char *fn, int res) {
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s MSGOut: %d", __FILE__, __LINE__, fn, res);
  return res;
}

// One border line walked for long edge runs; (x, y) of position i along it and
// of position i on the inward line k.
template <typename Pix>
void BorderWalk(int len, int nMaxGap, int nMinRun, int nBorderDepth, bool markFirst, int *arr, Pix pix) {
  int i = 0;
  while (i < len) {
    if (!pix(0, i)) {
      i++;
      continue;
    }
    const int start = i;
    int last = i, gap = 0;
    // Up to nMaxGap empty positions are bridged. last stays on the latest set pixel, so the gap
    // that ends a run is not part of its length.
    for (i = i + 1; i < len; i++) {
      if (pix(0, i)) {
        last = i;
        gap = 0;
      } else if (++gap > nMaxGap) {
        break;
      }
    }
    const int runLen = last - start + 1;
    if (runLen > nMinRun) {
      // The skew's sign decides which end of the run carries the evidence; the count then goes
      // back over the run from that end.
      const int mark = markFirst ? start : last;
      const int dir = markFirst ? 1 : -1;
      int count = 0;
      // The run's length is counted again on every line of the border depth, and here a pixel
      // needs a value above 15. A run of 150 strong pixels that is two lines thick gives 300.
      for (int k = 0; k < nBorderDepth; k++)
        for (int j = 0, p = mark; j < runLen && p >= 0 && p < len; j++, p += dir) count += pix(k, p) > 15;
      arr[mark] = count;
    }
  }
}

// The tuning is held by reference, so it must outlive the call, and a null search pointer has to
// be refused before this record is built. The other pointers are checked in CropSide.
struct SideArgs {
  bool right;           // the right side, else the left
  CDCInfo *I;           // the strip's record
  int *found, *shadow;  // the side's own entries
  const CdcSideSearch &s;  // the search's tuning
};

// Returns 1 both for a side that was found and for one that was not, so callers must look at
// *found. Wrong parameters give -2, a failed allocation -9, and a shadow search result below 1 is
// passed on.
int CropSide(const SideArgs &a, const char *fn) {
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s In", __FILE__, __LINE__, fn);
  if (!a.I || !a.found || !a.shadow || a.s.nShadowLines < 1 || a.s.nColWindow < 1 || a.s.nFixedShift < 1 ||
      a.s.nFixedShift > 24 || a.s.nBorderCols < 0)
    return SidesWrongParameters(fn);
  *a.found = 0;
  *a.shadow = 0;
  CDCInfo &I = *a.I;
  const int W = I.SampleWidth, H = I.SampleHeight, R = I.SampleResolution;
  if (!I.pEdgeOrigin || W <= 0 || H <= 0 || I.nEdgeStep < W) return SidesWrongParameters(fn);
  const Edges e{I.pEdgeOrigin, I.nEdgeStep, W, H};
  int &PX = a.right ? I.nBorderPos_R_X : I.nBorderPos_L_X;
  int &PY = a.right ? I.nBorderPos_R_Y : I.nBorderPos_L_Y;

  CDCBuffer<int> pnMemory;
  // One block is cut into four arrays of H entries. Each of them holds at most one entry per row,
  // so H is enough.
  if (!pnMemory.Allocate(uint64_t(H) * 4)) return SidesOut(fn, -9);
  int *list = pnMemory.get(), *list2 = list + H, *shift = list2 + H, *offs = shift + H;

  const int extra = Trunc((a.s.dEOPGap + a.s.dGapMargin) * R);
  // The pivot is the row where the tilted line has no shift. It is taken at the end from which the
  // line leans into the image, so with dTan signed like dAngle the other rows lie further inward.
  // For a left side with dTan 0.05 and pivot 399, row 199 is read about 10 columns right of the
  // scan column.
  const bool pivotLow = a.right ? a.s.dAngle < 0 : a.s.dAngle > 0;
  int pivot = std::min(pivotLow ? I.nDocPos_Bottom + extra : I.nDocPos_Top, H - 1);
  int r1 = std::max(H - extra, 0), r0;
  if (pivotLow) {
    r0 = I.nDocPos_Top;
    r1 = std::min(r1, pivot + 1);
  } else {
    r0 = std::max(pivot, 0);
  }
  // A region outside the image ends as an empty row range here, so the loops below run zero times
  // instead of reading outside the arrays.
  r0 = std::clamp(r0, 0, H);
  r1 = std::clamp(r1, r0, H);

  // Border test: the document runs over the image side.
  int hits = 0, nList = 0;
  for (int y = r0; y < r1; y++) {
    int rowHits = 0;
    for (int k = 0; k < a.s.nBorderCols && k < W; k++)
      rowHits += (e.At(a.right ? W - 1 - k : k, y) & a.s.edgeMask) != 0;
    hits += rowHits;
    if (rowHits) list[nList++] = y;
  }
  // Both a fixed minimum and a share of the border strip must be exceeded. With 400 rows, 4 border
  // columns and a ratio of 0.25 the share is 400 pixels.
  if (hits > std::max(a.s.nBorderMinHits, Trunc((r1 - r0) * a.s.dBorderRatio * a.s.nBorderCols))) {
    PX = a.right ? W - 1 : 0;
    // The row follows the rotated-border evidence on the side the skew runs out.
    const bool fromBottom = a.right ? a.s.dAngle <= -a.s.fLevelAngle : a.s.dAngle >= a.s.fLevelAngle;
    const bool fromTop = a.right ? a.s.dAngle >= a.s.fLevelAngle : a.s.dAngle <= -a.s.fLevelAngle;
    int y = -1;
    if (a.s.pnCompBorder && fromBottom) {
      for (int r = H - 1; r >= 0 && y < 0; r--)
        if (a.s.pnCompBorder[r] > 0) y = r;
    } else if (a.s.pnCompBorder && fromTop) {
      for (int r = 0; r < H && y < 0; r++)
        if (a.s.pnCompBorder[r] > 0) y = r;
    }
    // Without evidence the row comes from the rows that had border hits: three quarters down the
    // list, one quarter down, or its middle for a level page.
    if (y < 0) y = nList ? list[fromBottom ? nList * 3 / 4 : fromTop ? nList / 4 : nList / 2] : H / 2;
    PY = y;
    *a.found = 1;
    return SidesOut(fn, 1);
  }

  const Tilt tilt(a.s.dTan, a.s.nFixedShift);
  // Only the scanned rows get a shift; the other entries of the array stay unset and must not be
  // read.
  for (int y = r0; y < r1; y++) shift[y] = tilt(int64_t(y) - pivot);

  // Column scan with a window of the previous columns' row counts.
  std::vector<int> colHits(size_t(W), 0);
  const int lo = a.right ? std::max(I.nDocPos_Left, 0) : 0;
  const int lim = a.right ? W - 1 : std::min(W, I.nDocPos_Right);
  int foundCol = -1, back = 0, n2 = 0;
  // visited counts columns in scan order, so colHits is indexed the same way whether the scan
  // moves left or right.
  for (int c = a.right ? W - 1 : 0, visited = 0; a.right ? c >= lo : c < lim; c += a.right ? -1 : 1, visited++) {
    int rowsWithEdge = 0, second = 0;
    int64_t compSum = 0;
    nList = 0;
    n2 = 0;
    back = 0;
    for (int y = r0; y < r1; y++) {
      const int d = c - shift[y];
      if (a.right ? !(lo < d && d < lim) : !(0 < d && d < lim)) continue;
      if (e.At(d, y) & a.s.edgeMask) rowsWithEdge++;
      const int n = a.right ? std::min(a.s.nColWindow, W - d) : std::min(d, a.s.nColWindow);
      bool listed = false, hasSecond = false;
      int secondHere = 0;
      // The window looks outward, over columns the scan has already passed. A row is listed if any
      // pixel in it matches edgeMask, while every edgeMask2 pixel is counted.
      for (int k = 0; k < n; k++) {
        const uint8_t px = e.At(a.right ? d + k : d - k, y);
        if (!listed && (px & a.s.edgeMask)) listed = true;
        if (px & a.s.edgeMask2) {
          secondHere++;
          hasSecond = true;
        }
      }
      second += secondHere;
      if (listed) {
        list[nList++] = y;
        const bool reach =
            a.right ? d + a.s.nColWindow - 1 >= W - a.s.nCompReach : d + 1 - a.s.nColWindow < a.s.nCompReach;
        // When the window touches the image border, the rotated-border count of this row supports
        // the column. back then holds the distance to the window's outer end, and the final
        // position is moved out by it.
        if (reach && a.s.pnCompBorder && a.s.pnCompBorder[y] > 0) {
          compSum += a.s.pnCompBorder[y];
          back = a.right ? 1 - n : n - 1;
        }
      }
      if (hasSecond) list2[n2++] = y;
    }
    colHits[size_t(visited)] = rowsWithEdge;
    // Weaker edges count three quarters, rounded down: 10 of them add 30 >> 2 = 7. Hits of the
    // previous columns are added below, so an edge spread over several columns can still pass the
    // limit.
    int64_t total = (int64_t(second) * 3 >> 2) + rowsWithEdge + compSum;
    for (int k = 1; k < a.s.nColWindow && visited - k >= 0; k++) total += colHits[size_t(visited - k)];
    if (total > a.s.nMinHits) {
      // The scan stops at the outermost column that passes. The row lists and back keep that
      // column's values, and the code below depends on them.
      foundCol = c;
      break;
    }
  }
  // Nothing found is still a success: the point falls back to the document region's side at its
  // middle row, with *found left at 0.
  if (foundCol < 0) {
    *a.shadow = 0;
    PX = a.right ? I.nDocPos_Right : I.nDocPos_Left;
    PY = (I.nDocPos_Bottom + I.nDocPos_Top) / 2;
    return SidesOut(fn, 1);
  }
  const int *rows = list;
  int nRows = nList;
  // Rows with only edgeMask2 pixels serve when no row matched edgeMask; failing both, the image's
  // middle row stands in.
  if (nRows == 0 && n2 > 0) {
    rows = list2;
    nRows = n2;
  }
  int half = H / 2;
  if (nRows == 0) {
    rows = &half;
    nRows = 1;
  }
  PY = rows[nRows / 2];
  int res = 1;
  if (!a.s.nSkipShadow) {
    for (int k = 0; k < nRows; k++) offs[k] = (rows[k] >= r0 && rows[k] < r1) ? shift[rows[k]] : 0;
    const CdcLumPlane plane{I.pSmpImageLum, W, H, I.nSmpStep};
    const CdcShadowEdge edge{
        .nDir = a.right ? -1 : 1, .nEdge = foundCol, .nLines = nRows, .pnLines = rows, .pnOffsets = offs};
    const CdcShadowRead read{.nUseLines = a.s.nShadowLines,
                             .nWindow = a.s.nColWindow,
                             .nProfileLength = a.s.nProfileLength,
                             .nProfileLead = a.s.nProfileLead,
                             .walk = a.s.walk};
    const int sr = cdcDetectShadowLR(0, a.shadow, &plane, &edge, &read);
    // A failed shadow search changes the return value only; the position and *found are still
    // written below.
    if (sr < 1) res = sr;
  }
  // Minus the line's sideways shift at row PY. With pivot 399, PY 189 and dTan 0.05 it is 0.5 -
  // 10.5 = -10, so a left line found at column 40 stands at column 50 there, before back and
  // nOffset move it outward.
  const int lean = Trunc(0.5 - (pivot - PY) * a.s.dTan);
  PX = a.right ? std::min(W - 1, foundCol + a.s.nOffset - back - lean)
               : std::max(0, foundCol - lean - back - a.s.nOffset);
  *a.found = 1;
  CDCLOG(CDC_LOG_MEMORY, "[%s:%d] %s In: Free memory-pnMemory=%p", __FILE__, __LINE__, fn, (void *)pnMemory.get());
  return SidesOut(fn, res);
}

}  // namespace

extern "C" {

// The top and bottom arrays need nWidth entries, the left and right ones nHeight. They are cleared
// before the angle and the image are checked, so an early return leaves zeros, which the croppings
// read as no evidence.
int cdcCompensateRotatedBorder(double dAngle, const uint8_t *pEdgeOrigin, int nWidth, int nHeight, int nEdgeStep,
                               const CdcBorderEvidence *pEvidence, int nBorderDepth, int nMaxGap, int nMinRun) {
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s In", __FILE__, __LINE__, __func__);
  if (!pEvidence || !pEvidence->pnTop || !pEvidence->pnLeft || !pEvidence->pnRight || !pEvidence->pnBottom) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! Wrong parameters - Null pointers.", __FILE__, __LINE__, __func__);
    return -10;
  }
  // The arrays are filled before the sizes are checked, so a negative size must become an empty
  // range first.
  const int W = std::max(nWidth, 0), H = std::max(nHeight, 0);
  std::fill(pEvidence->pnTop, pEvidence->pnTop + W, 0);
  std::fill(pEvidence->pnBottom, pEvidence->pnBottom + W, 0);
  std::fill(pEvidence->pnLeft, pEvidence->pnLeft + H, 0);
  std::fill(pEvidence->pnRight, pEvidence->pnRight + H, 0);
  if (std::fabs(dAngle) < 0.1) return SidesOut(__func__, 1);
  if (nWidth < nMinRun || nHeight < nMinRun || !pEdgeOrigin || nEdgeStep < nWidth) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! Wrong parameters - Bad edge image.", __FILE__, __LINE__, __func__);
    return -2;
  }
  // With the size check above, this keeps the border depth smaller than both image sides, so each
  // inward line k lies inside the plane.
  if (!(nMaxGap < nMinRun && nBorderDepth < nMinRun) || nBorderDepth < 0 || nMaxGap < 0) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! Wrong parameters.", __FILE__, __LINE__, __func__);
    return -2;
  }
  const Edges e{pEdgeOrigin, nEdgeStep, W, H};
  const bool pos = dAngle > 0;
  // The four sides share the edge plane for reading and each writes its own array, so they can run
  // in parallel without a lock.
  pmParallelFor(4, pmMembers(int64_t(W) * H), 1, [&](int64_t side) {
    switch (side) {
      case 0:
        BorderWalk(W, nMaxGap, nMinRun, nBorderDepth, pos, pEvidence->pnTop, [&](int k, int i) { return e.At(i, k); });
        break;
      case 1:
        BorderWalk(W, nMaxGap, nMinRun, nBorderDepth, !pos, pEvidence->pnBottom,
                   [&](int k, int i) { return e.At(i, H - 1 - k); });
        break;
      case 2:
        BorderWalk(H, nMaxGap, nMinRun, nBorderDepth, !pos, pEvidence->pnLeft,
                   [&](int k, int i) { return e.At(k, i); });
        break;
      default:
        BorderWalk(H, nMaxGap, nMinRun, nBorderDepth, pos, pEvidence->pnRight,
                   [&](int k, int i) { return e.At(W - 1 - k, i); });
    }
  });
  return SidesOut(__func__, 1);
}

int cdcCroppingLeft(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, const CdcSideSearch *pSearch) {
  if (!pSearch) return SidesWrongParameters(__func__);
  return CropSide(SideArgs{.right = false, .I = pCDCInfo, .found = pnFound, .shadow = pnShadow, .s = *pSearch},
                  __func__);
}

int cdcCroppingRight(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, const CdcSideSearch *pSearch) {
  if (!pSearch) return SidesWrongParameters(__func__);
  return CropSide(SideArgs{.right = true, .I = pCDCInfo, .found = pnFound, .shadow = pnShadow, .s = *pSearch},
                  __func__);
}

// Needs both side points in place. At 100 dpi the limit is 80 pixels: points 50 columns and 40
// rows apart give 4100 against 6400, so the right side is dropped. A distance equal to the limit
// is dropped too.
int cdcCheckRightCloseness(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow) {
  if (!pCDCInfo || !pnFound || !pnShadow) return SidesWrongParameters(__func__);
  CDCInfo &I = *pCDCInfo;
  const int64_t lim = Trunc(I.SampleResolution * 0.8);
  const int64_t dx = int64_t(I.nBorderPos_R_X) - I.nBorderPos_L_X, dy = int64_t(I.nBorderPos_R_Y) - I.nBorderPos_L_Y;
  if (lim * lim >= dx * dx + dy * dy) {
    *pnFound = 0;
    *pnShadow = 0;
    // The same fallback point that CropSide gives for a right side it did not find.
    I.nBorderPos_R_X = I.nDocPos_Right;
    I.nBorderPos_R_Y = (I.nDocPos_Bottom + I.nDocPos_Top) / 2;
  }
  return 1;
}
}
