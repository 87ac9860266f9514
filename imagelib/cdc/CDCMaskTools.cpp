// Flag-bit mask tools of the card detection: band profiles, colour marks,
// 3 × 3 erosion and dilation of one bit, and removal of runs from the edges.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCMaskTools.h"

namespace {

int MaskWrongParameters() {
  CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
  return CDC_ERR_PARAM;
}

// Copies row by row, leaving the padding of dst alone. Equal pointers mean work in place and copy
// nothing, which requires equal strides.
void CopyPlane(const uint8_t *src, uint8_t *dst, int width, int height, int srcBpl, int dstBpl) {
  if (src == dst) return;
  for (int y = 0; y < height; y++)
    std::memcpy(dst + int64_t(y) * dstBpl, src + int64_t(y) * srcBpl, size_t(width));
}

// Passes of a 3 × 3 bit filter; edge pixels repeat beyond the image. Each
// pass reads the previous pass through three row copies (one pixel of
// repeat on either side).
int MorphBit(const char *name, bool erode, const uint8_t *pSrc, uint8_t *pDst, int nWidth, int nHeight,
             int nSrcBpl, int nDstBpl, uint8_t byBit, int nIterations) {
  if (!pSrc || !pDst || nWidth < 1 || nHeight < 1 || nSrcBpl < nWidth || nDstBpl < nWidth) return MaskWrongParameters();
  // From here on the passes work on pDst alone, so the other bits of each byte keep their source
  // values and pSrc may be the same buffer. With no iterations the result is this plain copy.
  CopyPlane(pSrc, pDst, nWidth, nHeight, nSrcBpl, nDstBpl);
  if (nIterations < 1) return CDC_OK;
  const int len = nWidth + 2;
  CDCBuffer<uint8_t> rows;
  // A row copy takes nWidth + 2 bytes; since both strides are at least nWidth, three of them fit.
  if (!rows.Allocate(3 * uint64_t(std::max(nSrcBpl, nDstBpl) + 2))) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Memory allocation failed.");
    return CDC_ERR_MEMORY;
  }
  uint8_t *ring[3] = {rows.get(), rows.get() + len, rows.get() + 2 * len};
  // Reads row y, clamped to the image, and repeats its end pixels on both sides, so the filter
  // needs no edge cases. Set pixels at the border are therefore not eroded merely for lying there.
  auto load = [&](uint8_t *into, int y) {
    const uint8_t *r = pDst + int64_t(std::clamp(y, 0, nHeight - 1)) * nDstBpl;
    std::memcpy(into + 1, r, size_t(nWidth));
    into[0] = r[0];
    into[nWidth + 1] = r[nWidth - 1];
  };
  for (int it = 0; it < nIterations; it++) {
    CDCLOG(CDC_LOG_DETAIL, "In: %s", name);
    uint8_t *up = ring[0], *mid = ring[1], *down = ring[2];
    load(up, -1);
    load(mid, 0);
    for (int y = 0; y < nHeight; y++) {
      // The next row must be copied before row y is written: on the last row the clamp makes it
      // row y itself, which has to be read unfiltered.
      load(down, y + 1);
      uint8_t *o = pDst + int64_t(y) * nDstBpl;
      for (int x = 0; x < nWidth; x++) {
        const int c = x + 1;
        if (erode) {
          if (!(mid[c] & byBit)) continue;
          // A set bit survives only if all eight neighbours have it too; dilation below sets a
          // clear bit if at least one neighbour has it.
          const uint8_t all = up[c - 1] & up[c] & up[c + 1] & mid[c - 1] & mid[c + 1] & down[c - 1] & down[c] &
                              down[c + 1];
          if (!(all & byBit)) o[x] = uint8_t(o[x] & ~byBit);
        } else {
          if (mid[c] & byBit) continue;
          const uint8_t any = up[c - 1] | up[c] | up[c + 1] | mid[c - 1] | mid[c + 1] | down[c - 1] | down[c] |
                              down[c + 1];
          if (any & byBit) o[x] = uint8_t(o[x] | byBit);
        }
      }
      // Rotates the copies: mid becomes up, down becomes mid, and the old up is free to take the
      // next row.
      std::swap(up, mid);
      std::swap(mid, down);
    }
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  }
  return CDC_OK;
}

}  // namespace

