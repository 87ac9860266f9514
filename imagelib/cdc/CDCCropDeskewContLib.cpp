// The feed phase of the continuous crop: one strip of one side through the
// scan information, the background at a page start, the preprocessing, the
// crop and deskew and the output size.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "cdc/CDCCont.h"
#include "cdc/CDCCrop.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"

namespace {

int Bad() {
  CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
  return CDC_ERR_PARAM;
}

// A contiguous copy of rows [from, from + n) (reversed when asked).
std::vector<uint8_t> CopyRows(uint8_t *const *rows, int from, int n, size_t bytes, bool reverse) {
  std::vector<uint8_t> out(size_t(n) * bytes);
  for (int i = 0; i < n; i++) std::memcpy(out.data() + size_t(i) * bytes, rows[reverse ? from + n - 1 - i : from + i], bytes);
  return out;
}

// A contiguous copy of columns [x, x + n) of rows [0, h).
std::vector<uint8_t> CopyBand(uint8_t *const *rows, int h, int x, int n, int channels) {
  const size_t bytes = size_t(n) * size_t(channels);
  std::vector<uint8_t> out(size_t(h) * bytes);
  for (int i = 0; i < h; i++) std::memcpy(out.data() + size_t(i) * bytes, rows[i] + size_t(x) * size_t(channels), bytes);
  return out;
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
  if ((S.nBgFromLinePairs & 1) && !isLP) {
    CDCLOG(CDC_LOG_ERROR, "Error!! No background image.");
    return CDC_ERR_PARAM;
  }
  std::vector<uint8_t> work;
  int bgRows = 0, bgWidth = width;
  // The block test's limits: the engine's default luminance step and a fixed chrominance step.
  const int lumDiff = cdcDefaultBackgroundLumDiff(0, 0, 0, 0), chrDiff = 12;
  const int n = std::min(height, 64 + lpRows);
  if (isLP) {
    work = CopyRows(rows, 0, lpRows, rowBytes, false);
    bgRows = lpRows;
  } else {
    const bool fromTop = !(S.lCDCMode & CDC_MODE_BG_BOTTOM_ONLY);
    for (int pass = fromTop ? 0 : 1; pass < 2 && bgRows == 0; pass++) {
      CDCLOG(CDC_LOG_STEP, "cdcGetBackground : Full line - %s", pass == 0 ? "Top" : "Bottom");
      std::vector<uint8_t> src = CopyRows(rows, pass == 0 ? 0 : height - n, n, rowBytes, pass == 1);
      std::vector<uint8_t> dst(src.size());
      int h = 0, black = 0;
      cdcGetBackground(src.data(), dst.data(), width, n, 8, channels, seq, int(rowBytes), xRes, yRes, 64,
                       int(rowBytes), lumDiff, chrDiff, &h, &black);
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
    std::vector<uint8_t> found[2];
    int foundRows[2] = {0, 0};
    for (int k = 0; k < 2 && band > 0; k++) {
      CDCLOG(CDC_LOG_STEP, "cdcGetBackground : Partial line - %s", k == 0 ? "Top-left" : "Top-right");
      const size_t bandBytes = size_t(band) * size_t(channels);
      std::vector<uint8_t> src = CopyBand(rows, n, k == 0 ? 0 : width - band, band, channels);
      std::vector<uint8_t> dst(src.size());
      int h = 0;
      cdcGetBackground(src.data(), dst.data(), band, n, 8, channels, seq, int(bandBytes), xRes, yRes, minLines,
                       int(bandBytes), lumDiff, chrDiff, &h, nullptr);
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
    const int pad[3] = {int(S.byFillR), int(S.byFillG), int(S.byFillB)};
    const int bgBytes = bgWidth * channels;
    r = cdcFindBackgroundColor(pBg, pIn, 0, side, pBg->nDoUseBackgroundLum, pBg->nDoUseBackgroundChr, 1, isLP,
                               work.data(), work.data(), 8, channels, seq, bgWidth, bgBytes, bgWidth, bgBytes,
                               bgRows, xRes, yRes, int(S.nDoSetPaddedColor), pad);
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
    cdcSetPaddingInfo(pBg, int(S.nDoSetPaddedColor), int(S.byFillR), int(S.byFillG), int(S.byFillB));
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

}  // namespace

extern "C" {

int PMCropDeskewCont_2D(const CDCFeedSettings *pSettings, const CDCSideSettings *pSide, uint8_t *const *pSrc,
                        long lDepth, long nChannels, long lChannelSeq, long lSrcWidth, long lSrcHeight,
                        long lSrcBytesPerLine, long lXResolution, long lYResolution, const uint8_t *pIRImage,
                        long lIRBytesPerLine, CDCBadPixelInfo *pBadPixels, float *pfSkewedAngle,
                        long *plSrcRequestLines, long *plOriginX, long *plOriginY, long *plDstWidth,
                        long *plDstHeight) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  const int nUseCSInfo = cdcGetSelectedCSInfo();
  CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
  CDCInputInfo *pIn = cdcGetInputInfo();
  CDCInfo *pInfo = cdcGetCDCInfo();
  CDCDocInfo *pDoc = cdcGetDocInfo();
  CDCOutputInfo *pOut = cdcGetOutputInfo();
  if (pBadPixels && pBadPixels->lInitialized != 1) {
    std::memset(pBadPixels, 0, sizeof *pBadPixels);
    pBadPixels->lInitialized = 1;
  }
  if (pfSkewedAngle) *pfSkewedAngle = 0;
  cdcDeleteInputInfo(pIn);
  cdcDeleteCDCInfo(pInfo);
  cdcDeleteDocInfo(pDoc);
  cdcDeleteOutputInfo(pOut);

  // A failure before the strip is looked at reports the source as the output.
  const auto early = [&](int r) {
    if (plSrcRequestLines) *plSrcRequestLines = 0;
    if (plOriginX) *plOriginX = 0;
    if (plOriginY) *plOriginY = 0;
    if (plDstWidth) *plDstWidth = lSrcWidth;
    if (plDstHeight) *plDstHeight = lSrcHeight;
    CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", r);
    return r;
  };
  // Sizes are held to what the engine's int geometry and the 64 KiB output limit take.
  if (!pSettings || !pSide || !pSrc || lSrcWidth < 1 || lSrcHeight < 1 || lSrcBytesPerLine < 1 || !plDstWidth ||
      !plDstHeight || lSrcWidth > INT_MAX / 8 || lSrcHeight > INT_MAX / 2 || lSrcBytesPerLine > INT_MAX ||
      (nChannels >= 1 && nChannels <= 4 && lSrcBytesPerLine < lSrcWidth * nChannels))
    return early(Bad());
  if ((lIRBytesPerLine > 0 && !pIRImage) || (pIRImage && lIRBytesPerLine <= 0) || lIRBytesPerLine > INT_MAX) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Bad pIRImage.");
    return early(CDC_ERR_PARAM);
  }
  if (lDepth != 8 || lChannelSeq < 0 || lChannelSeq > 5 || (nChannels != 1 && nChannels != 3 && nChannels != 4) ||
      lXResolution < 50 || lYResolution < 50 || lXResolution > 65535 || lYResolution > 65535) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return early(CDC_ERR_FORMAT);
  }
  const CDCFeedSettings &S = *pSettings;
  const CDCSideSettings &D = *pSide;
  const int rotation = cdcQuantizeRotation(S.lOrientationAngle);
  CDCLOG(CDC_LOG_STEP, "cdcCheckSeries");
  int series = 0;
  cdcCheckSeries(S.wVID, S.wPID, &series);
  if (S.lResolutionUnit < 1) return early(Bad());
  const double unit = double(S.lResolutionUnit);
  double detectSideRange = std::max(0.06, double(D.lDetectSideRange) / unit);

  // The mode word.
  const uint32_t mode = uint32_t(S.lCDCMode);
  const bool hasIR = pIRImage != nullptr;
  int DoCrop = (mode & CDC_MODE_CROP) != 0, DoDeskew = (mode & CDC_MODE_DESKEW) != 0;
  int DoKeepShadow = (mode & CDC_MODE_KEEP_SHADOW) != 0, DoSwitchBackground = (mode & CDC_MODE_SWITCH_BACKGROUND) != 0;
  int IsPageMode = (mode & CDC_MODE_PAGE) != 0;
  int DoUseBackgroundLum = (mode & CDC_MODE_USE_BG_LUM) != 0, DoUseBackgroundChr = (mode & CDC_MODE_USE_BG_CHR) != 0;
  const int IsNoOutput = (mode & CDC_MODE_NO_OUTPUT) != 0;
  const int DoDeskewReferFront = (mode & CDC_MODE_DESKEW_REFER_FRONT) != 0;
  const int DoCropReferFront = (mode & CDC_MODE_CROP_REFER_FRONT) != 0;
  int DoFillBadPixels = (mode & CDC_MODE_FILL_BAD_PIXELS) != 0, DisableDetectBadPixels = !DoFillBadPixels;
  int DoDetectCornerTop = !(mode & CDC_MODE_NO_CORNER_CROP_TOP), DoDetectCornerBottom = !(mode & CDC_MODE_NO_CORNER_CROP_BOTTOM);
  const int doGetBackgroundRegionEdge = (mode & CDC_MODE_BG_REGION_EDGE) != 0;
  const int doDetectDocCutCorners = (mode & CDC_MODE_DETECT_CUT_CORNERS) != 0;
  const int DoFillCalibrationLine = (mode & CDC_MODE_FILL_CALIBRATION_LINE) != 0;
  int nDoUseIREdgeOnly = (mode & CDC_MODE_IR_EDGE_ONLY) != 0;
  if (nDoUseIREdgeOnly && !hasIR) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! No IR image. Disable edge detection with IR image only.");
    nDoUseIREdgeOnly = 0;
  }
  int nDetectDocType = int(S.nDetectDocType);
  int nDoCropWithinImage = (mode & CDC_MODE_CROP_WITHIN_IMAGE) && DoCrop && !DoDeskew;
  if (nDoCropWithinImage && (nDetectDocType & 1)) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! Disable DoCropWithinImage mode because of Taiwan ID card recognition.");
    nDoCropWithinImage = 0;
  }
  const uint32_t erodeBits = mode & (CDC_MODE_ERODE_DARK_BORDER | CDC_MODE_ERODE_MODE3 | CDC_MODE_ERODE_MODE4 |
                                     CDC_MODE_ERODE_MODE5);
  int erode = 0;
  if (erodeBits == 0x9000) erode = 3;
  else if (erodeBits == 0x401000) erode = 4;
  else if (erodeBits == 0x20001000) erode = 5;
  else if (erodeBits == 0x1000) erode = 1;
  if (!(DoCrop && DoDeskew)) erode = 0;
  int DoDetectScanArea = IsPageMode && !D.nIsDummyImage;
  const int side = D.nIsRearSide == 1 ? 1 : 0;

