// Gray-level test, last stage: contrast points inside the margin, clustered;
// the largest clusters are checked for real edges on the full page.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "blankpage/BPGrayTestState.h"
#include "blankpage/BPModule.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "toolkit/HistogramShape.h"

namespace bpgray {

// A cluster's box on the full page.
struct Test::Box {
  // qW and qH are at least 1, so a box of zero width or height cannot pass edgesPass with no
  // strong lines at all.
  int64_t x0, y0, x1, y1, w, h, qW, qH;  // corners, size, a quarter of the size plus one; full-page pixels
};

namespace {

// Point records: 0 cluster, 1 column, 2 row. Cluster records: 0 count,
// 1 and 2 first point, 3 to 6 smallest column and row, largest column and row.
constexpr int kFields = 7;

}  // namespace

// G14 item 3: points of contrast inside the margin.
int32_t Test::contentPoints(uint8_t *info, int64_t *numInfo) {
  // The caller clears hist beforehand, as the scan below refills it with the pixels inside the
  // margin. In info a contrast point becomes 0 and the other visited pixels 255; the isolation
  // test in cluster relies on these two values.
  int32_t *rec = points.records();
  int64_t count = 0;
  auto g = [&](int32_t y, int32_t x) -> int32_t { return row(y)[x]; };
  auto neighbourWhite = [&](int32_t y, int32_t x) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (!dy && !dx) continue;
        const int32_t yy = y + dy, xx = x + dx;
        // Outside the page counts as white.
        if (yy < 0 || yy >= H || xx < 0 || xx >= W || g(yy, xx) == 255) return true;
      }
    return false;
  };
  // Counting goes on after storing stops, so a total above maxInfo shows that points went
  // unrecorded, and routeD then answers without clustering. Records 0 to maxInfo are filled.
  auto addPoint = [&](int32_t y, int32_t x, int64_t k) {
    if (count <= maxInfo) {
      rec[count * kFields + 1] = x;
      rec[count * kFields + 2] = y;
      info[k] = 0;
    }
    ++count;
  };
  const int64_t size = static_cast<int64_t>(W) * H;
  for (int64_t k = 0; k + 1 < size; ++k) {
    info[k] = 255;
    const int32_t y = static_cast<int32_t>(k / W), x = static_cast<int32_t>(k % W);
    if (x < margin || x >= W - margin || y < margin || y >= H - margin) continue;
    const int32_t v = g(y, x);
    ++hist[v];
    const bool plain = v != 0 && v != 255;
    bool hPoint = false;
    if (x + 1 < W) {
      const int32_t r = g(y, x + 1);
      // On a flat page the step alone decides. On other pages both pixels must lie in 1 to 254 and
      // the first must not touch white, which keeps clipped areas and their borders out of the
      // count.
      if (flat == 1 || (plain && r != 0 && r != 255 && !neighbourWhite(y, x))) {
        hPoint = std::abs(v - r) > infoTH;
        if (hPoint) addPoint(y, x, k);
      }
    }
    // A pixel with a step to the right is not tested downward unless flat is 1, so it gives at
    // most one point; on a flat page a corner pixel can count twice.
    if (y + 1 < H && (flat == 1 || !hPoint)) {
      const int32_t d = g(y + 1, x);
      if (flat == 1 || (plain && d != 0 && d != 255 && !neighbourWhite(y, x)))
        if (std::abs(v - d) > infoTH) addPoint(y, x, k);
    }
  }
  *numInfo = count;
  return 0;
}

// The routes end through here, so the dump of a blank page and the closing time line do not depend
// on which route was taken. The result passes through unchanged.
int32_t Test::finish(int32_t result) {
  if (result == BP_BLANK)
    bpBlankResultDump(in.src, static_cast<uint32_t>(in.pixel), static_cast<uint32_t>(in.line),
                      static_cast<uint16_t>(in.xRes), in.bits, in.pageNo);
  uint64_t now = 0;
  MGetTickCount(&now);
  MDBG(1, "", "", "[%s:%d] %s out \n", PM_SOURCE_FILE, __LINE__, "blank_page");
  MDBG(0x80000000, "", "", "\t%ld\t%ld\t\n", static_cast<long>(now - start), static_cast<long>(result));
  return result;
}

