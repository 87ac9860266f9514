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

extern "C" int PMEdgeClean(int nAdaptiveMode, int nDoStrongDetect, uint8_t *pImage, int nBitsPerSample, int nSamples,
                           long lChannelSeq, double dRangeT, double dRangeL, double dRangeR, double dRangeB,
                           long lWidth, long lHeight, long lBytesPerLine, long lResolutionX, long lResolutionY,
                           const uint8_t *pIRImage, long lIRBytesPerLine) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  double range[4] = {dRangeT, dRangeL, dRangeR, dRangeB};
  for (double &r : range) r = std::min(0.5, std::max(0.02, r));
  int rc;
  if (!pImage || lWidth < 1 || lHeight < 1 || lBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    rc = CDC_ERR_PARAM;
  } else if ((lIRBytesPerLine > 0 && !pIRImage) || (pIRImage && lIRBytesPerLine < lWidth)) {
    // The erosion reads a whole row of the plane for every image row.
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    rc = CDC_ERR_PARAM;
  } else if (nBitsPerSample != 8 || lChannelSeq < 0 || lChannelSeq > 5 ||
             (nSamples != 1 && nSamples != 3 && nSamples != 4) || lResolutionX < 50 || lResolutionY < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    rc = CDC_ERR_FORMAT;
  } else {
    const int sides[4] = {1, 1, 1, 1};
    const int fill[3] = {0, 0, 0};
    const CdcErodeRequest request{
        nAdaptiveMode ? 1 : 0, nDoStrongDetect ? 1 : 0, sides, 0, fill, range[0], range[1], range[2], range[3], 0, 0};
    const CdcErodePage page{pImage,
                            8,
                            nSamples,
                            int(lChannelSeq),
                            int(lWidth),
                            int(lHeight),
                            int(std::min<long>(lBytesPerLine, 0x7FFFFFFF)),
                            int(lResolutionX),
                            int(lResolutionY)};
    const CdcErodeMask mask{
        0, pIRImage != nullptr, pIRImage, int(std::min<long>(lIRBytesPerLine, 0x7FFFFFFF)), 0, nullptr, nullptr};
    rc = cdcErodeDarkBorder(&request, &page, &mask);
  }
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", rc);
  return rc;
}

extern "C" long cdcEdgeClean(long lAdaptiveMode, long lDoStrongDetect, const uint8_t *pSrc, uint8_t **pDst,
                             long lSrcBitsPerPixel, long lSrcChannelSeq, double dEdgeFill_Top, double dEdgeFill_Bottom,
                             double dEdgeFill_Left, double dEdgeFill_Right, long lDstChannelSeq, long lWidth,
                             long lHeight, long lSrcBytesPerLine, long lDoSetDstBytesPerLine, long lSetDstBytesPerLine,
                             long lResolutionX, long lResolutionY, const uint8_t *pIRImage, long lIRBytesPerLine,
                             long *plStatus) {
  CDCLOG(CDC_LOG_ENTRY, "In: lAdaptiveMode=%ld", lAdaptiveMode);
  CDCLOG(CDC_LOG_ENTRY, "In: lDoStrongDetect=%ld", lDoStrongDetect);
  cdcLogPageEntryIn(lSrcBitsPerPixel, lSrcChannelSeq, dEdgeFill_Top, dEdgeFill_Bottom, dEdgeFill_Left, dEdgeFill_Right,
                    lDstChannelSeq, lWidth, lHeight, lSrcBytesPerLine, lDoSetDstBytesPerLine, lSetDstBytesPerLine,
                    lResolutionX, lResolutionY);
  CDCLOG(CDC_LOG_ENTRY, "In: lIRBytesPerLine=%ld", lIRBytesPerLine);
  if (!plStatus) return ERR_BADVALUE;
  CDCPageEntryExit out(pDst, plStatus);
  // 1. Checks.
  if (!pDst || !pSrc) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_BADVALUE);
  }
  if ((lSrcBitsPerPixel != 8 && lSrcBitsPerPixel != 24 && lSrcBitsPerPixel != 32) || lSrcChannelSeq < 0 ||
      lSrcChannelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_NOTSUPPORT, SS_BADMODE);
  }
  if (lHeight < 1 || lWidth < 1 || lResolutionX <= 0 || lResolutionY <= 0 ||
      lSrcBytesPerLine < (lSrcBitsPerPixel * lWidth + 7) / 8) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  if ((lIRBytesPerLine > 0 && !pIRImage) || (pIRImage && lIRBytesPerLine < lWidth)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    return out(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  // 2. Output.
  long message = ERR_SUCCESS, status = SS_SUCCESS, dstBpl = 0;
  int dstPx = 0, alloc = 0;
  const int ok = cdcPrepareEntryOutput(pSrc, pDst, lSrcBitsPerPixel, lSrcChannelSeq, lDstChannelSeq, lWidth, lHeight,
                                       lSrcBytesPerLine, lDoSetDstBytesPerLine, lSetDstBytesPerLine, &dstBpl, &dstPx,
                                       &alloc, &message, &status);
  out.allocated = alloc != 0;
  if (!ok) return out(message, status);
  // 3.
  const int rc = PMEdgeClean(lAdaptiveMode != 0, int(lDoStrongDetect), *pDst, 8, dstPx, lDstChannelSeq, dEdgeFill_Top,
                             dEdgeFill_Left, dEdgeFill_Right, dEdgeFill_Bottom, lWidth, lHeight, dstBpl, lResolutionX,
                             lResolutionY, pIRImage, lIRBytesPerLine);
  cdcResultToMessage(rc, 1, &message, &status);
  return out(message, status);
}
