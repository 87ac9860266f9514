/*
 * Converts interleaved 8-bit pixels between channel orders and pixel sizes, and prepares the
 * output buffer of a page entry with them. The output order gives the pixel size, which decides
 * whether the row length and buffer fit. The preparation then allocates a buffer if the caller has
 * none, and picks a direct copy, an in-place conversion or a detour through a temporary buffer.
 * The in-place page record is built from the result, so it needs a preparation that returned 1.
 */
#include "cdc/CDCPixelCopy.h"

#include <cstring>

#include "cdc/CDCEngine.h"
#include "cdc/CDCLog.h"

// Returns 0 for a combination that is not supported, such as an 8-bit source with a colour order;
// callers must test it before using it as a size.
extern "C" int cdcOutputPixelBytes(long srcBits, long dstSeq) {
  if (srcBits == 8) return dstSeq == 0 ? 1 : 0;
  if (dstSeq == 1 || dstSeq == 3) return 3;
  if (dstSeq == 2 || dstSeq == 4 || dstSeq == 5) return 4;
  return 0;
}

// The box offset applies to the source only; output rows start at dst itself, so row box->y lands
// in output row 0.
extern "C" void cdcCopyPixelBox(const uint8_t *src, const CDCPixelRows *srcRows, uint8_t *dst,
                                const CDCPixelRows *dstRows, const CDCCopyBox *box, int nParallel) {
  // Held in locals: the byte stores below may alias the records, which would
  // reload them for every pixel.
  const int srcPx = srcRows->nPixelBytes, dstPx = dstRows->nPixelBytes, sx = box->sx;
  // The channel order of one-byte pixels is ignored, as there is nothing to reorder.
  const bool same = srcPx == dstPx && (srcPx == 1 || srcRows->lChannelSeq == dstRows->lChannelSeq);
  int so[4] = {0, 1, 2, 3}, dof[4] = {0, 1, 2, 3};
  if (!same) {
    cdcGetRGBChannelSequence(srcPx, srcRows->lChannelSeq, so);
    cdcGetRGBChannelSequence(dstPx, dstRows->lChannelSeq, dof);
  }
  // The cast makes the product 64-bit before it can overflow on large pages.
  const bool team = nParallel && int64_t(sx) * box->sy * dstPx >= kCDCParallelWork;
#pragma omp parallel for schedule(static) if (team)
  for (int r = 0; r < box->sy; r++) {
    const uint8_t *s = src + int64_t(box->y + r) * srcRows->lBytesPerLine + int64_t(box->x) * srcPx;
    uint8_t *d = dst + int64_t(r) * dstRows->lBytesPerLine;
    if (same) {
      // memmove allows overlap within a row only. Rows that overlap other rows must be handled by
      // the caller, as the preparation below does with its temporary buffer.
      if (d != s) std::memmove(d, s, size_t(sx) * size_t(srcPx));
      continue;
    }
    for (int i = 0; i < sx; i++) {
      const uint8_t *p = s + int64_t(i) * srcPx;
      // A three-byte pixel has no fourth byte, whatever its order says.
      const uint8_t cr = p[so[0]], cg = p[so[1]], cb = p[so[2]], c4 = srcPx == 4 ? p[so[3]] : 0;
      uint8_t *q = d + int64_t(i) * dstPx;
      // A four-byte output from three-byte pixels gets 0 here, and a three-byte output drops the
      // fourth byte.
      if (dstPx == 4) q[dof[3]] = c4;
      q[dof[0]] = cr, q[dof[1]] = cg, q[dof[2]] = cb;
    }
  }
}

