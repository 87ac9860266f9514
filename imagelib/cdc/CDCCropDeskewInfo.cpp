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

bool BadIR(const uint8_t *ir, long bpl) { return (bpl > 0 && !ir) || (ir && bpl <= 0); }

// Row pointers over a contiguous page; empty when they cannot be had.
bool RowTable(const uint8_t *src, long height, long bpl, std::vector<uint8_t *> *rows) {
  try {
    rows->resize(size_t(height));
  } catch (...) {
    return false;
  }
  for (long i = 0; i < height; i++) (*rows)[size_t(i)] = const_cast<uint8_t *>(src) + int64_t(i) * bpl;
  return true;
}

}  // namespace

extern "C" long cdcCropDeskewInfoMode(long lCarrierSheet, long lEnableBGColor, long lBGColor, int nHasIRImage,
                                      long lDoDetectCutCorners, long lDoFillBadPixels, long lDoDetectBGOnBottomOnly) {
  long mode = CDC_MODE_CROP | CDC_MODE_DESKEW | CDC_MODE_PAGE | CDC_MODE_USE_BG_CHR;
  if (lEnableBGColor == 1 && lBGColor <= 64) mode |= CDC_MODE_USE_BG_LUM;
  if (nHasIRImage) mode |= CDC_MODE_IR_EDGE_ONLY;
  mode |= lDoDetectCutCorners ? long(CDC_MODE_DETECT_CUT_CORNERS) : long(CDC_MODE_NO_OUTPUT);
  if (lCarrierSheet) mode |= CDC_MODE_CARRIER_SHEET;
  if (lDoFillBadPixels) mode |= CDC_MODE_FILL_BAD_PIXELS;
  if (lDoDetectBGOnBottomOnly) mode = long(uint32_t(mode) | 0x80000000u);
  return mode;
}

