// Module entries of the continuous crop's feed: the arguments checked and
// packed into the feed records, the result mapped to message and status.
#include <climits>
#include <cmath>
#include <cstring>

#include "cdc/CDCCont.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"
#include "core/Pixmend.h"

namespace {

void Set(long *p, long v) {
  if (p) *p = v;
}

// Mode-word bits of a dark-border erosion mode.
long ErodeBits(long nDoErodeDarkBorder) {
  switch (nDoErodeDarkBorder) {
    case 1: return 0x1000;
    case 3: return 0x9000;
    case 4: return 0x401000;
    case 5: return 0x20001000;
    default: return 0;
  }
}

constexpr double kEdgeFillStep = 0.02;     // inches an edge fill narrows by, and keeps at least
constexpr double kTopBottomInward = 0.06;  // inches extra crop and shadow must cut inward at a top or bottom
constexpr double kSideInward = 0.04;       // the same at a side

// An edge fill narrows where extra crop and shadow together (sum, in the
// caller's units) cut clearly inward.
void NarrowEdgeFill(const char *name, long *fill, long sum, double depth, long unit) {
  const long t = long(kEdgeFillStep * double(unit));
  if (*fill > t && sum < 0 && -long(depth * double(unit)) >= sum) {
    *fill = *fill - t > t ? *fill - t : t;
    CDCLOG(CDC_LOG_ENTRY, "In: Adjust EdgeFill range: %s=%ld", name, *fill);
  }
}

// The entry's answers: what the feed left where the strip's answer fields
// point, and the output size the engine keeps (0 × 0 after a refusal).
void Answer(const CDCFeedStrip &fed, long *plBadPixelsCount, float *pfSkewedAngle, long *plSrcRequestLines,
            long *plDstWidth, long *plDstHeight) {
  long dstW = 0, dstH = 0;
  cdcGetDstSize(&dstW, &dstH);
  Set(plBadPixelsCount, fed.badPixels->lBadPixelsCount);
  if (pfSkewedAngle) *pfSkewedAngle = *fed.skewedAngle;
  Set(plSrcRequestLines, *fed.srcRequestLines);
  Set(plDstWidth, dstW);
  Set(plDstHeight, dstH);
  CDCLOG(CDC_LOG_ENTRY, "Out: lBadPixelsCount=%ld", fed.badPixels->lBadPixelsCount);
  CDCLOG(CDC_LOG_ENTRY, "Out: fSkewedAngle=%f", double(*fed.skewedAngle));
  CDCLOG(CDC_LOG_ENTRY, "Out: lSrcRequestLines=%ld", *fed.srcRequestLines);
  CDCLOG(CDC_LOG_ENTRY, "Out: lDstWidth=%ld", dstW);
  CDCLOG(CDC_LOG_ENTRY, "Out: lDstHeight=%ld", dstH);
}

}  // namespace

