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

// A null target is skipped, so an output the caller left out costs nothing; a request refused for
// a missing size pointer still reaches Answer and relies on this.
void Set(long *p, long v) {
  if (p) *p = v;
}

// Mode-word bits of a dark-border erosion mode.
long ErodeBits(long nDoErodeDarkBorder) {
  // Each mode that erodes carries 0x1000, and modes 3, 4 and 5 add one bit of their own to it.
  // Mode 2 and any value outside the cases give 0, which adds nothing to the mode word.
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
  // Inches become caller units, cut to a whole number: a unit of 300 per inch gives a step of 6, a
  // unit of 1000 gives 20.
  const long t = long(kEdgeFillStep * double(unit));
  // A negative sum cuts inward. With a unit of 1000 and a depth of 0.06 the sum must be -60 or
  // lower; a fill of 50 then becomes 30, a fill of 30 stops at the floor of 20, and a fill of 20
  // or less stays as it is. The test for a sum below 0 keeps a zero sum out when a small unit
  // truncates the depth to 0.
  if (*fill > t && sum < 0 && -long(depth * double(unit)) >= sum) {
    *fill = *fill - t > t ? *fill - t : t;
    CDCLOG(CDC_LOG_ENTRY, "In: Adjust EdgeFill range: %s=%ld", name, *fill);
  }
}

// The entry's answers: what the feed left where the strip's answer fields
// point, and the output size the engine keeps (0 × 0 after a refusal).
void Answer(const CDCFeedStrip &fed, const CDCContArgs &a) {
  // The size comes from the engine and not from the strip, because RunChecked stores it there
  // after a feed and the entry sets it to 0 × 0 beforehand. The strip's answer pointers are
  // followed without a test, so they must be wired before this is called.
  long dstW = 0, dstH = 0;
  cdcGetDstSize(&dstW, &dstH);
  Set(a.plBadPixelsCount, fed.badPixels->lBadPixelsCount);
  if (a.pfSkewedAngle) *a.pfSkewedAngle = *fed.skewedAngle;
  Set(a.plSrcRequestLines, *fed.srcRequestLines);
  Set(a.plDstWidth, dstW);
  Set(a.plDstHeight, dstH);
  CDCLOG(CDC_LOG_ENTRY, "Out: lBadPixelsCount=%ld", fed.badPixels->lBadPixelsCount);
  CDCLOG(CDC_LOG_ENTRY, "Out: fSkewedAngle=%f", double(*fed.skewedAngle));
  CDCLOG(CDC_LOG_ENTRY, "Out: lSrcRequestLines=%ld", *fed.srcRequestLines);
  CDCLOG(CDC_LOG_ENTRY, "Out: lDstWidth=%ld", dstW);
  CDCLOG(CDC_LOG_ENTRY, "Out: lDstHeight=%ld", dstH);
}