extern "C" int PMCropDeskewInfo_2D(long lCarrierSheet, long lIsDummyImage, long lEnableBGColor, long lBGColor,
                                   long lEnableBGLumDiff, long lBGLumDiff, long lUserDefinedBGColor,
                                   long lNonuniformBlackBG, long lDoDetectBGOnBottomOnly, long lDoDetectCutCorners,
                                   long lDoFillBadPixels, uint8_t *const *pSrcImage, long lDepth, long nChannels,
                                   long lChannelSeq, long lSrcWidth, long lSrcHeight, long lSrcBytesPerLine,
                                   long lSrcResolutionX, long lSrcResolutionY, const uint8_t *pIRImage,
                                   long lIRBytesPerLine, CDCBadPixelInfo *pBadPixels, long *plDetectedDocType,
                                   float *pfSkewedAngle, long *plOriginX, long *plOriginY, long *plDstWidth,
                                   long *plDstHeight, long *plHaveCorners) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  float angle = 0;
  long originX = 0, originY = 0, feedW = 0, feedH = 0, readW = 0, readH = 0, docType = 0, cut = 0;
  int result;
  bool readOk = false;
  // 1. The side.
  int side = 0;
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
    std::memset(pBadPixels, 0, sizeof(*pBadPixels));
    pBadPixels->lInitialized = 1;
  }
  // 3.
  if (lDepth != 8 || !pSrcImage || (nChannels != 1 && nChannels != 3 && nChannels != 4) || lSrcWidth < 1 ||
      lSrcHeight < 1 || lSrcResolutionX < 1 || lSrcResolutionY < 1 || lSrcBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    result = CDC_ERR_PARAM;
  } else if (BadIR(pIRImage, lIRBytesPerLine)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    result = CDC_ERR_PARAM;
  } else {
    // 4. The stored carrier-sheet type.
    CDCSSettings csRecord{};
    csRecord.CarrierSheetType = int64_t(cdcCarrierSheetCalls().sheetType(0, 0));
    // 5. Feed settings.
    CDCFeedSettings fs{};
    fs.nDoInternalSettings = 1;
    fs.nIsFirstDoc = 1;
    fs.lResolutionUnit = 300;
    fs.lCDCMode = cdcCropDeskewInfoMode(lCarrierSheet, lEnableBGColor, lBGColor, pIRImage != nullptr,
                                        lDoDetectCutCorners, lDoFillBadPixels, lDoDetectBGOnBottomOnly);
    CDCSideSettings ss{};
    ss.nIsRearSide = side;
    ss.nIsDummyImage = lIsDummyImage != 0;
    // 6. Defaults.
    PMCDCSetDefaultBackgroundColor(8, int(lEnableBGColor), int(lBGColor), int(lUserDefinedBGColor),
                                   int(lNonuniformBlackBG));
    PMCDCSetDefaultBackgroundLumDiff(8, int(lEnableBGLumDiff), int(lBGLumDiff));
    // 7. Feed.
    CDCFeedStrip strip{};
    strip.depth = 8, strip.channels = nChannels, strip.channelSeq = lChannelSeq;
    strip.width = lSrcWidth, strip.height = lSrcHeight, strip.bytesPerLine = lSrcBytesPerLine;
    strip.xResolution = lSrcResolutionX, strip.yResolution = lSrcResolutionY;
    strip.irImage = pIRImage, strip.irBytesPerLine = lIRBytesPerLine, strip.badPixels = pBadPixels;
    strip.skewedAngle = &angle, strip.originX = &originX, strip.originY = &originY;
    strip.dstWidth = &feedW, strip.dstHeight = &feedH;
    if (lCarrierSheet) result = cdcCarrierSheetCalls().feed(&csRecord, &fs, &ss, pSrcImage, &strip);
    else result = PMCropDeskewCont_2D(&fs, &ss, pSrcImage, &strip);
    // 8. Measure.
    if (result == CDC_OK) {
      uint8_t *buf = nullptr;
      long bufBpl = 0;
      bool ok = true;
      if (lDoDetectCutCorners && feedW > 0 && feedH > 0) {
        const uint64_t bytes = uint64_t(feedW) * uint64_t(nChannels) * uint64_t(feedH);
        buf = cdcFits32(bytes) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
        if (!buf) {
          CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
          result = CDC_ERR_MEMORY;
          ok = false;
        }
        bufBpl = feedW * nChannels;
      }
      if (ok) {
        long pad[3] = {0, 0, 0}, padDoc = 0;
        uint8_t irPad = 0;
        auto read = lCarrierSheet ? cdcCarrierSheetCalls().read : PMReadCDCImage_2D;
        CDCStripRead measure{};
        measure.depth = 8, measure.channels = nChannels;
        measure.srcChannelSeq = lChannelSeq, measure.dstChannelSeq = lChannelSeq;
        measure.width = lSrcWidth, measure.height = lSrcHeight, measure.srcBytesPerLine = lSrcBytesPerLine;
        measure.dstBytesPerLine = bufBpl, measure.irSrc = pIRImage, measure.irSrcBytesPerLine = lIRBytesPerLine;
        measure.dstPadValue = pad, measure.irDstPadValue = &irPad, measure.doPadDocBGColor = &padDoc;
        measure.detectedDocType = &docType, measure.dstWidth = &readW, measure.dstHeight = &readH;
        measure.haveCutCorners = &cut;
        result = read(pSrcImage, nullptr, buf, &measure);
        readOk = result == CDC_OK;
        if (!buf) docType = 0;
        CDC_FREE(buf);
      }
    }
  }
  // 9. Reset.
  PMCDCSetDefaultBackgroundColor(8, 0, 255, 0, 0);
  PMCDCSetDefaultBackgroundLumDiff(8, 0, 18);
  PMResetCDC();
