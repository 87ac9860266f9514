// Per-strip crop and deskew: the side's angle, the four crop points in source
// coordinates and the lines still needed below the strip for its bottom corner.
#include "cdc/CDCCropDeskew.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "cdc/CDCCrop.h"
#include "cdc/CDCCropCommon.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCLog.h"
#include "core/PMAngle.h"
#include "core/PMDebugImage.h"
#include "core/PMWorkers.h"

using cdccrop::Rnd;
using cdccrop::Trunc;

namespace cdccrop {

namespace {

// Single-precision figures are kept as the engine has always rounded them.
constexpr float kSheetMinLengthIn = 0.9f;      // inches: shortest side found on a carrier sheet
constexpr float kPageMinLengthIn = 0.8f;       // inches: the same for a plain page
constexpr double kSheetMinWidthIn = 1.0;       // inches: narrowest document on a carrier sheet
constexpr float kPageMinWidthIn = 0.8f;        // inches: the same for a plain page
constexpr double kSheetCornerRunIn = 0.2;      // inches of listed columns that make a corner on a sheet
constexpr float kPageCornerRunIn = 0.16f;      // the same for a plain page
constexpr float kSheetAngleLengthIn = 1.45f;   // inches of straight edge the skew vote takes on a sheet
constexpr float kPageAngleLengthIn = 1.2f;     // the same for a plain page
constexpr double kShortStripIn = 7.0;          // inches: a strip below this is short
constexpr double kShortDocIn = 6.0;            // inches: a document found below this is short
constexpr double kEdgeWindowIn = 0.08;         // inches of the edge window
constexpr double kShortRunIn = 0.04;           // inches of the short runs and half bands
constexpr double kHistoryIn = 0.24;            // inches of the shadow lines and the row history
constexpr double kMinCornerShadowIn = 0.05;    // inches
constexpr double kLongRiseIn = 0.06;           // inches
constexpr double kMaxCornerShadowIn = 0.15;    // inches
constexpr double kJunctionHalfBandIn = 0.05;   // inches
constexpr double kLightCornerMarginIn = 0.12;  // inches of corner margin on a light backing with horizontal search
// Shares of the angle length the skew vote needs on a short and on a long document.
constexpr double kShortDocVoteShare = 0.6;
constexpr double kLongDocVoteShare = 0.9;
constexpr double kBorderColsShare = 0.5;  // border test columns as a share of the edge window
constexpr double kBorderHitShare = 0.9;   // share of the border columns' rows that must hold edge
constexpr double kRowHitShare = 0.12;     // one row's hits as a share of the bottom's least hits
// Hit factors of the smallest width: per edge-window pixel and inch of document.
constexpr float kDarkBackingHitFactor = 0.8f;
constexpr float kLightBackingHitFactor = 0.4f;
constexpr double kHorizontalSideFactor = 0.4;      // side hit factor with horizontal search
constexpr double kPlainSideFactor = 0.25;          // the same without
constexpr double kShortStripSideShare = 0.4;       // share of the side hits a short strip needs
constexpr double kFirstPageStripTopFactor = 0.32;  // top hit factor of a page-mode first strip
constexpr double kTopFactor = 0.4;                 // top and bottom hit factor otherwise
constexpr double kLightBackingRawShare = 0.6;      // raw-hit share on a light backing (1 on a dark one)
constexpr double kFirstStripScanAboveIn = 1.0;     // inches above the strip a first strip's top search starts
constexpr double kLaterStripScanAboveIn = 0.3;     // the same for a later strip

}  // namespace

DeskewLengths MakeDeskewLengths(const DeskewSwitches &s) {
  DeskewLengths L{};
  const int R = s.image.dpi;
  const bool cs = s.mode.carrierSheet != 0;
  const bool shortStrip = double(s.image.heightPx) / R < kShortStripIn;
  const bool shortDoc = double(s.image.docBottomRow - s.image.docTopRow) / R < kShortDocIn;
  const bool darkBg = s.backing.measured && s.backing.level < kLightBackingMin;
  const bool lightBgHorizontal = s.mode.detectHorizontal && s.backing.measured && s.backing.level >= kLightBackingMin;
  L.minLengthIn = cs ? double(kSheetMinLengthIn) : double(kPageMinLengthIn);
  L.minWidthIn = cs ? kSheetMinWidthIn : double(kPageMinWidthIn);
  const double kCornerRun = cs ? kSheetCornerRunIn : double(kPageCornerRunIn);
  const double kAngleLength = cs ? double(kSheetAngleLengthIn) : double(kPageAngleLengthIn);
  // The smallest-width factor applies to short strips and short documents;
  // a tall strip with a long document keeps the background's factor (this is
  // what gives the derived lengths of a whole page).
  double kDark = darkBg ? double(kDarkBackingHitFactor) : double(kLightBackingHitFactor);
  if (shortStrip || shortDoc) kDark = L.minWidthIn;
  const double kHoriz = s.mode.detectHorizontal ? kHorizontalSideFactor : kPlainSideFactor;
  const double kTall = shortStrip ? kShortStripSideShare : 1.0;
  const double kFirst = (s.mode.pageMode && s.mode.firstStrip) ? kFirstPageStripTopFactor : kTopFactor;
  const double kBright = darkBg ? 1.0 : kLightBackingRawShare;
  const double kAbove = s.mode.firstStrip ? kFirstStripScanAboveIn : kLaterStripScanAboveIn;
  L.minKeptShadow = (s.backing.level <= kVeryDarkBackingMax && s.backing.measured) ? Rnd(kMinKeptShadowIn * R) : 0;
  const int u8 = Rnd(kEdgeWindowIn * R), u4 = Rnd(kShortRunIn * R), u24 = Rnd(kHistoryIn * R);
  L.edgeWindow = u8;
  L.shadowLines = u24;
  L.rowWindow = u24;
  L.centreHalf = u4;
  L.shadowRun = u4;
  L.cornerGap = u4;
  L.bottomCornerMinRun = u4;
  L.minCornerShadow = Rnd(kMinCornerShadowIn * R);
  L.longRise = Rnd(kLongRiseIn * R);
  L.maxCornerShadow = Rnd(kMaxCornerShadowIn * R);
  L.minVoteLength = Trunc(kAngleLength * (shortDoc ? kShortDocVoteShare : kLongDocVoteShare) * R);
  L.junctionHalfBand = Trunc(kJunctionHalfBandIn * R);
  L.borderCols = std::max(2, Rnd(u8 * kBorderColsShare));
  L.borderMinHits = Trunc(L.borderCols * kBorderHitShare * L.minLengthIn * R);
  L.sideMinHits = Rnd(Rnd(kHoriz * u8 * L.minLengthIn * R) * kTall);
  L.topMinHits = Rnd(kFirst * u8 * kDark * R);
  L.tbMinHits = Rnd(kTopFactor * u8 * kDark * R);
  L.rowHits = Rnd(L.tbMinHits * kRowHitShare);
  L.rawHits = Rnd(u24 * kBright / u8 * L.tbMinHits);
  L.cornerRun = Rnd(kCornerRun * R);
  L.scanAbove = Rnd(kAbove * R);
  L.cornerMargin = lightBgHorizontal ? Rnd(kLightCornerMarginIn * R) : u4;
  return L;
}

CdcSideSearch MakeSideSearch(const DeskewLengths &L) {
  CdcSideSearch s{};
  s.edgeMask = kEdgeBits;
  s.edgeMask2 = 0;
  s.fLevelAngle = kLevelAngle;
  s.dGapMargin = kGapMargin;
  s.dBorderRatio = kBorderRatio;
  s.nFixedShift = kTiltFractionBits;
  s.nBorderCols = L.borderCols;
  s.nBorderMinHits = L.borderMinHits;
  s.nCompReach = kCompReach;
  s.nColWindow = L.edgeWindow;
  s.nShadowLines = L.shadowLines;
  s.nOffset = kEdgeOffset;
  s.nMinHits = L.sideMinHits;
  s.nProfileLength = L.edgeWindow;
  s.nProfileLead = kSideProfileLead;
  s.walk.nRiseRun = L.shadowRun;
  s.walk.nDarkRun = L.shadowRun;
  s.walk.nRiseSum = kRiseSum;
  s.walk.nStep = kStep;
  s.walk.nStrongStep = kStrongStep;
  return s;
}

CdcEdgeSearch MakeEdgeSearch(const DeskewLengths &L, int minHits) {
  CdcEdgeSearch s{};
  s.edgeMask = kEdgeBits;
  s.dGapMargin = kGapMargin;
  s.nCentreHalf = L.centreHalf;
  s.nFixedShift = kTiltFractionBits;
  s.nCompReach = kCompReach;
  s.nScanAbove = L.scanAbove;
  s.nShadowColumns = L.edgeWindow;
  s.nLookBack = L.edgeWindow;
  s.nOffset = kEdgeOffset;
  s.nMinHits = minHits;
  s.nRowHits = L.rowHits;
  s.nRowWindow = L.rowWindow;
  s.nRawHits = L.rawHits;
  s.nProfileLength = L.edgeWindow;
  s.nProfileLead = kTopBottomProfileLead;
  s.walk.nRiseRun = L.shadowRun;
  s.walk.nDarkRun = L.shadowRun;
  s.walk.nRiseSum = kRiseSum;
  s.walk.nStep = kStep;
  s.walk.nStrongStep = kStrongStep;
  s.walk.nLongRise = L.longRise;
  s.walk.nRiseMin = kRiseMin;
  s.walk.nSmallRise = kSmallRise;
  return s;
}

CdcCornerSearch MakeCornerSearch(const DeskewLengths &L) {
  CdcCornerSearch c{};
  c.nCornerRun = L.cornerRun;
  c.nProfileLength = L.edgeWindow;
  c.nProfileLead = kCornerProfileLead;
  c.nCornerGap = L.cornerGap;
  c.nCornerMargin = L.cornerMargin;
  c.nMinCornerShadow = L.minCornerShadow;
  c.nMaxCornerShadow = L.maxCornerShadow;
  return c;
}

}  // namespace cdccrop

