// Solid marks of a mark sheet: the mark image and its threshold, the 9 x 9
// solid test, labelling, size filter and the marks in reading order.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/OMR.h"

// Finds the solid dark marks of a sheet and delivers their centres as points. omrPrepareMarkImage
// makes a gray image and its threshold; omrFindMarks then runs the solid test, labels what is
// left, drops regions of unfit size and appends the rest to a linked list. omrSortMarks turns that
// list into an array whose first four places are the corners. The image is overwritten by the
// solid test, so its gray values are gone afterwards. Regions are dropped by setting their area to
// 0, and the later steps skip them by that sign.
#define OMRLOG(fmt, ...) MDBG(1, "", "", "%d:[%s:%d] " fmt, 0, "OMRCorrect", __LINE__, ##__VA_ARGS__)

// Starts at the mean and moves to the midpoint between the averages of the darker and lighter
// pixels, until it shifts by 4 or less or five rounds are done. With 100 pixels of 20 and 900 of
// 240 the mean is 218; the averages 19.8 and 240 give 129, and the next round confirms it. The 1
// added to lowCount avoids a division by zero. The result is at least 128, so a dark page does not
// pull it lower.
uint8_t omrThreshold(const uint32_t *hist, uint64_t sum, uint64_t pixels) {
  int t = pixels ? int(sum / pixels) : 0, next = t;
  for (int round = 0; round < 5; ++round) {
    uint64_t lowSum = 0, lowCount = 0, highSum = 0, highCount = 0;
    for (int v = 0; v < 255; ++v) {
      if (v < t) lowSum += uint64_t(v) * hist[v], lowCount += hist[v];
      else highSum += uint64_t(v) * hist[v], highCount += hist[v];
    }
    const float low = float(lowSum) / float(1 + lowCount);
    const float high = float(highSum) / float(highCount ? highCount : 1);
    next = int((low + high) * 0.5f);
    if (std::abs(t - next) <= 4) break;
    t = next;
  }
  return uint8_t(next < 128 ? 128 : next > 255 ? 255 : next);
}

// With scale 1 both sides are halved: two neighbours in a row are averaged and every second row is
// read, so an odd last column is left out. Direction 1 reads the rows from the bottom up. RGB is
// weighted 3, 6, 1, so (100, 200, 50) gives 1550 / 10 = 155. *out is filled only on success, and
// the caller then owns the pixels.
long omrPrepareMarkImage(const OmrSheet &sheet, int scale, OmrMarkImage *out) {
  OMRLOG("In - pixel=%d, line=%d, bytes=%d, sampleperpixel=%d, sheet.direction=%d, scale=%d\n", sheet.width,
         sheet.height, sheet.bytesPerLine, sheet.samples, sheet.direction, scale);
  const int mw = scale ? sheet.width >> 1 : sheet.width, mh = scale ? sheet.height >> 1 : sheet.height;
  if (mw < 1 || mh < 1) return ERR_NOTSUPPORT;
  uint8_t *m = static_cast<uint8_t *>(AllocateMemory64(nullptr, uint64_t(mw) * mh, 0));
  if (!m) return ERR_LOWMEMORY;
  uint32_t hist[256] = {};
  uint64_t sum = 0;
  const int64_t rowStep = int64_t(sheet.bytesPerLine) << scale;
  const uint8_t *row =
      sheet.direction == 1 ? sheet.pixels + int64_t(sheet.height - 1) * sheet.bytesPerLine : sheet.pixels;
  for (int y = 0; y < mh; ++y, row += sheet.direction == 1 ? -rowStep : rowStep) {
    uint8_t *o = m + uint64_t(y) * mw;
    for (int x = 0; x < mw; ++x) {
      unsigned v;
      if (!scale) {
        const uint8_t *p = row + int64_t(x) * sheet.samples;
        v = sheet.samples == 3 ? (3u * p[0] + 6u * p[1] + p[2]) / 10 : p[0];
      } else {
        const uint8_t *p = row + int64_t(x) * 2 * sheet.samples;
        v = sheet.samples == 3 ? (3u * (p[0] + p[3]) + 6u * (p[1] + p[4]) + (p[2] + p[5])) / 20 : (p[0] + p[1]) >> 1;
      }
      o[x] = uint8_t(v);
      ++hist[v];
      sum += v;
    }
  }
  out->threshold = omrThreshold(hist, sum, uint64_t(mw) * mh);
  out->pixels = m;
  out->width = mw;
  out->height = mh;
  OMRLOG("out - des_pixel=%d, des_line=%d\n", mw, mh);
  return 0;
}

