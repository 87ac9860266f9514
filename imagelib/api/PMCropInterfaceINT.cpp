// Feed and read of the continuous crop: NIDATA, the settings record and the
// page counter turned into the crop engine's (or the carrier-sheet road's)
// argument lists, the side's pending mark, the codes and the resets.
#include <climits>
#include <cmath>
#include <cstring>

#include "api/PMCropInterface.h"
#include "api/PMExportFrame.h"
#include "core/PMPageCheck.h"
#include "carriersheet/M2SCarrierSheetArgs.h"
#include "cdc/CDC.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"

#define CROP_LOG(fmt, ...) \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, __func__, ##__VA_ARGS__)

int PMHexField(const char *text, int from) {
  int v = 0;
  for (int i = from; i < from + 4 && text[i]; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9')
      v = v * 16 + (c - '0');
    else if (c >= 'A' && c <= 'F')
      v = v * 16 + (c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      v = v * 16 + (c - 'a' + 10);
  }
  return v;
}

namespace {

// value × 300 / res, half up (edge fill) or half away from zero (extra crop).
long toUnitsHalfUp(long value, long res) {
  return res == 0 ? 0 : static_cast<long>(std::floor(static_cast<double>(value) * 300.0 / res + 0.5));
}
long toUnitsAwayFromZero(long value, long res) {
  return res == 0 ? 0 : std::lround(static_cast<double>(value) * 300.0 / res);
}

// Extent the buffer check reads, as the frame's other exports compute it.
int regionCount(const NIINIMAGE &in) {
  const uint64_t bytes = PMRegionByteCount(in);
  return bytes <= INT_MAX ? static_cast<int>(bytes) : 0;
}

void dumpSource(const void *src, uint64_t lines, const NIDATA *ni, const char *suffix) {
  const NIINIMAGE &in = ni->InImage;
  char name[64];
  if (PMDumpName(name, sizeof name, "CDC", in.CurPages, suffix))
    PMDumpImage(src, static_cast<uint64_t>(in.x) + in.Pixel, lines, PMStride(in), in.ScanMode & NI_MODE_MASK, ni,
                name);
}

// Side of a page from ScanType (and the counter for duplex); -1: not sheet-fed.
int sideOf(int scanType, long pageNumber) {
  switch (scanType) {
    case 1: return 0;
    case 3: return 1;
    case 2: return (pageNumber % 2) ? 0 : 1;
    default: return -1;
  }
}

struct FixedSize {
  bool on = false;
};

FixedSize fixedSizeMode(const NIDATA *ni) { return FixedSize{PMFixedSizeRequested(*ni)}; }

}  // namespace

// The engine sizes pixels by the mode and steps rows by the stride it is
// given: a depth or sample count that says otherwise would make an output
// larger than the caller's page, a short row would be read past its end.
bool PMCropPageFits(const NIINIMAGE &in, long *status) {
  const PMPageRule rule{PM_PAGE_ANY_COLOUR, 0, 0};
  const PMPageFault fault = PMCheckStridedPage(in, rule, true);
  if (fault == PMPageFault::None || fault == PMPageFault::Empty) return true;
  *status = fault == PMPageFault::Mode ? SS_BADMODE : PMPageFaultStatus(fault);
  PMLogPageRefusal(__func__, in, rule, fault);
  return false;
}

bool PMFixedSizeRequested(const NIDATA &ni) {
  if (!(ni.OutImage.AutoCrop & 0x04)) return false;
  if (ni.OutImage.ImageWidth != 0 && ni.OutImage.ImageHeight != 0) return true;
  CROP_LOG("Warning!!Wrong parameter settings. pNi->OutImage.ImageWidth=%d, pNi->OutImage.ImageHeight=%d\n",
           static_cast<int>(ni.OutImage.ImageWidth), static_cast<int>(ni.OutImage.ImageHeight));
  CROP_LOG("Warning!!Disable fix size cropping mode.\n");
  return false;
}

PMEdgeModes PMEdgeModesOf(uint8_t edgeCleanup, const PMCropSettings &s) {
  PMEdgeModes e{1, 0, 0};
  if (edgeCleanup & 0x02) {
    if (edgeCleanup & 0x01) {
      CROP_LOG("Warning!! Don't support EDGE_AUTOMODE + EDGE_FIXMODE mode at the same time. Disable "
               "EDGE_AUTOMODE.\n");
    } else {
      e.setPadded = 2;
      if (edgeCleanup & 0x80) {
        e.erodeDark = 5;
      } else {
        e.erodeDark = 1;
        if (s.enableAutoTear) {
          CROP_LOG("Enable EDGE_AUTOTEARMODE by INI settings.\n");
          e.erodeDark = 5;
        }
      }
    }
  }
  e.detectDocType = (edgeCleanup & 0x04) ? ((edgeCleanup & 0x08) ? 3 : 1) : 0;
  if (s.detectIDCardBorder) e.detectDocType = 3;
  if (s.supportCropIDCardBorder && e.detectDocType == 3) e.detectDocType = 1;
  return e;
}

PMMargins PMMarginsOf(const NIDATA &ni, const PMCropSettings &s) {
  const NIINIMAGE &in = ni.InImage;
  const NIOUTIMAGE &out = ni.OutImage;
  PMMargins g;
  if (out.Edge.Top || out.Edge.Bottom || out.Edge.Left || out.Edge.Right) {
    g.edgeT = toUnitsHalfUp(out.Edge.Top, in.YRes);
    g.edgeB = toUnitsHalfUp(out.Edge.Bottom, in.YRes);
    g.edgeL = toUnitsHalfUp(out.Edge.Left, in.XRes);
    g.edgeR = toUnitsHalfUp(out.Edge.Right, in.XRes);
  } else {
    g.edgeT = s.edgeFill[0], g.edgeL = s.edgeFill[1], g.edgeR = s.edgeFill[2], g.edgeB = s.edgeFill[3];
  }
  g.extraT = s.extraTop + toUnitsAwayFromZero(out.AdjCrop.Top, in.YRes);
  g.extraB = s.extraBottom + toUnitsAwayFromZero(out.AdjCrop.Bottom, in.YRes);
  g.extraL = s.extraLeft + toUnitsAwayFromZero(out.AdjCrop.Left, in.XRes);
  g.extraR = s.extraRight + toUnitsAwayFromZero(out.AdjCrop.Right, in.XRes);
  return g;
}

namespace {

void resetAll() {
  CROP_LOG("Reset.\n");
  cdcResetCDC();
  m2sResetM2S();
}

}  // namespace

long INT_DeskewCropCont(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus,
                        long *plSrcRequestLines, bool wholePage) {
  return INT_DeskewCropContMode(pSrc, pDes, pNi, pDocInfo, pStatus, plSrcRequestLines, wholePage, false);
}

long INT_DeskewCropContMode(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus,
                            long *plSrcRequestLines, bool wholePage, bool switchBackground) {
  CROP_LOG("In\n");
  PMEngineHold hold(__func__);  // released on every way out, an exception's too
  if (wholePage) {
    cdcSetPageMode(1);
    cdcSetSwitchBgMode(switchBackground ? 1 : 0);
  }
  long msg = 0, status = 0;
  float angle = 0;
  long badPixels = 0, requestLines = 0, dstW = 0, dstH = 0;
  bool passedChecks = false;
  do {
    if (pNi) {
      msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrc), 1, regionCount(pNi->InImage), &status);
      if (msg < 0) break;
    }
    CROP_LOG("In: pSrc=%p, pDes=%p, pNi=%p, pDocInfo=%p, plSrcRequestLines=%p\n", pSrc, static_cast<void *>(pDes),
             static_cast<void *>(pNi), static_cast<void *>(pDocInfo), static_cast<void *>(plSrcRequestLines));
    if (!pNi || !plSrcRequestLines) {
      status = SS_BADVALUE;
      CROP_LOG("Error!!Bad value: pNi=%p, plSrcRequestLines=%p\n", static_cast<void *>(pNi),
               static_cast<void *>(plSrcRequestLines));
      msg = ERR_BADVALUE;
      break;
    }
    passedChecks = true;
    const NIINIMAGE &in = pNi->InImage;
    const NIOUTIMAGE &out = pNi->OutImage;
    CROP_LOG("In: pNi->InImage.ScanType=%d, pNi->InImage.ScanMode=%d\n", in.ScanType, in.ScanMode);
    CROP_LOG("In: pNi->InImage.CurPages=%d, pNi->InImage.BackgroundColor=%d\n", in.CurPages, in.BackgroundColor);
    CROP_LOG("In: pNi->InImage.x=%d, pNi->InImage.y=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d\n", in.x, in.y,
             static_cast<int>(in.Pixel), static_cast<int>(in.Line));
    CROP_LOG("In: pNi->InImage.BitsPerPixel=%d, pNi->InImage.BytesPerLine=%d, pNi->InImage.XRes=%d, "
             "pNi->InImage.YRes=%d\n",
             in.BitsPerPixel, static_cast<int>(in.BytesPerLine), in.XRes, in.YRes);
    CROP_LOG("In: pNi->OutImage.OutMode=%d\n", out.OutMode);
    CROP_LOG("In: pNi->OutImage.AutoCrop=0x%X, pNi->OutImage.Rotate=%d\n", out.AutoCrop, out.Rotate);
    CROP_LOG("In: pNi->OutImage.Merge2Side=0x%X, pNi->OutImage.EdgeCleanup=0x%X\n", out.Merge2Side,
             out.EdgeCleanup);

    PMCropState &st = PMCropInterfaceState();
    st.imageNum = in.CurPages < 2 ? 1 : st.imageNum + 1;
    CROP_LOG("nImageNum=%d\n", static_cast<int>(st.imageNum));

    if (!pSrc && !pDes) {
      CROP_LOG("Reset.\n");
      cdcResetCDC();
      m2sResetM2S();
      cdcClearImagePending(0);
      cdcClearImagePending(1);
      msg = 0, status = 0;
      requestLines = *plSrcRequestLines;  // not written
      break;
    }
    if (!pSrc) {
      status = SS_ILLEGALINPUTBUFFER;
      CROP_LOG("Error!!Illegal input buffer: pSrc=%p\n", pSrc);
      msg = ERR_ILLEGALINPUTBUFFER;
      break;
    }
    const int mode = in.ScanMode & NI_MODE_MASK;
    if (mode < NI_MODE_GRAY) {
      status = SS_BADMODE;
      CROP_LOG("Error!!Bad value: pNi->InImage.ScanMode=%d\n", in.ScanMode);
      msg = ERR_BADVALUE;
      break;
    }
    if (!PMCropPageFits(in, &status)) {
      msg = ERR_BADVALUE;
      break;
    }
    // Dumped only once the record is known to describe the caller's buffer.
    dumpSource(pSrc, static_cast<uint64_t>(in.y) + in.Line, pNi, "_pSrc.tif");
    if (!st.sheetTypeGiven) {
      // The stored device value answers 0 on this platform.
      m2sSetCarrierSheetType(1, 0);
      st.sheetTypeGiven = true;
    }
    const long srcSeq = PMChannelSeqOfMode(mode);
    char model[sizeof pNi->Model + 1];
    std::memcpy(model, pNi->Model, sizeof pNi->Model);
    model[sizeof pNi->Model] = 0;
    const uint16_t wVID = static_cast<uint16_t>(PMHexField(model, 4));
    const uint16_t wPID = static_cast<uint16_t>(PMHexField(model, 0));

    const int enableBG = (in.BackgroundColor < 64 || in.BackgroundColor > 239) ? 1 : 0;
    const int bgColor = enableBG ? in.BackgroundColor : 0;

    const int doCropping = out.AutoCrop & 0x01;
    int referFront = ((out.AutoCrop & 0x01) && !(out.AutoCrop & 0x40)) ? 1 : 0;
    const int cropWithin = ((out.AutoCrop & 0x02) && out.Rotate == 0) ? 1 : 0;
    const FixedSize fixed = fixedSizeMode(pNi);

    int doDeskewing = 0;
    long orientation = 0;
    switch (out.Rotate) {
      case 1: doDeskewing = 1; break;
      case 2: doDeskewing = 1; break;
      case 3: doDeskewing = 1, orientation = 90; break;
      case 4: doDeskewing = 1, orientation = 270; break;
      case 5: doDeskewing = 1, orientation = 180; break;
      default: break;
    }
    if (out.Rotate == 2 || out.Rotate == 6) {
      const PMDetectAngleFunc detect = PMGetOrientationDetector();
      if (detect) {
        CROP_LOG("AO: DetectAngle In\n");
        long a = -1;
        const AODetectRequest req{static_cast<const uint8_t *>(pSrc),
                                  in.BitsPerPixel,
                                  in.Pixel,
                                  in.Line,
                                  in.BytesPerLine,
                                  in.XRes,
                                  1,
                                  out.AO.AOMode,
                                  out.AO.AreaLeft,
                                  out.AO.AreaTop,
                                  out.AO.AreaRight,
                                  out.AO.AreaBottom};
        const long r = detect(&req, &a, nullptr, nullptr);
        CROP_LOG("AO: DetectAngle Out\n");
        if (r >= 0 && a >= 0) orientation = -((a / 128) % 360);
      }
    }

    const int side = sideOf(in.ScanType, st.imageNum);
    if (side < 0) {
      status = SS_ILLEGALDATA;
      msg = ERR_NOTSUPPORT;
      break;
    }
    int isFirstDoc, isDuplex;
    if (in.ScanType == 2) {
      isFirstDoc = (st.imageNum == 1 || st.imageNum == 2) ? 1 : 0;
      isDuplex = 1;
    } else {
      isFirstDoc = st.imageNum == 1 ? 1 : 0;
      isDuplex = 0;
      referFront = 0;
    }
    const int deskewReferFront = referFront && doDeskewing;

    PMCropSettings &s = st.settings;
    if (!st.settingsRead) {
      s.fillBadPixels = out.BadPixelRemoval & 0x01;
      s.badAdaptive[side] = (out.BadPixelRemoval & 0x02) ? 1 : 0;
      char device[sizeof pNi->Model + 1];
      PMModelText(pNi, device, sizeof device);
      PMCropReadSettings(s, device);
      st.settingsRead = true;
    }

    // Two-side inputs of the carrier-sheet road.
    const bool plain = (out.AutoCrop & 0x10) != 0;
    int mergeMode = 0, verticalMerge = 0, disableSideRecognize = 0, sideInvert = 0;
    int frontRotate = 0, rearRotate = 0, frontVerticalNoFlip = 0;
    if (isDuplex && !plain) {
      const uint8_t ms = out.Merge2Side;
      mergeMode = ms & 0x01;
      verticalMerge = (ms & 0x80) ? 1 : 0;
      if ((ms & 0x01) && (ms & 0x08)) {
        disableSideRecognize = 1;
        sideInvert = (ms & 0x10) ? 1 : 0;
      }
      if (ms & 0x20) (side == 0 ? frontRotate : rearRotate) = static_cast<int>(orientation);
      if (verticalMerge) frontVerticalNoFlip = (ms & 0x20) ? 1 : ((ms & 0x40) ? 1 : 0);
    }
    const bool mergeFront = isDuplex && !plain && mergeMode && side == 0;

    uint8_t fillR, fillG, fillB;
    if (in.BitsPerPixel == 8) {
      fillR = fillG = fillB = out.Gray.BackgroundColor;
    } else {
      fillR = out.Color.BackgroundColorR, fillG = out.Color.BackgroundColorG, fillB = out.Color.BackgroundColorB;
    }

    const PMEdgeModes edge = PMEdgeModesOf(out.EdgeCleanup, s);
    const int setPadded = edge.setPadded, erodeDark = edge.erodeDark, detectDocType = edge.detectDocType;
    const PMMargins g = PMMarginsOf(*pNi, s);
    const long edgeT = g.edgeT, edgeB = g.edgeB, edgeL = g.edgeL, edgeR = g.edgeR;
    const long extraT = g.extraT, extraB = g.extraB, extraL = g.extraL, extraR = g.extraR;
    const long *shadow = s.shadow[side];

    const uint64_t stride = PMStride(in);
    const uint8_t *src = static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in);

    if (isFirstDoc || s.resetSettings) {
      for (int k = 0; k < 2; ++k) {
        cdcAdjustBgSettings(k, s.bgSteps[0], s.bgSteps[1], s.bgSteps[2], s.bgSteps[3], s.bgSteps[4]);
        cdcSetBadPixelsSettings(k, s.badAdaptive[k], s.badRegionThr[k]);
      }
      cdcClearImagePending(side);
    }
    const int firstDoc = s.resetSettings ? 1 : isFirstDoc;
    const int userBG = s.userDefinedBGColor | (in.BackgroundType & 0x01);
    const int nonuniformBG = s.nonuniformBlackBG | ((in.BackgroundType & 0x02) ? 1 : 0);
    const int bottomOnly = s.detectBGOnBottomOnly | ((in.BackgroundType & 0x04) ? 1 : 0);
    const int notTopAligned = s.notTopAligned | ((out.AutoCrop & 0x80) ? 1 : 0);
    const int isA5Sheet = (out.AutoCrop & 0x08) ? 0 : 1;
    if (plain) {
      msg = cdcCropDeskewCont(wVID, wPID, src, side, 1, s.adaptiveMode, firstDoc, doCropping, referFront, cropWithin,
                              s.disableCornersT[side], s.disableCornersB[side], doDeskewing, deskewReferFront,
                              s.keepShadow, s.switchBackground, setPadded, s.fillBadPixels, erodeDark, detectDocType,
                              s.pageMode, 1, s.isDummyImage, enableBG, bgColor, userBG, nonuniformBG,
                              s.useBackgroundLum, s.useBackgroundChr, bottomOnly, in.BitsPerPixel, srcSeq, in.Pixel,
                              in.Line, static_cast<long>(stride), in.XRes, in.YRes, nullptr, 0, 0, 300, extraT, extraB,
                              extraL, extraR, s.extraCompensationDocMax, s.extraCompensation, shadow[0], shadow[3],
                              shadow[1], shadow[2], edgeT, edgeB, edgeL, edgeR, s.detectSideRange[side], orientation,
                              fillR, fillG, fillB, &badPixels, &angle, &requestLines, &dstW, &dstH, &status);
    } else {
      M2SCarrierSheetArgs r;
      r.wVID = wVID, r.wPID = wPID, r.pSrc = src, r.nIsDuplex = isDuplex, r.nIsRearSide = side;
      r.nDoInternalSettings = 1, r.nAdaptiveMode = s.adaptiveMode, r.nIsFirstDoc = firstDoc, r.nDoCropping = doCropping;
      r.nDoCropReferFront = referFront, r.nDoCropWithinImage = cropWithin;
      r.nDisableCropWithCornersT = s.disableCornersT[side], r.nDisableCropWithCornersB = s.disableCornersB[side];
      r.nDoDeskewing = doDeskewing, r.nDoDeskewReferFront = deskewReferFront, r.nDoKeepShadow = s.keepShadow;
      r.nDoSwitchBackground = s.switchBackground, r.nDoSetPaddedColor = setPadded, r.nDoFillBadPixels = s.fillBadPixels;
      r.nDoErodeDarkBorder = erodeDark, r.nDoDetectDocType = detectDocType, r.nIsPageMode = s.pageMode;
      r.nDoUseIREdgeOnly = 1, r.nIsDummyImage = s.isDummyImage, r.nEnableBGColor = enableBG, r.nBGColor = bgColor;
      r.nUserDefinedBGColor = userBG, r.nNonuniformBlackBG = nonuniformBG, r.nDoUseBackgroundLum = s.useBackgroundLum;
      r.nDoUseBackgroundChr = s.useBackgroundChr, r.nDoDetectBGOnBottomOnly = bottomOnly, r.nIsA5Sheet = isA5Sheet;
      r.nIsMergeMode = mergeMode, r.nIsVerticalMerge = verticalMerge, r.nDisableSideRecognize = disableSideRecognize;
      r.nDoSideInvert = sideInvert, r.nIsNotTopAlignedDoc = notTopAligned, r.nFrontRotateAngle = frontRotate;
      r.nRearRotateAngle = rearRotate, r.nFrontVerticalNoFlip = frontVerticalNoFlip;
      r.lSrcBitsPerPixel = in.BitsPerPixel, r.lSrcChannelSeq = srcSeq, r.lSrcWidth = in.Pixel, r.lSrcHeight = in.Line;
      r.lSrcBytesPerLine = static_cast<long>(stride), r.lXResolution = in.XRes, r.lYResolution = in.YRes;
      r.lExtraCrop_Top = extraT, r.lExtraCrop_Bottom = extraB, r.lExtraCrop_Left = extraL, r.lExtraCrop_Right = extraR;
      r.lExtraCropCompensationDocMax = s.extraCompensationDocMax, r.lExtraCropCompensation = s.extraCompensation;
      r.lShadow_Top = shadow[0], r.lShadow_Bottom = shadow[3], r.lShadow_Left = shadow[1], r.lShadow_Right = shadow[2];
      r.lEdgeFill_Top = edgeT, r.lEdgeFill_Bottom = edgeB, r.lEdgeFill_Left = edgeL, r.lEdgeFill_Right = edgeR;
      r.lDetectSideRange = s.detectSideRange[side], r.lOrientationAngle = orientation, r.byFillR = fillR;
      r.byFillG = fillG, r.byFillB = fillB, r.plBadPixelsCount = &badPixels, r.pfSkewedAngle = &angle;
      r.plSrcRequestLines = &requestLines, r.plDstWidth = &dstW, r.plDstHeight = &dstH, r.plStatus = &status;
      msg = m2sCarrierSheet(&r);
    }
    if (msg < 0 || s.resetSettings)
      cdcClearImagePending(side);
    else
      cdcSetImagePending(side);

    if (pDocInfo) {
      pDocInfo->fSkewedAngle = -angle;
      pDocInfo->wBadPixelsCount = static_cast<uint16_t>(badPixels <= 0 ? 0 : (badPixels > 0xFFFF ? 0xFFFF : badPixels));
    }
    *plSrcRequestLines = requestLines;
    if (msg >= 0) {
      if (fixed.on) {
        CROP_LOG("Out: Fixed Size Cropping mode.\n");
      } else {
        pNi->OutImage.ImageWidth = static_cast<uint32_t>(dstW < 0 ? 0 : dstW);
        pNi->OutImage.ImageHeight = static_cast<uint32_t>(dstH < 0 ? 0 : dstH);
      }
      if (mergeFront && m2sIsCarrierSheet()) {
        status = SS_BLANKPAGE;
        pNi->OutImage.ImageWidth = pNi->OutImage.ImageHeight = 0;
      }
    }
  } while (false);
  if (passedChecks)
    CROP_LOG("Out: pfSkewedAngle=%f, plSrcRequestLines=%d, OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n",
             static_cast<double>(angle), static_cast<int>(requestLines), static_cast<int>(pNi->OutImage.ImageWidth),
             static_cast<int>(pNi->OutImage.ImageHeight));
  if (pStatus) *pStatus = status;
  if (msg < 0) resetAll();
  CROP_LOG("Out: msg=%d, status=%d\n", static_cast<int>(msg), static_cast<int>(status));
  return msg;
}

