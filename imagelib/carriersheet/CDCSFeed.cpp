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
#include "core/PMAngle.h"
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

// The feed's answers to its caller; any may be null but the size pair.
struct FeedAnswers {
  long *plHasOutput;               // 1: the side has an output image now
  long *plSrcRequestLines;         // lines below the page the engine still wants
  long *plOriginX, *plOriginY;     // the crop's first pixel in the source, pixels
  long *plDstWidth, *plDstHeight;  // the output size, pixels
};

// One side's source as the caller hands it over.
struct FeedSource {
  uint8_t *const *pSrc;       // strip.height row pointers
  const CDCFeedStrip &strip;  // its layout, bad-pixel record and skew answer
};

struct FeedRefusal {
  const char *message;  // null: the call is sound
  int code;             // the module result to answer with
};

// The state of one feed, step to step.
struct FeedRun {
  const CDCSSettings &cs;       // the carrier sheet's settings
  const CDCFeedSettings &set;   // the feed's settings
  const CDCSideSettings &side;  // the side's settings
  const FeedSource &src;        // the side's source
  CDCSState &st;                // the module's state
  CDCSInfo &info;               // the module's record of the sheet
  int rear;                     // 1: the rear side
  // Settings.
  uint32_t opt = 0;  // the feed's lCDCMode bits
  // Flags: both sides; merged; one above the other; the document may sit lower.
  int duplex = 0, merge = 0, vertical = 0, notTopAligned = 0;
  int doCrop = 0, doDeskew = 0, switchBg = 0, pageMode = 0, cropWithin = 0;  // flags of the mode word
  int typeMask = 0;             // sheet types the model may carry, one bit each
  int darkMode = 0;             // the dark-border erosion mode, 0: none
  uint8_t shadowFlags[4] = {};  // top, left, right, bottom: no shadow wanted
  double sideRange = 0;         // inches
  double mergeMargin = 0;       // inches kept round a stored side
  int passCrop = 0;             // the model's black-bed pass crop
  // The crop.
  long cropW = 0, cropH = 0;  // the engine's crop of the sleeve, pixels
  double angle = 0;           // degrees
  int lineLeft = 0, lineBottom = 0;  // the last image's bottom at its left end and overall, lines (as in CDCInfo)
  int skipT3T4 = 0;                  // flag: types 3 and 4 are not looked for
  int blackSheet = 0;                // flag: a type-32 sleeve was seen black
  // Answers.
  int result = CDCS_OK;  // the feed's answer
  // Lines asked for; output pixels, lines; crop corner, pixels.
  long reqLines = 0, outW = 0, outH = 0, originX = 0, originY = 0;
  bool sized = false, terminated = false;  // flags: the output size is known; the sleeve's feed ended
};

// A sleeve recognised as 4.2 inches or longer is no identity card.
constexpr double kIdCardMaxLength = 4.2;  // inches
// The engine's lines below the sleeve's bottom the crop inside reads on.
constexpr double kSleeveBottomReach = 0.2;  // inches
// Margin round a stored side in merge mode without background switching.
constexpr double kMergeSideMargin = 2.0;  // inches
// The shortest detect-side range the crop inside the sleeve uses.
constexpr double kMinSideRange = 0.06;  // inches
// The engine's end-of-page gap on the sleeve.
constexpr double kSleeveEOPGap = 0.0333;  // inches
// On a bed lighter than this the bar sleeves (types 3 and 4) are looked for.
constexpr int kLightBedAbove = 30;  // luminance
// A bed at or below this level is black.
constexpr int kBlackBedUpTo = 23;  // luminance
// The band's height when no recogniser measured it.
constexpr double kDefaultPatternHeight = 0.835;  // inches
// Margins kept round an identity card, without and with its border.
constexpr double kIdCardMargin = 0.04, kIdCardWithBorderMargin = 0.1;  // inches
// The lowest resolution the engine works at.
constexpr long kMinResolution = 50;  // dots per inch

void ZeroAnswers(const FeedAnswers &a) {
  const auto zero = [](long *answer) {
    if (answer) *answer = 0;
  };
  zero(a.plHasOutput);
  zero(a.plSrcRequestLines);
  zero(a.plOriginX);
  zero(a.plOriginY);
  zero(a.plDstWidth);
  zero(a.plDstHeight);
}

