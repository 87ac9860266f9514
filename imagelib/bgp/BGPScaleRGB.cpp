// Pre-scaling of a page to its work resolution: nearest sampling, or a
// nine-point sparse average that smooths screens and hatching.
#include <algorithm>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

namespace {

// Identity table of n entries with pads repeating the ends.
void Identity(int32_t *t, int32_t n) {
  for (int32_t i = -kBgpPositionPad; i < n + kBgpPositionPad; ++i) t[i] = std::clamp(i, 0, n - 1);
}
}  // namespace

int32_t bgpScaleRGB(const BGPPageIn &page, uint8_t *dst, const BGPImageLayout &layout, int32_t nearest,
                    const uint8_t *rowsWanted) {
  const uint8_t *src = page.pixels;
  const int32_t outSamples = layout.samplesPerPixel;
  const uint32_t outSeq = layout.channelSeq;
  BGP_LOG_IN(BGP_LOG_STEP);
  if (!dst || !src || page.bitsPerSample != 8 ||
      (page.samplesPerPixel != 1 && page.samplesPerPixel != 3 && page.samplesPerPixel != 4) || page.channelSeq > 5 ||
      (outSamples != 1 && outSamples != 3) || outSeq > 1 || page.height < 1 || page.width < 1 ||
      page.bytesPerLine < 1 || layout.height < 1 || layout.width < 1 || layout.res < 50 || layout.bpl < 1 ||
      page.xRes < 1 || page.yRes < 1 || int64_t(page.bytesPerLine) < int64_t(page.width) * page.samplesPerPixel ||
      int64_t(layout.bpl) < int64_t(layout.width) * (page.samplesPerPixel == 1 ? 1 : outSamples) ||
      (page.samplesPerPixel != 1 && outSamples != 3)) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t in[4] = {0, 0, 0, 0}, out[4] = {0, 0, 0, 0};
  int32_t rc = bgpGetRGBChannelSequence(page.samplesPerPixel, page.channelSeq, in);
  if (rc >= 1) rc = bgpGetRGBChannelSequence(outSamples, outSeq, out);
  if (rc < 1) return rc;
  int32_t r = (page.xRes / layout.res) >> 1;
  r = std::clamp(r, 1, 8);
  const uint64_t entries =
      uint64_t(layout.height) + uint64_t(page.width) + uint64_t(page.height) + uint64_t(layout.width) + 64;
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, entries * 4));
  if (!block) {
    BGP_LOG_NOMEM(entries * 4);
    return BGP_NOMEMORY;
  }
  int32_t *colSel = block + kBgpPositionPad;
  int32_t *rowSel = colSel + layout.width + 2 * kBgpPositionPad;
  int32_t *colId = rowSel + layout.height + 2 * kBgpPositionPad;
  int32_t *rowId = colId + page.width + 2 * kBgpPositionPad;
  rc = bgpGetPosition(colSel, layout.res, page.xRes, layout.width, page.width, kBgpPositionPad, 12);
  if (rc >= 1) rc = bgpGetPosition(rowSel, layout.res, page.yRes, layout.height, page.height, kBgpPositionPad, 12);
  if (rc < 1) {
    FreeMemoryInternal(block);
    return rc;
  }
  Identity(colId, page.width);
  Identity(rowId, page.height);
  const int32_t spp = page.samplesPerPixel;
  const bool gray = spp == 1;
  const int threads = pmTeam(int64_t(layout.bpl) * layout.height);
  // The nine-point sum is taken as three row sums per source sample (one row
  // of them per thread) added at three columns: the same exact integer sum.
  // A row's sums span the bytes the samples are read from: the channel
  // positions may reach past a pixel's own bytes.
  const int32_t lastIn = gray ? in[0] : std::max({in[0], in[1], in[2]});
  const int64_t rowLen = int64_t(page.width - 1) * spp + lastIn + 1;
  uint16_t *sums = nullptr;
  if (!nearest) {
    sums = static_cast<uint16_t *>(bgpAllocateRetry(nullptr, uint64_t(threads) * uint64_t(rowLen) * 2));
    if (!sums) {
      BGP_LOG_NOMEM(uint64_t(threads) * uint64_t(rowLen) * 2);
      FreeMemoryInternal(block);
      return BGP_NOMEMORY;
    }
  }
  const bool plainRGB = !gray && in[0] == 0 && in[1] == 1 && in[2] == 2 && out[0] == 0 && out[1] == 1 && out[2] == 2;
  // Output columns that are the input's own (work resolution = the page's).
  bool identity =
      !nearest && (gray ? in[0] == 0 : plainRGB && spp == 3) && layout.width == page.width && page.width > 2 * r;
  for (int32_t x = 0; identity && x < layout.width; ++x) identity = colSel[x] == x;
