// The feed phase of the continuous crop: one strip of one side through the
// scan information, the background at a page start, the preprocessing, the
// crop and deskew and the output size.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCCont.h"
#include "cdc/CDCCrop.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"
#include "core/PMAngle.h"

namespace {

int Bad() {
  CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
  return CDC_ERR_PARAM;
}

// A contiguous copy of rows [from, from + n) (reversed when asked).
CdcUninitBytes CopyRowRange(uint8_t *const *rows, int from, int n, size_t bytes, bool reverse) {
  CdcUninitBytes out(size_t(n) * bytes);
  for (int i = 0; i < n; i++) std::memcpy(out.data() + size_t(i) * bytes, rows[reverse ? from + n - 1 - i : from + i], bytes);
  return out;
}

// A contiguous copy of columns [x, x + n) of rows [0, h).
CdcUninitBytes CopyBand(uint8_t *const *rows, int h, int x, int n, int channels) {
  const size_t bytes = size_t(n) * size_t(channels);
  CdcUninitBytes out(size_t(h) * bytes);
  for (int i = 0; i < h; i++) std::memcpy(out.data() + size_t(i) * bytes, rows[i] + size_t(x) * size_t(channels), bytes);
  return out;
}

// The distance between successive rows when rows [0, n) lie evenly at least
// bytes apart and within int range, else 0.
int64_t EvenStride(uint8_t *const *rows, int n, size_t bytes) {
  if (n < 2) return 0;
  auto at = [rows](int i) { return int64_t(reinterpret_cast<uintptr_t>(rows[i])); };
  const int64_t stride = at(1) - at(0);
  if (stride < int64_t(bytes) || stride > INT_MAX) return 0;
  for (int i = 2; i < n; i++)
    if (at(i) - at(i - 1) != stride) return 0;
  return stride;
}

// Background of a side at its page start: line pairs in the top rows, else
// full-line background rows from the top, then from the bottom, then the
// two side bands beside a document that covers the middle of the lines.
int SearchBackground(const CDCFeedSettings &S, int side, uint8_t *const *rows, int channels, int seq, int width,
                     int height, int xRes, int yRes, int *detectedBgRows) {
  CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
  CDCInputInfo *pIn = cdcGetInputInfo();
  const size_t rowBytes = size_t(width) * size_t(channels);
  *detectedBgRows = 0;
  const int lpRows = std::min(height, int(0.3 * yRes + 0.5));
  int isLP = 0;
  int r = cdcIsLinePairsBGImage(rows, 8, channels, seq, width, lpRows, int(rowBytes), xRes, yRes, &isLP);
  if (r <= 0) return r;
  if ((S.caller.bgFromLinePairs & 1) && !isLP) {
    CDCLOG(CDC_LOG_ERROR, "Error!! No background image.");
    return CDC_ERR_PARAM;
  }
  CdcUninitBytes work;
  int bgRows = 0, bgWidth = width;
  // The block test's limits: the engine's default luminance step and a fixed chrominance step.
  const int lumDiff = cdcReadDefaultBackgroundLumDiff(), chrDiff = 12;
  const int n = std::min(height, 64 + lpRows);
  if (isLP) {
    work = CopyRowRange(rows, 0, lpRows, rowBytes, false);
    bgRows = lpRows;
  } else {
    const bool fromTop = !(S.mode.bits & CDC_MODE_BG_BOTTOM_ONLY);
    for (int pass = fromTop ? 0 : 1; pass < 2 && bgRows == 0; pass++) {
      CDCLOG(CDC_LOG_STEP, "cdcGetBackground : Full line - %s", pass == 0 ? "Top" : "Bottom");
      // Top rows laid out evenly are read in place; others are copied in order.
      const int64_t inPlace = pass == 0 ? EvenStride(rows, n, rowBytes) : 0;
      CdcUninitBytes src;
      if (!inPlace) src = CopyRowRange(rows, pass == 0 ? 0 : height - n, n, rowBytes, pass == 1);
      const int64_t srcStride = inPlace ? inPlace : int64_t(rowBytes);
      CdcUninitBytes dst(size_t(n) * rowBytes);  // only the h rows found are written and kept
      int h = 0, black = 0;
      const CdcScanView lines{.layout = {.bits = 8,
                                         .bytesPerPixel = channels,
                                         .channelSeq = seq,
                                         .width = width,
                                         .height = n,
                                         .stride = int(srcStride)},
                              .xResolution = xRes,
                              .yResolution = yRes};
      cdcGetBackground(inPlace ? rows[0] : src.data(), dst.data(), &lines, 64, int(rowBytes), lumDiff, chrDiff, &h,
                       &black);
      if (h > 0) {
        dst.resize(size_t(h) * rowBytes);
        work.swap(dst);
        bgRows = h;
      }
    }
  }
  if (!isLP && bgRows == 0) {
    // Side bands of at most an inch, at most half of what a central half
    // inch leaves, over at most 0.04 inch of rows; what each finds stands
    // side by side, the left band's at the left.
    const int band = std::min(int(1.0 * xRes + 0.5), (width - int(0.5 * xRes + 0.5)) / 2);
    const int minLines = int(0.04 * yRes + 0.5);
    CdcUninitBytes found[2];
    int foundRows[2] = {0, 0};
    for (int k = 0; k < 2 && band > 0; k++) {
      CDCLOG(CDC_LOG_STEP, "cdcGetBackground : Partial line - %s", k == 0 ? "Top-left" : "Top-right");
      const size_t bandBytes = size_t(band) * size_t(channels);
      CdcUninitBytes src = CopyBand(rows, n, k == 0 ? 0 : width - band, band, channels);
      CdcUninitBytes dst(src.size());  // only the h rows found are written and kept
      int h = 0;
      const CdcScanView bandView{.layout = {.bits = 8,
                                            .bytesPerPixel = channels,
                                            .channelSeq = seq,
                                            .width = band,
                                            .height = n,
                                            .stride = int(bandBytes)},
                                 .xResolution = xRes,
                                 .yResolution = yRes};
      cdcGetBackground(src.data(), dst.data(), &bandView, minLines, int(bandBytes), lumDiff, chrDiff, &h, nullptr);
      if (h > 0) {
        dst.resize(size_t(h) * bandBytes);
        found[k].swap(dst);
        foundRows[k] = h;
      }
    }
    const int parts = (foundRows[0] > 0) + (foundRows[1] > 0);
    if (parts > 0) {
      bgRows = parts == 2 ? std::min(foundRows[0], foundRows[1]) : std::max(foundRows[0], foundRows[1]);
      bgWidth = band * parts;
      const size_t bandBytes = size_t(band) * size_t(channels), outBytes = bandBytes * size_t(parts);
      work.assign(size_t(bgRows) * outBytes, 0);
      int at = 0;
      for (int k = 0; k < 2; k++) {
        if (foundRows[k] == 0) continue;
        for (int y = 0; y < bgRows; y++)
          std::memcpy(work.data() + size_t(y) * outBytes + size_t(at) * bandBytes,
                      found[k].data() + size_t(y) * bandBytes, bandBytes);
        at++;
      }
    }
  }
  if (bgRows > 0) {
    CDCLOG(CDC_LOG_STEP, "cdcFindBackgroundColor");
    const CdcPadColour pad{int(S.padding.setColour), int(S.padding.red), int(S.padding.green), int(S.padding.blue)};
    const CdcScanView view{.layout = {.bits = 8,
                                      .bytesPerPixel = channels,
                                      .channelSeq = seq,
                                      .width = bgWidth,
                                      .height = bgRows,
                                      .stride = bgWidth * channels},
                           .xResolution = xRes,
                           .yResolution = yRes};
    const CdcBackgroundSearch search{pBg->nDoUseBackgroundLum, pBg->nDoUseBackgroundChr, 1};
    r = cdcFindBackgroundColor(pBg, pIn, side, &search, isLP, work.data(), work.data(), &view, &view, &pad);
    if (r < 0) return r;
    // The compensation line is read across the whole strip: one measured
    // on the side bands alone is widened (it is all zeros either way).
    int *&comp = side ? pBg->pBgPixelCompB : pBg->pBgPixelCompA;
    if (r == CDC_OK && bgWidth < width) {
      CDC_FREE(comp);
      const uint64_t size = uint64_t(width) * sizeof(int);
      comp = cdcFits32(size) ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
      if (!comp) {
        CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
        return CDC_ERR_MEMORY;
      }
      std::memset(comp, 0, size_t(size));
    }
  } else {
    CDCLOG(CDC_LOG_STEP, "cdcSetPaddingInfo");
    cdcSetPaddingInfo(pBg, int(S.padding.setColour), int(S.padding.red), int(S.padding.green), int(S.padding.blue));
  }
  *detectedBgRows = bgRows;
  return CDC_OK;
}

// The search's copies of rows and bands come from the heap: a copy that
// cannot be made ends the page start with "not enough memory".
int FindBackground(const CDCFeedSettings &S, int side, uint8_t *const *rows, int channels, int seq, int width,
                   int height, int xRes, int yRes, int *detectedBgRows) {
  *detectedBgRows = 0;
  try {
    return SearchBackground(S, side, rows, channels, seq, width, height, xRes, yRes, detectedBgRows);
  } catch (const std::bad_alloc &) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. Background search.");
    *detectedBgRows = 0;
    return CDC_ERR_MEMORY;
  }
}