// Runs before any check, so the values appear exactly as the caller passed them, bad ones
// included. The table widens each argument to long so that one format serves them all; a new
// integer argument needs only a new row.
void LogRequest(const CDCContArgs &a) {
  CDCLOG(CDC_LOG_ENTRY, "In: wVID=0x%4x", unsigned(a.wVID));
  CDCLOG(CDC_LOG_ENTRY, "In: wPID=0x%4x", unsigned(a.wPID));
  const struct {
    const char *name;
    long v;
  } args[] = {{"nIsRearSide", a.nIsRearSide},
              {"nDoInternalSettings", a.nDoInternalSettings},
              {"nAdaptiveMode", a.nAdaptiveMode},
              {"nIsFirstDoc", a.nIsFirstDoc},
              {"nDoCropping", a.nDoCropping},
              {"nDoCropReferFront", a.nDoCropReferFront},
              {"nDoCropWithinImage", a.nDoCropWithinImage},
              {"nDisableCropWithCornersT", a.nDisableCropWithCornersT},
              {"nDisableCropWithCornersB", a.nDisableCropWithCornersB},
              {"nDoDeskewing", a.nDoDeskewing},
              {"nDoDeskewReferFront", a.nDoDeskewReferFront},
              {"nDoKeepShadow", a.nDoKeepShadow},
              {"nDoSwitchBackground", a.nDoSwitchBackground},
              {"nDoSetPaddedColor", a.nDoSetPaddedColor},
              {"nDoFillBadPixels", a.nDoFillBadPixels},
              {"nDoErodeDarkBorder", a.nDoErodeDarkBorder},
              {"nDetectDocType", a.nDetectDocType},
              {"nIsPageMode", a.nIsPageMode},
              {"nDoUseIREdgeOnly", a.nDoUseIREdgeOnly},
              {"nIsDummyImage", a.nIsDummyImage},
              {"nEnableBGColor", a.nEnableBGColor},
              {"nBGColor", a.nBGColor},
              {"nUserDefinedBGColor", a.nUserDefinedBGColor},
              {"nNonuniformBlackBG", a.nNonuniformBlackBG},
              {"nDoUseBackgroundLum", a.nDoUseBackgroundLum},
              {"nDoUseBackgroundChr", a.nDoUseBackgroundChr},
              {"nDoDetectBGOnBottomOnly", a.nDoDetectBGOnBottomOnly},
              {"lSrcBitsPerPixel", a.lSrcBitsPerPixel},
              {"lSrcChannelSeq", a.lSrcChannelSeq},
              {"lSrcWidth", a.lSrcWidth},
              {"lSrcHeight", a.lSrcHeight},
              {"lSrcBytesPerLine", a.lSrcBytesPerLine},
              {"lXResolution", a.lXResolution},
              {"lYResolution", a.lYResolution},
              {"lIRBytesPerLine", a.lIRBytesPerLine},
              {"lEOPGap", a.lEOPGap},
              {"lResolutionUnit", a.lResolutionUnit},
              {"lExtraCrop_Top", a.lExtraCrop_Top},
              {"lExtraCrop_Bottom", a.lExtraCrop_Bottom},
              {"lExtraCrop_Left", a.lExtraCrop_Left},
              {"lExtraCrop_Right", a.lExtraCrop_Right},
              {"lExtraCropCompensationDocMax", a.lExtraCropCompensationDocMax},
              {"lExtraCropCompensation", a.lExtraCropCompensation},
              {"lShadow_Top", a.lShadow_Top},
              {"lShadow_Bottom", a.lShadow_Bottom},
              {"lShadow_Left", a.lShadow_Left},
              {"lShadow_Right", a.lShadow_Right},
              {"lEdgeFill_Top", a.lEdgeFill_Top},
              {"lEdgeFill_Bottom", a.lEdgeFill_Bottom},
              {"lEdgeFill_Left", a.lEdgeFill_Left},
              {"lEdgeFill_Right", a.lEdgeFill_Right},
              {"lDetectSideRange", a.lDetectSideRange},
              {"lOrientationAngle", a.lOrientationAngle},
              {"byFillR", a.byFillR},
              {"byFillG", a.byFillG},
              {"byFillB", a.byFillB}};
  for (const auto &arg : args) CDCLOG(CDC_LOG_ENTRY, "In: %s=%ld", arg.name, arg.v);
}

// The request's checks in their order: false with the refusal's codes set.
bool Accepted(const void *pSrc, const CDCContArgs &a, long *status, long *message) {
  // The cast turns a negative value into a huge one, so -1 fails as well and only 0 and 1 pass.
  const auto above1 = [](int v) { return unsigned(v) > 1u; };
  // The first check that fails decides the codes, so the order matters to callers. The bad-pixel
  // count and the skew angle are not required here, as Answer skips them when null.
  if (!a.plSrcRequestLines || !pSrc || !a.plDstHeight || !a.plDstWidth) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    *status = SS_BADVALUE, *message = ERR_BADVALUE;
  } else if (above1(a.nIsRearSide) || above1(a.nDoCropping) || above1(a.nDoDeskewing) || above1(a.nDoKeepShadow) ||
             above1(a.nDoSwitchBackground) || unsigned(a.nDoSetPaddedColor) > 2u || above1(a.nDoFillBadPixels) ||
             above1(a.nIsFirstDoc)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    *status = SS_ILLEGALDATA, *message = ERR_BADVALUE;
  } else if (a.lSrcBitsPerPixel != 8 && a.lSrcBitsPerPixel != 24 && a.lSrcBitsPerPixel != 32) {
    // Past this branch the depth is 8, 24 or 32 bits, which RunChecked divides by 8 into 1, 3 or 4
    // channels.
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    *status = SS_BADMODE, *message = ERR_NOTSUPPORT;
  } else if (a.lSrcHeight < 1 || a.lSrcWidth < 1 || a.lXResolution < 1 || a.lYResolution < 1 ||
             a.lSrcWidth > (LONG_MAX - 7) / 32 || a.lSrcBytesPerLine < (a.lSrcBitsPerPixel * a.lSrcWidth + 7) / 8) {
    // The width limit is tested before the line length because it keeps bits times width plus 7
    // within a long, and it counts on the depth being at most 32 by now. A line must hold its
    // pixels rounded up to whole bytes: 100 pixels of 24 bits need at least 300.
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    *status = SS_ILLEGALDATA, *message = ERR_BADVALUE;
  } else if ((a.lIRBytesPerLine > 0 && !a.pIRImage) || (a.pIRImage && a.lIRBytesPerLine <= 0)) {
    // The infrared image and its line length come as a pair: a pointer needs a positive length,
    // and a positive length needs a pointer. A null pointer with a length of 0 means no infrared
    // image.
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    *status = SS_ILLEGALDATA, *message = ERR_BADVALUE;
  } else if (a.lSrcChannelSeq > 5) {
    *status = SS_BADMODE, *message = ERR_NOTSUPPORT;
  } else {
    // Status and message are left as they came in; on this path RunChecked sets them from the
    // feed's result.
    return true;
  }
  return false;
}

