// Page content analysis on sampled gray levels: clusters of the level
// histogram, mixed 6 x 6 blocks and the levels inside each connected region.
#include "geometry/ARAnalysis.h"

#include <cstring>

#include "structure/QLImageProcess.h"
#include "structure/QLMemory.h"
#include "structure/QLRegions.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

namespace {

constexpr int32_t kPool = 2;
// Full 3 x 3 neighbourhood, diagonals included; passed with size 3 to both dilations.
constexpr int32_t kNear[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

// Histogram of the non-white pixels in a box (inclusive, clipped to the page).
void boxHistogram(const uint8_t *img, long w, long h, long l, long t, long r, long b, uint32_t *hist) {
  std::memset(hist, 0, 256 * sizeof(uint32_t));
  // Boxes reaching past the page are cut to it; one lying wholly outside leaves the histogram at
  // zero. Entry 255 always stays 0.
  l = l < 0 ? 0 : l, t = t < 0 ? 0 : t;
  r = r >= w ? w - 1 : r, b = b >= h ? h - 1 : b;
  for (long y = t; y <= b; ++y)
    for (long x = l; x <= r; ++x) {
      const uint8_t v = img[static_cast<int64_t>(y) * w + x];
      if (v != 255) ++hist[v];
    }
}

// Tiles do not overlap, and strips under 6 pixels at the right and bottom are not examined, so a
// page smaller than 6 either way gives 0. Levels fall into 32 bins of 8: level 200 goes to bin 25.
long mixedBlocks(const uint8_t *img, long w, long h, bool skipWhite) {
  for (long y0 = 0; y0 + 6 <= h; y0 += 6)
    for (long x0 = 0; x0 + 6 <= w; x0 += 6) {
      int bins[32] = {};
      for (long y = y0; y < y0 + 6; ++y)
        for (long x = x0; x < x0 + 6; ++x) {
          const uint8_t v = img[static_cast<int64_t>(y) * w + x];
          if (!(skipWhite && v == 255)) ++bins[v >> 3];
        }
      int strong = 0, weak = 0;
      // A strong bin holds at least 5 of the block's 36 pixels, a weak one 3 or 4. Six weak bins
      // and one strong, at least 23 pixels, settle the block as mixed.
      for (int b : bins) strong += b > 4, weak += b == 3 || b == 4;
      if (strong > 7 || (weak > 5 && strong >= 1)) return 1;
      // Goes on only with 4 or more strong bins, or with 2 or 3 strong and at least 3 weak.
      if (strong <= 3 && (weak <= 2 || strong <= 1)) continue;
      int k = -1, t = -1;
      for (int i = 0; i < 32; ++i)
        if (bins[i] > 2) {
          if (k < 0) k = i;
          t = i;
        }
      int d = 0, n = 31;
      if (k >= 0) {
        int j = k;
        while (j + 1 <= 31 && bins[j + 1] > 0) ++j;
        d = j == 31 ? k : j;
        n = t;
        for (int z = t + 1; z >= 0; --z)
          if (z > 31 || bins[z] == 0) {
            n = z + 1;
            break;
          }
      }
      int m = (d + n) / 2;
      if (m > 31) m = 31;
      int f = -1, e = -1, b = -1, c = -1;
      for (int i = 0; i <= m; ++i)
        if (bins[i] > 2) {
          if (f < 0) f = i;
          e = i;
        }
      for (int i = m; i < 32; ++i)
        if (bins[i] > 2) {
          if (b < 0) b = i;
          c = i;
        }
      // f to e and b to c are the outer filled bins on either side of m. The block is mixed when
      // one side is wide or the two nearly touch, and the whole spans over 6 bins. Bins 2-3 and
      // 20-21 are two tight groups and pass over; 2-3 and 7-9 count as mixed, since 3 + 4 >= 7 and
      // 2 + 6 < 9.
      if ((f + 4 < e || b + 4 < c || e + 4 >= b) && f + 6 < c) return 1;
    }
  return 0;
}

}  // namespace

extern "C" long ARIsClusteredHistogram(const uint32_t *hist) {
  if (!hist) return 0;
  int clusters = 0, start = 0, last = 0, lows = 0;
  bool open = false;
  int spans[3] = {};
  for (int i = 0; i < 32; ++i) {
    const bool high = hist[i * 8] >= 3;
    if (!open) {
      if (!high) continue;
      // Leaving at the fourth cluster also keeps the index into spans within its three entries.
      if (++clusters > 3) return 0;
      open = true, start = last = i * 8, lows = 0;
      continue;
    }
    // One low sample is bridged, two in a row close the cluster. High samples at 40, 48 and 64
    // with 56 low form one cluster of span 24.
    if (high) {
      last = i * 8, lows = 0;
    } else if (++lows == 2) {
      spans[clusters - 1] = last - start;
      open = false;
    }
  }
  // A cluster still open at the top level runs to 256.
  if (open) spans[clusters - 1] = 256 - start;
  // An open cluster starting at 216 spans 40 and is accepted, one starting at 208 spans 48 and is
  // not. A histogram without high samples has no clusters and returns 1.
  for (int i = 0; i < clusters; ++i)
    if (spans[i] > 40) return 0;
  return 1;
}

extern "C" long ARHasMixedBlock(const uint8_t *image, long width, long height) {
  return image && width > 0 && height > 0 ? mixedBlocks(image, width, height, true) : 0;
}

extern "C" long ARHasMixedBlockAll(const uint8_t *image, long width, long height) {
  return image && width > 0 && height > 0 ? mixedBlocks(image, width, height, false) : 0;
}

extern "C" long ARCheckRegions(const uint8_t *image, long width, long height, long *flag) {
  QL_OWNER_KEY(key);
  if (!flag || !image || width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return -4;
  *flag = 0;
  uint8_t *bw = nullptr;
  int32_t bpl = 0;
  // The range 0 to 254 takes in every level but pure white.
  int32_t rc = QLGrayRangeToBW(kPool, &bw, &bpl, image, static_cast<int32_t>(width), static_cast<int32_t>(height), 0,
                               254, key);
  if (rc != 0) return QLFreeOwnerAndReturn(kPool, rc, key);
  QLRegion *outer = nullptr, *holes = nullptr;
  int32_t outerCount = 0, holeCount = 0;
  rc = QLExtractRegions(bw, bpl, static_cast<int32_t>(height), &outer, &outerCount, nullptr, &holes, &holeCount,
                        nullptr);
  if (rc == 0 && outerCount > 0) {
    uint32_t hist[256];
    for (int32_t i = 0; i < outerCount; ++i) {
      const QLRegion &g = outer[i];
      // Specks are skipped unless they are the only region: left 10 needs right 15 or more, which
      // is 6 columns.
      if (outerCount > 1 && !(g.right > g.left + 4 && g.bottom > g.top + 4)) continue;
      // The histogram covers the region's bounding box, so pixels of neighbours inside that box
      // count too.
      boxHistogram(image, width, height, g.left, g.top, g.right, g.bottom, hist);
      if (!ARIsClusteredHistogram(hist)) {
        *flag = 1;
        break;
      }
    }
  }
  // Reached on failure as well, which is why both pointers and counts start out empty.
  QLFreeRegionArray(outer, outerCount);
  QLFreeRegionArray(holes, holeCount);
  return QLFreeOwnerAndReturn(kPool, rc, key);
}

extern "C" long ARAnalyseContent(const uint8_t *image, long width, long height, const uint32_t *hist) {
  if (!image || !hist || width < 2 || height < 2 || width > INT32_MAX || height > INT32_MAX) return -4;
  const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint8_t *work = static_cast<uint8_t *>(AllocateMemory64(nullptr, n, 0));
  if (!work) return -2;
  std::memcpy(work, image, n);
  // The two most frequent sampled levels.
  int top = hist[0] > hist[8] ? 0 : 8, second = top == 0 ? 8 : 0;
  // Only every eighth level is compared, and hist[lv] is the count of that single level. On a tie
  // within this loop the level found earlier stays.
  for (int lv = 16; lv <= 248; lv += 8) {
    if (hist[lv] > hist[top]) {
      second = top, top = lv;
    } else if (hist[lv] > hist[second]) {
      second = lv;
    }
  }
  long result = 0;
  int32_t rc = 0;
  QL_OWNER_KEY(key);
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  // When 248 is one of the two, work remains a plain copy of the page.
  if (top != 248 && second != 248) {
    // The second level must cover over 30% of the pixels and the top one over half: 300,000 and
    // 500,000 on a 1000 x 1000 page. The casts keep the products from wrapping in 32 bits.
    if (10 * static_cast<uint64_t>(hist[second]) > 3 * n)
      rc = QLDilateRange(kPool, image, &work, w, h, {static_cast<uint8_t>(second), static_cast<uint8_t>(second)},
                         second, kNear, 3, key);
    // The dominant background is whitened.
    if (rc == 0 && 2 * static_cast<uint64_t>(hist[top]) > n)
      rc = QLDilateRange(kPool, image, &work, w, h, {static_cast<uint8_t>(top), static_cast<uint8_t>(top)}, 255, kNear,
                         3, key);
  }
  if (rc == 0) {
    // Counted again from work, as the dilations may have changed the levels the caller's hist
    // describes.
    uint32_t workHist[256] = {};
    for (uint64_t i = 0; i < n; ++i) ++workHist[work[i]];
    long flag = 0;
    rc = static_cast<int32_t>(ARCheckRegions(work, width, height, &flag));
    if (rc == 0)
      result = flag || (!ARIsClusteredHistogram(workHist) && ARHasMixedBlock(work, width, height)) ? 1 : 0;
  }
  // Both releases come before the error check, so the failing path frees the same memory.
  FreeMemory(work);
  QLFreeOwnerAndReturn(kPool, 0, key);
  if (rc != 0) {
    PMLOG(0x80000001, "Error!! content analysis failed: %d\n", static_cast<int>(rc));
    return rc == -2 ? -2 : rc;
  }
  return result;
}
