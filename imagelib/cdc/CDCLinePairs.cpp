// Line-pair backgrounds (recognition, per-column line, strip-by-strip
// re-measurement) and the background rows cut from the top of a strip.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCEdges.h"
#include "core/PMTeam.h"
#include "core/PMWorkers.h"
#include "core/PMLuma.h"

namespace {

// Rounds 0.04 of the resolution to whole rows, the shortest background the functions here accept:
// 12 rows at 300, 8 at 200.
int MinBackgroundLines(int yRes) { return int(0.04 * yRes + 0.5); }
// Rows that cdcGetBackground gives up above a detected change, so that the start of a gradual
// transition stays out of the background.
int BackgroundRemoveLines(int yRes) { return yRes < 300 ? 3 : 6; }

bool Supported(int depth, int channels, int seq) {
  return depth == 8 && (channels == 1 || channels == 3 || channels == 4) && seq >= 0 && seq <= 5;
}

// Sample positions of R, G, B in a pixel.
struct Px {
  int r = 0, g = 0, b = 0, n = 1;  // offsets of R, G, B; samples a pixel
  // Gray returns before the sequence lookup and leaves the offsets at 0. For colour a failed
  // lookup returns false with the offsets unset, so the pixel methods may be used only after true.
  bool Init(int channels, int seq) {
    n = channels;
    if (channels == 1) return true;
    int off[4];
    if (cdcGetRGBChannelSequence(channels, seq, off) != CDC_OK) return false;
    r = off[0];
    g = off[1];
    b = off[2];
    return true;
  }
  // Y8 = (77 R + 150 G + 29 B + 128) >> 8; gray: the sample.
  int Y8(const uint8_t *p) const { return n == 1 ? p[0] : kLumaFixed8.Round(p[r], p[g], p[b]); }
  // Y8 without the rounding term. cdcGetBackground uses it for its block means and its black test,
  // so its levels can lie one below those of the functions that use Y8.
  int Y8t(const uint8_t *p) const { return n == 1 ? p[0] : kLumaFixed8.Trunc(p[r], p[g], p[b]); }
  // Weights 1, 2, 1 without a division: a colour result runs up to 1020, a gray one only to 255.
  // Callers must scale colour differences back by 4 before comparing them with 8-bit limits.
  int Y4(const uint8_t *p) const { return n == 1 ? p[0] : p[r] + 2 * p[g] + p[b]; }
};

int LinePairsOut(int r) {
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
  return r;
}

}  // namespace

extern "C" {

// Averages rows firstRow to firstRow + rowCount - 1 into one luminance per column. The sums are
// added to what line already holds, so the caller must zero it first, as cdcCompensateLinePairsBg
// does.
int cdcGetLinePairsBackground(int *line, uint8_t *const *rows, const CdcScanView *view, int firstRow, int rowCount) {
  const CdcStripLayout &at = view->layout;
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!Supported(at.bits, at.bytesPerPixel, at.channelSeq)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Unsopported mode.");
    return LinePairsOut(CDC_ERR_FORMAT);
  }
  // A yResolution of at least 50 makes MinBackgroundLines at least 2, which keeps the divisor n
  // below from being zero.
  if (at.width < 1 || !line || at.height < 1 || !rows || view->yResolution < 50 ||
      int64_t(at.stride) < int64_t(at.bytesPerPixel) * at.width) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return LinePairsOut(CDC_ERR_PARAM);
  }
  Px px;
  if (!px.Init(at.bytesPerPixel, at.channelSeq)) return LinePairsOut(CDC_ERR_PARAM);
  // Added in 64 bits so that a large rowCount cannot overflow; rows past the image height are cut
  // off. A firstRow beyond the height gives a negative count and is refused by the next test.
  const int64_t end = std::min<int64_t>(at.height, int64_t(firstRow) + rowCount);
  if (firstRow < 0 || end - firstRow < MinBackgroundLines(view->yResolution)) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! No background.");
    return LinePairsOut(CDC_NO_BACKGROUND);
  }
  const int n = int(end - firstRow);
  for (int64_t y = firstRow; y < end; y++) {
    const uint8_t *row = rows[y];
    for (int j = 0; j < at.width; j++) line[j] += px.Y8(row + int64_t(j) * at.bytesPerPixel);
  }
  // Rounded mean: with 12 rows and a sum of 2405, (2405 + 6) / 12 gives 200.
  for (int j = 0; j < at.width; j++) line[j] = std::clamp((line[j] + n / 2) / n, 0, 255);
  return LinePairsOut(CDC_OK);
}

