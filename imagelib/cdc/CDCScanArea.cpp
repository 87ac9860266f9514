// Scan-area detection of page mode: a run of uniform background rows (or
// columns) at one end of a strip is not part of the scanned area.
#include <algorithm>
#include <climits>

#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"

namespace {

// A difference equal to the tolerance already fails in both uses, so the widest accepted stray is
// 2, 4 or 5 levels for a dark, middle or bright value.
int Tolerance(int v) { return v < 96 ? 3 : (v <= 159 ? 5 : 6); }

// Byte positions of the samples compared: gray, or R, G, B by channel order.
int SamplePositions(int nChannels, int nChannelSeq, int pos[3]) {
  if (nChannels == 1) {
    pos[0] = 0;
    return 1;
  }
  static const int kPos[6][3] = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {2, 1, 0}, {1, 2, 3}};
  // The index is not checked here: BadFormat must have held nChannelSeq to 0..5 first.
  for (int i = 0; i < 3; i++) pos[i] = kPos[nChannelSeq][i];
  return 3;
}

struct Reference {
  int n = 0;                 // samples compared, a count
  int pos[3] = {0, 0, 0};    // their offsets in a pixel
  int value[3] = {0, 0, 0};  // reference levels
  int tol[3] = {0, 0, 0};    // tolerance of each, levels

  void Set(const uint8_t *px) {
    for (int k = 0; k < n; k++) {
      value[k] = px[pos[k]];
      tol[k] = Tolerance(value[k]);
    }
  }
  // Needs n, pos and the levels filled in. One sample at its tolerance rejects the pixel: a
  // reference of 100 has tolerance 5, so 96 to 104 match and 105 does not.
  bool Matches(const uint8_t *px) const {
    for (int k = 0; k < n; k++)
      if (std::abs(int(px[pos[k]]) - value[k]) >= tol[k]) return false;
    return true;
  }
};

bool BadFormat(int nDepth, int nChannels, int nChannelSeq) {
  return nDepth != 8 || (nChannels != 1 && nChannels != 3 && nChannels != 4) || nChannelSeq < 0 || nChannelSeq > 5;
}

}  // namespace

// Looks for background at the end away from the start side, judged against the middle pixel of the
// last row. The result is a row position from the top: the rows kept when starting at the top, the
// index where the kept part begins when starting at the bottom. So nHeight, or 0 from the bottom,
// means nothing is cut.
extern "C" int cdcDetectScanAreaVertical(uint8_t **rows, int nDepth, int nChannels, int nChannelSeq, int nWidth,
                                         int nHeight, int nFromBottom, int nCheckFirstLine, int nMinHeight,
                                         int *ScanHeight) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  int result = CDC_OK;
  if (nWidth < 1 || !rows || nHeight < 1) {
    CDCLOG(CDC_LOG_ERROR, "Too small document.");
    result = CDC_NOT_PROCESSED;
  } else if (BadFormat(nDepth, nChannels, nChannelSeq)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    result = CDC_ERR_FORMAT;
  }
  if (result != CDC_OK) {
    if (ScanHeight) *ScanHeight = nFromBottom ? 0 : nHeight;
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", result);
    return result;
  }
  if (!ScanHeight) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  // Row i counted from the start side.
  auto row = [&](int i) -> const uint8_t * { return rows[nFromBottom ? nHeight - 1 - i : i]; };
  Reference ref;
  ref.n = SamplePositions(nChannels, nChannelSeq, ref.pos);
  const size_t bpp = size_t(nChannels);
  auto uniform = [&](int i) {
    const uint8_t *r = row(i);
    for (int x = 0; x < nWidth; x++)
      if (!ref.Matches(r + size_t(x) * bpp)) return false;
    return true;
  };

  int e = -1;
  // A first row within tolerance of its own mean in every sample keeps the strip whole and skips
  // the search; otherwise e stays -1.
  if (nCheckFirstLine) {
    const uint8_t *r0 = row(0);
    bool flat = true;
    for (int k = 0; k < ref.n && flat; k++) {
      int64_t sum = 0;
      for (int x = 0; x < nWidth; x++) sum += r0[size_t(x) * bpp + size_t(ref.pos[k])];
      const int mean = int((sum + nWidth / 2) / nWidth);
      int dev = 0;
      for (int x = 0; x < nWidth; x++) dev = std::max(dev, std::abs(int(r0[size_t(x) * bpp + size_t(ref.pos[k])]) - mean));
      flat = dev < Tolerance(mean);
    }
    if (flat) e = nHeight;
  }
  if (e < 0) {
    const int last = nHeight - 1;
    const size_t mid = size_t(nWidth / 2) * bpp;
    ref.Set(row(last) + mid);
    int low = last;
    while (low > 0 && ref.Matches(row(low) + mid)) low--;
    if (!uniform(last)) {
      e = nHeight;
    } else {
      // Bisects for the first uniform row, assuming that rows stay uniform from there to the end.
      // hi is known to be uniform; lo starts where the middle column stopped matching. With low
      // 40, last 99 and background from row 60, m runs 69, 54, 61, 57, 59, 60 and hi ends at 60.
      int lo = low, hi = last;
      while (hi - lo > 1) {
        const int m = lo + (hi - lo) / 2;
        if (uniform(m))
          hi = m;
        else
          lo = m;
      }
      e = hi;
    }
  }
  // One row before the background is given up as well, so 60 becomes 59.
  if (e > 0 && e < nHeight) e--;
  // A wholly uniform strip arrives here with e at 0 and is kept whole, as is one that would keep
  // nMinHeight rows or fewer.
  if (e > nHeight || e < 1 || e <= nMinHeight) e = nHeight;
  *ScanHeight = nFromBottom ? nHeight - e : e;
  CDCLOG(CDC_LOG_DETAIL, "Out: ScanHeight=%d", *ScanHeight);
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