FeedRefusal CheckFeed(const CDCSSettings *pCS, const CDCFeedSettings *pSet, const CDCSideSettings *pSide,
                      const FeedSource &s, const FeedAnswers &a, const CDCSState &st, int rear) {
  if (!pSet || !pCS || !a.plDstWidth || !pSide || !a.plDstHeight)
    return {"Error!! Wrong parameters - Bad CDCInfo or bad output.", CDCS_ERR_PARAM};
  if (s.strip.width < 1 || s.strip.height < 1 || s.strip.bytesPerLine < 1 || !s.pSrc)
    return {"Error!! Wrong parameters - Bad srcImage.", CDCS_ERR_PARAM};
  if ((s.strip.irBytesPerLine > 0 && !s.strip.irImage) || (s.strip.irImage && s.strip.irBytesPerLine < 1))
    return {"Error!! Wrong parameters - Bad pIRImage.", CDCS_ERR_PARAM};
  // A line must hold its pixels, or the engine reads past the caller's rows.
  if (s.strip.depth != 8 || (s.strip.channels != 1 && s.strip.channels != 3 && s.strip.channels != 4) ||
      s.strip.channelSeq < 0 || s.strip.channelSeq > 5 ||
      int64_t(s.strip.channels) * s.strip.width > s.strip.bytesPerLine ||
      (s.strip.irImage && s.strip.irBytesPerLine < s.strip.width))
    return {"Error!! Wrong parameters.", CDCS_ERR_FORMAT};
  if (s.strip.xResolution < kMinResolution || s.strip.yResolution < kMinResolution)
    return {"Error!! Wrong parameters.", CDCS_ERR_FORMAT};
  const uint32_t opt = uint32_t(pSet->mode.bits);
  const int merge = (opt & CDC_MODE_CS_MERGE) ? 1 : 0;
  if (merge && (opt & CDC_MODE_NO_OUTPUT)) return {"Error!! Wrong parameters - Wrong settings.", CDCS_ERR_FORMAT};
  if (merge && pCS->nIsDuplex == 0) return {"Error!! Wrong parameters - Wrong settings.", CDCS_ERR_PARAM};
  if (pSet->mode.unitDpi < 1) return {"Error!! Wrong parameters.", CDCS_ERR_PARAM};
  if (s.strip.width > INT32_MAX / 4 || s.strip.height > INT32_MAX / 4 || s.strip.bytesPerLine > INT32_MAX)
    return {"Error!! Wrong parameters - Bad srcImage.", CDCS_ERR_PARAM};
  // The merge reads both stored sides with one pixel size.
  if (merge && pCS->nIsDuplex == 1 && rear && st.image[0].nIsReady && st.info.nSamplesPerPixel != s.strip.channels)
    return {"Error!! Wrong parameters - The sides differ in their pixel size.", CDCS_ERR_FORMAT};
  return {nullptr, CDCS_OK};
}

// A front side (or a simplex page) starts a new sheet; false when the reset
// of the first document fails (run->result holds its code).
bool StartSheet(FeedRun *run) {
  CDCSInfo &info = run->info;
  if (run->cs.nIsDuplex != 0 && run->rear) return true;
  if (run->set.caller.firstDoc) {
    CDCSLOG(CDCS_LOG_CALL, "Reset CDCS function.");
    const int r = PMResetCDCS();
    cdcSelectCSInfo(1);
    if (r < 1) {
      run->result = r;
      return false;
    }
  }
  info.IsCarrierSheet = 0, info.IsCSInvert = 0;
  info.CSLeftX = info.CSLeftY = info.CSRightX = info.CSRightY = 0;
  info.nMirrorOffset = 0;
  cdcsResetCSImage(&run->st.image[0]);
  cdcsResetCSImage(&run->st.image[1]);
  run->st.merge = CDCSMergeInfo{};
  return true;
}

int DarkBorderMode(uint32_t opt) {
  if (!(opt & CDC_MODE_ERODE_DARK_BORDER)) return 0;
  return (opt & CDC_MODE_ERODE_MODE3) ? 3 : (opt & CDC_MODE_ERODE_MODE4) ? 4 : (opt & CDC_MODE_ERODE_MODE5) ? 5 : 1;
}

