// The continuous crop's carrier-sheet road through the merge module: the feed
// of one side, the read of one side and the read of a merged sheet.
#include <algorithm>
#include <functional>

#include "carriersheet/CDCSCrop.h"
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "carriersheet/M2S.h"

namespace {

struct ModesOff {
  ~ModesOff() {
    cdcSetSwitchBgMode(0);
    cdcSetPageMode(0);
  }
};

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
  uint8_t **pDst;
  uint8_t **pIRDst;  // null: no IR output
  int dstBpp;
  long lDstChannelSeq;
  int nDoFixedSizeCrop;
  long *plDstWidth, *plDstHeight;
  const char *irName;
  // The read-out into (buffer, stride, IR buffer, IR stride); fills the pad
  // colour, IR pad byte and noise flag and may update the held size.
  std::function<int(uint8_t *, long, uint8_t *, long, long *, uint8_t *, long *, long *, long *)> readOut;
};

// Steps 3 to 9 of both reads, after their own checks. Returns the message.
long ReadCommon(const ReadSpec &s, long *status, bool *resetAfter) {
  m2s::State &st = m2s::state();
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
    const m2s::Placement p{*s.pDst, W,  H, W * s.dstBpp, out.engine, W0, H0, out.stride, s.dstBpp, s.lDstChannelSeq,
                           fill, noise != 0, s.pIRDst ? *s.pIRDst : nullptr, s.pIRDst ? W : 0,
                           s.pIRDst ? irOut.engine : nullptr, irOut.stride, irFill};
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

long m2sCarrierSheet_2D(uint16_t wVID, uint16_t wPID, uint8_t *const *pSrc, int nIsDuplex, int nIsRearSide,
                        int nDoInternalSettings, int nAdaptiveMode, int nIsFirstDoc, int nDoCropping,
                        int nDoCropReferFront, int nDoCropWithinImage, int nDisableCropWithCornersT,
                        int nDisableCropWithCornersB, int nDoDeskewing, int nDoDeskewReferFront, int nDoKeepShadow,
                        int nDoSwitchBackground, int nDoSetPaddedColor, int nDoFillBadPixels, int nDoErodeDarkBorder,
                        int nDoDetectDocType, int nIsPageMode, int nDoUseIREdgeOnly, int nIsDummyImage,
                        int nEnableBGColor, int nBGColor, int nUserDefinedBGColor, int nNonuniformBlackBG,
                        int nDoUseBackgroundLum, int nDoUseBackgroundChr, int nDoDetectBGOnBottomOnly,
                        int nIsA5Sheet, int nIsMergeMode, int nIsVerticalMerge, int nDisableSideRecognize,
                        int nDoSideInvert, int nIsNotTopAlignedDoc, int nFrontRotateAngle, int nRearRotateAngle,
                        int nFrontVerticalNoFlip, long lSrcBitsPerPixel, long lSrcChannelSeq, long lSrcWidth,
                        long lSrcHeight, long lSrcBytesPerLine, long lXResolution, long lYResolution,
                        const uint8_t *pIRImage, long lIRBytesPerLine, long lResolutionUnit, long lExtraCrop_Top,
                        long lExtraCrop_Bottom, long lExtraCrop_Left, long lExtraCrop_Right,
                        long lExtraCropCompensationDocMax, long lExtraCropCompensation, long lShadow_Top,
                        long lShadow_Bottom, long lShadow_Left, long lShadow_Right, long lEdgeFill_Top,
                        long lEdgeFill_Bottom, long lEdgeFill_Left, long lEdgeFill_Right, long lDetectSideRange,
                        long lOrientationAngle, uint8_t byFillR, uint8_t byFillG, uint8_t byFillB,
                        long *plBadPixelsCount, float *pfSkewedAngle, long *plSrcRequestLines, long *plDstWidth,
                        long *plDstHeight, long *plStatus) {
  CDCSLOG(CDCS_LOG_IO, "In");
  ModesOff modes;
  m2s::State &st = m2s::state();
  CDCSLOG(CDCS_LOG_IO, "In: nIsDuplex=%d, nIsRearSide=%d, nIsMergeMode=%d, CarrierSheetType=%d", nIsDuplex,
          nIsRearSide, nIsMergeMode, int(st.nCarrierSheetType));
  CDCSLOG(CDCS_LOG_IO, "In: lSrcWidth=%ld, lSrcHeight=%ld, lSrcBytesPerLine=%ld, lSrcBitsPerPixel=%ld", lSrcWidth,
          lSrcHeight, lSrcBytesPerLine, lSrcBitsPerPixel);

  CDCSSettings cs{};
  cs.nIsDuplex = nIsDuplex ? 1 : 0;
  cs.nRearRotateAngle = nRearRotateAngle;
  cs.CarrierSheetType = st.nCarrierSheetType;
  cs.nFrontVerticalNoFlip = nFrontVerticalNoFlip ? 1 : 0;
  cs.nFrontRotateAngle = nFrontRotateAngle;

  uint32_t o = nIsNotTopAlignedDoc ? 0x6000220u : 0x200u;
  if (nIsMergeMode) {
    o |= 0x20400;
    if (nIsVerticalMerge) o |= 0x800;
    if (nDisableSideRecognize) o |= 0x40000;
    if (nDisableSideRecognize && nDoSideInvert) o |= 0x80000;
  }
  if (nDisableCropWithCornersT) o |= 0x100000;
  if (nDisableCropWithCornersB) o |= 0x200000;
  if (nDoUseBackgroundChr) o |= 0x40;
  if (nDoCropping) o |= 0x1;
  if (nDoDeskewing) o |= 0x2;
  if (nDoCropping && nDoCropWithinImage && !nDoDeskewing) o |= 0x800000;
  if (nDoKeepShadow) o |= 0x4;
  if (nDoSwitchBackground || cdcGetSwitchBgMode()) o |= 0x8;
  if (nIsPageMode || cdcGetPageMode()) o |= 0x10;
  if (nDoUseBackgroundLum) o |= 0x20;
  if (nDoDeskewReferFront) o |= 0x100;
  switch (nDoErodeDarkBorder) {
    case 1: o |= 0x1000; break;
    case 3: o |= 0x1000 | 0x8000; break;
    case 4: o |= 0x1000 | 0x400000; break;
    case 5: o |= 0x1000 | 0x20000000; break;
    default: break;
  }
  if (nIsA5Sheet) o |= 0x2000;
  if (nDoFillBadPixels) o |= 0x4000;
  if (nDoCropReferFront) o |= 0x10000;
  o |= 0x10000000;
  if (nDoUseIREdgeOnly) o |= 0x40000000;
  if (nDoDetectBGOnBottomOnly) o |= 0x80000000u;

  CDCFeedSettings set{};
  set.wVID = wVID, set.wPID = wPID;
  set.nDoInternalSettings = nDoInternalSettings ? 1 : 0;
  set.nAdaptiveMode = nAdaptiveMode ? 1 : 0;
  set.nIsFirstDoc = nIsFirstDoc ? 1 : 0;
  set.lCDCMode = long(o);
  set.lResolutionUnit = lResolutionUnit;
  set.nDoSetPaddedColor = nDoSetPaddedColor;
  set.byFillR = byFillR, set.byFillG = byFillG, set.byFillB = byFillB;
  set.lOrientationAngle = lOrientationAngle;
  set.lExtraCrop_Top = lExtraCrop_Top, set.lExtraCrop_Left = lExtraCrop_Left;
  set.lExtraCrop_Right = lExtraCrop_Right, set.lExtraCrop_Bottom = lExtraCrop_Bottom;
  set.lExtraCropCompensationDocMax = lExtraCropCompensationDocMax;
  set.lExtraCropCompensation = lExtraCropCompensation;
  set.lEdgeFill_Top = m2s::AdjustEdgeFill(lEdgeFill_Top, lExtraCrop_Top, lResolutionUnit, 0.06);
  set.lEdgeFill_Left = m2s::AdjustEdgeFill(lEdgeFill_Left, lExtraCrop_Left, lResolutionUnit, 0.04);
  set.lEdgeFill_Right = m2s::AdjustEdgeFill(lEdgeFill_Right, lExtraCrop_Right, lResolutionUnit, 0.04);
  set.lEdgeFill_Bottom = m2s::AdjustEdgeFill(lEdgeFill_Bottom, lExtraCrop_Bottom, lResolutionUnit, 0.06);
  set.nDetectDocType = (nDoDetectDocType & 3) == 1 ? 1 : (nDoDetectDocType & 3) == 3 ? 3 : 0;
  CDCSideSettings side{};
  side.nIsRearSide = nIsRearSide ? 1 : 0;
  side.lShadow_Top = lShadow_Top, side.lShadow_Left = lShadow_Left;
  side.lShadow_Right = lShadow_Right, side.lShadow_Bottom = lShadow_Bottom;
  side.lDetectSideRange = lDetectSideRange;
  side.nIsDummyImage = nIsDummyImage ? 1 : 0;
  CDCBadPixelInfo bad{};
  bad.lInitialized = 1;
  st.lCSWidth = st.lCSHeight = 0;

  long msg = ERR_SUCCESS, status = SS_SUCCESS, w = 0, h = 0, req = 0;
  float angle = 0;
  do {
    if (lSrcChannelSeq < 0 || lSrcChannelSeq > 5) {
      msg = ERR_NOTSUPPORT, status = SS_BADMODE;
      break;
    }
    if (!plStatus) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE;
      break;
    }
    if (!pSrc) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    if (lSrcBitsPerPixel != 8 && lSrcBitsPerPixel != 24 && lSrcBitsPerPixel != 32) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_NOTSUPPORT, status = SS_BADMODE;
      break;
    }
    if (lSrcHeight < 1 || lSrcWidth < 1 || lXResolution < 1 || lYResolution < 1 ||
        lSrcBytesPerLine < (int64_t(lSrcBitsPerPixel) * lSrcWidth + 7) / 8) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    if ((lIRBytesPerLine > 0) != (pIRImage != nullptr)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    PMCDCSetDefaultBackgroundColor(8, nEnableBGColor, nBGColor, nUserDefinedBGColor, nNonuniformBlackBG);
    long has = 0;
    CDCSLOG(CDCS_LOG_CALL, "PMCarrierSheet_2D");
    const int r = PMCarrierSheet_2D(&cs, &set, &side, pSrc, lSrcWidth, lSrcHeight, lSrcBytesPerLine, 8,
                                    lSrcBitsPerPixel / 8, lSrcChannelSeq, lXResolution, lYResolution, pIRImage,
                                    lIRBytesPerLine, &has, &bad, &angle, &req, nullptr, nullptr, &w, &h);
    if (r > 0) {
      status = (r == 2 || r == 102) ? SS_NOTFOUND : SS_SUCCESS;
    } else {
      w = h = req = 0;
      m2s::MapResult(r, &msg, &status);
    }
  } while (false);
  if (msg != ERR_SUCCESS) w = h = req = 0;
  st.lCSWidth = w, st.lCSHeight = h;
  if (plBadPixelsCount) *plBadPixelsCount = bad.lBadPixelsCount;
  if (pfSkewedAngle) {
    *pfSkewedAngle = angle;
    CDCSLOG(CDCS_LOG_IO, "Out: *pfSkewedAngle=%f", double(angle));
  }
  if (plSrcRequestLines) *plSrcRequestLines = req;
  if (plDstWidth) *plDstWidth = w;
  if (plDstHeight) *plDstHeight = h;
  if (plStatus) *plStatus = status;
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

long m2sCarrierSheet(uint16_t wVID, uint16_t wPID, const uint8_t *pSrc, int nIsDuplex, int nIsRearSide,
                     int nDoInternalSettings, int nAdaptiveMode, int nIsFirstDoc, int nDoCropping,
                     int nDoCropReferFront, int nDoCropWithinImage, int nDisableCropWithCornersT,
                     int nDisableCropWithCornersB, int nDoDeskewing, int nDoDeskewReferFront, int nDoKeepShadow,
                     int nDoSwitchBackground, int nDoSetPaddedColor, int nDoFillBadPixels, int nDoErodeDarkBorder,
                     int nDoDetectDocType, int nIsPageMode, int nDoUseIREdgeOnly, int nIsDummyImage,
                     int nEnableBGColor, int nBGColor, int nUserDefinedBGColor, int nNonuniformBlackBG,
                     int nDoUseBackgroundLum, int nDoUseBackgroundChr, int nDoDetectBGOnBottomOnly, int nIsA5Sheet,
                     int nIsMergeMode, int nIsVerticalMerge, int nDisableSideRecognize, int nDoSideInvert,
                     int nIsNotTopAlignedDoc, int nFrontRotateAngle, int nRearRotateAngle, int nFrontVerticalNoFlip,
                     long lSrcBitsPerPixel, long lSrcChannelSeq, long lSrcWidth, long lSrcHeight,
                     long lSrcBytesPerLine, long lXResolution, long lYResolution, const uint8_t *pIRImage,
                     long lIRBytesPerLine, long lResolutionUnit, long lExtraCrop_Top, long lExtraCrop_Bottom,
                     long lExtraCrop_Left, long lExtraCrop_Right, long lExtraCropCompensationDocMax,
                     long lExtraCropCompensation, long lShadow_Top, long lShadow_Bottom, long lShadow_Left,
                     long lShadow_Right, long lEdgeFill_Top, long lEdgeFill_Bottom, long lEdgeFill_Left,
                     long lEdgeFill_Right, long lDetectSideRange, long lOrientationAngle, uint8_t byFillR,
                     uint8_t byFillG, uint8_t byFillB, long *plBadPixelsCount, float *pfSkewedAngle,
                     long *plSrcRequestLines, long *plDstWidth, long *plDstHeight, long *plStatus) {
  long status = SS_SUCCESS, msg;
  uint8_t **rows = nullptr;
  if (!pSrc || lSrcHeight < 1 || lSrcBytesPerLine < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    msg = ERR_BADVALUE, status = SS_BADVALUE;
    m2s::state().lCSWidth = m2s::state().lCSHeight = 0;
  } else {
    const uint64_t size = uint64_t(lSrcHeight) * sizeof(uint8_t *);
    rows = size <= 0xFFFFFFFFull ? static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0))
                                 : nullptr;
    if (!rows) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
      msg = ERR_LOWMEMORY, status = SS_LOWMEMORY;
      m2s::state().lCSWidth = m2s::state().lCSHeight = 0;
    } else {
      for (long i = 0; i < lSrcHeight; i++) rows[i] = const_cast<uint8_t *>(pSrc) + size_t(i) * size_t(lSrcBytesPerLine);
      msg = m2sCarrierSheet_2D(
          wVID, wPID, rows, nIsDuplex, nIsRearSide, nDoInternalSettings, nAdaptiveMode, nIsFirstDoc, nDoCropping,
          nDoCropReferFront, nDoCropWithinImage, nDisableCropWithCornersT, nDisableCropWithCornersB, nDoDeskewing,
          nDoDeskewReferFront, nDoKeepShadow, nDoSwitchBackground, nDoSetPaddedColor, nDoFillBadPixels,
          nDoErodeDarkBorder, nDoDetectDocType, nIsPageMode, nDoUseIREdgeOnly, nIsDummyImage, nEnableBGColor,
          nBGColor, nUserDefinedBGColor, nNonuniformBlackBG, nDoUseBackgroundLum, nDoUseBackgroundChr,
          nDoDetectBGOnBottomOnly, nIsA5Sheet, nIsMergeMode, nIsVerticalMerge, nDisableSideRecognize, nDoSideInvert,
          nIsNotTopAlignedDoc, nFrontRotateAngle, nRearRotateAngle, nFrontVerticalNoFlip, lSrcBitsPerPixel,
          lSrcChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine, lXResolution, lYResolution, pIRImage,
          lIRBytesPerLine, lResolutionUnit, lExtraCrop_Top, lExtraCrop_Bottom, lExtraCrop_Left, lExtraCrop_Right,
          lExtraCropCompensationDocMax, lExtraCropCompensation, lShadow_Top, lShadow_Bottom, lShadow_Left,
          lShadow_Right, lEdgeFill_Top, lEdgeFill_Bottom, lEdgeFill_Left, lEdgeFill_Right, lDetectSideRange,
          lOrientationAngle, byFillR, byFillG, byFillB, plBadPixelsCount, pfSkewedAngle, plSrcRequestLines,
          plDstWidth, plDstHeight, &status);
    }
  }
  if (rows) FreeMemoryInternal(rows);
  if (plStatus) {
    *plStatus = status;
    CDCSLOG(CDCS_LOG_IO, "Out: *plStatus=%d", int(status));
  }
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

