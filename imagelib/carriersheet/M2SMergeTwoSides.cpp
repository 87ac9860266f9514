// Two-side merge of one duplex sheet: both sides through the carrier-sheet
// feed, the merged read-out into the caller's buffer or a new one, fitted to
// the requested size.
#include <algorithm>

#include "carriersheet/CDCSCrop.h"
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "carriersheet/M2S.h"
#include "core/PMLuma.h"

namespace {

// Option word shared by both sides (corner bits added per side).
uint32_t MergeOptions(int nCheckCarrierSheet, int nIsNotTopAlignedDoc, int nDoCrop, int nDoDeskew,
                      int nDoCropWithinImage, int nKeepShadow, int nDoSwitchBackground, int nIsPageMode,
                      int nDoUseBgLum, int nDoDeskewReferFront, int nDoVerticalMerge, int nDoErodeDarkBorder,
                      int nIsA5Sheet, int nDoFillBadPixels, int nDoCropReferFront, int nDisableSideRecognize,
                      int nDoSideInvert, int nDoUseIREdgeOnly, int nDoDetectBGOnBottomOnly) {
  uint32_t o = 0x400;
  if (nCheckCarrierSheet) o = nIsNotTopAlignedDoc ? 0x6000620u : 0x600u;
  if (nDoCrop) o |= 0x1;
  if (nDoDeskew) o |= 0x2;
  if (nDoCrop && nDoCropWithinImage && !nDoDeskew) o |= 0x800000;
  if (nKeepShadow) o |= 0x4;
  if (nDoSwitchBackground || cdcGetSwitchBgMode()) o |= 0x8;
  if (nIsPageMode || cdcGetPageMode()) o |= 0x10;
  if (nDoUseBgLum) o |= 0x20;
  o |= 0x40;
  if (nDoDeskewReferFront) o |= 0x100;
  if (nDoVerticalMerge) o |= 0x800;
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
  if (nDisableSideRecognize) o |= 0x40000;
  if (nDisableSideRecognize && nDoSideInvert) o |= 0x80000;
  o |= 0x10000000;
  if (nDoUseIREdgeOnly) o |= 0x40000000;
  if (nDoDetectBGOnBottomOnly) o |= 0x80000000u;
  return o;
}

// Leaves the engine-wide modes at 0 on every way out.
struct ModesOff {
  ~ModesOff() {
    cdcSetSwitchBgMode(0);
    cdcSetPageMode(0);
  }
};

}  // namespace

