// Reduced RGB and LCC planes of a page, with its foreground mask sampled onto
// the same grid.
#include <algorithm>
#include <cstring>

#include "bgp/BGPCommon.h"
#include "toolkit/FFilter.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

void bgpLCCToRGBInt(const int32_t *lcc, int32_t *rgb) {
  const int32_t l = lcc[0], a = lcc[1] - 128, b = lcc[2] - 128;
  rgb[0] = l + a - (2 * b) / 3;
  rgb[1] = l + (4 * b) / 3;
  rgb[2] = l - a - (2 * b) / 3;
}

namespace {
constexpr int32_t kPad = 8;
}

int32_t bgpScaleToRGBLCC(const BGPPageIn &page, const uint8_t *mask, const BGPMapGrid &maskGrid,
                         const BGPReducedPlanes &out, const BGPReduceOptions &options, int32_t *count) {
  const uint8_t *src = page.pixels;
  const int32_t maskWidth = maskGrid.width, maskHeight = maskGrid.height, maskBpl = maskGrid.bpl,
                maskRes = maskGrid.xRes;
  const int32_t maskYRes = maskGrid.yRes;
  uint8_t *const *rgbPlanes = out.rgb;
  uint8_t *const *lccPlanes = out.lcc;
  uint8_t *outMask = out.mask;
  const int32_t targetRes = out.res;
  BGP_LOG_IN(BGP_LOG_STEP);
  if (count) *count = 0;
  const bool bad = !src || !mask || !rgbPlanes || !lccPlanes || !count || !outMask || !rgbPlanes[0] || !rgbPlanes[1] ||
                   !rgbPlanes[2] || !lccPlanes[0] || !lccPlanes[1] || !lccPlanes[2] || page.bitsPerSample != 8 ||
                   (page.samplesPerPixel != 1 && page.samplesPerPixel != 3 && page.samplesPerPixel != 4) ||
                   page.channelSeq > 5 || page.height < 1 || page.width < 1 || page.bytesPerLine < 1 ||
                   maskHeight < 1 || maskWidth < 1 || maskRes < 50 || maskYRes < 50 || maskBpl < 1 || out.height < 1 ||
                   out.width < 1 || out.maskBpl < 1 || out.planeBpl < 1 || targetRes < 50 || page.xRes < 1 ||
                   page.yRes < 1 || options.searchPixels > kPad;
  if (bad) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t offsets[4] = {0, 0, 0, 0};
  int32_t rc = bgpGetRGBChannelSequence(page.samplesPerPixel, page.channelSeq, offsets);
  if (rc < 1) return rc;
  const uint64_t entries = uint64_t(out.width) + uint64_t(out.height) + 4 * kPad;
  const uint64_t bytes = entries * 8;
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!block) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  // Every entry is clamped into its image (bgpGetPosition), so the pads and
  // the neighbour search stay inside the source and the mask.
  int32_t *srcCol = block + kPad;
  int32_t *maskCol = srcCol + out.width + 2 * kPad;
  int32_t *srcRow = maskCol + out.width + 2 * kPad;
  int32_t *maskRow = srcRow + out.height + 2 * kPad;
  rc = bgpGetPosition(srcCol, targetRes, page.xRes, out.width, page.width, kPad, 12);
  if (rc >= 1) rc = bgpGetPosition(maskCol, targetRes, maskRes, out.width, maskWidth, kPad, 12);
  if (rc >= 1) rc = bgpGetPosition(srcRow, targetRes, page.yRes, out.height, page.height, kPad, 12);
  if (rc >= 1) rc = bgpGetPosition(maskRow, targetRes, maskYRes, out.height, maskHeight, kPad, 12);
  if (rc < 1) {
    FreeMemoryInternal(block);
    return rc;
  }
  const bool colour = page.samplesPerPixel != 1;
  const int32_t spp = page.samplesPerPixel;
  const int32_t oR = offsets[0], oG = offsets[1], oB = offsets[2];
  const int32_t D = options.fillFromBackground ? options.searchPixels : 0;
  int64_t total = 0;
