// Top and bottom document sides: a line along the skew moved row by row
// towards the document until enough edge pixels lie on it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCCrop.h"
#include "cdc/CDCCropCommon.h"

using namespace cdccrop;

namespace {

// found and shadow are indexed 0 top, 1 left, 2 right and 3 bottom, because corner tracking
// updates the side entries too. The tuning is only referenced, so the entry points refuse a null
// search before building this.
struct TBArgs {
  bool bottom;          // the bottom, else the top
  CDCInfo *I;           // the strip's record
  int *found, *shadow;  // the four-entry arrays
  const CdcEdgeSearch &s;  // the search's tuning
};

using CornerArgs = CdcCornerSearch;

int NoRecord(const char *fn) {
  CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! - Wrong parameters.", __FILE__, __LINE__, fn);
  return -2;
}

int TopBottomOut(const char *fn, int res) {
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s MSGOut: %d", __FILE__, __LINE__, fn, res);
  return res;
}

// Counts of the last rows, newest last.
class History {
 public:
  // A capacity of at least 1 keeps Push from erasing out of an empty vector.
  explicit History(int cap) : cap_(std::max(cap, 1)) {}
  void Push(int count) {
    if (int(v_.size()) == cap_) v_.erase(v_.begin());
    v_.push_back(count);
  }
  bool Full() const { return int(v_.size()) == cap_; }
  // Needs at least one count; the caller asks Full first.
  int Oldest() const { return v_.front(); }
  void Clear() { v_.clear(); }
  // With fewer than n counts stored it sums what is there, so the first rows of a scan work with a
  // shorter window.
  int SumLast(int n) const {
    int s = 0;
    for (int k = 0; k < n && k < int(v_.size()); k++) s += v_[v_.size() - 1 - size_t(k)];
    return s;
  }
  // 1 + the age of the oldest row above rowHits, else of the highest of the last window rows.
  int Correction(int rowHits, int window) const {
    // With counts 2, 9, 4, 3 and rowHits 5, the 9 is the oldest above the limit and has age 2, so
    // the result is 3.
    const int n = int(v_.size());
    for (int i = 0; i < n; i++)
      if (v_[size_t(i)] > rowHits) return 1 + (n - 1 - i);
    int best = -1, age = 0;
    // No count passed the limit, so the highest recent one is taken. The strict comparison goes
    // from new to old, so among equal counts the newest wins.
    for (int a = 0; a < window && a < n; a++)
      if (v_[size_t(n - 1 - a)] > best) {
        best = v_[size_t(n - 1 - a)];
        age = a;
      }
    return 1 + age;
  }