// The feed's switches and the side's angles and fill into the run and the
// module's record.
void ReadFeedSettings(FeedRun *run) {
  const CDCFeedSettings &set = run->set;
  const CDCSSettings &cs = run->cs;
  CDCSInfo &info = run->info;
  const uint32_t opt = uint32_t(set.mode.bits);
  run->opt = opt;
  run->duplex = cs.nIsDuplex == 1 ? 1 : 0;
  run->merge = (opt & CDC_MODE_CS_MERGE) ? 1 : 0;
  const CDCSideSettings &side = run->side;
  const uint8_t shadow[4] = {uint8_t(side.lShadow_Top == 0), uint8_t(side.lShadow_Left == 0),
                             uint8_t(side.lShadow_Right == 0), uint8_t(side.lShadow_Bottom == 0)};
  std::memcpy(run->shadowFlags, shadow, sizeof shadow);
  run->sideRange = std::max(double(side.lDetectSideRange) / double(set.mode.unitDpi), kMinSideRange);

  info.nDoMerge = run->merge;
  run->notTopAligned = (opt & CDC_MODE_CARRIER_SHEET) && (opt & CDC_MODE_CS_NOT_TOP_ALIGNED);
  info.nNotTopAligned = run->notTopAligned;
  run->doCrop = opt & CDC_MODE_CROP ? 1 : 0, run->doDeskew = opt & CDC_MODE_DESKEW ? 1 : 0;
  run->switchBg = opt & CDC_MODE_SWITCH_BACKGROUND ? 1 : 0, run->pageMode = opt & CDC_MODE_PAGE ? 1 : 0;
  run->cropWithin = run->doCrop && (opt & CDC_MODE_CROP_WITHIN_IMAGE) && !run->doDeskew;
  if (run->cropWithin && (set.docType.detect & 1)) {
    CDCSLOG(CDCS_LOG_ERROR, "Warning!! Disable DoCropWithinImage mode because of Taiwan ID card recognition.");
    run->cropWithin = 0;
  }
  run->typeMask = (cs.CarrierSheetType >= 0 && cs.CarrierSheetType < 64) ? int(cs.CarrierSheetType) : 0;
  run->darkMode = (run->doCrop && run->doDeskew) ? DarkBorderMode(opt) : 0;
  info.nDarkBorderMode = (run->darkMode == 1 || run->darkMode == 5) ? run->darkMode : 0;
  if (run->merge) {
    run->vertical = opt & CDC_MODE_CS_VERTICAL_MERGE ? 1 : 0;
    if (opt & CDC_MODE_CS_NO_SIDE_RECOGNITION) info.IsCSInvert = (opt & CDC_MODE_CS_SIDE_INVERT) ? 1 : 0;
  }
  const FeedSource &s = run->src;
  info.nSamplesPerPixel = int(s.strip.channels), info.nChannelSeq = int(s.strip.channelSeq), info.nBitsPerSample = 8;
  info.nXResolution = int(s.strip.xResolution), info.nYResolution = int(s.strip.yResolution);
  if (!run->merge || (run->duplex && !run->rear)) {
    info.nOrientationAngle = cdcsQuarterTurn(set.mode.orientationDeg);
    info.nFrontAngle = cdcsQuarterTurn(long(cs.nFrontRotateAngle % 360));
    info.nRearAngle = cdcsQuarterTurn(long(cs.nRearRotateAngle % 360));
  } else if (run->duplex && run->rear) {
    info.nRearAngle = cdcsQuarterTurn(long(cs.nRearRotateAngle % 360));
    if ((opt & CDC_MODE_CS_DROP_MERGE_NO_SLEEVE) && info.IsCarrierSheet) info.nOrientationAngle = 0;
  }
  info.nFrontVerticalNoFlip = cs.nFrontVerticalNoFlip ? 1 : 0;
  info.nDoSetPaddedColor = int(set.padding.setColour);
  info.byFillR = int(set.padding.red & 0xFF), info.byFillG = int(set.padding.green & 0xFF),
  info.byFillB = int(set.padding.blue & 0xFF);
  const double unit = double(set.mode.unitDpi);
  info.dEdgeFillT = set.edgeFill.top / unit, info.dEdgeFillL = set.edgeFill.left / unit;
  info.dEdgeFillR = set.edgeFill.right / unit, info.dEdgeFillB = set.edgeFill.bottom / unit;
  run->mergeMargin = (run->merge && !run->switchBg) ? kMergeSideMargin : 0.0;
}

// The scanner model's sheet types and pass crop.
void ReadModelDefaults(FeedRun *run) {
  int series = 0;
  CDCSLOG(CDCS_LOG_CALL, "cdcCheckSeries");
  cdcCheckSeries(run->set.caller.vendorId, run->set.caller.productId, &series);
  double gapMin = 0, gapMax = 0;
  CDCSLOG(CDCS_LOG_CALL, "cdcCheckModelCS");
  cdcCheckModelCS(int(run->set.caller.internalSettings), run->set.caller.vendorId, run->set.caller.productId, series,
                  &run->typeMask, &gapMin, &gapMax, &run->passCrop);
}

// The engine's feed settings for the sleeve itself.
CDCFeedSettings SleeveFeedSettings(const FeedRun &run) {
  const CDCFeedSettings &set = run.set;
  CDCFeedSettings e{};
  e.caller.vendorId = set.caller.vendorId, e.caller.productId = set.caller.productId;
  e.caller.internalSettings = 1;
  e.caller.adaptiveMode = set.caller.adaptiveMode, e.caller.firstDoc = set.caller.firstDoc;
  e.caller.bgFromLinePairs = set.caller.bgFromLinePairs;
  const uint32_t pass = 0x40000000u | 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x8000000 | 0x80 | 0x100 | 0x4000 |
                        0x10000000 | 0x10000 | 0x100000 | 0x200000;
  uint32_t mode = run.opt & pass;
  if (run.notTopAligned && (run.opt & 0x20)) mode |= CDC_MODE_BG_REGION_EDGE;
  if (run.darkMode == 1) mode |= 0x1000;
  if (run.darkMode == 5) mode |= 0x20001000;
  e.mode.bits = long(mode);
  e.mode.unitDpi = set.mode.unitDpi;
  e.mode.eopGap = long(set.mode.unitDpi * kSleeveEOPGap + 0.5);
  e.padding.setColour = set.padding.setColour;
  e.padding.red = set.padding.red, e.padding.green = set.padding.green, e.padding.blue = set.padding.blue;
  e.extraCrop.top = set.extraCrop.top, e.extraCrop.left = set.extraCrop.left;
  e.extraCrop.right = set.extraCrop.right, e.extraCrop.bottom = set.extraCrop.bottom;
  e.extraCrop.compensationDocMax = set.extraCrop.compensationDocMax;
  e.extraCrop.compensation = set.extraCrop.compensation;
  e.roughCrop.page = 0;
  e.roughCrop.carrierSheet = ((run.typeMask & 5) == 5) ? 1 : ((run.typeMask >> 3) & 1);
  e.edgeFill.top = set.edgeFill.top, e.edgeFill.left = set.edgeFill.left;
  e.edgeFill.right = set.edgeFill.right, e.edgeFill.bottom = set.edgeFill.bottom;
  e.docType.detect = set.docType.detect;
  e.docType.longSide = set.docType.longSide, e.docType.shortSide = set.docType.shortSide;
  e.docType.borderLong = set.docType.borderLong, e.docType.borderShort = set.docType.borderShort;
  return e;
}