long m2sCSReadImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t **pDst, long lSrcBitsPerPixel,
                       long lSrcChannelSeq, long lDstChannelSeq, long lSrcWidth, long lSrcHeight, long lSrcHeightReq,
                       long lSrcBytesPerLine, long lXResolution, long lYResolution, const uint8_t *pIRSrc,
                       const uint8_t *pIRSrcReq, uint8_t **pIRDst, long lIRSrcBytesPerLine, int nDoFixedSizeCrop,
                       long *plDetectedDocType, long *plDstWidth, long *plDstHeight, long *plStatus) {
  CDCSLOG(CDCS_LOG_IO, "In: lSrcWidth=%ld, lSrcHeight=%ld, lSrcHeightReq=%ld, lDstChannelSeq=%ld", lSrcWidth,
          lSrcHeight, lSrcHeightReq, lDstChannelSeq);
  ModesOff modes;
  m2s::State &st = m2s::state();
  long msg = ERR_SUCCESS, status = SS_SUCCESS, docType = 0;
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
    if (lSrcHeight < 1) {
      if (plDetectedDocType) *plDetectedDocType = 0;
      if (plDstWidth) *plDstWidth = 0;
      if (plDstHeight) *plDstHeight = 0;
      *plStatus = SS_SUCCESS;
      CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", 0);
      return ERR_SUCCESS;
    }
    if (!pDst || !pSrc || !plDstHeight || !plDstWidth) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE, status = SS_BADVALUE, reset = true;
      break;
    }
    if (lSrcHeightReq < 1 || !pSrcReq) pSrcReq = nullptr, pIRSrcReq = nullptr, lSrcHeightReq = 0;
    if (lSrcBitsPerPixel != 8 && lSrcBitsPerPixel != 24 && lSrcBitsPerPixel != 32) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_NOTSUPPORT, status = SS_BADMODE, reset = true;
      break;
    }
    if (lSrcWidth < 1 || lXResolution < 1 || lYResolution < 1 ||
        lSrcBytesPerLine < (int64_t(lSrcBitsPerPixel) * lSrcWidth + 7) / 8) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA, reset = true;
      break;
    }
    if ((lIRSrcBytesPerLine > 0) != (pIRSrc != nullptr)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA, reset = true;
      break;
    }
    const int bits = m2s::DstBits(lDstChannelSeq);
    if (bits == 0 || (lSrcBitsPerPixel == 8 && lDstChannelSeq != 0)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_NOTSUPPORT, status = SS_BADMODE, reset = true;
      break;
    }
    ReadSpec spec{pDst, (pIRDst && pIRSrc) ? pIRDst : nullptr, bits / 8, lDstChannelSeq, nDoFixedSizeCrop,
                  plDstWidth, plDstHeight, "pIRDstImage", nullptr};
    spec.readOut = [&](uint8_t *buf, long stride, uint8_t *irBuf, long irStride, long *fill, uint8_t *irFill,
                       long *noise, long *w, long *h) {
      CDCSLOG(CDCS_LOG_CALL, "PMReadCDCSImage_2D");
      return PMReadCDCSImage_2D(pSrc, pSrcReq, buf, fill, 8, lSrcBitsPerPixel / 8, lSrcChannelSeq, lDstChannelSeq,
                                lSrcWidth, lSrcHeight, lSrcHeightReq, lSrcBytesPerLine, stride, pIRSrc, pIRSrcReq,
                                irBuf, irFill, lIRSrcBytesPerLine, irStride, noise, &docType, w, h, nullptr);
    };
    msg = ReadCommon(spec, &status, &reset);
    sized = true;
    CDCSLOG(CDCS_LOG_IO, "Out: *plDetectedDocType=%d", int(docType));
    if (plDetectedDocType) *plDetectedDocType = docType;
    CDCSLOG(CDCS_LOG_IO, "Out: *plDstWidth=%d", int(*plDstWidth));
    CDCSLOG(CDCS_LOG_IO, "Out: *plDstHeight=%d", int(*plDstHeight));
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