extern "C" {

// Adds a vote per sample over nLines lines: +1 if byBit is set, -1 if not. With 10 lines of which
// 7 are set, an entry changes by 4. Entries are added to, so the caller sets their start values.
// Swapping nStep and nLineStep profiles the other direction.
int cdcGetDataLine(int *pnProfile, int nMaxCount, const uint8_t *pMask, int nStartLine, int nCount, int nLines,
                   int nStep, int nLineStep, uint8_t byBit) {
  if (!pnProfile || !pMask) return MaskWrongParameters();
  const int n = std::min(nCount, nMaxCount);
  if (n < 1) return CDC_OK;
  for (int l = 0; l < nLines; l++) {
    const uint8_t *p = pMask + (int64_t(nStartLine) + l) * nLineStep;
    for (int i = 0; i < n; i++) pnProfile[i] += (p[int64_t(i) * nStep] & byBit) ? 1 : -1;
  }
  return CDC_OK;
}

// Sets rule->mark in the mask wherever a pixel meets the colour rule and never clears bits, so
// several rules can be applied in turn. Sample counts other than 3 or 4 return CDC_OK with the
// mask unchanged.
int cdcGetRGBChEdges(const uint8_t *pRGB, uint8_t *pMask, int nSamples, int nWidth, int nHeight,
                     int nRGBBytesPerLine, int nMaskBytesPerLine, const CdcChannelRule *rule) {
  if (nSamples != 3 && nSamples != 4) {
    CDCLOG(CDC_LOG_ERROR, "Warnign!! Only support RGB/RGBA images.");
    return CDC_OK;
  }
  if (!rule) return MaskWrongParameters();
  // locals: the mark bytes may alias the rule, so the per-pixel limits are read once
  const int nThreshold = rule->threshold;
  const uint8_t byLow = rule->low, byHigh = rule->high;
  if (!pRGB || !pMask || nWidth < 1 || nHeight < 1 || nRGBBytesPerLine < nWidth * nSamples ||
      nMaskBytesPerLine < nWidth || byHigh < byLow || rule->mode < 0 || rule->mode > 3)
    return MaskWrongParameters();
  for (int y = 0; y < nHeight; y++) {
    const uint8_t *s = pRGB + int64_t(y) * nRGBBytesPerLine;
    uint8_t *m = pMask + int64_t(y) * nMaskBytesPerLine;
    for (int x = 0; x < nWidth; x++, s += nSamples) {
      const int c[3] = {s[0], s[1], s[2]};
      bool mark;
      if (rule->mode == 0) {
        // The three differences add up to twice the spread between largest and smallest: 200, 180,
        // 170 give 20 + 10 + 30 = 60. Mode 0 also marks a channel below low, or at high and above.
        const int diff = std::abs(c[0] - c[1]) + std::abs(c[1] - c[2]) + std::abs(c[2] - c[0]);
        mark = diff >= nThreshold;
        for (int k = 0; k < 3; k++) mark = mark || c[k] < byLow || c[k] >= byHigh;
      } else {
        // Modes 1 to 3 ask whether channel 0, 1 or 2 dominates. In mode 1, 200, 120, 100 gives 400
        // - 220 = 180, marked up to a threshold of 180.
        const int k = rule->mode - 1, a = c[(k + 1) % 3], b = c[(k + 2) % 3];
        mark = c[k] >= a && c[k] >= b && 2 * c[k] - a - b >= nThreshold;
      }
      if (mark) m[x] = uint8_t(m[x] | rule->mark);
    }
  }
  return CDC_OK;
}

int cdcErodeMask(const uint8_t *pSrc, uint8_t *pDst, int nWidth, int nHeight, int nSrcBytesPerLine,
                 int nDstBytesPerLine, uint8_t byBit, int nIterations) {
  return MorphBit("cdcErodeMask", true, pSrc, pDst, nWidth, nHeight, nSrcBytesPerLine, nDstBytesPerLine, byBit,
                  nIterations);
}

int cdcDilateMask(const uint8_t *pSrc, uint8_t *pDst, int nWidth, int nHeight, int nSrcBytesPerLine,
                  int nDstBytesPerLine, uint8_t byBit, int nIterations) {
  return MorphBit("cdcDilateMask", false, pSrc, pDst, nWidth, nHeight, nSrcBytesPerLine, nDstBytesPerLine, byBit,
                  nIterations);
}

// Replaces the runs of byBit that touch an edge, followed inwards along columns and rows from all
// four sides. A run stops at the first pixel without the bit, so enclosed areas not reached in a
// straight line stay. byValue overwrites the whole byte, not just the bit.
int cdcRemoveImageBorder(const uint8_t *pSrc, uint8_t *pDst, int nWidth, int nHeight, int nSrcBytesPerLine,
                         int nDstBytesPerLine, uint8_t byBit, uint8_t byValue) {
  if (!pSrc || !pDst || nWidth < 1 || nHeight < 1 || nSrcBytesPerLine < nWidth || nDstBytesPerLine < nWidth)
    return MaskWrongParameters();
  CopyPlane(pSrc, pDst, nWidth, nHeight, nSrcBytesPerLine, nDstBytesPerLine);
  // The runs are tested on pSrc, so with separate buffers the row pass still sees pixels the
  // column pass has replaced. In place, a byValue without byBit would stop the row runs there.
  auto S = [&](int x, int y) { return pSrc[int64_t(y) * nSrcBytesPerLine + x]; };
  auto D = [&](int x, int y) -> uint8_t & { return pDst[int64_t(y) * nDstBytesPerLine + x]; };
  for (int x = 0; x < nWidth; x++) {
    for (int y = 0; y < nHeight && (S(x, y) & byBit); y++) D(x, y) = byValue;
    for (int y = nHeight - 1; y >= 0 && (S(x, y) & byBit); y--) D(x, y) = byValue;
  }
  for (int y = 0; y < nHeight; y++) {
    for (int x = 0; x < nWidth && (S(x, y) & byBit); x++) D(x, y) = byValue;
    for (int x = nWidth - 1; x >= 0 && (S(x, y) & byBit); x--) D(x, y) = byValue;
  }
  return CDC_OK;
}
}
