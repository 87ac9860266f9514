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

// Fills a table with the address of each row, row i at base + i × stride, so with a stride of 100
// row 3 starts 300 bytes in. It copies no pixels: the entries point into the caller's buffer and
// hold only as long as that does. The const is cast away just to fit the row-pointer forms'
// parameter type. Returns false when the table can't be allocated.
bool Rows(CDCBuffer<uint8_t *> *rows, const uint8_t *base, long count, long stride) {
  if (!rows->Allocate(uint64_t(count))) return false;
  for (long i = 0; i < count; i++) (*rows)[i] = const_cast<uint8_t *>(base) + int64_t(i) * stride;
  return true;
}

}  // namespace

extern "C" long cdcReadImage(const uint8_t *pSrc, const uint8_t *pSrcReq, uint8_t **pDst, const CDCReadRequest *pReq) {
  if (const auto d = cdcReadImageDouble().get()) return d(pSrc, pSrcReq, pDst, pReq);
  CDCLOG(CDC_LOG_ENTRY, "In");
  long msg = 0, status = 0;
  CDCBuffer<uint8_t *> rows, reqRows;
  // The height must be checked before Rows, which turns the count into an unsigned size: a
  // negative one would ask for a huge table.
  if (pReq->height < 1 || pReq->srcBytesPerLine < 1 || !pSrc) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_BADVALUE, msg = ERR_BADVALUE;
  } else {
    // The row-pointer form reports its status here and sees the bottom strip
    // only when its rows and its height agree.
    CDCReadRequest req = *pReq;
    // The caller may pass no status pointer, so the call reports into the local one. The copy's
    // other pointers are still the caller's, so sizes and document type go straight there.
    req.status = &status;
    // Rows without a height, or a height without rows, drop the bottom strip but not the read.
    if ((req.heightReq > 0) != (pSrcReq != nullptr)) {
      CDCLOG(CDC_LOG_STEP, "Warning!! Wrong bottom image, set null image.");
      req.heightReq = 0;
    }
    if (!Rows(&rows, pSrc, req.height, req.srcBytesPerLine) ||
        (req.heightReq > 0 && !Rows(&reqRows, pSrcReq, req.heightReq, req.srcBytesPerLine))) {
      status = SS_LOWMEMORY, msg = ERR_LOWMEMORY;
    } else {
      msg = cdcReadImage_2D(rows.get(), req.heightReq > 0 ? reqRows.get() : nullptr, pDst, &req);
    }
  }
  if (pReq->status) {
    *pReq->status = status;
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%d", int(status));
  }
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %d", int(msg));
  return msg;
}

extern "C" int cdcResetCDCPage_2D(uint8_t *const *pSrc, uint8_t *pDst, const CDCPageCopy *pCopy) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  auto out = [](int r) {
    CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", r);
    return r;
  };
  const CDCPageCopy &c = *pCopy;
  // No rows are copied from a missing or empty strip.
  long rows = c.height;
  // An empty strip is no error here: the remaining checks still run, nothing is copied and the
  // records are still dropped.
  if (c.width < 1 || rows < 1 || c.srcBytesPerLine < 1 || !pSrc) rows = 0;
  if (c.dstBytesPerLine < 1 || !pDst) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  if (c.depth != 8) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_FORMAT);
  }
  if (c.channels != 1 && c.channels != 3 && c.channels != 4) return out(CDC_ERR_PARAM);
  if (c.irDst && (c.irDstBytesPerLine < 1 || c.irSrcBytesPerLine < 1 || !c.irSrc)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  if (!c.irDst && c.irDstBytesPerLine > 0) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  int sOff[4] = {0, 1, 2, 3}, dOff[4] = {0, 1, 2, 3}, dPx = int(c.channels);
  // Gray is never translated, whatever the two orders say; equal orders keep the source's pixel
  // size.
  const bool translate = c.channels > 1 && c.srcChannelSeq != c.dstChannelSeq;
  if (translate) {
    if (c.dstChannelSeq == 2 || c.dstChannelSeq == 4 || c.dstChannelSeq == 5) {
      dPx = 4;
    } else if (c.dstChannelSeq == 1 || c.dstChannelSeq == 3) {
      dPx = 3;
    } else {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      return out(CDC_ERR_FORMAT);
    }
    int r = cdcGetRGBChannelSequence(int(c.channels), c.srcChannelSeq, sOff);
    if (r == CDC_OK) r = cdcGetRGBChannelSequence(dPx, c.dstChannelSeq, dOff);
    if (r != CDC_OK) return out(r);
  }
  // Rows must hold what is copied from and into them.
  if ((rows > 0 && c.srcBytesPerLine < c.width * c.channels) || (translate && c.dstBytesPerLine < c.width * dPx)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  CDCInputInfo *pIn = cdcGetInputInfo();
  cdcSetTopImageNext(pIn, nullptr, 0, 0, nullptr, 0);
  // Untranslated rows are copied as raw bytes up to the shorter row length: 100 source bytes into
  // rows of 96 copy 96, and a longer output row keeps its tail.
  const long n = std::min(c.srcBytesPerLine, c.dstBytesPerLine);
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(c.width) * rows))
  // Rows can run in parallel because each writes only within its own output row.
  for (long y = 0; y < rows; y++) {
    const uint8_t *s = pSrc[y];
    uint8_t *d = pDst + int64_t(y) * c.dstBytesPerLine;
    if (!translate) {
      std::memcpy(d, s, size_t(n));
      continue;
    }
    for (long x = 0; x < c.width; x++) {
      const uint8_t *sp = s + x * c.channels;
      uint8_t *dp = d + x * dPx;
      // A fourth sample is carried over from a four-channel source and set to 0 for a
      // three-channel one; a three-byte output drops it.
      if (dPx == 4) dp[dOff[3]] = c.channels == 4 ? sp[sOff[3]] : 0;
      for (int k = 0; k < 3; k++) dp[dOff[k]] = sp[sOff[k]];
    }
  }
  if (c.irSrc && c.irDst && c.irSrcBytesPerLine > 0 && c.irDstBytesPerLine > 0) {
    const long m = std::min(c.irSrcBytesPerLine, c.irDstBytesPerLine);
    for (long y = 0; y < rows; y++)
      std::memcpy(c.irDst + int64_t(y) * c.irDstBytesPerLine, c.irSrc + int64_t(y) * c.irSrcBytesPerLine, size_t(m));
  }
  // Reached only once all checks have passed; a refused call leaves the records alone.
  cdcDeleteInputInfo(pIn);
  cdcDeleteCDCInfo(cdcGetCDCInfo());
  cdcDeleteDocInfo(cdcGetDocInfo());
  cdcDeleteOutputInfo(cdcGetOutputInfo());
  return out(CDC_OK);
}

// Unlike the row-pointer form, this one refuses an empty strip, and the records then stay.
extern "C" int cdcResetCDCPage(const uint8_t *pSrc, uint8_t *pDst, const CDCPageCopy *pCopy) {
  if (pCopy->height < 1 || pCopy->srcBytesPerLine < 1 || !pSrc) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  CDCBuffer<uint8_t *> rows;
  if (!Rows(&rows, pSrc, pCopy->height, pCopy->srcBytesPerLine)) return CDC_ERR_MEMORY;
  return cdcResetCDCPage_2D(rows.get(), pDst, pCopy);
}
