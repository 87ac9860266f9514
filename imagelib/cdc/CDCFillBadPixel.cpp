// Bad-pixel fill: copies an image into a destination (converting the pixel
// order when asked) and replaces every bad column by its map column.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"
#include "core/PMTeam.h"

namespace {

int Round(double v) { return int(v + 0.5); }
// Levels a column may differ from a neighbour and still be like it, for the
// stand-alone fill (the feed derives its own from the background).
constexpr int kFillDiffThreshold = 12;

// Row pointers over a contiguous image, from the library heap.
uint8_t **RowTable(const uint8_t *base, int64_t height, int64_t stride) {
  const uint64_t size = uint64_t(height) * sizeof(uint8_t *);
  auto **rows = cdcFits32(size) ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!rows) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return nullptr;
  }
  for (int64_t y = 0; y < height; y++) rows[y] = const_cast<uint8_t *>(base) + y * stride;
  return rows;
}

}  // namespace

extern "C" {

int PMFillBadPixel_2D(int adaptive, uint8_t regionMask, uint8_t *const *src, uint8_t *dst, int bits,
                      int bytesPerPixel, int channelSeq, int width, int height, int srcBytesPerLine,
                      int dstBytesPerLine, int xRes, int yRes, long *plBadPixelsCount) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  int count = 0;
  auto finish = [&](int r) {
    if (plBadPixelsCount) {
      *plBadPixelsCount = count;
      CDCLOG(CDC_LOG_LIBRARY, "Out: plBadPixelsCount[0]=%d", count);
    }
    CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", r);
    return r;
  };
  if (!src || !dst || height < 1 || width < 1 || srcBytesPerLine < 1 || dstBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return finish(CDC_ERR_PARAM);
  }
  if (bits != 8 || channelSeq < 0 || channelSeq > 5 || (bytesPerPixel != 1 && bytesPerPixel != 3 &&
                                                        bytesPerPixel != 4) || xRes <= 49 || yRes <= 49) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return finish(CDC_ERR_FORMAT);
  }
  const int64_t rowBytes = int64_t(width) * bytesPerPixel;
  if (srcBytesPerLine < rowBytes || width > 65536) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return finish(CDC_ERR_PARAM);
  }
  // Own mask and map with guards, so the detection never reads outside.
  const int guard = std::max(8, Round(double(xRes)));
  const uint64_t cols = uint64_t(width) + 2 * uint64_t(guard);
  // One block: the mask bytes, then the 16-bit map from an even offset.
  const uint64_t mapOffset = (cols + 1) & ~uint64_t(1);
  const uint64_t size = mapOffset + cols * sizeof(uint16_t);
  auto *block = cdcFits32(size) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!block) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return finish(CDC_ERR_MEMORY);
  }
  uint8_t *mask = block + guard;
  uint16_t *map = reinterpret_cast<uint16_t *>(block + mapOffset) + guard;
  memset(block, 0, size_t(guard));
  memset(mask, 255, size_t(width));
  memset(mask + width, 0, size_t(guard));
  for (int64_t c = -guard; c < width + guard; c++) map[c] = uint16_t(std::clamp<int64_t>(c, 0, width - 1));

  CDCLOG(CDC_LOG_LIBRARY, "cdcGetBadPixels_8u");
  CdcBadPixelSearch search{};
  search.adaptive = adaptive, search.regionMask = regionMask, search.pageMode = 1, search.sideFlag = 1;
  search.diffThreshold = kFillDiffThreshold, search.searchLimit = Round(double(xRes));  // an inch
  const CdcScanView view{cdcStrip8(bytesPerPixel, channelSeq, width, height, srcBytesPerLine), xRes, yRes};
  cdcGetBadPixels_8u(&search, src, &view, mask, map, &count);

  if (dst != src[0]) {
    const size_t n = size_t(std::min<int64_t>({dstBytesPerLine, srcBytesPerLine, rowBytes}));
#pragma omp parallel for schedule(static) num_threads(pmTeam(rowBytes * height))
    for (int y = 0; y < height; y++) memcpy(dst + int64_t(y) * dstBytesPerLine, src[y], n);
  }
  CDCLOG(CDC_LOG_LIBRARY, "Fill bad pixels");
  std::vector<int> bad;
  for (int c = 0; c < width; c++)
    if (!mask[c]) bad.push_back(c);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(bad.size()) * height))
  for (int y = 0; y < height; y++) {
    uint8_t *out = dst + int64_t(y) * dstBytesPerLine;
    for (int c : bad) {
      const int m = std::min<int>(map[c], width - 1);
      memmove(out + int64_t(c) * bytesPerPixel, src[y] + int64_t(m) * bytesPerPixel, size_t(bytesPerPixel));
    }
  }
  CDC_FREE(block);
  return finish(CDC_OK);
}