extern "C" {

long cdcCropDeskewCont_2D(CDC_CONT_ARGS(uint8_t *const *)) {
  CDCLOG(CDC_LOG_ENTRY, "In");
  CDCLOG(CDC_LOG_ENTRY, "In: wVID=0x%4x", unsigned(wVID));
  CDCLOG(CDC_LOG_ENTRY, "In: wPID=0x%4x", unsigned(wPID));
  const struct {
    const char *name;
    long v;
  } args[] = {{"nIsRearSide", nIsRearSide},
              {"nDoInternalSettings", nDoInternalSettings},
              {"nAdaptiveMode", nAdaptiveMode},
              {"nIsFirstDoc", nIsFirstDoc},
              {"nDoCropping", nDoCropping},
              {"nDoCropReferFront", nDoCropReferFront},
              {"nDoCropWithinImage", nDoCropWithinImage},
              {"nDisableCropWithCornersT", nDisableCropWithCornersT},
              {"nDisableCropWithCornersB", nDisableCropWithCornersB},
              {"nDoDeskewing", nDoDeskewing},
              {"nDoDeskewReferFront", nDoDeskewReferFront},
              {"nDoKeepShadow", nDoKeepShadow},
              {"nDoSwitchBackground", nDoSwitchBackground},
              {"nDoSetPaddedColor", nDoSetPaddedColor},
              {"nDoFillBadPixels", nDoFillBadPixels},
              {"nDoErodeDarkBorder", nDoErodeDarkBorder},
              {"nDetectDocType", nDetectDocType},
              {"nIsPageMode", nIsPageMode},
              {"nDoUseIREdgeOnly", nDoUseIREdgeOnly},
              {"nIsDummyImage", nIsDummyImage},
              {"nEnableBGColor", nEnableBGColor},
              {"nBGColor", nBGColor},
              {"nUserDefinedBGColor", nUserDefinedBGColor},
              {"nNonuniformBlackBG", nNonuniformBlackBG},
              {"nDoUseBackgroundLum", nDoUseBackgroundLum},
              {"nDoUseBackgroundChr", nDoUseBackgroundChr},
              {"nDoDetectBGOnBottomOnly", nDoDetectBGOnBottomOnly},
              {"lSrcBitsPerPixel", lSrcBitsPerPixel},
              {"lSrcChannelSeq", lSrcChannelSeq},
              {"lSrcWidth", lSrcWidth},
              {"lSrcHeight", lSrcHeight},
              {"lSrcBytesPerLine", lSrcBytesPerLine},
              {"lXResolution", lXResolution},
              {"lYResolution", lYResolution},
              {"lIRBytesPerLine", lIRBytesPerLine},
              {"lEOPGap", lEOPGap},
              {"lResolutionUnit", lResolutionUnit},
              {"lExtraCrop_Top", lExtraCrop_Top},
              {"lExtraCrop_Bottom", lExtraCrop_Bottom},
              {"lExtraCrop_Left", lExtraCrop_Left},
              {"lExtraCrop_Right", lExtraCrop_Right},
              {"lExtraCropCompensationDocMax", lExtraCropCompensationDocMax},
              {"lExtraCropCompensation", lExtraCropCompensation},
              {"lShadow_Top", lShadow_Top},
              {"lShadow_Bottom", lShadow_Bottom},
              {"lShadow_Left", lShadow_Left},
              {"lShadow_Right", lShadow_Right},
              {"lEdgeFill_Top", lEdgeFill_Top},
              {"lEdgeFill_Bottom", lEdgeFill_Bottom},
              {"lEdgeFill_Left", lEdgeFill_Left},
              {"lEdgeFill_Right", lEdgeFill_Right},
              {"lDetectSideRange", lDetectSideRange},
              {"lOrientationAngle", lOrientationAngle},
              {"byFillR", byFillR},
              {"byFillG", byFillG},
              {"byFillB", byFillB}};
  for (const auto &a : args) CDCLOG(CDC_LOG_ENTRY, "In: %s=%ld", a.name, a.v);
  CDCEngineState &e = cdcEngine();
  CDCLOG(CDC_LOG_ENTRY, "In: nSwitchBgMode=%d", e.nSwitchBgMode);
  CDCLOG(CDC_LOG_ENTRY, "In: nCDCPageMode=%d", e.nCDCPageMode);
  cdcSetDstSize(0, 0);
  CDCFeedSettings S;
  CDCSideSettings D;
  CDCBadPixelInfo bad;
  std::memset(&S, 0, sizeof S);
  std::memset(&D, 0, sizeof D);
  std::memset(&bad, 0, sizeof bad);
  if (!plStatus) {
    CDCLOG(CDC_LOG_ENTRY, "MSGOut: %d", ERR_BADVALUE);
    return ERR_BADVALUE;
  }
  bad.lInitialized = 1;

  long message = 0, status = 0;
  bool checked = false;
  float angle = 0;
  long request = 0, width = 0, height = 0;
  CDCFeedStrip strip{};  // the source is filled in once it is checked
  strip.badPixels = &bad, strip.skewedAngle = &angle, strip.srcRequestLines = &request;
  strip.dstWidth = &width, strip.dstHeight = &height;
  const auto above1 = [](int v) { return unsigned(v) > 1u; };
  if (!plSrcRequestLines || !pSrc || !plDstHeight || !plDstWidth) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_BADVALUE, message = ERR_BADVALUE;
  } else if (above1(nIsRearSide) || above1(nDoCropping) || above1(nDoDeskewing) || above1(nDoKeepShadow) ||
             above1(nDoSwitchBackground) || unsigned(nDoSetPaddedColor) > 2u || above1(nDoFillBadPixels) ||
             above1(nIsFirstDoc)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_ILLEGALDATA, message = ERR_BADVALUE;
  } else if (lSrcBitsPerPixel != 8 && lSrcBitsPerPixel != 24 && lSrcBitsPerPixel != 32) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_BADMODE, message = ERR_NOTSUPPORT;
  } else if (lSrcHeight < 1 || lSrcWidth < 1 || lXResolution < 1 || lYResolution < 1 ||
             lSrcWidth > (LONG_MAX - 7) / 32 || lSrcBytesPerLine < (lSrcBitsPerPixel * lSrcWidth + 7) / 8) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_ILLEGALDATA, message = ERR_BADVALUE;
  } else if ((lIRBytesPerLine > 0 && !pIRImage) || (pIRImage && lIRBytesPerLine <= 0)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    status = SS_ILLEGALDATA, message = ERR_BADVALUE;
  } else if (lSrcChannelSeq > 5) {
    status = SS_BADMODE, message = ERR_NOTSUPPORT;
  } else {
    checked = true;
  }

  if (checked) {
    long mode = CDC_MODE_FILL_CALIBRATION_LINE;
    if (nDoCropping) mode |= CDC_MODE_CROP;
    if (nDoDeskewing) mode |= CDC_MODE_DESKEW;
    if (nDoKeepShadow) mode |= CDC_MODE_KEEP_SHADOW;
    if (nDoSwitchBackground || e.nSwitchBgMode) mode |= CDC_MODE_SWITCH_BACKGROUND;
    if (nIsPageMode || e.nCDCPageMode) mode |= CDC_MODE_PAGE;
    if (nDoUseBackgroundLum) mode |= CDC_MODE_USE_BG_LUM;
    if (nDoUseBackgroundChr) mode |= CDC_MODE_USE_BG_CHR;
    if (nDoDeskewReferFront) mode |= CDC_MODE_DESKEW_REFER_FRONT;
    mode |= ErodeBits(nDoErodeDarkBorder);
    if (nDoFillBadPixels) mode |= CDC_MODE_FILL_BAD_PIXELS;
    if (nDoCropReferFront) mode |= CDC_MODE_CROP_REFER_FRONT;
    if (nDisableCropWithCornersT) mode |= CDC_MODE_NO_CORNER_CROP_TOP;
    if (nDisableCropWithCornersB) mode |= CDC_MODE_NO_CORNER_CROP_BOTTOM;
    if (nDoCropping && nDoCropWithinImage && !nDoDeskewing) mode |= CDC_MODE_CROP_WITHIN_IMAGE;
    if (nDoUseIREdgeOnly) mode |= CDC_MODE_IR_EDGE_ONLY;
    if (nDoDetectBGOnBottomOnly) mode |= long(CDC_MODE_BG_BOTTOM_ONLY);

    S.caller.vendorId = wVID;
    S.caller.productId = wPID;
    S.caller.internalSettings = nDoInternalSettings ? 1 : 0;
    S.caller.adaptiveMode = nAdaptiveMode ? 1 : 0;
    S.caller.firstDoc = nIsFirstDoc;
    S.mode.bits = mode;
    S.mode.unitDpi = lResolutionUnit;
    // The gap is always a thirtieth of an inch; the argument is only logged.
    S.mode.eopGap = long(0.0333 * double(lResolutionUnit) + 0.5);
    S.padding.setColour = nDoSetPaddedColor;
    S.padding.red = byFillR;
    S.padding.green = byFillG;
    S.padding.blue = byFillB;
    S.mode.orientationDeg = lOrientationAngle;
    S.extraCrop.top = lExtraCrop_Top;
    S.extraCrop.left = lExtraCrop_Left;
    S.extraCrop.right = lExtraCrop_Right;
    S.extraCrop.bottom = lExtraCrop_Bottom;
    S.extraCrop.compensationDocMax = lExtraCropCompensationDocMax;
    S.extraCrop.compensation = lExtraCropCompensation;
    const int type = nDetectDocType & 3;
    S.docType.detect = type == 1 ? 1 : (type == 3 ? 3 : 0);

    NarrowEdgeFill("lEdgeFill_Top", &lEdgeFill_Top, lExtraCrop_Top + lShadow_Top, kTopBottomInward, lResolutionUnit);
    NarrowEdgeFill("lEdgeFill_Left", &lEdgeFill_Left, lExtraCrop_Left + lShadow_Left, kSideInward, lResolutionUnit);
    NarrowEdgeFill("lEdgeFill_Right", &lEdgeFill_Right, lExtraCrop_Right + lShadow_Right, kSideInward, lResolutionUnit);
    NarrowEdgeFill("lEdgeFill_Bottom", &lEdgeFill_Bottom, lExtraCrop_Bottom + lShadow_Bottom, kTopBottomInward,
                   lResolutionUnit);
    S.edgeFill.top = lEdgeFill_Top;
    S.edgeFill.left = lEdgeFill_Left;
    S.edgeFill.right = lEdgeFill_Right;
    S.edgeFill.bottom = lEdgeFill_Bottom;

    D.nIsRearSide = nIsRearSide;
    D.lShadow_Top = lShadow_Top;
    D.lShadow_Left = lShadow_Left;
    D.lShadow_Right = lShadow_Right;
    D.lShadow_Bottom = lShadow_Bottom;
    D.lDetectSideRange = lDetectSideRange;
    D.nIsDummyImage = nIsDummyImage ? 1 : 0;

    PMCDCSetDefaultBackgroundColor(8, nEnableBGColor, nBGColor, nUserDefinedBGColor, nNonuniformBlackBG);
    strip.depth = 8, strip.channels = lSrcBitsPerPixel / 8, strip.channelSeq = lSrcChannelSeq;
    strip.width = lSrcWidth, strip.height = lSrcHeight, strip.bytesPerLine = lSrcBytesPerLine;
    strip.xResolution = lXResolution, strip.yResolution = lYResolution;
    strip.irImage = pIRImage, strip.irBytesPerLine = lIRBytesPerLine;
    const int r = PMCropDeskewCont_2D(&S, &D, pSrc, &strip);
    cdcResultToMessage(r, 0, &message, &status);
    cdcSetDstSize(width, height);
    e.nCDCDstSide = nIsRearSide == 1 ? 1 : 0;
  }

  Answer(strip, plBadPixelsCount, pfSkewedAngle, plSrcRequestLines, plDstWidth, plDstHeight);
  if (checked && message < 0) {
    CDCLOG(CDC_LOG_ERROR, "Reset CDC function.");
    PMResetCDC();
  }
  *plStatus = status;
  e.nSwitchBgMode = 0;
  e.nCDCPageMode = 0;
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
  return message;
}

