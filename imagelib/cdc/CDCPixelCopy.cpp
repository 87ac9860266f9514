#include "cdc/CDCPixelCopy.h"

#include <cstring>

#include "cdc/CDCEngine.h"
#include "cdc/CDCLog.h"

extern "C" int cdcOutputPixelBytes(long srcBits, long dstSeq) {
  if (srcBits == 8) return dstSeq == 0 ? 1 : 0;
  if (dstSeq == 1 || dstSeq == 3) return 3;
  if (dstSeq == 2 || dstSeq == 4 || dstSeq == 5) return 4;
  return 0;
}

extern "C" void cdcCopyPixelBox(const uint8_t *src, long srcBpl, int srcPx, long srcSeq, uint8_t *dst, long dstBpl,
                                int dstPx, long dstSeq, int x, int y, int sx, int sy, int nParallel) {
  const bool same = srcPx == dstPx && (srcPx == 1 || srcSeq == dstSeq);
  int so[4] = {0, 1, 2, 3}, dof[4] = {0, 1, 2, 3};
  if (!same) {
    cdcGetRGBChannelSequence(srcPx, srcSeq, so);
    cdcGetRGBChannelSequence(dstPx, dstSeq, dof);
  }
  const bool team = nParallel && int64_t(sx) * sy * dstPx >= kCDCParallelWork;
#pragma omp parallel for schedule(static) if (team)
  for (int r = 0; r < sy; r++) {
    const uint8_t *s = src + int64_t(y + r) * srcBpl + int64_t(x) * srcPx;
    uint8_t *d = dst + int64_t(r) * dstBpl;
    if (same) {
      if (d != s) std::memmove(d, s, size_t(sx) * size_t(srcPx));
      continue;
    }
    for (int i = 0; i < sx; i++) {
      const uint8_t *p = s + int64_t(i) * srcPx;
      // A three-byte pixel has no fourth byte, whatever its order says.
      const uint8_t cr = p[so[0]], cg = p[so[1]], cb = p[so[2]], c4 = srcPx == 4 ? p[so[3]] : 0;
      uint8_t *q = d + int64_t(i) * dstPx;
      if (dstPx == 4) q[dof[3]] = c4;
      q[dof[0]] = cr, q[dof[1]] = cg, q[dof[2]] = cb;
    }
  }
}

extern "C" int cdcPrepareEntryOutput(const uint8_t *pSrc, uint8_t **pDst, long lSrcBitsPerPixel, long lSrcChannelSeq,
                                     long lDstChannelSeq, long lWidth, long lHeight, long lSrcBytesPerLine,
                                     long lDoSetDstBytesPerLine, long lSetDstBytesPerLine, long *plDstBytesPerLine,
                                     int *pnDstPixelBytes, int *pnAllocated, long *plMessage, long *plStatus) {
  *pnAllocated = 0;
  const int srcPx = int(lSrcBitsPerPixel / 8);
  const long srcRow = (lSrcBitsPerPixel * lWidth + 7) / 8;
  const int dstPx = cdcOutputPixelBytes(lSrcBitsPerPixel, lDstChannelSeq);
  // The set row length must hold the output's pixels, not only the source's:
  // a wider output pixel would run past the last row.
  const long dstRow = lDoSetDstBytesPerLine ? lSetDstBytesPerLine : long(dstPx) * lWidth;
  if (lDoSetDstBytesPerLine && (lSetDstBytesPerLine < srcRow || (dstPx && lSetDstBytesPerLine < dstPx * lWidth))) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    *plMessage = ERR_BADVALUE, *plStatus = SS_ILLEGALDATA;
    return 0;
  }
  if (dstPx == 0) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    *plMessage = ERR_NOTSUPPORT, *plStatus = SS_BADMODE;
    return 0;
  }
  const bool inPlace = *pDst == pSrc;
  // Rows that grow in place would need a buffer larger than the source's.
  if (inPlace && (dstPx > srcPx || dstRow > lSrcBytesPerLine)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    *plMessage = ERR_BADVALUE, *plStatus = SS_ILLEGALDATA;
    return 0;
  }
  const uint64_t bytes = uint64_t(dstRow) * uint64_t(lHeight);
  if (!*pDst) {
    if (!cdcFits32(bytes) || !(*pDst = static_cast<uint8_t *>(cdcAllocateRetryExt(nullptr, uint32_t(bytes))))) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      *pDst = nullptr;
      *plMessage = ERR_LOWMEMORY, *plStatus = SS_LOWMEMORY;
      return 0;
    }
    *pnAllocated = 1;
  }
  const int W = int(lWidth), H = int(lHeight);
  const bool sameFormat = dstPx == srcPx && (srcPx == 1 || lSrcChannelSeq == lDstChannelSeq);
  if (!inPlace) {
    cdcCopyPixelBox(pSrc, lSrcBytesPerLine, srcPx, lSrcChannelSeq, *pDst, dstRow, dstPx, lDstChannelSeq, 0, 0, W, H,
                    1);
  } else if (sameFormat && dstRow == lSrcBytesPerLine) {
    // Nothing to move.
  } else if (dstPx == srcPx && dstRow == lSrcBytesPerLine) {
    // Each pixel is read whole before it is written: rows may run in parallel.
    cdcCopyPixelBox(pSrc, lSrcBytesPerLine, srcPx, lSrcChannelSeq, *pDst, dstRow, dstPx, lDstChannelSeq, 0, 0, W, H,
                    1);
  } else {
    // Shrinking rows overlap their source: convert through a separate buffer.
    uint8_t *tmp = static_cast<uint8_t *>(cdcFits32(bytes) ? cdcAllocateRetry(nullptr, uint32_t(bytes)) : nullptr);
    if (!tmp) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      *plMessage = ERR_LOWMEMORY, *plStatus = SS_LOWMEMORY;
      return 0;
    }
    cdcCopyPixelBox(pSrc, lSrcBytesPerLine, srcPx, lSrcChannelSeq, tmp, dstRow, dstPx, lDstChannelSeq, 0, 0, W, H, 1);
    std::memcpy(*pDst, tmp, size_t(bytes));
    CDC_FREE(tmp);
  }
  *plDstBytesPerLine = dstRow;
  *pnDstPixelBytes = dstPx;
  return 1;
}