// Recognises vertical line patterns: neighbouring columns differ strongly while a column hardly
// changes from row to row. The mean step to the left neighbour and to the row above is taken per
// column, then the columns passing each limit are counted. *IsLinePair is 0 on failures too,
// provided the pointer is given.
int cdcIsLinePairsBGImage(uint8_t *const *rows, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nHeight,
                          int stride, int /*XResolution*/, int YResolution, int *IsLinePair) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (IsLinePair) *IsLinePair = 0;
  if (!Supported(nDepth, nChannels, nChannelSeq)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Unsopported mode.");
    return LinePairsOut(CDC_ERR_FORMAT);
  }
  if (nWidth < 2 || !rows || !IsLinePair || int64_t(stride) < int64_t(nChannels) * nWidth) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return LinePairsOut(CDC_ERR_PARAM);
  }
  // The floor of 2 holds at low resolutions as well: the vertical means divide by nHeight - 1,
  // which would be zero for a single row.
  if (nHeight < std::max(2, MinBackgroundLines(YResolution))) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! No background.");
    return LinePairsOut(CDC_NO_BACKGROUND);
  }
  Px px;
  if (!px.Init(nChannels, nChannelSeq)) return LinePairsOut(CDC_ERR_PARAM);
  CDCBuffer<int> mem;
  if (!mem.Allocate(2 * uint64_t(nWidth))) return LinePairsOut(CDC_ERR_MEMORY);
  // hc sums the horizontal steps and vc the vertical ones. Both are only added to, so the code
  // relies on the buffer starting at zero.
  int *hc = mem.get(), *vc = mem.get() + nWidth;
  const bool colour = nChannels != 1;
  // Brings colour differences, measured on Y4's fourfold scale, back to 8-bit steps so that the
  // limits 11 and 13 serve gray and colour alike.
  auto change = [&](int d) { return colour ? std::abs(d >> 2) : std::abs(d); };
  for (int y = 0; y < nHeight; y++) {
    const uint8_t *row = rows[y];
    const uint8_t *up = y > 0 ? rows[y - 1] : nullptr;
    int prev = px.Y4(row);
    if (up) vc[0] += change(prev - px.Y4(up));
    // Starts at 1 because column 0 has no left neighbour: its hc stays 0 and it never counts as a
    // line edge.
    for (int j = 1; j < nWidth; j++) {
      const int v = px.Y4(row + int64_t(j) * nChannels);
      hc[j] += change(v - prev);
      if (up) vc[j] += change(v - px.Y4(up + int64_t(j) * nChannels));
      prev = v;
    }
  }
  int a = 0, b = 0;
  for (int j = 0; j < nWidth; j++) {
    const int h = (hc[j] + nHeight / 2) / nHeight;
    const int v = (vc[j] + nHeight / 2) / (nHeight - 1);
    a += v < 11;
    b += h > 13;
  }
  *IsLinePair = a >= int(0.9 * nWidth + 0.5) && b >= int(0.4 * nWidth + 0.5);
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnLineMem=%p", (void *)mem.get());
  return LinePairsOut(CDC_OK);
}