outputs:
  // 10.
  if (plDetectedDocType) *plDetectedDocType = readOk ? docType : 0;
  if (pfSkewedAngle) *pfSkewedAngle = angle;
  if (plOriginX) *plOriginX = originX;
  if (plOriginY) *plOriginY = originY;
  if (plDstWidth) *plDstWidth = readOk ? readW : feedW;
  if (plDstHeight) *plDstHeight = readOk ? readH : feedH;
  if (plHaveCorners) *plHaveCorners = cut ? 1 : 0;
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", result);
  return result;
}

extern "C" int PMCropDeskewInfo(long lCarrierSheet, long lIsDummyImage, long lEnableBGColor, long lBGColor,
                                long lEnableBGLumDiff, long lBGLumDiff, long lUserDefinedBGColor,
                                long lNonuniformBlackBG, long lDoDetectBGOnBottomOnly, long lDoDetectCutCorners,
                                long lDoFillBadPixels, const uint8_t *pSrcImage, long lDepth, long nChannels,
                                long lChannelSeq, long lSrcWidth, long lSrcHeight, long lSrcBytesPerLine,
                                long lSrcResolutionX, long lSrcResolutionY, const uint8_t *pIRImage,
                                long lIRBytesPerLine, CDCBadPixelInfo *pBadPixels, long *plDetectedDocType,
                                float *pfSkewedAngle, long *plOriginX, long *plOriginY, long *plDstWidth,
                                long *plDstHeight, long *plHaveCorners) {
  if (lSrcHeight < 1 || !pSrcImage || lSrcBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  std::vector<uint8_t *> rows;
  if (!RowTable(pSrcImage, lSrcHeight, lSrcBytesPerLine, &rows)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(uint64_t(lSrcHeight) * 8));
    return CDC_ERR_MEMORY;
  }
  return PMCropDeskewInfo_2D(lCarrierSheet, lIsDummyImage, lEnableBGColor, lBGColor, lEnableBGLumDiff, lBGLumDiff,
                             lUserDefinedBGColor, lNonuniformBlackBG, lDoDetectBGOnBottomOnly, lDoDetectCutCorners,
                             lDoFillBadPixels, rows.data(), lDepth, nChannels, lChannelSeq, lSrcWidth, lSrcHeight,
                             lSrcBytesPerLine, lSrcResolutionX, lSrcResolutionY, pIRImage, lIRBytesPerLine,
                             pBadPixels, plDetectedDocType, pfSkewedAngle, plOriginX, plOriginY, plDstWidth,
                             plDstHeight, plHaveCorners);
}