void AdjustDifferences(int side, double detectSideRange) {
  CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
  int steps[5];
  cdcGetBgAdjustSteps(side, steps);
  if (pBg->nDoGetBackground[side] && pBg->backgroundVal[side] <= 64) {
    pBg->backgroundLumDiff[side] += steps[2];
    pBg->backgroundLumVDiff[side] += steps[3];
  } else {
    pBg->backgroundLumDiff[side] += steps[0];
    pBg->backgroundLumVDiff[side] += steps[1];
  }
  pBg->backgroundChrDiff[side] += steps[4];
  const struct {
    const char *name;
    int *v, min;
  } limits[] = {{"BackgroundLumDiff", &pBg->backgroundLumDiff[side], 8},
                {"BackgroundLumVDiff", &pBg->backgroundLumVDiff[side], 10},
                {"BackgroundChrDiff", &pBg->backgroundChrDiff[side], 6}};
  for (const auto &l : limits)
    if (*l.v < l.min) {
      CDCLOG(CDC_LOG_ERROR,
             "Warning!!%s is too small. Set with the default minimum vlaue. IsRearSide=%d, %s=%d", l.name, side,
             l.name, *l.v);
      *l.v = l.min;
    }
  if (detectSideRange > 0.06) {
    CDCLOG(CDC_LOG_ERROR,
           "Warning!!dDetectSideRange is bigger than default value. Set not to detect SideDiff. IsRearSide=%d", side);
    pBg->nDoDetectSideDiff[side] = 0;
  }
}