#pragma omp parallel reduction(+ : total) num_threads(pmTeam(int64_t(out.width) * out.height))
  {
    int64_t mine = 0;
#pragma omp for schedule(static)
    for (int32_t y = 0; y < out.height; ++y) {
      const int64_t o = int64_t(y) * out.planeBpl;
      uint8_t *r0 = rgbPlanes[0] + o, *r1 = rgbPlanes[1] + o, *r2 = rgbPlanes[2] + o;
      uint8_t *l0 = lccPlanes[0] + o, *l1 = lccPlanes[1] + o, *l2 = lccPlanes[2] + o;
      uint8_t *om = outMask + int64_t(y) * out.maskBpl;
      const uint8_t *srow = src + int64_t(srcRow[y]) * page.bytesPerLine;
      const uint8_t *mrow = mask + int64_t(maskRow[y]) * maskBpl;
      auto put = [&](int32_t x, const uint8_t *px) {
        if (colour) {
          const uint8_t rgb[3] = {px[oR], px[oG], px[oB]};
          uint8_t lcc[3];
          bgpRGBToLCC(rgb, lcc);
          r0[x] = rgb[0], r1[x] = rgb[1], r2[x] = rgb[2];
          l0[x] = lcc[0], l1[x] = lcc[1], l2[x] = lcc[2];
        } else {
          r0[x] = px[0];
          l0[x] = px[0];
        }
      };
      for (int32_t x = 0; x < out.width; ++x) {
        put(x, srow + int64_t(srcCol[x]) * spp);
        const uint8_t m = mrow[maskCol[x]];
        om[x] = m;
        if (m == 255) {
          ++mine;
          continue;
        }
        for (int32_t l = 1; l <= D; ++l) {
          if (mrow[maskCol[x - l]] == 255) {
            put(x, srow + int64_t(srcCol[x - l]) * spp);
            break;
          }
          if (mrow[maskCol[x + l]] == 255) {
            put(x, srow + int64_t(srcCol[x + l]) * spp);
            break;
          }
          if (mask[int64_t(maskRow[y - l]) * maskBpl + maskCol[x]] == 255) {
            put(x, src + int64_t(srcRow[y - l]) * page.bytesPerLine + int64_t(srcCol[x]) * spp);
            break;
          }
          if (mask[int64_t(maskRow[y + l]) * maskBpl + maskCol[x]] == 255) {
            put(x, src + int64_t(srcRow[y + l]) * page.bytesPerLine + int64_t(srcCol[x]) * spp);
            break;
          }
        }
      }
    }
    total += mine;
  }
  rc = BGP_OK;
  if (options.blurStrength > 0) {
    const int32_t planesToBlur = colour ? 3 : 1;
    for (int32_t c = 0; c < planesToBlur && rc >= 1; ++c) {
      rc = PMFBlur_8u_C1(rgbPlanes[c], rgbPlanes[c], 0, 8, 1, out.width, out.height, out.planeBpl, out.planeBpl,
                         options.blurKind, options.blurSize, options.blurStrength);
      if (rc >= 1)
        rc = PMFBlur_8u_C1(lccPlanes[c], lccPlanes[c], 0, 8, 1, out.width, out.height, out.planeBpl, out.planeBpl,
                           options.blurKind, options.blurSize, options.blurStrength);
    }
  }
  if (!colour && rc >= 1) {
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(out.width) * out.height))
    for (int32_t y = 0; y < out.height; ++y) {
      const int64_t o = int64_t(y) * out.planeBpl;
      std::memcpy(rgbPlanes[1] + o, rgbPlanes[0] + o, size_t(out.width));
      std::memcpy(rgbPlanes[2] + o, rgbPlanes[0] + o, size_t(out.width));
      std::memset(lccPlanes[1] + o, 128, size_t(out.width));
      std::memset(lccPlanes[2] + o, 128, size_t(out.width));
    }
  }
  FreeMemoryInternal(block);
  *count = int32_t(total);
  BGP_LOG_RESULT(BGP_LOG_STEP, rc);
  return rc;
}

int32_t bgpScaleToRGBLCCRows(uint8_t *wanted, int32_t height, int32_t yRes, int32_t scaledHeight, int32_t targetRes,
                             int32_t fill, int32_t searchDistance) {
  if (!wanted || height < 1 || yRes < 1 || scaledHeight < 1 || targetRes < 50 || searchDistance > kPad) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  const uint64_t bytes = (uint64_t(scaledHeight) + 2 * kPad) * 4;
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!block) {
    BGP_LOG_NOMEM(bytes);
    return BGP_NOMEMORY;
  }
  // The same row table as the scaling; the neighbour search reaches D rows
  // either way.
  int32_t *srcRow = block + kPad;
  const int32_t rc = bgpGetPosition(srcRow, targetRes, yRes, scaledHeight, height, kPad, 12);
  const int32_t D = fill ? std::max(searchDistance, 0) : 0;
  if (rc >= 1)
    for (int32_t y = -D; y < scaledHeight + D; ++y) wanted[srcRow[y]] = 1;
  FreeMemoryInternal(block);
  return rc;
}