// The mode word of the request's switches and the engine's one-feed marks.
long ModeOf(const CDCContArgs &a, const CDCEngineState &e) {
  // This bit is set for every request; the rest are added from the switches.
  long mode = CDC_MODE_FILL_CALIBRATION_LINE;
  if (a.nDoCropping) mode |= CDC_MODE_CROP;
  if (a.nDoDeskewing) mode |= CDC_MODE_DESKEW;
  if (a.nDoKeepShadow) mode |= CDC_MODE_KEEP_SHADOW;
  // Here and for page mode the engine's mark counts as much as the request's own switch. The entry
  // clears both marks after the feed, so this must be read before then.
  if (a.nDoSwitchBackground || e.nSwitchBgMode) mode |= CDC_MODE_SWITCH_BACKGROUND;
  if (a.nIsPageMode || e.nCDCPageMode) mode |= CDC_MODE_PAGE;
  if (a.nDoUseBackgroundLum) mode |= CDC_MODE_USE_BG_LUM;
  if (a.nDoUseBackgroundChr) mode |= CDC_MODE_USE_BG_CHR;
  if (a.nDoDeskewReferFront) mode |= CDC_MODE_DESKEW_REFER_FRONT;
  mode |= ErodeBits(a.nDoErodeDarkBorder);
  if (a.nDoFillBadPixels) mode |= CDC_MODE_FILL_BAD_PIXELS;
  if (a.nDoCropReferFront) mode |= CDC_MODE_CROP_REFER_FRONT;
  if (a.nDisableCropWithCornersT) mode |= CDC_MODE_NO_CORNER_CROP_TOP;
  if (a.nDisableCropWithCornersB) mode |= CDC_MODE_NO_CORNER_CROP_BOTTOM;
  // Cropping within the image applies only to a crop without deskew; with deskew on, the switch is
  // ignored.
  if (a.nDoCropping && a.nDoCropWithinImage && !a.nDoDeskewing) mode |= CDC_MODE_CROP_WITHIN_IMAGE;
  if (a.nDoUseIREdgeOnly) mode |= CDC_MODE_IR_EDGE_ONLY;
  if (a.nDoDetectBGOnBottomOnly) mode |= long(CDC_MODE_BG_BOTTOM_ONLY);
  return mode;
}