  const double eop = S.lEOPGap < 1 ? 0.04 : S.lEOPGap / unit;
  double ExtraCropT = S.lExtraCrop_Top / unit, ExtraCropB = S.lExtraCrop_Bottom / unit;
  double ExtraCropL = S.lExtraCrop_Left / unit, ExtraCropR = S.lExtraCrop_Right / unit;
  const double compDocMax = S.lExtraCropCompensationDocMax / unit, comp = S.lExtraCropCompensation / unit;
  double ShadowT = D.lShadow_Top / unit, ShadowB = D.lShadow_Bottom / unit;
  double ShadowL = D.lShadow_Left / unit, ShadowR = D.lShadow_Right / unit;
  const auto fill = [&](long v) { return std::clamp(v / unit, 0.02, 0.5); };
  const double EdgeFillT = fill(S.lEdgeFill_Top), EdgeFillB = fill(S.lEdgeFill_Bottom);
  const double EdgeFillL = fill(S.lEdgeFill_Left), EdgeFillR = fill(S.lEdgeFill_Right);

  const int W = int(lSrcWidth), H = int(lSrcHeight), stride = int(lSrcBytesPerLine), ch = int(nChannels);
  const int seq = int(lChannelSeq), xRes = int(lXResolution), yRes = int(lYResolution);
  const int irStride = int(lIRBytesPerLine);
  int top = 0, bottom = H;
  if (DoDetectScanArea) {
    const int search = int(2 * yRes + 0.5);
    int t = 0, b = H;
    if (cdcDetectScanAreaVertical(const_cast<uint8_t **>(pSrc), 8, ch, seq, W, H, stride, 1, 0, search, &t) != 1 ||
        t >= H) {
      CDCLOG(CDC_LOG_ERROR, "Detect the top of height of scan area failed. Use the original height.");
      t = 0;
    }
    if (cdcDetectScanAreaVertical(const_cast<uint8_t **>(pSrc), 8, ch, seq, W, H, stride, 0, 0, search, &b) != 1 ||
        b <= t) {
      CDCLOG(CDC_LOG_ERROR, "Detect the bottom of height of scan area failed. Use the original height.");
      b = H;
    }
    top = t, bottom = b;
    CDCLOG(CDC_LOG_STEP, "nDetectScanAreaHeightT=%d", top);
    CDCLOG(CDC_LOG_STEP, "nDetectScanAreaHeightB=%d", bottom);
  }
  int defEnable = 0, defUser = 0, defNonuniform = 0;
  const int defColor = cdcDefaultBackgroundColor(0, 8, 0, 0, 0, 0, &defEnable, &defUser, &defNonuniform);

