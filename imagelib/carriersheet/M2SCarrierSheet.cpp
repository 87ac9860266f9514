// The continuous crop's carrier-sheet road through the merge module: the feed
// of one side, the read of one side and the read of a merged sheet.
#include <algorithm>
#include <functional>

#include "carriersheet/CDCSCrop.h"
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "carriersheet/M2S.h"

namespace {

// Read-out result as message and status; empties: the held image is gone.
void MapRead(int r, bool imageEmpty, long *msg, long *status, bool *place, bool *empties) {
  *place = false, *empties = false;
  *msg = ERR_SUCCESS, *status = SS_SUCCESS;
  if (r == -4) {
    *msg = ERR_NOTSUPPORT, *status = SS_NOTSUPPORT;
  } else if (r == -10) {
    *msg = ERR_BADVALUE, *status = SS_BADVALUE;
  } else if (r == -9) {
    *msg = ERR_LOWMEMORY, *status = SS_LOWMEMORY;
  } else if (r == -2) {
    *msg = ERR_BADVALUE, *status = SS_ILLEGALDATA;
  } else if (r == -3) {
    *msg = ERR_PROCESSFAIL, *status = SS_FAIL;
  } else if (r == -102 || r == 102) {
    if (imageEmpty) {
      *msg = ERR_NOTAVAILABLE, *status = SS_FAIL, *empties = true;
    } else {
      *place = true;
    }
  } else if (r < 0) {
    *msg = ERR_UNKNOWN, *status = SS_ILLEGALDATA, *empties = true;
  } else {
    *status = r == 2 ? SS_NOTFOUND : SS_SUCCESS;
    *place = true;
  }
}

struct ReadSpec {
  uint8_t **pDst;                  // the caller's output buffer
  uint8_t **pIRDst;                // null: no IR output
  int dstBpp;                      // output bytes per pixel
  long lDstChannelSeq;             // output channel order
  int nDoFixedSizeCrop;            // 1: the output has the size in the next two
  long *plDstWidth, *plDstHeight;  // the output size, pixels and lines
  const char *irName;              // the IR buffer's name in messages
  // The read-out into (buffer, stride, IR buffer, IR stride); fills the pad
  // colour, IR pad byte and noise flag and may update the held size.
  std::function<int(uint8_t *, long, uint8_t *, long, long *, uint8_t *, long *, long *, long *)> readOut;
};

// Steps 3 to 9 of both reads, after their own checks. Returns the message.
long ReadCommon(const ReadSpec &s, long *status, bool *resetAfter) {
  m2s::State &st = m2s::state();
  // locals: W, H start at the held size, which a fixed-size crop replaces; W0, H0 keep the held size.
  long W = st.lCSWidth, H = st.lCSHeight, msg = ERR_SUCCESS;
  m2s::Target out, irOut;
  bool failed = true;
  *resetAfter = false;
  do {
    if (s.nDoFixedSizeCrop) {
      CDCSLOG(CDCS_LOG_IO, "In: FixedSizeCrop: nDoFixedSizeCrop=%d, plDstWidth[0]=%d, plDstHeight[0]=%d",
              s.nDoFixedSizeCrop, int(*s.plDstWidth), int(*s.plDstHeight));
      if (*s.plDstWidth < 1 || *s.plDstHeight < 1) {
        CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters. nDoFixedSizeCrop=%d, plDstWidth[0]=%d, plDstHeight[0]=%d",
                s.nDoFixedSizeCrop, int(*s.plDstWidth), int(*s.plDstHeight));
        msg = ERR_BADVALUE, *status = SS_ILLEGALDATA, *resetAfter = true;
        W = H = 0;
        break;
      }
      W = *s.plDstWidth, H = *s.plDstHeight;
    }
    long W0 = st.lCSWidth, H0 = st.lCSHeight;
    if (uint64_t(std::max(W, W0)) * s.dstBpp * uint64_t(std::max(H, H0)) > 0xFFFFFFF0ull) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", 0u);
      msg = ERR_LOWMEMORY, *status = SS_LOWMEMORY, *resetAfter = true;
      break;
    }
    if (m2s::PrepareTarget(s.pDst, W, H, W0, H0, s.dstBpp, &out) != 0) {
      msg = ERR_LOWMEMORY, *status = SS_LOWMEMORY, *resetAfter = true;
      break;
    }
    if (s.pIRDst && m2s::PrepareTarget(s.pIRDst, W, H, W0, H0, 1, &irOut) != 0) {
      msg = ERR_LOWMEMORY, *status = SS_LOWMEMORY;
      break;
    }
    long fill[3] = {0, 0, 0}, noise = 0;
    uint8_t irFill = 255;
    const int r = s.readOut(out.engine, long(out.stride), s.pIRDst ? irOut.engine : nullptr, long(irOut.stride),
                            fill, &irFill, &noise, &W0, &H0);
    if (r <= 0) *resetAfter = true;
    bool place = false, empties = false;
    MapRead(r, W0 < 1 || H0 < 1, &msg, status, &place, &empties);
    if (empties) {
      st.lCSWidth = st.lCSHeight = 0;
      W = H = 0;
      break;
    }
    if (!place) break;
    st.lCSWidth = W0, st.lCSHeight = H0;
    if (!s.nDoFixedSizeCrop) W = W0, H = H0;
    const m2s::Placement p{.out = {.pixels = *s.pDst, .width = W, .height = H, .stride = W * s.dstBpp},
                           .engine = {.pixels = out.engine, .width = W0, .height = H0, .stride = out.stride},
                           .layout = {.bytesPerPixel = s.dstBpp, .lDstChannelSeq = s.lDstChannelSeq},
                           .pad = {.fill = fill, .noise = noise != 0, .irLevel = irFill},
                           .ir = {.dst = s.pIRDst ? *s.pIRDst : nullptr,
                                  .dstStride = s.pIRDst ? W : 0,
                                  .readOut = s.pIRDst ? irOut.engine : nullptr,
                                  .readOutStride = irOut.stride}};
    const int pr = m2s::Place(p);
    if (pr != 0) {
      msg = pr, *status = pr == ERR_LOWMEMORY ? SS_LOWMEMORY : SS_FAIL;
      break;
    }
    failed = false;
  } while (false);
  if (msg != ERR_SUCCESS) failed = true;
  m2s::ReleaseTarget(s.pDst, &out, failed, "pDst");
  if (s.pIRDst) m2s::ReleaseTarget(s.pIRDst, &irOut, failed, s.irName);
  *s.plDstWidth = W, *s.plDstHeight = H;
  return msg;
}