constexpr double kMinSideDiffRange = 0.06;   // inches the side-difference edges read at least
constexpr double kDefaultEOPGap = 0.04;      // inches of end-of-page gap when the caller gives none
constexpr double kMinEdgeFill = 0.02;        // inches of edge fill at least
constexpr double kMaxEdgeFill = 0.5;         // inches of edge fill at most
constexpr double kScanAreaSearch = 2.0;      // inches from each end the scan area's edge is looked for
constexpr double kLongestCard = 4.2;         // inches: a longer document is no card
constexpr double kCardMargin = 0.04;         // inches of extra margin of a card
constexpr double kBorderedCardMargin = 0.1;  // the same for a card with a printed border
constexpr int kDefaultDarkMax = 23;          // default backing luminance at most taken as dark
constexpr int kDefaultLightMin = 239;        // default backing luminance above which it is taken as light

// The dark-border erosion mode of the mode word's erosion bits.
int ErodeMode(uint32_t mode) {
  const uint32_t erodeBits =
      mode & (CDC_MODE_ERODE_DARK_BORDER | CDC_MODE_ERODE_MODE3 | CDC_MODE_ERODE_MODE4 | CDC_MODE_ERODE_MODE5);
  if (erodeBits == 0x9000) return 3;
  if (erodeBits == 0x401000) return 4;
  if (erodeBits == 0x20001000) return 5;
  if (erodeBits == 0x1000) return 1;
  return 0;
}

// One strip of one side through the feed's steps. A step answers false when
// the strip ends; `result` then holds the answer.
struct FeedStrip {
  const CDCFeedSettings &S;     // the feed's settings
  const CDCSideSettings &D;     // this side's settings
  uint8_t *const *pSrc;         // the strip's rows
  const uint8_t *pIRImage;      // its infrared plane, or null
  CDCBadPixelInfo *pBadPixels;  // the caller's bad-pixel record, or null
  const int nUseCSInfo;         // flag: the carrier-sheet set is selected
  // The engine's records of the selected set.
  CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();  // backing
  CDCInputInfo *pIn = cdcGetInputInfo();            // input
  CDCInfo *pInfo = cdcGetCDCInfo();                 // analysis
  CDCDocInfo *pDoc = cdcGetDocInfo();               // document
  CDCOutputInfo *pOut = cdcGetOutputInfo();         // output
  // The strip: pixels, lines, bytes a line, samples a pixel, channel order,
  // dpi across and down, infrared bytes a line.
  const int W, H, stride, ch, seq, xRes, yRes, irStride;
  const int side;                // 0 front, 1 rear
  int rotation = 0, series = 0;  // output turn, degrees; the model series
  double unit = 1;               // dots an inch the settings' lengths count in
  CdcModelSwitches sw{};         // the mode word's switches, as the model checks may change them
  bool hasIR = false;            // flag: an infrared plane came
  // Switches of the mode word (0/1) and the erosion mode, as for CdcScanSettings.
  int IsNoOutput = 0, DoDeskewReferFront = 0, DoCropReferFront = 0;
  int doGetBackgroundRegionEdge = 0, doDetectDocCutCorners = 0, DoFillCalibrationLine = 0;  // switches 0/1
  int nDoUseIREdgeOnly = 0, nDetectDocType = 0, nDoCropWithinImage = 0, erode = 0;  // switches; type; erosion mode
  double eop = 0, compDocMax = 0, comp = 0;  // inches: end-of-page gap; compensation's longest document and amount
  double EdgeFillT = 0, EdgeFillB = 0, EdgeFillL = 0, EdgeFillR = 0;  // inches filled at each edge
  int top = 0, bottom = 0;  // the scan area's first line and the line past its end
  int defEnable = 0, defUser = 0, defNonuniform = 0, defColor = 0;  // default backing: switches 0/1 and its level 0-255
  int result = CDC_OK;                                              // the strip's answer
  bool backgroundOnly = false;  // a line-pair-only call: ends with the background
  int request = 0;              // lines the crop asks for (0 in page mode)
  long outW = 0, outH = 0, originX = 0, originY = 0;  // output pixels, lines; the crop box's corner turned back, pixels