long cdcCropDeskewCont(CDC_CONT_ARGS(const uint8_t *)) {
  if (const auto d = cdcCropDeskewContDouble().get())
    return d(wVID, wPID, pSrc, nIsRearSide, nDoInternalSettings, nAdaptiveMode, nIsFirstDoc, nDoCropping,
             nDoCropReferFront, nDoCropWithinImage, nDisableCropWithCornersT, nDisableCropWithCornersB, nDoDeskewing,
             nDoDeskewReferFront, nDoKeepShadow, nDoSwitchBackground, nDoSetPaddedColor, nDoFillBadPixels,
             nDoErodeDarkBorder, nDetectDocType, nIsPageMode, nDoUseIREdgeOnly, nIsDummyImage, nEnableBGColor, nBGColor,
             nUserDefinedBGColor, nNonuniformBlackBG, nDoUseBackgroundLum, nDoUseBackgroundChr, nDoDetectBGOnBottomOnly,
             lSrcBitsPerPixel, lSrcChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine, lXResolution, lYResolution,
             pIRImage, lIRBytesPerLine, lEOPGap, lResolutionUnit, lExtraCrop_Top, lExtraCrop_Bottom, lExtraCrop_Left,
             lExtraCrop_Right, lExtraCropCompensationDocMax, lExtraCropCompensation, lShadow_Top, lShadow_Bottom,
             lShadow_Left, lShadow_Right, lEdgeFill_Top, lEdgeFill_Bottom, lEdgeFill_Left, lEdgeFill_Right,
             lDetectSideRange, lOrientationAngle, byFillR, byFillG, byFillB, plBadPixelsCount, pfSkewedAngle,
             plSrcRequestLines, plDstWidth, plDstHeight, plStatus);
  CDCLOG(CDC_LOG_ENTRY, "In");
  long message = 0, status = 0;
  if (lSrcHeight < 1 || lSrcBytesPerLine < 1 || !pSrc || lSrcHeight > 0x3FFFFFFFL) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_BADVALUE, message = ERR_BADVALUE;
  } else {
    const uint64_t bytes = uint64_t(lSrcHeight) * 8;
    uint8_t **rows = cdcFits32(bytes) ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
    if (!rows) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      status = SS_LOWMEMORY, message = ERR_LOWMEMORY;
    } else {
      for (long y = 0; y < lSrcHeight; y++)
        rows[y] = const_cast<uint8_t *>(pSrc) + uint64_t(y) * uint64_t(lSrcBytesPerLine);
      message = cdcCropDeskewCont_2D(
          wVID, wPID, rows, nIsRearSide, nDoInternalSettings, nAdaptiveMode, nIsFirstDoc, nDoCropping,
          nDoCropReferFront, nDoCropWithinImage, nDisableCropWithCornersT, nDisableCropWithCornersB, nDoDeskewing,
          nDoDeskewReferFront, nDoKeepShadow, nDoSwitchBackground, nDoSetPaddedColor, nDoFillBadPixels,
          nDoErodeDarkBorder, nDetectDocType, nIsPageMode, nDoUseIREdgeOnly, nIsDummyImage, nEnableBGColor, nBGColor,
          nUserDefinedBGColor, nNonuniformBlackBG, nDoUseBackgroundLum, nDoUseBackgroundChr, nDoDetectBGOnBottomOnly,
          lSrcBitsPerPixel, lSrcChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine, lXResolution, lYResolution,
          pIRImage, lIRBytesPerLine, lEOPGap, lResolutionUnit, lExtraCrop_Top, lExtraCrop_Bottom, lExtraCrop_Left,
          lExtraCrop_Right, lExtraCropCompensationDocMax, lExtraCropCompensation, lShadow_Top, lShadow_Bottom,
          lShadow_Left, lShadow_Right, lEdgeFill_Top, lEdgeFill_Bottom, lEdgeFill_Left, lEdgeFill_Right,
          lDetectSideRange, lOrientationAngle, byFillR, byFillG, byFillB, plBadPixelsCount, pfSkewedAngle,
          plSrcRequestLines, plDstWidth, plDstHeight, &status);
      CDC_FREE(rows);
    }
  }
  if (plStatus) {
    *plStatus = status;
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%ld", status);
  }
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
  return message;
}

}  // extern "C"
