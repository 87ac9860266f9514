// Cleaning the colour-detection foreground mask: cross-pattern erosion and the
// colour check of each foreground pixel.
#include <cstdlib>
#include <cstring>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

namespace {
// Pixels added on each side of the working copy in bgpPatternErosion: a 100 x 50 image takes 116 x
// 66 bytes.
constexpr int32_t kErosionBorder = 8;

// One erosion step from s to d (rows of their own strides).
void ErodeOnce(const uint8_t *s, int64_t sBpl, uint8_t *d, int64_t dBpl, int32_t width, int32_t height, uint8_t bg,
               uint8_t fg) {
  // Edge pixels lack a neighbour on one side, so every step turns the outermost rows and columns
  // to background. An image of one row comes out empty.
  std::memset(d, bg, size_t(width));
  if (height > 1) std::memset(d + (height - 1) * dBpl, bg, size_t(width));
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
  // Each pass writes only its own output row but reads three source rows, so s and d must not
  // overlap.
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint8_t *c = s + y * sBpl;
    const uint8_t *up = c - sBpl, *dn = c + sBpl;
    uint8_t *o = d + y * dBpl;
    // The loop below writes only foreground, and only where all four direct neighbours are
    // foreground. A 5 x 5 block shrinks to 3 x 3 in one step and to a single pixel in two.
    std::memset(o, bg, size_t(width));
    for (int32_t x = 1; x < width - 1; ++x)
      if (c[x] != bg && c[x - 1] == fg && c[x + 1] == fg && up[x] == fg && dn[x] == fg) o[x] = fg;
  }
}
}  // namespace

int32_t bgpPatternErosion(const uint8_t *src, uint8_t *dst, int32_t width, int32_t height, int32_t srcBpl,
                          int32_t dstBpl, uint8_t background, uint8_t foreground, int32_t count) {
  BGP_LOG_IN(BGP_LOG_STEP);
  if (!src || !dst || height < 1 || width < 1 || dstBpl < 1 || srcBpl < 1 || srcBpl < width || dstBpl < width) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  // Rows are copied one at a time because the strides may differ; bytes past the width stay as
  // they were.
  if (count == 0) {
    if (src != dst)
      for (int32_t y = 0; y < height; ++y)
        std::memcpy(dst + int64_t(y) * dstBpl, src + int64_t(y) * srcBpl, size_t(width));
    BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
    return BGP_OK;
  }
  // A single step between separate buffers needs no working copy. In place it would read rows it
  // had already overwritten.
  if (count == 1 && src != dst) {
    ErodeOnce(src, srcBpl, dst, dstBpl, width, height, background, foreground);
    BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
    return BGP_OK;
  }
  const int64_t wBpl = int64_t(width) + 2 * kErosionBorder;
  const uint64_t bytes = uint64_t(wBpl) * (uint64_t(height) + 2 * kErosionBorder);
  uint8_t *work = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!work) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  std::memset(work, background, size_t(bytes));
  // Skips the top border rows and the left border: for a width of 100 the stride is 116 and the
  // offset 8 * 116 + 8 = 936.
  uint8_t *origin = work + kErosionBorder * wBpl + kErosionBorder;
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(origin + y * wBpl, src + int64_t(y) * srcBpl, size_t(width));
  ErodeOnce(origin, wBpl, dst, dstBpl, width, height, background, foreground);
  // One step is done before the loop, so a count of 3 runs it twice. Copying dst back before each
  // step gives ErodeOnce separate buffers and leaves the latest result in dst.
  for (int32_t i = 1; i < count; ++i) {
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(origin + y * wBpl, dst + int64_t(y) * dstBpl, size_t(width));
    ErodeOnce(origin, wBpl, dst, dstBpl, width, height, background, foreground);
  }
  FreeMemoryInternal(work);
  BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
  return BGP_OK;
}

