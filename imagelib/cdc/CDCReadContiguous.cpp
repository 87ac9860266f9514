// Contiguous forms of the read entry and of the unchanged-strip copy: they
// build the row tables and call the row-pointer forms.
#include <algorithm>
#include <cstring>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCRead.h"
#include "core/PMTeam.h"
#include "core/Pixmend.h"

namespace {

bool Rows(CDCBuffer<uint8_t *> *rows, const uint8_t *base, long count, long stride) {
  if (!rows->Allocate(uint64_t(count))) return false;
  for (long i = 0; i < count; i++) (*rows)[i] = const_cast<uint8_t *>(base) + int64_t(i) * stride;
  return true;
}

}  // namespace

extern "C" long cdcReadImage(const uint8_t *pSrc, const uint8_t *pSrcReq, uint8_t **pDst, long lSrcBitsPerPixel,
                             long lSrcChannelSeq, long lDstChannelSeq, long lSrcWidth, long lSrcHeight,
                             long lSrcHeightReq, long lSrcBytesPerLine, long lXResolution, long lYResolution,
                             const uint8_t *pIRSrc, const uint8_t *pIRSrcReq, uint8_t **pIRDst,
                             long lIRSrcBytesPerLine, int nDoFixedSizeCrop, long *plDetectedDocType, long *plDstWidth,
                             long *plDstHeight, long *plStatus) {
  if (const auto d = cdcReadImageDouble().get())
    return d(pSrc, pSrcReq, pDst, lSrcBitsPerPixel, lSrcChannelSeq, lDstChannelSeq, lSrcWidth, lSrcHeight,
             lSrcHeightReq, lSrcBytesPerLine, lXResolution, lYResolution, pIRSrc, pIRSrcReq, pIRDst, lIRSrcBytesPerLine,
             nDoFixedSizeCrop, plDetectedDocType, plDstWidth, plDstHeight, plStatus);
  CDCLOG(CDC_LOG_ENTRY, "In");
  long msg = 0, status = 0;
  CDCBuffer<uint8_t *> rows, reqRows;
  if (lSrcHeight < 1 || lSrcBytesPerLine < 1 || !pSrc) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_BADVALUE, msg = ERR_BADVALUE;
  } else {
    if ((lSrcHeightReq > 0) != (pSrcReq != nullptr)) {
      CDCLOG(CDC_LOG_STEP, "Warning!! Wrong bottom image, set null image.");
      lSrcHeightReq = 0;
    }
    if (!Rows(&rows, pSrc, lSrcHeight, lSrcBytesPerLine) ||
        (lSrcHeightReq > 0 && !Rows(&reqRows, pSrcReq, lSrcHeightReq, lSrcBytesPerLine))) {
      status = SS_LOWMEMORY, msg = ERR_LOWMEMORY;
    } else {
      msg = cdcReadImage_2D(rows.get(), lSrcHeightReq > 0 ? reqRows.get() : nullptr, pDst, lSrcBitsPerPixel,
                            lSrcChannelSeq, lDstChannelSeq, lSrcWidth, lSrcHeight, lSrcHeightReq, lSrcBytesPerLine,
                            lXResolution, lYResolution, pIRSrc, pIRSrcReq, pIRDst, lIRSrcBytesPerLine,
                            nDoFixedSizeCrop, plDetectedDocType, plDstWidth, plDstHeight, &status);
    }
  }
  if (plStatus) {
    *plStatus = status;
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%d", int(status));
  }
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %d", int(msg));
  return msg;
}