namespace {

int Sat(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return int(v);
}

// The configured margin wins over a smaller detected shadow of the same sense.
int Choose(int det, int cfg, int mShadow) {
  if (std::abs(det) < std::abs(cfg) && ((det >= mShadow && cfg > 0) || (det <= -mShadow && cfg < 0))) return cfg;
  return det;
}

}  // namespace

extern "C" {

void cdcFindBottomCorner(double dAngle, CDCInfo *pCDCInfo, int *pnRequest, long lSrcWidth, long lSrcLines) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  int request = 0;
  if (pCDCInfo && std::fabs(dAngle) >= 1.5) {
    const CDCInfo &I = *pCDCInfo;
    const double t = std::tan(dAngle * -kTruncatedRadiansPerDegree), m = -1.0 / t;
    double bx, sx, sy;
    if (dAngle > 0) {
      bx = std::min(double(I.nBorderPos_B_X) + 25, double(lSrcWidth) - 1);
      sx = I.nBorderPos_L_X < 11 ? 0.0 : double(I.nBorderPos_L_X) - 10;
      sy = I.nBorderPos_L_Y;
    } else {
      bx = I.nBorderPos_B_X < 26 ? 0.0 : double(I.nBorderPos_B_X) - 25;
      sx = std::min(double(I.nBorderPos_R_X) + 10, double(lSrcWidth) - 1);
      sy = I.nBorderPos_R_Y;
    }
    const double by = std::min(double(I.nBorderPos_B_Y) + 25, double(lSrcLines) - 1);
    const double y = Sat(((sy - sx * m) * t - (by - bx * t) * m) / (t - m));
    if (y > double(lSrcLines)) request = Sat(y - double(lSrcLines) + 2);
  }
  if (pnRequest) *pnRequest = request;
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

}  // extern "C"