// The feed's settings record (zero-filled by the caller) from a checked request.
void FillFeedSettings(const CDCContArgs &a, const CDCEngineState &e, CDCFeedSettings &S) {
  S.caller.vendorId = a.wVID;
  S.caller.productId = a.wPID;
  // Accepted does not range-check these two switches, so any nonzero value is folded to 1 here;
  // the first-document flag is already known to be 0 or 1.
  S.caller.internalSettings = a.nDoInternalSettings ? 1 : 0;
  S.caller.adaptiveMode = a.nAdaptiveMode ? 1 : 0;
  S.caller.firstDoc = a.nIsFirstDoc;
  S.mode.bits = ModeOf(a, e);
  // The unit is the number of caller units in an inch. The gap below scales with it and is
  // rounded: 300 gives 9.99 + 0.5, cut to 10.
  S.mode.unitDpi = a.lResolutionUnit;
  // The gap is always a thirtieth of an inch; the argument is only logged.
  S.mode.eopGap = long(0.0333 * double(a.lResolutionUnit) + 0.5);
  S.padding.setColour = a.nDoSetPaddedColor;
  S.padding.red = a.byFillR;
  S.padding.green = a.byFillG;
  S.padding.blue = a.byFillB;
  S.mode.orientationDeg = a.lOrientationAngle;
  S.extraCrop.top = a.lExtraCrop_Top;
  S.extraCrop.left = a.lExtraCrop_Left;
  S.extraCrop.right = a.lExtraCrop_Right;
  S.extraCrop.bottom = a.lExtraCrop_Bottom;
  S.extraCrop.compensationDocMax = a.lExtraCropCompensationDocMax;
  S.extraCrop.compensation = a.lExtraCropCompensation;
  // Only the two low bits count, and of those only 1 and 3 ask for detection: 5 becomes 1, while 2
  // becomes 0.
  const int type = a.nDetectDocType & 3;
  S.docType.detect = type == 1 ? 1 : (type == 3 ? 3 : 0);

  const long unit = a.lResolutionUnit;
  // The fills are copied first because NarrowEdgeFill changes them in place; the caller's
  // arguments stay as they were.
  S.edgeFill.top = a.lEdgeFill_Top;
  S.edgeFill.left = a.lEdgeFill_Left;
  S.edgeFill.right = a.lEdgeFill_Right;
  S.edgeFill.bottom = a.lEdgeFill_Bottom;
  // Crop and shadow are judged by their sum, so an outward value of one can cancel an inward value
  // of the other.
  NarrowEdgeFill("lEdgeFill_Top", &S.edgeFill.top, a.lExtraCrop_Top + a.lShadow_Top, kTopBottomInward, unit);
  NarrowEdgeFill("lEdgeFill_Left", &S.edgeFill.left, a.lExtraCrop_Left + a.lShadow_Left, kSideInward, unit);
  NarrowEdgeFill("lEdgeFill_Right", &S.edgeFill.right, a.lExtraCrop_Right + a.lShadow_Right, kSideInward, unit);
  NarrowEdgeFill("lEdgeFill_Bottom", &S.edgeFill.bottom, a.lExtraCrop_Bottom + a.lShadow_Bottom, kTopBottomInward,
                 unit);
}

// One checked request through the library layer: the codes of its result.
void RunChecked(uint8_t *const *pSrc, const CDCContArgs &a, CDCEngineState &e, CDCFeedStrip &strip, long *status,
                long *message) {
  // Both records live on this stack frame and are zeroed first, so a field that is not filled
  // below reaches the feed as 0.
  CDCFeedSettings S;
  CDCSideSettings D;
  std::memset(&S, 0, sizeof S);
  std::memset(&D, 0, sizeof D);
  FillFeedSettings(a, e, S);
  D.nIsRearSide = a.nIsRearSide;
  D.lShadow_Top = a.lShadow_Top;
  D.lShadow_Left = a.lShadow_Left;
  D.lShadow_Right = a.lShadow_Right;
  D.lShadow_Bottom = a.lShadow_Bottom;
  D.lDetectSideRange = a.lDetectSideRange;
  D.nIsDummyImage = a.nIsDummyImage ? 1 : 0;

  // This comes after the checks, so a refused request leaves the default background colour
  // unchanged.
  PMCDCSetDefaultBackgroundColor(8, a.nEnableBGColor, a.nBGColor, a.nUserDefinedBGColor, a.nNonuniformBlackBG);
  // Only the source half of the strip is filled here; the answer pointers were set by the entry
  // and must not be overwritten.
  strip.depth = 8, strip.channels = a.lSrcBitsPerPixel / 8, strip.channelSeq = a.lSrcChannelSeq;
  strip.width = a.lSrcWidth, strip.height = a.lSrcHeight, strip.bytesPerLine = a.lSrcBytesPerLine;
  strip.xResolution = a.lXResolution, strip.yResolution = a.lYResolution;
  strip.irImage = a.pIRImage, strip.irBytesPerLine = a.lIRBytesPerLine;
  const int r = PMCropDeskewCont_2D(&S, &D, pSrc, &strip);
  cdcResultToMessage(r, 0, message, status);
  // The size is stored whatever the result code, and Answer reads it back from the engine for the
  // caller.
  cdcSetDstSize(*strip.dstWidth, *strip.dstHeight);
  e.nCDCDstSide = a.nIsRearSide == 1 ? 1 : 0;
}

}  // namespace

