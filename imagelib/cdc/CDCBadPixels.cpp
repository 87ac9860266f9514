// Bad pixel columns: a failing sensor element draws a streak through every
// page. Columns whose samples do not look like their neighbours 0.1 inch away
// are taken out of use and redirected to the nearest usable column.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "cdc/CDCRound.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"
#include "core/PMTeam.h"
#include "core/PMWorkers.h"
#include "core/PMLuma.h"

namespace {

// Sample counts are compared with aY, aZ, raise and extension, hence their unit of q lines; the
// border lengths are single lines, and d01, halfD and margin are columns.
struct Lengths {
  // The detector's lengths, from MakeLengths: lines or columns at the strip's dpi, aY, aZ, raise and extension in steps
  // of q lines.
  int q, R, e, aY, aZ, raise, borderDepth, borderMin, borderMatches, extension, d01, halfD, margin;
};

// At 300 dpi, 1000 lines, page mode 0 and a search limit of at least 30: q = 18, R = 60, e = 30,
// aY = 3, aZ = 150 / 18 = 8 and raise = 100 / 18 = 6 (rounded), borderDepth = 24, borderMin = 12,
// borderMatches = 2, extension = 13, d01 = 30, halfD = 15, margin = 60.
Lengths MakeLengths(int pageMode, int lines, int xRes, int yRes, int searchLimit) {
  Lengths l{};
  // q is the step of the line loops and a divisor below; rounded to 0 at a very low resolution, it
  // would keep those loops from ending.
  l.q = std::max(1, cdcRoundHalfUp((yRes < 300 ? 0.04 : 0.06) * yRes));
  l.R = cdcRoundHalfUp((pageMode ? 0.15 : 0.2) * yRes);
  l.e = (l.R + 1) >> 1;
  l.aY = cdcRoundHalfUp(double(l.R) / l.q);
  l.aZ = cdcRoundHalfUp(double(std::min(cdcRoundHalfUp(0.15 * lines), cdcRoundHalfUp(double(yRes)))) / l.q);
  l.raise = cdcRoundHalfUp(double(std::min(cdcRoundHalfUp(0.1 * lines), cdcRoundHalfUp(double(yRes)))) / l.q);
  l.borderDepth = cdcRoundHalfUp(0.08 * yRes);
  l.borderMin = cdcRoundHalfUp(0.04 * yRes);
  // With 0 here no column could have too few matches, and the border test would reject nothing.
  l.borderMatches = std::max(1, cdcRoundHalfUp(0.008 * yRes));
  l.extension = int(0.8f * float(yRes) / float(l.q) + 0.5f);
  l.d01 = std::min(cdcRoundHalfUp(0.1 * xRes), searchLimit);
  // At least 1, so that a column is not compared with itself.
  l.halfD = std::max(1, l.d01 / 2);
  l.margin = cdcRoundHalfUp(0.2 * xRes);
  return l;
}

// Only reads the strip, so the workers can share one object. It keeps a reference to the lengths
// and the row pointers, and both must outlive it.
class Detector {
 public:
  Detector(const Lengths &l, uint8_t *const *rows, int bpp, const int off[4], int width, int lines, int o)
      : l_(l), rows_(rows), bpp_(bpp), width_(width), lines_(lines), o_(o), channels_(bpp == 1 ? 1 : 3) {
    // Samples 0, 1 and 2 are red, green and blue whatever the byte order, which Gray needs for its
    // weights.
    for (int k = 0; k < 3; k++) pos_[k] = bpp == 1 ? 0 : off[k];
  }

  int Sample(int y, int c, int k) const { return rows_[y][size_t(c) * size_t(bpp_) + size_t(pos_[k])]; }
  // Strictly below the tolerance: with 10, levels 9 apart are near and levels 10 apart are not.
  bool Near(int a, int b) const { return std::abs(a - b) < o_; }
  // Sample of column c against column c2 of the same row; outside the strip never near.
  bool NearAt(int y, int c, int c2, int k) const {
    return c2 >= 0 && c2 < width_ && Near(Sample(y, c, k), Sample(y, c2, k));
  }
  int Gray(int y, int c) const {
    if (bpp_ == 1) return Sample(y, c, 0);
    return kLumaFixed8.Round(Sample(y, c, 0), Sample(y, c, 1), Sample(y, c, 2));
  }