// The engine's own feed on the sleeve; false when it found no sleeve to
// crop inside.
bool FeedSleeve(FeedRun *run) {
  const FeedSource &s = run->src;
  const CDCFeedSettings e = SleeveFeedSettings(*run);
  long unusedX = 0, unusedY = 0;
  CDCSLOG(CDCS_LOG_CALL, "PMCropDeskewCont_2D");
  // The caller's strip; the answers are the sheet's own.
  CDCFeedStrip strip = s.strip;
  strip.hasOutput = nullptr, strip.skewedAngle = nullptr, strip.srcRequestLines = &run->reqLines;
  strip.originX = &unusedX, strip.originY = &unusedY, strip.dstWidth = &run->cropW, strip.dstHeight = &run->cropH;
  run->result = PMCropDeskewCont_2D(&e, &run->side, s.pSrc, &strip);
  CDCInfo &I = *cdcGetCDCInfo();
  const int rear = run->rear;
  run->angle = I.dAngleLast[rear];
  run->lineLeft = I.nLastImageBottomLeftPos[rear], run->lineBottom = I.nLastImageBottomPos[rear];
  if (s.strip.skewedAngle) *s.strip.skewedAngle = float(run->angle);
  CDCSLOG(CDCS_LOG_CALL, "cdcsGetCSParameters");
  cdcsGetCSParameters(rear, &run->info);
  const CDCBackgroundInfo &bg = *cdcGetBackgroundInfo();
  run->skipT3T4 = ((run->typeMask & 5) == 5) ? 1 : ((run->typeMask >> 3) & 1);
  if (bg.nDoGetBackground[rear] && bg.backgroundVal[rear] > kLightBedAbove) run->skipT3T4 = 0;
  if (run->result != 1 || run->cropW < 1 || run->cropH < 1) {
    run->info.nNoCrop = 1;
    I.dExtraMargin[rear] = 0;
    return false;
  }
  return true;
}

// The recognisers in turn, each where the one before found nothing it
// knows; the answer goes to the module's record (a rear side of a duplex
// sheet mirrors the front's). False when a recogniser failed.
bool RecogniseSheet(FeedRun *run) {
  CDCSInfo &info = run->info;
  CDCSRecognised found{.nIsCarrierSheet = info.IsCarrierSheet,
                       .nIsCSInvert = info.IsCSInvert,
                       .nCSLeftX = info.CSLeftX,
                       .nCSLeftY = info.CSLeftY,
                       .nCSRightX = info.CSRightX,
                       .nCSRightY = info.CSRightY,
                       .dCSPtnHeight = info.CSPtnHeight};
  int checkBlack = 0;
  int r = CDCS_OK;
  bool t6ran = false;
  const CDCSRecognitionCall call{
      .nPass = 0, .nSide = run->rear, .nIsDuplex = run->duplex, .nCapability = run->typeMask};
  if (found.nIsCarrierSheet == 32 || found.nIsCarrierSheet == 0) {
    CDCSLOG(CDCS_LOG_CALL, "cdcsCSRecognition_T6");
    r = cdcsCSRecognition_T6(&call, double(run->cropW) / run->src.strip.xResolution,
                             double(run->cropH) / run->src.strip.yResolution, &checkBlack, &found);
    t6ran = true;
  }
  if (r >= 1 && (found.nIsCarrierSheet == 17 || (t6ran && found.nIsCarrierSheet == 0))) {
    CDCSLOG(CDCS_LOG_CALL, "cdcsCSRecognition_T5");
    r = cdcsCSRecognition_T5(&call, &found);
  }
  if (r >= 1 && found.nIsCarrierSheet == 0 && !run->skipT3T4) {
    CDCSLOG(CDCS_LOG_CALL, "cdcsCSRecognition_T3T4");
    r = cdcsCSRecognition_T3T4(run->rear, run->duplex, run->typeMask, &found);
  }
  if (r >= 1 && (found.nIsCarrierSheet == 0 || found.nIsCarrierSheet == 1 || found.nIsCarrierSheet == 2)) {
    CDCSLOG(CDCS_LOG_CALL, "cdcsCSRecognition_T1T2");
    const CDCSRecognitionCall barCall{.nPass = 0,
                                      .nSide = run->rear,
                                      .nIsDuplex = run->duplex,
                                      .nCapability = run->typeMask < 3     ? run->typeMask
                                                     : (run->typeMask & 1) ? 1
                                                                           : 2};
    r = cdcsCSRecognition_T1T2(&barCall, &found);
  }
  if (r < 1) {
    run->result = r;
    return false;
  }
  if (!run->rear || !run->duplex) {
    info.IsCarrierSheet = found.nIsCarrierSheet;
    if (run->merge) info.IsCSInvert = found.nIsCSInvert;
    info.CSLeftX = found.nCSLeftX, info.CSLeftY = found.nCSLeftY, info.CSRightX = found.nCSRightX,
    info.CSRightY = found.nCSRightY;
    if (found.nIsCarrierSheet) info.CSPtnHeight = found.dCSPtnHeight;
  } else {
    const int SW = cdcGetCDCInfo()->SampleWidth;
    if (info.IsCarrierSheet && !(found.nIsCarrierSheet == 32 && checkBlack))
      info.nMirrorOffset = (found.nCSLeftX + found.nCSRightX + 1 - (SW - info.CSLeftX) - (SW - info.CSRightX)) >> 1;
    if ((run->typeMask & 0x20) && (found.nIsCarrierSheet == 32 || found.nIsCarrierSheet == 0)) {
      info.IsCarrierSheet = found.nIsCarrierSheet;
      info.CSRightX = SW + info.nMirrorOffset - found.nCSLeftX, info.CSRightY = found.nCSLeftY;
      info.CSLeftX = SW + info.nMirrorOffset - found.nCSRightX, info.CSLeftY = found.nCSRightY;
      if (found.nIsCarrierSheet) info.CSPtnHeight = found.dCSPtnHeight;
    }
  }
  run->blackSheet = found.nIsCarrierSheet == 32 ? checkBlack : 0;
  return true;
}

