// Single-side read-out: the crop engine's read on the carrier-sheet records,
// or the page passed through when the side was not cropped.
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "cdc/CDCCarrierSheet.h"
#include "core/PMLuma.h"

extern "C" {

// Hands one side of the current sheet to the caller, either copied whole when nothing is to be
// cropped or read through the crop engine. PMReadCDCSImage serves contiguous buffers: it builds
// tables of row pointers, calls PMReadCDCSImage_2D and frees the tables afterwards.
// PMReadCDCSImage_2D takes its choices from the shared sheet record, keeps the engine's
// carrier-sheet set selected until it returns, and refuses a sheet that is marked for merging.
int PMReadCDCSImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t *pDst, const CDCStripRead *pRead) {
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  if (!pRead) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_PARAM;
  }
  const CDCStripRead &in = *pRead;
  // Must stand before the first engine call, since cdcGetCDCInfo and both reads below depend on
  // which set is selected.
  CDCSSelectGuard guard;
  const CDCSInfo &info = cdcsState().info;
  int result = CDCS_OK;
  // The loop runs once; each break leads to the common exit, where the result is logged.
  do {
    if (info.nDoMerge) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong calling sequence.");
      result = CDCS_ERR_SEQUENCE;
      break;
    }
    if (in.depth != 8 || (in.channels != 1 && in.channels != 3 && in.channels != 4) || in.srcChannelSeq < 0 ||
        in.srcChannelSeq > 5 || in.dstChannelSeq < 0 || in.dstChannelSeq > 5) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      result = CDCS_ERR_FORMAT;
      break;
    }
    // With output expected but no usable buffer the result stays CDCS_OK, so success alone doesn't
    // prove that pixels were written. When IsNoOutput is set, a null pDst passes on to the reads.
    if (cdcGetCDCInfo()->IsNoOutput == 0 && (!pDst || in.dstBytesPerLine < 1)) {
      CDCSLOG(CDCS_LOG_ERROR, "Warning!! No output image buffer.");
      break;
    }
    if (info.nNoCrop) {
      CDCSLOG(CDCS_LOG_CALL, "cdcResetCDCPage_2D");
      const CDCPageCopy copy = {.depth = in.depth,
                                .channels = in.channels,
                                .srcChannelSeq = in.srcChannelSeq,
                                .dstChannelSeq = in.dstChannelSeq,
                                .width = in.width,
                                .height = in.height,
                                .srcBytesPerLine = in.srcBytesPerLine,
                                .dstBytesPerLine = in.dstBytesPerLine,
                                .irSrc = in.irSrc,
                                .irDst = in.irDst,
                                .irSrcBytesPerLine = in.irSrcBytesPerLine,
                                .irDstBytesPerLine = in.irDstBytesPerLine};
      result = cdcResetCDCPage_2D(pSrc, pDst, &copy);
      if (in.doPadDocBGColor) *in.doPadDocBGColor = 0;
      if (in.dstPadValue) {
        if (in.channels == 1) {
          // One-channel output gets the fill colour's luminance, rounded and held within 0-255:
          // 200, 100, 50 gives 124.2, plus 0.5, cut to 124. The level goes into three entries, so
          // dstPadValue needs room for three in either format.
          const double g = kLumaBt601Float.Of(info.byFillR, info.byFillG, info.byFillB) + 0.5;
          const long v = g < 0 ? 0 : g > 255 ? 255 : long(g);
          in.dstPadValue[0] = in.dstPadValue[1] = in.dstPadValue[2] = v;
        } else {
          in.dstPadValue[0] = info.byFillR, in.dstPadValue[1] = info.byFillG, in.dstPadValue[2] = info.byFillB;
        }
      }
      if (in.irDstPadValue) *in.irDstPadValue = 255;
      break;
    }
    CDCSLOG(CDCS_LOG_CALL, "PMReadCDCImage_2D");
    long padFlag = 0, docType = 0, w = 0, h = 0, cut = 0;
    // The engine's answers reach the caller only when the read succeeds.
    CDCStripRead engine = in;
    // Only these five answers are caught in locals; other pointers in the copied record, such as
    // dstPadValue, remain the caller's own.
    engine.doPadDocBGColor = &padFlag, engine.detectedDocType = &docType;
    engine.dstWidth = &w, engine.dstHeight = &h, engine.haveCutCorners = &cut;
    result = PMReadCDCImage_2D(pSrc, pSrcReq, pDst, &engine);
    if (result >= 1) {
      if (in.doPadDocBGColor) *in.doPadDocBGColor = padFlag;
      if (in.detectedDocType) *in.detectedDocType = docType;
      if (in.dstWidth) *in.dstWidth = w;
      if (in.dstHeight) *in.dstHeight = h;
      // The caller gets 0 or 1, whatever nonzero value the engine used.
      if (in.haveCutCorners) *in.haveCutCorners = cut ? 1 : 0;
    }
  } while (false);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", result);
  return result;
}

int PMReadCDCSImage(const uint8_t *pSrc, const uint8_t *pSrcReq, uint8_t *pDst, const CDCStripRead *pRead) {
  if (!pSrc || !pRead || pRead->height < 1 || pRead->srcBytesPerLine < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_PARAM;
  }
  // Row tables through the library's allocator, so the accounting sees them.
  const uint64_t size = uint64_t(pRead->height) * sizeof(uint8_t *);
  // The allocator takes a 32-bit size, so a larger table is treated as a failed allocation instead
  // of being cut to a small one that the loop below would overrun.
  auto **rows = size <= 0xFFFFFFFFull ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!rows) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return CDCS_ERR_MEMORY;
  }
  for (long i = 0; i < pRead->height; i++) rows[i] = const_cast<uint8_t *>(pSrc) + i * pRead->srcBytesPerLine;
  uint8_t **req = nullptr;
  // A height without a buffer, or a buffer without a height, is no error: the read goes on without
  // the second image.
  if ((pRead->heightReq > 0) != (pSrcReq != nullptr)) {
    CDCSLOG(CDCS_LOG_ERROR, "Warning!! Wrong bottom image, set null image.");
  } else if (pRead->heightReq > 0) {
    const uint64_t rsize = uint64_t(pRead->heightReq) * sizeof(uint8_t *);
    req = rsize <= 0xFFFFFFFFull ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(rsize))) : nullptr;
    if (!req) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(rsize));
      // The first table is already owned at this point and has to be released before leaving.
      FreeMemoryInternal(rows);
      return CDCS_ERR_MEMORY;
    }
    for (long i = 0; i < pRead->heightReq; i++) req[i] = const_cast<uint8_t *>(pSrcReq) + i * pRead->srcBytesPerLine;
  }
  CDCStripRead tables = *pRead;
  // Keeps the height in step with the null table after a mismatch; the change is made in a copy
  // because the caller's record is const.
  if (!req) tables.heightReq = 0;
  const int r = PMReadCDCSImage_2D(rows, req, pDst, &tables);
  FreeMemoryInternal(rows);
  if (req) FreeMemoryInternal(req);
  return r;
}

}  // extern "C"