long INT_GetDeskewCropContImage(void *pSrc, void **pDes, NIDATA *pNi, void *pSrcRequest, long *pStatus,
                                long lSrcRequestLines, bool wholePage) {
  return INT_GetDeskewCropContImageMode(pSrc, pDes, pNi, pSrcRequest, pStatus, lSrcRequestLines, wholePage, false);
}

long INT_GetDeskewCropContImageMode(void *pSrc, void **pDes, NIDATA *pNi, void *pSrcRequest, long *pStatus,
                                    long lSrcRequestLines, bool wholePage, bool switchBackground) {
  CROP_LOG("In\n");
  PMEngineHold hold(__func__);  // released on every way out, an exception's too
  if (wholePage) {
    cdcSetPageMode(1);
    cdcSetSwitchBgMode(switchBackground ? 1 : 0);
  }
  long msg = 0, status = 0;
  do {
    if (!pNi) {
      CROP_LOG("In: pSrc=%p, pDes=%p, pNi=%p, pSrcRequest=%p, lSrcRequestLines=%d\n", pSrc,
               static_cast<void *>(pDes), static_cast<void *>(pNi), pSrcRequest, static_cast<int>(lSrcRequestLines));
      status = SS_BADVALUE;
      CROP_LOG("Error!!Bad value: pNi=%p\n", static_cast<void *>(pNi));
      msg = ERR_BADVALUE;
      break;
    }
    NIINIMAGE &in = pNi->InImage;
    NIOUTIMAGE &out = pNi->OutImage;
    msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrc), 1, regionCount(in), &status);
    if (msg < 0) break;
    const long requestLines = (pSrcRequest && lSrcRequestLines > 0) ? lSrcRequestLines : 0;
    const uint64_t rowBytes = ((static_cast<uint64_t>(in.x) + in.Pixel) * in.BitsPerPixel + 7) / 8;
    if (lSrcRequestLines >= 1) {
      const uint64_t bytes = (static_cast<uint64_t>(lSrcRequestLines) - 1) * in.BytesPerLine + rowBytes;
      msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrcRequest), 1,
                                 bytes <= INT_MAX ? static_cast<int>(bytes) : 0, &status);
      if (msg < 0) break;
    }
    CROP_LOG("In: pSrc=%p, pDes=%p, pNi=%p, pSrcRequest=%p, lSrcRequestLines=%d\n", pSrc, static_cast<void *>(pDes),
             static_cast<void *>(pNi), pSrcRequest, static_cast<int>(lSrcRequestLines));
    CROP_LOG("In: pNi->InImage.ScanType=%d, pNi->InImage.ScanMode=%d\n", in.ScanType, in.ScanMode);
    CROP_LOG("In: pNi->InImage.CurPages=%d\n", in.CurPages);
    CROP_LOG("In: pNi->InImage.x=%d, pNi->InImage.Pixel=%d, lSrcRequestLines=%d\n", in.x, static_cast<int>(in.Pixel),
             static_cast<int>(lSrcRequestLines));
    if (!pDes || !pSrc) {
      status = SS_ILLEGALINPUTBUFFER;
      CROP_LOG("Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", pSrc, static_cast<void *>(pDes));
      msg = ERR_ILLEGALINPUTBUFFER;
      break;
    }
    const int mode = in.ScanMode & NI_MODE_MASK;
    if (mode < NI_MODE_GRAY) {
      status = SS_BADMODE;
      CROP_LOG("Error!!Bad value: pNi->InImage.ScanMode=0x%d\n", mode);
      msg = ERR_BADVALUE;
      break;
    }
    if (!PMCropPageFits(in, &status)) {
      msg = ERR_BADVALUE;
      break;
    }
    if (pSrcRequest) dumpSource(pSrcRequest, static_cast<uint64_t>(requestLines), pNi, "_pSrcRequest.tif");
    if (out.OutMode == 0) out.OutMode = static_cast<uint16_t>(mode);
    const long srcSeq = PMChannelSeqOfMode(mode);
    long dstSeq = srcSeq, dstBits = in.BitsPerPixel;
    if (in.BitsPerPixel != 8) {
      switch (out.OutMode & NI_MODE_MASK) {
        case NI_MODE_RGB: dstSeq = CS_RGB, dstBits = 24; break;
        case NI_MODE_RGBA: dstSeq = CS_RGBA, dstBits = 32; break;
        case NI_MODE_ARGB: dstSeq = CS_ARGB, dstBits = 32; break;
        default: break;
      }
    }
    const int side = sideOf(in.ScanType, in.CurPages);
    if (side < 0) {
      status = SS_ILLEGALDATA;
      msg = ERR_NOTSUPPORT;
      break;
    }
    const bool plain = (out.AutoCrop & 0x10) != 0;
    const bool duplexCS = in.ScanType == 2 && !plain;
    const bool merged = duplexCS && (out.Merge2Side & 0x01) && m2sIsCarrierSheet();
    const FixedSize fixed = fixedSizeMode(pNi);
    const uint8_t *src = static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in);
    const uint8_t *req =
        requestLines ? static_cast<const uint8_t *>(pSrcRequest) + (static_cast<uint64_t>(in.x) * in.BitsPerPixel + 7) / 8
                     : nullptr;
    long w = out.ImageWidth, h = out.ImageHeight, docType = 0;
    uint8_t **des = reinterpret_cast<uint8_t **>(pDes);
    if (plain) {
      // A read pairs with the last feed of its own side.
      long fedW = 0, fedH = 0;
      cdcGetDstSize(&fedW, &fedH);
      if (fedW > 0 && fedH > 0 && cdcGetDstSide() != side) {
        CROP_LOG("Error!! Wrong calling procedure.\n");
        status = SS_ILLEGALDATA;
        msg = ERR_BADVALUE;
      } else {
        msg = cdcReadImage(src, req, des, in.BitsPerPixel, srcSeq, dstSeq, in.Pixel, in.Line, requestLines,
                           static_cast<long>(PMStride(in)), in.XRes, in.YRes, nullptr, nullptr, nullptr, 0,
                           fixed.on ? 1 : 0, &docType, &w, &h, &status);
      }
    } else if (merged && side == 0) {
      status = SS_BLANKPAGE;
      if (!fixed.on) w = h = 0;
    } else if (merged) {
      msg = m2sCSReadMergedImage(des, dstBits, dstSeq, nullptr, fixed.on ? 1 : 0, &w, &h, &status);
    } else {
      msg = m2sCSReadImage(src, req, des, in.BitsPerPixel, srcSeq, dstSeq, in.Pixel, in.Line, requestLines,
                           static_cast<long>(PMStride(in)), in.XRes, in.YRes, nullptr, nullptr, nullptr, 0,
                           fixed.on ? 1 : 0, &docType, &w, &h, &status);
    }
    // Fed and read: the side takes its next page.
    cdcClearImagePending(side);
    if (msg >= 0) {
      out.ImageWidth = static_cast<uint32_t>(w < 0 ? 0 : w);
      out.ImageHeight = static_cast<uint32_t>(h < 0 ? 0 : h);
      if (docType == 1) status = SS_TAIWANIDCARDFRONT;
      if (docType == 2) status = SS_TAIWANIDCARDREAR;
    }
    CROP_LOG("Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n", static_cast<int>(out.ImageWidth),
             static_cast<int>(out.ImageHeight));
    CROP_LOG("Out: *pDes=%p\n", *pDes);
    if (msg >= 0 && *pDes && out.ImageWidth && out.ImageHeight) {
      char name[64];
      const int outMode = dstBits == 8 ? NI_MODE_GRAY : (dstBits == 24 ? NI_MODE_RGB : 0);
      if (PMDumpName(name, sizeof name, "CDC", in.CurPages, "_pDes.tif"))
        PMDumpImage(*pDes, out.ImageWidth, out.ImageHeight, (static_cast<uint64_t>(out.ImageWidth) * dstBits + 7) / 8,
                    outMode, pNi, name);
    }
  } while (false);
  if (pStatus) *pStatus = status;
  if (msg < 0) resetAll();
  CROP_LOG("Out: msg=%d, status=%d\n", static_cast<int>(msg), static_cast<int>(status));
  return msg;
}
