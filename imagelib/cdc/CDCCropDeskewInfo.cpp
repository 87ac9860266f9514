// Angle-only analysis: one feed over the whole page, a read that only
// measures, then the engine reset (not when both sides hold a pending page).
#include "cdc/CDCCropDeskewInfo.h"

#include <cstring>
#include <vector>

#include "cdc/CDCCarrierSheet.h"
#include "cdc/CDCCont.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCRead.h"
#include "core/Pixmend.h"

namespace {

// The engine's defaults a finished measurement puts back.
constexpr int kDefaultOff = 0;         // a default switch left off
constexpr int kWhiteBackground = 255;  // background level, 8-bit
constexpr int kDefaultLumStep = 18;    // background luminance step, 8-bit levels

// A plane and its stride must come together: a null plane with stride 10 is bad, and so is a plane
// with stride 0. A null plane with a zero or negative stride passes as no infrared.
bool BadIR(const uint8_t *ir, long bpl) { return (bpl > 0 && !ir) || (ir && bpl <= 0); }

// Row pointers over a contiguous page; empty when they cannot be had.
bool RowTable(const uint8_t *src, long height, long bpl, std::vector<uint8_t *> *rows) {
  try {
    // Callers check that the height is at least 1, since the cast would turn a negative one into a
    // huge size. A throw from resize becomes false here, so it does not leave through the extern
    // "C" functions.
    rows->resize(size_t(height));
  } catch (...) {
    return false;
  }
  // The offset is widened before multiplying because long has 32 bits on some platforms: 70000
  // rows of 40000 bytes is 2,800,000,000, past a signed 32-bit range. The const_cast only fits the
  // row-table type that the analysis takes.
  for (long i = 0; i < height; i++) (*rows)[size_t(i)] = const_cast<uint8_t *>(src) + int64_t(i) * bpl;
  return true;
}

// The module entry's checks: a refusal's status, message and log text, or
// no text when the request may be analysed.
struct InfoRefusal {
  long status, message;  // the status and message codes answered
  const char *text;      // log text, or null: no refusal
};

// The first failing check decides the codes, so order matters. Null pointers come first because
// everything after reads through the request, and a three-channel request with order 0 and width 0
// is answered for its width, not its order.
InfoRefusal CheckInfoRequest(const CDCInfoRequest *pRequest, const void *pSrcImage, const CDCInfoResult *pResult) {
  if (!pRequest || !pSrcImage || !pResult) return {SS_BADVALUE, ERR_BADVALUE, "Error!! Wrong parameters."};
  const CDCInfoRequest &r = *pRequest;
  if (r.lDepth != 8 || (r.nChannels != 1 && r.nChannels != 3 && r.nChannels != 4) || r.lChannelSeq > 5 ||
      r.lChannelSeq < 0)
    return {SS_BITSUNSUPPORTED, ERR_NOTSUPPORT, "Error!! Wrong parameters."};
  // The stride may exceed the pixel bytes but not fall short: three channels at width 1000 need at
  // least 3000 bytes a line.
  if (r.lSrcWidth < 1 || r.lSrcHeight < 1 || r.lSrcResolutionX < 1 || r.lSrcResolutionY < 1 ||
      r.lSrcBytesPerLine < r.nChannels * r.lSrcWidth)
    return {SS_ILLEGALDATA, ERR_BADVALUE, "Error!! Wrong parameters."};
  if (BadIR(r.pIRImage, r.lIRBytesPerLine))
    return {SS_ILLEGALDATA, ERR_BADVALUE, "Error!! Wrong parameters - Bad pIRImage."};
  // Each level is range-checked only while its switch is 1, so lBGColor 300 passes with
  // lEnableBGColor 0.
  if ((r.lEnableBGColor != 0 && r.lEnableBGColor != 1) ||
      (r.lEnableBGColor == 1 && (r.lBGColor < 0 || r.lBGColor > 255)) ||
      (r.lEnableBGLumDiff != 0 && r.lEnableBGLumDiff != 1) ||
      (r.lEnableBGLumDiff == 1 && (r.lBGLumDiff < 0 || r.lBGLumDiff > 255)))
    return {SS_ILLEGALDATA, ERR_BADVALUE, "Error!! Wrong parameters."};
  // Order 0 is accepted for one channel only, while a one-channel request may still carry orders 1
  // to 5.
  if (r.lChannelSeq == 0 && r.nChannels != 1) return {SS_BITSUNSUPPORTED, ERR_NOTSUPPORT, "Error!! Wrong parameters."};
  // The caller tests the text, not the status, so acceptance must keep the null here and each
  // refusal must carry a text.
  return {SS_SUCCESS, ERR_SUCCESS, nullptr};
}

}  // namespace