namespace {

// Inches a crop point steps inward of its found edge; a point this close to
// the image border stays on it.
constexpr double kInwardStep = 0.02;
// Inches of margin the region of interest keeps from the crop lines without an infrared plane.
constexpr double kRoiMargin = 0.02;
// Inches of gap beside the document a side-edge clean-up leaves out.
constexpr double kGapEdgeMargin = 0.35;
// Inches of end-of-page gap above which the gap's edges are cleaned up.
constexpr double kSideCleanGap = 0.2;
constexpr double kBottomCleanGap = 0.4;
// Inches of the bottom clean-up's band of rows at most.
constexpr double kBottomCleanBand = 0.3;
constexpr int kBottomCleanRun = 12;       // pixels of an edge run the bottom clean-up takes as a line
constexpr int kBottomCleanBusy = 4;       // band rows at most that may hold edge
constexpr int kBottomCleanMinPixels = 4;  // edge pixels a row needs to count
// Levels above the backing that still count as dark when the region of interest is filled.
constexpr int kRoiDarkMargin = 6;
// Inches a rear page's corner may lie from the front's and still be shifted to it.
constexpr float kFrontShiftLimit = 0.4f;

// One side's crop and deskew, step by step; each step answers false when the
// page must restart (the result is then set).
struct DeskewRun {
  const CdcCropStrip &S;           // the caller's strip and switches
  CDCInfo &I;                      // the strip's analysis record
  const bool cs;                   // flag: the carrier-sheet set's records
  const int side;                  // 0 front, 1 rear
  const int R, W, H;               // sample dpi, width (pixels) and height (rows)
  const cdccrop::DeskewLengths L;  // the searches' lengths at R
  int keepSide = 0, keepTB = 0;    // flags: side shadows, corner shadows kept out of the search
  // Flags: this skew is kept for the rear; the rear takes the front's crop.
  bool frontAngleWrite = false, referFront = false;
  int result = CDC_OK;                        // the call's result code
  int request = 0;                            // lines the bottom corner asks for
  bool lengthOK = false, widthOK = false;     // flags: the document is long enough, wide enough
  double angle = 0, sn = 0, cs_ = 1, tn = 0;  // skew in degrees; sine, cosine and tangent of -angle
  uint8_t *pEdgeBackup = nullptr;             // owned: copy of the colour edge plane (carrier sheet), put back
  int *pCompBorder = nullptr;                 // owned: compensated borders, compT .. compB
  int *compT = nullptr, *compL = nullptr, *compR = nullptr, *compB = nullptr;  // top (W), left, right (H each), bottom
  int found[4] = {0, 0, 0, 0}, shadow[4] = {0, 0, 0, 0};  // top, left, right, bottom: flag found; shadow, sample pixels
  int sideFoundL = 0, sideFoundR = 0;                     // found[1], found[2] after the side search
  int skipCentre = 0;                                     // flag: top and bottom searches skip the centre
  CdcCornerSearch corners{};                              // the corner search's settings
  bool stepsFailed = false;                               // flag: a search failed (not merely bad arguments)
  int *TX, *TY, *LX, *LY, *RX, *RY, *BX, *BY;             // the record's border points, sample pixels
  const int in;                                           // the inward step, sample pixels (negative)
  int adjT = 0, adjL = 0, adjR = 0, adjB = 0;             // shadow taken at each border, sample pixels

  DeskewRun(const CdcCropStrip &strip, CDCInfo &info)
      : S(strip),
        I(info),
        cs(strip.nUseCSInfo != 0),
        side(strip.nIsRearSide == 1 ? 1 : 0),
        R(info.SampleResolution),
        W(info.SampleWidth),
        H(info.SampleHeight),
        L(cdccrop::MakeDeskewLengths(
            {.image = {.dpi = R, .heightPx = H, .docTopRow = info.nDocPos_Top, .docBottomRow = info.nDocPos_Bottom},
             .backing = {.measured = strip.nDoGetBackground, .level = strip.backgroundVal},
             .mode = {.carrierSheet = strip.nUseCSInfo,
                      .detectHorizontal = strip.nDoDetectHorizontal,
                      .pageMode = strip.nIsPageMode,
                      .firstStrip = strip.nIsFirstStrip}})),
        TX(&info.nBorderPos_T_X),
        TY(&info.nBorderPos_T_Y),
        LX(&info.nBorderPos_L_X),
        LY(&info.nBorderPos_L_Y),
        RX(&info.nBorderPos_R_X),
        RY(&info.nBorderPos_R_Y),
        BX(&info.nBorderPos_B_X),
        BY(&info.nBorderPos_B_Y),
        in(Trunc(-kInwardStep * info.SampleResolution)) {
    const int eroding = I.DoErodeDarkBorder;
    const bool erodeKeeps = eroding == 1 || eroding == 2 || eroding == 5;
    keepSide = (I.DoKeepShadow || erodeKeeps || S.nDoGetBackground) ? 1 : 0;
    keepTB =
        (I.DoKeepShadow || erodeKeeps || (S.nDoGetBackground && S.backgroundVal >= cdccrop::kLightBackingMin)) ? 1 : 0;
  }
  ~DeskewRun() {
    CDC_FREE(pEdgeBackup);
    CDC_FREE(pCompBorder);
  }
  DeskewRun(const DeskewRun &) = delete;
  DeskewRun &operator=(const DeskewRun &) = delete;

  int srcX(int x) const { return int(float(x) * I.fScaleX + 0.5f); }
  int srcY(int y) const { return int(float(y - I.nKeptLines) * I.fScaleY + 0.5f); }
  bool fail(int r) {
    I.nRestartPage[side] = 1;
    if (r < 1) result = r;
    return false;
  }

  // Front reference bookkeeping, before anything is measured.
  void referenceBookkeeping() {
    if (I.DoDeskewReferFront) {
      if (S.nIsFirstStrip) {
        I.nNoFrontReference = 0;
        frontAngleWrite = side == 0;
        if (side == 0) I.nFrontAngleValid = 0;
      } else {
        frontAngleWrite = side == 0 && I.nNoFrontReference != 0;
        if (side == I.nNoFrontReference) I.nFrontAngleValid = 0;
      }
    } else if (S.nIsFirstStrip) {
      I.nNoFrontReference = 0;
      I.nFrontAngleValid = 0;
    }
    I.dBottomShift = 0;
    referFront = side == 1 && I.nNoFrontReference == 0 && I.DoCropReferFront;
  }