// Merge and orientation as the recognised sheet decides them.
void AfterRecognition(FeedRun *run) {
  CDCSInfo &info = run->info;
  const uint32_t opt = run->opt;
  if (opt & CDC_MODE_CS_DROP_MERGE_NO_SLEEVE) {
    if (!info.IsCarrierSheet) {
      run->merge = 0, run->vertical = 0;
      info.nDoMerge = 0;
    } else if (!run->rear) {
      info.nOrientationAngle = 0;
    }
  }
  if (run->merge && (opt & CDC_MODE_CS_NO_SIDE_RECOGNITION)) info.IsCSInvert = (opt & CDC_MODE_CS_SIDE_INVERT) ? 1 : 0;
  if (run->merge && !run->rear && run->vertical && run->cs.nGetRotateAngle && !info.IsCSInvert)
    info.nOrientationAngle = (info.nOrientationAngle + 540) % 360;
}

// The crop of the document inside a recognised sleeve; false when it failed.
bool CropInsideSleeve(FeedRun *run) {
  CDCSInfo &info = run->info;
  CDCInfo &I = *cdcGetCDCInfo();
  const CDCBackgroundInfo &bg = *cdcGetBackgroundInfo();
  const int rear = run->rear;
  const uint32_t opt = run->opt;
  if (!info.IsCarrierSheet) {
    I.nBorderPos_L_X = std::min(I.nBorderPos_L_X, I.nSideCropPos_L_X);
    I.nBorderPos_R_X = std::max(I.nBorderPos_R_X, I.nSideCropPos_R_X);
    return true;
  }
  const int blackBg = bg.nDoGetBackground[rear] && bg.backgroundVal[rear] <= kBlackBedUpTo;
  CDCSCropRequest req{};
  req.nIsRearSide = rear, req.nIsDuplex = run->duplex, req.nHasIRImage = run->src.strip.irImage ? 1 : 0;
  req.nDoBlackBGPassCrop = run->passCrop, req.nIsBlackBackground = blackBg;
  req.dDetectSideRange = run->sideRange;
  req.dPatternHeight = (opt & CDC_MODE_CARRIER_SHEET) ? info.CSPtnHeight : kDefaultPatternHeight;
  req.nIsA5Sheet = (opt & CDC_MODE_CS_A5_SHEET) && !blackBg && info.IsCarrierSheet != 32;
  req.nIsMergeMode = run->merge, req.nCSType = info.IsCarrierSheet, req.nIsBlackSheet = run->blackSheet;
  req.nIsNotTopAlignedDoc = run->notTopAligned;
  req.nCSLeftX = info.CSLeftX, req.nCSLeftY = info.CSLeftY, req.nCSRightX = info.CSRightX;
  req.nCSRightY = info.CSRightY, req.nMirrorOffset = info.nMirrorOffset;
  double extra = 0;
  CDCSLOG(CDCS_LOG_CALL, "cdcsCSCropDeskew");
  const int r = cdcsCSCropDeskew(&req, &extra);
  if (r < 1) {
    run->result = r;
    return false;
  }
  if (r > 1) run->result = r;  // a warning (2: too small a document) passes through
  const long yRes = run->src.strip.yResolution;
  const int grow = int(extra * yRes + 0.5);
  if (!run->pageMode) run->lineLeft += grow, run->lineBottom += grow;
  run->lineLeft += int(yRes * kSleeveBottomReach + 0.5), run->lineBottom += int(yRes * kSleeveBottomReach + 0.5);
  run->angle = I.dAngleLast[rear];
  return true;
}