extern "C" long cdcCropDeskewInfoMode(long lCarrierSheet, long lEnableBGColor, long lBGColor, int nHasIRImage,
                                      long lDoDetectCutCorners, long lDoFillBadPixels, long lDoDetectBGOnBottomOnly) {
  long mode = CDC_MODE_CROP | CDC_MODE_DESKEW | CDC_MODE_PAGE | CDC_MODE_USE_BG_CHR;
  // The luminance bit needs both the switch at exactly 1 and a dark level: 64 sets it, 65 does
  // not.
  if (lEnableBGColor == 1 && lBGColor <= 64) mode |= CDC_MODE_USE_BG_LUM;
  if (nHasIRImage) mode |= CDC_MODE_IR_EDGE_ONLY;
  // Exactly one of the two bits is set. This has to agree with PMCropDeskewInfo_2D, which
  // allocates a pixel buffer only when cut corners are asked for.
  mode |= lDoDetectCutCorners ? long(CDC_MODE_DETECT_CUT_CORNERS) : long(CDC_MODE_NO_OUTPUT);
  if (lCarrierSheet) mode |= CDC_MODE_CARRIER_SHEET;
  if (lDoFillBadPixels) mode |= CDC_MODE_FILL_BAD_PIXELS;
  // Bit 31 is set in unsigned arithmetic. Where long has 32 bits the returned mode is then
  // negative, so test it with a mask and not by its sign.
  if (lDoDetectBGOnBottomOnly) mode = long(uint32_t(mode) | 0x80000000u);
  return mode;
}