extern "C" {

long m2sMergeTwoSides_2D(M2S_MERGE_ARGS(uint8_t *const *)) {
  CDCSLOG(CDCS_LOG_IO, "In");
  ModesOff modes;
  CDCSLOG(CDCS_LOG_IO, "In: nSwitchBgMode=%d, nCDCPageMode=%d, CarrierSheetType=%d", cdcGetSwitchBgMode(),
          cdcGetPageMode(), int(m2s::state().nCarrierSheetType));
  CDCSLOG(CDCS_LOG_IO, "In: lWidth=%ld, lHeight=%ld, lBytesPerLine=%ld, lBitsPerPixel=%ld", lWidth, lHeight,
          lBytesPerLine, lBitsPerPixel);
  CDCSLOG(CDCS_LOG_IO, "In: lSrcChannelSeq=%ld, lDstChannelSeq=%ld, lXResolution=%ld, lYResolution=%ld",
          lSrcChannelSeq, lDstChannelSeq, lXResolution, lYResolution);

  CDCSSettings cs{};
  cs.nIsDuplex = 1;
  cs.nRearRotateAngle = nRearRotateAngle;
  cs.CarrierSheetType = m2s::state().nCarrierSheetType;
  cs.nFrontVerticalNoFlip = nFrontVerticalNoFlip ? 1 : 0;
  cs.nFrontRotateAngle = nFrontRotateAngle;
  cs.nGetRotateAngle = nGetRotateAngle;

  const long unit = lResolutionUnit;
  const long fillT = m2s::AdjustEdgeFill(lEdgeFill_Top, lExtraCrop_Top, unit, 0.06);
  const long fillL = m2s::AdjustEdgeFill(lEdgeFill_Left, lExtraCrop_Left, unit, 0.04);
  const long fillR = m2s::AdjustEdgeFill(lEdgeFill_Right, lExtraCrop_Right, unit, 0.04);
  const long fillB = m2s::AdjustEdgeFill(lEdgeFill_Bottom, lExtraCrop_Bottom, unit, 0.06);
  if (fillT != lEdgeFill_Top) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Top=%d", int(fillT));
  if (fillL != lEdgeFill_Left) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Left=%d", int(fillL));
  if (fillR != lEdgeFill_Right) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Right=%d", int(fillR));
  if (fillB != lEdgeFill_Bottom) CDCSLOG(CDCS_LOG_IO, "In: Adjust EdgeFill range: lEdgeFill_Bottom=%d", int(fillB));

  CDCFeedSettings tmpl{};
  tmpl.wVID = wVID, tmpl.wPID = wPID;
  tmpl.nDoInternalSettings = 1;
  tmpl.nAdaptiveMode = nAdaptiveMode ? 1 : 0;
  tmpl.nIsFirstDoc = nIsFirstScan ? 1 : 0;
  tmpl.lCDCMode = long(MergeOptions(nCheckCarrierSheet, nIsNotTopAlignedDoc, nDoCrop, nDoDeskew, nDoCropWithinImage,
                                    nKeepShadow, nDoSwitchBackground, nIsPageMode, nDoUseBgLum, nDoDeskewReferFront,
                                    nDoVerticalMerge, nDoErodeDarkBorder, nIsA5Sheet, nDoFillBadPixels,
                                    nDoCropReferFront, nDisableSideRecognize, nDoSideInvert, nDoUseIREdgeOnly,
                                    nDoDetectBGOnBottomOnly));
  tmpl.lResolutionUnit = unit;
  tmpl.nDoSetPaddedColor = nDoSetPaddedColor;
  tmpl.byFillR = byFillR, tmpl.byFillG = byFillG, tmpl.byFillB = byFillB;
  tmpl.lOrientationAngle = nRotateAngle;
  tmpl.lExtraCrop_Top = lExtraCrop_Top, tmpl.lExtraCrop_Left = lExtraCrop_Left;
  tmpl.lExtraCrop_Right = lExtraCrop_Right, tmpl.lExtraCrop_Bottom = lExtraCrop_Bottom;
  tmpl.lExtraCropCompensationDocMax = lExtraCropCompensationDocMax;
  tmpl.lExtraCropCompensation = lExtraCropCompensation;
  tmpl.lEdgeFill_Top = fillT, tmpl.lEdgeFill_Left = fillL, tmpl.lEdgeFill_Right = fillR, tmpl.lEdgeFill_Bottom = fillB;
  tmpl.nDetectDocType = (nDoDetectDocType & 3) == 1 ? 1 : (nDoDetectDocType & 3) == 3 ? 3 : 0;

  long msg = ERR_SUCCESS, status = SS_SUCCESS;
  long W = 0, H = 0, D = 0, irW = 0;
  CDCBadPixelInfo badA{}, badB{};
  badA.lInitialized = badB.lInitialized = 1;
  m2s::Target out, irOut;
  uint8_t *gray = nullptr;
  bool failed = true;
  const int bits = m2s::DstBits(lDstChannelSeq);
  const int dstBpp = bits / 8;
  do {
    if ((lBitsPerPixel == 8 && lDstChannelSeq != 0) || bits == 0) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    if (!plStatus || !pSrcB || !pSrcA || !plDstWidth || !pDst || !plDstHeight) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_NOTSUPPORT, status = SS_BADMODE;
      break;
    }
    if (lHeight < 1 || lWidth < 1 || lXResolution < 1 || lYResolution < 1 ||
        lBytesPerLine < (int64_t(lBitsPerPixel) * lWidth + 7) / 8) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    if ((lIRSrcBytesPerLine > 0) != (pIRSrcA != nullptr) || (lIRSrcBytesPerLine > 0) != (pIRSrcB != nullptr)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }

    // Front side.
    CDCFeedSettings set = tmpl;
    set.lCDCMode |= (nDisableCropWithCornersT_F ? 0x100000 : 0) | (nDisableCropWithCornersB_F ? 0x200000 : 0);
    CDCSideSettings side{};
    side.nIsRearSide = 0;
    side.lShadow_Top = lShadow_F_Top, side.lShadow_Left = lShadow_F_Left;
    side.lShadow_Right = lShadow_F_Right, side.lShadow_Bottom = lShadow_F_Bottom;
    side.lDetectSideRange = lDetectSideRange_F;
    side.nIsDummyImage = nIsDummyImage ? 1 : 0;
    PMCDCSetDefaultBackgroundColor(8, nEnableBGColor, nBGColorA, nUserDefinedBGColor, nNonuniformBlackBG);
    long has = 0, req = 0, W0 = 0, H0 = 0;
    CDCSLOG(CDCS_LOG_CALL, "PMCarrierSheet_2D");
    int r = PMCarrierSheet_2D(&cs, &set, &side, pSrcA, lWidth, lHeight, lBytesPerLine, 8, lBitsPerPixel / 8,
                              lSrcChannelSeq, lXResolution, lYResolution, pIRSrcA, lIRSrcBytesPerLine, &has, &badA,
                              nullptr, &req, nullptr, nullptr, &W0, &H0);
    if (r <= 0) {
      m2s::MapResult(r, &msg, &status);
      break;
    }
    // Rear side.
    set = tmpl;
    set.lCDCMode |= (nDisableCropWithCornersT_R ? 0x100000 : 0) | (nDisableCropWithCornersB_R ? 0x200000 : 0);
    side.nIsRearSide = 1;
    side.lShadow_Top = lShadow_R_Top, side.lShadow_Left = lShadow_R_Left;
    side.lShadow_Right = lShadow_R_Right, side.lShadow_Bottom = lShadow_R_Bottom;
    side.lDetectSideRange = lDetectSideRange_R;
    PMCDCSetDefaultBackgroundColor(8, nEnableBGColor, nBGColorB, nUserDefinedBGColor, nNonuniformBlackBG);
    CDCSLOG(CDCS_LOG_CALL, "PMCarrierSheet_2D");
    r = PMCarrierSheet_2D(&cs, &set, &side, pSrcB, lWidth, lHeight, lBytesPerLine, 8, lBitsPerPixel / 8,
                          lSrcChannelSeq, lXResolution, lYResolution, pIRSrcB, lIRSrcBytesPerLine, &has, &badB,
                          nullptr, &req, nullptr, nullptr, &W0, &H0);
    if (r <= 0) {
      m2s::MapResult(r, &msg, &status);
      break;
    }
    if (r != 1) {
      status = r == 2 ? SS_NOTFOUND : SS_SUCCESS;
      failed = false;
      break;
    }
    if (!has) {
      failed = false;
      break;
    }
    if (W0 < 1 || H0 < 1) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! No output image.");
      msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
      break;
    }
    W = W0, H = H0;
    if (nDoFixedSizeCrop) {
      CDCSLOG(CDCS_LOG_IO, "In: FixedSizeCrop: nDoFixedSizeCrop=%d, plDstWidth[0]=%d, plDstHeight[0]=%d",
              nDoFixedSizeCrop, int(*plDstWidth), int(*plDstHeight));
      if (*plDstWidth < 1 || *plDstHeight < 1) {
        CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters. nDoFixedSizeCrop=%d, plDstWidth[0]=%d, plDstHeight[0]=%d",
                nDoFixedSizeCrop, int(*plDstWidth), int(*plDstHeight));
        msg = ERR_BADVALUE, status = SS_ILLEGALDATA;
        break;
      }
      W = *plDstWidth, H = *plDstHeight;
    }
    // Sizes the allocator can hold: rows and total within 32 bits.
    if (uint64_t(std::max(W, W0)) * dstBpp * uint64_t(std::max(H, H0)) > 0xFFFFFFF0ull) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", 0u);
      msg = ERR_LOWMEMORY, status = SS_LOWMEMORY;
      break;
    }
    const bool withIR = pIRDst && pIRSrcA && pIRSrcB && PMCheckHasCDCSMergeIRImage();
    if (m2s::PrepareTarget(pDst, W, H, W0, H0, dstBpp, &out) != 0 ||
        (withIR && m2s::PrepareTarget(pIRDst, W, H, W0, H0, 1, &irOut) != 0)) {
      msg = ERR_LOWMEMORY, status = SS_LOWMEMORY;
      break;
    }
    long fill[3] = {0, 0, 0}, noise = 0;
    uint8_t irFill = 255;
    // Colour sides into a gray output: the read-out composes RGB, turned to
    // gray here before the placement.
    const bool toGray = dstBpp == 1 && lBitsPerPixel != 8;
    if (toGray) {
      const uint64_t bytes = uint64_t(W0) * 3 * uint64_t(H0);
      gray = bytes <= 0xFFFFFFFFull ? static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, uint32_t(bytes), 0))
                                    : nullptr;
      if (!gray) {
        CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
        msg = ERR_LOWMEMORY, status = SS_LOWMEMORY;
        break;
      }
    }
    const long readSeq = toGray ? 1 : lDstChannelSeq;
    uint8_t *const readBuf = toGray ? gray : out.engine;
    const int64_t readStride = toGray ? int64_t(W0) * 3 : out.stride;
    CDCSLOG(CDCS_LOG_CALL, "PMReadCDCSMergeImage");
    r = PMReadCDCSMergeImage(readBuf, fill, readSeq, long(readStride), withIR ? irOut.engine : nullptr, &irFill,
                             long(irOut.stride), &noise, &W0, &H0);
    if (r <= 0) {
      m2s::MapResult(r, &msg, &status);
      break;
    }
    int64_t engineStride = out.stride;
    const uint8_t *engine = out.engine;
    if (toGray) {
      for (int64_t y = 0; y < H0; y++) {
        const uint8_t *srow = gray + y * readStride;
        uint8_t *drow = gray + y * W0;  // rows move forward: never ahead of what is read
        for (int64_t x = 0; x < W0; x++)
          drow[x] = uint8_t(kLumaBt601Float.Of(srow[3 * x], srow[3 * x + 1], srow[3 * x + 2]) + 0.5);
      }
      engine = gray, engineStride = W0;
      fill[0] = long(kLumaBt601Float.Of(fill[0], fill[1], fill[2]) + 0.5);
    }
    if (!nDoFixedSizeCrop) W = W0, H = H0;
    D = W * dstBpp;
    irW = withIR ? W : 0;
    const m2s::Placement p{*pDst,      W,      H,          D,          engine,
                           W0,         H0,     engineStride, dstBpp,   lDstChannelSeq,
                           fill,       noise != 0, withIR ? *pIRDst : nullptr, irW,
                           withIR ? irOut.engine : nullptr, irOut.stride, irFill};
    const int pr = m2s::Place(p);
    if (pr != 0) {
      msg = pr, status = pr == ERR_LOWMEMORY ? SS_LOWMEMORY : SS_FAIL;
      break;
    }
    msg = ERR_SUCCESS, status = r == 2 ? SS_NOTFOUND : SS_SUCCESS;
    failed = false;
  } while (false);

  if (gray) FreeMemoryInternal(gray);
  if (pDst) m2s::ReleaseTarget(pDst, &out, failed, "pDst");
  if (pIRDst) m2s::ReleaseTarget(pIRDst, &irOut, failed, "pIRDst");
  if (failed || !out.engine) W = H = D = irW = 0;
  if (plDstWidth) *plDstWidth = W;
  if (plDstHeight) *plDstHeight = H;
  if (plDstBytesPerLine) *plDstBytesPerLine = D;
  if (plIRDstBytesPerLine) *plIRDstBytesPerLine = irW;
  if (plBadPixelsCountA) *plBadPixelsCountA = badA.lBadPixelsCount;
  if (plBadPixelsCountB) *plBadPixelsCountB = badB.lBadPixelsCount;
  CDCSLOG(CDCS_LOG_IO, "Out: *plDstWidth=%d", int(W));
  CDCSLOG(CDCS_LOG_IO, "Out: *plDstHeight=%d", int(H));
  CDCSLOG(CDCS_LOG_IO, "Out: *plDstBytesPerLine=%d", int(D));
  if (plStatus) *plStatus = status;
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