// Clustering of the stored points by city-block distance to a cluster's
// first point. Returns the number of clusters.
int32_t Test::cluster(uint8_t *info, int64_t numInfo, bool isolate, int32_t *best, int32_t *maxCount) {
  // numInfo must not exceed the number of stored points; both routes turn larger totals away
  // before calling. Clusters are numbered from 1, which leaves 0 free to mean no cluster.
  int32_t *pt = points.records(), *cl = clusters.records();
  // A reduced page of 320 x 480 gives 20 and 30, so points less than 30 steps from a cluster's
  // first point join it.
  const int32_t dist = std::max(wDif8, hDif8);
  int32_t count = 0;
  *best = 0, *maxCount = 0;
  for (int64_t p = 0; p < numInfo; ++p) {
    const int32_t x = pt[p * kFields + 1], y = pt[p * kFields + 2];
    const int64_t k = static_cast<int64_t>(y) * W + x;
    if (isolate) {
      int32_t sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dy || dx) {
            const int32_t yy = y + dy, xx = x + dx;
            sum += yy < 0 || yy >= H || xx < 0 || xx >= W ? 255 : info[static_cast<int64_t>(yy) * W + xx];
          }
      // With 255 for empty and 0 for an unclustered point, 2040 is 8 x 255 (no neighbour), 1785 is
      // 7 x 255 (one) and 1530 is 6 x 255 (two). A neighbour already clustered adds its mark
      // instead, for example 30, which gives 1815, so the point stays.
      if (sum == 2040 || sum == 1785 || sum == 1530) {
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int32_t yy = y + dy, xx = x + dx;
            // A lone point erases just itself, a group of two or three the whole 3 x 3 square.
            // Erased neighbours still have records: the second point of a pair later sums to 2040
            // and is dropped too.
            if ((sum == 2040 && (dy || dx)) || yy < 0 || yy >= H || xx < 0 || xx >= W) continue;
            info[static_cast<int64_t>(yy) * W + xx] = 255;
          }
        continue;
      }
    }
    int32_t c = 0;
    for (int32_t j = 1; j <= count; ++j) {
      const int32_t *r = cl + j * kFields;
      // The first cluster within reach wins, not the nearest, so the result depends on the order
      // of the points. Measuring to the first point keeps a cluster from creeping along a chain of
      // points.
      if (std::abs(x - r[1]) + std::abs(y - r[2]) < dist) {
        c = j;
        break;
      }
    }
    if (c == 0) {
      c = ++count;
      int32_t *r = cl + c * kFields;
      r[0] = 0, r[1] = x, r[2] = y, r[3] = x, r[4] = y, r[5] = x, r[6] = y;
    }
    int32_t *r = cl + c * kFields;
    ++r[0];
    r[3] = std::min(r[3], x), r[4] = std::min(r[4], y), r[5] = std::max(r[5], x), r[6] = std::max(r[6], y);
    // The comparison is strict, so of clusters with equal counts the first to reach that count
    // stays best.
    if (r[0] > *maxCount) *maxCount = r[0], *best = c;
    pt[p * kFields] = c;
    // The mark shows the isolation test that this point is already clustered. Cluster 1 gives 30;
    // the cast keeps eight bits, so cluster 24 gives 260, stored as 4.
    info[k] = static_cast<uint8_t>(10 * c + 20);
  }
  return count;
}

Test::Box Test::pageBox(const int32_t *r) const {
  // Cluster records are in reduced pixels. With scale 4, margin 2 and columns 10 to 20, x0 is
  // max(8, 44 - 5) = 39 and x1 is 84 + 7 = 91, giving w = 52 and qW = 14.
  const int64_t s = scale, mI = static_cast<int64_t>(margin) * s;
  Box b;
  b.x0 = std::max(mI, (r[3] + 1) * s - 5);
  b.y0 = std::max(mI, (r[4] + 1) * s - 5);
  b.x1 = (r[5] + 1) * s + 7;
  if (b.x1 >= in.pixel - mI) b.x1 = in.pixel - 1 - mI;
  b.y1 = (r[6] + 1) * s + 7;
  if (b.y1 >= in.line - mI) b.y1 = in.line - 1 - mI;
  b.w = std::llabs(b.x0 - b.x1), b.h = std::llabs(b.y0 - b.y1);
  b.qW = (b.w >> 2) + 1, b.qH = (b.h >> 2) + 1;
  return b;
}