extern "C" long cdcCropDeskewInfo_2D(long lCarrierSheet, long lIsDummyImage, long lEnableBGColor, long lBGColor,
                                     long lEnableBGLumDiff, long lBGLumDiff, long lUserDefinedBGColor,
                                     long lNonuniformBlackBG, long lDoDetectBGOnBottomOnly, long lDoDetectCutCorners,
                                     long lDoFillBadPixels, uint8_t *const *pSrcImage, long lDepth, long nChannels,
                                     long lChannelSeq, long lSrcWidth, long lSrcHeight, long lSrcBytesPerLine,
                                     long lSrcResolutionX, long lSrcResolutionY, const uint8_t *pIRImage,
                                     long lIRBytesPerLine, long *plBadPixelsCount, long *plDetectedDocType,
                                     float *pfSkewedAngle, long *plOriginX, long *plOriginY, long *plDstWidth,
                                     long *plDstHeight, long *plHaveCorners, long *plStatus) {
  if (const auto d = cdcCropDeskewInfo_2DDouble().get())
    return d(lCarrierSheet, lIsDummyImage, lEnableBGColor, lBGColor, lEnableBGLumDiff, lBGLumDiff, lUserDefinedBGColor,
             lNonuniformBlackBG, lDoDetectBGOnBottomOnly, lDoDetectCutCorners, lDoFillBadPixels, pSrcImage, lDepth,
             nChannels, lChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine, lSrcResolutionX, lSrcResolutionY,
             pIRImage, lIRBytesPerLine, plBadPixelsCount, plDetectedDocType, pfSkewedAngle, plOriginX, plOriginY,
             plDstWidth, plDstHeight, plHaveCorners, plStatus);
  CDCLOG(CDC_LOG_ENTRY, "In");
  CDCLOG(CDC_LOG_ENTRY, "In: lCarrierSheet=%ld, lDoDetectCutCorners=%ld, lDepth=%ld, nChannels=%ld, lChannelSeq=%ld",
         lCarrierSheet, lDoDetectCutCorners, lDepth, nChannels, lChannelSeq);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcWidth=%ld, lSrcHeight=%ld, lSrcBytesPerLine=%ld, lSrcResolutionX=%ld, "
         "lSrcResolutionY=%ld", lSrcWidth, lSrcHeight, lSrcBytesPerLine, lSrcResolutionX, lSrcResolutionY);
  if (!plStatus) return ERR_BADVALUE;
  // 2.
  CDCBadPixelInfo bad{};
  bad.lInitialized = 1;
  long message = ERR_SUCCESS, status = SS_SUCCESS;
  float angle = 0;
  long docType = 0, ox = 0, oy = 0, w = 0, h = 0, corners = 0;
  // 3. Checks.
  auto fail = [&](long s, long m, const char *text) {
    CDCLOG(CDC_LOG_ERROR, "%s", text);
    status = s, message = m;
  };
  if (!pfSkewedAngle || !pSrcImage || !plOriginX || !plOriginY || !plDstWidth || !plDstHeight) {
    fail(SS_BADVALUE, ERR_BADVALUE, "Error!! Wrong parameters.");
  } else if (lDepth != 8 || (nChannels != 1 && nChannels != 3 && nChannels != 4) || lChannelSeq > 5 ||
             lChannelSeq < 0) {
    fail(SS_BITSUNSUPPORTED, ERR_NOTSUPPORT, "Error!! Wrong parameters.");
  } else if (lSrcWidth < 1 || lSrcHeight < 1 || lSrcResolutionX < 1 || lSrcResolutionY < 1 ||
             lSrcBytesPerLine < nChannels * lSrcWidth) {
    fail(SS_ILLEGALDATA, ERR_BADVALUE, "Error!! Wrong parameters.");
  } else if (BadIR(pIRImage, lIRBytesPerLine)) {
    fail(SS_ILLEGALDATA, ERR_BADVALUE, "Error!! Wrong parameters - Bad pIRImage.");
  } else if ((lEnableBGColor != 0 && lEnableBGColor != 1) || (lEnableBGColor == 1 && (lBGColor < 0 || lBGColor > 255)) ||
             (lEnableBGLumDiff != 0 && lEnableBGLumDiff != 1) ||
             (lEnableBGLumDiff == 1 && (lBGLumDiff < 0 || lBGLumDiff > 255))) {
    fail(SS_ILLEGALDATA, ERR_BADVALUE, "Error!! Wrong parameters.");
  } else if (lChannelSeq == 0 && nChannels != 1) {
    fail(SS_BITSUNSUPPORTED, ERR_NOTSUPPORT, "Error!! Wrong parameters.");
  } else {
    // 4.
    const int r = PMCropDeskewInfo_2D(lCarrierSheet, lIsDummyImage, lEnableBGColor, lBGColor, lEnableBGLumDiff,
                                      lBGLumDiff, lUserDefinedBGColor, lNonuniformBlackBG, lDoDetectBGOnBottomOnly,
                                      lDoDetectCutCorners, lDoFillBadPixels, pSrcImage, 8, nChannels, lChannelSeq,
                                      lSrcWidth, lSrcHeight, lSrcBytesPerLine, lSrcResolutionX, lSrcResolutionY,
                                      pIRImage, lIRBytesPerLine, &bad, &docType, &angle, &ox, &oy, &w, &h, &corners);
    cdcResultToMessage(r, 0, &message, &status);
  }
  // 5.
  if (plBadPixelsCount) *plBadPixelsCount = bad.lBadPixelsCount;
  if (plDetectedDocType) *plDetectedDocType = docType;
  if (pfSkewedAngle) *pfSkewedAngle = angle;
  if (plOriginX) *plOriginX = ox;
  if (plOriginY) *plOriginY = oy;
  if (plDstWidth) *plDstWidth = w;
  if (plDstHeight) *plDstHeight = h;
  if (plHaveCorners && lDoDetectCutCorners) *plHaveCorners = corners;
  *plStatus = status;
  CDCLOG(CDC_LOG_ENTRY, "Out: angle=%f, origin=%ld,%ld, size=%ldx%ld, *plStatus=%ld", double(angle), ox, oy, w, h,
         status);
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
  return message;
}