// Feeds the page, then reads it back for its measurements. Apart from the case where both sides
// are pending, all paths run through the reset in step 9, even a refused parameter, so a direct
// caller loses the background defaults it had set.
extern "C" int PMCropDeskewInfo_2D(const CDCInfoRequest *pRequest, uint8_t *const *pSrcImage,
                                   CDCBadPixelInfo *pBadPixels, CDCInfoResult *pResult) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  // These are declared ahead of the goto because C++ forbids jumping over initialised variables in
  // the same scope. Their zeros are also what the result reports when the feed never runs.
  float angle = 0;
  long originX = 0, originY = 0, feedW = 0, feedH = 0, readW = 0, readH = 0, docType = 0, cut = 0;
  int result;
  bool readOk = false;
  // 1. The side.
  int side = 0;
  // Side 0 is preferred, and side 1 is taken only while side 0 holds a pending page.
  if (!cdcGetImagePending(0)) {
    side = 0;
  } else if (!cdcGetImagePending(1)) {
    side = 1;
  } else {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong calling procedure.");
    result = CDC_ERR_SEQUENCE;
    goto outputs;  // both sides pending: no reset
  }
  // 2.
  if (pBadPixels && pBadPixels->lInitialized != 1) {
    // A record already marked 1 is left as it is, so counts the caller has gathered survive. One
    // with another mark is zeroed first.
    std::memset(pBadPixels, 0, sizeof(*pBadPixels));
    pBadPixels->lInitialized = 1;
  }
  // 3.
  if (!pRequest || pRequest->lDepth != 8 || !pSrcImage ||
      (pRequest->nChannels != 1 && pRequest->nChannels != 3 && pRequest->nChannels != 4) || pRequest->lSrcWidth < 1 ||
      pRequest->lSrcHeight < 1 || pRequest->lSrcResolutionX < 1 || pRequest->lSrcResolutionY < 1 ||
      pRequest->lSrcBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    result = CDC_ERR_PARAM;
  } else if (BadIR(pRequest->pIRImage, pRequest->lIRBytesPerLine)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    result = CDC_ERR_PARAM;
  } else {
    const CDCInfoRequest &r = *pRequest;
    // 4. The stored carrier-sheet type.
    CDCSSettings csRecord{};
    // Looked up for all requests, but only the carrier-sheet feed below receives the record.
    csRecord.CarrierSheetType = int64_t(cdcCarrierSheetCalls().sheetType(0, 0));
    // 5. Feed settings.
    CDCFeedSettings fs{};
    fs.caller.internalSettings = 1;
    // The page goes in as the start of a document, on the side found above to have no pending
    // page.
    fs.caller.firstDoc = 1;
    fs.mode.unitDpi = 300;
    fs.mode.bits = cdcCropDeskewInfoMode(r.lCarrierSheet, r.lEnableBGColor, r.lBGColor, r.pIRImage != nullptr,
                                         r.lDoDetectCutCorners, r.lDoFillBadPixels, r.lDoDetectBGOnBottomOnly);
    CDCSideSettings ss{};
    ss.nIsRearSide = side;
    ss.nIsDummyImage = r.lIsDummyImage != 0;
    // 6. Defaults.
    PMCDCSetDefaultBackgroundColor(8, int(r.lEnableBGColor), int(r.lBGColor), int(r.lUserDefinedBGColor),
                                   int(r.lNonuniformBlackBG));
    PMCDCSetDefaultBackgroundLumDiff(8, int(r.lEnableBGLumDiff), int(r.lBGLumDiff));
    // 7. Feed.
    CDCFeedStrip strip{};
    strip.depth = 8, strip.channels = r.nChannels, strip.channelSeq = r.lChannelSeq;
    strip.width = r.lSrcWidth, strip.height = r.lSrcHeight, strip.bytesPerLine = r.lSrcBytesPerLine;
    strip.xResolution = r.lSrcResolutionX, strip.yResolution = r.lSrcResolutionY;
    strip.irImage = r.pIRImage, strip.irBytesPerLine = r.lIRBytesPerLine, strip.badPixels = pBadPixels;
    // The feed writes the angle, origin and size straight into the locals. Its size serves twice:
    // for the buffer below, and as the reported size if the read does not succeed.
    strip.skewedAngle = &angle, strip.originX = &originX, strip.originY = &originY;
    strip.dstWidth = &feedW, strip.dstHeight = &feedH;
    // The feed and the read further down are both picked by lCarrierSheet. Keep the two choices in
    // step, or a page would be fed by one path and read by the other.
    if (r.lCarrierSheet) result = cdcCarrierSheetCalls().feed(&csRecord, &fs, &ss, pSrcImage, &strip);
    else result = PMCropDeskewCont_2D(&fs, &ss, pSrcImage, &strip);
    // 8. Measure.
    if (result == CDC_OK) {
      uint8_t *buf = nullptr;
      long bufBpl = 0;
      bool ok = true;
      // Without cut-corner detection, or with an empty size from the feed, buf stays null and the
      // read still runs for its measurements.
      if (r.lDoDetectCutCorners && feedW > 0 && feedH > 0) {
        // The product is formed in 64 bits so it can be tested before it is narrowed for the
        // allocator. 40000 x 4 x 30000 is 4,800,000,000, which would wrap to 505,032,704 in 32
        // bits. A size that does not fit ends as a memory error, like a failed allocation.
        const uint64_t bytes = uint64_t(feedW) * uint64_t(r.nChannels) * uint64_t(feedH);
        buf = cdcFits32(bytes) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
        if (!buf) {
          CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
          result = CDC_ERR_MEMORY;
          ok = false;
        }
        // Rows are packed with no padding, matching the byte count above.
        bufBpl = feedW * r.nChannels;
      }
      if (ok) {
        // The read gets pointers to these locals through measure, so they must stay in scope until
        // it returns.
        long pad[3] = {0, 0, 0}, padDoc = 0;
        uint8_t irPad = 0;
        auto read = r.lCarrierSheet ? cdcCarrierSheetCalls().read : PMReadCDCImage_2D;
        CDCStripRead measure{};
        measure.depth = 8, measure.channels = r.nChannels;
        // Source and destination share one channel order, so no reordering is requested.
        measure.srcChannelSeq = r.lChannelSeq, measure.dstChannelSeq = r.lChannelSeq;
        measure.width = r.lSrcWidth, measure.height = r.lSrcHeight, measure.srcBytesPerLine = r.lSrcBytesPerLine;
        measure.dstBytesPerLine = bufBpl, measure.irSrc = r.pIRImage, measure.irSrcBytesPerLine = r.lIRBytesPerLine;
        measure.dstPadValue = pad, measure.irDstPadValue = &irPad, measure.doPadDocBGColor = &padDoc;
        measure.detectedDocType = &docType, measure.dstWidth = &readW, measure.dstHeight = &readH;
        measure.haveCutCorners = &cut;
        result = read(pSrcImage, nullptr, buf, &measure);
        readOk = result == CDC_OK;
        // The document type is kept only when there was a pixel buffer; otherwise it is reported
        // as 0.
        if (!buf) docType = 0;
        // The pixels are dropped at once, since only the measurements leave this function.
        CDC_FREE(buf);
      }
    }
  }
  // 9. Reset: the engine's defaults back to a white backing, no fixed colour.
  PMCDCSetDefaultBackgroundColor(kCdcSampleDepthBits, kDefaultOff, kWhiteBackground, kDefaultOff, kDefaultOff);
  PMCDCSetDefaultBackgroundLumDiff(kCdcSampleDepthBits, kDefaultOff, kDefaultLumStep);
  PMResetCDC();