// Looks for a band of rows that is steady from row to row but differs from the stored line, and
// measures the background again there. Without such a band output is a copy of stored. The
// refusals before the memcpy leave output untouched.
int cdcCompensateLinePairsBg(const int *stored, int *output, uint8_t *const *rows, const CdcScanView *view, int maxRows,
                             int tolerance) {
  const CdcStripLayout &at = view->layout;
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!output || !stored || at.height < maxRows) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! No background.");
    return LinePairsOut(CDC_NO_BACKGROUND);
  }
  if (!rows || (at.bytesPerPixel != 1 && at.bytesPerPixel != 3 && at.bytesPerPixel != 4) || at.width < 1 ||
      at.bits != 8 || view->xResolution < 50 || view->yResolution < 50 ||
      int64_t(at.stride) < int64_t(at.bytesPerPixel) * at.width) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return LinePairsOut(CDC_ERR_PARAM);
  }
  Px px;
  if (!px.Init(at.bytesPerPixel, at.channelSeq)) return LinePairsOut(CDC_ERR_PARAM);
  std::memcpy(output, stored, size_t(at.width) * sizeof(int));
  // At yResolution 300 the window w and the wanted band are both 60 rows, the shortest band
  // accepted when movement stops the search is 42, and colour skips 18 rows.
  const int w = int(0.2 * view->yResolution), need = int(0.2 * view->yResolution + 0.5);
  const int minBand = int(0.14 * view->yResolution + 0.5), startSum = int(0.1 * at.width + 0.5);
  const int movingLimit = int(0.4 * view->xResolution + 0.5), colourSkip = int(0.06 * view->yResolution + 0.5);
  CDCBuffer<int> mem;
  if (!mem.Allocate(uint64_t(at.width) + uint64_t(w) + uint64_t(at.height))) return LinePairsOut(CDC_ERR_MEMORY);
  // Per column, the number of row pairs that differed by tolerance or more; relies on zeroed
  // memory like the window below.
  int *mover = mem.get();
  int *pairs = mem.get() + at.width + w;  // pairs[i - w] reads a zero before the first pair
  int moving = 0, sum = 0, bandStart = 0, counter = 0, n = 0;
  bool started = false, done = false;
  for (int i = 0; i + 1 < at.height && !done; i++) {
    const uint8_t *a = rows[i], *b = rows[i + 1];
    int count = 0;
    for (int j = 0; j < at.width; j++) {
      // After three changes a column is left out for good, so image content or noise in it no
      // longer adds to the count.
      if (mover[j] >= 3) continue;
      const int va = px.Y8(a + int64_t(j) * at.bytesPerPixel), vb = px.Y8(b + int64_t(j) * at.bytesPerPixel);
      if (std::abs(vb - va) < tolerance) {
        // Counts a column only if it is steady between the two rows and its level is off the
        // stored one by at least tolerance.
        if (std::abs(stored[j] - va) >= tolerance) count++;
      } else {
        // moving counts columns that have changed at least once, so a column adds to it only on
        // its first change.
        if (mover[j] == 0) moving++;
        mover[j]++;
      }
    }
    pairs[i] = count;
    // Enough columns have changed, 120 at xResolution 300, to end the search. A band found so far
    // is used only if it has reached minBand; otherwise the stored line stays.
    if (moving >= movingLimit) {
      n = started && counter >= minBand ? counter : 0;
      done = true;
      break;
    }
    if (!started) {
      // Sliding sum over the last w pairs: the new count enters and the one from w pairs ago
      // leaves. The band starts once the sum reaches a tenth of the width, for example 200 for
      // 2000 columns.
      sum += pairs[i] - pairs[i - w];
      if (sum >= startSum) {
        started = true;
        bandStart = at.bytesPerPixel == 1 ? i : i + colourSkip;
        // counter is the number of rows from bandStart to the lower row of this pair. Gray starts
        // with rows i and i + 1, so 2; colour at 300 starts 18 rows later, so -16, and reaches 60
        // only when 60 rows lie behind the skip.
        counter = at.bytesPerPixel == 1 ? 2 : 2 - colourSkip;
      }
    } else {
      counter++;
    }
    if (started && counter >= need) {
      n = counter;
      done = true;
    }
  }
  // The rows ran out before the band was full. In colour the counter may still be zero or negative
  // here, which the n > 0 test turns into keeping the stored line.
  if (!done && started) n = counter;
  int r = CDC_OK;
  if (n > 0) {
    // The measuring function adds to its line, so the copied stored values must be cleared first.
    std::memset(output, 0, size_t(at.width) * sizeof(int));
    r = cdcGetLinePairsBackground(output, rows, view, bandStart, std::min(maxRows, n));
    // A band too short to measure, say 5 rows at 300 where 12 are needed, puts the stored line
    // back, but the error code is still returned.
    if (r != CDC_OK) std::memcpy(output, stored, size_t(at.width) * sizeof(int));
  }
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnLineMem=%p", (void *)mem.get());
  return LinePairsOut(r);
}