  int result = CDC_OK;
  int request = 0;
  long outW = 0, outH = 0, originX = 0, originY = 0;
  do {
    if (pIn->nNewPage[side] || S.nIsFirstDoc || pInfo->nRestartPage[side]) {
      if (cdcGetImagePending(side)) {
        CDCLOG(CDC_LOG_ERROR, "Error!! Wrong calling procedure.");
        result = CDC_ERR_SEQUENCE;
        break;
      }
      CDCLOG(CDC_LOG_STEP, "cdcCheckModelBg");
      cdcCheckModelBg(int(S.nDoInternalSettings), S.wVID, S.wPID, series, &DoUseBackgroundLum, &DoUseBackgroundChr);
      CDCLOG(CDC_LOG_STEP, "cdcResetInfo");
      cdcResetInfo(side, pBg, pIn, pInfo, pDoc, pOut);
      cdcClearLastBackgroundVal();
      cdcClearLastBackgroundWBStep();
      pBg->nDoUseBackgroundLum = DoUseBackgroundLum;
      pBg->nDoUseBackgroundChr = DoUseBackgroundChr && ch > 1;
      int bgRows = 0;
      const int r = FindBackground(S, side, pSrc, ch, seq, W, H, xRes, yRes, &bgRows);
      if (r <= 0) {
        cdcDeleteInputInfo(pIn);
        cdcDeleteCDCInfo(pInfo);
        result = r;
        break;
      }
      AdjustDifferences(side, detectSideRange);
      CDCLOG(CDC_LOG_STEP, "cdcCheckModelBgAdjust");
      cdcCheckModelBgAdjust(side, int(S.nDoInternalSettings), S.wVID, S.wPID, series, int(S.DoRoughCrop),
                            int(S.DoRoughCropForCS), pBg);
      if (!pBg->nDoGetBackground[side] && bgRows > 0 && (defUser || defNonuniform) && defEnable &&
          (defColor <= 23 || (defColor > 239 && defUser && !defNonuniform))) {
        pBg->nDoGetBackground[side] = 1;
        pBg->backgroundVal[side] = pBg->backgroundValL[side] = pBg->backgroundValR[side] = defColor;
      }
      CDCLOG(CDC_LOG_STEP, "Background information: IsRearSide=%d, nDoGetBackground=%d", side,
             pBg->nDoGetBackground[side]);
      CDCLOG(CDC_LOG_STEP, "backgroundVal=%d", pBg->backgroundVal[side]);
      if (S.nBgFromLinePairs & 1) {
        result = r;
        return result;
      }
    }
    CDCLOG(CDC_LOG_STEP, "cdcCheckModel");
    cdcCheckModel(int(S.nDoInternalSettings), S.wVID, S.wPID, series, int(S.nIsFirstDoc), side, pBg, 8, ch, xRes,
                  yRes, int(S.DoRoughCrop), int(S.DoRoughCropForCS), &DoCrop, &DoDeskew, &DoKeepShadow,
                  &DoSwitchBackground, &DisableDetectBadPixels, &DoFillBadPixels, &IsPageMode, &DoUseBackgroundLum,
                  &DoUseBackgroundChr, &DoDetectCornerTop, &DoDetectCornerBottom, &DoDetectScanArea,
                  &detectSideRange, &ExtraCropT, &ExtraCropB, &ExtraCropL, &ExtraCropR, &ShadowT, &ShadowB,
                  &ShadowL, &ShadowR);
    cdcSetLastBackgroundVal(pBg->nDoGetBackground[side], pBg->backgroundVal[side]);
    cdcSetLastBackgroundWBStep(pBg->backgroundWBCbStep[side], pBg->backgroundWBCrStep[side]);
    // Mode 4 cuts on the sides its flags name: the feed names all four.
    const int erodeParam[4] = {1, 1, 1, 1};
    CDCLOG(CDC_LOG_STEP, "cdcSetScanInfo");
    CdcScanSettings scan{};
    scan.IsRearSide = side;
    scan.AdaptiveMode = int(S.nAdaptiveMode);
    scan.nDoUseIREdgeOnly = nDoUseIREdgeOnly;
    scan.DoCrop = DoCrop;
    scan.nDoCropWithinImage = nDoCropWithinImage;
    scan.DoDeskew = DoDeskew;
    scan.DoSwitchBackground = DoSwitchBackground;
    scan.DoKeepShadow = DoKeepShadow;
    scan.IsPageMode = IsPageMode;
    scan.HasIRImage = hasIR;
    scan.DoUseBackgroundLum = DoUseBackgroundLum;
    scan.DoUseBackgroundChr = DoUseBackgroundChr;
    scan.doGetBackgroundRegionEdge = doGetBackgroundRegionEdge;
    scan.doDetectDocCutCorners = doDetectDocCutCorners;
    scan.IsNoOutput = IsNoOutput;
    scan.DoCropReferFront = DoCropReferFront;
    scan.DoDeskewReferFront = DoDeskewReferFront;
    scan.DisableDetectBadPixels = DisableDetectBadPixels;
    scan.DoFillBadPixels = DoFillBadPixels;
    scan.DoFillCalibrationLine = DoFillCalibrationLine;
    scan.DoErodeDarkBorder = erode;
    scan.pErodeDarkBorderParam = erodeParam;
    scan.Width = W;
    scan.WidthStep = stride;
    scan.XResolution = xRes;
    scan.YResolution = yRes;
    scan.IRWidthStep = irStride;
    scan.SzEOPGap = eop;
    scan.ExtraCropT = ExtraCropT, scan.ExtraCropB = ExtraCropB;
    scan.ExtraCropL = ExtraCropL, scan.ExtraCropR = ExtraCropR;
    scan.dExtraCropCompensationDocMax = compDocMax;
    scan.dExtraCropCompensation = comp;
    scan.ShadowT = ShadowT, scan.ShadowB = ShadowB, scan.ShadowL = ShadowL, scan.ShadowR = ShadowR;
    scan.EdgeFillT = EdgeFillT, scan.EdgeFillB = EdgeFillB, scan.EdgeFillL = EdgeFillL, scan.EdgeFillR = EdgeFillR;
    scan.DetectDocType = nDetectDocType;
    scan.DetectDocLong = S.DetectDocLong, scan.DetectDocShort = S.DetectDocShort;
    scan.DetectDocBorderL = S.DetectDocBorderL, scan.DetectDocBorderS = S.DetectDocBorderS;
    result = cdcSetScanInfo(&scan, pBg, pIn, pInfo);
    pIn->nScannedHeight = DoDetectScanArea ? bottom - top : H;
    CDCLOG(CDC_LOG_STEP, "pCDCIn->nScannedHeight=%d", pIn->nScannedHeight);
    if (result == CDC_OK) {
      CDCLOG(CDC_LOG_STEP, "cdcSetTopExImageNext");
      result = cdcSetTopExImageNext(pIn, pSrc + top, W, bottom - top, stride,
                                    pIRImage ? pIRImage + int64_t(top) * irStride : nullptr, irStride);
    }
    if (result == CDC_OK) {
      CDCLOG(CDC_LOG_STEP, "cdcPreprocessing");
      int adaptive = 0;
      uint8_t thr = 0;
      cdcGetBadPixelsSettings(side, &adaptive, &thr);
      long long bad = 0;
      CdcPreprocessSettings preSettings{};
      preSettings.nNonuniformBlackBG = defNonuniform;
      preSettings.nBadPixelsAdaptiveMode = adaptive;
      preSettings.dSideRange = detectSideRange;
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
      result = cdcPreprocessing(&bad, pBg, pIn, pInfo, &preSettings, &preRows);
      if (pBadPixels) pBadPixels->lBadPixelsCount = long(bad);
    }
    const bool referBoth = DoCropReferFront && DoDeskewReferFront;
    if (result == CDC_OK || (referBoth && (result == CDC_NOT_PROCESSED || result == CDC_NO_EDGE))) {
      CDCLOG(CDC_LOG_STEP, "cdcCropDeskew");
      CdcCropStrip strip{};
      strip.nDoGetBackground = pBg->nDoGetBackground[side];
      strip.backgroundVal = pBg->backgroundVal[side];
      strip.nUseCSInfo = nUseCSInfo;
      strip.nCropWithCornersT = DoDetectCornerTop;
      strip.nCropWithCornersB = DoDetectCornerBottom;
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
      result = cdcCropDeskew(&strip, pInfo, &request);
      if (pIn->nIsPageMode) request = 0;
    }
    if (result < 1) {
      cdcDeleteInputInfo(pIn);
      cdcDeleteCDCInfo(pInfo);
      break;
    }

    // Geometry: the card modes end on a document too long for a card.
    int saved[8];
    int *pts[8] = {&pInfo->nBorderPos_T_X, &pInfo->nBorderPos_T_Y, &pInfo->nBorderPos_L_X, &pInfo->nBorderPos_L_Y,
                   &pInfo->nBorderPos_R_X, &pInfo->nBorderPos_R_Y, &pInfo->nBorderPos_B_X, &pInfo->nBorderPos_B_Y};
    if (nUseCSInfo) {
      for (int k = 0; k < 8; k++) {
        saved[k] = *pts[k];
        *pts[k] = (k & 1) ? int(std::lround((saved[k] - pInfo->nKeptLines) * double(pInfo->fScaleY)))
                          : int(std::lround(saved[k] * double(pInfo->fScaleX)));
      }
    } else if (pInfo->DetectDocType == 1 || pInfo->DetectDocType == 3) {
      const double h = std::hypot(double(pInfo->nBorderPos_B_X) - pInfo->nBorderPos_T_X,
                                  double(pInfo->nBorderPos_B_Y) - pInfo->nBorderPos_T_Y) / yRes;
      const double w = std::hypot(double(pInfo->nBorderPos_R_X) - pInfo->nBorderPos_L_X,
                                  double(pInfo->nBorderPos_R_Y) - pInfo->nBorderPos_L_Y) / xRes;
      const double longer = std::max(h, w);
      if (longer >= 4.2) {
        CDCLOG(CDC_LOG_ERROR, "Disable CDCLFS_%s mode. dCroppedImageLength=%f",
               pInfo->DetectDocType == 1 ? "TaiwanID" : "TaiwanIDwBorder", longer);
        pInfo->DetectDocType = 0;
      } else {
        const double least = pInfo->DetectDocType == 1 ? 0.04 : 0.1;
        pInfo->dExtraMargin[side] = std::max(pInfo->dExtraMargin[side], least);
      }
    }
    if (pInfo->dExtraMargin[side] < 0) pInfo->dExtraMargin[side] = 0;

    CDCLOG(CDC_LOG_STEP, "cdcGetOutputImageSize");
    int w = 0, h = 0;
    result = cdcGetOutputImageSize(side, pIn, pInfo, pDoc, pOut, rotation, W, bottom, &w, &h);
    if (nUseCSInfo)
      for (int k = 0; k < 8; k++) *pts[k] = saved[k];
    if (result < 1) {
      w = h = 0;
      cdcDeleteInputInfo(pIn);
      cdcDeleteCDCInfo(pInfo);
      break;
    }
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
    const double a = pInfo->dAngleLast[side] * 0.01745329;
    const double c = std::cos(-a), s = std::sin(-a);
    originX = std::lround(pOut->CropPosX_Beg * c - pOut->CropPosY_Beg * s);
    originY = std::lround(pOut->CropPosX_Beg * s + pOut->CropPosY_Beg * c);
    outW = w;
    outH = h;
  } while (false);

