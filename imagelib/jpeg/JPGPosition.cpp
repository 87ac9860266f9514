// Content extent of a JPEG page: per-column and per-line hit counts gathered
// strip by strip, and the extent found in such a histogram.
#include <cstdlib>

#include "core/PMDebug.h"
#include "jpeg/JPGCodec.h"

namespace {
// Weights the three colours 1:2:1 and divides by 4: 100, 200 and 60 give 560 / 4 = 140.
inline int luminance(const uint8_t *px, int nChannels, const int32_t *pos) {
  return nChannels == 1 ? px[0] : (px[pos[0]] + 2 * px[pos[1]] + px[pos[2]]) >> 2;
}

struct Band {
  int mean;                             // average background level, 0-255
  bool uniform;                         // flag: the background varies little across the band
};

// Covers from up to but not including to; an empty range counts as not uniform. The band is
// uniform when its rounded variance is at most 139: equal shares of 200 and 220 have variance 100
// and pass, 200 and 230 have 225 and fail.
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
  if ((int64_t)strip.nHeight - strip.nGap <= strip.nLinePos) return JPGMsg_Ok;
  if (strip.nBits != 8 || !strip.pData) return JPGMsg_BadParam;
  if (strip.nChannels != 1 && strip.nChannels != 3 && strip.nChannels != 4) return JPGMsg_BadParam;
  if (strip.nHeight <= 0 || strip.nWidth <= 0 || strip.nResolutionX <= 0 || strip.nResolutionY <= 0 ||
      strip.nGap <= 0 || strip.nStripLines <= 0)
    return JPGMsg_BadParam;
  if ((int64_t)strip.nWidth * strip.nChannels > strip.nStride) return JPGMsg_BadParam;
  if (strip.nLinePos < 0 || strip.nGap >= strip.nStripLines) return JPGMsg_BadParam;
  if (!hits.pColumnHits || !hits.pLineHits) return JPGMsg_BadParam;
  int32_t pos[4];
  int r = jpgGetRGBChannelSequence(strip.nChannels, strip.nChannelSeq, pos);
  if (r != JPGMsg_Ok) return r;
  // Lines of the strip that lie on the page. The checks above guarantee L > nGap, so at least one
  // line has a partner to compare with.
  const int L = strip.nStripLines < strip.nHeight - strip.nLinePos ? strip.nStripLines : strip.nHeight - strip.nLinePos;
  // Number of top lines averaged into the background: 300 gives 15, and below 10 the result is 0,
  // which turns the profile off.
  const int k = (int)(strip.nResolutionY * 0.05 + 0.5);
  const bool useProfile = hits.pBackground && k > 0;
  if (useProfile && strip.nLinePos == 0) {
    const int kk = k < L ? k : L;
    for (int y = 0; y < kk; ++y) {
      const uint8_t *row = strip.pData + (size_t)y * strip.nStride;
      for (int x = 0; x < strip.nWidth; ++x)
        hits.pBackground[x] += luminance(row + (size_t)x * strip.nChannels, strip.nChannels, pos);
    }
    for (int x = 0; x < strip.nWidth; ++x) hits.pBackground[x] = (hits.pBackground[x] + kk / 2) / kk;
    // m is the margin left out at each side, w half of the middle zone left out. At resolution 300
    // they are 240 and 180, so a width of 2480 is judged on columns 240 to 1059 and 1420 to 2239.
    // The width test keeps both bands from being empty.
    const int m = (int)(strip.nResolutionX * 0.8 + 0.5), w = (int)(strip.nResolutionX * 0.6 + 0.5);
    if ((int64_t)(w + 2 * m) * 2 < strip.nWidth) {
      Band left = band(hits.pBackground, m, strip.nWidth / 2 - w);
      Band right = band(hits.pBackground, strip.nWidth / 2 + w, strip.nWidth - m);
      // Stays -1 when neither band is uniform, and then no column is excluded. Means of 230 and
      // 240 are averaged to 235; 200 and 240 are too far apart, and the left one wins.
      int ref = -1;
      if (left.uniform && right.uniform)
        ref = std::abs(left.mean - right.mean) <= 23 ? (left.mean + right.mean) >> 1 : left.mean;
      else if (right.uniform)
        ref = right.mean;
      else if (left.uniform)
        ref = left.mean;
      // Columns far from the reference are probably covered by content at the top. The mark -1
      // lasts for the following strips and leaves these columns to the gap comparison alone.
      if (ref >= 0)
        for (int x = 0; x < strip.nWidth; ++x)
          if (std::abs(hits.pBackground[x] - ref) > 23) hits.pBackground[x] = -1;
    }
  }
  for (int y = 0; y < L; ++y) {
    const bool gapLine = y < L - strip.nGap;
    // The last nGap lines have no partner inside the strip, so they can be judged only against the
    // background.
    if (!useProfile && !gapLine) continue;
    const uint8_t *row = strip.pData + (size_t)y * strip.nStride;
    const uint8_t *below = gapLine ? row + (size_t)strip.nGap * strip.nStride : nullptr;
    int32_t lineHits = 0;
    for (int x = 0; x < strip.nWidth; ++x) {
      const int lum = luminance(row + (size_t)x * strip.nChannels, strip.nChannels, pos);
      bool hit = useProfile && hits.pBackground[x] != -1 && std::abs(hits.pBackground[x] - lum) > 39;
      // Tried only if the background test found nothing, so a pixel counts once.
      if (!hit && gapLine)
        hit = std::abs(luminance(below + (size_t)x * strip.nChannels, strip.nChannels, pos) - lum) > 19;
      if (hit) {
        ++hits.pColumnHits[x];
        ++lineHits;
      }
    }
    hits.pLineHits[strip.nLinePos + y] += lineHits;
  }
  return r;
}

// Slides a window of 2 * nHalfWindow + 1 entries over the histogram and takes the first and last
// centres whose sum reaches nThreshold. pHist must be readable for nHalfWindow entries before its
// start and after its end.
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
    // Adds the entry that comes in and drops the one that goes out: with nHalfWindow 2, step 5
    // adds entry 7 and removes entry 2.
    if (i > 0) sum += (int64_t)pHist[i + nHalfWindow] - pHist[i - 1 - nHalfWindow];
    if (sum >= nThreshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) first = 0;
  const int e = last < 0 ? nLength : (last < nLength ? last : nLength);
  // Too short an extent is taken as noise and the full length is reported: hits from 10 to 25 with
  // a minimum of 20 give 0 and nLength. Without any hit the result is the full length as well.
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