long m2sCSReadImage(const uint8_t *pSrc, const uint8_t *pSrcReq, uint8_t **pDst, long lSrcBitsPerPixel,
                    long lSrcChannelSeq, long lDstChannelSeq, long lSrcWidth, long lSrcHeight, long lSrcHeightReq,
                    long lSrcBytesPerLine, long lXResolution, long lYResolution, const uint8_t *pIRSrc,
                    const uint8_t *pIRSrcReq, uint8_t **pIRDst, long lIRSrcBytesPerLine, int nDoFixedSizeCrop,
                    long *plDetectedDocType, long *plDstWidth, long *plDstHeight, long *plStatus) {
  long status = SS_SUCCESS, msg;
  uint8_t **rows = nullptr, **req = nullptr;
  bool ok = true;
  if (!pSrc || lSrcHeight < 1 || lSrcBytesPerLine < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    msg = ERR_BADVALUE, status = SS_BADVALUE, ok = false;
  } else {
    const bool withReq = lSrcHeightReq > 0 && pSrcReq;
    if ((lSrcHeightReq > 0) != (pSrcReq != nullptr))
      CDCSLOG(CDCS_LOG_ERROR, "Warning!! Wrong parameters, set null image.");
    const uint64_t size = uint64_t(lSrcHeight) * sizeof(uint8_t *);
    const uint64_t rsize = withReq ? uint64_t(lSrcHeightReq) * sizeof(uint8_t *) : 0;
    rows = size <= 0xFFFFFFFFull ? static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0))
                                 : nullptr;
    if (withReq && rows)
      req = rsize <= 0xFFFFFFFFull ? static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(rsize), 0))
                                   : nullptr;
    if (!rows || (withReq && !req)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(rows ? rsize : size));
      msg = ERR_LOWMEMORY, status = SS_LOWMEMORY, ok = false;
    } else {
      for (long i = 0; i < lSrcHeight; i++) rows[i] = const_cast<uint8_t *>(pSrc) + size_t(i) * size_t(lSrcBytesPerLine);
      for (long i = 0; req && i < lSrcHeightReq; i++)
        req[i] = const_cast<uint8_t *>(pSrcReq) + size_t(i) * size_t(lSrcBytesPerLine);
      msg = m2sCSReadImage_2D(rows, req, pDst, lSrcBitsPerPixel, lSrcChannelSeq, lDstChannelSeq, lSrcWidth,
                              lSrcHeight, req ? lSrcHeightReq : 0, lSrcBytesPerLine, lXResolution, lYResolution,
                              pIRSrc, req ? pIRSrcReq : nullptr, pIRDst, lIRSrcBytesPerLine, nDoFixedSizeCrop,
                              plDetectedDocType, plDstWidth, plDstHeight, &status);
    }
  }
  (void)ok;
  if (rows) FreeMemoryInternal(rows);
  if (req) FreeMemoryInternal(req);
  if (plStatus) {
    *plStatus = status;
    CDCSLOG(CDCS_LOG_IO, "Out: *plStatus=%d", int(status));
  }
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

long m2sCSReadMergedImage(uint8_t **pDst, long lDstBitsPerPixel, long lDstChannelSeq, uint8_t **pIRDst,
                          int nDoFixedSizeCrop, long *plDstWidth, long *plDstHeight, long *plStatus) {
  CDCSLOG(CDCS_LOG_IO, "In: lDstBitsPerPixel=%ld, lDstChannelSeq=%ld, nDoFixedSizeCrop=%d", lDstBitsPerPixel,
          lDstChannelSeq, nDoFixedSizeCrop);
  ModesOff modes;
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
    ReadSpec spec{pDst, withIR ? pIRDst : nullptr, int(lDstBitsPerPixel / 8), lDstChannelSeq, nDoFixedSizeCrop,
                  plDstWidth, plDstHeight, "pIRDst", nullptr};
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