// Copies the uniform rows at the top of src to dst. For each column it finds how far down the
// colour stays constant, takes the smallest depth over the usable columns, and repairs columns
// that end far earlier than their neighbours. dst needs room for the larger of nBgMemHeight and
// minLines rows.
int cdcGetBackground(const uint8_t *src, uint8_t *dst, const CdcScanView *view, int nBgMemHeight, int dstStride,
                     int lumDiff, int chrDiff, int *pnBgHeight, int *pnIsBlackDoc) {
  const CdcStripLayout &at = view->layout;
  CDCLOG(CDC_LOG_DETAIL, "In");
  const int minLines = MinBackgroundLines(view->yResolution), remove = BackgroundRemoveLines(view->yResolution);
  constexpr int kMaxCount = 4;  // rows between the blocks compared, at 300 dpi and above
  // Blocks of a column's rows i to i + count are live at once, so the ring of
  // them holds more than the count.
  constexpr int kRing = 8;
  static_assert(kRing > kMaxCount, "the block ring must hold rows i to i + count");
  const int count = view->yResolution < 300 ? 2 : kMaxCount, radius = view->xResolution < 300 ? 2 : 4;
  if (pnBgHeight) *pnBgHeight = 0;
  if (pnIsBlackDoc) *pnIsBlackDoc = 0;
  if (nBgMemHeight < minLines) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! - Set nBgMemHeight with MinBackgroundLines. Original nBgMemHeight=%d",
           nBgMemHeight);
    nBgMemHeight = minLines;
  }
  int M = nBgMemHeight;
  // Keeps the discarded rows inside the image. M may fall below minLines here, which the parameter
  // test further down refuses.
  if (at.height - remove < nBgMemHeight) {
    M = at.height - remove;
    CDCLOG(CDC_LOG_ERROR,
           "Warning!! - nBgMemHeight > nHeight - BackgroundRemoveLines, limit the nBgMemHeight value. Original=%d, "
           "new=%d",
           nBgMemHeight, M);
  }
  if (!pnBgHeight) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arugments.");
    return LinePairsOut(CDC_ERR_PARAM);
  }
  // Stays 0 on each refused path, including a failed allocation, and so leads to the common
  // no-background exit.
  int r = 0;
  Px px;
  if (!Supported(at.bits, at.bytesPerPixel, at.channelSeq) || !px.Init(at.bytesPerPixel, at.channelSeq)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Unsopported mode.");
  } else if (!src || !dst || at.width < 1 || int64_t(at.stride) < int64_t(at.bytesPerPixel) * at.width ||
             dstStride < 1 || M < minLines) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! No background.");
  } else {
    CDCBuffer<uint8_t> roi;
    CDCBuffer<int> posY, posAvgY;
    if (roi.Allocate(uint64_t(at.width)) && posY.Allocate(uint64_t(at.width)) && posAvgY.Allocate(uint64_t(at.width))) {
      std::memset(roi.get(), 255, size_t(at.width));
      // The lower block ends at row i + 2 * count - 1, so this bound keeps its reads inside the
      // image. The extra remove rows let a change be seen up to the depth M that is wanted.
      const int L = std::min(M + remove, at.height - 2 * count);
      const int lumLimit = lumDiff + 12, chrLimit = chrDiff + 6;
      auto row = [&](int y) { return src + int64_t(y) * at.stride; };
      // Block means (lum, Cb, Cr) of count rows from row i in column x.
      auto block = [&](int x, int i, int out[3]) {
        int s = 0, cb = 0, cr = 0;
        const int64_t o = int64_t(x) * at.bytesPerPixel;
        for (int k = 0; k < count; k++) s += px.Y8t(row(i + k) + o);
        const int m = (s + count / 2) / count;
        out[0] = m;
        if (at.bytesPerPixel == 1) return;
        for (int k = 0; k < count; k++) {
          const uint8_t *p = row(i + k) + o;
          // Chroma around 128 in 1/256 steps: a blue 16 above the mean luminance gives (32768 +
          // 2304) >> 8 = 137. Values are not clamped, as they are only compared with each other.
          cb += (32768 + 144 * (p[px.b] - m)) >> 8;
          cr += (32768 + 183 * (p[px.r] - m)) >> 8;
        }
        out[1] = (cb + count / 2) / count;
        out[2] = (cr + count / 2) / count;
      };
      int *py = posY.get();
      // The index called row is a column number. Columns run in parallel without locking because
      // the ring is local and a column writes only its own py entry.
      pmParallelFor(at.width, pmMembers(int64_t(at.width) * L * count), 16, [&](int64_t row) {
        const int x = int(row);
        // A column in which no change is found counts as background over the full M rows.
        py[x] = M;
        // Row i's block was row i - count's lower block: each is made once.
        int ring[kRing][3];
        for (int i = 0; i < L; i++) {
          int *a = ring[i % kRing], *b = ring[(i + count) % kRing];
          if (i < count) block(x, i, a);
          block(x, i + count, b);
          const bool differ =
              std::abs(a[0] - b[0]) > lumLimit ||
              (at.bytesPerPixel != 1 && (std::abs(a[1] - b[1]) > chrLimit || std::abs(a[2] - b[2]) > chrLimit));
          if (differ) {
            // Backs off from the change: found at i = 30 with 6 rows to remove, the column's depth
            // is 24.
            py[x] = std::max(0, i - remove);
            break;
          }
        }
      });
      for (int x = 0; x < at.width; x++) {
        int64_t s = 0;
        int n = 0;
        // Mean depth of the neighbours without the column itself, so that a single short column
        // stands out; at the edges only those that exist count.
        for (int k = x - radius; k <= x + radius; k++)
          if (k != x && k >= 0 && k < at.width) {
            s += py[k];
            n++;
          }
        posAvgY[x] = n ? int(s / n) : py[x];
      }
      const int avgLimit = int(0.1 * view->yResolution + 0.5);
      int h = 0, excluded = 0;
      bool begun = false;
      for (int x = 0; x < at.width; x++) {
        // Excludes a column that is short by itself: at 300, a depth of 2 among neighbours
        // averaging 60 is out (2 < 12, 58 > 30). A wide short area has short neighbours too and
        // stays in.
        const bool out = py[x] < minLines && posAvgY[x] - py[x] > avgLimit;
        if (out) {
          roi[x] = 0;
          excluded++;
          continue;
        }
        // Short columns at the left are passed over until one reaches minLines. From then on a
        // short column that is not excluded lowers the common depth h.
        if (!begun) {
          if (py[x] >= minLines) {
            begun = true;
            h = py[x];
          }
        } else {
          h = std::min(h, py[x]);
        }
      }
      // Too shallow (under 6 rows at 300, 12 at 600) or over 30% of the columns excluded: nothing
      // is copied. If some depth was found, a mean luminance below 64 over those rows reports a
      // black document.
      if (h < std::max(6, int(0.02 * view->yResolution + 0.5)) || excluded > int(0.3 * at.width + 0.5)) {
        if (h > 0 && pnIsBlackDoc) {
          int64_t s = 0;
          for (int y = 0; y < h && y < at.height; y++)
            for (int x = 0; x < at.width; x++) s += px.Y8t(row(y) + int64_t(x) * at.bytesPerPixel);
          const int64_t n = int64_t(std::min(h, at.height)) * at.width;
          *pnIsBlackDoc = n > 0 && (s + n / 2) / n < 64;
        }
        CDCLOG(CDC_LOG_ERROR, "Warning!! No background.");
      } else {
        r = std::min(M, h);
        const int64_t bytes =
            std::min<int64_t>({int64_t(at.bytesPerPixel) * at.width, std::abs(int64_t(at.stride)), dstStride});
        for (int y = 0; y < r; y++) std::memcpy(dst + int64_t(y) * dstStride, row(y), size_t(bytes));
        if (r < minLines) {
          for (int k = 0; r + k < minLines; k++) {
            // Fills up to minLines by mirroring: with 6 good rows and 12 needed, row 6 copies row
            // 5, row 7 row 4, down to row 11 from row 0.
            const int from = std::max(0, r - 1 - k);
            std::memcpy(dst + int64_t(r + k) * dstStride, dst + int64_t(from) * dstStride, size_t(bytes));
          }
          r = minLines;
        }
        // Excluded columns take their left neighbour (column 0 the first good one).
        const int pxBytes = at.bytesPerPixel == 1 ? 1 : 3;
        // Copies three samples of a four-sample pixel, leaving the fourth as it was, and skips
        // pixels that a narrow dstStride cut off.
        auto copyCol = [&](int to, int from) {
          if (int64_t(to) * at.bytesPerPixel + pxBytes > bytes || int64_t(from) * at.bytesPerPixel + pxBytes > bytes)
            return;
          for (int y = 0; y < r; y++) {
            uint8_t *d = dst + int64_t(y) * dstStride;
            std::memcpy(d + int64_t(to) * at.bytesPerPixel, d + int64_t(from) * at.bytesPerPixel, size_t(pxBytes));
          }
        };
        // Column 0 must be repaired first: the left-to-right pass below may copy from it, and
        // passes a good value on through a run of excluded columns.
        if (!roi[0]) {
          int g = 0;
          while (g < at.width && !roi[g]) g++;
          if (g < at.width) copyCol(0, g);
        }
        for (int x = 1; x < at.width; x++)
          if (!roi[x]) copyCol(x, x - 1);
      }
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pROI=%p", (void *)roi.get());
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBgPosY=%p", (void *)posY.get());
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBgPosAvgY=%p", (void *)posAvgY.get());
    }
  }
  *pnBgHeight = r;
  int result = CDC_OK;
  // With minLines above 0, unsupported formats and failed allocations also end here as
  // CDC_NO_BACKGROUND; only a null pnBgHeight gives CDC_ERR_PARAM.
  if (r < minLines) {
    *pnBgHeight = 0;
    CDCLOG(CDC_LOG_ERROR, "Warning!! No background.");
    result = CDC_NO_BACKGROUND;
  }
  CDCLOG(CDC_LOG_DETAIL, "Out: pnBgHeight[0] = %d", *pnBgHeight);
  CDCLOG(CDC_LOG_DETAIL, "Out: pnIsBlackDoc[0] = %d", pnIsBlackDoc ? *pnIsBlackDoc : 0);
  return LinePairsOut(result);
}