void ResetLayer() {
  CDCSLOG(CDCS_LOG_IO, "Reset CDCS function.");
  PMResetCDCS();
}

}  // namespace

extern "C" {

long m2sCarrierSheet_2D(uint8_t *const *pSrc, const M2SCarrierSheetArgs *args) {
  if (!args) return ERR_BADVALUE;
  const M2SCarrierSheetArgs &a = *args;
  CDCSLOG(CDCS_LOG_IO, "In");
  m2s::ModesOff modes;
  m2s::State &st = m2s::state();
  CDCSLOG(CDCS_LOG_IO, "In: nIsDuplex=%d, nIsRearSide=%d, nIsMergeMode=%d, CarrierSheetType=%d", a.nIsDuplex,
          a.nIsRearSide, a.nIsMergeMode, int(st.nCarrierSheetType));
  CDCSLOG(CDCS_LOG_IO, "In: lSrcWidth=%ld, lSrcHeight=%ld, lSrcBytesPerLine=%ld, lSrcBitsPerPixel=%ld", a.lSrcWidth,
          a.lSrcHeight, a.lSrcBytesPerLine, a.lSrcBitsPerPixel);

  CDCSSettings cs{};
  cs.nIsDuplex = a.nIsDuplex ? 1 : 0;
  cs.nRearRotateAngle = a.nRearRotateAngle;
  cs.CarrierSheetType = st.nCarrierSheetType;
  cs.nFrontVerticalNoFlip = a.nFrontVerticalNoFlip ? 1 : 0;
  cs.nFrontRotateAngle = a.nFrontRotateAngle;

  uint32_t o = a.nIsNotTopAlignedDoc ? 0x6000220u : 0x200u;
  if (a.nIsMergeMode) {
    o |= 0x20400;
    if (a.nIsVerticalMerge) o |= 0x800;
    if (a.nDisableSideRecognize) o |= 0x40000;
    if (a.nDisableSideRecognize && a.nDoSideInvert) o |= 0x80000;
  }
  if (a.nDisableCropWithCornersT) o |= 0x100000;
  if (a.nDisableCropWithCornersB) o |= 0x200000;
  if (a.nDoUseBackgroundChr) o |= 0x40;
  if (a.nDoCropping) o |= 0x1;
  if (a.nDoDeskewing) o |= 0x2;
  if (a.nDoCropping && a.nDoCropWithinImage && !a.nDoDeskewing) o |= 0x800000;
  if (a.nDoKeepShadow) o |= 0x4;
  if (a.nDoSwitchBackground || cdcGetSwitchBgMode()) o |= 0x8;
  if (a.nIsPageMode || cdcGetPageMode()) o |= 0x10;
  if (a.nDoUseBackgroundLum) o |= 0x20;
  if (a.nDoDeskewReferFront) o |= 0x100;
  switch (a.nDoErodeDarkBorder) {
    case 1: o |= 0x1000; break;
    case 3: o |= 0x1000 | 0x8000; break;
    case 4: o |= 0x1000 | 0x400000; break;
    case 5: o |= 0x1000 | 0x20000000; break;
    default: break;
  }
  if (a.nIsA5Sheet) o |= 0x2000;
  if (a.nDoFillBadPixels) o |= 0x4000;
  if (a.nDoCropReferFront) o |= 0x10000;
  o |= 0x10000000;
  if (a.nDoUseIREdgeOnly) o |= 0x40000000;
  if (a.nDoDetectBGOnBottomOnly) o |= 0x80000000u;

  CDCFeedSettings set{};
  set.caller.vendorId = a.wVID, set.caller.productId = a.wPID;
  set.caller.internalSettings = a.nDoInternalSettings ? 1 : 0;
  set.caller.adaptiveMode = a.nAdaptiveMode ? 1 : 0;
  set.caller.firstDoc = a.nIsFirstDoc ? 1 : 0;
  set.mode.bits = long(o);
  set.mode.unitDpi = a.lResolutionUnit;
  set.padding.setColour = a.nDoSetPaddedColor;
  set.padding.red = a.byFillR, set.padding.green = a.byFillG, set.padding.blue = a.byFillB;
  set.mode.orientationDeg = a.lOrientationAngle;
  set.extraCrop.top = a.lExtraCrop_Top, set.extraCrop.left = a.lExtraCrop_Left;
  set.extraCrop.right = a.lExtraCrop_Right, set.extraCrop.bottom = a.lExtraCrop_Bottom;
  set.extraCrop.compensationDocMax = a.lExtraCropCompensationDocMax;
  set.extraCrop.compensation = a.lExtraCropCompensation;
  set.edgeFill.top = m2s::AdjustEdgeFill(a.lEdgeFill_Top, a.lExtraCrop_Top, a.lResolutionUnit, 0.06);
  set.edgeFill.left = m2s::AdjustEdgeFill(a.lEdgeFill_Left, a.lExtraCrop_Left, a.lResolutionUnit, 0.04);
  set.edgeFill.right = m2s::AdjustEdgeFill(a.lEdgeFill_Right, a.lExtraCrop_Right, a.lResolutionUnit, 0.04);
  set.edgeFill.bottom = m2s::AdjustEdgeFill(a.lEdgeFill_Bottom, a.lExtraCrop_Bottom, a.lResolutionUnit, 0.06);
  set.docType.detect = (a.nDetectDocType & 3) == 1 ? 1 : (a.nDetectDocType & 3) == 3 ? 3 : 0;
  CDCSideSettings side{};
  side.nIsRearSide = a.nIsRearSide ? 1 : 0;
  side.lShadow_Top = a.lShadow_Top, side.lShadow_Left = a.lShadow_Left;
  side.lShadow_Right = a.lShadow_Right, side.lShadow_Bottom = a.lShadow_Bottom;
  side.lDetectSideRange = a.lDetectSideRange;
  side.nIsDummyImage = a.nIsDummyImage ? 1 : 0;
  CDCBadPixelInfo bad{};
  bad.lInitialized = 1;
  st.lCSWidth = st.lCSHeight = 0;

  long msg = ERR_SUCCESS, status = SS_SUCCESS, w = 0, h = 0, req = 0;
  float angle = 0;
  do {
    if (a.lSrcChannelSeq < 0 || a.lSrcChannelSeq > 5) {
      msg = ERR_NOTSUPPORT, status = SS_BADMODE;
      break;
    }
    if (!a.plStatus) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE;
      break;
    }
    if (!pSrc) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    if (a.lSrcBitsPerPixel != 8 && a.lSrcBitsPerPixel != 24 && a.lSrcBitsPerPixel != 32) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_NOTSUPPORT, status = SS_BADMODE;
      break;
    }
    if (a.lSrcHeight < 1 || a.lSrcWidth < 1 || a.lXResolution < 1 || a.lYResolution < 1 ||
        a.lSrcBytesPerLine < (int64_t(a.lSrcBitsPerPixel) * a.lSrcWidth + 7) / 8) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    if ((a.lIRBytesPerLine > 0) != (a.pIRImage != nullptr)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    PMCDCSetDefaultBackgroundColor(8, a.nEnableBGColor, a.nBGColor, a.nUserDefinedBGColor, a.nNonuniformBlackBG);
    long has = 0;
    CDCSLOG(CDCS_LOG_CALL, "PMCarrierSheet_2D");
    CDCFeedStrip strip{};
    strip.depth = 8, strip.channels = a.lSrcBitsPerPixel / 8, strip.channelSeq = a.lSrcChannelSeq;
    strip.width = a.lSrcWidth, strip.height = a.lSrcHeight, strip.bytesPerLine = a.lSrcBytesPerLine;
    strip.xResolution = a.lXResolution, strip.yResolution = a.lYResolution;
    strip.irImage = a.pIRImage, strip.irBytesPerLine = a.lIRBytesPerLine;
    strip.hasOutput = &has, strip.badPixels = &bad, strip.skewedAngle = &angle, strip.srcRequestLines = &req;
    strip.dstWidth = &w, strip.dstHeight = &h;
    const int r = PMCarrierSheet_2D(&cs, &set, &side, pSrc, &strip);
    if (r > 0) {
      status = (r == 2 || r == 102) ? SS_NOTFOUND : SS_SUCCESS;
    } else {
      w = h = req = 0;
      m2s::MapResult(r, &msg, &status);
    }
  } while (false);
  if (msg != ERR_SUCCESS) w = h = req = 0;
  st.lCSWidth = w, st.lCSHeight = h;
  if (a.plBadPixelsCount) *a.plBadPixelsCount = bad.lBadPixelsCount;
  if (a.pfSkewedAngle) {
    *a.pfSkewedAngle = angle;
    CDCSLOG(CDCS_LOG_IO, "Out: *pfSkewedAngle=%f", double(angle));
  }
  if (a.plSrcRequestLines) *a.plSrcRequestLines = req;
  if (a.plDstWidth) *a.plDstWidth = w;
  if (a.plDstHeight) *a.plDstHeight = h;
  if (a.plStatus) *a.plStatus = status;
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

long m2sCarrierSheet(const M2SCarrierSheetArgs *args) {
  if (!args) return ERR_BADVALUE;
  const M2SCarrierSheetArgs &a = *args;
  long status = SS_SUCCESS, msg;
  uint8_t **rows = nullptr;
  if (!a.pSrc || a.lSrcHeight < 1 || a.lSrcBytesPerLine < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    msg = ERR_BADVALUE, status = SS_BADVALUE;
    m2s::state().lCSWidth = m2s::state().lCSHeight = 0;
  } else {
    const uint64_t size = uint64_t(a.lSrcHeight) * sizeof(uint8_t *);
    rows = size <= 0xFFFFFFFFull ? static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0))
                                 : nullptr;
    if (!rows) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
      msg = ERR_LOWMEMORY, status = SS_LOWMEMORY;
      m2s::state().lCSWidth = m2s::state().lCSHeight = 0;
    } else {
      for (long i = 0; i < a.lSrcHeight; i++)
        rows[i] = const_cast<uint8_t *>(a.pSrc) + size_t(i) * size_t(a.lSrcBytesPerLine);
      M2SCarrierSheetArgs inner = a;
      inner.plStatus = &status;
      msg = m2sCarrierSheet_2D(rows, &inner);
    }
  }
  if (rows) FreeMemoryInternal(rows);
  if (a.plStatus) {
    *a.plStatus = status;
    CDCSLOG(CDCS_LOG_IO, "Out: *plStatus=%d", int(status));
  }
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

