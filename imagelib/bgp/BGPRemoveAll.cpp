// Remove-all: the page painted with one colour, its foreground put back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bgp/BGPCommon.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

// Mask value 0 marks foreground, which keeps its source pixels; any other value gets the fill.
// Gray pages use fill[0] alone. The work is done in one pass where possible, and otherwise by
// painting the whole page and then restoring the foreground.
int32_t bgpRemoveAllRegion(const int32_t *fill, const BGPSnapPage &page, const uint8_t *mask,
                           const BGPMapGrid &maskGrid) {
  const uint8_t *src = page.src;
  uint8_t *dst = page.dst;
  BGP_LOG_IN(BGP_LOG_STEP);
  // One buffer for both would be painted over before the restore reads it.
  if (page.bitsPerSample != 8 ||
      (page.samplesPerPixel != 1 && page.samplesPerPixel != 3 && page.samplesPerPixel != 4) || page.channelSeq > 5 ||
      !fill || !dst || !src || page.height < 1 || page.width < 1 || page.dstBpl < 1 || page.srcBpl < 1 ||
      maskGrid.width < 1 || !mask || maskGrid.bpl < maskGrid.width || maskGrid.height < 1 || maskGrid.xRes < 1 ||
      maskGrid.yRes < 1 || page.xRes < 1 || page.yRes < 1 ||
      int64_t(page.srcBpl) < int64_t(page.width) * page.samplesPerPixel ||
      int64_t(page.dstBpl) < int64_t(page.width) * page.samplesPerPixel || src == dst) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t off[4] = {0, 0, 0, 0};
  int32_t rc = bgpGetRGBChannelSequence(page.samplesPerPixel, page.channelSeq, off);
  if (rc < 1) return rc;
  const uint64_t bytes = (uint64_t(page.width) + uint64_t(page.height) + 32) * 8;
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!block) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  std::memset(block, 0, size_t(bytes));
  // Each table has a pad of 8 entries at both ends. The 16 after the page width cover the end pad
  // of col and the front pad of row.
  int32_t *col = block + 8, *row = col + page.width + 16;
  // col and row give the mask column and row for each page column and row, so the mask may have a
  // resolution of its own.
  rc = bgpGetPosition(col, page.xRes, maskGrid.xRes, page.width, maskGrid.width, 8, 12);
  if (rc >= 1) rc = bgpGetPosition(row, page.yRes, maskGrid.yRes, page.height, maskGrid.height, 8, 12);
  if (rc < 1) {
    FreeMemoryInternal(block);
    return rc;
  }
  const int32_t spp = page.samplesPerPixel;
  const bool gray = spp == 1;
  const int dumpW = gray ? page.dstBpl : page.dstBpl / spp;
  // A pixel's channels stay inside it (all but three samples in order 5): one
  // pass writes each pixel once, the fill or the source, unless the filled
  // page is dumped on its own.
  const bool inside = gray || spp == 4 || std::max({off[0], off[1], off[2]}) < 3;
  if (inside && !MDBG_IMGWanted(6)) {
    // If every page column maps to the same mask column, mask rows can be scanned directly for
    // runs. The width test comes first because that scan reads m[x] up to the page width.
    bool sameCols = maskGrid.width >= page.width;
    for (int32_t x = 0; sameCols && x < page.width; ++x) sameCols = col[x] == x;
    // One page-wide row of fill pixels in the page's channel order, so a background run becomes a
    // single copy. With off {2, 1, 0}, a fill of 10, 20, 30 is stored as 30, 20, 10. It stays
    // empty for other sample counts, which do not use it.
    std::vector<uint8_t> pattern(spp == 3 ? size_t(page.width) * 3 : 0);
    for (size_t p = 0; p < pattern.size(); p += 3)
      for (int k = 0; k < 3; ++k) pattern[p + size_t(off[k])] = uint8_t(fill[k]);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(page.dstBpl) * page.height))
    for (int32_t y = 0; y < page.height; ++y) {
      const uint8_t *s = src + int64_t(y) * page.srcBpl;
      uint8_t *d = dst + int64_t(y) * page.dstBpl;
      const uint8_t *m = mask + int64_t(row[y]) * maskGrid.bpl;
      // Pixels [a, b): the source on foreground, else the fill; a fourth byte stays.
      auto put = [&](int32_t a, int32_t b, bool foreground) {
        if (spp == 4) {
          for (int64_t p = int64_t(a) * 4; p < int64_t(b) * 4; p += 4)
            for (int k = 0; k < 3; ++k) d[p + off[k]] = foreground ? s[p + off[k]] : uint8_t(fill[k]);
        } else if (foreground) {
          std::memcpy(d + int64_t(a) * spp, s + int64_t(a) * spp, size_t(b - a) * spp);
        } else if (gray) {
          std::memset(d + a, fill[0], size_t(b - a));
        } else {
          std::memcpy(d + int64_t(a) * 3, pattern.data() + int64_t(a) * 3, size_t(b - a) * 3);
        }
      };
      if (!sameCols) {
        // With differing columns a run in the mask is no run on the page, so each pixel looks up
        // its own mask value.
        for (int32_t x = 0; x < page.width; ++x) put(x, x + 1, m[col[x]] == 0);
        continue;
      }
      for (int32_t x = 0; x < page.width;) {
        const bool foreground = m[x] == 0;
        // The run ends where the mask changes between zero and non-zero: for 0 0 0 255 255 the
        // first call copies pixels [0, 3) from the source and the next starts at 3. Different
        // non-zero values belong to the same run.
        const int32_t e = foreground ? bgpNextNonZero(m, x, page.width) : bgpNextZero(m, x, page.width);
        put(x, e, foreground);
        x = e;
      }
    }
    MDBG_IMG(6, dst, dumpW, page.height, page.dstBpl, gray ? 2 : 4, page.xRes, page.yRes, "PMBGP_E_RestoreImage.tif");
    FreeMemoryInternal(block);
    BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
    return BGP_OK;
  }
  // Only the first row is painted pixel by pixel. It must be complete before the loop below, which
  // copies it to all other rows in parallel.
  for (int32_t x = 0; x < page.width; ++x) {
    uint8_t *px = dst + int64_t(x) * spp;
    if (gray)
      px[0] = uint8_t(fill[0]);
    else
      for (int k = 0; k < 3; ++k) px[off[k]] = uint8_t(fill[k]);
  }
  // Whole pixels are copied only where the page has no fourth byte.
  const bool alpha = spp == 4;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(page.dstBpl) * page.height))
  for (int32_t y = 1; y < page.height; ++y) {
    uint8_t *d = dst + int64_t(y) * page.dstBpl;
    if (!alpha) {
      std::memcpy(d, dst, size_t(page.width) * spp);
    } else {
      // Copying channel by channel leaves the fourth byte of each destination pixel as the caller
      // had it.
      for (int32_t x = 0; x < page.width; ++x)
        for (int k = 0; k < 3; ++k) d[int64_t(x) * 4 + off[k]] = dst[int64_t(x) * 4 + off[k]];
    }
  }
  MDBG_IMG(6, dst, dumpW, page.height, page.dstBpl, gray ? 2 : 4, page.xRes, page.yRes, "PMBGP_E_ResetImage.tif");
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(page.dstBpl) * page.height))
  // Restoring waits until the whole page is painted. Where a channel offset reaches beyond its own
  // pixel, painting a neighbour afterwards would overwrite a sample already restored.
  for (int32_t y = 0; y < page.height; ++y) {
    const uint8_t *s = src + int64_t(y) * page.srcBpl;
    uint8_t *d = dst + int64_t(y) * page.dstBpl;
    const uint8_t *m = mask + int64_t(row[y]) * maskGrid.bpl;
    for (int32_t x = 0; x < page.width; ++x) {
      if (m[col[x]] != 0) continue;
      const int64_t p = int64_t(x) * spp;
      if (gray)
        d[p] = s[p];
      else
        for (int k = 0; k < 3; ++k) d[p + off[k]] = s[p + off[k]];
    }
  }
  MDBG_IMG(6, dst, dumpW, page.height, page.dstBpl, gray ? 2 : 4, page.xRes, page.yRes, "PMBGP_E_RestoreImage.tif");
  FreeMemoryInternal(block);
  BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
  return BGP_OK;
}