// An identity-card search on a document too long for one is dropped; the
// cards keep a margin of their own.
void CheckIdCardLength(const FeedRun &run, CDCInfo *I) {
  const double lenX = std::max(0.0, double(I->nBorderPos_R_X - I->nBorderPos_L_X) / run.src.strip.xResolution);
  const double lenY = std::max(0.0, double(I->nBorderPos_B_Y - I->nBorderPos_T_Y) / run.src.strip.yResolution);
  const double len = std::max(lenX, lenY);
  if (len >= kIdCardMaxLength && (I->DetectDocType & 3) == 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Disable CDCLFS_TaiwanID mode. dCroppedImageLength=%f", len);
    I->DetectDocType = 0;
  } else if (len >= kIdCardMaxLength && (I->DetectDocType & 3) == 3) {
    CDCSLOG(CDCS_LOG_ERROR, "Disable CDCLFS_TaiwanIDwBorder mode. dCroppedImageLength=%f", len);
    I->DetectDocType = 0;
  }
  const double minMargin = (I->DetectDocType & 3) == 1   ? kIdCardMargin
                           : (I->DetectDocType & 3) == 3 ? kIdCardWithBorderMargin
                                                         : 0.0;
  I->dExtraMargin[run.rear] = std::max(I->dExtraMargin[run.rear], minMargin);
}

// In merge mode the cropped side is read out now and stored until the other
// side arrives; false when that failed.
bool StoreCroppedSide(FeedRun *run, int w, int h) {
  const FeedSource &s = run->src;
  CDCSImage &sideImg = run->st.image[run->rear];
  CDCInfo &I = *cdcGetCDCInfo();
  const long nChannels = s.strip.channels;
  cdcsResetCSImage(&sideImg);
  const uint64_t bpl = uint64_t(nChannels) * uint64_t(w), irBpl = s.strip.irImage ? uint64_t(w) : 0;
  const uint64_t bytes = uint64_t(h) * (bpl + irBpl) + 4;
  uint8_t *buf = bytes <= 0xFFFFFFFFull ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
  if (!buf) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
    run->result = CDCS_ERR_MEMORY;
    return false;
  }
  sideImg.pBuffer = buf, sideImg.pImage = buf;
  sideImg.pIRImage = s.strip.irImage ? buf + size_t(h) * size_t(bpl) : nullptr;
  sideImg.nWidth = w, sideImg.nHeight = h, sideImg.nBytesPerLine = int(bpl), sideImg.nIRBytesPerLine = int(irBpl);
  // The merged image gets the dark-border clean-up and edge fill instead.
  const int keepErode = I.DoErodeDarkBorder;
  const double keepFill[4] = {I.dEdgeFillT, I.dEdgeFillL, I.dEdgeFillR, I.dEdgeFillB};
  const bool suspend = keepErode == 1 || keepErode == 2 || keepErode == 5;
  if (suspend) I.DoErodeDarkBorder = 0, I.dEdgeFillT = I.dEdgeFillL = I.dEdgeFillR = I.dEdgeFillB = 0;
  long pad[3] = {0, 0, 0}, padFlag = 0, docType = 0, rw = w, rh = h, cut = 0;
  uint8_t irPad = 255;
  CDCSLOG(CDCS_LOG_CALL, "PMReadCDCImage_2D");
  CDCStripRead read{};
  read.depth = 8, read.channels = nChannels, read.srcChannelSeq = s.strip.channelSeq,
  read.dstChannelSeq = s.strip.channelSeq;
  read.width = s.strip.width, read.height = s.strip.height, read.srcBytesPerLine = s.strip.bytesPerLine;
  read.dstBytesPerLine = long(bpl);
  read.irSrc = s.strip.irImage, read.irDst = sideImg.pIRImage;
  read.irSrcBytesPerLine = s.strip.irBytesPerLine, read.irDstBytesPerLine = long(irBpl);
  read.dstPadValue = pad, read.irDstPadValue = &irPad, read.doPadDocBGColor = &padFlag;
  read.detectedDocType = &docType, read.dstWidth = &rw, read.dstHeight = &rh, read.haveCutCorners = &cut;
  const int r = PMReadCDCImage_2D(s.pSrc, nullptr, sideImg.pImage, &read);
  if (suspend) {
    I.DoErodeDarkBorder = keepErode;
    I.dEdgeFillT = keepFill[0], I.dEdgeFillL = keepFill[1], I.dEdgeFillR = keepFill[2], I.dEdgeFillB = keepFill[3];
  }
  if (r < 1) {
    cdcsResetCSImage(&sideImg);
    run->result = r;
    return false;
  }
  sideImg.nPadR = int(pad[0]), sideImg.nPadG = int(pad[1]), sideImg.nPadB = int(pad[2]);
  sideImg.nDoPadDocBGColor = int(padFlag), sideImg.byIRPadVal = irPad;
  sideImg.nIsReady = 1;
  if (nChannels != 4)
    MDBG_IMG(5, sideImg.pImage, w, h, int(bpl), nChannels == 1 ? 2 : 4, int(s.strip.xResolution),
             int(s.strip.yResolution), run->rear ? "PMM2S_0002_pOutputSide.tif" : "PMM2S_0001_pOutputSide.tif");
  if (run->mergeMargin > 0) {
    const int mx = int(s.strip.xResolution * run->mergeMargin), my = int(s.strip.yResolution * run->mergeMargin);
    if (2 * mx < sideImg.nWidth && 2 * my < sideImg.nHeight) {
      sideImg.pImage += size_t(my) * size_t(bpl) + size_t(mx) * size_t(nChannels);
      if (sideImg.pIRImage) sideImg.pIRImage += size_t(my) * size_t(irBpl) + size_t(mx);
      sideImg.nWidth -= 2 * mx, sideImg.nHeight -= 2 * my;
      sideImg.nMarginX = mx, sideImg.nMarginY = my;
    }
  }
  return true;
}