extern "C" long cdcCropDeskewInfo(long lCarrierSheet, long lIsDummyImage, long lEnableBGColor, long lBGColor,
                                  long lEnableBGLumDiff, long lBGLumDiff, long lUserDefinedBGColor,
                                  long lNonuniformBlackBG, long lDoDetectBGOnBottomOnly, long lDoDetectCutCorners,
                                  long lDoFillBadPixels, const uint8_t *pSrcImage, long lDepth, long nChannels,
                                  long lChannelSeq, long lSrcWidth, long lSrcHeight, long lSrcBytesPerLine,
                                  long lSrcResolutionX, long lSrcResolutionY, const uint8_t *pIRImage,
                                  long lIRBytesPerLine, long *plBadPixelsCount, long *plDetectedDocType,
                                  float *pfSkewedAngle, long *plOriginX, long *plOriginY, long *plDstWidth,
                                  long *plDstHeight, long *plHaveCorners, long *plStatus) {
  if (const auto d = cdcCropDeskewInfoDouble().get())
    return d(lCarrierSheet, lIsDummyImage, lEnableBGColor, lBGColor, lEnableBGLumDiff, lBGLumDiff, lUserDefinedBGColor,
             lNonuniformBlackBG, lDoDetectBGOnBottomOnly, lDoDetectCutCorners, lDoFillBadPixels, pSrcImage, lDepth,
             nChannels, lChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine, lSrcResolutionX, lSrcResolutionY,
             pIRImage, lIRBytesPerLine, plBadPixelsCount, plDetectedDocType, pfSkewedAngle, plOriginX, plOriginY,
             plDstWidth, plDstHeight, plHaveCorners, plStatus);
  CDCLOG(CDC_LOG_ENTRY, "In");
  long status = SS_SUCCESS, message;
  std::vector<uint8_t *> rows;
  if (lSrcHeight < 1 || !pSrcImage || lSrcBytesPerLine < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_BADVALUE, message = ERR_BADVALUE;
  } else if (!RowTable(pSrcImage, lSrcHeight, lSrcBytesPerLine, &rows)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(uint64_t(lSrcHeight) * 8));
    status = SS_LOWMEMORY, message = ERR_LOWMEMORY;
  } else {
    message = cdcCropDeskewInfo_2D(lCarrierSheet, lIsDummyImage, lEnableBGColor, lBGColor, lEnableBGLumDiff,
                                   lBGLumDiff, lUserDefinedBGColor, lNonuniformBlackBG, lDoDetectBGOnBottomOnly,
                                   lDoDetectCutCorners, lDoFillBadPixels, rows.data(), lDepth, nChannels, lChannelSeq,
                                   lSrcWidth, lSrcHeight, lSrcBytesPerLine, lSrcResolutionX, lSrcResolutionY, pIRImage,
                                   lIRBytesPerLine, plBadPixelsCount, plDetectedDocType, pfSkewedAngle, plOriginX,
                                   plOriginY, plDstWidth, plDstHeight, plHaveCorners, &status);
  }
  if (plStatus) *plStatus = status;
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
  return message;
}