  // The configured margin wins over a smaller detected shadow of the same sense.
  void shadowChoices() {
    const int cfgT = Trunc(R * I.dShadowT), cfgL = Trunc(R * I.dShadowL), cfgR = Trunc(R * I.dShadowR),
              cfgB = Trunc(R * I.dShadowB);
    if (I.DoKeepShadow) {
      adjT = cfgT, adjL = cfgL, adjR = cfgR, adjB = cfgB;
      return;
    }
    adjT = Choose(shadow[0], cfgT, L.minKeptShadow);
    adjB = Choose(shadow[3], cfgB, L.minKeptShadow);
    adjL = *LX <= Rnd(kInwardStep * R) ? cfgL : Choose(shadow[1], cfgL, L.minKeptShadow);
    adjR = W - *RX <= Rnd(kInwardStep * R) ? cfgR : Choose(shadow[2], cfgR, L.minKeptShadow);
  }

  // The carrier-sheet road searches on a copy of the edge plane it gives back.
  bool backUpEdgePlane() {
    if (!cs) return true;
    const uint64_t bytes = uint64_t(I.nEdgeSize > 0 ? I.nEdgeSize : 0);
    pEdgeBackup =
        cdcFits32(bytes) && I.pEdge ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
    if (!pEdgeBackup) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - MemoryAllocatedSize=%u", unsigned(bytes));
      return fail(CDC_ERR_MEMORY);
    }
    std::memcpy(pEdgeBackup, I.pEdge, size_t(bytes));
    return true;
  }

  // Angle: the front's, turned, for a rear page that refers to it; else measured.
  bool measureAngle() {
    bool haveAngle = false;
    if (I.DoDeskewReferFront && I.nFrontAngleValid == 1) {
      I.nFrontAngleValid = 0;
      angle = -I.dAngleLast[0];
      CDCLOG(CDC_LOG_STEP, "Ing: Deskewing-Angle=%f", angle);
      haveAngle = true;
    } else {
      CDCLOG(CDC_LOG_STEP, "cdcGetSkewedAngle");
      const int got = cdcGetSkewedAngle(S.nDoDetectHorizontal ? 0xF0 : 0xC0, &I, L.junctionHalfBand, &angle, 2, 3, 0.1f,
                                        L.minVoteLength);
      if (I.DoDeskewReferFront && frontAngleWrite) I.nFrontAngleValid = got;
      haveAngle = got == 1;
    }
    CDCLOG(CDC_LOG_STEP, "Ing: Deskewing-Angle=%f", angle);
    if (haveAngle) {
      sn = std::sin(-kTruncatedRadiansPerDegree * angle);
      cs_ = std::cos(-kTruncatedRadiansPerDegree * angle);
      tn = sn / cs_;
    } else {
      angle = 0;
    }
    return haveAngle;
  }