#pragma omp parallel num_threads(threads)
  {
    int32_t me = 0;
#if defined(_OPENMP)
    me = omp_get_thread_num();
#endif
    uint16_t *vs = sums ? sums + int64_t(me) * rowLen : nullptr;
#pragma omp for schedule(static)
    for (int32_t y = 0; y < layout.height; ++y) {
      if (rowsWanted && !rowsWanted[y]) continue;
      uint8_t *o = dst + int64_t(y) * layout.bpl;
      const int32_t cy = rowSel[y];
      const uint8_t *rows[3] = {src + int64_t(rowId[cy - r]) * page.bytesPerLine, src + int64_t(cy) * page.bytesPerLine,
                                src + int64_t(rowId[cy + r]) * page.bytesPerLine};
      if (nearest) {
        if (gray) {
          for (int32_t x = 0; x < layout.width; ++x) o[x] = rows[1][colSel[x]];
        } else if (plainRGB) {
          for (int32_t x = 0; x < layout.width; ++x) {
            const uint8_t *px = rows[1] + int64_t(colSel[x]) * spp;
            uint8_t *q = o + int64_t(x) * 3;
            q[0] = px[0], q[1] = px[1], q[2] = px[2];
          }
        } else {
          for (int32_t x = 0; x < layout.width; ++x) {
            const uint8_t *px = rows[1] + int64_t(colSel[x]) * spp;
            for (int k = 0; k < 3; ++k) o[int64_t(x) * 3 + out[k]] = px[in[k]];
          }
        }
        continue;
      }
#pragma omp simd
      for (int64_t i = 0; i < rowLen; ++i) vs[i] = uint16_t(rows[0][i] + rows[1][i] + rows[2][i]);
      auto pixel = [&](int32_t x) {
        const int32_t cx = colSel[x];
        const uint16_t *c0 = vs + int64_t(colId[cx - r]) * spp, *c1 = vs + int64_t(cx) * spp,
                       *c2 = vs + int64_t(colId[cx + r]) * spp;
        if (gray) {
          o[x] = uint8_t(((c0[in[0]] + c1[in[0]] + c2[in[0]]) * 7282) >> 16);
        } else if (plainRGB) {
          uint8_t *px = o + int64_t(x) * 3;
          for (int k = 0; k < 3; ++k) px[k] = uint8_t(((c0[k] + c1[k] + c2[k]) * 7282) >> 16);
        } else {
          for (int k = 0; k < 3; ++k)
            o[int64_t(x) * 3 + out[k]] = uint8_t(((c0[in[k]] + c1[in[k]] + c2[in[k]]) * 7282) >> 16);
        }
      };
      if (!identity) {
        for (int32_t x = 0; x < layout.width; ++x) pixel(x);
        continue;
      }
      // Same columns in and out, samples in place: the three columns of a
      // sample are its own and those r pixels either side.
      // The nine-sample sum fits 16 bits, so the scaling is a high-half
      // multiply (vectorised without 32-bit products).
      const int64_t d = int64_t(r) * spp, n = int64_t(page.width - 2 * r) * spp;
      const uint16_t *left = vs, *mid = vs + d, *right = vs + 2 * d;
      uint8_t *od = o + d;
#pragma omp simd
      for (int64_t j = 0; j < n; ++j) {
        const uint16_t sum = uint16_t(left[j] + mid[j] + right[j]);
        od[j] = uint8_t((uint32_t(sum) * 7282u) >> 16);
      }
      for (int32_t x = 0; x < r; ++x) pixel(x);
      for (int32_t x = page.width - r; x < page.width; ++x) pixel(x);
    }
  }
  if (sums) FreeMemoryInternal(sums);
  FreeMemoryInternal(block);
  BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
  return BGP_OK;
}