long m2sCSReadImage_2D(const M2SReadImageArgs *args) {
  const M2SReadImageArgs &a = *args;
  // Request lines without rows (or rows without lines) are read as none.
  // locals: the request as read, which may differ from the caller's fields
  uint8_t *const *pSrcReq = a.pSrcReq;
  const uint8_t *pIRSrcReq = a.pIRSrcReq;
  long lSrcHeightReq = a.lSrcHeightReq;
  CDCSLOG(CDCS_LOG_IO, "In: lSrcWidth=%ld, lSrcHeight=%ld, lSrcHeightReq=%ld, lDstChannelSeq=%ld", a.lSrcWidth,
          a.lSrcHeight, lSrcHeightReq, a.lDstChannelSeq);
  m2s::ModesOff modes;
  m2s::State &st = m2s::state();
  long msg = ERR_SUCCESS, status = SS_SUCCESS, docType = 0;
  bool reset = false, sized = false;
  do {
    if (!a.plStatus) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE, reset = true;
      break;
    }
    if (st.lCSWidth < 1 || st.lCSHeight < 1) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! No output image.");
      msg = ERR_UNKNOWN, status = SS_FAIL, reset = true;
      break;
    }
    if (a.lSrcHeight < 1) {
      if (a.plDetectedDocType) *a.plDetectedDocType = 0;
      if (a.plDstWidth) *a.plDstWidth = 0;
      if (a.plDstHeight) *a.plDstHeight = 0;
      *a.plStatus = SS_SUCCESS;
      CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", 0);
      return ERR_SUCCESS;
    }
    if (!a.pDst || !a.pSrc || !a.plDstHeight || !a.plDstWidth) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE, status = SS_BADVALUE, reset = true;
      break;
    }
    if (lSrcHeightReq < 1 || !pSrcReq) pSrcReq = nullptr, pIRSrcReq = nullptr, lSrcHeightReq = 0;
    if (a.lSrcBitsPerPixel != 8 && a.lSrcBitsPerPixel != 24 && a.lSrcBitsPerPixel != 32) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_NOTSUPPORT, status = SS_BADMODE, reset = true;
      break;
    }
    if (a.lSrcWidth < 1 || a.lXResolution < 1 || a.lYResolution < 1 ||
        a.lSrcBytesPerLine < (int64_t(a.lSrcBitsPerPixel) * a.lSrcWidth + 7) / 8) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA, reset = true;
      break;
    }
    if ((a.lIRSrcBytesPerLine > 0) != (a.pIRSrc != nullptr)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA, reset = true;
      break;
    }
    const int bits = m2s::DstBits(a.lDstChannelSeq);
    if (bits == 0 || (a.lSrcBitsPerPixel == 8 && a.lDstChannelSeq != 0)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_NOTSUPPORT, status = SS_BADMODE, reset = true;
      break;
    }
    ReadSpec spec{.pDst = a.pDst,
                  .pIRDst = (a.pIRDst && a.pIRSrc) ? a.pIRDst : nullptr,
                  .dstBpp = bits / 8,
                  .lDstChannelSeq = a.lDstChannelSeq,
                  .nDoFixedSizeCrop = a.nDoFixedSizeCrop,
                  .plDstWidth = a.plDstWidth,
                  .plDstHeight = a.plDstHeight,
                  .irName = "pIRDstImage",
                  .readOut = nullptr};
    spec.readOut = [&](uint8_t *buf, long stride, uint8_t *irBuf, long irStride, long *fill, uint8_t *irFill,
                       long *noise, long *w, long *h) {
      CDCSLOG(CDCS_LOG_CALL, "PMReadCDCSImage_2D");
      CDCStripRead read{};
      read.depth = 8, read.channels = a.lSrcBitsPerPixel / 8;
      read.srcChannelSeq = a.lSrcChannelSeq, read.dstChannelSeq = a.lDstChannelSeq;
      read.width = a.lSrcWidth, read.height = a.lSrcHeight, read.heightReq = lSrcHeightReq;
      read.srcBytesPerLine = a.lSrcBytesPerLine, read.dstBytesPerLine = stride;
      read.irSrc = a.pIRSrc, read.irSrcReq = pIRSrcReq, read.irDst = irBuf;
      read.irSrcBytesPerLine = a.lIRSrcBytesPerLine, read.irDstBytesPerLine = irStride;
      read.dstPadValue = fill, read.irDstPadValue = irFill, read.doPadDocBGColor = noise;
      read.detectedDocType = &docType, read.dstWidth = w, read.dstHeight = h;
      return PMReadCDCSImage_2D(a.pSrc, pSrcReq, buf, &read);
    };
    msg = ReadCommon(spec, &status, &reset);
    sized = true;
    CDCSLOG(CDCS_LOG_IO, "Out: *plDetectedDocType=%d", int(docType));
    if (a.plDetectedDocType) *a.plDetectedDocType = docType;
    CDCSLOG(CDCS_LOG_IO, "Out: *plDstWidth=%d", int(*a.plDstWidth));
    CDCSLOG(CDCS_LOG_IO, "Out: *plDstHeight=%d", int(*a.plDstHeight));
  } while (false);
  if (!sized) {
    if (a.plDstWidth) *a.plDstWidth = 0;
    if (a.plDstHeight) *a.plDstHeight = 0;
  }
  if (reset) ResetLayer();
  if (a.plStatus) *a.plStatus = status;
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