// Overwrites img with 0 for dark and 255 for light, the two values omrLabelMarks tells apart at
// 128. A mark loses 4 pixels on each side: a dark 20 x 12 block on light ground leaves 12 x 4, a 9
// x 9 block leaves its centre, and thin strokes vanish.
void omrSolidMarks(uint8_t *img, int w, int h, uint8_t threshold) {
  // A pixel stays dark only when its whole 9 x 9 window is below the
  // threshold; outside the image counts as dark. Separable: rows, then columns.
  std::vector<uint8_t> rows(uint64_t(w) * h);
  std::vector<int32_t> run(w > h ? w : h);
  for (int y = 0; y < h; ++y) {
    const uint8_t *s = img + uint64_t(y) * w;
    uint8_t *d = rows.data() + uint64_t(y) * w;
    int count = 0;  // light pixels among x - 4 .. x + 4
    // Counts pixels 0 to 3 beforehand, because the loop adds x + 4 and drops x - 5; at x = 0 the
    // window is then complete.
    for (int x = 0; x < 4 && x < w; ++x) count += s[x] >= threshold;
    for (int x = 0; x < w; ++x) {
      if (x + 4 < w) count += s[x + 4] >= threshold;
      if (x - 5 >= 0) count -= s[x - 5] >= threshold;
      d[x] = count > 0;
    }
  }
  for (int x = 0; x < w; ++x) {
    int count = 0;
    for (int y = 0; y < 4 && y < h; ++y) count += rows[uint64_t(y) * w + x];
    for (int y = 0; y < h; ++y) {
      if (y + 4 < h) count += rows[uint64_t(y + 4) * w + x];
      if (y - 5 >= 0) count -= rows[uint64_t(y - 5) * w + x];
      img[uint64_t(y) * w + x] = count > 0 ? 255 : 0;
    }
  }
}

namespace {

// Walks up to the label that is its own parent. On the way it points labels at their grandparents,
// which shortens later walks.
int32_t root(std::vector<OmrRegion> &r, int32_t l) {
  while (r[l].parent != l) {
    r[l].parent = r[r[l].parent].parent;
    l = r[l].parent;
  }
  return l;
}

}  // namespace