  if (DoCropReferFront || DoDeskewReferFront) pInfo->nNoFrontReference = side;
  if (outW < 1 || outH < 1) {
    originX = originY = 0;
    request = 0;
    pInfo->nRestartPage[side] = 1;
    outW = lSrcWidth;
    outH = lSrcHeight;
    if (result == CDC_OK) {
      CDCLOG(CDC_LOG_ERROR, "Error!! No output image.");
      result = CDC_ERR_NO_OUTPUT;
    }
  }
  if (pfSkewedAngle) *pfSkewedAngle = float(pInfo->dAngleLast[side]);
  if (plSrcRequestLines) *plSrcRequestLines = request;
  if (plOriginX) *plOriginX = originX;
  if (plOriginY) *plOriginY = originY;
  *plDstWidth = outW;
  *plDstHeight = outH;
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", result);
  return result;
}

int PMCropDeskewCont(const CDCFeedSettings *pSettings, const CDCSideSettings *pSide, const uint8_t *pSrc, long lDepth,
                     long nChannels, long lChannelSeq, long lSrcWidth, long lSrcHeight, long lSrcBytesPerLine,
                     long lXResolution, long lYResolution, const uint8_t *pIRImage, long lIRBytesPerLine,
                     CDCBadPixelInfo *pBadPixels, float *pfSkewedAngle, long *plSrcRequestLines, long *plOriginX,
                     long *plOriginY, long *plDstWidth, long *plDstHeight) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  if (lSrcHeight < 1 || lSrcBytesPerLine < 1 || !pSrc || lSrcHeight > INT_MAX / 2) return Bad();
  const uint64_t bytes = uint64_t(lSrcHeight) * sizeof(uint8_t *);
  uint8_t **rows = cdcFits32(bytes) ? static_cast<uint8_t **>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
  if (!rows) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
    return CDC_ERR_MEMORY;
  }
  for (long y = 0; y < lSrcHeight; y++) rows[y] = const_cast<uint8_t *>(pSrc) + uint64_t(y) * uint64_t(lSrcBytesPerLine);
  const int r = PMCropDeskewCont_2D(pSettings, pSide, rows, lDepth, nChannels, lChannelSeq, lSrcWidth, lSrcHeight,
                                    lSrcBytesPerLine, lXResolution, lYResolution, pIRImage, lIRBytesPerLine,
                                    pBadPixels, pfSkewedAngle, plSrcRequestLines, plOriginX, plOriginY, plDstWidth,
                                    plDstHeight);
  CDC_FREE(rows);
  return r;
}

}  // extern "C"