long m2sCSReadImage(const uint8_t *pSrc, const uint8_t *pSrcReq, const M2SReadImageArgs *args) {
  long status = SS_SUCCESS, msg;
  uint8_t **rows = nullptr, **req = nullptr;
  if (!args || !pSrc || args->lSrcHeight < 1 || args->lSrcBytesPerLine < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    msg = ERR_BADVALUE, status = SS_BADVALUE;
  } else {
    const M2SReadImageArgs &a = *args;
    const bool withReq = a.lSrcHeightReq > 0 && pSrcReq;
    if ((a.lSrcHeightReq > 0) != (pSrcReq != nullptr))
      CDCSLOG(CDCS_LOG_ERROR, "Warning!! Wrong parameters, set null image.");
    const uint64_t size = uint64_t(a.lSrcHeight) * sizeof(uint8_t *);
    const uint64_t rsize = withReq ? uint64_t(a.lSrcHeightReq) * sizeof(uint8_t *) : 0;
    rows = size <= 0xFFFFFFFFull ? static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0))
                                 : nullptr;
    if (withReq && rows)
      req = rsize <= 0xFFFFFFFFull ? static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(rsize), 0))
                                   : nullptr;
    if (!rows || (withReq && !req)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(rows ? rsize : size));
      msg = ERR_LOWMEMORY, status = SS_LOWMEMORY;
    } else {
      for (long i = 0; i < a.lSrcHeight; i++)
        rows[i] = const_cast<uint8_t *>(pSrc) + size_t(i) * size_t(a.lSrcBytesPerLine);
      for (long i = 0; req && i < a.lSrcHeightReq; i++)
        req[i] = const_cast<uint8_t *>(pSrcReq) + size_t(i) * size_t(a.lSrcBytesPerLine);
      M2SReadImageArgs inner = a;
      inner.pSrc = rows, inner.pSrcReq = req;
      if (!req) inner.lSrcHeightReq = 0, inner.pIRSrcReq = nullptr;
      inner.plStatus = &status;
      msg = m2sCSReadImage_2D(&inner);
    }
  }
  if (rows) FreeMemoryInternal(rows);
  if (req) FreeMemoryInternal(req);
  if (args && args->plStatus) {
    *args->plStatus = status;
    CDCSLOG(CDCS_LOG_IO, "Out: *plStatus=%d", int(status));
  }
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