int PMFillBadPixel(int adaptive, uint8_t regionMask, const uint8_t *src, uint8_t *dst, int bits, int bytesPerPixel,
                   int channelSeq, int width, int height, int srcBytesPerLine, int dstBytesPerLine, int xRes,
                   int yRes, long *plBadPixelsCount) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  if (plBadPixelsCount) *plBadPixelsCount = 0;
  if (height < 1 || !src || srcBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  uint8_t **rows = RowTable(src, height, srcBytesPerLine);
  if (!rows) return CDC_ERR_MEMORY;
  const int r = PMFillBadPixel_2D(adaptive, regionMask, rows, dst, bits, bytesPerPixel, channelSeq, width, height,
                                  srcBytesPerLine, dstBytesPerLine, xRes, yRes, plBadPixelsCount);
  CDC_FREE(rows);
  return r;
}

long cdcFillBadPixel_2D(long lAdaptiveMode, uint8_t regionMask, uint8_t *const *pSrc2D, uint8_t **pDst,
                        long lSrcBitsPerPixel, long lSrcChannelSeq, long lDstChannelSeq, long lWidth, long lHeight,
                        long lSrcBytesPerLine, long lDoSetDstBytesPerLine, long lSetDstBytesPerLine,
                        long lResolutionX, long lResolutionY, long *plBadPixelsCount, long *plStatus) {
  CDCLOG(CDC_LOG_ENTRY, "In");
  const struct {
    const char *name;
    long v;
  } args[] = {{"lAdaptiveMode", lAdaptiveMode},       {"byRegionMask", long(regionMask)},
              {"lSrcBitsPerPixel", lSrcBitsPerPixel}, {"lSrcChannelSeq", lSrcChannelSeq},
              {"lDstChannelSeq", lDstChannelSeq},     {"lWidth", lWidth},
              {"lHeight", lHeight},                   {"lSrcBytesPerLine", lSrcBytesPerLine},
              {"lDoSetDstBytesPerLine", lDoSetDstBytesPerLine}, {"lSetDstBytesPerLine", lSetDstBytesPerLine},
              {"lResolutionX", lResolutionX},         {"lResolutionY", lResolutionY}};
  for (const auto &a : args) CDCLOG(CDC_LOG_ENTRY, "In: %s=%ld", a.name, a.v);
  if (!plStatus) return ERR_BADVALUE;
  long message = ERR_SUCCESS, status = SS_SUCCESS, count = 0;
  bool allocatedHere = false;
  auto finish = [&]() {
    if (message < 0 && allocatedHere && pDst && *pDst) {
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-*pDst=%p", (void *)*pDst);
      FreeMemory(*pDst);
      *pDst = nullptr;
    }
    if (pDst) CDCLOG(CDC_LOG_ENTRY, "Out: *pDst=%p", pDst ? (void *)*pDst : nullptr);
    if (plBadPixelsCount) {
      *plBadPixelsCount = count;
      CDCLOG(CDC_LOG_ENTRY, "Out: plBadPixelsCount[0]=%ld", count);
    }
    *plStatus = status;
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%ld", status);
    CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
    return message;
  };
  auto fail = [&](long m, long s) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    message = m;
    status = s;
    return finish();
  };
  if (!pSrc2D || !pDst) return fail(ERR_BADVALUE, SS_BADVALUE);
  if ((lSrcBitsPerPixel != 8 && lSrcBitsPerPixel != 24 && lSrcBitsPerPixel != 32) || lSrcChannelSeq < 0 ||
      lSrcChannelSeq > 5)
    return fail(ERR_NOTSUPPORT, SS_BADMODE);
  const int64_t minLine = (int64_t(lSrcBitsPerPixel) * lWidth + 7) >> 3;
  if (lWidth < 1 || lHeight < 1 || lWidth > 65536 || lHeight > 0x7FFFFFFF || lSrcBytesPerLine < minLine ||
      lResolutionX > 0x7FFFFFFF || lResolutionY > 0x7FFFFFFF ||
      (lDoSetDstBytesPerLine && lSetDstBytesPerLine < minLine))
    return fail(ERR_BADVALUE, SS_ILLEGALDATA);
  long dstBits;
  if (lSrcBitsPerPixel == 8) {
    if (lDstChannelSeq != 0) return fail(ERR_NOTSUPPORT, SS_BADMODE);
    dstBits = 8;
  } else if (lDstChannelSeq == 1 || lDstChannelSeq == 3) {
    dstBits = 24;
  } else if (lDstChannelSeq == 2 || lDstChannelSeq == 4 || lDstChannelSeq == 5) {
    dstBits = 32;
  } else {
    return fail(ERR_NOTSUPPORT, SS_BADMODE);
  }
  const int srcBpp = int(lSrcBitsPerPixel / 8), dstBpp = int(dstBits / 8);
  const int64_t dstLine = lDoSetDstBytesPerLine ? lSetDstBytesPerLine : lWidth * dstBpp;
  if (dstLine < lWidth * dstBpp || dstLine > 0x7FFFFFFF) return fail(ERR_BADVALUE, SS_ILLEGALDATA);
  const int width = int(lWidth), height = int(lHeight);

  int srcOff[4], dstOff[4];
  if (cdcGetRGBChannelSequence(srcBpp, lSrcChannelSeq, srcOff) != CDC_OK ||
      cdcGetRGBChannelSequence(dstBpp, lDstChannelSeq, dstOff) != CDC_OK)
    return fail(ERR_BADVALUE, SS_ILLEGALDATA);

  const bool inPlace = *pDst && *pDst == pSrc2D[0];
  const bool sameFormat = srcBpp == dstBpp && lSrcChannelSeq == lDstChannelSeq;
  // In place, a larger pixel or line would run past the caller's rows.
  if (inPlace && (dstBpp > srcBpp || dstLine > lSrcBytesPerLine))
    return fail(ERR_BADVALUE, SS_ILLEGALDATA);
  if (!*pDst) {
    const uint64_t size = uint64_t(height) * uint64_t(dstLine);
    *pDst = cdcFits32(size) ? static_cast<uint8_t *>(cdcAllocateRetryExt(nullptr, uint32_t(size))) : nullptr;
    if (!*pDst) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
      message = ERR_LOWMEMORY;
      status = SS_LOWMEMORY;
      return finish();
    }
    allocatedHere = true;
  }
  uint8_t *dst = *pDst;

  // One pixel of the source in the destination's order; the fourth sample only
  // exists in four-byte pixels.
  auto convertRow = [&](const uint8_t *s, uint8_t *d) {
    for (int x = 0; x < width; x++) {
      const uint8_t *ps = s + int64_t(x) * srcBpp;
      uint8_t *pd = d + int64_t(x) * dstBpp;
      uint8_t r, g, b, a = 0;
      if (srcBpp == 1) {
        r = g = b = ps[0];
      } else {
        r = ps[srcOff[0]];
        g = ps[srcOff[1]];
        b = ps[srcOff[2]];
        if (srcBpp == 4) a = ps[srcOff[3]];
      }
      if (dstBpp == 1) {
        pd[0] = g;
        continue;
      }
      if (dstBpp == 4) pd[dstOff[3]] = a;
      pd[dstOff[0]] = r;
      pd[dstOff[1]] = g;
      pd[dstOff[2]] = b;
    }
  };
  if (!inPlace) {
    const size_t n = size_t(int64_t(width) * dstBpp);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
    for (int y = 0; y < height; y++) {
      if (sameFormat)
        memcpy(dst + int64_t(y) * dstLine, pSrc2D[y], n);
      else
        convertRow(pSrc2D[y], dst + int64_t(y) * dstLine);
    }
  } else if (!sameFormat || lDoSetDstBytesPerLine) {
    // Converting in place goes through a separate buffer, row by row.
    std::vector<uint8_t> tmp(size_t(int64_t(width) * dstBpp));
    for (int y = 0; y < height; y++) {
      if (sameFormat)
        memcpy(tmp.data(), pSrc2D[y], tmp.size());
      else
        convertRow(pSrc2D[y], tmp.data());
      memcpy(dst + int64_t(y) * dstLine, tmp.data(), tmp.size());
    }
  }

  // Detection and fill work on the destination's rows, in its format.
  uint8_t **rows = RowTable(dst, height, dstLine);
  int r = CDC_ERR_MEMORY;
  if (rows) {
    r = PMFillBadPixel_2D(int(lAdaptiveMode), regionMask, rows, dst, 8, dstBpp, int(lDstChannelSeq), width, height,
                          int(dstLine), int(dstLine), int(std::min<long>(lResolutionX, 0x7FFFFFFF)),
                          int(std::min<long>(lResolutionY, 0x7FFFFFFF)), &count);
    CDC_FREE(rows);
  }
  if (r < 0) count = 0;
  cdcResultToMessage(r, 1, &message, &status);
  return finish();
}