// Labels connected dark pixels in one pass over the rows, noting which labels meet, then folds the
// merged labels into their roots. The array handed out belongs to the caller and may contain
// entries with area 0, which pCount includes. On failure the outputs are not touched.
long omrLabelMarks(const uint8_t *img, int w, int h, int scale, OmrRegion **pRegions, int32_t *pCount) {
  std::vector<OmrRegion> r;
  std::vector<int32_t> prev, cur;
  try {
    // Room for (w x h) / 8 labels at first; the table grows beyond that.
    r.reserve(uint64_t(w) * h / 8 + 1);
    r.push_back(OmrRegion{});  // label 0: the background
    prev.assign(w + 2, 0);
    cur.assign(w + 2, 0);
    for (int y = 0; y < h; ++y) {
      const uint8_t *s = img + uint64_t(y) * w;
      for (int x = 0; x < w; ++x) {
        if (s[x] >= 128) {
          cur[x + 1] = 0;
          continue;
        }
        int32_t l = 0;
        // Left, upper left, upper and upper right, so diagonal contact joins as well. Indices are
        // shifted by one, and the zero at either end of a row stands for the pixel outside the
        // image.
        const int32_t nb[4] = {cur[x], prev[x], prev[x + 1], prev[x + 2]};
        for (int32_t n : nb) {
          if (!n) continue;
          const int32_t rn = root(r, n);
          if (!l) l = rn;
          else if (rn != l) r[rn].parent = l;
        }
        if (!l) {
          l = int32_t(r.size());
          r.push_back({.parent = l, .area = 0, .minX = x, .maxX = x, .minY = y, .maxY = y});
        }
        // Taken after the push_back above, which may move the table and would leave an earlier
        // reference dangling.
        OmrRegion &g = r[l];
        ++g.area;
        g.minX = std::min(g.minX, x), g.maxX = std::max(g.maxX, x);
        g.minY = std::min(g.minY, y), g.maxY = std::max(g.maxY, y);
        cur[x + 1] = l;
      }
      prev.swap(cur);
    }
  } catch (...) {
    return ERR_LOWMEMORY;
  }
  const int32_t n = int32_t(r.size());
  // Until here a merged label still holds the area and box it gathered itself. Each goes straight
  // to its final root, so nothing is counted twice.
  for (int32_t l = 1; l < n; ++l) {
    const int32_t t = root(r, l);
    if (t == l) continue;
    OmrRegion &a = r[t], &b = r[l];
    a.area += b.area;
    a.minX = std::min(a.minX, b.minX), a.maxX = std::max(a.maxX, b.maxX);
    a.minY = std::min(a.minY, b.minY), a.maxY = std::max(a.maxY, b.maxY);
    b.area = 0;
  }
  OmrRegion *out = static_cast<OmrRegion *>(AllocateMemory64(nullptr, uint64_t(n) * sizeof(OmrRegion), 0));
  if (!out) return ERR_LOWMEMORY;
  int32_t kept = 0;
  for (int32_t l = 1; l < n; ++l) {
    OmrRegion g = r[l];
    if (g.parent != l || g.area == 0) continue;
    // Regions touching any border are cut off by the page edge.
    if (g.minX == 0 || g.minY == 0 || g.maxX == w - 1 || g.maxY == h - 1) g.area = 0;
    // The box returns to scan pixels, but the area stays in pixels of the mark image.
    g.minX <<= scale, g.maxX <<= scale, g.minY <<= scale, g.maxY <<= scale;
    out[kept++] = g;
  }
  *pRegions = out;
  *pCount = kept;
  return 0;
}

// With a smallest size given, regions below it are dropped. Otherwise the regions are sorted by
// falling area and those under half the mean of the middle third go: for 400, 390, 380, 370, 20,
// 10 that mean is 375, the limit 187, and 20 and 10 are dropped. Fewer than three regions are left
// alone.
int32_t omrFilterMarks(OmrRegion *r, int32_t count, int32_t smallest) {
  if (smallest != 0) {
    for (int32_t i = 0; i < count; ++i)
      if (r[i].area < smallest) r[i].area = 0;
  } else {
    for (int32_t i = 0; i < count; ++i)
      for (int32_t j = i + 1; j < count; ++j)
        if (r[j].area > r[i].area) std::swap(r[i], r[j]);
    int32_t positive = 0;
    for (int32_t i = 0; i < count; ++i) positive += r[i].area > 0;
    const int32_t k = positive / 3;
    if (k > 0) {
      int64_t s = 0;
      for (int32_t i = k; i < 2 * k; ++i) s += r[i].area;
      const int32_t c = int32_t(s / k);
      for (int32_t i = 0; i < count; ++i)
        if (r[i].area < c / 2) r[i].area = 0;
    }
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) kept += r[i].area > 0;
  OMRLOG("out - return:%d\n", kept);
  return kept;
}

void omrFreeMarks(OmrFound *list) {
  while (list) {
    OmrFound *n = list->next;
    FreeMemory(list);
    list = n;
  }
}

