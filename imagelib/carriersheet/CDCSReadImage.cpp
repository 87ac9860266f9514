// Single-side read-out: the crop engine's read on the carrier-sheet records,
// or the page passed through when the side was not cropped.
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "cdc/CDCCarrierSheet.h"
#include "core/PMLuma.h"

extern "C" {

int PMReadCDCSImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t *pDst, long *plDstImagePadVal,
                       long lDepth, long nChannels, long lSrcChannelSeq, long lDstChannelSeq, long lSrcWidth,
                       long lSrcHeight, long lSrcHeightReq, long lSrcBytesPerLine, long lDstBytesPerLine,
                       const uint8_t *pIRSrc, const uint8_t *pIRSrcReq, uint8_t *pIRDst,
                       uint8_t *pbyIRDstImagePadVal, long lIRSrcBytesPerLine, long lIRDstBytesPerLine,
                       long *plDoPadDocBGColor, long *plDetectedDocType, long *plDstWidth, long *plDstHeight,
                       long *plHaveCutCorners) {
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  CDCSSelectGuard guard;
  const CDCSInfo &info = cdcsState().info;
  int result = CDCS_OK;
  do {
    if (info.nDoMerge) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong calling sequence.");
      result = CDCS_ERR_SEQUENCE;
      break;
    }
    if (lDepth != 8 || (nChannels != 1 && nChannels != 3 && nChannels != 4) || lSrcChannelSeq < 0 ||
        lSrcChannelSeq > 5 || lDstChannelSeq < 0 || lDstChannelSeq > 5) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      result = CDCS_ERR_FORMAT;
      break;
    }
    if (cdcGetCDCInfo()->IsNoOutput == 0 && (!pDst || lDstBytesPerLine < 1)) {
      CDCSLOG(CDCS_LOG_ERROR, "Warning!! No output image buffer.");
      break;
    }
    if (info.nNoCrop) {
      CDCSLOG(CDCS_LOG_CALL, "cdcResetCDCPage_2D");
      const CDCPageCopy copy = {lDepth,    nChannels,  lSrcChannelSeq,     lDstChannelSeq,
                                lSrcWidth, lSrcHeight, lSrcBytesPerLine,   lDstBytesPerLine,
                                pIRSrc,    pIRDst,     lIRSrcBytesPerLine, lIRDstBytesPerLine};
      result = cdcResetCDCPage_2D(pSrc, pDst, &copy);
      if (plDoPadDocBGColor) *plDoPadDocBGColor = 0;
      if (plDstImagePadVal) {
        if (nChannels == 1) {
          const double g = kLumaBt601Float.Of(info.byFillR, info.byFillG, info.byFillB) + 0.5;
          const long v = g < 0 ? 0 : g > 255 ? 255 : long(g);
          plDstImagePadVal[0] = plDstImagePadVal[1] = plDstImagePadVal[2] = v;
        } else {
          plDstImagePadVal[0] = info.byFillR, plDstImagePadVal[1] = info.byFillG, plDstImagePadVal[2] = info.byFillB;
        }
      }
      if (pbyIRDstImagePadVal) *pbyIRDstImagePadVal = 255;
      break;
    }
    CDCSLOG(CDCS_LOG_CALL, "PMReadCDCImage_2D");
    long padFlag = 0, docType = 0, w = 0, h = 0, cut = 0;
    result = PMReadCDCImage_2D(pSrc, pSrcReq, pDst, plDstImagePadVal, lDepth, nChannels, lSrcChannelSeq,
                               lDstChannelSeq, lSrcWidth, lSrcHeight, lSrcHeightReq, lSrcBytesPerLine,
                               lDstBytesPerLine, pIRSrc, pIRSrcReq, pIRDst, pbyIRDstImagePadVal, lIRSrcBytesPerLine,
                               lIRDstBytesPerLine, &padFlag, &docType, &w, &h, &cut);
    if (result >= 1) {
      if (plDoPadDocBGColor) *plDoPadDocBGColor = padFlag;
      if (plDetectedDocType) *plDetectedDocType = docType;
      if (plDstWidth) *plDstWidth = w;
      if (plDstHeight) *plDstHeight = h;
      if (plHaveCutCorners) *plHaveCutCorners = cut ? 1 : 0;
    }
  } while (false);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", result);
  return result;
}

int PMReadCDCSImage(const uint8_t *pSrc, const uint8_t *pSrcReq, uint8_t *pDst, long *plDstImagePadVal, long lDepth,
                    long nChannels, long lSrcChannelSeq, long lDstChannelSeq, long lSrcWidth, long lSrcHeight,
                    long lSrcHeightReq, long lSrcBytesPerLine, long lDstBytesPerLine, const uint8_t *pIRSrc,
                    const uint8_t *pIRSrcReq, uint8_t *pIRDst, uint8_t *pbyIRDstImagePadVal,
                    long lIRSrcBytesPerLine, long lIRDstBytesPerLine, long *plDoPadDocBGColor,
                    long *plDetectedDocType, long *plDstWidth, long *plDstHeight, long *plHaveCutCorners) {
  if (!pSrc || lSrcHeight < 1 || lSrcBytesPerLine < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_PARAM;
  }
  // Row tables through the library's allocator, so the accounting sees them.
  const uint64_t size = uint64_t(lSrcHeight) * sizeof(uint8_t *);
  auto **rows = size <= 0xFFFFFFFFull ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!rows) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return CDCS_ERR_MEMORY;
  }
  for (long i = 0; i < lSrcHeight; i++) rows[i] = const_cast<uint8_t *>(pSrc) + i * lSrcBytesPerLine;
  uint8_t **req = nullptr;
  if ((lSrcHeightReq > 0) != (pSrcReq != nullptr)) {
    CDCSLOG(CDCS_LOG_ERROR, "Warning!! Wrong bottom image, set null image.");
  } else if (lSrcHeightReq > 0) {
    const uint64_t rsize = uint64_t(lSrcHeightReq) * sizeof(uint8_t *);
    req = rsize <= 0xFFFFFFFFull ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(rsize))) : nullptr;
    if (!req) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(rsize));
      FreeMemoryInternal(rows);
      return CDCS_ERR_MEMORY;
    }
    for (long i = 0; i < lSrcHeightReq; i++) req[i] = const_cast<uint8_t *>(pSrcReq) + i * lSrcBytesPerLine;
  }
  const int r = PMReadCDCSImage_2D(rows, req, pDst, plDstImagePadVal, lDepth, nChannels, lSrcChannelSeq,
                                   lDstChannelSeq, lSrcWidth, lSrcHeight, req ? lSrcHeightReq : 0, lSrcBytesPerLine,
                                   lDstBytesPerLine, pIRSrc, pIRSrcReq, pIRDst, pbyIRDstImagePadVal,
                                   lIRSrcBytesPerLine, lIRDstBytesPerLine, plDoPadDocBGColor, plDetectedDocType,
                                   plDstWidth, plDstHeight, plHaveCutCorners);
  FreeMemoryInternal(rows);
  if (req) FreeMemoryInternal(req);
  return r;
}

}  // extern "C"