long cdcFillBadPixel(long lAdaptiveMode, uint8_t regionMask, const uint8_t *pSrc, uint8_t **pDst,
                     long lSrcBitsPerPixel, long lSrcChannelSeq, long lDstChannelSeq, long lWidth, long lHeight,
                     long lSrcBytesPerLine, long lDoSetDstBytesPerLine, long lSetDstBytesPerLine, long lResolutionX,
                     long lResolutionY, long *plBadPixelsCount, long *plStatus) {
  CDCLOG(CDC_LOG_ENTRY, "In");
  long status = SS_SUCCESS;
  if (plBadPixelsCount) *plBadPixelsCount = 0;
  if (lHeight < 1 || lHeight > 0x7FFFFFFF || !pSrc || lSrcBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    if (plStatus) *plStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  uint8_t **rows = RowTable(pSrc, lHeight, lSrcBytesPerLine);
  if (!rows) {
    if (plStatus) *plStatus = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  const long m = cdcFillBadPixel_2D(lAdaptiveMode, regionMask, rows, pDst, lSrcBitsPerPixel, lSrcChannelSeq,
                                    lDstChannelSeq, lWidth, lHeight, lSrcBytesPerLine, lDoSetDstBytesPerLine,
                                    lSetDstBytesPerLine, lResolutionX, lResolutionY, plBadPixelsCount, &status);
  CDC_FREE(rows);
  if (plStatus) *plStatus = status;
  return m;
}

}  // extern "C"