// Sets mask pixels to clearValue where the image colour meets the condition chosen by checkCode,
// and changes no others. The mask may be smaller than the page, but it is read from the same top
// left corner without scaling.
int32_t bgpCheckImageCOI(const BGPPageIn &page, uint8_t *mask, const BGPMapGrid &maskGrid, uint32_t checkCode,
                         uint8_t clearValue, uint32_t tolerance) {
  BGP_LOG_IN(BGP_LOG_STEP);
  if (!page.pixels || page.bitsPerSample != 8 ||
      (page.samplesPerPixel != 1 && page.samplesPerPixel != 3 && page.samplesPerPixel != 4) || page.channelSeq > 5 ||
      page.height < 1 || page.width < 1 || page.bytesPerLine < 1 || tolerance > 255) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  // Code 3 asks for no colour check, so the mask is left alone.
  if (checkCode == 3) {
    BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
    return BGP_OK;
  }
  if (checkCode < 3 || checkCode > 8) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t off[4] = {0, 0, 0, 0};
  int32_t rc = bgpGetRGBChannelSequence(page.samplesPerPixel, page.channelSeq, off);
  if (rc < 1) return rc;
  // Without a usable mask the pass would only touch a scratch row.
  if (!mask || maskGrid.width < 1 || maskGrid.bpl < 1 || maskGrid.height < 1) {
    BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
    return BGP_OK;
  }
  // The mask shares the image's pixel grid.
  if (maskGrid.width > page.width || maskGrid.height > page.height || maskGrid.bpl < maskGrid.width ||
      int64_t(page.bytesPerLine) < int64_t(page.width) * page.samplesPerPixel) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  const int32_t t = int32_t(tolerance);
  const int32_t spp = page.samplesPerPixel;
  const bool gray = spp == 1;
  // The tolerance is inclusive: at 10, the values 200 and 190 still count as near.
  auto near = [t](int32_t a, int32_t b) { return std::abs(a - b) <= t; };
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(maskGrid.width) * maskGrid.height))
  for (int32_t y = 0; y < maskGrid.height; ++y) {
    uint8_t *m = mask + int64_t(y) * maskGrid.bpl;
    const uint8_t *row = page.pixels + int64_t(y) * page.bytesPerLine;
    for (int32_t x = 0; x < maskGrid.width; ++x) {
      if (m[x] == clearValue) continue;
      const uint8_t *px = row + int64_t(x) * spp;
      const int32_t c0 = px[off[0]], c1 = px[off[1]], c2 = px[off[2]];
      bool clear = false;
      // Codes 4 to 6 clear a pixel when their channel is near either of the others, code 7 when
      // all three are near each other. With tolerance 10, the colour (200, 195, 50) is cleared by
      // 4 and 5 but kept by 6 and 7.
      switch (checkCode) {
        case 4: clear = near(c0, c1) || near(c0, c2); break;
        case 5: clear = near(c1, c2) || near(c1, c0); break;
        case 6: clear = near(c2, c0) || near(c2, c1); break;
        case 7: clear = near(c0, c1) && near(c1, c2) && near(c2, c0); break;
        // Only code 8 gets here, the others having been handled or refused; it clears pixels whose
        // channels are all at or below the tolerance.
        default: clear = gray ? c0 <= t : (c0 <= t && c1 <= t && c2 <= t); break;
      }
      if (clear) m[x] = clearValue;
    }
  }
  BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
  return BGP_OK;
}

// Carries the values of a reduced map over to the full-size mask. A pixel changes only where both
// are nonzero, so the mask's outline stays and zeros in the map leave the old value.
int32_t bgpMarkROIColor(int32_t colorCount, const uint8_t *reduced, const BGPMapGrid &reducedGrid, uint8_t *full,
                        const BGPMapGrid &fullGrid) {
  BGP_LOG_IN(BGP_LOG_DETAIL);
  if (colorCount < 1) {
    BGP_LOG_RESULT(BGP_LOG_DETAIL, BGP_OK);
    return BGP_OK;
  }
  if (!reduced || !full || reducedGrid.height < 1 || reducedGrid.width < 1 || reducedGrid.xRes < 1 ||
      reducedGrid.bpl < 1 || fullGrid.height < 1 || fullGrid.width < 1 || fullGrid.xRes < 1 || fullGrid.bpl < 1) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  // Holds both position tables with eight spare entries before and after each. For 100 x 50 that
  // is 182 entries, with row starting at index 124.
  const uint64_t bytes = (uint64_t(fullGrid.width) + uint64_t(fullGrid.height) + 32) * 4;
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!block) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  std::memset(block, 0, size_t(bytes));
  int32_t *col = block + 8;
  int32_t *row = col + fullGrid.width + 16;
  int32_t rc = bgpGetPosition(col, fullGrid.xRes, reducedGrid.xRes, fullGrid.width, reducedGrid.width, 8, 12);
  if (rc >= 1) rc = bgpGetPosition(row, fullGrid.xRes, reducedGrid.xRes, fullGrid.height, reducedGrid.height, 8, 12);
  // A failed table skips the pass but still reaches the release below, and its code is returned.
  if (rc >= 1) {
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(fullGrid.width) * fullGrid.height))
    for (int32_t y = 0; y < fullGrid.height; ++y) {
      uint8_t *f = full + int64_t(y) * fullGrid.bpl;
      const uint8_t *r = reduced + int64_t(row[y]) * reducedGrid.bpl;
      for (int32_t x = 0; x < fullGrid.width; ++x)
        if (f[x] != 0 && r[col[x]] != 0) f[x] = r[col[x]];
    }
  }
  FreeMemoryInternal(block);
  BGP_LOG_RESULT(BGP_LOG_DETAIL, rc);
  return rc;
}