extern "C" {

// Takes the image as a table of row pointers and returns the message code, with the status going
// through plStatus. Null arguments are turned away before the engine is touched.
long cdcCropDeskewCont_2D(uint8_t *const *pSrc, const CDCContArgs *args) {
  if (!args) return ERR_BADVALUE;
  const CDCContArgs &a = *args;
  CDCLOG(CDC_LOG_ENTRY, "In");
  LogRequest(a);
  CDCEngineState &e = cdcEngine();
  CDCLOG(CDC_LOG_ENTRY, "In: nSwitchBgMode=%d", e.nSwitchBgMode);
  CDCLOG(CDC_LOG_ENTRY, "In: nCDCPageMode=%d", e.nCDCPageMode);
  // Cleared before any check, so that a refused request reports 0 × 0 and not the size of an
  // earlier feed.
  cdcSetDstSize(0, 0);
  CDCBadPixelInfo bad;
  std::memset(&bad, 0, sizeof bad);
  // The status pointer is mandatory in this entry. Returning here writes no outputs and leaves the
  // engine's one-feed marks standing.
  if (!a.plStatus) {
    CDCLOG(CDC_LOG_ENTRY, "MSGOut: %d", ERR_BADVALUE);
    return ERR_BADVALUE;
  }
  bad.lInitialized = 1;

  long message = 0, status = 0;
  float angle = 0;
  long request = 0, width = 0, height = 0;
  CDCFeedStrip strip{};  // the source is filled in once it is checked
  // The answer pointers go to zeroed locals before the checks, because Answer reads through them
  // after a refusal too and then reports zeros.
  strip.badPixels = &bad, strip.skewedAngle = &angle, strip.srcRequestLines = &request;
  strip.dstWidth = &width, strip.dstHeight = &height;
  const bool checked = Accepted(pSrc, a, &status, &message);
  if (checked) RunChecked(pSrc, a, e, strip, &status, &message);

  Answer(strip, a);
  // Only a feed that ran and failed resets the engine; a request refused by the checks leaves the
  // state of the page in progress alone. The answers are taken before the reset.
  if (checked && message < 0) {
    CDCLOG(CDC_LOG_ERROR, "Reset CDC function.");
    PMResetCDC();
  }
  *a.plStatus = status;
  // The marks hold for one feed and are dropped whether it was accepted or refused, after ModeOf
  // has had its chance to read them.
  e.nSwitchBgMode = 0;
  e.nCDCPageMode = 0;
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
  return message;
}

// Takes the image as one contiguous buffer, builds the table of row pointers over it and hands
// over to cdcCropDeskewCont_2D, which does the remaining checks.
long cdcCropDeskewCont(const CDCContArgs *args) {
  // When a double is set it takes over the whole call, ahead of the null check, so it must cope
  // with null arguments itself.
  if (const auto d = cdcCropDeskewContDouble().get()) return d(args);
  if (!args) return ERR_BADVALUE;
  const CDCContArgs &a = *args;
  CDCLOG(CDC_LOG_ENTRY, "In");
  long message = 0, status = 0;
  if (a.lSrcHeight < 1 || a.lSrcBytesPerLine < 1 || !a.pSrc || a.lSrcHeight > 0x3FFFFFFFL) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    status = SS_BADVALUE, message = ERR_BADVALUE;
  } else {
    // Eight bytes per row pointer, multiplied in 64 bits: the largest height allowed above gives
    // 0x1FFFFFFF8, more than 32 bits hold, so the size is tested before it is narrowed for the
    // allocator. A size that does not fit and a failed allocation both end as low memory.
    const uint64_t bytes = uint64_t(a.lSrcHeight) * 8;
    uint8_t **rows = cdcFits32(bytes) ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
    if (!rows) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      status = SS_LOWMEMORY, message = ERR_LOWMEMORY;
    } else {
      // The offset is computed in 64 bits because a long may have only 32: row 10000 of
      // 300000-byte lines starts at 3000000000. The rows point into the caller's buffer; no pixels
      // are copied.
      for (long y = 0; y < a.lSrcHeight; y++)
        rows[y] = const_cast<uint8_t *>(a.pSrc) + uint64_t(y) * uint64_t(a.lSrcBytesPerLine);
      // The copy swaps in a local status, so the inner entry has its mandatory pointer even when
      // the caller gave none. The other output pointers are unchanged, and the inner entry writes
      // straight to the caller's variables.
      CDCContArgs inner = a;
      inner.plStatus = &status;
      message = cdcCropDeskewCont_2D(rows, &inner);
      // Only the table is owned here and freed, once the inner call has returned; the image stays
      // the caller's.
      CDC_FREE(rows);
    }
  }
  // Unlike in the row-table entry, the status pointer is optional here.
  if (a.plStatus) {
    *a.plStatus = status;
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%ld", status);
  }
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", message);
  return message;
}

}  // extern "C"