  // Count the rows in which column c differs from column c + dir · d01; true when
  // some channel reaches the extension count.
  bool Differs(int c, int other) const {
    // Without this, NearAt would report every row as different for a neighbour outside the strip.
    if (other < 0 || other >= width_) return false;
    for (int k = 0; k < channels_; k++) {
      int n = 0;
      for (int y = 0; y < lines_; y += l_.q)
        if (!NearAt(y, c, other, k)) n++;
      if (n >= l_.extension) return true;
    }
    return false;
  }

  int channels() const { return channels_; }

 private:
  const Lengths &l_;                        // the detector's lengths
  uint8_t *const *rows_;                    // the strip's rows
  int bpp_, width_, lines_, o_, channels_;  // bytes a pixel, pixels, lines, level tolerance, samples compared
  int pos_[3];                              // offsets of the compared samples
};

// mask and map are updated in place. A column the caller has already cleared stays out of use
// unless the side step at the end restores it, and map is written only for unusable columns and
// those side columns.
void Detect(const CdcBadPixelSearch &s, uint8_t *const *rows, const CdcScanView &view, const int off[4], uint8_t *mask,
            uint16_t *map, int *pnBadPixelsCount) {
  // locals: the loops store through int and byte arrays, which would make them read the records again
  const int width = view.layout.width, lines = view.layout.height, bpp = view.layout.bytesPerPixel;
  const Lengths l = MakeLengths(s.pageMode, lines, view.xResolution, view.yResolution, s.searchLimit);
  const int channels = bpp == 1 ? 1 : 3;
  // Work blocks first: without them nothing changes.
  std::vector<int> raise(size_t(width), 0), counters(size_t(width) * size_t(channels), 0),
      background(size_t(width) * size_t(bpp), 0);
  // The d01 + 1 extra entries on each side hold 255, so a read just outside the strip finds a good
  // column.
  std::vector<uint8_t> badMem(size_t(width) + 2 * size_t(l.d01) + 2, 255), detMem(badMem.size(), 255);
  uint8_t *bad = badMem.data() + l.d01 + 1;
  uint8_t *det = detMem.data() + l.d01 + 1;
  Detector d(l, rows, bpp, off, width, lines, s.diffThreshold);

  if (s.regionMask) {
    // Column c lies in zone min(c / ((width + 7) / 8), 7); columns within d01 of a set zone are raised too.
    const int zoneWidth = (width + 7) / 8;
    std::vector<int> inZone(size_t(width) + 1, 0);  // prefix counts of columns in set zones
    for (int c = 0; c < width; c++)
      inZone[size_t(c) + 1] = inZone[size_t(c)] + ((s.regionMask >> std::min(c / zoneWidth, 7)) & 1);
    // The difference of two prefix counts is the number of set-zone columns within d01 of c. Width
    // 1600, mask 4 and d01 = 30 set zone 2, columns 400 to 599, and raise columns 370 to 629.
    for (int c = 0; c < width; c++) {
      const int lo = std::max(0, c - l.d01), hi = std::min(width, c + l.d01 + 1);
      if (inZone[size_t(hi)] - inZone[size_t(lo)] > 0) raise[size_t(c)] = l.raise;
    }
  }
  // The count at which a column's loop may stop. Adaptive mode counts towards aZ because the
  // border step tests against it.
  auto need = [&](int c) { return raise[size_t(c)] + (s.adaptive ? l.aZ : l.aY); };

  CDCLOG(CDC_LOG_STEP, "Get background value.");
  // Each item is one byte column and writes only its own slot. The entry has made sure of 32
  // lines; adding 16 before the shift rounds the mean.
  pmParallelFor(width * bpp, pmMembers(int64_t(width) * bpp * 32), 256, [&](int64_t item) {
    const int b = int(item);
    int sum = 0;
    for (int y = 0; y < 32; y++) sum += rows[y][b];
    background[size_t(b)] = (sum + 16) >> 5;
  });

  CDCLOG(CDC_LOG_STEP, "Count uniform pixels.");
  // Between start and end a column has neighbours at d01 on both sides. Left of it only the right
  // neighbours are compared, right of it only the left ones.
  const int start = std::max(s.leftSkip, l.d01), end = std::min(width - s.rightSkip, width - l.d01);
  pmParallelFor(width, pmMembers(int64_t(width) * lines), 16, [&](int64_t item) {
    const int c = int(item);
    const int goal = need(c);
    int *cnt = &counters[size_t(c) * size_t(channels)];
    const int zone = c < start ? 0 : (c < end ? 1 : 2);
    for (int y = 0; y < lines; y += l.q) {
      // Samples near the top and bottom edge count double, so a column can reach its goal sooner
      // there.
      const int weight = (y < l.e || y >= lines - l.e) ? 2 : 1;
      if (bpp == 1) {
        if (cnt[0] >= goal) break;
        const int v = d.Sample(y, c, 0), bg = background[size_t(c)];
        // A dark sample on a lighter background counts neither for nor against the column.
        // Otherwise a sample speaks for it by leaving the column's own background by 48 levels or
        // by matching its neighbours; a streak does neither.
        if (bg >= 64 && v <= 63) continue;
        bool grows;
        if (zone == 0) {
          grows = std::abs(bg - v) >= 48 || (d.NearAt(y, c, c + l.d01, 0) && d.NearAt(y, c, c + l.halfD, 0));
        } else if (zone == 2) {
          grows = std::abs(bg - v) >= 48 || (d.NearAt(y, c, c - l.d01, 0) && d.NearAt(y, c, c - l.halfD, 0));
        } else if (std::abs(bg - v) >= 48 && !(v <= bg && v <= 63)) {
          grows = true;
        } else {
          // Like the pixels on one side, at both distances.
          grows = (d.NearAt(y, c, c - l.d01, 0) && d.NearAt(y, c, c - l.halfD, 0)) ||
                  (d.NearAt(y, c, c + l.d01, 0) && d.NearAt(y, c, c + l.halfD, 0));
        }
        if (grows) cnt[0] += weight;
        continue;
      }
      const int g = d.Gray(y, c);
      bool skip = false;
      for (int k = 0; k < 3; k++)
        if (background[size_t(c) * size_t(bpp) + size_t(off[k])] > 63 && g < 64) skip = true;
      if (skip) continue;
      bool all = true;
      for (int k = 0; k < 3; k++) {
        if (cnt[k] >= goal) continue;
        all = false;
        const int v = d.Sample(y, c, k), bg = background[size_t(c) * size_t(bpp) + size_t(off[k])];
        bool grows;
        if (zone == 0) {
          grows = std::abs(bg - v) >= 48 || (d.NearAt(y, c, c + l.d01, k) && d.NearAt(y, c, c + l.halfD, k));
        } else if (zone == 2) {
          grows = std::abs(bg - v) >= 48 || (d.NearAt(y, c, c - l.d01, k) && d.NearAt(y, c, c - l.halfD, k));
        } else {
          // Colour is more lenient than gray here: near the left column at d01 and the right one
          // at halfD is enough, while gray wants both distances on the same side. A fall into dark
          // does not count as leaving the background.
          const bool close = std::abs(bg - v) < 48 || (v <= bg && g < 64);
          const bool differs =
              (!d.NearAt(y, c, c - l.d01, k) && !d.NearAt(y, c, c + l.d01, k)) ||
              (!d.NearAt(y, c, c - l.halfD, k) && !d.NearAt(y, c, c + l.halfD, k));
          grows = !(close && differs);
        }
        if (grows) cnt[k] += weight;
      }
      if (all) break;
    }
  });

  CDCLOG(CDC_LOG_STEP, "Detect top/bottom border.");
  pmParallelFor(width, pmMembers(int64_t(width) * lines), 16, [&](int64_t item) {
    const int c = int(item);
    const int *cnt = &counters[size_t(c) * size_t(channels)];
    bool rejected = false, weak = false;
    // One weak channel is enough to reject the column or to send it to the border check.
    for (int k = 0; k < channels; k++) {
      if (cnt[k] < raise[size_t(c)] + l.aY) rejected = true;
      if (cnt[k] < raise[size_t(c)] + l.aZ) weak = true;
    }
    if (!rejected && s.adaptive && weak && c >= start && c < end) {
      for (int k = 0; k < channels && !rejected; k++) {
        int examined = 0, matches = 0;
        auto examine = [&](int y) {
          examined++;
          if (d.NearAt(y, c, c + l.d01, k) || d.NearAt(y, c, c - l.d01, k)) matches++;
        };
        // Stops one line early because the loop also reads y + 1; the lower limit of 1 does the
        // same for y - 1 at the bottom.
        const int topLimit = std::min(l.borderDepth, lines - 1);
        for (int y = 0; y < topLimit; y++) {
          if (!d.Near(d.Sample(y, c, k), d.Sample(y + 1, c, k))) break;
          examine(y);
        }
        const int bottomLimit = std::max(1, lines - l.borderDepth);
        for (int y = lines - 1; y >= bottomLimit; y--) {
          if (!d.Near(d.Sample(y, c, k), d.Sample(y - 1, c, k))) break;
          examine(y);
        }
        // Top and bottom runs add up: at 300 dpi, 7 + 6 even lines pass the least length of 12,
        // and fewer than 2 matches with a neighbour then mean a streak.
        if (matches < l.borderMatches && examined >= l.borderMin) rejected = true;
      }
    }
    det[c] = rejected ? 0 : 255;
  });
  // Skipped columns are not judged, so this call does not reject them.
  for (int c = 0; c < width; c++)
    if (c < s.leftSkip || c >= width - s.rightSkip) det[c] = 255;

  CDCLOG(CDC_LOG_STEP, "Get bad pixels.");
  for (int c = 0; c < width; c++) {
    if (!det[c]) {
      bad[c] = 0;
      mask[c] = 0;
      // A streak's flank is often only partly affected, so the usable column to the left goes too
      // if it differs from the one d01 further left.
      if (c >= start && c >= l.d01 && c > 0 && mask[c - 1] && mask[c - 1] != 0x80 && d.Differs(c - 1, c - 1 - l.d01)) {
        bad[c - 1] = 0;
        mask[c - 1] = 0;
      }
    } else if (c > 0 && c >= std::max(start, l.d01) && c < end - l.d01 && !mask[c - 1]) {
      // 0x80 means due to be cleared. Being nonzero, it stops the widening after one column: with
      // 100 rejected and 101 marked, 102 sees a set neighbour, and only then does 101 become 0.
      if (d.Differs(c, c + l.d01)) mask[c] = 0x80;
    }
    if (c > 0 && mask[c - 1] == 0x80) mask[c - 1] = 0;
  }

  CDCLOG(CDC_LOG_STEP, "Check POIPos.");
  const int L = s.searchLimit;
  auto nearest = [&](int c, int lo, int hi) {  // usable column in [lo, hi]
    // Distances run from 1 to L - 1, and the right column wins a tie.
    for (int dist = 1; dist < L; dist++) {
      if (c + dist <= hi && c + dist < width && c + dist >= lo && mask[c + dist]) return c + dist;
      if (c - dist >= lo && c - dist >= 0 && c - dist <= hi && mask[c - dist]) return c - dist;
    }
    return -1;
  };
  // Runs from right to left so that a column with no usable one in reach can take the target of
  // its right neighbour; the later loops run the other way and take the left one's.
  for (int c = std::min(L, width) - 1; c >= 0; c--) {
    if (mask[c]) continue;
    const int n = nearest(c, s.leftSkip, width - 1);
    if (n >= 0)
      map[c] = uint16_t(n);
    else if (c + 1 < width)
      map[c] = map[c + 1];
  }
  for (int c = L; c < width - L; c++) {
    if (mask[c]) continue;
    const int n = nearest(c, s.leftSkip, width - s.rightSkip - 1);
    map[c] = n >= 0 ? uint16_t(n) : map[c - 1];
  }
  // The first loop passed column L - 1 before the second could set map[L], so the target is copied
  // here.
  if (L >= 1 && L < width && !mask[L - 1] && !mask[L]) map[L - 1] = map[L];
  for (int c = std::max(width - L, std::max(L, 1)); c < width; c++) {
    if (mask[c]) continue;
    const int n = nearest(c, 0, width - s.rightSkip - 1);
    map[c] = n >= 0 ? uint16_t(n) : map[c - 1];
  }

  int count = 0;
  // Counts runs, not columns: 100 to 102 and 200 give 2. A run already under way at the margin
  // counts once.
  for (int c = l.margin; c < width - l.margin; c++)
    if (!bad[c] && (c == l.margin || bad[c - 1])) count++;
  if (pnBadPixelsCount) *pnBadPixelsCount = count;
  CDCLOG(CDC_LOG_STEP, "pnBadPixelsCount[0]=%d", count);

  CDCLOG(CDC_LOG_STEP, "Pad the side of document.");
  // Comes after the count, so columns put back into use here are still in the reported number.
  if (s.sideFlag == 0 && s.sideRange > 0) {
    for (int c = s.leftSkip; c < std::min(width, s.leftSkip + s.sideRange); c++) {
      mask[c] = 255;
      map[c] = uint16_t(c);
    }
    for (int c = std::max(0, width - s.rightSkip - s.sideRange); c < width - s.rightSkip; c++) {
      mask[c] = 255;
      map[c] = uint16_t(c);
    }
  }
}

}  // namespace