// Reports the width of the background margin on the chosen side, not the width that remains; 0
// stands for no margin and is also stored when the input is rejected.
extern "C" int cdcDetectScanAreaHorizontal(uint8_t **rows, int nDepth, int nChannels, int nChannelSeq, int nWidth,
                                           int nHeight, int nFromRight, int nMinWidth, int *ScanWidth) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  int result = CDC_OK;
  if (nWidth < 1 || !rows || nHeight < 1) {
    CDCLOG(CDC_LOG_ERROR, "Too small document.");
    result = CDC_NOT_PROCESSED;
  } else if (BadFormat(nDepth, nChannels, nChannelSeq)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    result = CDC_ERR_FORMAT;
  }
  if (result != CDC_OK) {
    if (ScanWidth) *ScanWidth = 0;
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", result);
    return result;
  }
  if (!ScanWidth) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  const size_t bpp = size_t(nChannels);
  auto col = [&](int i) { return size_t(nFromRight ? nWidth - 1 - i : i) * bpp; };
  Reference ref;
  ref.n = SamplePositions(nChannels, nChannelSeq, ref.pos);
  // Reference: the mean of the reference column.
  for (int k = 0; k < ref.n; k++) {
    int64_t sum = 0;
    for (int y = 0; y < nHeight; y++) sum += rows[y][col(0) + size_t(ref.pos[k])];
    ref.value[k] = int((sum + nHeight / 2) / nHeight);
    ref.tol[k] = Tolerance(ref.value[k]);
  }
  // Gives the shortest run of matching pixels, from the start side, over rows y0 to y1 - 1. An
  // empty range gives INT_MAX, as the first half of a one-row strip does, and the minimum taken
  // below then ignores it.
  auto firstDiff = [&](int y0, int y1) {
    int best = INT_MAX;
    for (int y = y0; y < y1; y++) {
      int i = 0;
      while (i < nWidth && ref.Matches(rows[y] + col(i))) i++;
      best = std::min(best, i);
    }
    return best;
  };
  int a = INT_MAX, b = INT_MAX;
  const int half = nHeight / 2;
#pragma omp parallel sections if (int64_t(nWidth) * nHeight >= kCDCParallelWork)
  {
#pragma omp section
    a = firstDiff(0, half);
#pragma omp section
    b = firstDiff(half, nHeight);
  }
  int k = std::min(a, b);
  // Column k is the first where some row differs, and it is counted into the margin: k = 20 gives
  // 21.
  int w = k + (k > 0 ? 1 : 0);
  // A uniform strip has k = nWidth, so w passes nWidth and falls back to 0.
  if (w >= nWidth || nWidth - w <= nMinWidth) w = 0;
  *ScanWidth = w;
  CDCLOG(CDC_LOG_DETAIL, "Out: ScanWidth=%d", w);
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}