// The output size of the cropped side, then either the stored side (merge
// mode) or the crop's origin in the source.
void SizeCroppedSide(FeedRun *run) {
  CDCInfo &I = *cdcGetCDCInfo();
  const int rear = run->rear;
  CheckIdCardLength(*run, &I);
  int w = 0, h = 0;
  CDCSLOG(CDCS_LOG_CALL, "cdcGetCSOutputImageSize");
  const int rs = cdcGetCSOutputImageSize(run->merge, run->src.strip.width, run->src.strip.height, run->cropWithin,
                                         run->info.nOrientationAngle, &w, &h);
  run->result = (rs == 1 && run->result > 1) ? run->result : rs;
  cdcSetCSTerminateState(rear);
  run->terminated = true;
  I.dAngleLast[rear] = run->angle;
  I.nLastImageBottomLeftPos[rear] = run->lineLeft, I.nLastImageBottomPos[rear] = run->lineBottom;
  if (w < 1 || h < 1) {
    run->info.nNoCrop = 1;
    I.dExtraMargin[rear] = 0;
    return;
  }
  if (run->merge) {
    StoreCroppedSide(run, w, h);
    return;
  }
  run->outW = w, run->outH = h, run->sized = true;
  const CDCOutputInfo &o = *cdcGetOutputInfo();
  const double ra = -run->angle * kTruncatedRadiansPerDegree;
  run->originX = long(o.CropPosX_Beg * std::cos(ra) - o.CropPosY_Beg * std::sin(ra) + 0.5);
  run->originY = long(o.CropPosX_Beg * std::sin(ra) + o.CropPosY_Beg * std::cos(ra) + 0.5);
}

// The engine's feed on the sleeve, the recognisers, the crop inside it and
// the side's size; a step that finds nothing to crop sets nNoCrop.
void CropSheet(FeedRun *run) {
  CDCSInfo &info = run->info;
  if (!run->switchBg && !run->doCrop && !run->doDeskew) {
    info.nNoCrop = 1;
    return;
  }
  if (!FeedSleeve(run)) return;
  if ((run->opt & CDC_MODE_CARRIER_SHEET) && !RecogniseSheet(run)) return;
  AfterRecognition(run);
  if (!CropInsideSleeve(run)) return;
  int request = 0;
  CDCSLOG(CDCS_LOG_CALL, "cdcsSetCSParameters");
  cdcsSetCSParameters(run->rear, info.IsCarrierSheet, info.IsCSInvert, run->merge, run->darkMode, run->shadowFlags,
                      run->mergeMargin, int(run->src.strip.width), int(run->src.strip.height), &request);
  run->reqLines = request;
  if (run->src.strip.skewedAngle) *run->src.strip.skewedAngle = float(run->angle);
  if (run->result > 0 && !info.nNoCrop) SizeCroppedSide(run);
}

// Nothing cropped: the whole source is the side (stored in merge mode).
void KeepWholeSide(FeedRun *run) {
  CDCSInfo &info = run->info;
  const uint32_t opt = run->opt;
  const FeedSource &s = run->src;
  run->reqLines = 0;
  info.IsCarrierSheet = 0, info.IsCSInvert = run->merge && (opt & CDC_MODE_CS_NO_SIDE_RECOGNITION)
                                                 ? ((opt & CDC_MODE_CS_SIDE_INVERT) ? 1 : 0)
                                                 : 0;
  info.CSLeftX = info.CSLeftY = info.CSRightX = info.CSRightY = 0;
  info.nMirrorOffset = 0;
  if (!run->merge) {
    run->outW = s.strip.width, run->outH = s.strip.height, run->sized = true;
  } else {
    run->result = StoreWhole(&run->st.image[run->rear], info, s.pSrc, int(s.strip.channels), s.strip.width,
                             s.strip.height, s.strip.bytesPerLine, s.strip.irImage, s.strip.irBytesPerLine);
  }
}