  // Evidence of the turned document's edge along the four image borders.
  bool compensateBorders(bool haveAngle) {
    const uint64_t compInts = (uint64_t(W > 0 ? W : 0) + uint64_t(H > 0 ? H : 0)) * 2;
    const uint64_t compBytes = compInts * sizeof(int);
    pCompBorder = cdcFits32(compBytes) ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(compBytes))) : nullptr;
    if (!pCompBorder) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - MemoryAllocatedSize=%u", unsigned(compBytes));
      return fail(CDC_ERR_MEMORY);
    }
    std::memset(pCompBorder, 0, size_t(compBytes));
    compT = pCompBorder, compL = compT + W, compR = compL + H, compB = compR + H;
    if (haveAngle) {
      CDCLOG(CDC_LOG_STEP, "cdcCompensateRotatedBorder");
      const CdcBorderEvidence evidence{compT, compL, compR, compB};
      const int r = cdcCompensateRotatedBorder(angle, I.pEdgeOrigin, W, H, I.nEdgeStep, &evidence, cdccrop::kCompReach,
                                               Trunc(cdccrop::kBorderRunGap * R), Trunc(cdccrop::kBorderRunMin * R));
      if (r != CDC_ERR_PARAM && r < 1) return fail(r);
    }
    return true;
  }

  // Left and right as two sections; the right side's closeness test needs
  // the final left point, so it runs after both have ended.
  void cropSides() {
    const bool noSideSearch = S.nCropWithCornersT && S.nCropWithCornersB && !S.nDoDetectHorizontal;
    int resLeft = 1, resRight = 1;
    CdcSideSearch sideSearch = cdccrop::MakeSideSearch(L);
    sideSearch.nSkipShadow = keepSide;
    sideSearch.dAngle = angle;
    sideSearch.dTan = tn;
    sideSearch.dEOPGap = S.dSzEOPGap;
    CdcSideSearch leftSearch = sideSearch, rightSearch = sideSearch;
    leftSearch.pnCompBorder = compL;
    rightSearch.pnCompBorder = compR;
    const auto leftSection = [&]() {
      if (noSideSearch) {
        *LX = I.nDocPos_Left;
        *LY = (I.nDocPos_Bottom + I.nDocPos_Top) / 2;
        return;
      }
      CDCLOG(CDC_LOG_STEP, "cdcCroppingLeft");
      resLeft = cdcCroppingLeft(&I, &found[1], &shadow[1], &leftSearch);
    };
    const auto rightSection = [&]() {
      if (referFront) return;
      if (noSideSearch) {
        *RX = I.nDocPos_Right;
        *RY = (I.nDocPos_Bottom + I.nDocPos_Top) / 2;
        return;
      }
      CDCLOG(CDC_LOG_STEP, "cdcCroppingRight");
      resRight = cdcCroppingRight(&I, &found[2], &shadow[2], &rightSearch);
    };
    pmParallelFor(2, pmInsideMembers() ? 1 : std::min(2, omp_get_max_threads()), 1, [&](int64_t which) {
      if (which == 0)
        leftSection();
      else
        rightSection();
    });
    if (!referFront && !noSideSearch && resRight >= 1) cdcCheckRightCloseness(&I, &found[2], &shadow[2]);
    if (resLeft < 1) result = resLeft;
    if (resRight < 1 && result >= 1) result = resRight;
    sideFoundL = found[1], sideFoundR = found[2];
    if (cs) {
      I.nSideCropPos_L_X = *LX;
      I.nSideCropPos_R_X = *RX;
    }
  }

  void cropTop() {
    CDCLOG(CDC_LOG_STEP, "cdcCroppingTop");
    skipCentre = (!S.nDoGetBackground || S.backgroundVal < 97) ? 1 : 0;
    corners = cdccrop::MakeCornerSearch(L);
    corners.nDoDetectHorizontal = S.nDoDetectHorizontal;
    corners.nDoDetectSide = S.nDoDetectSide;
    corners.nDoDetectSideDiff = S.nDoDetectSideDiff;
    corners.nSkipCornerShadow = keepTB;
    corners.dCos = cs_;
    CdcEdgeSearch topSearch = cdccrop::MakeEdgeSearch(L, L.topMinHits);
    topSearch.nCheckAbove = (S.nIsPageMode && !S.nIsFirstStrip) ? 1 : 0;
    topSearch.nDoKeepShadow = I.DoKeepShadow;
    topSearch.dTan = tn;
    topSearch.nSkipCentre = skipCentre;
    topSearch.pnCompBorder = compT;
    corners.nTrackCorners = S.nCropWithCornersT;
    const int r = cdcCroppingTop(&I, found, shadow, &topSearch, &corners);
    if (r < 1) result = r;
    if (cs && !S.nDoDetectHorizontal && S.nCropWithCornersT && S.nCropWithCornersB) {
      I.nSideCropPos_L_X = *LX;
      I.nSideCropPos_R_X = *RX;
    }
    CDCLOG(CDC_LOG_STEP, "Ing: Cropping-Info->nBorderPos_T_X=%d", *TX);
    CDCLOG(CDC_LOG_STEP, "Ing: Cropping-Info->nBorderPos_T_Y=%d", *TY);
    CDCLOG(CDC_LOG_STEP, "Ing: Cropping-Info->nBorderPos_L_X=%d", *LX);
    CDCLOG(CDC_LOG_STEP, "Ing: Cropping-Info->nBorderPos_L_Y=%d", *LY);
    CDCLOG(CDC_LOG_STEP, "Ing: Cropping-Info->nBorderPos_R_X=%d", *RX);
    CDCLOG(CDC_LOG_STEP, "Ing: Cropping-Info->nBorderPos_R_Y=%d", *RY);
    stepsFailed = result < 1 && result != CDC_ERR_PARAM;
  }

  // The front's points, mirrored about the width, shifted by how far this
  // page's top-left corner lies from the front's.
  void takeFrontPoints() {
    const int Wr = cs ? W : int(S.lSrcWidth);
    const double s = cs ? 1.0 : double(I.fScaleY);
    bool tFront = false, lFront = false, allFront = false;
    if (!found[0]) {
      if (found[1]) {
        *TX = Wr - I.nFrontBorderPos_T_X;
        *TY = I.nFrontBorderPos_T_Y;
        tFront = true;
      } else {
        allFront = true;
      }
    }
    int dx = 0, dy = 0;
    if (!allFront) {
      if (!found[1]) {
        *LX = Wr - I.nFrontBorderPos_R_X;
        *LY = I.nFrontBorderPos_R_Y;
        lFront = true;
      }
      shadowChoices();
      // Points taken from the front are already in source coordinates.
      if (!tFront) *TY = *TY - in - adjT;
      if (!lFront) *LX = *LX - in - adjL;
      if (!cs) {
        if (!tFront) *TX = srcX(*TX), *TY = srcY(*TY);
        if (!lFront) *LX = srcX(*LX), *LY = srcY(*LY);
      }
      if (!stepsFailed) {
        const auto corner = [&](double tx, double ty, double lx, double ly, double *cx, double *cy) {
          *cx = Trunc(lx * cs_ * cs_ + tx * sn * sn + (ly - ty) * sn * cs_);
          *cy = Trunc(ly * sn * sn + ty * cs_ * cs_ + (lx - tx) * sn * cs_);
        };
        double cx, cy, fx, fy;
        corner(*TX, *TY, *LX, *LY, &cx, &cy);
        corner(Wr - I.nFrontBorderPos_T_X, I.nFrontBorderPos_T_Y, Wr - I.nFrontBorderPos_R_X, I.nFrontBorderPos_R_Y,
               &fx, &fy);
        dx = Sat(cx - fx);
        dy = Sat(cy - fy);
        if (std::abs(dx) > Rnd(I.fScaleX * kFrontShiftLimit * R)) dx = 0;
        if (std::abs(dy) > Rnd(I.fScaleY * kFrontShiftLimit * R)) dy = 0;
      }
    }
    *TX = Wr - I.nFrontBorderPos_T_X + dx, *TY = I.nFrontBorderPos_T_Y + dy;
    *LX = Wr - I.nFrontBorderPos_R_X + dx, *LY = I.nFrontBorderPos_R_Y + dy;
    *RX = Wr - I.nFrontBorderPos_L_X + dx, *RY = I.nFrontBorderPos_L_Y + dy;
    *BX = Wr - I.nFrontBorderPos_B_X + dx, *BY = I.nFrontBorderPos_B_Y + dy;
    I.dBottomShift = -dy / (R * s) + I.dFrontBottomShift;
    I.nRestartPage[1] = I.nRestartPage[0];
    if (!cs) {
      CDCLOG(CDC_LOG_STEP, "cdcFindBottomCorner");
      cdcFindBottomCorner(angle, &I, &request, S.lSrcWidth, S.lSrcLines);
    } else {
      I.nBottomCropPos_L_X = *LX, I.nBottomCropPos_L_Y = *LY;
      I.nBottomCropPos_R_X = *RX, I.nBottomCropPos_R_Y = *RY;
    }
    lengthOK = widthOK = I.nRestartPage[1] != 1;
  }

  // Own search: edges beside and below the document that the gap shows.
  void removeGapEdges() {
    const double gap = std::max(S.dSzEOPGap, 0.0);
    if (!S.nIsPageMode && gap > kSideCleanGap) {
      const double reach = (gap - kGapEdgeMargin) * R;
      const double limit = Trunc(reach) < 1 ? 1.0 : std::atan(reach / W) * 57.2957805;
      if (angle > limit) {
        CDCLOG(CDC_LOG_STEP, "cdcRemoveEdgeSide");
        cdcRemoveEdgeSide(I.pEdgeOrigin, W, H, I.nEdgeStep, angle, *LX, Trunc(R * kGapEdgeMargin) + *LY);
      } else if (angle < -limit) {
        CDCLOG(CDC_LOG_STEP, "cdcRemoveEdgeSide");
        cdcRemoveEdgeSide(I.pEdgeOrigin, W, H, I.nEdgeStep, angle, *RX, Trunc(R * kGapEdgeMargin) + *RY);
      }
    }
    const int depth0 = Trunc(gap * R);
    int shift = 0;
    if (angle <= 0) {
      const int c = (W - 1) - Rnd(Trunc((W - 1 - *RX) + *RY * tn + 0.5) - H * tn);
      if (c < W / 2) shift = c - W / 2;
      shift = std::max(shift, -Trunc(R));
    } else {
      const int c = Rnd(Trunc(*LX + *LY * tn + 0.5) - H * tn);
      if (c > W / 2) shift = c - W / 2;
      shift = std::min(shift, Trunc(R));
    }
    if (W / 2 <= Trunc(3 * R)) shift = 0;
    int depth = 0;
    if (S.nIsPageMode) depth = depth0;
    else if (gap > kBottomCleanGap) depth = Trunc((gap - kGapEdgeMargin) * R);
    if (depth > 0) {
      const int s = std::min(Trunc(kBottomCleanBand * R), depth0 - 1);
      CDCLOG(CDC_LOG_STEP, "cdcSeekAndRemoveEdgeBottom");
      const CdcBottomSeek seek{.searchRange = depth0,
                               .runLength = kBottomCleanRun,
                               .bandRows = s,
                               .allowedBusy = std::min(s, kBottomCleanBusy),
                               .minPixels = kBottomCleanMinPixels};
      cdcSeekAndRemoveEdgeBottom(I.pEdgeOrigin, W, H, I.nEdgeStep, angle, shift + W / 2, H - depth, &seek);
    }
  }

  // Carrier sheet: the side points of the top pass and of the bottom pass merged.
  void mergeCornerPasses(int topFoundL, int topFoundR, int topShadowL, int topShadowR) {
    I.nBottomCropPos_L_X = *LX, I.nBottomCropPos_L_Y = *LY;
    I.nBottomCropPos_R_X = *RX, I.nBottomCropPos_R_Y = *RY;
    if (!topFoundL) {
      if (!found[1]) *LX = I.nTopCropPos_L_X;
    } else if (!found[1]) {
      found[1] = topFoundL, shadow[1] = topShadowL;
      *LX = I.nTopCropPos_L_X;
    } else {
      const int x = I.nTopCropPos_L_X - Rnd((*LY - I.nTopCropPos_L_Y) * tn);
      if (!S.nDoDetectHorizontal || x < *LX) *LX = x;
    }
    if (!topFoundR) {
      if (!found[2]) *RX = I.nTopCropPos_R_X;
    } else if (!found[2]) {
      found[2] = topFoundR, shadow[2] = topShadowR;
      *RX = I.nTopCropPos_R_X;
    } else {
      const int x = I.nTopCropPos_R_X - Rnd((*RY - I.nTopCropPos_R_Y) * tn);
      if (!S.nDoDetectHorizontal || x > *RX) *RX = x;
    }
  }

  bool cropBottom() {
    const int topFoundL = found[1], topFoundR = found[2], topShadowL = shadow[1], topShadowR = shadow[2];
    if (cs) {
      I.nTopCropPos_L_X = *LX, I.nTopCropPos_R_X = *RX, I.nTopCropPos_L_Y = *LY, I.nTopCropPos_R_Y = *RY;
      *LX = I.nSideCropPos_L_X;
      *RX = I.nSideCropPos_R_X;
      found[1] = sideFoundL;
      found[2] = sideFoundR;
    }
    CDCLOG(CDC_LOG_STEP, "cdcCroppingBottom");
    CdcEdgeSearch bottomSearch = cdccrop::MakeEdgeSearch(L, L.tbMinHits);
    bottomSearch.nDoKeepShadow = I.DoKeepShadow;
    bottomSearch.dTan = tn;
    bottomSearch.dEOPGap = S.dSzEOPGap;
    bottomSearch.nSkipCentre = skipCentre;
    bottomSearch.pnCompBorder = compB;
    corners.nTrackCorners = S.nCropWithCornersB;
    const int r = cdcCroppingBottom(&I, found, shadow, &bottomSearch, &corners);
    if (r < 1) result = r;
    if (cs) mergeCornerPasses(topFoundL, topFoundR, topShadowL, topShadowR);
    CDCLOG(CDC_LOG_STEP, "Ing: Cropping-Info->nBorderPos_B_X=%d", *BX);
    CDCLOG(CDC_LOG_STEP, "Ing: Cropping-Info->nBorderPos_B_Y=%d", *BY);
    shadowChoices();
    if (result < 1 && result != CDC_ERR_PARAM) return fail(result);
    result = CDC_OK;
    return true;
  }

  // Region of interest of the background switch.
  bool setRegionOfInterest() {
    const double margin = S.nHasIRImage ? 0.0 : kRoiMargin;
    if (I.nSwitchBackground && I.pEdgeOrigin && I.nEdgeStep > 0 && I.pROIOrigin && I.nROIStep > 0) {
      const int X[4] = {*TX, *LX, *RX, *BX}, Y[4] = {*TY, *LY, *RY, *BY};
      CdcRoiPlanes roi{};
      roi.edgeMask = cdccrop::kEdgeBits, roi.fill = 0, roi.pEdgeOrigin = I.pEdgeOrigin, roi.nEdgeStep = I.nEdgeStep;
      roi.pROIOrigin = I.pROIOrigin, roi.nROIStep = I.nROIStep;
      roi.nWidth = W, roi.nHeight = H, roi.nResolution = R, roi.dMargin = margin;
      int r = cdcSetROIBorders(&roi, tn, found, X, Y);
      if (r < 1) return fail(r);
      if (r == 1) {
        CdcRoiShadows shadows{};
        shadows.pLum = I.pSmpImageLum, shadows.nLumStep = I.nSmpStep;
        shadows.nNoIR = S.nHasIRImage ? 0 : 1, shadows.nDarkLimit = S.backgroundVal + kRoiDarkMargin;
        shadows.nShadowT = adjT, shadows.nShadowB = adjB;
        r = cdcFillROIBorders(&roi, &shadows);
        if (r < 1) return fail(r);
      } else {
        CDCLOG(CDC_LOG_ERROR, "Warning!! - Reset warning. Continue...");
      }
    }
    if (I.pROIOrigin && I.nROIStep > 0)
      MDBG_IMG(5, I.pROIOrigin, W, I.SmpHeightMemDiff + H, I.nROIStep, 2, R, R, "PMCDC_BorderROI.tif");
    return true;
  }

  bool cutDarkBorder() {
    const int eroding = I.DoErodeDarkBorder;
    if (eroding != 3 && eroding != 4) return true;
    CDCLOG(CDC_LOG_STEP, "cdcCutDarkBorder");
    int cut[4] = {0, 0, 0, 0};
    const int r =
        cdcCutDarkBorder(eroding == 4 ? 1 : 0, &I, S.pDarkBorderInfo, cut, cdccrop::kTiltFractionBits, angle);
    if (r < 1) return fail(r);
    *TY += cut[0], *LX += cut[1], *RX -= cut[2], *BY -= cut[3];
    if (cs) {
      I.nSideCropPos_L_X += cut[1], I.nTopCropPos_L_X += cut[1], I.nBottomCropPos_L_X += cut[1];
      I.nSideCropPos_R_X -= cut[2], I.nTopCropPos_R_X -= cut[2], I.nBottomCropPos_R_X -= cut[2];
    }
    return true;
  }

  // Top and bottom: inward step, shadow, extra crop, kept inside the turned image.
  void finishLength() {
    const int minLength = Trunc(L.minLengthIn * R);
    if (Trunc(std::sqrt(double(*TY - *BY) * (*TY - *BY) + double(*TX - *BX) * (*TX - *BX))) < minLength) return;
    lengthOK = true;
    *TY = *TY - in - adjT;
    *BY = *BY + in + adjB;
    I.dBottomShift = -double(in) / R - double(adjB) / R;
    if (cs) return;
    const int eT = Trunc(R * I.dExtraCropT), eB = Trunc(R * I.dExtraCropB);
    if (eB + eT + *BY - *TY >= minLength) {
      *TX += Rnd(sn * eT);
      *TY -= Rnd(eT * cs_);
      *BX -= Rnd(sn * eB);
      *BY += Rnd(eB * cs_);
      I.dBottomShift -= double(Rnd(eB * cs_)) / R;
    }
    int rr;
    if (angle < 0) {
      *TY = std::max(*TY, Rnd((*TX - W + 1) * tn));
      rr = *BX;
    } else {
      *TY = std::max(*TY, Rnd(*TX * tn));
      rr = *BX + 1 - W;
    }
    *BY = std::min(*BY, Rnd(rr * tn + H - 1));
    *TX = srcX(*TX), *TY = srcY(*TY), *BX = srcX(*BX), *BY = srcY(*BY);
  }

  // Left and right: the same, on the carrier sheet for all three point pairs.
  void finishWidth() {
    const int minWidth = Trunc(L.minWidthIn * R);
    if (Trunc(std::sqrt(double(*LX - *RX) * (*LX - *RX) + double(*LY - *RY) * (*LY - *RY))) < minWidth) return;
    widthOK = true;
    const int border = Trunc(kInwardStep * R);
    if (*LX >= border) *LX -= in;
    if (*RX < W - border) *RX += in;
    if (cs) {
      const int edge = Rnd(kInwardStep * R);
      const int cfgL = Trunc(R * I.dShadowL), cfgR = Trunc(R * I.dShadowR);
      for (int *p : {&I.nSideCropPos_L_X, &I.nTopCropPos_L_X, &I.nBottomCropPos_L_X}) {
        if (*p >= border) *p -= in;
        *p -= *p > edge ? adjL : cfgL;
      }
      for (int *p : {&I.nSideCropPos_R_X, &I.nTopCropPos_R_X, &I.nBottomCropPos_R_X}) {
        if (*p < W - border) *p += in;
        *p += W - *p > edge ? adjR : cfgR;
      }
      *LX -= adjL;
      *RX += adjR;
      return;
    }
    *RX += adjR;
    *LX -= adjL;
    const int eL = Trunc(R * I.dExtraCropL), eR = Trunc(R * I.dExtraCropR);
    if (eR + eL + *RX - *LX >= Trunc(R * L.minWidthIn)) {
      *LX -= Rnd(cs_ * eL);
      *LY -= Rnd(eL * sn);
      *RX += Rnd(cs_ * eR);
      *RY += Rnd(eR * sn);
    }
    if (angle < 0) {
      *LX = std::max(*LX, Rnd(*LY * -tn));
      *RX = std::min(*RX, Rnd((*RY + 1 - H) * -tn + W - 1));
    } else {
      *LX = std::max(*LX, Rnd((*LY - H + 1) * -tn));
      *RX = std::min(*RX, Rnd(*RY * -tn + W - 1));
    }
    // The croppings return the outermost working column holding a side's edge; the
    // right point takes that column's inner boundary in the source. Along a turned
    // edge the steps spread over two or three columns and the outer one passes the
    // count first, so the left takes its column's inner boundary as well: with the
    // outer one the inward step was all the margin, and column 0 kept the backing.
    const int innerL = I.DoDeskew && angle != 0 ? 1 : 0;
    *LX = srcX(*LX + innerL), *LY = srcY(*LY), *RX = srcX(*RX), *RY = srcY(*RY);
  }

  void checkSize() {
    if (lengthOK && widthOK) {
      if (!cs) {
        CDCLOG(CDC_LOG_STEP, "cdcFindBottomCorner");
        cdcFindBottomCorner(angle, &I, &request, S.lSrcWidth, S.lSrcLines);
      }
      I.nRestartPage[side] = 0;
    } else {
      I.nRestartPage[side] = 1;
      CDCLOG(CDC_LOG_ERROR, "Warning!! Too small document.");
      result = CDC_NOT_PROCESSED;
    }
  }

  // Every step after the angle; false when the page restarts.
  bool measurePoints() {
    if (!backUpEdgePlane()) return false;
    const bool haveAngle = measureAngle();
    if (!compensateBorders(haveAngle)) return false;
    cropSides();
    cropTop();
    if (referFront) {
      takeFrontPoints();
      return true;
    }
    removeGapEdges();
    if (!cropBottom() || !setRegionOfInterest() || !cutDarkBorder()) return false;
    finishLength();
    finishWidth();
    checkSize();
    return true;
  }

  // A restarted page keeps the document's rough box for the failing pair.
  void resetPoints() {
    const long lines = S.lSrcLines, width = S.lSrcWidth;
    if (!widthOK) {
      if (!cs) {
        *LX = int(float(I.nDocPos_Left) * I.fScaleX);
        *RX = int(float(I.nDocPos_Right) * I.fScaleX);
        *LY = *RY = int(lines / 2);
      } else {
        const int y = int(float(lines) / I.fScaleY * 0.5f);
        for (int *p : {LX, &I.nSideCropPos_L_X, &I.nTopCropPos_L_X, &I.nBottomCropPos_L_X}) *p = I.nDocPos_Left;
        for (int *p : {RX, &I.nSideCropPos_R_X, &I.nTopCropPos_R_X, &I.nBottomCropPos_R_X}) *p = I.nDocPos_Right;
        for (int *p : {LY, RY, &I.nTopCropPos_L_Y, &I.nTopCropPos_R_Y, &I.nBottomCropPos_L_Y, &I.nBottomCropPos_R_Y})
          *p = y;
      }
    }
    if (!lengthOK) {
      I.dBottomShift = 0;
      if (!cs) {
        *TX = *BX = int(width / 2);
        *TY = int(float(I.nDocPos_Top) * I.fScaleY);
        *BY = int(float(I.nDocPos_Bottom) * I.fScaleY);
      } else {
        *TY = I.nDocPos_Top;
        *BY = I.nDocPos_Bottom;
        *TX = *BX = int(float(width) / I.fScaleX * 0.5f);
      }
    }
    I.dAngleLast[side] = 0;
    request = 0;
    if (I.pROI) {
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pInfo->pROI=%p", (void *)I.pROI);
      FreeMemoryInternal(I.pROI);
    }
    I.pROI = nullptr;
    I.pROIOrigin = nullptr;
    I.nROIStep = 0;
  }

  void rememberFront() {
    I.nFrontBorderPos_T_X = *TX, I.nFrontBorderPos_L_X = *LX, I.nFrontBorderPos_R_X = *RX, I.nFrontBorderPos_B_X = *BX;
    I.nFrontBorderPos_T_Y = *TY, I.nFrontBorderPos_L_Y = *LY, I.nFrontBorderPos_R_Y = *RY, I.nFrontBorderPos_B_Y = *BY;
    I.dFrontBottomShift = I.dBottomShift;
    I.nFrontRequestHeightLast = request;
  }

  void logOut() const {
    CDCLOG(CDC_LOG_STEP, "Out: Deskewing-Angle=%f", I.dAngleLast[side]);
    CDCLOG(CDC_LOG_STEP, "Out: Cropping-Info->nBorderPos_T_X=%d", *TX);
    CDCLOG(CDC_LOG_STEP, "Out: Cropping-Info->nBorderPos_T_Y=%d", *TY);
    CDCLOG(CDC_LOG_STEP, "Out: Cropping-Info->nBorderPos_L_X=%d", *LX);
    CDCLOG(CDC_LOG_STEP, "Out: Cropping-Info->nBorderPos_L_Y=%d", *LY);
    CDCLOG(CDC_LOG_STEP, "Out: Cropping-Info->nBorderPos_R_X=%d", *RX);
    CDCLOG(CDC_LOG_STEP, "Out: Cropping-Info->nBorderPos_R_Y=%d", *RY);
    CDCLOG(CDC_LOG_STEP, "Out: Cropping-Info->nBorderPos_B_X=%d", *BX);
    CDCLOG(CDC_LOG_STEP, "Out: Cropping-Info->nBorderPos_B_Y=%d", *BY);
    CDCLOG(CDC_LOG_STEP, "Out: RequestHeightLast=%d", request);
    CDCLOG(CDC_LOG_STEP, "MSGOut: %d", result);
  }
};

}  // namespace

extern "C" {

int cdcCropDeskew(const CdcCropStrip *pStrip, CDCInfo *pCDCInfo, int *pnRequestHeightLast) {
  CDCLOG(CDC_LOG_STEP, "In");
  if (!pStrip || !pCDCInfo || pCDCInfo->SampleResolution < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  DeskewRun run(*pStrip, *pCDCInfo);
  CDCInfo &I = *pCDCInfo;
  run.referenceBookkeeping();
  run.measurePoints();
  if (run.cs && run.pEdgeBackup) std::memcpy(I.pEdge, run.pEdgeBackup, size_t(I.nEdgeSize));
  if (pnRequestHeightLast) *pnRequestHeightLast = run.request;
  I.dAngleLast[run.side] = run.angle;
  if (I.nRestartPage[run.side] == 1) {
    run.resetPoints();
    if (pnRequestHeightLast) *pnRequestHeightLast = 0;
  }
  if (run.side == 0 && I.DoCropReferFront) run.rememberFront();
  run.logOut();
  return run.result;
}

}  // extern "C"