// Edge rows and columns of a box on the full page. Bytes past a row or the
// page are not compared.
bool Test::edgesPass(const Box &b, int32_t a1Limit, int64_t *marked) const {
  // Bytes per pixel; depths other than 1, 8 and 24 are read as four bytes. Rows are taken as
  // packed, without padding at their ends.
  const int64_t kind = in.bits == 1 ? 0 : in.bits == 8 ? 1 : in.bits == 24 ? 3 : 4;
  const int64_t stride = kind * in.pixel, rowBytes = stride;
  const uint8_t *src = in.src;
  // One edge test between the pixel at (y, x) and those one and three steps on
  // (right, or down). A bilevel page (kind 0) compares one byte with itself.
  auto edgeAt = [&](int64_t y, int64_t x, bool down, bool *bright) {
    if (kind == 0) return false;
    const int64_t oa = x * kind;
    // Brightness is looked at before the bounds test, so a pixel too near the page's end for an
    // edge test can still disqualify its line.
    if (oa + 1 < rowBytes && src[y * stride + oa + 1] > a1Limit) *bright = true;
    const int64_t ob = down ? oa : (x + 1) * kind, od = down ? oa : (x + 3) * kind;
    const int64_t yb = down ? y + 1 : y, yd = down ? y + 3 : y;
    if (yd >= in.line || od + 2 >= rowBytes || oa + 2 >= rowBytes) return false;
    const uint8_t *a = src + y * stride + oa, *bb = src + yb * stride + ob, *d = src + yd * stride + od;
    // These are the first three bytes of a colour pixel, or three neighbouring pixels on an 8-bit
    // page. One side of the step must be darker than gradation, so changes between light tones are
    // passed over.
    for (int j = 0; j < 3; ++j)
      if ((std::abs(a[j] - bb[j]) > edgeTH && (a[j] < gradation || bb[j] < gradation)) ||
          (std::abs(a[j] - d[j]) > edgeTH && (a[j] < gradation || d[j] < gradation)))
        return true;
    return false;
  };
  const int64_t x0 = std::max<int64_t>(0, b.x0), x1 = std::min<int64_t>(in.pixel, b.x1);
  const int64_t y0 = std::max<int64_t>(0, b.y0), y1 = std::min<int64_t>(in.line, b.y1);
  int64_t strongRows = 0, strongCols = 0;
  *marked = 0;
  for (int64_t y = y0; y < y1; ++y) {
    int64_t edges = 0;
    bool bright = false;
    for (int64_t x = x0; x < x1; ++x) edges += edgeAt(y, x, false, &bright);
    if (edges > 3 && !bright) ++strongRows;
  }
  for (int64_t x = x0; x < x1; ++x) {
    int64_t edges = 0;
    bool bright = false;
    for (int64_t y = y0; y < y1; ++y) edges += edgeAt(y, x, true, &bright);
    if (edges > 3 && !bright) ++strongCols;
    if (edges >= 1 && !bright) ++*marked;
  }
  // A quarter of the lines in one direction must be strong, and that quarter must itself reach
  // minWidth. With minWidth 8 the box must be at least 28 wide, as 28 / 4 + 1 = 8.
  return (strongCols >= b.qW && b.qW >= minWidth) || (strongRows >= b.qH && b.qH >= minWidth);
}

// Band test: does the page differ above and below the box? An empty band
// cannot be compared and keeps the page.
bool Test::bandsDiffer(const Box &b) const {
  const int64_t kind = in.bits == 1 ? 0 : in.bits == 8 ? 1 : in.bits == 24 ? 3 : 4;
  const int64_t stride = kind * in.pixel, rowBytes = stride;
  const int64_t mm20 = static_cast<int64_t>(dotsPerMm * 20.0);
  int64_t uy0, uy1;  // rows uy0 .. uy1 - 1
  // The upper band ends 50 rows above the box when there is room, otherwise halfway down to it.
  // With y0 below 4 the last form holds no row, so mean fails.
  if (b.y0 > 100)
    uy0 = 0, uy1 = b.y0 - 50;
  else if (b.y0 == 100)
    uy0 = 0, uy1 = 50;
  else
    uy0 = 1, uy1 = b.y0 / 2;
  const int64_t ly0 = b.y1 + 50, ly1 = std::min<int64_t>(b.y1 + 100, in.line - 2);
  auto mean = [&](int64_t r0, int64_t r1, int64_t *m) {
    r0 = std::max<int64_t>(0, r0), r1 = std::min<int64_t>(in.line, r1);
    const int64_t c0 = std::max<int64_t>(0, mm20), c1 = std::min<int64_t>(in.pixel, in.pixel - mm20);
    int64_t sum = 0, cnt = 0;
    for (int64_t y = r0; y < r1; ++y)
      for (int64_t x = c0; x < c1; ++x) {
        const int64_t o = x * kind + 1;
        if (o >= rowBytes) break;
        sum += in.src[y * stride + o], ++cnt;
      }
    if (cnt == 0) return false;
    *m = sum / cnt;
    return true;
  };
  int64_t up = 0, low = 0;
  if (!mean(uy0, uy1, &up) || !mean(ly0, ly1, &low)) return false;
  // Both means are whole numbers: 200 and 207 differ enough, 200 and 206 do not.
  return std::llabs(low - up) >= 7;
}