  FeedStrip(const CDCFeedSettings &settings, const CDCSideSettings &sideSettings, uint8_t *const *src,
            const CDCFeedStrip &img)
      : S(settings),
        D(sideSettings),
        pSrc(src),
        pIRImage(img.irImage),
        pBadPixels(img.badPixels),
        nUseCSInfo(cdcGetSelectedCSInfo()),
        W(int(img.width)),
        H(int(img.height)),
        stride(int(img.bytesPerLine)),
        ch(int(img.channels)),
        seq(int(img.channelSeq)),
        xRes(int(img.xResolution)),
        yRes(int(img.yResolution)),
        irStride(int(img.irBytesPerLine)),
        side(sideSettings.nIsRearSide == 1 ? 1 : 0),
        bottom(int(img.height)) {}
  FeedStrip(const FeedStrip &) = delete;
  FeedStrip &operator=(const FeedStrip &) = delete;

  bool stop(int r) {
    result = r;
    return false;
  }
  void dropStrip() {
    cdcDeleteInputInfo(pIn);
    cdcDeleteCDCInfo(pInfo);
  }

  // The mode word and the settings in inches.
  void readMode() {
    unit = double(S.mode.unitDpi);
    sw.DetectSideRange = std::max(kMinSideDiffRange, double(D.lDetectSideRange) / unit);
    const uint32_t mode = uint32_t(S.mode.bits);
    hasIR = pIRImage != nullptr;
    sw.DoCrop = (mode & CDC_MODE_CROP) != 0, sw.DoDeskew = (mode & CDC_MODE_DESKEW) != 0;
    sw.DoKeepShadow = (mode & CDC_MODE_KEEP_SHADOW) != 0;
    sw.DoSwitchBackground = (mode & CDC_MODE_SWITCH_BACKGROUND) != 0;
    sw.IsPageMode = (mode & CDC_MODE_PAGE) != 0;
    sw.DoUseBackgroundLum = (mode & CDC_MODE_USE_BG_LUM) != 0;
    sw.DoUseBackgroundChr = (mode & CDC_MODE_USE_BG_CHR) != 0;
    IsNoOutput = (mode & CDC_MODE_NO_OUTPUT) != 0;
    DoDeskewReferFront = (mode & CDC_MODE_DESKEW_REFER_FRONT) != 0;
    DoCropReferFront = (mode & CDC_MODE_CROP_REFER_FRONT) != 0;
    sw.DoFillBadPixels = (mode & CDC_MODE_FILL_BAD_PIXELS) != 0, sw.DisableDetectBadPixels = !sw.DoFillBadPixels;
    sw.DoDetectCornerTop = !(mode & CDC_MODE_NO_CORNER_CROP_TOP);
    sw.DoDetectCornerBottom = !(mode & CDC_MODE_NO_CORNER_CROP_BOTTOM);
    doGetBackgroundRegionEdge = (mode & CDC_MODE_BG_REGION_EDGE) != 0;
    doDetectDocCutCorners = (mode & CDC_MODE_DETECT_CUT_CORNERS) != 0;
    DoFillCalibrationLine = (mode & CDC_MODE_FILL_CALIBRATION_LINE) != 0;
    nDoUseIREdgeOnly = (mode & CDC_MODE_IR_EDGE_ONLY) != 0;
    if (nDoUseIREdgeOnly && !hasIR) {
      CDCLOG(CDC_LOG_ERROR, "Warning!! No IR image. Disable edge detection with IR image only.");
      nDoUseIREdgeOnly = 0;
    }
    nDetectDocType = int(S.docType.detect);
    nDoCropWithinImage = (mode & CDC_MODE_CROP_WITHIN_IMAGE) && sw.DoCrop && !sw.DoDeskew;
    if (nDoCropWithinImage && (nDetectDocType & 1)) {
      CDCLOG(CDC_LOG_ERROR, "Warning!! Disable DoCropWithinImage mode because of Taiwan ID card recognition.");
      nDoCropWithinImage = 0;
    }
    erode = (sw.DoCrop && sw.DoDeskew) ? ErodeMode(mode) : 0;
    sw.DoDetectScanArea = sw.IsPageMode && !D.nIsDummyImage;

    eop = S.mode.eopGap < 1 ? kDefaultEOPGap : S.mode.eopGap / unit;
    sw.ExtraCropT = S.extraCrop.top / unit, sw.ExtraCropB = S.extraCrop.bottom / unit;
    sw.ExtraCropL = S.extraCrop.left / unit, sw.ExtraCropR = S.extraCrop.right / unit;
    compDocMax = S.extraCrop.compensationDocMax / unit, comp = S.extraCrop.compensation / unit;
    sw.ShadowT = D.lShadow_Top / unit, sw.ShadowB = D.lShadow_Bottom / unit;
    sw.ShadowL = D.lShadow_Left / unit, sw.ShadowR = D.lShadow_Right / unit;
    const auto fill = [&](long v) { return std::clamp(v / unit, kMinEdgeFill, kMaxEdgeFill); };
    EdgeFillT = fill(S.edgeFill.top), EdgeFillB = fill(S.edgeFill.bottom);
    EdgeFillL = fill(S.edgeFill.left), EdgeFillR = fill(S.edgeFill.right);
  }

