// Carrier-sheet feed of one side: the engine finds the sleeve, the recognisers
// name it, the crop inside it finds the document; in merge mode the cropped
// side is stored until the other one arrives.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "carriersheet/CDCSCrop.h"
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "cdc/CDCCarrierSheet.h"
#include "core/PMDebugImage.h"
#include "core/PMLuma.h"

namespace {

uint8_t GrayOf(int r, int g, int b) {
  const double v = kLumaBt601Float.Of(r, g, b) + 0.5;
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : int(v));
}

// Stores the whole source as the side's record.
int StoreWhole(CDCSImage *img, const CDCSInfo &info, uint8_t *const *pSrc, int nChannels, long w, long h, long bpl,
               const uint8_t *pIR, long irBpl) {
  CDCSLOG(CDCS_LOG_CALL, "cdcsSetCSImage_2D");
  const int r = cdcsSetCSImage_2D(img, pSrc, nChannels, int(w), int(h), int(bpl), pIR, int(irBpl));
  if (r < 1) return r;
  if (nChannels == 1) {
    img->nPadR = img->nPadG = img->nPadB = GrayOf(info.byFillR, info.byFillG, info.byFillB);
  } else {
    img->nPadR = info.byFillR, img->nPadG = info.byFillG, img->nPadB = info.byFillB;
  }
  img->nDoPadDocBGColor = 0;
  img->byIRPadVal = 255;
  return r;
}

}  // namespace