int32_t Test::routeD(uint8_t *info, int64_t numInfo) {
  MDBG(0x80000000, "", "", "NumInfo = %ld\t\n", static_cast<long>(numInfo));
  const double T = in.threshold;
  if (flat == 1) {
    const int64_t limit = T > 30 ? 20 : T > 10 ? 50 : 100;
    MDBG_IMG(0, info, W, H, W, 2, 200, 200, "blank_pInfoArea.tif");
    return finish(numInfo <= limit ? BP_BLANK : BP_NOT_BLANK);
  }
  if (numInfo <= 14 || numInfo > maxInfo) {
    MDBG_IMG(0, info, W, H, W, 2, 200, 200, "blank_pInfoArea.tif");
    return finish(numInfo <= 14 ? BP_BLANK : BP_NOT_BLANK);
  }
  int32_t best = 0, maxCount = 0;
  const int32_t nClusters = cluster(info, numInfo, true, &best, &maxCount);
  MDBG_IMG(0, info, W, H, W, 2, 200, 200, "blank_pInfoArea3.tif");
  MDBG(0x80000000, "", "", "InfoDataClassNumMax = %ld\t\n", static_cast<long>(maxCount));
  // Points may have been dropped as isolated or split among clusters, so the largest cluster can
  // hold fewer than 15 although numInfo passed the test above.
  if (maxCount < 15) return finish(BP_BLANK);
  const int64_t mm20 = static_cast<int64_t>(dotsPerMm * 20.0);
  // The shadow-line exception: a wide box near the top or bottom edge.
  auto edgeShadow = [&](const Box &b, int64_t marked) {
    // At w = 100, qW is 26, so more than 78 columns must hold an edge: the line has to run across
    // most of the box.
    return 1.5 * in.pixel > static_cast<double>(numInfo) && bg() > 50 && (b.y1 < mm20 || b.y0 > in.line - mm20) &&
           marked > 3 * b.qW;
  };
  const int32_t *cl = clusters.records();
  int64_t summed = 0;
  {
    const Box b = pageBox(cl + best * kFields);
    int64_t marked = 0;
    if (edgesPass(b, 250, &marked)) {
      const int64_t area = b.w * b.h;
      const int64_t ratio = area == 0 ? 0 : static_cast<int64_t>(static_cast<double>(maxCount) / area * areaK);
      // The area stays in summed even if the cluster then fails the ratio test, and so weighs on
      // the clusters tried next.
      summed = area;
      if (!(ratio < areaFlag || area <= areaTH || ratio == 0)) {
        if (!edgeShadow(b, marked) || !bandsDiffer(b)) return finish(BP_NOT_BLANK);
      }
    }
  }
  const int32_t a1Limit = in.ir ? 240 : 250;
  for (int32_t c = 1; c <= nClusters; ++c) {
    const int32_t *r = cl + c * kFields;
    // This passes over the best cluster and its ties. If the last cluster is skipped here, the
    // loop runs out and the return after it answers blank.
    if (r[0] == maxCount || r[0] <= 9) continue;
    const bool last = c == nClusters;
    const Box b = pageBox(r);
    int64_t marked = 0;
    if (!edgesPass(b, a1Limit, &marked)) {
      if (last) return finish(BP_BLANK);
      continue;
    }
    summed += b.w * b.h;
    // The count is set against the area of this box plus the earlier ones that passed the edge
    // test, so the ratio gets harder to reach as boxes add up.
    const int64_t ratio = summed == 0 ? 0 : static_cast<int64_t>(static_cast<double>(r[0]) / summed * 100.0);
    if (ratio < areaFlag || summed <= areaTH || ratio == 0) {
      if (last) return finish(BP_BLANK);
      continue;
    }
    if (!edgeShadow(b, marked) || !bandsDiffer(b)) return finish(BP_NOT_BLANK);
    if (last) return finish(BP_BLANK);
  }
  return finish(BP_BLANK);
}