outputs:
  // 10.
  if (pResult) {
    // Type and size come from the read only if it succeeded; a failed read gives type 0 and the
    // feed's size. Angle and origin are the feed's in both cases.
    pResult->lDetectedDocType = readOk ? docType : 0;
    pResult->fSkewedAngle = angle;
    pResult->lOriginX = originX;
    pResult->lOriginY = originY;
    pResult->lDstWidth = readOk ? readW : feedW;
    pResult->lDstHeight = readOk ? readH : feedH;
    pResult->lHaveCorners = cut ? 1 : 0;
  }
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", result);
  return result;
}

extern "C" int PMCropDeskewInfo(const CDCInfoRequest *pRequest, const uint8_t *pSrcImage, CDCBadPixelInfo *pBadPixels,
                                CDCInfoResult *pResult) {
  // Checks only what the row table needs and leaves the rest to the 2D form. A refusal here
  // returns before the engine is reset and leaves pResult unwritten.
  if (!pRequest || pRequest->lSrcHeight < 1 || !pSrcImage || pRequest->lSrcBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  std::vector<uint8_t *> rows;
  if (!RowTable(pSrcImage, pRequest->lSrcHeight, pRequest->lSrcBytesPerLine, &rows)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(uint64_t(pRequest->lSrcHeight) * 8));
    return CDC_ERR_MEMORY;
  }
  return PMCropDeskewInfo_2D(pRequest, rows.data(), pBadPixels, pResult);
}

