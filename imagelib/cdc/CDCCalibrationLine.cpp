// The bright calibration line of a black scanner background: found near the
// middle of a strip, its columns are taken out of use and redirected to the
// nearest usable column, so the edge search does not take it for a document.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "cdc/CDCRound.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"
#include "core/PMLuma.h"

namespace {

// Reads one pixel as luma and two colour differences in 10-bit fixed point. With bpp 1 the offsets
// are not read and both differences are 0, so the colour tests in Grade pass by themselves for
// gray.
struct LumaReader {
  int bpp, r, g, b;  // bytes a pixel; offsets of R, G, B
  int Y(const uint8_t *p) const { return bpp == 1 ? p[0] : kLumaFixed10Floor.Trunc(p[r], p[g], p[b]); }
  // The weights add up to 0, so a neutral pixel gives 0; pure blue gives 510 * 255 >> 10 = 127.
  int Cb(const uint8_t *p) const { return bpp == 1 ? 0 : (-172 * p[r] - 338 * p[g] + 510 * p[b]) >> 10; }
  int Cr(const uint8_t *p) const { return bpp == 1 ? 0 : (512 * p[r] - 429 * p[g] - 82 * p[b]) >> 10; }
};

// Rounded mean, halves away from zero.
int RoundedMean(int64_t sum, int64_t n) { return int(sum >= 0 ? (sum + n / 2) / n : -((-sum + n / 2) / n)); }

// Nearest usable column within limit - 1, right before left at each distance;
// none: the entry of the column before.
void Redirect(int from, int to, int width, int limit, const uint8_t *mask, uint16_t *map) {
  // The caller has already cleared mask over from..to, so no column of the line can be picked as a
  // target. With 100..104 cleared, column 102 goes to 105 (right is tried before left at distance
  // 3) and column 100 goes to 99.
  for (int c = from; c <= to; c++) {
    int found = -1;
    for (int d = 1; d < limit && found < 0; d++) {
      if (c + d < width && mask[c + d]) found = c + d;
      else if (c - d >= 0 && mask[c - d]) found = c - d;
    }
    // Going upwards in c matters here: map[c - 1] is already redirected when it is copied. Column
    // 0 has no predecessor and keeps its entry.
    if (found >= 0)
      map[c] = uint16_t(found);
    else if (c > 0)
      map[c] = map[c - 1];
  }
}

// Lengths of the search at the scan's resolution, pixels.
struct LineLengths {
  int d001, d002, d004, d012, d02, d04;  // 0.01, 0.02, 0.04, 0.12, 0.2 and 0.4 inch across
  int sampleH;                           // 0.12 inch of lines the backing level is read from
  int lineCount;                         // 1.6 inch: lines the grading needs
  int dil1, dil2;                        // 0.01 and 0.004 inch (at least 1) of dilation down
};

// At 200 dpi this gives d001 = 2, d004 = 8, d012 = 24, d02 = 40, d04 = 80, sampleH = 24 and
// lineCount = 320. Below 50 dpi d001 rounds to 0.
LineLengths MakeLineLengths(int xRes, int yRes) {
  LineLengths l{};
  l.d012 = cdcRoundHalfUp(0.12 * xRes), l.d004 = cdcRoundHalfUp(0.04 * xRes), l.d04 = cdcRoundHalfUp(0.4 * xRes), l.d02 = cdcRoundHalfUp(0.2 * xRes);
  l.d001 = cdcRoundHalfUp(0.01 * xRes), l.d002 = cdcRoundHalfUp(0.02 * xRes);
  l.sampleH = cdcRoundHalfUp(0.12 * yRes), l.lineCount = cdcRoundHalfUp(1.6 * yRes), l.dil1 = cdcRoundHalfUp(0.01 * yRes);
  l.dil2 = std::max(1, cdcRoundHalfUp(0.004 * yRes));
  return l;
}

// Grades how clearly the line stands out, row by row and column by column.
void Grade(const std::vector<const uint8_t *> &rows, int kept, const CdcScanView &view, const LumaReader &lu, int left,
           int right, const LineLengths &len, const CdcCalibrationOut &out) {
  // The window is the line plus 0.12 inch on both sides. The caller checks that it lies inside the
  // row, as nothing here clips it.
  const int a = left - len.d012, b = right + 1 + len.d012;
  const int total = kept + view.layout.height;
  const int n = b - a;
  std::vector<int64_t> colSum(size_t(view.layout.width), 0);
  std::vector<int> loi(size_t(total), 0);
  int loiCount = 0;
  const int need = cdcRoundHalfUp(0.85 * n);
  for (int i = 0; i < total; i++) {
    const uint8_t *row = rows[size_t(i)];
    int64_t sy = 0, sb = 0, sr = 0;
    for (int x = a; x < b; x++) {
      const uint8_t *p = row + size_t(x) * size_t(lu.bpp);
      sy += lu.Y(p);
      sb += lu.Cb(p);
      sr += lu.Cr(p);
    }
    const int my = RoundedMean(sy, n), mb = RoundedMean(sb, n), mr = RoundedMean(sr, n);
    // Only rows of medium brightness and little colour count, and then only if 85 percent of the
    // window is close to the row's own mean. For a 10-pixel line at 200 dpi the window is 58
    // pixels and need is 49.
    if (my < 80 || my > 223 || std::abs(mb) >= 48 || std::abs(mr) >= 48) continue;
    int close = 0;
    for (int x = a; x < b; x++) {
      const uint8_t *p = row + size_t(x) * size_t(lu.bpp);
      if (std::abs(lu.Y(p) - my) <= 31 && std::abs(lu.Cb(p) - mb) <= 15 && std::abs(lu.Cr(p) - mr) <= 15) close++;
    }
    if (close < need) continue;
    for (int x = a; x < b; x++) colSum[size_t(x)] += lu.Y(row + size_t(x) * size_t(lu.bpp));
    loi[size_t(i)] = 1;
    loiCount++;
  }
  const int ratio = 100 * loiCount / total;
  // Too few accepted rows: return with both level arrays untouched. This also keeps loiCount above
  // 0 for the divisions below.
  if (!(ratio > 29 && loiCount > len.lineCount)) return;
  auto mean = [&](int from, int to) -> int {  // [from, to), -1 when empty
    if (to <= from) return -1;
    int64_t s = 0;
    for (int x = from; x < to; x++) s += RoundedMean(colSum[size_t(x)], loiCount);
    return RoundedMean(s, to - from);
  };
  // The outer d001 columns of the line are left out of its mean. At 200 dpi a 4-pixel line leaves
  // nothing, so inner is -1 and grading stops.
  const int inner = mean(left + len.d001, right - len.d001 + 1), lm = mean(a, left), rm = mean(right + 1, b);
  if (inner < 0 || lm < 0 || rm < 0) return;
  const int s = std::max(1, view.layout.bits / 8);
  // The weaker of the two contrasts decides. The line must be at least 8 brighter than both sides,
  // and the sides may differ by at most 19.
  const int dL = inner - lm, dR = inner - rm, dmin = std::min(dL, dR);
  if (std::abs(lm - rm) > 19 || dmin < 8) return;
  // A stronger contrast gives a lower level: with 8 bits, 5 below 12, 4 below 20, otherwise 3.
  int level = dmin < 12 ? s + 4 : (dmin < 20 ? 4 : 4 - s);
  if (ratio >= 80) {
    for (int i = 0; i < total; i++) out.lineLevels[i] = 0x80;
  } else {
    level = std::min(level + s, view.layout.bits);
    // In each entry bit 0x80 marks a row in use and the low 7 bits hold its level; accepted rows
    // start at level 0.
    std::vector<uint8_t> cur(static_cast<size_t>(total)), next;
    for (int i = 0; i < total; i++) cur[size_t(i)] = loi[size_t(i)] ? 0x80 : 0;
    for (int pass = 0; pass < len.dil1; pass++) {
      // Reading cur and writing next limits growth to one row a pass; updating in place would let
      // a mark run down all the rows below it.
      next = cur;
      for (int i = 0; i < total; i++) {
        if (cur[size_t(i)]) continue;
        if ((i > 0 && cur[size_t(i - 1)] == 0x80) || (i + 1 < total && cur[size_t(i + 1)] == 0x80))
          next[size_t(i)] = 0x80;
      }
      cur.swap(next);
    }
    for (int pass = 0; pass < len.dil2; pass++) {
      next = cur;
      for (int i = 0; i < total; i++) {
        if (cur[size_t(i)]) continue;
        const bool up = i > 0 && (cur[size_t(i - 1)] & 0x80), down = i + 1 < total && (cur[size_t(i + 1)] & 0x80);
        if (!up && !down) continue;
        int v;
        if (i == 0 || i == total - 1) {
          v = (cur[size_t(i == 0 ? 1 : i - 1)] & 0x7F) + s;
        } else {
          const int sum = (up ? cur[size_t(i - 1)] & 0x7F : 0) + (down ? cur[size_t(i + 1)] & 0x7F : 0);
          v = ((sum + 1) >> 1) + s;
        }
        // Rows added in these passes carry a raised level, such as 0x81 beside a level 0 row. A
        // level that reaches the bit depth is not stored.
        if (v < view.layout.bits) next[size_t(i)] = uint8_t(0x80 | v);
      }
      cur.swap(next);
    }
    std::copy(cur.begin(), cur.end(), out.lineLevels);
  }
  for (int x = left + len.d001; x <= right - len.d001; x++) out.columnLevels[x] = uint8_t(level);
  if (len.d001 > 0) {
    // Strips of d001 columns step the level up by one, going outwards from the inner part. With
    // left = 100, d001 = 2 and level 3, columns 100..101 get 4, 98..99 get 5, and it ends with 7
    // at 94..95.
    for (int k = 1; level + k < view.layout.bits; k++) {
      const int to = left + len.d001 - (k - 1) * len.d001, from = to - len.d001;
      if (to <= 0) break;
      for (int x = std::max(0, from); x < to; x++) out.columnLevels[x] = uint8_t(level + k);
    }
    for (int k = 1; level + k < view.layout.bits; k++) {
      const int from = right - len.d001 + 1 + (k - 1) * len.d001, to = from + len.d001;
      if (from >= view.layout.width) break;
      for (int x = from; x < std::min(to, view.layout.width); x++) out.columnLevels[x] = uint8_t(level + k);
    }
  }
}

}  // namespace