int32_t Test::routeE(uint8_t *info, const uint8_t *level, int64_t numInfo) {
  MDBG(0x80000000, "", "", "NumInfo = %ld\t\t\n", static_cast<long>(numInfo));
  if (flat == 1) return finish(numInfo <= 20 ? BP_BLANK : BP_NOT_BLANK);
  if (numInfo <= 14) return finish(BP_BLANK);
  if (numInfo > maxInfo) return finish(BP_NOT_BLANK);
  int32_t best = 0, maxCount = 0;
  // Isolation is off, because info was marked from the gray page while these points come from the
  // level page.
  const int32_t nClusters = cluster(info, numInfo, false, &best, &maxCount);
  if (maxCount <= 14) return finish(BP_BLANK);
  auto lv = [&](int32_t y, int32_t x) -> int32_t { return level[static_cast<int64_t>(y) * W + x]; };
  auto reaches = [&](const int32_t *r) {
    // Ending at W - 1 and H - 1 at most keeps the reads at x + 1 and y + 1 on the page.
    const int32_t x0 = std::max(margin, r[3] - 3), y0 = std::max(margin, r[4] - 3);
    const int32_t x1 = std::min(r[5] + 3, W - 1 - margin), y1 = std::min(r[6] + 3, H - 1 - margin);
    int32_t rows = 0, cols = 0;
    for (int32_t y = y0; y < y1; ++y) {
      int32_t e = 0;
      for (int32_t x = x0; x < x1; ++x) e += std::abs(lv(y, x) - lv(y, x + 1)) > edgeTH;
      rows += e > 3;
    }
    for (int32_t x = x0; x < x1; ++x) {
      int32_t e = 0;
      for (int32_t y = y0; y < y1; ++y) e += std::abs(lv(y, x) - lv(y + 1, x)) > edgeTH;
      cols += e > 3;
    }
    // Unlike edgesPass, this sets no least width: a box 20 wide needs 6 columns with four or more
    // changes.
    return cols >= (std::abs(x0 - x1) >> 2) + 1 || rows >= (std::abs(y0 - y1) >> 2) + 1;
  };
  const int32_t *cl = clusters.records();
  if (reaches(cl + best * kFields)) return finish(BP_NOT_BLANK);
  for (int32_t c = 1; c <= nClusters; ++c) {
    const int32_t *r = cl + c * kFields;
    if (r[0] != maxCount && r[0] > 19 && reaches(r)) return finish(BP_NOT_BLANK);
  }
  return finish(BP_BLANK);
}