extern "C" {

int cdcsQuarterTurn(long lAngle) {
  long a = lAngle % 360;
  if (a < 0) a += 360;
  if (a < 45) return 0;
  if (a < 135) return 90;
  if (a < 225) return 180;
  if (a < 315) return 270;
  return 0;
}

int PMCarrierSheet_2D(const CDCSSettings *pCS, const CDCFeedSettings *pSet, const CDCSideSettings *pSide,
                      uint8_t *const *pSrc, long lWidth, long lHeight, long lBytesPerLine, long lDepth,
                      long nChannels, long lChannelSeq, long lXResolution, long lYResolution, const uint8_t *pIRImage,
                      long lIRBytesPerLine, long *plHasOutput, CDCBadPixelInfo *pBadPixels, float *pfSkewedAngle,
                      long *plSrcRequestLines, long *plOriginX, long *plOriginY, long *plDstWidth,
                      long *plDstHeight) {
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  CDCSSelectGuard guard;
  CDCSState &st = cdcsState();
  CDCSInfo &info = st.info;
  if (pBadPixels && pBadPixels->lInitialized != 1) {
    std::memset(pBadPixels, 0, sizeof(*pBadPixels));
    pBadPixels->lInitialized = 1;
  }
  if (pfSkewedAngle) *pfSkewedAngle = 0;
  info.nNoCrop = 0;
  const auto zeroOut = [&]() {
    for (long *p : {plHasOutput, plSrcRequestLines, plOriginX, plOriginY, plDstWidth, plDstHeight})
      if (p) *p = 0;
  };
  const int rear = pSide && pSide->nIsRearSide ? 1 : 0;
  const auto fail = [&](const char *msg, int code) {
    CDCSLOG(CDCS_LOG_ERROR, "%s", msg);
    zeroOut();
    cdcSetCSTerminateState(rear);
    CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", code);
    return code;
  };
  if (!pSet || !pCS || !plDstWidth || !pSide || !plDstHeight)
    return fail("Error!! Wrong parameters - Bad CDCInfo or bad output.", CDCS_ERR_PARAM);
  if (lWidth < 1 || lHeight < 1 || lBytesPerLine < 1 || !pSrc)
    return fail("Error!! Wrong parameters - Bad srcImage.", CDCS_ERR_PARAM);
  if ((lIRBytesPerLine > 0 && !pIRImage) || (pIRImage && lIRBytesPerLine < 1))
    return fail("Error!! Wrong parameters - Bad pIRImage.", CDCS_ERR_PARAM);
  // A line must hold its pixels, or the engine reads past the caller's rows.
  if (lDepth != 8 || (nChannels != 1 && nChannels != 3 && nChannels != 4) || lChannelSeq < 0 || lChannelSeq > 5 ||
      int64_t(nChannels) * lWidth > lBytesPerLine || (pIRImage && lIRBytesPerLine < lWidth))
    return fail("Error!! Wrong parameters.", CDCS_ERR_FORMAT);
  if (lXResolution < 50 || lYResolution < 50) return fail("Error!! Wrong parameters.", CDCS_ERR_FORMAT);
  const uint32_t opt = uint32_t(pSet->lCDCMode);
  int merge = (opt & CDC_MODE_CS_MERGE) ? 1 : 0;
  if (merge && (opt & CDC_MODE_NO_OUTPUT)) return fail("Error!! Wrong parameters - Wrong settings.", CDCS_ERR_FORMAT);
  if (merge && pCS->nIsDuplex == 0) return fail("Error!! Wrong parameters - Wrong settings.", CDCS_ERR_PARAM);
  if (pSet->lResolutionUnit < 1) return fail("Error!! Wrong parameters.", CDCS_ERR_PARAM);
  if (lWidth > INT32_MAX / 4 || lHeight > INT32_MAX / 4 || lBytesPerLine > INT32_MAX)
    return fail("Error!! Wrong parameters - Bad srcImage.", CDCS_ERR_PARAM);
  // The merge reads both stored sides with one pixel size.
  if (merge && pCS->nIsDuplex == 1 && rear && st.image[0].nIsReady && info.nSamplesPerPixel != nChannels)
    return fail("Error!! Wrong parameters - The sides differ in their pixel size.", CDCS_ERR_FORMAT);

  const int duplex = pCS->nIsDuplex == 1 ? 1 : 0;
  const uint8_t shadowFlags[4] = {uint8_t(pSide->lShadow_Top == 0), uint8_t(pSide->lShadow_Left == 0),
                                  uint8_t(pSide->lShadow_Right == 0), uint8_t(pSide->lShadow_Bottom == 0)};
  const double sideRange = std::max(double(pSide->lDetectSideRange) / double(pSet->lResolutionUnit), 0.06);

  // A new sheet.
  if (pCS->nIsDuplex == 0 || !rear) {
    if (pSet->nIsFirstDoc) {
      CDCSLOG(CDCS_LOG_CALL, "Reset CDCS function.");
      const int r = PMResetCDCS();
      cdcSelectCSInfo(1);
      if (r < 1) {
        zeroOut();
        CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", r);
        return r;
      }
    }
    info.IsCarrierSheet = 0, info.IsCSInvert = 0;
    info.CSLeftX = info.CSLeftY = info.CSRightX = info.CSRightY = 0;
    info.nMirrorOffset = 0;
    cdcsResetCSImage(&st.image[0]);
    cdcsResetCSImage(&st.image[1]);
    st.merge = CDCSMergeInfo{};
  }

  // Settings.
  info.nDoMerge = merge;
  const int notTopAligned = (opt & CDC_MODE_CARRIER_SHEET) && (opt & CDC_MODE_CS_NOT_TOP_ALIGNED);
  info.nNotTopAligned = notTopAligned;
  const int doCrop = opt & CDC_MODE_CROP ? 1 : 0, doDeskew = opt & CDC_MODE_DESKEW ? 1 : 0;
  const int switchBg = opt & CDC_MODE_SWITCH_BACKGROUND ? 1 : 0, pageMode = opt & CDC_MODE_PAGE ? 1 : 0;
  int cropWithin = doCrop && (opt & CDC_MODE_CROP_WITHIN_IMAGE) && !doDeskew;
  if (cropWithin && (pSet->nDetectDocType & 1)) {
    CDCSLOG(CDCS_LOG_ERROR, "Warning!! Disable DoCropWithinImage mode because of Taiwan ID card recognition.");
    cropWithin = 0;
  }
  int typeMask = (pCS->CarrierSheetType >= 0 && pCS->CarrierSheetType < 64) ? int(pCS->CarrierSheetType) : 0;
  int darkMode = 0;
  if (opt & CDC_MODE_ERODE_DARK_BORDER) {
    darkMode = (opt & CDC_MODE_ERODE_MODE3) ? 3 : (opt & CDC_MODE_ERODE_MODE4) ? 4 : (opt & CDC_MODE_ERODE_MODE5) ? 5 : 1;
  }
  if (!(doCrop && doDeskew)) darkMode = 0;
  info.nDarkBorderMode = (darkMode == 1 || darkMode == 5) ? darkMode : 0;
  int vertical = 0;
  if (merge) {
    vertical = opt & CDC_MODE_CS_VERTICAL_MERGE ? 1 : 0;
    if (opt & CDC_MODE_CS_NO_SIDE_RECOGNITION) info.IsCSInvert = (opt & CDC_MODE_CS_SIDE_INVERT) ? 1 : 0;
  }
  info.nSamplesPerPixel = int(nChannels), info.nChannelSeq = int(lChannelSeq), info.nBitsPerSample = 8;
  info.nXResolution = int(lXResolution), info.nYResolution = int(lYResolution);
  if (!merge || (duplex && !rear)) {
    info.nOrientationAngle = cdcsQuarterTurn(pSet->lOrientationAngle);
    info.nFrontAngle = cdcsQuarterTurn(long(pCS->nFrontRotateAngle % 360));
    info.nRearAngle = cdcsQuarterTurn(long(pCS->nRearRotateAngle % 360));
  } else if (duplex && rear) {
    info.nRearAngle = cdcsQuarterTurn(long(pCS->nRearRotateAngle % 360));
    if ((opt & CDC_MODE_CS_DROP_MERGE_NO_SLEEVE) && info.IsCarrierSheet) info.nOrientationAngle = 0;
  }
  info.nFrontVerticalNoFlip = pCS->nFrontVerticalNoFlip ? 1 : 0;
  info.nDoSetPaddedColor = int(pSet->nDoSetPaddedColor);
  info.byFillR = int(pSet->byFillR & 0xFF), info.byFillG = int(pSet->byFillG & 0xFF),
  info.byFillB = int(pSet->byFillB & 0xFF);
  const double unit = double(pSet->lResolutionUnit);
  info.dEdgeFillT = pSet->lEdgeFill_Top / unit, info.dEdgeFillL = pSet->lEdgeFill_Left / unit;
  info.dEdgeFillR = pSet->lEdgeFill_Right / unit, info.dEdgeFillB = pSet->lEdgeFill_Bottom / unit;
  const double mergeMargin = (merge && !switchBg) ? 2.0 : 0.0;

  // Model defaults.
  int series = 0;
  CDCSLOG(CDCS_LOG_CALL, "cdcCheckSeries");
  cdcCheckSeries(pSet->wVID, pSet->wPID, &series);
  double gapMin = 0, gapMax = 0;
  int passCrop = 0;
  CDCSLOG(CDCS_LOG_CALL, "cdcCheckModelCS");
  cdcCheckModelCS(int(pSet->nDoInternalSettings), pSet->wVID, pSet->wPID, series, &typeMask, &gapMin, &gapMax,
                  &passCrop);

  int result = CDCS_OK;
  long reqLines = 0, outW = 0, outH = 0, originX = 0, originY = 0;
  bool sized = false, terminated = false;
  CDCSImage &sideImg = st.image[rear];
  do {
    if (!switchBg && !doCrop && !doDeskew) {
      info.nNoCrop = 1;
      break;
    }
    // The engine's own feed on the sleeve.
    CDCFeedSettings e{};
    e.wVID = pSet->wVID, e.wPID = pSet->wPID;
    e.nDoInternalSettings = 1;
    e.nAdaptiveMode = pSet->nAdaptiveMode, e.nIsFirstDoc = pSet->nIsFirstDoc;
    e.nBgFromLinePairs = pSet->nBgFromLinePairs;
    const uint32_t pass = 0x40000000u | 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x8000000 | 0x80 | 0x100 |
                          0x4000 | 0x10000000 | 0x10000 | 0x100000 | 0x200000;
    uint32_t mode = opt & pass;
    if (notTopAligned && (opt & 0x20)) mode |= CDC_MODE_BG_REGION_EDGE;
    if (darkMode == 1) mode |= 0x1000;
    if (darkMode == 5) mode |= 0x20001000;
    e.lCDCMode = long(mode);
    e.lResolutionUnit = pSet->lResolutionUnit;
    e.lEOPGap = long(pSet->lResolutionUnit * 0.0333 + 0.5);
    e.nDoSetPaddedColor = pSet->nDoSetPaddedColor;
    e.byFillR = pSet->byFillR, e.byFillG = pSet->byFillG, e.byFillB = pSet->byFillB;
    e.lExtraCrop_Top = pSet->lExtraCrop_Top, e.lExtraCrop_Left = pSet->lExtraCrop_Left;
    e.lExtraCrop_Right = pSet->lExtraCrop_Right, e.lExtraCrop_Bottom = pSet->lExtraCrop_Bottom;
    e.lExtraCropCompensationDocMax = pSet->lExtraCropCompensationDocMax;
    e.lExtraCropCompensation = pSet->lExtraCropCompensation;
    e.DoRoughCrop = 0;
    e.DoRoughCropForCS = ((typeMask & 5) == 5) ? 1 : ((typeMask >> 3) & 1);
    e.lEdgeFill_Top = pSet->lEdgeFill_Top, e.lEdgeFill_Left = pSet->lEdgeFill_Left;
    e.lEdgeFill_Right = pSet->lEdgeFill_Right, e.lEdgeFill_Bottom = pSet->lEdgeFill_Bottom;
    e.nDetectDocType = pSet->nDetectDocType;
    e.DetectDocLong = pSet->DetectDocLong, e.DetectDocShort = pSet->DetectDocShort;
    e.DetectDocBorderL = pSet->DetectDocBorderL, e.DetectDocBorderS = pSet->DetectDocBorderS;
    long cropW = 0, cropH = 0, unusedX = 0, unusedY = 0;
    CDCSLOG(CDCS_LOG_CALL, "PMCropDeskewCont_2D");
    result = PMCropDeskewCont_2D(&e, pSide, pSrc, 8, nChannels, lChannelSeq, lWidth, lHeight, lBytesPerLine,
                                 lXResolution, lYResolution, pIRImage, lIRBytesPerLine, pBadPixels, nullptr, &reqLines,
                                 &unusedX, &unusedY, &cropW, &cropH);
    CDCInfo &I = *cdcGetCDCInfo();
    double angle = I.dAngleLast[rear];
    int lineLeft = I.nLastImageBottomLeftPos[rear], lineBottom = I.nLastImageBottomPos[rear];
    if (pfSkewedAngle) *pfSkewedAngle = float(angle);
    CDCSLOG(CDCS_LOG_CALL, "cdcsGetCSParameters");
    cdcsGetCSParameters(rear, &info);
    const CDCBackgroundInfo &bg = *cdcGetBackgroundInfo();
    int skipT3T4 = ((typeMask & 5) == 5) ? 1 : ((typeMask >> 3) & 1);
    if (bg.nDoGetBackground[rear] && bg.backgroundVal[rear] > 30) skipT3T4 = 0;
    if (result != 1 || cropW < 1 || cropH < 1) {
      info.nNoCrop = 1;
      I.dExtraMargin[rear] = 0;
      break;
    }

    // Recognition.
    int blackSheet = 0;
    if (opt & CDC_MODE_CARRIER_SHEET) {
      int type = info.IsCarrierSheet, inv = info.IsCSInvert, lx = info.CSLeftX, ly = info.CSLeftY;
      int rx = info.CSRightX, ry = info.CSRightY, checkBlack = 0;
      double ptn = info.CSPtnHeight;
      int r = CDCS_OK;
      bool t6ran = false;
      if (type == 32 || type == 0) {
        CDCSLOG(CDCS_LOG_CALL, "cdcsCSRecognition_T6");
        r = cdcsCSRecognition_T6(0, rear, duplex, typeMask, &type, &inv, double(cropW) / lXResolution,
                                 double(cropH) / lYResolution, &checkBlack, &lx, &ly, &rx, &ry, &ptn);
        t6ran = true;
      }
      if (r >= 1 && (type == 17 || (t6ran && type == 0))) {
        CDCSLOG(CDCS_LOG_CALL, "cdcsCSRecognition_T5");
        r = cdcsCSRecognition_T5(0, rear, duplex, typeMask, &type, &inv, &lx, &ly, &rx, &ry, &ptn);
      }
      if (r >= 1 && type == 0 && !skipT3T4) {
        CDCSLOG(CDCS_LOG_CALL, "cdcsCSRecognition_T3T4");
        r = cdcsCSRecognition_T3T4(rear, duplex, typeMask, &type, &inv, &lx, &ly, &rx, &ry, &ptn);
      }
      if (r >= 1 && (type == 0 || type == 1 || type == 2)) {
        CDCSLOG(CDCS_LOG_CALL, "cdcsCSRecognition_T1T2");
        r = cdcsCSRecognition_T1T2(0, rear, duplex, typeMask < 3 ? typeMask : (typeMask & 1) ? 1 : 2, &type, &inv,
                                   &lx, &ly, &rx, &ry, &ptn);
      }
      if (r < 1) {
        result = r;
        break;
      }
      if (!rear || !duplex) {
        info.IsCarrierSheet = type;
        if (merge) info.IsCSInvert = inv;
        info.CSLeftX = lx, info.CSLeftY = ly, info.CSRightX = rx, info.CSRightY = ry;
        if (type) info.CSPtnHeight = ptn;
      } else {
        const int SW = I.SampleWidth;
        if (info.IsCarrierSheet && !(type == 32 && checkBlack))
          info.nMirrorOffset = (lx + rx + 1 - (SW - info.CSLeftX) - (SW - info.CSRightX)) >> 1;
        if ((typeMask & 0x20) && (type == 32 || type == 0)) {
          info.IsCarrierSheet = type;
          info.CSRightX = SW + info.nMirrorOffset - lx, info.CSRightY = ly;
          info.CSLeftX = SW + info.nMirrorOffset - rx, info.CSLeftY = ry;
          if (type) info.CSPtnHeight = ptn;
        }
      }
      blackSheet = type == 32 ? checkBlack : 0;
    }

    // After recognition.
    if (opt & CDC_MODE_CS_DROP_MERGE_NO_SLEEVE) {
      if (!info.IsCarrierSheet) {
        merge = 0, vertical = 0;
        info.nDoMerge = 0;
      } else if (!rear) {
        info.nOrientationAngle = 0;
      }
    }
    if (merge && (opt & CDC_MODE_CS_NO_SIDE_RECOGNITION)) info.IsCSInvert = (opt & CDC_MODE_CS_SIDE_INVERT) ? 1 : 0;
    if (merge && !rear && vertical && pCS->nGetRotateAngle && !info.IsCSInvert)
      info.nOrientationAngle = (info.nOrientationAngle + 540) % 360;
    if (info.IsCarrierSheet) {
      double extra = 0;
      const int blackBg = bg.nDoGetBackground[rear] && bg.backgroundVal[rear] <= 23;
      const int a5 = (opt & CDC_MODE_CS_A5_SHEET) && !blackBg && info.IsCarrierSheet != 32;
      const double ptn = (opt & CDC_MODE_CARRIER_SHEET) ? info.CSPtnHeight : 0.835;
      CDCSLOG(CDCS_LOG_CALL, "cdcsCSCropDeskew");
      const int r = cdcsCSCropDeskew(&extra, rear, duplex, pIRImage ? 1 : 0, passCrop, blackBg, sideRange, ptn, a5,
                                     merge, info.IsCarrierSheet, blackSheet, notTopAligned, info.CSLeftX,
                                     info.CSLeftY, info.CSRightX, info.CSRightY, info.nMirrorOffset);
      if (r < 1) {
        result = r;
        break;
      }
      if (r > 1) result = r;  // a warning (2: too small a document) passes through
      const int grow = int(extra * lYResolution + 0.5);
      if (!pageMode) lineLeft += grow, lineBottom += grow;
      lineLeft += int(lYResolution * 0.2 + 0.5), lineBottom += int(lYResolution * 0.2 + 0.5);
      angle = I.dAngleLast[rear];
    } else {
      I.nBorderPos_L_X = std::min(I.nBorderPos_L_X, I.nSideCropPos_L_X);
      I.nBorderPos_R_X = std::max(I.nBorderPos_R_X, I.nSideCropPos_R_X);
    }
    int request = 0;
    CDCSLOG(CDCS_LOG_CALL, "cdcsSetCSParameters");
    cdcsSetCSParameters(rear, info.IsCarrierSheet, info.IsCSInvert, merge, darkMode, shadowFlags, mergeMargin,
                        int(lWidth), int(lHeight), &request);
    reqLines = request;
    if (pfSkewedAngle) *pfSkewedAngle = float(angle);

    if (result > 0 && !info.nNoCrop) {
      const double lenX = std::max(0.0, double(I.nBorderPos_R_X - I.nBorderPos_L_X) / lXResolution);
      const double lenY = std::max(0.0, double(I.nBorderPos_B_Y - I.nBorderPos_T_Y) / lYResolution);
      const double len = std::max(lenX, lenY);
      if (len >= 4.2 && (I.DetectDocType & 3) == 1) {
        CDCSLOG(CDCS_LOG_ERROR, "Disable CDCLFS_TaiwanID mode. dCroppedImageLength=%f", len);
        I.DetectDocType = 0;
      } else if (len >= 4.2 && (I.DetectDocType & 3) == 3) {
        CDCSLOG(CDCS_LOG_ERROR, "Disable CDCLFS_TaiwanIDwBorder mode. dCroppedImageLength=%f", len);
        I.DetectDocType = 0;
      }
      const double minMargin = (I.DetectDocType & 3) == 1 ? 0.04 : (I.DetectDocType & 3) == 3 ? 0.1 : 0.0;
      I.dExtraMargin[rear] = std::max(I.dExtraMargin[rear], minMargin);
      int w = 0, h = 0;
      CDCSLOG(CDCS_LOG_CALL, "cdcGetCSOutputImageSize");
      const int rs = cdcGetCSOutputImageSize(merge, lWidth, lHeight, cropWithin, info.nOrientationAngle, &w, &h);
      result = (rs == 1 && result > 1) ? result : rs;
      cdcSetCSTerminateState(rear);
      terminated = true;
      I.dAngleLast[rear] = angle;
      I.nLastImageBottomLeftPos[rear] = lineLeft, I.nLastImageBottomPos[rear] = lineBottom;
      if (w < 1 || h < 1) {
        info.nNoCrop = 1;
        I.dExtraMargin[rear] = 0;
        break;
      }
      if (merge) {
        cdcsResetCSImage(&sideImg);
        const uint64_t bpl = uint64_t(nChannels) * uint64_t(w), irBpl = pIRImage ? uint64_t(w) : 0;
        const uint64_t bytes = uint64_t(h) * (bpl + irBpl) + 4;
        uint8_t *buf =
            bytes <= 0xFFFFFFFFull ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
        if (!buf) {
          CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
          result = CDCS_ERR_MEMORY;
          break;
        }
        sideImg.pBuffer = buf, sideImg.pImage = buf;
        sideImg.pIRImage = pIRImage ? buf + size_t(h) * size_t(bpl) : nullptr;
        sideImg.nWidth = w, sideImg.nHeight = h, sideImg.nBytesPerLine = int(bpl), sideImg.nIRBytesPerLine = int(irBpl);
        // The merged image gets the dark-border clean-up and edge fill instead.
        const int keepErode = I.DoErodeDarkBorder;
        const double keepFill[4] = {I.dEdgeFillT, I.dEdgeFillL, I.dEdgeFillR, I.dEdgeFillB};
        const bool suspend = keepErode == 1 || keepErode == 2 || keepErode == 5;
        if (suspend) I.DoErodeDarkBorder = 0, I.dEdgeFillT = I.dEdgeFillL = I.dEdgeFillR = I.dEdgeFillB = 0;
        long pad[3] = {0, 0, 0}, padFlag = 0, docType = 0, rw = w, rh = h, cut = 0;
        uint8_t irPad = 255;
        CDCSLOG(CDCS_LOG_CALL, "PMReadCDCImage_2D");
        const int r = PMReadCDCImage_2D(pSrc, nullptr, sideImg.pImage, pad, 8, nChannels, lChannelSeq, lChannelSeq,
                                        lWidth, lHeight, 0, lBytesPerLine, long(bpl), pIRImage, nullptr,
                                        sideImg.pIRImage, &irPad, lIRBytesPerLine, long(irBpl), &padFlag, &docType,
                                        &rw, &rh, &cut);
        if (suspend) {
          I.DoErodeDarkBorder = keepErode;
          I.dEdgeFillT = keepFill[0], I.dEdgeFillL = keepFill[1], I.dEdgeFillR = keepFill[2], I.dEdgeFillB = keepFill[3];
        }
        if (r < 1) {
          cdcsResetCSImage(&sideImg);
          result = r;
          break;
        }
        sideImg.nPadR = int(pad[0]), sideImg.nPadG = int(pad[1]), sideImg.nPadB = int(pad[2]);
        sideImg.nDoPadDocBGColor = int(padFlag), sideImg.byIRPadVal = irPad;
        sideImg.nIsReady = 1;
        if (nChannels != 4)
          MDBG_IMG(5, sideImg.pImage, w, h, int(bpl), nChannels == 1 ? 2 : 4, int(lXResolution), int(lYResolution),
                   rear ? "PMM2S_0002_pOutputSide.tif" : "PMM2S_0001_pOutputSide.tif");
        if (mergeMargin > 0) {
          const int mx = int(lXResolution * mergeMargin), my = int(lYResolution * mergeMargin);
          if (2 * mx < sideImg.nWidth && 2 * my < sideImg.nHeight) {
            sideImg.pImage += size_t(my) * size_t(bpl) + size_t(mx) * size_t(nChannels);
            if (sideImg.pIRImage) sideImg.pIRImage += size_t(my) * size_t(irBpl) + size_t(mx);
            sideImg.nWidth -= 2 * mx, sideImg.nHeight -= 2 * my;
            sideImg.nMarginX = mx, sideImg.nMarginY = my;
          }
        }
      } else {
        outW = w, outH = h, sized = true;
        const CDCOutputInfo &o = *cdcGetOutputInfo();
        const double ra = -angle * 0.01745329;
        originX = long(o.CropPosX_Beg * std::cos(ra) - o.CropPosY_Beg * std::sin(ra) + 0.5);
        originY = long(o.CropPosX_Beg * std::sin(ra) + o.CropPosY_Beg * std::cos(ra) + 0.5);
      }
    }
  } while (false);

  if (info.nNoCrop) {
    reqLines = 0;
    info.IsCarrierSheet = 0, info.IsCSInvert = merge && (opt & CDC_MODE_CS_NO_SIDE_RECOGNITION)
                                                    ? ((opt & CDC_MODE_CS_SIDE_INVERT) ? 1 : 0)
                                                    : 0;
    info.CSLeftX = info.CSLeftY = info.CSRightX = info.CSRightY = 0;
    info.nMirrorOffset = 0;
    if (!merge) {
      outW = lWidth, outH = lHeight, sized = true;
    } else {
      result = StoreWhole(&sideImg, info, pSrc, int(nChannels), lWidth, lHeight, lBytesPerLine, pIRImage,
                          lIRBytesPerLine);
    }
  }
  if (merge && result >= 1) {
    const int first = info.IsCSInvert ? 1 : 0;
    CDCSImage &A = st.image[first], &B = st.image[1 - first];
    if (!switchBg && A.nIsReady && B.nIsReady) {
      const int mx = int(lXResolution * mergeMargin), my = int(lYResolution * mergeMargin);
      // Even out the sides with the lines and columns the trim left behind; a
      // side stored whole (or trimmed at another resolution) has fewer.
      if (!vertical) {
        CDCSImage &S = A.nHeight < B.nHeight ? A : B;
        const int d = std::min({std::abs(A.nHeight - B.nHeight), my, S.nMarginY});
        S.nHeight += d;
      } else {
        CDCSImage &S = A.nWidth > B.nWidth ? B : A;
        const int d = std::min({std::abs(A.nWidth - B.nWidth), mx, S.nMarginX});
        if (&S == &B) {
          B.nWidth += d;
        } else {
          A.nWidth += d;
          A.pImage -= size_t(d) * size_t(nChannels);
          if (A.pIRImage) A.pIRImage -= d;
        }
      }
    }
    CDCSLOG(CDCS_LOG_CALL, "cdcsGetCSSize");
    const int r = cdcsGetCSSize(&info, &A, &B, &st.merge, vertical);
    if (r == 1) {
      outW = st.merge.nWidth, outH = st.merge.nHeight, sized = true;
    } else {
      result = r;
    }
  }
  if (outW < 1 || outH < 1) outW = outH = reqLines = originX = originY = 0, sized = false;
  if (pageMode) reqLines = 0;
  if (plHasOutput) {
    if (sized) {
      *plHasOutput = 1;
    } else if (!(duplex && merge && !rear)) {
      *plHasOutput = 0;
      if (result > 0) {
        CDCSLOG(CDCS_LOG_ERROR, "Error!! No output image.");
        result = CDCS_ERR_NO_OUTPUT;
      }
    }
  }
  if (plSrcRequestLines) *plSrcRequestLines = reqLines;
  if (plOriginX) *plOriginX = originX;
  if (plOriginY) *plOriginY = originY;
  *plDstWidth = outW, *plDstHeight = outH;
  if (!terminated) cdcSetCSTerminateState(rear);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", result);
  return result;
}

int PMCarrierSheet(const CDCSSettings *pCS, const CDCFeedSettings *pSet, const CDCSideSettings *pSide,
                   const uint8_t *pSrc, long lWidth, long lHeight, long lBytesPerLine, long lDepth, long nChannels,
                   long lChannelSeq, long lXResolution, long lYResolution, const uint8_t *pIRImage,
                   long lIRBytesPerLine, long *plHasOutput, CDCBadPixelInfo *pBadPixels, float *pfSkewedAngle,
                   long *plSrcRequestLines, long *plOriginX, long *plOriginY, long *plDstWidth, long *plDstHeight) {
  if (!pSrc || lHeight < 1 || lBytesPerLine < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_PARAM;
  }
  const uint64_t size = uint64_t(lHeight) * sizeof(uint8_t *);
  auto **rows = size <= 0xFFFFFFFFull ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!rows) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return CDCS_ERR_MEMORY;
  }
  for (long i = 0; i < lHeight; i++) rows[i] = const_cast<uint8_t *>(pSrc) + size_t(i) * size_t(lBytesPerLine);
  const int r = PMCarrierSheet_2D(pCS, pSet, pSide, rows, lWidth, lHeight, lBytesPerLine, lDepth, nChannels,
                                  lChannelSeq, lXResolution, lYResolution, pIRImage, lIRBytesPerLine, plHasOutput,
                                  pBadPixels, pfSkewedAngle, plSrcRequestLines, plOriginX, plOriginY, plDstWidth,
                                  plDstHeight);
  FreeMemoryInternal(rows);
  return r;
}

}  // extern "C"