namespace {

// Averages a band of lines into one profile, looks for a bright column near the middle, widens it
// to the line's edges, then updates mask and map. Each early return comes before the first write,
// so a rejected strip leaves the outputs and found as they were.
void DetectLine(const CdcCalibrationSearch &search, uint8_t *const *rows, const CdcScanView &view,
                const CdcCalibrationOut &out, int &found) {
  // Held in locals: the loops store through int and byte arrays, which would make them read the records again.
  const int width = view.layout.width;
  const LineLengths len = MakeLineLengths(view.xResolution, view.yResolution);
  // Kept lines are read only when given.
  const int keptLines = search.keptLines < 0 || !search.kept ? 0 : search.keptLines;
  // T is the contrast a column needs to start a line, E below the lower level at which the line
  // ends. With lumStep 20 and backgroundLevel 10, a start needs 46 and the line runs until a
  // column drops under 26.
  const int T = search.lumStep + 16;
  const int half = width / 2;
  int off[4];
  if (!out.mask || !rows || !out.map || width < 1 || view.layout.height < 1 || view.layout.stride < 1 ||
      view.layout.bits != 8 || T < 8 || half <= len.d012 || half <= len.d04 + len.d004 + len.d02 ||
      view.layout.height <= len.sampleH || view.xResolution < 1 || view.yResolution < 1 ||
      width < int(0.8f * float(view.xResolution) + 0.5f) ||
      view.layout.height < int(0.8f * float(view.yResolution) + 0.5f) ||
      (view.layout.bytesPerPixel != 1 && view.layout.bytesPerPixel != 3 && view.layout.bytesPerPixel != 4) ||
      int64_t(view.layout.stride) < int64_t(width) * view.layout.bytesPerPixel ||
      cdcGetRGBChannelSequence(view.layout.bytesPerPixel, view.layout.channelSeq, off) != CDC_OK) {
    return;
  }
  const int E = cdcRoundHalfUp(0.8 * search.lumStep) + search.backgroundLevel;
  const LumaReader lu{view.layout.bytesPerPixel, off[0], off[1], off[2]};
  // Kept lines come first, so index 0 of lineLevels belongs to the oldest row in this list, not to
  // rows[0], when there are kept lines. Only the grading reads src.
  std::vector<const uint8_t *> src;
  src.reserve(size_t(keptLines) + size_t(view.layout.height));
  for (int i = 0; i < keptLines; i++) src.push_back(search.kept + int64_t(i) * view.layout.stride);
  for (int i = 0; i < view.layout.height; i++) src.push_back(rows[i]);

  CDCLOG(CDC_LOG_STEP, "Get background value.");
  std::vector<int> line(size_t(width) + 2 * size_t(len.d004));
  // avg points past a margin of d004 entries, so indexes from -d004 to width - 1 + d004 are valid;
  // the margins repeat the end columns.
  int *avg = line.data() + len.d004;
  const int first = search.firstLines ? 0 : view.layout.height - len.sampleH;
  for (int x = 0; x < width; x++) {
    int64_t sum = 0;
    for (int y = first; y < first + len.sampleH; y++)
      sum += lu.Y(rows[y] + size_t(x) * size_t(view.layout.bytesPerPixel));
    avg[x] = int((sum + len.sampleH / 2) / len.sampleH);
  }
  for (int i = 1; i <= len.d004; i++) {
    avg[-i] = avg[0];
    avg[width - 1 + i] = avg[width - 1];
  }

  CDCLOG(CDC_LOG_STEP, "Detect calibration line.");
  int pos = -1;
  // Searches outwards from the middle, so the hit closest to it wins. Brightness alone is not
  // enough: the profile must also change by T within 0.04 inch on one side, which an evenly bright
  // area does not.
  for (int i = 0; i < len.d04 && pos < 0; i++) {
    for (int c : {half - i, half + i}) {
      const int v = avg[c];
      if (v >= T + search.backgroundLevel &&
          (std::abs(v - avg[c + len.d004]) >= T || std::abs(v - avg[c - len.d004]) >= T)) {
        pos = c;
        break;
      }
    }
  }
  const int lim = len.d004 + len.d012;
  // Leaves room on both sides for the widened line and for the distance Redirect searches.
  if (pos < 0 || pos < lim + len.d001 || pos > width - 1 - (lim + len.d001)) {
    return;
  }
  int left = -1, right = -1;
  // If the profile does not fall under E within 0.2 inch, left stays -1 and the candidate is
  // rejected below; the right side works alike.
  for (int k = 1; k <= len.d02 && pos - k >= 0; k++)
    if (avg[pos - k] < E) {
      left = pos - k + 1;
      break;
    }
  for (int k = 1; k <= len.d02 && pos + k <= width - 1; k++)
    if (avg[pos + k] < E) {
      right = pos + k - 1;
      break;
    }
  // The line must also stay within 0.2 inch of the middle and be narrower than 0.24 inch, at most
  // 47 columns at 200 dpi.
  if (left < 0 || left < half - len.d02 || right < 0 || right >= half + len.d02 || right - left + 1 >= 2 * len.d012) {
    return;
  }
  const int from = std::max(0, left - len.d001), to = std::min(width - 1, right + len.d001);
  // The whole range is cleared before Redirect runs; otherwise early columns could be sent to line
  // columns not yet cleared.
  for (int c = from; c <= to; c++) out.mask[c] = 0;
  CDCLOG(CDC_LOG_STEP, "Check POIPos.");
  Redirect(from, to, width, lim, out.mask, out.map);
  found = 1;

  // Grading is optional and does not affect found. These tests keep its window inside the row and
  // skip strips too short to pass its row count.
  if (search.markFlag && right - left + 1 >= len.d002 && left - len.d012 >= 0 && right + 1 + len.d012 < width &&
      keptLines + view.layout.height >= len.lineCount && out.lineLevels && out.columnLevels)
    Grade(src, keptLines, view, lu, left, right, len, out);
}

}  // namespace

// The search, view and out records must not be null, as they are dereferenced unchecked;
// nDoGetCalibrationLine may be null and otherwise receives 0 or 1.
extern "C" void cdcDetectBGCalibrationLine(const CdcCalibrationSearch *search, uint8_t *const *rows,
                                           const CdcScanView *view, const CdcCalibrationOut *out,
                                           int *nDoGetCalibrationLine) {
  CDCLOG(CDC_LOG_STEP, "In");
  int found = 0;
  try {
    // found is passed by reference, so a line already masked and redirected is still reported when
    // memory runs out during grading.
    DetectLine(*search, rows, *view, *out, found);
  } catch (const std::bad_alloc &) {
    // Work buffers missing: nothing found, nothing changed.
  }
  if (nDoGetCalibrationLine) *nDoGetCalibrationLine = found;
  CDCLOG(CDC_LOG_STEP, "Out: nDoGetCalibrationLine=%d", found);
}