extern "C" void cdcGetBadPixels_8u(const CdcBadPixelSearch *search, uint8_t *const *rows, const CdcScanView *view,
                                   uint8_t *mask, uint16_t *map, int *pnBadPixelsCount) {
  CDCLOG(CDC_LOG_STEP, "In");
  // Set before any check, so a refused strip or a failed allocation reports 0.
  if (pnBadPixelsCount) *pnBadPixelsCount = 0;
  CdcBadPixelSearch s = *search;
  s.leftSkip = std::max(0, s.leftSkip);
  s.rightSkip = std::max(0, s.rightSkip);
  const CdcStripLayout &at = view->layout;
  const int xRes = view->xResolution, yRes = view->yResolution;
  int off[4];
  const int d01 = std::min(cdcRoundHalfUp(0.1 * xRes), s.searchLimit);
  const int64_t usable = int64_t(at.width) - s.leftSkip - s.rightSkip;
  // The size limits protect the steps in Detect: 65536 columns keep an index within map's 16 bits,
  // 32 lines feed the background mean, and more than 2 * d01 usable columns leave a middle zone.
  // At 300 dpi both the usable width and the height must reach 240.
  if (!mask || !rows || !map || at.width < 1 || at.width > 65536 || at.height < 1 || at.stride < 1 ||
      s.diffThreshold < 1 || at.bits != 8 ||
      (at.bytesPerPixel != 1 && at.bytesPerPixel != 3 && at.bytesPerPixel != 4) ||
      int64_t(at.stride) < int64_t(at.width) * at.bytesPerPixel || int64_t(s.leftSkip) + s.rightSkip >= at.width ||
      xRes < 1 || yRes < 1 || s.searchLimit < 1 || usable <= 2 * int64_t(d01) ||
      usable < int(0.8f * float(xRes) + 0.5f) || at.height < 32 || at.height < int(0.8f * float(yRes) + 0.5f) ||
      cdcGetRGBChannelSequence(at.bytesPerPixel, at.channelSeq, off) != CDC_OK) {
    CDCLOG(CDC_LOG_STEP, "Out");
    return;
  }
  // An exception must not leave a C entry. The work blocks are allocated before mask or map is
  // touched, so both stay as they were.
  try {
    Detect(s, rows, *view, off, mask, map, pnBadPixelsCount);
  } catch (const std::bad_alloc &) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! - Memory allocated. AllocatedSize=%u, skip function.",
           unsigned((2u * unsigned(at.bytesPerPixel) + 1u) * 4u * (unsigned(at.width) + 2u)));
  }
  CDCLOG(CDC_LOG_STEP, "Out");
}