// Gives per column the difference between target and the mean luminance: target 250 and mean 240
// give 10. Only a band at either side and one in the centre are measured; columns between them
// stay 0.
int cdcGetBgCompensatedLine(int *line, const uint8_t *data, const CdcScanView *view, int target) {
  const CdcStripLayout &at = view->layout;
  CDCLOG(CDC_LOG_DETAIL, "In");
  Px px;
  if (!line || !data || at.width < 1 || at.height < 1 || !Supported(at.bits, at.bytesPerPixel, at.channelSeq) ||
      !px.Init(at.bytesPerPixel, at.channelSeq) || int64_t(at.stride) < int64_t(at.bytesPerPixel) * at.width) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return LinePairsOut(CDC_ERR_PARAM);
  }
  std::memset(line, 0, size_t(at.width) * sizeof(int));
  // At xResolution 300 the side bands are 210 columns wide and the centre 150. For a width of 2550
  // these are columns 0-209, 1200-1349 and 2340-2549.
  const int side = int(0.7 * view->xResolution + 0.5), centre = int(0.5 * view->xResolution + 0.5);
  const int c0 = at.width / 2 - centre / 2;
  auto inBand = [&](int x) { return x < side || x >= at.width - side || (x >= c0 && x < c0 + centre); };
  for (int x = 0; x < at.width; x++) {
    if (!inBand(x)) continue;
    int64_t s = 0;
    for (int y = 0; y < at.height; y++) s += px.Y8(data + int64_t(y) * at.stride + int64_t(x) * at.bytesPerPixel);
    line[x] = target - std::clamp(int((s + at.height / 2) / at.height), 0, 255);
  }
  // Side bands fade towards a following gap over their 63 innermost columns.
  for (int k = 1; k <= 63; k++) {
    // k = 1 is the innermost column, kept at 1/64, and k = 63 keeps 63/64. The inBand tests skip
    // the fade where a side band runs straight into another band, as there is no gap to fade to.
    const int l = side - k, r = at.width - side - 1 + k;
    if (l >= 0 && side < at.width && !inBand(side)) line[l] = line[l] * k / 64;
    if (r < at.width && at.width - side - 1 >= 0 && !inBand(at.width - side - 1)) line[r] = line[r] * k / 64;
  }
  return LinePairsOut(CDC_OK);
}

}  // extern "C"
