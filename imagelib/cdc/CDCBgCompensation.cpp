// Background compensation after a strip's output: when the page began far
// enough below the strip top, the background band above the document is
// measured and blended into the side's background values.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cdc/CDCBgSwitch.h"
#include "cdc/CDCBuffer.h"
#include "core/PMLuma.h"

// Works on one side at a time and changes only the three background values of that side, in the
// last step. Each earlier return leaves them as they were: CDC_OK when the strip does not qualify,
// CDC_NO_BACKGROUND when there is no band to measure.
extern "C" int cdcBgCompensation(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, uint8_t *const *ppSrc,
                                 int lBits, int lChannels, int lChannelSeq, int lWidth, int lHeight,
                                 int lBytesPerLine) {
  CDCLOG(CDC_LOG_STEP, "In");
  if (!pBg || !pIn || !pInfo) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  const int s = pIn->nIsRearSide == 1 ? 1 : 0;
  // Exits after the null check go through here, so the log shows the values as they stand on
  // return.
  auto out = [&](int r) {
    CDCLOG(CDC_LOG_STEP, "Out: pBg->backgroundVal=%d", pBg->backgroundVal[s]);
    CDCLOG(CDC_LOG_STEP, "Out: pBg->backgroundValL=%d", pBg->backgroundValL[s]);
    CDCLOG(CDC_LOG_STEP, "Out: pBg->backgroundValR=%d", pBg->backgroundValR[s]);
    CDCLOG(CDC_LOG_STEP, "MSGOut: %d", r);
    return r;
  };
  // 1. Only a strip whose page began well below its top.
  const double yRes = pIn->nYResolution > 0 ? pIn->nYResolution : 1;
  if (pBg->IsLinePair[s] || pIn->nIsFirstStrip || pIn->nIsPageMode || !(pIn->dSzEOPGap > 0.35) ||
      !(pInfo->nBorderPos_T_Y / yRes + pIn->dSzEOPGap > 0.7))
    return out(CDC_OK);
  // 2. Format.
  auto noBackground = [&] {
    CDCLOG(CDC_LOG_STEP, "Warning!! No background.");
    return out(CDC_NO_BACKGROUND);
  };
  if (lBits != 8 || (lChannels != 1 && lChannels != 3 && lChannels != 4) || lWidth < 1 ||
      int64_t(lBytesPerLine) < int64_t(lWidth) * lChannels)
    return noBackground();
  const int H = (ppSrc && lHeight > 0) ? lHeight : 0;
  int off[4] = {0, 1, 2, 3};
  // The offsets must fall inside the pixel, or the last column would be read past the end of its
  // row.
  if (lChannels > 1 &&
      (cdcGetRGBChannelSequence(lChannels, lChannelSeq, off) != CDC_OK || !cdcRGBOffsetsInPixel(lChannels, off)))
    return out(CDC_ERR_PARAM);
  // 3. Usable columns.
  CDCBuffer<uint8_t> pPOINow;
  const uint8_t *usable = pIn->pPOIMask;
  if (!usable) {
    if (!pPOINow.Allocate(uint64_t(lWidth))) return out(CDC_ERR_MEMORY);
    std::fill(pPOINow.get(), pPOINow.get() + lWidth, uint8_t(255));
    usable = pPOINow.get();
  }
  // 4. The band above the document's top point.
  const double S = pInfo->SampleResolution;
  // From here on lines are counted in a joined image: 0 to E - 1 are the retained lines, and E is
  // the strip's first.
  const int E = std::max(0, pIn->nTopExImageLines[s]);
  int hw = int(pInfo->fScaleX * 0.8 * S + 0.5), bh = int(pInfo->fScaleY * 0.15 * S + 0.5);
  if (hw == 0 || bh == 0) return noBackground();
  int64_t t = int64_t(pInfo->nBorderPos_T_Y) + E - bh - int64_t((pInfo->dBottomShift + 0.25) * pInfo->fScaleY * S + 0.5);
  int64_t x0 = int64_t(pInfo->nBorderPos_T_X) - hw;
  int64_t w2 = hw;
  // Shrinking the half width by the overhang keeps the band centred: with the point at column 30
  // and hw 80, columns 0 to 59 remain.
  if (x0 < 0) w2 += x0, x0 = 0;
  if (lWidth < x0 + 2 * w2) w2 = (lWidth - x0) / 2;
  const int64_t bw = 2 * std::max<int64_t>(w2, 0);
  int64_t h2 = bh;
  if (t < 0) h2 += t, t = 0;
  if (t + h2 > int64_t(E) + H) h2 = int64_t(E) + H - t;
  h2 = std::max<int64_t>(h2, 0);
  if (bw == 0 || h2 == 0) return noBackground();
  // 5. The band as luminance.
  const uint8_t *above = s ? pIn->pTopExImageB : pIn->pTopExImageA;
  const int64_t exStride = pIn->nTopExImageStride[s] > 0 ? pIn->nTopExImageStride[s] : lBytesPerLine;
  CDCBuffer<uint8_t> pBgRegion, rowKept;
  if (!pBgRegion.Allocate(uint64_t(bw) * uint64_t(h2)) || !rowKept.Allocate(uint64_t(h2))) return out(CDC_ERR_MEMORY);
  for (int64_t i = 0; i < h2; i++) {
    const int64_t line = t + i;
    // Retained lines are read only when their stride holds a full line of the strip's width.
    const uint8_t *row = line < E ? (above && exStride >= int64_t(lWidth) * lChannels ? above + line * exStride : nullptr)
                                  : ppSrc[line - E];
    if (!row) continue;  // a retained line that is not there adds nothing
    rowKept[i] = 1;
    uint8_t *o = pBgRegion.get() + i * bw;
    for (int64_t x = 0; x < bw; x++) {
      const uint8_t *p = row + (x0 + x) * lChannels;
      o[x] = lChannels == 1 ? p[0] : uint8_t(kLumaFixed10Floor.Trunc(p[off[0]], p[off[1]], p[off[2]]));
    }
  }
  // 6. Mean of the background-like values outside the central half inch.
  const int cw = int(pInfo->fScaleX * 0.5 * S + 0.5);
  // The central half inch is left out: at 400 columns and 100 dpi that is 175 to 224.
  const int64_t c0 = lWidth / 2 - cw / 2, c1 = c0 + cw;
  int64_t sum = 0, count = 0;
  const int bg = pBg->backgroundVal[s], near = pBg->backgroundLumDiff[s] + 6;
  for (int64_t i = 0; i < h2; i++)
    for (int64_t x = 0; x < bw && rowKept[i]; x++) {
      const int64_t col = x0 + x;
      if ((col >= c0 && col < c1) || usable[col] == 0) continue;
      const int v = pBgRegion[i * bw + x];
      // Values far from the present background, such as document content or shadow, stay out of
      // the mean.
      if (std::abs(bg - v) < near) sum += v, count++;
    }
  if (count > 0) {
    // The mean is truncated by integer division and weighs 60 percent: 200 with a band mean of 190
    // gives 80 + 114 = 194. With no matching pixel the old values stay and the result is still
    // CDC_OK.
    const double a = double(sum / count) * 0.6;
    pBg->backgroundVal[s] = int(pBg->backgroundVal[s] * 0.4 + a + 0.5);
    pBg->backgroundValL[s] = int(pBg->backgroundValL[s] * 0.4 + a + 0.5);
    pBg->backgroundValR[s] = int(pBg->backgroundValR[s] * 0.4 + a + 0.5);
  }
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBgRegion=%p", (void *)pBgRegion.get());
  if (pPOINow.get()) CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pPOINow=%p", (void *)pPOINow.get());
  return out(CDC_OK);
}