// G14 to G16.
int32_t Test::verdict() {
  const int64_t size = static_cast<int64_t>(W) * H;
  Buffer info;
  if (!info.alloc(static_cast<uint64_t>(size))) return ERR_LOWMEMORY;
  // The peak must be read before hist is cleared and refilled from the area inside the margin.
  int32_t histPeak = 0;
  for (int i = 1; i < 256; ++i)
    if (hist[i] > hist[histPeak]) histPeak = i;
  memset(hist, 0, sizeof hist);
  int64_t numInfo = 0;
  contentPoints(info.ptr, &numInfo);
  int32_t *h = hist;
  int32_t temp = 0;
  // One-level spikes other than the two main peaks are flattened when both neighbours exceed 50:
  // 60, 200, 80 becomes 60, 70, 80.
  for (int i = 1; i <= 254; ++i) {
    const int32_t mid = (h[i - 1] + h[i + 1]) >> 1;
    if (i != P[0] && i != P[1] && P[1] != 0 && h[i - 1] < h[i] && h[i + 1] < h[i] && h[i - 1] > 50 && h[i + 1] > 50)
      h[i] = mid;
    temp = mid;
  }
  MDBG(1, "", "", "[%s:%d] NumInfo = %d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(numInfo));
  int32_t isSymmetry = 0;
  // A large point count can be taken back here: numInfo becomes 0 when few pixels lie away from
  // the main peak, and routeD then answers blank.
  if (numInfo >= maxInfo && flat == 0 && in.threshold <= 60) {
    int32_t up = 0, down = 0;
    const int32_t total = static_cast<int32_t>(std::min<int64_t>(numInfo, INT32_MAX));
    FindHistogramPeakRange(h, total, &isSymmetry, &up, &down);
    bool few = false, fewSet = false;
    auto sum = [&](int32_t a, int32_t b) {  // bins a .. b, those outside adding nothing
      int64_t s = 0;
      for (int32_t i = std::max(0, a); i <= std::min(255, b); ++i) s += h[i];
      return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
    };
    if (paperLevel > 128) {
      const int32_t p = histPeak <= 127 ? paperLevel : histPeak;
      // On light paper the dark side is summed: d = 210 sums levels 0 to 199, d = 5 sums 0 to 4.
      // At 10, or below 1, no level is left, so few is set directly.
      const int32_t d = p - down;
      if (d <= 0 || d == 10)
        few = fewSet = true, temp = 0;
      else if (d <= 9)
        temp = sum(0, d - 1);
      else
        temp = sum(0, d - 11);
    } else {
      // Here the light side is summed: d = 80 sums levels 90 to 255, d = 250 sums 250 to 255.
      const int32_t d = histPeak - up;
      if (d > 255)
        few = fewSet = true, temp = 0;
      else if (d >= 246)
        temp = sum(d, 255);
      else
        temp = sum(d + 10, 255);
    }
    if (!fewSet) few = temp <= 29;
    const int32_t spread = std::abs(up - down);
    if (up != 0 && down != 0) {
      if ((isSymmetry == 1 && (few || (temp <= 49 && spread <= 16))) ||
          (isSymmetry == 0 && few && (spread <= 16 || (!in.ir && spread <= 20 && numInfo > 8000))))
        numInfo = 0;
    }
  }
  MDBG(1, "", "", "[%s:%d] IsSymmetry = %d\n", PM_SOURCE_FILE, __LINE__, isSymmetry);
  MDBG(1, "", "", "[%s:%d] Temp = %d\n", PM_SOURCE_FILE, __LINE__, temp);
  MDBG(1, "", "", "[%s:%d] NumInfo = %d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(numInfo));
  MDBG_IMG(0, info.ptr, W, H, W, 2, 200, 200, "blank_Info.tif");
  MDBG(0x80000000, "", "", "nMaxHistIndex = %ld\t\n", static_cast<long>(maxIndex));
  if (maxIndex > 59) return routeD(info.ptr, numInfo);
  int32_t L, f;
  if (maxIndex <= 10) {
    // 5222 is 255 / 50 x 1024 rounded down, the formula of the other branch with L at 50.
    L = 50, f = 5222;
  } else {
    L = maxIndex - 10;
    f = static_cast<int32_t>(255.0 / L * 1024.0);
  }
  Buffer level;
  if (!level.alloc(static_cast<uint64_t>(size))) return ERR_LOWMEMORY;
  for (int64_t k = 0; k + 1 < size; ++k) {
    const int32_t g = page.ptr[k];
    // With maxIndex 50, L is 40 and f is 6528: level 34 gives 216 and becomes 0, level 35 gives
    // 223 and becomes 255. Levels from L up skip the product, so g * f stays below 255 x 1024.
    level.ptr[k] = g >= L || ((g * f) >> 10) >= 221 ? 255 : 0;
  }
  MDBG_IMG(0, level.ptr, W, H, W, 2, 200, 200, "blank_level.tif");
  int32_t *rec = points.records();
  int64_t count2 = 0;
  for (int64_t k = 0; k + 1 < size; ++k) {
    const int32_t y = static_cast<int32_t>(k / W), x = static_cast<int32_t>(k % W);
    if (x < margin || x >= W - margin || y < margin || y >= H - margin) continue;
    if (std::abs(level.ptr[k] - level.ptr[k + 1]) > infoTH) {
      if (count2 <= maxInfo) rec[count2 * kFields + 1] = x, rec[count2 * kFields + 2] = y;
      ++count2;
    }
  }
  // The level page decides when it shows at least as many points as the gray one, which is certain
  // if numInfo was set to 0 above.
  if (count2 >= numInfo) return routeE(info.ptr, level.ptr, count2);
  return routeD(info.ptr, numInfo);
}

}  // namespace bpgray