long m2sMergeTwoSides(M2S_MERGE_ARGS(const uint8_t *)) {
  if (const auto d = m2sMergeTwoSidesDouble().get())
    return d(wVID, wPID, pSrcA, pSrcB, pDst, nAdaptiveMode, nIsFirstScan, nDoCrop, nDoCropReferFront,
             nDoCropWithinImage, nDisableCropWithCornersT_F, nDisableCropWithCornersB_F, nDisableCropWithCornersT_R,
             nDisableCropWithCornersB_R, nDoDeskew, nDoDeskewReferFront, nCheckCarrierSheet, nIsA5Sheet,
             nDoVerticalMerge, nDisableSideRecognize, nDoSideInvert, nIsNotTopAlignedDoc, nDoSwitchBackground,
             nDoSetPaddedColor, nDoFillBadPixels, nDoErodeDarkBorder, nDoDetectDocType, nIsPageMode, nDoUseIREdgeOnly,
             nIsDummyImage, nEnableBGColor, nBGColorA, nBGColorB, nUserDefinedBGColor, nNonuniformBlackBG, nDoUseBgLum,
             nDoDetectBGOnBottomOnly, nKeepShadow, nFrontRotateAngle, nRearRotateAngle, nFrontVerticalNoFlip,
             nGetRotateAngle, nRotateAngle, lShadow_F_Top, lShadow_F_Bottom, lShadow_F_Left, lShadow_F_Right,
             lShadow_R_Top, lShadow_R_Bottom, lShadow_R_Left, lShadow_R_Right, lDetectSideRange_F, lDetectSideRange_R,
             lBitsPerPixel, lSrcChannelSeq, lDstChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution,
             pIRSrcA, pIRSrcB, pIRDst, lIRSrcBytesPerLine, plIRDstBytesPerLine, lResolutionUnit, lExtraCrop_Top,
             lExtraCrop_Bottom, lExtraCrop_Left, lExtraCrop_Right, lExtraCropCompensationDocMax, lExtraCropCompensation,
             lEdgeFill_Top, lEdgeFill_Bottom, lEdgeFill_Left, lEdgeFill_Right, byFillR, byFillG, byFillB,
             nDoFixedSizeCrop, plBadPixelsCountA, plBadPixelsCountB, plDstWidth, plDstHeight, plDstBytesPerLine,
             plStatus);
  CDCSLOG(CDCS_LOG_IO, "In");
  long status = SS_SUCCESS, msg;
  uint8_t **rowsA = nullptr, **rowsB = nullptr;
  if (!pSrcA || !pSrcB || lBytesPerLine < 1 || lHeight < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    msg = ERR_BADVALUE, status = SS_BADVALUE;
  } else {
    const uint64_t size = uint64_t(lHeight) * sizeof(uint8_t *);
    if (size <= 0xFFFFFFFFull) {
      rowsA = static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0));
      rowsB = static_cast<uint8_t **>(AllocateMemoryInternal(nullptr, uint32_t(size), 0));
    }
    if (!rowsA || !rowsB) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
      msg = ERR_LOWMEMORY, status = SS_LOWMEMORY;
    } else {
      for (long i = 0; i < lHeight; i++) {
        rowsA[i] = const_cast<uint8_t *>(pSrcA) + size_t(i) * size_t(lBytesPerLine);
        rowsB[i] = const_cast<uint8_t *>(pSrcB) + size_t(i) * size_t(lBytesPerLine);
      }
      msg = m2sMergeTwoSides_2D(
          wVID, wPID, rowsA, rowsB, pDst, nAdaptiveMode, nIsFirstScan, nDoCrop, nDoCropReferFront,
          nDoCropWithinImage, nDisableCropWithCornersT_F, nDisableCropWithCornersB_F, nDisableCropWithCornersT_R,
          nDisableCropWithCornersB_R, nDoDeskew, nDoDeskewReferFront, nCheckCarrierSheet, nIsA5Sheet,
          nDoVerticalMerge, nDisableSideRecognize, nDoSideInvert, nIsNotTopAlignedDoc, nDoSwitchBackground,
          nDoSetPaddedColor, nDoFillBadPixels, nDoErodeDarkBorder, nDoDetectDocType, nIsPageMode, nDoUseIREdgeOnly,
          nIsDummyImage, nEnableBGColor, nBGColorA, nBGColorB, nUserDefinedBGColor, nNonuniformBlackBG, nDoUseBgLum,
          nDoDetectBGOnBottomOnly, nKeepShadow, nFrontRotateAngle, nRearRotateAngle, nFrontVerticalNoFlip,
          nGetRotateAngle, nRotateAngle, lShadow_F_Top, lShadow_F_Bottom, lShadow_F_Left, lShadow_F_Right,
          lShadow_R_Top, lShadow_R_Bottom, lShadow_R_Left, lShadow_R_Right, lDetectSideRange_F, lDetectSideRange_R,
          lBitsPerPixel, lSrcChannelSeq, lDstChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution,
          pIRSrcA, pIRSrcB, pIRDst, lIRSrcBytesPerLine, plIRDstBytesPerLine, lResolutionUnit, lExtraCrop_Top,
          lExtraCrop_Bottom, lExtraCrop_Left, lExtraCrop_Right, lExtraCropCompensationDocMax, lExtraCropCompensation,
          lEdgeFill_Top, lEdgeFill_Bottom, lEdgeFill_Left, lEdgeFill_Right, byFillR, byFillG, byFillB,
          nDoFixedSizeCrop, plBadPixelsCountA, plBadPixelsCountB, plDstWidth, plDstHeight, plDstBytesPerLine,
          &status);
    }
  }
  if (rowsA) FreeMemoryInternal(rowsA);
  if (rowsB) FreeMemoryInternal(rowsB);
  if (plStatus) {
    *plStatus = status;
    CDCSLOG(CDCS_LOG_IO, "Out: *plStatus=%d", int(status));
  }
  CDCSLOG(CDCS_LOG_IO, "MSGOut: %d", int(msg));
  return msg;
}

}  // extern "C"
