// Pre-scaling of a page to its work resolution: nearest sampling, or a
// nine-point sparse average that smooths screens and hatching.
#include <algorithm>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

namespace {
constexpr int32_t kPad = 8;

// Identity table of n entries with pads repeating the ends.
void Identity(int32_t *t, int32_t n) {
  for (int32_t i = -kPad; i < n + kPad; ++i) t[i] = std::clamp(i, 0, n - 1);
}
}  // namespace

int32_t bgpScaleRGB(const uint8_t *src, uint8_t *dst, int32_t bitsPerSample, int32_t samplesPerPixel,
                    uint32_t channelSeq, int32_t width, int32_t height, int32_t bytesPerLine, int32_t xRes,
                    int32_t yRes, int32_t outSamples, uint32_t outSeq, int32_t outWidth, int32_t outHeight,
                    int32_t outBpl, int32_t targetRes, int32_t nearest) {
  BGP_LOG_IN(BGP_LOG_STEP);
  if (!dst || !src || bitsPerSample != 8 || (samplesPerPixel != 1 && samplesPerPixel != 3 && samplesPerPixel != 4) ||
      channelSeq > 5 || (outSamples != 1 && outSamples != 3) || outSeq > 1 || height < 1 || width < 1 ||
      bytesPerLine < 1 || outHeight < 1 || outWidth < 1 || targetRes < 50 || outBpl < 1 || xRes < 1 || yRes < 1 ||
      int64_t(bytesPerLine) < int64_t(width) * samplesPerPixel ||
      int64_t(outBpl) < int64_t(outWidth) * (samplesPerPixel == 1 ? 1 : outSamples) ||
      (samplesPerPixel != 1 && outSamples != 3)) {
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t in[4] = {0, 0, 0, 0}, out[4] = {0, 0, 0, 0};
  int32_t rc = bgpGetRGBChannelSequence(samplesPerPixel, channelSeq, in);
  if (rc >= 1) rc = bgpGetRGBChannelSequence(outSamples, outSeq, out);
  if (rc < 1) return rc;
  int32_t r = (xRes / targetRes) >> 1;
  r = std::clamp(r, 1, 8);
  const uint64_t entries = uint64_t(outHeight) + uint64_t(width) + uint64_t(height) + uint64_t(outWidth) + 64;
  int32_t *block = static_cast<int32_t *>(bgpAllocateRetry(nullptr, entries * 4));
  if (!block) {
    BGP_LOG_NOMEM(entries * 4);
    return BGP_NOMEMORY;
  }
  int32_t *colSel = block + kPad;
  int32_t *rowSel = colSel + outWidth + 2 * kPad;
  int32_t *colId = rowSel + outHeight + 2 * kPad;
  int32_t *rowId = colId + width + 2 * kPad;
  rc = bgpGetPosition(colSel, targetRes, xRes, outWidth, width, kPad, 12);
  if (rc >= 1) rc = bgpGetPosition(rowSel, targetRes, yRes, outHeight, height, kPad, 12);
  if (rc < 1) {
    FreeMemoryInternal(block);
    return rc;
  }
  Identity(colId, width);
  Identity(rowId, height);
  const int32_t spp = samplesPerPixel;
  const bool gray = spp == 1;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(outBpl) * outHeight))
  for (int32_t y = 0; y < outHeight; ++y) {
    uint8_t *o = dst + int64_t(y) * outBpl;
    const int32_t cy = rowSel[y];
    const uint8_t *rows[3] = {src + int64_t(rowId[cy - r]) * bytesPerLine, src + int64_t(cy) * bytesPerLine,
                              src + int64_t(rowId[cy + r]) * bytesPerLine};
    for (int32_t x = 0; x < outWidth; ++x) {
      const int32_t cx = colSel[x];
      if (nearest) {
        const uint8_t *px = rows[1] + int64_t(cx) * spp;
        if (gray)
          o[x] = px[0];
        else
          for (int k = 0; k < 3; ++k) o[int64_t(x) * 3 + out[k]] = px[in[k]];
        continue;
      }
      const int64_t cols[3] = {int64_t(colId[cx - r]) * spp, int64_t(cx) * spp, int64_t(colId[cx + r]) * spp};
      const int channels = gray ? 1 : 3;
      for (int k = 0; k < channels; ++k) {
        int32_t sum = 0;
        for (const uint8_t *row : rows)
          for (int64_t c : cols) sum += row[c + in[k]];
        const uint8_t v = uint8_t((sum * 7282) >> 16);
        if (gray)
          o[x] = v;
        else
          o[int64_t(x) * 3 + out[k]] = v;
      }
    }
  }
  FreeMemoryInternal(block);
  BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
  return BGP_OK;
}