// With both sides stored, the merged image's layout and size.
void LayOutMerge(FeedRun *run) {
  CDCSState &st = run->st;
  CDCSInfo &info = run->info;
  const int first = info.IsCSInvert ? 1 : 0;
  CDCSImage &A = st.image[first], &B = st.image[1 - first];
  if (!run->switchBg && A.nIsReady && B.nIsReady) {
    const int mx = int(run->src.strip.xResolution * run->mergeMargin),
              my = int(run->src.strip.yResolution * run->mergeMargin);
    // Even out the sides with the lines and columns the trim left behind; a
    // side stored whole (or trimmed at another resolution) has fewer.
    if (!run->vertical) {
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
        A.pImage -= size_t(d) * size_t(run->src.strip.channels);
        if (A.pIRImage) A.pIRImage -= d;
      }
    }
  }
  CDCSLOG(CDCS_LOG_CALL, "cdcsGetCSSize");
  const int r = cdcsGetCSSize(&info, &A, &B, &st.merge, run->vertical);
  if (r == 1) {
    run->outW = st.merge.nWidth, run->outH = st.merge.nHeight, run->sized = true;
  } else {
    run->result = r;
  }
}

void Answer(FeedRun *run, const FeedAnswers &a) {
  if (run->outW < 1 || run->outH < 1)
    run->outW = run->outH = run->reqLines = run->originX = run->originY = 0, run->sized = false;
  if (run->pageMode) run->reqLines = 0;
  if (a.plHasOutput) {
    if (run->sized) {
      *a.plHasOutput = 1;
    } else if (!(run->duplex && run->merge && !run->rear)) {
      *a.plHasOutput = 0;
      if (run->result > 0) {
        CDCSLOG(CDCS_LOG_ERROR, "Error!! No output image.");
        run->result = CDCS_ERR_NO_OUTPUT;
      }
    }
  }
  if (a.plSrcRequestLines) *a.plSrcRequestLines = run->reqLines;
  if (a.plOriginX) *a.plOriginX = run->originX;
  if (a.plOriginY) *a.plOriginY = run->originY;
  *a.plDstWidth = run->outW, *a.plDstHeight = run->outH;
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
                      uint8_t *const *pSrc, const CDCFeedStrip *pStrip) {
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  if (!pStrip) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_PARAM;
  }
  const CDCFeedStrip &in = *pStrip;
  CDCSSelectGuard guard;
  CDCSState &st = cdcsState();
  if (in.badPixels && in.badPixels->lInitialized != 1) {
    std::memset(in.badPixels, 0, sizeof(*in.badPixels));
    in.badPixels->lInitialized = 1;
  }
  if (in.skewedAngle) *in.skewedAngle = 0;
  st.info.nNoCrop = 0;
  const FeedAnswers answers{.plHasOutput = in.hasOutput,
                            .plSrcRequestLines = in.srcRequestLines,
                            .plOriginX = in.originX,
                            .plOriginY = in.originY,
                            .plDstWidth = in.dstWidth,
                            .plDstHeight = in.dstHeight};
  const int rear = pSide && pSide->nIsRearSide ? 1 : 0;
  const FeedSource source{pSrc, in};
  if (const FeedRefusal refusal = CheckFeed(pCS, pSet, pSide, source, answers, st, rear); refusal.message) {
    CDCSLOG(CDCS_LOG_ERROR, "%s", refusal.message);
    ZeroAnswers(answers);
    cdcSetCSTerminateState(rear);
    CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", refusal.code);
    return refusal.code;
  }
  FeedRun run{.cs = *pCS, .set = *pSet, .side = *pSide, .src = source, .st = st, .info = st.info, .rear = rear};
  if (!StartSheet(&run)) {
    ZeroAnswers(answers);
    CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", run.result);
    return run.result;
  }
  ReadFeedSettings(&run);
  ReadModelDefaults(&run);
  CropSheet(&run);
  if (run.info.nNoCrop) KeepWholeSide(&run);
  if (run.merge && run.result >= 1) LayOutMerge(&run);
  Answer(&run, answers);
  if (!run.terminated) cdcSetCSTerminateState(rear);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", run.result);
  return run.result;
}

int PMCarrierSheet(const CDCSSettings *pCS, const CDCFeedSettings *pSet, const CDCSideSettings *pSide,
                   const uint8_t *pSrc, const CDCFeedStrip *pStrip) {
  if (!pSrc || !pStrip || pStrip->height < 1 || pStrip->bytesPerLine < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_PARAM;
  }
  const uint64_t size = uint64_t(pStrip->height) * sizeof(uint8_t *);
  auto **rows = size <= 0xFFFFFFFFull ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!rows) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return CDCS_ERR_MEMORY;
  }
  for (long i = 0; i < pStrip->height; i++)
    rows[i] = const_cast<uint8_t *>(pSrc) + size_t(i) * size_t(pStrip->bytesPerLine);
  const int r = PMCarrierSheet_2D(pCS, pSet, pSide, rows, pStrip);
  FreeMemoryInternal(rows);
  return r;
}

}  // extern "C"