// Returns the number of marks added, or an error that the caller recognises by its negative sign.
// After a failed allocation the nodes linked so far stay in *pList, so the caller has to free the
// list in that case too.
long omrFindMarks(uint8_t *img, int w, int h, uint8_t threshold, int scale, OmrFound **pList, int32_t smallest) {
  OMRLOG("In\n");
  omrSolidMarks(img, w, h, threshold);
  OmrRegion *regions = nullptr;
  int32_t count = 0;
  if (omrLabelMarks(img, w, h, scale, &regions, &count) != 0) return ERR_LOWMEMORY;
  omrFilterMarks(regions, count, smallest);
  OmrFound *tail = *pList;
  while (tail && tail->next) tail = tail->next;
  long kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const OmrRegion &g = regions[i];
    if (g.area <= 0) continue;
    OmrFound *m = static_cast<OmrFound *>(AllocateMemory(nullptr, sizeof(OmrFound), PM_ALLOC_ZERO));
    if (!m) {
      FreeMemory(regions);
      return ERR_LOWMEMORY;
    }
    *m = {.x0 = g.minX - 7,
          .y0 = g.minY - 7,
          .x1 = g.maxX + 7,
          .y1 = g.maxY + 7,
          .cx = (g.minX + g.maxX) >> 1,
          .cy = (g.minY + g.maxY) >> 1,
          .next = nullptr};
    (tail ? tail->next : *pList) = m;
    tail = m;
    ++kept;
  }
  FreeMemory(regions);
  OMRLOG("out\n");
  return kept;
}

// Flag 2 inserts the list into pts from index 4 in reading order, flag 1 picks the corners for
// places 0 to 3. Unused places must hold -1 beforehand. The return value is the end index, so four
// distinct marks give 8.
int32_t omrSortMarks(const OmrFound *list, OmrPoint *pts, int32_t capacity, int flags) {
  int32_t end = 4;
  if (flags & 2) {
    for (const OmrFound *m = list; m; m = m->next) {
      const int32_t cx = m->cx, cy = m->cy;
      int32_t i = 4;
      while (i < end && pts[i].y + 15 < cy) ++i;
      while (i < end && pts[i].y <= cy + 14 && pts[i].x + 15 < cx) ++i;
      // The two searches above skip higher rows, then points further left in the same row. A mark
      // within 15 on both axes of the point found is taken as a duplicate.
      if (i < end && std::abs(pts[i].x - cx) <= 15 && std::abs(pts[i].y - cy) <= 15) continue;
      if (end >= capacity) continue;
      std::memmove(pts + i + 1, pts + i, sizeof(OmrPoint) * size_t(end - i));
      pts[i] = {cx, cy};
      ++end;
      // For now the first four places keep the leftmost, topmost, rightmost and bottommost mark;
      // the corner step reads their outer coordinates and then overwrites them.
      if (pts[0].x == -1 || cx < pts[0].x) pts[0] = {cx, cy};
      if (pts[1].y == -1 || cy < pts[1].y) pts[1] = {cx, cy};
      if (pts[2].x == -1 || cx > pts[2].x) pts[2] = {cx, cy};
      if (pts[3].y == -1 || cy > pts[3].y) pts[3] = {cx, cy};
    }
  } else {
    while (end < capacity && pts[end].x != -1) ++end;
  }
  // The extremes span a rectangle, and the mark nearest to each of its corners wins. Marks (100,
  // 50), (900, 60), (95, 1200) and (905, 1210) span 95 to 905 by 50 to 1210; for the corner (95,
  // 50) the mark (100, 50) wins with a squared distance of 25. On a tie the earlier mark stays.
  if ((flags & 1) && end > 4) {
    const int64_t l = pts[0].x, o = pts[1].y, m = pts[2].x, t = pts[3].y;
    const int64_t tx[4] = {l, m, l, m}, ty[4] = {o, o, t, t};
    static const char *const names[4] = {"distLT", "distRT", "distLB", "distRB"};
    OmrPoint best[4];
    int64_t bd[4];
    for (int c = 0; c < 4; ++c) {
      best[c] = pts[4];
      bd[c] = (pts[4].x - tx[c]) * (pts[4].x - tx[c]) + (pts[4].y - ty[c]) * (pts[4].y - ty[c]);
    }
    for (int32_t i = 5; i < end; ++i)
      for (int c = 0; c < 4; ++c) {
        const int64_t d = (pts[i].x - tx[c]) * (pts[i].x - tx[c]) + (pts[i].y - ty[c]) * (pts[i].y - ty[c]);
        if (d < bd[c]) bd[c] = d, best[c] = pts[i];
        else if (d == bd[c]) OMRLOG("*************** %s ***************n", names[c]);
      }
    for (int c = 0; c < 4; ++c) pts[c] = best[c];
  }
  return end;
}

#undef OMRLOG
