// Content extent of a JPEG page: per-column and per-line hit counts gathered
// strip by strip, and the extent found in such a histogram.
#include <cstdlib>

#include "core/PMDebug.h"
#include "jpeg/JPGCodec.h"

namespace {
inline int luminance(const uint8_t *px, int nChannels, const int32_t *pos) {
  return nChannels == 1 ? px[0] : (px[pos[0]] + 2 * px[pos[1]] + px[pos[2]]) >> 2;
}

struct Band {
  int mean;
  bool uniform;
};

Band band(const int32_t *bg, int from, int to) {
  Band b{0, false};
  int n = to - from;
  if (n <= 0) return b;
  int64_t total = 0;
  for (int x = from; x < to; ++x) total += bg[x];
  b.mean = (int)((total + n / 2) / n);
  int64_t dev = 0;
  for (int x = from; x < to; ++x) dev += (int64_t)(bg[x] - b.mean) * (bg[x] - b.mean);
  b.uniform = (dev + n / 2) / n <= 139;
  return b;
}
}  // namespace

int jpgPositionHistogram(const JpgPositionStrip &strip, const JpgPositionHits &hits) {
  const uint8_t *const pData = strip.pData;
  const int nBits = strip.nBits, nChannels = strip.nChannels, nChannelSeq = strip.nChannelSeq;
  const int nWidth = strip.nWidth, nHeight = strip.nHeight, nStride = strip.nStride;
  const int nResolutionX = strip.nResolutionX, nResolutionY = strip.nResolutionY;
  const int nLinePos = strip.nLinePos, nStripLines = strip.nStripLines, nGap = strip.nGap;
  int32_t *const pColumnHits = hits.pColumnHits, *const pLineHits = hits.pLineHits;
  int32_t *const pBackground = hits.pBackground;
  if ((int64_t)nHeight - nGap <= nLinePos) return JPGMsg_Ok;
  if (nBits != 8 || !pData) return JPGMsg_BadParam;
  if (nChannels != 1 && nChannels != 3 && nChannels != 4) return JPGMsg_BadParam;
  if (nHeight <= 0 || nWidth <= 0 || nResolutionX <= 0 || nResolutionY <= 0 || nGap <= 0 || nStripLines <= 0)
    return JPGMsg_BadParam;
  if ((int64_t)nWidth * nChannels > nStride) return JPGMsg_BadParam;
  if (nLinePos < 0 || nGap >= nStripLines) return JPGMsg_BadParam;
  if (!pColumnHits || !pLineHits) return JPGMsg_BadParam;
  int32_t pos[4];
  int r = jpgGetRGBChannelSequence(nChannels, nChannelSeq, pos);
  if (r != JPGMsg_Ok) return r;
  const int L = nStripLines < nHeight - nLinePos ? nStripLines : nHeight - nLinePos;
  const int k = (int)(nResolutionY * 0.05 + 0.5);
  const bool useProfile = pBackground && k > 0;
  if (useProfile && nLinePos == 0) {
    const int kk = k < L ? k : L;
    for (int y = 0; y < kk; ++y) {
      const uint8_t *row = pData + (size_t)y * nStride;
      for (int x = 0; x < nWidth; ++x) pBackground[x] += luminance(row + (size_t)x * nChannels, nChannels, pos);
    }
    for (int x = 0; x < nWidth; ++x) pBackground[x] = (pBackground[x] + kk / 2) / kk;
    const int m = (int)(nResolutionX * 0.8 + 0.5), w = (int)(nResolutionX * 0.6 + 0.5);
    if ((int64_t)(w + 2 * m) * 2 < nWidth) {
      Band left = band(pBackground, m, nWidth / 2 - w);
      Band right = band(pBackground, nWidth / 2 + w, nWidth - m);
      int ref = -1;
      if (left.uniform && right.uniform)
        ref = std::abs(left.mean - right.mean) <= 23 ? (left.mean + right.mean) >> 1 : left.mean;
      else if (right.uniform)
        ref = right.mean;
      else if (left.uniform)
        ref = left.mean;
      if (ref >= 0)
        for (int x = 0; x < nWidth; ++x)
          if (std::abs(pBackground[x] - ref) > 23) pBackground[x] = -1;
    }
  }
  for (int y = 0; y < L; ++y) {
    const bool gapLine = y < L - nGap;
    if (!useProfile && !gapLine) continue;
    const uint8_t *row = pData + (size_t)y * nStride;
    const uint8_t *below = gapLine ? row + (size_t)nGap * nStride : nullptr;
    int32_t lineHits = 0;
    for (int x = 0; x < nWidth; ++x) {
      const int lum = luminance(row + (size_t)x * nChannels, nChannels, pos);
      bool hit = useProfile && pBackground[x] != -1 && std::abs(pBackground[x] - lum) > 39;
      if (!hit && gapLine) hit = std::abs(luminance(below + (size_t)x * nChannels, nChannels, pos) - lum) > 19;
      if (hit) {
        ++pColumnHits[x];
        ++lineHits;
      }
    }
    pLineHits[nLinePos + y] += lineHits;
  }
  return r;
}

int jpgGetPosition(const int32_t *pHist, int nLength, int nHalfWindow, int nThreshold, int nMinExtent, int *nPos1,
                   int *nPos2) {
  if (nLength <= 0 || !pHist || nThreshold < 0 || nHalfWindow < 0 || nMinExtent <= 0 || !nPos1 || !nPos2) {
    if (nPos1) *nPos1 = 0;
    if (nPos2) *nPos2 = nLength;
    return JPGMsg_BadParam;
  }
  int first = -1, last = -1;
  int64_t sum = 0;
  for (int i = -nHalfWindow; i <= nHalfWindow; ++i) sum += pHist[i];
  for (int i = 0; i < nLength; ++i) {
    if (i > 0) sum += (int64_t)pHist[i + nHalfWindow] - pHist[i - 1 - nHalfWindow];
    if (sum >= nThreshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) first = 0;
  const int e = last < 0 ? nLength : (last < nLength ? last : nLength);
  if (e - first < nMinExtent) {
    *nPos1 = 0;
    *nPos2 = nLength;
  } else {
    *nPos1 = first;
    *nPos2 = e;
  }
  MDBG(0x80000003, "", "", "[%s:%d] %s nPos1=%d, nPos2=%d\n", "JPGPosition", __LINE__, __func__, *nPos1, *nPos2);
  return JPGMsg_Ok;
}