long m2sCSReadMergedImage(uint8_t **pDst, long lDstBitsPerPixel, long lDstChannelSeq, uint8_t **pIRDst,
                          int nDoFixedSizeCrop, long *plDstWidth, long *plDstHeight, long *plStatus) {
  CDCSLOG(CDCS_LOG_IO, "In: lDstBitsPerPixel=%ld, lDstChannelSeq=%ld, nDoFixedSizeCrop=%d", lDstBitsPerPixel,
          lDstChannelSeq, nDoFixedSizeCrop);
  m2s::ModesOff modes;
  m2s::State &st = m2s::state();
  long msg = ERR_SUCCESS, status = SS_SUCCESS;
  bool reset = false, sized = false;
  do {
    if (!plStatus) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE, reset = true;
      break;
    }
    if (st.lCSWidth < 1 || st.lCSHeight < 1) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! No output image.");
      msg = ERR_UNKNOWN, status = SS_FAIL, reset = true;
      break;
    }
    if (!plDstWidth || !pDst || !plDstHeight) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE, status = SS_BADVALUE, reset = true;
      break;
    }
    if (lDstBitsPerPixel != 8 && lDstBitsPerPixel != 24 && lDstBitsPerPixel != 32) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_NOTSUPPORT, status = SS_BADMODE, reset = true;
      break;
    }
    const bool withIR = pIRDst && PMCheckHasCDCSMergeIRImage();
    ReadSpec spec{.pDst = pDst,
                  .pIRDst = withIR ? pIRDst : nullptr,
                  .dstBpp = int(lDstBitsPerPixel / 8),
                  .lDstChannelSeq = lDstChannelSeq,
                  .nDoFixedSizeCrop = nDoFixedSizeCrop,
                  .plDstWidth = plDstWidth,
                  .plDstHeight = plDstHeight,
                  .irName = "pIRDst",
                  .readOut = nullptr};
    spec.readOut = [&](uint8_t *buf, long stride, uint8_t *irBuf, long irStride, long *fill, uint8_t *irFill,
                       long *noise, long *w, long *h) {
      CDCSLOG(CDCS_LOG_CALL, "PMReadCDCSMergeImage");
      return PMReadCDCSMergeImage(buf, fill, lDstChannelSeq, stride, irBuf, irFill, irStride, noise, w, h);
    };
    msg = ReadCommon(spec, &status, &reset);
    sized = true;
    CDCSLOG(CDCS_LOG_IO, "Out: plDstWidth[0]=%d", int(*plDstWidth));
    CDCSLOG(CDCS_LOG_IO, "Out: plDstHeight[0]=%d", int(*plDstHeight));
  } while (false);
  if (!sized) {
    if (plDstWidth) *plDstWidth = 0;
    if (plDstHeight) *plDstHeight = 0;
  }
  if (reset) ResetLayer();
  if (plStatus) *plStatus = status;
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

}  // extern "C"