// Returns 1 when the output is filled, or 0 with lMessage and lStatus set. nAllocated becomes 1
// only if *pDst was allocated here, which tells the caller whose buffer it is.
extern "C" int cdcPrepareEntryOutput(const CDCPageEntry *pPage, uint8_t **pDst, CDCEntryOutput *pOut) {
  pOut->nAllocated = 0;
  const int srcPx = int(pPage->lSrcBitsPerPixel / 8);
  const long srcRow = (pPage->lSrcBitsPerPixel * pPage->lWidth + 7) / 8;
  const int dstPx = cdcOutputPixelBytes(pPage->lSrcBitsPerPixel, pPage->lDstChannelSeq);
  // The set row length must hold the output's pixels, not only the source's:
  // a wider output pixel would run past the last row.
  const long dstRow = pPage->lDoSetDstBytesPerLine ? pPage->lSetDstBytesPerLine : long(dstPx) * pPage->lWidth;
  // Tested before the unsupported format below, so a short row is reported as a bad value even
  // then. For 100 pixels from 3 to 4 bytes, a set length of 300 holds the source row but fails, as
  // 400 are needed.
  if (pPage->lDoSetDstBytesPerLine &&
      (pPage->lSetDstBytesPerLine < srcRow || (dstPx && pPage->lSetDstBytesPerLine < dstPx * pPage->lWidth))) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    pOut->lMessage = ERR_BADVALUE, pOut->lStatus = SS_ILLEGALDATA;
    return 0;
  }
  if (dstPx == 0) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    pOut->lMessage = ERR_NOTSUPPORT, pOut->lStatus = SS_BADMODE;
    return 0;
  }
  const bool inPlace = *pDst == pPage->pSrc;
  // Rows that grow in place would need a buffer larger than the source's.
  if (inPlace && (dstPx > srcPx || dstRow > pPage->lSrcBytesPerLine)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    pOut->lMessage = ERR_BADVALUE, pOut->lStatus = SS_ILLEGALDATA;
    return 0;
  }
  // Kept in 64 bits so that the size can be tested before it is narrowed for the allocator.
  const uint64_t bytes = uint64_t(dstRow) * uint64_t(pPage->lHeight);
  if (!*pDst) {
    if (!cdcFits32(bytes) || !(*pDst = static_cast<uint8_t *>(cdcAllocateRetryExt(nullptr, uint32_t(bytes))))) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      *pDst = nullptr;
      pOut->lMessage = ERR_LOWMEMORY, pOut->lStatus = SS_LOWMEMORY;
      return 0;
    }
    pOut->nAllocated = 1;
  }
  const CDCPixelRows srcRows{pPage->lSrcBytesPerLine, srcPx, pPage->lSrcChannelSeq};
  const CDCPixelRows dstRows{dstRow, dstPx, pPage->lDstChannelSeq};
  const CDCCopyBox whole{0, 0, int(pPage->lWidth), int(pPage->lHeight)};
  const bool sameFormat = dstPx == srcPx && (srcPx == 1 || pPage->lSrcChannelSeq == pPage->lDstChannelSeq);
  if (!inPlace) {
    cdcCopyPixelBox(pPage->pSrc, &srcRows, *pDst, &dstRows, &whole, 1);
  } else if (sameFormat && dstRow == pPage->lSrcBytesPerLine) {
    // Nothing to move.
  } else if (dstPx == srcPx && dstRow == pPage->lSrcBytesPerLine) {
    // Each pixel is read whole before it is written: rows may run in parallel.
    cdcCopyPixelBox(pPage->pSrc, &srcRows, *pDst, &dstRows, &whole, 1);
  } else {
    // Shrinking rows overlap their source: convert through a separate buffer.
    uint8_t *tmp = static_cast<uint8_t *>(cdcFits32(bytes) ? cdcAllocateRetry(nullptr, uint32_t(bytes)) : nullptr);
    // The page is still intact at this point, because nothing is written to it until the
    // conversion has finished in tmp.
    if (!tmp) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      pOut->lMessage = ERR_LOWMEMORY, pOut->lStatus = SS_LOWMEMORY;
      return 0;
    }
    cdcCopyPixelBox(pPage->pSrc, &srcRows, tmp, &dstRows, &whole, 1);
    std::memcpy(*pDst, tmp, size_t(bytes));
    CDC_FREE(tmp);
  }
  pOut->lDstBytesPerLine = dstRow;
  pOut->nDstPixelBytes = dstPx;
  return 1;
}

extern "C" CDCInPlacePage cdcInPlacePageOf(const CDCPageEntry *pPage, const CDCEntryOutput *pPrepared,
                                           uint8_t *image) {
  CDCInPlacePage page{};
  page.pImage = image;
  page.nBitsPerSample = 8;
  page.nSamples = pPrepared->nDstPixelBytes;
  page.lChannelSeq = pPage->lDstChannelSeq;
  page.lWidth = pPage->lWidth;
  page.lHeight = pPage->lHeight;
  // Takes the prepared row length, which can differ from the source's after a format change or a
  // set length.
  page.lBytesPerLine = pPrepared->lDstBytesPerLine;
  page.lResolutionX = pPage->lResolutionX;
  page.lResolutionY = pPage->lResolutionY;
  return page;
}