 private:
  int cap_;             // rows kept, at least 1
  std::vector<int> v_;  // their counts, newest last
};

// The document's corners on the found line, followed outward, move the side
// lines (and their shadows) when they lie beyond them.
int TrackCorners(const TBArgs &a, const CornerArgs &k, const Edges &e, const int *shift, int o, int yMin,
                 int x0, int x1) {
  CDCInfo &I = *a.I;
  const int W = I.SampleWidth, H = I.SampleHeight;
  // The look direction points away from the document: down from a bottom line, up from a top line.
  const int into = a.bottom ? 1 : -1;  // the look direction from the line
  // Per column: counts, and its edge row.
  int leftCol = -1, leftRow = 0, rightCol = -1, rightRow = 0;
  int runStart = -1, runRow = 0, lastRow = 0;
  // Closes the run before endCol. The first run that is long enough gives the left corner, and
  // each later one replaces the right corner, so that ends on the last run. The right corner is
  // the column after the run, or the last column when the run reaches the image side.
  const auto endRun = [&](int endCol) {
    if (runStart >= 0 && endCol - runStart > k.nCornerRun) {
      if (leftCol < 0) leftCol = runStart, leftRow = runRow;
      if (endCol >= W) rightCol = W - 1, rightRow = lastRow;
      else rightCol = endCol, rightRow = o + shift[endCol];
    }
    runStart = -1;
  };
  for (int x = 0; x < W; x++) {
    const int y = o + shift[x];
    int row = -1;
    // Columns in the skipped centre band count as having no edge, so the band ends a run that
    // reaches it.
    if (!(x >= x0 && x < x1) && y >= yMin && y < H) {
      const int n = a.bottom ? std::min(a.s.nLookBack, H - y) : std::min(y + 1, a.s.nLookBack);
      // Rows away from the document are tried first, nearest to the line first, and then the rows
      // on the document's side.
      for (int j = 0; j < n && row < 0; j++)
        if (e.At(x, y + into * j) & a.s.edgeMask) row = y + into * j;
      for (int j = 1; j <= n && row < 0; j++)
        if (e.At(x, y - into * j) & a.s.edgeMask) row = y - into * j;
    }
    if (row < 0) {
      endRun(x);
      continue;
    }
    if (runStart < 0) runStart = x, runRow = row;
    lastRow = row;
  }
  // A run that touches the right image side has no empty column after it to close it.
  endRun(W);
  // Without a long enough run there are no corners, and the sides stay as they were.
  if (leftCol < 0) return 1;

  // The margin is how far a corner must lie outside a found side line before that line is moved.
  const int margin = k.nDoDetectHorizontal ? Rnd(k.nCornerMargin * k.dCos) : 0;
  const bool follow = !(k.nDoDetectHorizontal && (k.nDoDetectSideDiff || !k.nDoDetectSide));
  // Walks from a corner outward for as long as edge pixels continue the line. misses is a budget
  // for the whole walk and is not refilled by a hit, so many small gaps end it as surely as one
  // long gap.
  const auto followOut = [&](int *col, int *row, int out) {
    int last = *col, r = *row, misses = k.nCornerGap;
    bool moved = false;
    for (int x = last + out; misses > 0 && x >= 0 && x < W;) {
      // The expected row follows the tilt from the last hit, so a vertical step in the edge
      // carries over to the columns that follow.
      const int lineRow = r + shift[x] - shift[last];
      int hitCol = -1, hitRow = 0;
      // Columns ahead are tried close to the expected row first; this is how a short gap is jumped
      // without using up a miss.
      for (int g = 0; g < k.nCornerGap && hitCol < 0; g++) {
        const int xx = x + g * out;
        for (int dr = -1; dr <= 1 && hitCol < 0; dr++)
          if (e.At(xx, lineRow + dr) & a.s.edgeMask) hitCol = xx, hitRow = lineRow;
      }
      // Only then are rows further off tried, and in column x alone.
      for (int dr = 2; dr < a.s.nRowWindow && hitCol < 0; dr++) {
        if (e.At(x, lineRow + dr) & a.s.edgeMask) hitCol = x, hitRow = lineRow + dr;
        else if (e.At(x, lineRow - dr) & a.s.edgeMask) hitCol = x, hitRow = lineRow - dr;
      }
      if (hitCol < 0) {
        misses--;
        x += out;
        continue;
      }
      last = hitCol;
      r = hitRow;
      moved = true;
      x = hitCol + out;
    }
    // As with the runs, the corner is set one column beyond the last hit, kept inside the image,
    // with its row following the tilt.
    if (moved) {
      *col = std::clamp(last + out, 0, W - 1);
      *row = r + shift[*col] - shift[last];
    }
  };
  if (follow) {
    followOut(&leftCol, &leftRow, -1);
    followOut(&rightCol, &rightRow, +1);
  }

  // The row spacing for the corner's shadow reading, which grows with the vertical scale: 1.0
  // gives 2 rows, 2.0 gives 4.
  const int step = 2 * Trunc(std::fabs(I.fScaleY + 0.5));
  for (int right = 0; right < 2; right++) {
    const int sd = right ? 2 : 1;
    int &PX = right ? I.nBorderPos_R_X : I.nBorderPos_L_X;
    int &PY = right ? I.nBorderPos_R_Y : I.nBorderPos_L_Y;
    const int col = right ? rightCol : leftCol, row = right ? rightRow : leftRow;
    // The side line's column at the corner's row, since the two points lie on different rows. With
    // PX 50, PY 200, corner row 40 and dTan 0.05 it is 50 + 8 = 58.
    const int x = PX - Rnd((row - PY) * a.s.dTan);
    const bool wasFound = a.found[sd] != 0;
    const bool beyond = right ? col > x : col < x;
    if ((right ? col > x + margin : col < x - margin) || !wasFound) {
      if (k.nDoDetectHorizontal || wasFound) {
        // The corner is carried along the tilt back to row PY, so the side's point keeps its row.
        // A corner at column 30 in row 40 becomes column 22 in row 200 for dTan 0.05.
        PX = col - Rnd((PY - row) * a.s.dTan);
      } else {
        PX = col;
        PY = row;
      }
    }
    // A found side that already reaches as far out as the corner keeps its shadow as well as its
    // line.
    if (!beyond && wasFound) continue;
    // x still holds the line from before the move, so d compares that old line with the corner
    // corrected by the old shadow. The test below decides from it whether the old shadow can
    // stand.
    const int d = std::abs(col + (right ? -a.shadow[sd] : a.shadow[sd]) - x);
    if (d >= k.nProfileLength || !wasFound || (k.nMinCornerShadow <= d && d < k.nMaxCornerShadow)) {
      a.shadow[sd] = 0;
      if (k.nDoDetectHorizontal && !k.nSkipCornerShadow && step > 0) {
        // Sampling starts on the document's side of the found line, past its shadow profile, and
        // goes on into the document in steps.
        const int first = row - into * (a.s.nProfileLead + a.s.nProfileLength);
        const int lastRow2 = first - into * step * (a.s.nLookBack - 1);
        // The rows run in one direction, so checking the first and the last is enough to know that
        // all lie in the plane.
        if (std::min(first, lastRow2) >= 0 && std::max(first, lastRow2) < H) {
          std::vector<int> rows(size_t(a.s.nLookBack)), offs(size_t(a.s.nLookBack));
          for (int j = 0; j < a.s.nLookBack; j++) {
            rows[size_t(j)] = first - into * step * j;
            // nEdge is 0 here, so the offsets carry the whole column, negated to fit the edge
            // minus offset form that the side scan uses.
            offs[size_t(j)] = -(PX - Rnd((rows[size_t(j)] - PY) * a.s.dTan));
          }
          int w = 0;
          const CdcLumPlane plane{I.pSmpImageLum, W, H, I.nSmpStep};
          const CdcShadowEdge edge{.nDir = right ? -1 : 1,
                                   .nEdge = 0,
                                   .nLines = a.s.nLookBack,
                                   .pnLines = rows.data(),
                                   .pnOffsets = offs.data()};
          const CdcShadowRead read{.nUseLines = a.s.nLookBack,
                                   .nWindow = a.s.nShadowColumns,
                                   .nProfileLength = k.nProfileLength,
                                   .nProfileLead = k.nProfileLead,
                                   .walk = a.s.walk};
          const int sr = cdcDetectShadowLR(1, &w, &plane, &edge, &read);
          // A failed reading ends the tracking at once; a side not yet found is then not marked as
          // found, and a right side still waiting is not handled.
          if (sr < 1) return sr;
          // A shadow has to be negative and at least nMinCornerShadow wide to be stored; otherwise
          // the entry stays 0.
          if (-w >= k.nMinCornerShadow) a.shadow[sd] = w;
        }
      }
    }
    a.found[sd] = 1;
  }
  return 1;
}

// Moves a tilted line one row at a time towards the document and stops at the first position with
// enough edge pixels. A result of 1 does not mean the side was found; that is in found[side].
int CropTB(const TBArgs &a, const CornerArgs &corners, const char *fn) {
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s In", __FILE__, __LINE__, fn);
  if (!a.I || !a.found || !a.shadow || a.s.nLookBack < 1 || a.s.nShadowColumns < 1 || a.s.nRowWindow < 1 ||
      a.s.nFixedShift < 1 || a.s.nFixedShift > 24 || a.s.nRowWindow > (1 << 16)) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! - Wrong parameters.", __FILE__, __LINE__, fn);
    return -2;
  }
  const int side = a.bottom ? 3 : 0;
  // Cleared before the image is checked, so a bad plane leaves the side marked as not found.
  a.found[side] = 0;
  a.shadow[side] = 0;
  CDCInfo &I = *a.I;
  const int W = I.SampleWidth, H = I.SampleHeight, R = I.SampleResolution;
  if (!I.pEdgeOrigin || W <= 0 || H <= 0 || I.nEdgeStep < W) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! - Wrong parameters.", __FILE__, __LINE__, fn);
    return -2;
  }
  const Edges e{I.pEdgeOrigin, I.nEdgeStep, W, H};
  int &PX = a.bottom ? I.nBorderPos_B_X : I.nBorderPos_T_X;
  int &PY = a.bottom ? I.nBorderPos_B_Y : I.nBorderPos_T_Y;

  CDCBuffer<int> pnMemory;
  if (!pnMemory.Allocate(uint64_t(W) * 3)) return TopBottomOut(fn, -9);
  int *shift = pnMemory.get(), *list = shift + W, *offs = list + W;
  const Tilt tilt(a.s.dTan, a.s.nFixedShift);
  // The shift is zero at the centre column, so o is the line's row there and column x is read in
  // row o + shift[x]. One table serves every row of the scan.
  for (int x = 0; x < W; x++) shift[x] = tilt(int64_t(x) - W / 2);

  // A band one inch wide in the middle of the image, where top hits weigh more: columns 100 to 199
  // for a width of 300 at 100 dpi. An image narrower than an inch uses its full width.
  int c0 = (W - Rnd(R)) >> 1, c1 = c0 + Rnd(R);
  if (a.bottom) {
    c0 = c1 = 0;  // no centre weighting
  } else if (c0 < 0 || c1 > W) {
    c0 = 0;
    c1 = W;
  }
  int x0 = 0, x1 = 0;  // excluded centre band
  if (a.s.nSkipCentre) {
    x0 = std::max(0, W / 2 - a.s.nCentreHalf);
    x1 = std::min(W, W / 2 + a.s.nCentreHalf);
  }
  const int r08 = Trunc(0.8 * R);
  const bool tall = I.nDocPos_Bottom - I.nDocPos_Top > 4 * R;

  bool armed = true;
  if (!a.bottom && a.s.nCheckAbove) {
    History above(a.s.nLookBack);
    // These lines have their centre above the image, so only tilted ones reach into it. If they
    // already carry many edge pixels, the scan starts disarmed and has to see a quiet stretch
    // before it may accept a line.
    for (int o = -r08; o < 0 && armed; o++) {
      int count = 0;
      for (int x = 0; x < W; x++) {
        const int y = o + shift[x];
        if (y >= a.s.nLookBack && y < H && (e.At(x, y) & a.s.edgeMask)) count++;
      }
      above.Push(count);
      if (above.SumLast(a.s.nLookBack) > a.s.nRowHits) armed = false;
    }
  }

  int oFrom, oTo, oStep, yMin;
  if (a.bottom) {
    // The scan for a bottom stops 0.8 inch below the region's top when the region is over 4 inches
    // tall, else 0.8 inch below the image's top. In an image too short for that margin it goes up
    // to row 1.
    int topLimit = tall ? std::max(I.nDocPos_Top + r08, r08) : r08;
    if (topLimit > H - r08) topLimit = 1;
    // Starts below the image, so a tilted line enters it at one end first; columns still outside
    // are skipped in the scan.
    oFrom = Trunc((a.s.dEOPGap + a.s.dGapMargin) * R) + H;
    oTo = topLimit;  // exclusive, moving up
    oStep = -1;
    yMin = topLimit;
  } else {
    // The mirror case for a top: the scan stays 0.8 inch above the region's or the image's bottom,
    // and runs nearly to the last row of a very short image.
    int end = tall ? std::min(I.nDocPos_Bottom, H) - r08 : H - r08;
    if (end < r08) end = H - 1;
    oFrom = -a.s.nScanAbove;
    oTo = end;
    oStep = 1;
    yMin = 0;
  }
  // Centre hits weigh 0.4 extra in fixed point. With a shift of 16, 100 hits of which 50 are in
  // the centre band count as 120.
  const int64_t centreWeight = Rnd(0.4 * double(int64_t(1) << a.s.nFixedShift));
  History hist(2 * a.s.nRowWindow);
  int64_t rawSum = 0;
  int res = 1;
  for (int o = oFrom; oStep > 0 ? o < oTo : o > oTo; o += oStep) {
    int rawHits = 0, centreHits = 0, nList = 0, back = 0;
    int64_t compSum = 0;
    for (int x = 0; x < W; x++) {
      if (x >= x0 && x < x1) continue;
      const int y = o + shift[x];
      if (y < yMin || y >= H) continue;
      // The look-back is cut at the image border, so the rows read below stay inside the plane.
      const int n = a.bottom ? std::min(a.s.nLookBack, H - y) : std::min(y + 1, a.s.nLookBack);
      if (e.At(x, y) & a.s.edgeMask) {
        rawHits++;
        if (x >= c0 && x < c1) centreHits++;
      }
      bool listed = false;
      for (int k = 0; k < n && !listed; k++) listed = (e.At(x, a.bottom ? y + k : y - k) & a.s.edgeMask) != 0;
      if (!listed) continue;
      list[nList++] = x;
      // As in the side scan, a look-back that touches the border strip adds this column's
      // rotated-border count, and back moves the final row out to the window's far end.
      const bool reach = a.bottom ? y + n - 1 >= H - a.s.nCompReach : y + 1 - n < a.s.nCompReach;
      if (reach && a.s.pnCompBorder && a.s.pnCompBorder[x] > 0) {
        compSum += a.s.pnCompBorder[x];
        back = a.bottom ? 1 - n : n - 1;
      }
    }
    const int count =
        rawHits + int((int64_t(centreHits) * centreWeight + (int64_t(1) << (a.s.nFixedShift - 1))) >> a.s.nFixedShift);
    if (hist.Full()) rawSum -= hist.Oldest();
    hist.Push(count);
    rawSum += rawHits;
    const int64_t windowSum = compSum + hist.SumLast(a.s.nLookBack);
    // Two ways to accept a line: enough weighted hits and border evidence in the short look-back,
    // or many hits spread over the longer history. The second needs the correction below.
    if (armed && (windowSum > a.s.nMinHits || rawSum > a.s.nRawHits)) {
      int centre = W / 2;
      // The hits may lie in earlier rows with no column listed now; the centre column then stands
      // in, so the list is never empty below.
      if (nList == 0) {
        list[0] = centre;
        nList = 1;
      }
      if (windowSum > a.s.nMinHits && !a.s.nDoKeepShadow) {
        for (int k = 0; k < nList; k++) offs[k] = shift[list[k]];
        const CdcLumPlane plane{I.pSmpImageLum, W, H, I.nSmpStep};
        const CdcShadowEdge edge{
            .nDir = a.bottom ? -1 : 1, .nEdge = o, .nLines = nList, .pnLines = list, .pnOffsets = offs};
        const CdcShadowRead read{.nUseLines = a.s.nShadowColumns,
                                 .nWindow = a.s.nLookBack,
                                 .nProfileLength = a.s.nProfileLength,
                                 .nProfileLead = a.s.nProfileLead,
                                 .walk = a.s.walk};
        const int sr = cdcDetectShadowTB(&a.shadow[side], &plane, &edge, &read);
        // Unlike the side cropping, a failed shadow search leaves before the point is written,
        // with found still 0.
        if (sr < 1) return TopBottomOut(fn, sr);
      }
      // The bottom takes the middle one of the listed columns; the top takes the listed column
      // nearest to the image centre.
      int px = list[nList / 2];
      if (!a.bottom)
        for (int k = 0; k < nList; k++)
          if (std::abs(list[k] - centre) < std::abs(px - centre)) px = list[k];
      // The line's shift at column px. For a width of 300, px 200 and dTan 0.05 it is 0.5 + 2.5 =
      // 3 rows.
      const int lean = Trunc(0.5 - (W / 2 - px) * a.s.dTan);
      // When only the longer history passed, the scan has gone beyond the real edge, so the row is
      // set back towards the strongest earlier count.
      const int k = windowSum <= a.s.nMinHits ? hist.Correction(a.s.nRowHits, a.s.nRowWindow) : 0;
      PX = px;
      PY = a.bottom ? std::min(H - 1, o + a.s.nOffset - back + lean + k)
                    : std::max(0, o + lean - a.s.nOffset - back - k);
      a.found[side] = 1;
      // Tracking compares the corners with the left and right points and their found entries, so
      // the side croppings must have run before.
      if (corners.nTrackCorners) res = TrackCorners(a, corners, e, shift, o, yMin, x0, x1);
      break;
    }
    // The stretch above has gone quiet. The history is emptied so that its old counts cannot help
    // to accept the next line.
    if (!armed && windowSum <= a.s.nRowHits) {
      hist.Clear();
      rawSum = 0;
      armed = true;
    }
  }
  // The top point in the record must already be set when the bottom is cropped.
  if (a.bottom && a.found[3]) {
    // A bottom within 0.8 inch of the top point is no bottom.
    const int64_t dx = int64_t(PX) - I.nBorderPos_T_X, dy = int64_t(PY) - I.nBorderPos_T_Y;
    if (dx * dx + dy * dy <= int64_t(r08) * r08) a.found[3] = 0;
  }
  if (!a.found[side]) {
    a.shadow[side] = 0;
    PX = (I.nDocPos_Left + I.nDocPos_Right) / 2;
    PY = a.bottom ? I.nDocPos_Bottom : I.nDocPos_Top;
    // The region's top may lie inside the kept lines; the point then moves down to their end.
    if (!a.bottom && I.nHasKeptLines && I.nKeptLines > I.nDocPos_Top) PY = I.nKeptLines;
  }
  CDCLOG(CDC_LOG_MEMORY, "[%s:%d] %s In: Free memory-pnMemory=%p", __FILE__, __LINE__, fn, (void *)pnMemory.get());
  return TopBottomOut(fn, res);
}

}  // namespace