  // In page mode the scanned lines between the plain runs at both ends.
  void detectScanArea() {
    if (!sw.DoDetectScanArea) return;
    const int search = int(kScanAreaSearch * yRes + 0.5);
    int t = 0, b = H;
    if (cdcDetectScanAreaVertical(const_cast<uint8_t **>(pSrc), 8, ch, seq, W, H, 1, 0, search, &t) != 1 || t >= H) {
      CDCLOG(CDC_LOG_ERROR, "Detect the top of height of scan area failed. Use the original height.");
      t = 0;
    }
    if (cdcDetectScanAreaVertical(const_cast<uint8_t **>(pSrc), 8, ch, seq, W, H, 0, 0, search, &b) != 1 || b <= t) {
      CDCLOG(CDC_LOG_ERROR, "Detect the bottom of height of scan area failed. Use the original height.");
      b = H;
    }
    top = t, bottom = b;
    CDCLOG(CDC_LOG_STEP, "nDetectScanAreaHeightT=%d", top);
    CDCLOG(CDC_LOG_STEP, "nDetectScanAreaHeightB=%d", bottom);
  }

  // At a page start: the model's background switches, the engine's records
  // reset and the backing measured. False also ends a line-pair-only call.
  bool startPage() {
    if (!(pIn->nNewPage[side] || S.caller.firstDoc || pInfo->nRestartPage[side])) return true;
    if (cdcGetImagePending(side)) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong calling procedure.");
      return stop(CDC_ERR_SEQUENCE);
    }
    CDCLOG(CDC_LOG_STEP, "cdcCheckModelBg");
    cdcCheckModelBg(int(S.caller.internalSettings), S.caller.vendorId, S.caller.productId, series,
                    &sw.DoUseBackgroundLum, &sw.DoUseBackgroundChr);
    CDCLOG(CDC_LOG_STEP, "cdcResetInfo");
    cdcResetInfo(side, pBg, pIn, pInfo, pDoc, pOut);
    cdcClearLastBackgroundVal();
    cdcClearLastBackgroundWBStep();
    pBg->nDoUseBackgroundLum = sw.DoUseBackgroundLum;
    pBg->nDoUseBackgroundChr = sw.DoUseBackgroundChr && ch > 1;
    int bgRows = 0;
    const int r = FindBackground(S, side, pSrc, ch, seq, W, H, xRes, yRes, &bgRows);
    if (r <= 0) {
      dropStrip();
      return stop(r);
    }
    AdjustDifferences(side, sw.DetectSideRange);
    CDCLOG(CDC_LOG_STEP, "cdcCheckModelBgAdjust");
    cdcCheckModelBgAdjust(side, int(S.caller.internalSettings), S.caller.vendorId, S.caller.productId, series,
                          int(S.roughCrop.page), int(S.roughCrop.carrierSheet), pBg);
    if (!pBg->nDoGetBackground[side] && bgRows > 0 && (defUser || defNonuniform) && defEnable &&
        (defColor <= kDefaultDarkMax || (defColor > kDefaultLightMin && defUser && !defNonuniform))) {
      pBg->nDoGetBackground[side] = 1;
      pBg->backgroundVal[side] = pBg->backgroundValL[side] = pBg->backgroundValR[side] = defColor;
    }
    CDCLOG(CDC_LOG_STEP, "Background information: IsRearSide=%d, nDoGetBackground=%d", side,
           pBg->nDoGetBackground[side]);
    CDCLOG(CDC_LOG_STEP, "backgroundVal=%d", pBg->backgroundVal[side]);
    if (S.caller.bgFromLinePairs & 1) {
      backgroundOnly = true;
      return stop(r);
    }
    return true;
  }

  void checkModel() {
    CDCLOG(CDC_LOG_STEP, "cdcCheckModel");
    CdcModelKey key{};
    key.nDoInternalSettings = int(S.caller.internalSettings);
    key.wVID = S.caller.vendorId, key.wPID = S.caller.productId;
    key.ModelSeries = series;
    key.IsFirstDoc = int(S.caller.firstDoc);
    key.IsRearSide = side;
    key.Depth = 8, key.nChannels = ch;
    key.ResolutionX = xRes, key.ResolutionY = yRes;
    key.DoRoughCrop = int(S.roughCrop.page), key.DoRoughCropForCS = int(S.roughCrop.carrierSheet);
    cdcCheckModel(&key, pBg, &sw);
    cdcSetLastBackgroundVal(pBg->nDoGetBackground[side], pBg->backgroundVal[side]);
    cdcSetLastBackgroundWBStep(pBg->backgroundWBCbStep[side], pBg->backgroundWBCrStep[side]);
  }

  int setScanInfo() {
    // Mode 4 cuts on the sides its flags name: the feed names all four.
    const int erodeParam[4] = {1, 1, 1, 1};
    CDCLOG(CDC_LOG_STEP, "cdcSetScanInfo");
    CdcScanSettings scan{};
    scan.IsRearSide = side;
    scan.AdaptiveMode = int(S.caller.adaptiveMode);
    scan.nDoUseIREdgeOnly = nDoUseIREdgeOnly;
    scan.DoCrop = sw.DoCrop;
    scan.nDoCropWithinImage = nDoCropWithinImage;
    scan.DoDeskew = sw.DoDeskew;
    scan.DoSwitchBackground = sw.DoSwitchBackground;
    scan.DoKeepShadow = sw.DoKeepShadow;
    scan.IsPageMode = sw.IsPageMode;
    scan.HasIRImage = hasIR;
    scan.DoUseBackgroundLum = sw.DoUseBackgroundLum;
    scan.DoUseBackgroundChr = sw.DoUseBackgroundChr;
    scan.doGetBackgroundRegionEdge = doGetBackgroundRegionEdge;
    scan.doDetectDocCutCorners = doDetectDocCutCorners;
    scan.IsNoOutput = IsNoOutput;
    scan.DoCropReferFront = DoCropReferFront;
    scan.DoDeskewReferFront = DoDeskewReferFront;
    scan.DisableDetectBadPixels = sw.DisableDetectBadPixels;
    scan.DoFillBadPixels = sw.DoFillBadPixels;
    scan.DoFillCalibrationLine = DoFillCalibrationLine;
    scan.DoErodeDarkBorder = erode;
    scan.pErodeDarkBorderParam = erodeParam;
    scan.Width = W;
    scan.WidthStep = stride;
    scan.XResolution = xRes;
    scan.YResolution = yRes;
    scan.IRWidthStep = irStride;
    scan.SzEOPGap = eop;
    scan.ExtraCropT = sw.ExtraCropT, scan.ExtraCropB = sw.ExtraCropB;
    scan.ExtraCropL = sw.ExtraCropL, scan.ExtraCropR = sw.ExtraCropR;
    scan.dExtraCropCompensationDocMax = compDocMax;
    scan.dExtraCropCompensation = comp;
    scan.ShadowT = sw.ShadowT, scan.ShadowB = sw.ShadowB, scan.ShadowL = sw.ShadowL, scan.ShadowR = sw.ShadowR;
    scan.EdgeFillT = EdgeFillT, scan.EdgeFillB = EdgeFillB, scan.EdgeFillL = EdgeFillL, scan.EdgeFillR = EdgeFillR;
    scan.DetectDocType = nDetectDocType;
    scan.DetectDocLong = S.docType.longSide, scan.DetectDocShort = S.docType.shortSide;
    scan.DetectDocBorderL = S.docType.borderLong, scan.DetectDocBorderS = S.docType.borderShort;
    return cdcSetScanInfo(&scan, pBg, pIn, pInfo);
  }

  int preprocess() {
    CDCLOG(CDC_LOG_STEP, "cdcPreprocessing");
    int adaptive = 0;
    uint8_t thr = 0;
    cdcGetBadPixelsSettings(side, &adaptive, &thr);
    long long bad = 0;
    CdcPreprocessSettings preSettings{};
    preSettings.nNonuniformBlackBG = defNonuniform;
    preSettings.nBadPixelsAdaptiveMode = adaptive;
    preSettings.dSideRange = sw.DetectSideRange;
    preSettings.byBadPixelsThr = thr;
    CdcStripRows preRows{};
    preRows.rows = pSrc;
    preRows.nDepth = 8;
    preRows.nChannels = ch;
    preRows.nChannelSeq = seq;
    preRows.nWidth = W;
    preRows.nStartLine = top;
    preRows.nEndLine = bottom;
    preRows.nHeight = H;
    preRows.nStride = stride;
    preRows.pIR = pIRImage;
    preRows.nIRStride = irStride;
    const int r = cdcPreprocessing(&bad, pBg, pIn, pInfo, &preSettings, &preRows);
    if (pBadPixels) pBadPixels->lBadPixelsCount = long(bad);
    return r;
  }

  int cropDeskew() {
    CDCLOG(CDC_LOG_STEP, "cdcCropDeskew");
    CdcCropStrip strip{};
    strip.nDoGetBackground = pBg->nDoGetBackground[side];
    strip.backgroundVal = pBg->backgroundVal[side];
    strip.nUseCSInfo = nUseCSInfo;
    strip.nCropWithCornersT = sw.DoDetectCornerTop;
    strip.nCropWithCornersB = sw.DoDetectCornerBottom;
    strip.nIsFirstStrip = pIn->nIsFirstStrip;
    strip.dSzEOPGap = pIn->dSzEOPGap;
    strip.nIsRearSide = side;
    strip.nIsPageMode = pIn->nIsPageMode;
    strip.nHasIRImage = pIn->nHasIRImage[side];
    strip.nDoDetectHorizontal = pBg->nDoDetectHorizontal[side];
    strip.nDoDetectSide = pBg->nDoDetectSide[side];
    strip.nDoDetectSideDiff = pBg->nDoDetectSide[side] ? pBg->nDoDetectSideDiff[side] : 0;
    strip.pDarkBorderInfo = pInfo->nErodeDarkBorderParam;
    strip.lSrcWidth = W;
    strip.lFirstLine = top;
    strip.lSrcLines = bottom;
    const int r = cdcCropDeskew(&strip, pInfo, &request);
    if (pIn->nIsPageMode) request = 0;
    return r;
  }

  // Scan information, kept lines, preprocessing and the crop of the strip.
  bool measure() {
    checkModel();
    result = setScanInfo();
    pIn->nScannedHeight = sw.DoDetectScanArea ? bottom - top : H;
    CDCLOG(CDC_LOG_STEP, "pCDCIn->nScannedHeight=%d", pIn->nScannedHeight);
    if (result == CDC_OK) {
      CDCLOG(CDC_LOG_STEP, "cdcSetTopExImageNext");
      result = cdcSetTopExImageNext(pIn, pSrc + top, W, bottom - top, stride,
                                    pIRImage ? pIRImage + int64_t(top) * irStride : nullptr, irStride);
    }
    if (result == CDC_OK) result = preprocess();
    const bool referBoth = DoCropReferFront && DoDeskewReferFront;
    if (result == CDC_OK || (referBoth && (result == CDC_NOT_PROCESSED || result == CDC_NO_EDGE)))
      result = cropDeskew();
    if (result < 1) {
      dropStrip();
      return false;
    }
    return true;
  }

  // The card modes end on a document too long for a card.
  void checkCardLength() {
    if (pInfo->DetectDocType != 1 && pInfo->DetectDocType != 3) return;
    const double h = std::hypot(double(pInfo->nBorderPos_B_X) - pInfo->nBorderPos_T_X,
                                double(pInfo->nBorderPos_B_Y) - pInfo->nBorderPos_T_Y) /
                     yRes;
    const double w = std::hypot(double(pInfo->nBorderPos_R_X) - pInfo->nBorderPos_L_X,
                                double(pInfo->nBorderPos_R_Y) - pInfo->nBorderPos_L_Y) /
                     xRes;
    const double longer = std::max(h, w);
    if (longer >= kLongestCard) {
      CDCLOG(CDC_LOG_ERROR, "Disable CDCLFS_%s mode. dCroppedImageLength=%f",
             pInfo->DetectDocType == 1 ? "TaiwanID" : "TaiwanIDwBorder", longer);
      pInfo->DetectDocType = 0;
    } else {
      const double least = pInfo->DetectDocType == 1 ? kCardMargin : kBorderedCardMargin;
      pInfo->dExtraMargin[side] = std::max(pInfo->dExtraMargin[side], least);
    }
  }

  // The output size; on the carrier sheet from the points in source pixels.
  bool outputSize(int *w, int *h) {
    int saved[8];
    int *pts[8] = {&pInfo->nBorderPos_T_X, &pInfo->nBorderPos_T_Y, &pInfo->nBorderPos_L_X, &pInfo->nBorderPos_L_Y,
                   &pInfo->nBorderPos_R_X, &pInfo->nBorderPos_R_Y, &pInfo->nBorderPos_B_X, &pInfo->nBorderPos_B_Y};
    if (nUseCSInfo) {
      for (int k = 0; k < 8; k++) {
        saved[k] = *pts[k];
        *pts[k] = (k & 1) ? int(std::lround((saved[k] - pInfo->nKeptLines) * double(pInfo->fScaleY)))
                          : int(std::lround(saved[k] * double(pInfo->fScaleX)));
      }
    } else {
      checkCardLength();
    }
    if (pInfo->dExtraMargin[side] < 0) pInfo->dExtraMargin[side] = 0;
    CDCLOG(CDC_LOG_STEP, "cdcGetOutputImageSize");
    result = cdcGetOutputImageSize(side, pIn, pInfo, pDoc, pOut, rotation, W, bottom, w, h);
    if (nUseCSInfo)
      for (int k = 0; k < 8; k++) *pts[k] = saved[k];
    if (result < 1) {
      dropStrip();
      return false;
    }
    return true;
  }

  // The front's output size for a rear page that refers to it; the origin.
  void placeOutput(int w, int h) {
    const bool even = pOut->nRotateAngle == 0 || pOut->nRotateAngle == 180;
    if (side == 0 && DoCropReferFront) {
      pOut->nFrontRotEven = even;
      pOut->nFrontOutWidth = w;
      pOut->nFrontOutHeight = h;
    } else if (side == 1 && pInfo->nNoFrontReference == 0 && DoCropReferFront && pOut->nFrontOutWidth > 0) {
      const int fw = (pOut->nFrontRotEven == int(even)) ? pOut->nFrontOutWidth : pOut->nFrontOutHeight;
      const int fh = (pOut->nFrontRotEven == int(even)) ? pOut->nFrontOutHeight : pOut->nFrontOutWidth;
      // The change lands on the crop's end, in the unrotated frame.
      const int dx = even ? fw - w : fh - h, dy = even ? fh - h : fw - w;
      pOut->CropPosX_End += dx;
      pOut->CropPosY_End += dy;
      w = fw;
      h = fh;
      pOut->OutWidth = w;
      pOut->OutHeight = h;
    }
    const double a = pInfo->dAngleLast[side] * kTruncatedRadiansPerDegree;
    const double c = std::cos(-a), s = std::sin(-a);
    originX = std::lround(pOut->CropPosX_Beg * c - pOut->CropPosY_Beg * s);
    originY = std::lround(pOut->CropPosX_Beg * s + pOut->CropPosY_Beg * c);
    outW = w;
    outH = h;
  }

  void run() {
    if (!startPage() || !measure()) return;
    int w = 0, h = 0;
    if (!outputSize(&w, &h)) return;
    placeOutput(w, h);
  }
};

}  // namespace