extern "C" long cdcCropDeskewInfo_2D(const CDCInfoRequest *pRequest, uint8_t *const *pSrcImage, long *plBadPixelsCount,
                                     CDCInfoResult *pResult, long *plStatus) {
  // When a replacement function is set it takes the whole call, ahead of the logging and the
  // checks.
  if (const auto d = cdcCropDeskewInfo_2DDouble().get())
    return d(pRequest, pSrcImage, plBadPixelsCount, pResult, plStatus);
  CDCLOG(CDC_LOG_ENTRY, "In");
  // Logging comes before the checks, so a null request has to be skipped here.
  if (pRequest) {
    CDCLOG(CDC_LOG_ENTRY, "In: lCarrierSheet=%ld, lDoDetectCutCorners=%ld, lDepth=%ld, nChannels=%ld, lChannelSeq=%ld",
           pRequest->lCarrierSheet, pRequest->lDoDetectCutCorners, pRequest->lDepth, pRequest->nChannels,
           pRequest->lChannelSeq);
    CDCLOG(CDC_LOG_ENTRY,
           "In: lSrcWidth=%ld, lSrcHeight=%ld, lSrcBytesPerLine=%ld, lSrcResolutionX=%ld, "
           "lSrcResolutionY=%ld",
           pRequest->lSrcWidth, pRequest->lSrcHeight, pRequest->lSrcBytesPerLine, pRequest->lSrcResolutionX,
           pRequest->lSrcResolutionY);
  }
  // With nowhere to put the status, the call ends before the result or the bad-pixel count is
  // written.
  if (!plStatus) return ERR_BADVALUE;
  // 2.
  CDCBadPixelInfo bad{};
  bad.lInitialized = 1;
  long message = ERR_SUCCESS, status = SS_SUCCESS;
  CDCInfoResult found{};
  // 3. Checks.
  const InfoRefusal refusal = CheckInfoRequest(pRequest, pSrcImage, pResult);
  // A refused request never reaches the engine, so its defaults and pending pages stay as they
  // were.
  if (refusal.text) {
    CDCLOG(CDC_LOG_ERROR, "%s", refusal.text);
    status = refusal.status, message = refusal.message;
  } else {
    // 4.
    const int r = PMCropDeskewInfo_2D(pRequest, pSrcImage, &bad, &found);
    cdcResultToMessage(r, 0, &message, &status);
  }
  // 5.
  if (plBadPixelsCount) *plBadPixelsCount = bad.lBadPixelsCount;
  if (pResult) {
    // Saved before the whole structure is overwritten. If cut corners were not asked for, the
    // caller's own value is put back: a 5 passed in is still 5 afterwards, while the other fields
    // take the new results, or zeros after a refusal.
    const long corners = pResult->lHaveCorners;
    *pResult = found;
    if (!pRequest || !pRequest->lDoDetectCutCorners) pResult->lHaveCorners = corners;
  }
  *plStatus = status;
  CDCLOG(CDC_LOG_ENTRY, "Out: angle=%f, origin=%ld,%ld, size=%ldx%ld, *plStatus=%ld", double(found.fSkewedAngle),
         found.lOriginX, found.lOriginY, found.lDstWidth, found.lDstHeight, status);
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
  return message;
}

extern "C" long cdcCropDeskewInfo(const CDCInfoRequest *pRequest, const uint8_t *pSrcImage, long *plBadPixelsCount,
                                  CDCInfoResult *pResult, long *plStatus) {
  if (const auto d = cdcCropDeskewInfoDouble().get())
    return d(pRequest, pSrcImage, plBadPixelsCount, pResult, plStatus);
  CDCLOG(CDC_LOG_ENTRY, "In");
  long status = SS_SUCCESS, message;
  std::vector<uint8_t *> rows;
  // A refusal in this branch or the next writes only the status; the result and the bad-pixel
  // count keep the caller's values.
  if (!pRequest || pRequest->lSrcHeight < 1 || !pSrcImage || pRequest->lSrcBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_BADVALUE, message = ERR_BADVALUE;
  } else if (!RowTable(pSrcImage, pRequest->lSrcHeight, pRequest->lSrcBytesPerLine, &rows)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(uint64_t(pRequest->lSrcHeight) * 8));
    status = SS_LOWMEMORY, message = ERR_LOWMEMORY;
  } else {
    // The local status is passed down, so unlike the 2D form this entry runs the analysis even
    // when plStatus is null.
    message = cdcCropDeskewInfo_2D(pRequest, rows.data(), plBadPixelsCount, pResult, &status);
  }
  if (plStatus) *plStatus = status;
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
  return message;
}