extern "C" {

int cdcCroppingTop(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, const CdcEdgeSearch *pSearch,
                   const CdcCornerSearch *pCorners) {
  if (!pSearch || !pCorners) return NoRecord(__func__);
  return CropTB(TBArgs{.bottom = false, .I = pCDCInfo, .found = pnFound, .shadow = pnShadow, .s = *pSearch}, *pCorners,
                __func__);
}

int cdcCroppingBottom(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, const CdcEdgeSearch *pSearch,
                      const CdcCornerSearch *pCorners) {
  if (!pSearch || !pCorners) return NoRecord(__func__);
  return CropTB(TBArgs{.bottom = true, .I = pCDCInfo, .found = pnFound, .shadow = pnShadow, .s = *pSearch}, *pCorners,
                __func__);
}

// Moves the side lines out to the ends of the bottom edge, or sets sides not yet found. The tilt
// turns about the stored bottom point, so the bottom must be cropped first. found uses entries 1
// and 2 for left and right.
int cdcDetectBottomCorner(uint8_t edgeMask, CDCInfo *pCDCInfo, int *pnFound, const uint8_t *pEdgeOrigin, int nWidth,
                          int nHeight, int nEdgeStep, const CdcBottomCornerRule *pRule) {
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s In", __FILE__, __LINE__, __func__);
  if (!pRule || !pCDCInfo || !pnFound || !pEdgeOrigin || nWidth <= 0 || nHeight <= 0 || nEdgeStep < nWidth ||
      pRule->fixedShift < 1 || pRule->fixedShift > 24 || pRule->band < 0) {
    CDCLOG(CDC_LOG_ERROR, "[%s:%d] %s Error!! - Wrong parameters.", __FILE__, __LINE__, __func__);
    return -2;
  }
  CDCInfo &I = *pCDCInfo;
  const Edges e{pEdgeOrigin, nEdgeStep, nWidth, nHeight};
  CDCBuffer<int> pnPosShiftB;
  if (!pnPosShiftB.Allocate(uint64_t(nWidth))) return -9;
  const Tilt tilt(pRule->tan, pRule->fixedShift);
  for (int x = 0; x < nWidth; x++) pnPosShiftB[x] = tilt(int64_t(x) - I.nBorderPos_B_X);

  int leftCol = -1, leftRow = 0, rightCol = -1, rightRow = 0;
  int runStart = -1, runRow = 0, lastHit = 0;
  const auto endRun = [&](int endCol) {  // run runStart .. endCol - 1
    if (runStart < 0) return;
    // The same corner rule as in TrackCorners: left from the first long run, right from the last.
    if (endCol - runStart > pRule->minRun) {
      if (leftCol < 0) {
        leftCol = runStart;
        leftRow = runRow;
      }
      if (endCol >= nWidth) {
        rightCol = endCol - 1;
        rightRow = lastHit;
      } else {
        rightCol = endCol;
        rightRow = I.nBorderPos_B_Y + pnPosShiftB[endCol];
      }
    }
    runStart = -1;
  };
  for (int x = 0; x < nWidth; x++) {
    // Widened before the band is applied, so rows far outside the image are skipped by the range
    // check instead of overflowing.
    const int64_t base = int64_t(I.nBorderPos_B_Y) + pnPosShiftB[x];
    int hit = -1;
    // The band is searched from the top and the first edge row is taken. A band of 3 covers base -
    // 3 to base + 2, and a band of 0 finds nothing.
    for (int64_t y = base - pRule->band; y < base + pRule->band && hit < 0; y++)
      if (y >= 0 && y < nHeight && (e.At(x, int(y)) & edgeMask)) hit = int(y);
    if (hit < 0) {
      endRun(x);
      continue;
    }
    if (runStart < 0) {
      runStart = x;
      runRow = hit;
    }
    lastHit = hit;
  }
  // Closes a run that reaches the last column.
  endRun(nWidth);
  if (leftCol >= 0) {
    // The left line's column at the corner's row, so both are compared in the same row.
    const int lineX = I.nBorderPos_L_X - Rnd((leftRow - I.nBorderPos_L_Y) * pRule->tan);
    if (leftCol < lineX || !pnFound[1]) {
      // Moved back along the tilt to the side point's own row, which stays unchanged even for a
      // side that was not found.
      I.nBorderPos_L_X = leftCol - Rnd((I.nBorderPos_L_Y - leftRow) * pRule->tan);
      pnFound[1] = 1;
    }
    // rightCol is set whenever leftCol is, because each accepted run writes it.
    const int lineR = I.nBorderPos_R_X - Rnd((rightRow - I.nBorderPos_R_Y) * pRule->tan);
    if (rightCol > lineR || !pnFound[2]) {
      I.nBorderPos_R_X = rightCol - Rnd((I.nBorderPos_R_Y - rightRow) * pRule->tan);
      pnFound[2] = 1;
    }
  }
  CDCLOG(CDC_LOG_MEMORY, "[%s:%d] %s In: Free memory-pnPosShiftB=%p", __FILE__, __LINE__, __func__,
         (void *)pnPosShiftB.get());
  CDCLOG(CDC_LOG_LIBRARY, "[%s:%d] %s MsgOut: %d", __FILE__, __LINE__, __func__, 1);
  return 1;
}
}
