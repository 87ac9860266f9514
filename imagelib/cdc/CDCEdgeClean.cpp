// Edge clean of a finished image: checks, ranges held to 0.02 … 0.5 inch, then
// the dark-border erosion; the module entry prepares the output first.
#include "cdc/CDCEdgeClean.h"

#include <algorithm>

#include "cdc/CDCDarkBorder.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCEntryLog.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCPixelCopy.h"
#include "core/Pixmend.h"

// Erodes the dark border of a page in place. PMEdgeClean checks the page, holds the four ranges to
// their limits and packs everything into the request, page and mask records of cdcErodeDarkBorder.
// cdcEdgeClean is the entry with message and status codes: it checks the source, has the output
// prepared, runs PMEdgeClean on that output and translates the result. The preparation must come
// first, because the erosion works on the destination and not on the source.
extern "C" int PMEdgeClean(int nAdaptiveMode, int nDoStrongDetect, const CDCInPlacePage *pPage,
                           const CDCEdgeCleanRanges *pRanges, const uint8_t *pIRImage, long lIRBytesPerLine) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  int rc;
  // The null tests come first in the chain, since the later conditions read through pPage.
  if (!pPage || !pRanges || !pPage->pImage || pPage->lWidth < 1 || pPage->lHeight < 1 || pPage->lBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    rc = CDC_ERR_PARAM;
  } else if ((lIRBytesPerLine > 0 && !pIRImage) || (pIRImage && lIRBytesPerLine < pPage->lWidth)) {
    // The erosion reads a whole row of the plane for every image row.
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    rc = CDC_ERR_PARAM;
  } else if (pPage->nBitsPerSample != 8 || pPage->lChannelSeq < 0 || pPage->lChannelSeq > 5 ||
             (pPage->nSamples != 1 && pPage->nSamples != 3 && pPage->nSamples != 4) || pPage->lResolutionX < 50 ||
             pPage->lResolutionY < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    rc = CDC_ERR_FORMAT;
  } else {
    // The order is top, left, right, bottom, and the request below picks the values by these
    // positions.
    double range[4] = {pRanges->dTop, pRanges->dLeft, pRanges->dRight, pRanges->dBottom};
    // A range of 0 becomes 0.02 and one of 1.0 becomes 0.5. A NaN also ends up as 0.02, because
    // the inner comparison with it is false.
    for (double &r : range) r = std::min(0.5, std::max(0.02, r));
    // The request holds pointers to these two arrays, so they have to stay alive until the erosion
    // returns.
    const int sides[4] = {1, 1, 1, 1};
    const int fill[3] = {0, 0, 0};
    const CdcErodeRequest request{.nAdaptiveMode = nAdaptiveMode ? 1 : 0,
                                  .lDoStrongDetect = nDoStrongDetect ? 1 : 0,
                                  .pnDoErodeSide = sides,
                                  .nUseFillColor = 0,
                                  .pnFillColor = fill,
                                  .dEdgeFill_Top = range[0],
                                  .dEdgeFill_Left = range[1],
                                  .dEdgeFill_Right = range[2],
                                  .dEdgeFill_Bottom = range[3],
                                  .nHasBGThreshold = 0,
                                  .byBGThreshold = 0};
    const CdcErodePage page{.pImage = pPage->pImage,
                            .nBitsPerPixel = 8,
                            .nSamples = pPage->nSamples,
                            .nChannelSeq = int(pPage->lChannelSeq),
                            .nWidth = int(pPage->lWidth),
                            .nHeight = int(pPage->lHeight),
                            .nBytesPerLine = int(std::min<long>(pPage->lBytesPerLine, 0x7FFFFFFF)),
                            .nResolutionX = int(pPage->lResolutionX),
                            .nResolutionY = int(pPage->lResolutionY)};
    // Without an infrared plane the mask record carries a null pointer and nHasIRImage 0.
    const CdcErodeMask mask{.nUseOutMask = 0,
                            .nHasIRImage = pIRImage != nullptr,
                            .pMask = pIRImage,
                            .nMaskBytesPerLine = int(std::min<long>(lIRBytesPerLine, 0x7FFFFFFF)),
                            .nMaskPacked = 0,
                            .pfnMaskRead = nullptr,
                            .pMaskReadArg = nullptr};
    rc = cdcErodeDarkBorder(&request, &page, &mask);
  }
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", rc);
  return rc;
}

extern "C" long cdcEdgeClean(long lAdaptiveMode, long lDoStrongDetect, const CDCPageEntry *pPage, uint8_t **pDst,
                             const uint8_t *pIRImage, long lIRBytesPerLine, long *plStatus) {
  CDCLOG(CDC_LOG_ENTRY, "In: lAdaptiveMode=%ld", lAdaptiveMode);
  CDCLOG(CDC_LOG_ENTRY, "In: lDoStrongDetect=%ld", lDoStrongDetect);
  cdcLogPageEntryIn(pPage);
  CDCLOG(CDC_LOG_ENTRY, "In: lIRBytesPerLine=%ld", lIRBytesPerLine);
  // The status pointer is tested before the exit object is built on it; this is the one return
  // that sets no status.
  if (!plStatus) return ERR_BADVALUE;
  CDCPageEntryExit out(pDst, plStatus);
  // 1. Checks.
  if (!pDst || !pPage || !pPage->pSrc) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_BADVALUE);
  }
  // Unsupported depths and channel orders get their own code, apart from bad sizes. The depth is
  // settled here before the line length below is worked out from it.
  if ((pPage->lSrcBitsPerPixel != 8 && pPage->lSrcBitsPerPixel != 24 && pPage->lSrcBitsPerPixel != 32) ||
      pPage->lSrcChannelSeq < 0 || pPage->lSrcChannelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_NOTSUPPORT, SS_BADMODE);
  }
  // A source line must hold its pixels rounded up to whole bytes: 100 pixels of 24 bits need (2400
  // + 7) / 8 = 300 bytes.
  if (pPage->lHeight < 1 || pPage->lWidth < 1 || pPage->lResolutionX <= 0 || pPage->lResolutionY <= 0 ||
      pPage->lSrcBytesPerLine < (pPage->lSrcBitsPerPixel * pPage->lWidth + 7) / 8) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  // PMEdgeClean makes the same test, but here a bad plane is refused before any output is
  // prepared.
  if ((lIRBytesPerLine > 0 && !pIRImage) || (pIRImage && lIRBytesPerLine < pPage->lWidth)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    return out(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  // 2. Output.
  CDCEntryOutput prepared{};
  const int ok = cdcPrepareEntryOutput(pPage, pDst, &prepared);
  // The allocation is noted before the failure return below, so the exit object knows of it on
  // that path too.
  out.allocated = prepared.nAllocated != 0;
  if (!ok) return out(prepared.lMessage, prepared.lStatus);
  long message = ERR_SUCCESS, status = SS_SUCCESS;
  // 3.
  const CDCInPlacePage page = cdcInPlacePageOf(pPage, &prepared, *pDst);
  // The ranges go on as the caller gave them; PMEdgeClean holds them to the limits.
  const CDCEdgeCleanRanges ranges{pPage->dEdgeFill_Top, pPage->dEdgeFill_Left, pPage->dEdgeFill_Right,
                                  pPage->dEdgeFill_Bottom};
  const int rc = PMEdgeClean(lAdaptiveMode != 0, int(lDoStrongDetect), &page, &ranges, pIRImage, lIRBytesPerLine);
  // PMEdgeClean answers with a CDC code, which has to be turned into the message and status pair
  // this entry reports.
  cdcResultToMessage(rc, 1, &message, &status);
  return out(message, status);
}