extern "C" {

int PMCropDeskewCont_2D(const CDCFeedSettings *pSettings, const CDCSideSettings *pSide, uint8_t *const *pSrc,
                        const CDCFeedStrip *pStrip) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  if (!pStrip) return Bad();
  const CDCFeedStrip &in = *pStrip;
  CDCInputInfo *pIn = cdcGetInputInfo();
  CDCInfo *pInfo = cdcGetCDCInfo();
  if (in.badPixels && in.badPixels->lInitialized != 1) {
    std::memset(in.badPixels, 0, sizeof *in.badPixels);
    in.badPixels->lInitialized = 1;
  }
  if (in.skewedAngle) *in.skewedAngle = 0;
  cdcDeleteInputInfo(pIn);
  cdcDeleteCDCInfo(pInfo);
  cdcDeleteDocInfo(cdcGetDocInfo());
  cdcDeleteOutputInfo(cdcGetOutputInfo());

  // A failure before the strip is looked at reports the source as the output.
  const auto early = [&](int r) {
    if (in.srcRequestLines) *in.srcRequestLines = 0;
    if (in.originX) *in.originX = 0;
    if (in.originY) *in.originY = 0;
    if (in.dstWidth) *in.dstWidth = in.width;
    if (in.dstHeight) *in.dstHeight = in.height;
    CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", r);
    return r;
  };
  // Sizes are held to what the engine's int geometry and the 64 KiB output limit take.
  if (!pSettings || !pSide || !pSrc || in.width < 1 || in.height < 1 || in.bytesPerLine < 1 || !in.dstWidth ||
      !in.dstHeight || in.width > INT_MAX / 8 || in.height > INT_MAX / 2 || in.bytesPerLine > INT_MAX ||
      (in.channels >= 1 && in.channels <= 4 && in.bytesPerLine < in.width * in.channels))
    return early(Bad());
  if ((in.irBytesPerLine > 0 && !in.irImage) || (in.irImage && in.irBytesPerLine <= 0) || in.irBytesPerLine > INT_MAX) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    return early(CDC_ERR_PARAM);
  }
  if (in.depth != 8 || in.channelSeq < 0 || in.channelSeq > 5 ||
      (in.channels != 1 && in.channels != 3 && in.channels != 4) || in.xResolution < 50 || in.yResolution < 50 ||
      in.xResolution > 65535 || in.yResolution > 65535) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return early(CDC_ERR_FORMAT);
  }
  FeedStrip f(*pSettings, *pSide, pSrc, in);
  f.rotation = cdcQuantizeRotation(pSettings->mode.orientationDeg);
  CDCLOG(CDC_LOG_STEP, "cdcCheckSeries");
  cdcCheckSeries(pSettings->caller.vendorId, pSettings->caller.productId, &f.series);
  if (pSettings->mode.unitDpi < 1) return early(Bad());
  f.readMode();
  f.detectScanArea();
  f.defColor = cdcReadDefaultBackgroundColor(&f.defEnable, &f.defUser, &f.defNonuniform);
  f.run();
  // A line-pair-only call ends as soon as the background is known.
  if (f.backgroundOnly) return f.result;

  const int side = f.side;
  if (f.DoCropReferFront || f.DoDeskewReferFront) pInfo->nNoFrontReference = side;
  if (f.outW < 1 || f.outH < 1) {
    f.originX = f.originY = 0;
    f.request = 0;
    pInfo->nRestartPage[side] = 1;
    f.outW = in.width;
    f.outH = in.height;
    if (f.result == CDC_OK) {
      CDCLOG(CDC_LOG_ERROR, "Error!! No output image.");
      f.result = CDC_ERR_NO_OUTPUT;
    }
  }
  if (in.skewedAngle) *in.skewedAngle = float(pInfo->dAngleLast[side]);
  if (in.srcRequestLines) *in.srcRequestLines = f.request;
  if (in.originX) *in.originX = f.originX;
  if (in.originY) *in.originY = f.originY;
  *in.dstWidth = f.outW;
  *in.dstHeight = f.outH;
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", f.result);
  return f.result;
}

int PMCropDeskewCont(const CDCFeedSettings *pSettings, const CDCSideSettings *pSide, const uint8_t *pSrc,
                     const CDCFeedStrip *pStrip) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  if (!pStrip || pStrip->height < 1 || pStrip->bytesPerLine < 1 || !pSrc || pStrip->height > INT_MAX / 2) return Bad();
  const uint64_t bytes = uint64_t(pStrip->height) * sizeof(uint8_t *);
  uint8_t **rows = cdcFits32(bytes) ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
  if (!rows) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
    return CDC_ERR_MEMORY;
  }
  for (long y = 0; y < pStrip->height; y++)
    rows[y] = const_cast<uint8_t *>(pSrc) + uint64_t(y) * uint64_t(pStrip->bytesPerLine);
  const int r = PMCropDeskewCont_2D(pSettings, pSide, rows, pStrip);
  CDC_FREE(rows);
  return r;
}

}  // extern "C"