extern "C" int cdcResetCDCPage_2D(uint8_t *const *pSrc, uint8_t *pDst, long lDepth, long nChannels,
                                  long lSrcChannelSeq, long lDstChannelSeq, long lWidth, long lHeight,
                                  long lSrcBytesPerLine, long lDstBytesPerLine, const uint8_t *pIRSrc,
                                  uint8_t *pIRDst, long lIRSrcBytesPerLine, long lIRDstBytesPerLine) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  auto out = [](int r) {
    CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", r);
    return r;
  };
  if (lWidth < 1 || lHeight < 1 || lSrcBytesPerLine < 1 || !pSrc) lHeight = 0;
  if (lDstBytesPerLine < 1 || !pDst) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  if (lDepth != 8) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_FORMAT);
  }
  if (nChannels != 1 && nChannels != 3 && nChannels != 4) return out(CDC_ERR_PARAM);
  if (pIRDst && (lIRDstBytesPerLine < 1 || lIRSrcBytesPerLine < 1 || !pIRSrc)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  if (!pIRDst && lIRDstBytesPerLine > 0) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  int sOff[4] = {0, 1, 2, 3}, dOff[4] = {0, 1, 2, 3}, dPx = int(nChannels);
  const bool translate = nChannels > 1 && lSrcChannelSeq != lDstChannelSeq;
  if (translate) {
    if (lDstChannelSeq == 2 || lDstChannelSeq == 4 || lDstChannelSeq == 5) {
      dPx = 4;
    } else if (lDstChannelSeq == 1 || lDstChannelSeq == 3) {
      dPx = 3;
    } else {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      return out(CDC_ERR_FORMAT);
    }
    int r = cdcGetRGBChannelSequence(int(nChannels), lSrcChannelSeq, sOff);
    if (r == CDC_OK) r = cdcGetRGBChannelSequence(dPx, lDstChannelSeq, dOff);
    if (r != CDC_OK) return out(r);
  }
  // Rows must hold what is copied from and into them.
  if ((lHeight > 0 && lSrcBytesPerLine < lWidth * nChannels) || (translate && lDstBytesPerLine < lWidth * dPx)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  CDCInputInfo *pIn = cdcGetInputInfo();
  cdcSetTopImageNext(pIn, nullptr, 0, 0, nullptr, 0);
  const long n = std::min(lSrcBytesPerLine, lDstBytesPerLine);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(lWidth) * lHeight))
  for (long y = 0; y < lHeight; y++) {
    const uint8_t *s = pSrc[y];
    uint8_t *d = pDst + int64_t(y) * lDstBytesPerLine;
    if (!translate) {
      std::memcpy(d, s, size_t(n));
      continue;
    }
    for (long x = 0; x < lWidth; x++) {
      const uint8_t *sp = s + x * nChannels;
      uint8_t *dp = d + x * dPx;
      if (dPx == 4) dp[dOff[3]] = nChannels == 4 ? sp[sOff[3]] : 0;
      for (int k = 0; k < 3; k++) dp[dOff[k]] = sp[sOff[k]];
    }
  }
  if (pIRSrc && pIRDst && lIRSrcBytesPerLine > 0 && lIRDstBytesPerLine > 0) {
    const long m = std::min(lIRSrcBytesPerLine, lIRDstBytesPerLine);
    for (long y = 0; y < lHeight; y++)
      std::memcpy(pIRDst + int64_t(y) * lIRDstBytesPerLine, pIRSrc + int64_t(y) * lIRSrcBytesPerLine, size_t(m));
  }
  cdcDeleteInputInfo(pIn);
  cdcDeleteCDCInfo(cdcGetCDCInfo());
  cdcDeleteDocInfo(cdcGetDocInfo());
  cdcDeleteOutputInfo(cdcGetOutputInfo());
  return out(CDC_OK);
}

extern "C" int cdcResetCDCPage(const uint8_t *pSrc, uint8_t *pDst, long lDepth, long nChannels, long lSrcChannelSeq,
                               long lDstChannelSeq, long lWidth, long lHeight, long lSrcBytesPerLine,
                               long lDstBytesPerLine, const uint8_t *pIRSrc, uint8_t *pIRDst, long lIRSrcBytesPerLine,
                               long lIRDstBytesPerLine) {
  if (lHeight < 1 || lSrcBytesPerLine < 1 || !pSrc) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  CDCBuffer<uint8_t *> rows;
  if (!Rows(&rows, pSrc, lHeight, lSrcBytesPerLine)) return CDC_ERR_MEMORY;
  return cdcResetCDCPage_2D(rows.get(), pDst, lDepth, nChannels, lSrcChannelSeq, lDstChannelSeq, lWidth, lHeight,
                            lSrcBytesPerLine, lDstBytesPerLine, pIRSrc, pIRDst, lIRSrcBytesPerLine,
                            lIRDstBytesPerLine);
}
