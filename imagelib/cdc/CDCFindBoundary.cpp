// Strip preprocessing: a strip joined to the lines kept from the previous one
// becomes the 100-dpi working images, its calibration line and stuck columns
// are masked, its edge planes are built and a first document rectangle is
// found. The kept-line setters live here too.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCState.h"
#include "core/PMDebugImage.h"
#include "core/PMTeam.h"

namespace {

constexpr int kEdgeMargin = 16;

// Reads of the edge plane that the margins absorb stay inside the plane.
struct EdgePlane {
  const uint8_t *origin;
  const uint8_t *begin;
  int64_t size;
  int step;
  bool At(int x, int y) const {
    const uint8_t *p = origin + int64_t(y) * step + x;
    assert(p >= begin && p < begin + size);
    return *p > 15;
  }
};

}  // namespace

extern "C" int cdcFindInitPositions(CDCInfo *pInfo) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  const int W = pInfo->SampleWidth, H = pInfo->SampleHeight, R = pInfo->SampleResolution;
  const int c8 = int(0.08 * R + 0.5), c20 = int(0.2 * R + 0.5), c10 = int(0.1 * R + 0.5), c50 = int(0.5 * R + 0.5);
  pInfo->nDocPos_Top = 1;
  pInfo->nDocPos_Left = 1;
  pInfo->nDocPos_Right = W - 1;
  pInfo->nDocPos_Bottom = H - 1;
  const EdgePlane E{pInfo->pEdgeOrigin, pInfo->pEdge, pInfo->nEdgeSize, pInfo->nEdgeStep};
  std::vector<int> px, py;
  px.reserve(size_t(std::max(W, H)) + 2);
  py.reserve(size_t(std::max(W, H)) + 2);
  int first = 0, last = 0;
  auto pass = [&](int from, int to, int step) {
    px.clear();
    py.clear();
    bool any = false;
    for (int x = from; x < to; x += step) {
      for (int y = 0; y < H; y++)
        if (E.At(x, y)) {
          px.push_back(x);
          py.push_back(y);
          if (!any) first = x;
          any = true;
          last = x;
          break;
        }
    }
  };
  int step = std::max(1, W / std::max(1, c20));
  pass(0, W, step);
  if (px.size() <= 2) {
    step = c20 > 0 ? (last - first) / c20 : 0;
    if (step == 0) step = 1;
    const int f = first, l = last;
    pass(f, l, step);
    if (px.size() <= 2) {
      CDCLOG(CDC_LOG_ERROR, "Warning!! No edge.");
      CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_NO_EDGE);
      return CDC_NO_EDGE;
    }
  }
  auto columnCount = [&](int x) {
    int n = 0;
#pragma omp parallel for schedule(static) reduction(+ : n) num_threads(pmTeam(H))
    for (int y = 0; y < H; y++) n += E.At(x, y);
    return n;
  };
  size_t b = 0, e = px.size();
  while (e - b >= 2 && columnCount(px[b] + c8) < 4) b++;
  while (e - b >= 2 && columnCount(px[e - 1] - c8) < 4) e--;
  pInfo->nDocPos_Left = std::max(1, px[b] - step);
  pInfo->nDocPos_Right = std::min(px[e - 1] + step, W - 1);
  // Top: a candidate from the points' rows, then the first band whose edge
  // count jumps.
  int top = 1;
  bool candidate = false;
  {
    int cnt = 0;
    const int rows = std::min(H, c10);
#pragma omp parallel for schedule(static) reduction(+ : cnt) num_threads(pmTeam(int64_t(W) * rows))
    for (int y = 0; y < rows; y++)
      for (int x = 0; x < W; x++) cnt += E.At(x, y);
    std::vector<int> ys(py.begin() + long(b), py.begin() + long(e));
    int64_t sum = 0;
#pragma omp parallel for schedule(static) reduction(+ : sum) num_threads(pmTeam(int64_t(ys.size())))
    for (long i = 0; i < long(ys.size()); i++) sum += ys[size_t(i)];
    const int mean = ys.empty() ? 0 : int(sum / int64_t(ys.size()));
    if (mean >= c50 || cnt <= c50) {
      std::sort(ys.begin(), ys.end());
      const int n = int(ys.size()), s = int(0.1 * n + 0.5);
      if (s < n - s)
        for (int i = s; i < n - s; i++)
          if (ys[size_t(i)] > c10) {
            top = ys[size_t(i)] - c50;
            candidate = true;
            break;
          }
    }
  }
  auto band = [&](int y0, int y1) {  // rows y0..y1 inclusive
    int n = 0;
#pragma omp parallel for schedule(static) reduction(+ : n) num_threads(pmTeam(int64_t(W) * (y1 - y0 + 1)))
    for (int x = 0; x < W; x++) {
      int c = 0;
      for (int y = y0; y <= y1; y++) c += E.At(x, y);
      n += std::min(c8, c);
    }
    return n;
  };
  {
    int prev = 0;
    for (int y0 = 0; y0 < H && c10 > 0; y0 += c10) {
      const int n = band(y0, y0 + c10 - 1);
      if (n - prev > c50) {
        top = candidate ? std::min(y0 - c10, top) : y0 - c10;
        break;
      }
      prev = n;
    }
  }
  top = std::max(top, 1);
  int bottom = H - 1;
  {
    int prev = 0;
    for (int yb = H; yb >= 1 && c10 > 0; yb -= c10) {
      const int n = band(std::max(0, yb - c10), yb);
      if (n - prev > c50) {
        bottom = yb + c10;
        break;
      }
      prev = n;
    }
  }
  bottom = std::min(bottom, H - 1);
  if (bottom - top < 4 * R) {
    const int d = (top + 4 * R - bottom) >> 1;
    top = std::max(1, top - d);
    bottom = std::min(bottom + d, H - 1);
  }
  if (top >= bottom) {
    top = 1;
    bottom = H - 1;
  }
  if (pInfo->nDocPos_Left >= pInfo->nDocPos_Right) {
    pInfo->nDocPos_Left = 1;
    pInfo->nDocPos_Right = W - 1;
  }
  pInfo->nDocPos_Top = top;
  pInfo->nDocPos_Bottom = bottom;
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

namespace {

// The kept-line copy of both setters: rows copied one after another.
int KeepLines(CDCInputInfo *pIn, uint8_t *const *rows, int from, int count, int nStride, const uint8_t *pIR,
              int64_t irOffset, int nIRStride, uint8_t *&image, uint8_t *&irImage, int &lines, int &stride,
              int &irStride, const char *name, const char *irName) {
  const int s = pIn->nIsRearSide == 1 ? 1 : 0;
  const bool ir = pIn->nHasIRImage[s] != 0;
  if (count > 0 && ir && (!pIR || nIRStride <= 0)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  uint8_t *copy = nullptr, *irCopy = nullptr;
  if (count > 0) {
    const uint64_t bytes = uint64_t(count) * uint64_t(nStride);
    copy = cdcFits32(bytes) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
    const uint64_t irBytes = ir ? uint64_t(count) * uint64_t(nIRStride) : 0;
    if (copy && ir) irCopy = cdcFits32(irBytes) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(irBytes))) : nullptr;
    if (!copy || (ir && !irCopy)) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(copy ? irBytes : bytes));
      if (copy) FreeMemoryInternal(copy);
      return CDC_ERR_MEMORY;
    }
    for (int i = 0; i < count; i++) std::memcpy(copy + int64_t(i) * nStride, rows[from + i], size_t(nStride));
    if (ir) std::memcpy(irCopy, pIR + irOffset, size_t(irBytes));
  }
  if (image) {
    CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pIn->%s=%p", name, (void *)image);
    FreeMemoryInternal(image);
  }
  if (irImage) {
    CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pIn->%s=%p", irName, (void *)irImage);
    FreeMemoryInternal(irImage);
  }
  image = copy;
  irImage = irCopy;
  lines = count;
  stride = nStride;
  irStride = irCopy ? nIRStride : 0;
  return CDC_OK;
}

}  // namespace

extern "C" {

int cdcSetTopExImageNext(CDCInputInfo *pIn, uint8_t *const *rows, int nWidth, int nLines, int nStride,
                         const uint8_t *pIR, int nIRStride) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!pIn || nStride < 0) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  const int s = pIn->nIsRearSide == 1 ? 1 : 0;
  int kept = 0;
  if (rows && !pIn->nIsPageMode && nLines >= 1) kept = std::min(nLines, int(nWidth * 0.5 * 0.5));
  kept = std::max(kept, 0);
  const int r = KeepLines(pIn, rows, nLines - kept, kept, nStride, pIR, int64_t(nLines - kept) * nIRStride, nIRStride,
                          s ? pIn->pTopExImageBNext : pIn->pTopExImageANext,
                          s ? pIn->pTopExIRImageBNext : pIn->pTopExIRImageANext, pIn->nTopExImageNextLines[s],
                          pIn->nTopExImageNextStride[s], pIn->nTopExIRImageNextStride[s],
                          s ? "pTopExImageBNext" : "pTopExImageANext", s ? "pTopExIRImageBNext" : "pTopExIRImageANext");
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
  return r;
}

int cdcSetTopImageNext(CDCInputInfo *pIn, uint8_t *const *rows, int nLines, int nStride, const uint8_t *pIR,
                       int nIRStride) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!pIn || nStride < 0) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  const int s = pIn->nIsRearSide == 1 ? 1 : 0;
  const int count = (rows && !pIn->nIsPageMode && nLines >= 1) ? nLines : 0;
  const int r = KeepLines(pIn, rows, 0, count, nStride, pIR, 0, nIRStride, s ? pIn->pTopImageBNext : pIn->pTopImageANext,
                          s ? pIn->pTopIRImageBNext : pIn->pTopIRImageANext, pIn->nTopImageNextLines[s],
                          pIn->nTopImageNextStride[s], pIn->nTopIRImageNextStride[s],
                          s ? "pTopImageBNext" : "pTopImageANext", s ? "pTopIRImageBNext" : "pTopIRImageANext");
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
  return r;
}

int cdcPreprocessing(long long *pBadPixelsCount, CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo,
                     int nNonuniformBlackBG, int nBadPixelsAdaptiveMode, double dSideRange, uint8_t byBadPixelsThr,
                     uint8_t *const *rows, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nSkipLeft,
                     int nSkipRight, int nStartLine, int nEndLine, int nHeight, int nStride, const uint8_t *pIR,
                     int nIRStride) {
  if (!pBg || !pIn || !pInfo) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  const int s = pIn->nIsRearSide == 1 ? 1 : 0;
  const bool pageMode = pIn->nIsPageMode != 0;
  const bool hasIR = pIn->nHasIRImage[s] != 0;
  const int chrRequest = (pBg->nDoUseBackgroundChr && !(hasIR && pInfo->nDoUseIREdgeOnly)) ? 1 : 0;
  const double k = 0.6 + 0.4 * std::fabs(std::tan(pInfo->dAngleLast[s] * 0.01745329));
  double bottomFactor = pageMode ? 0.15 : 0.33;
  CDCLOG(CDC_LOG_ENTRY, "In");
  CDC_FREE(pIn->pCalLLOI);
  pIn->pCalLLOIRef = pIn->pCalLLOICur = nullptr;
  pIn->nCalLLOILines = 0;
  CDC_FREE(pIn->pPOI);
  pIn->pPOIMask = nullptr;
  pIn->pPOIIndex = nullptr;
  CDC_FREE(pInfo->pnSmpLineBg);
  CDC_FREE(pInfo->pnSmpLineComBg);
  CDC_FREE(pInfo->pSmpImageOrg);
  CDC_FREE(pInfo->pSmpImageLum);
  CDC_FREE(pInfo->pEdge);
  pInfo->pEdgeOrigin = pInfo->pIREdgeOrigin = nullptr;
  pInfo->fScaleX = pInfo->fScaleY = 1.0f;
  const int xRes = pIn->nXResolution, yRes = pIn->nYResolution;
  if (!rows || xRes < 1 || yRes < 1 || float(nWidth) / float(xRes) < 0.8f ||
      float(nEndLine - nStartLine) / float(yRes) < 0.8f) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! Too small document.");
    return CDC_NOT_PROCESSED;
  }
  // Caller counts are bounded before use: the scan area lies in the strip and
  // a row holds the pixels.
  if (nWidth > 65535 || nEndLine - nStartLine > 65535 || nDepth != 8 ||
      (nChannels != 1 && nChannels != 3 && nChannels != 4) || nChannelSeq < 0 || nChannelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_FORMAT;
  }
  if ((hasIR && (!pIR || nIRStride <= 0)) || nStartLine < 0 || nEndLine > nHeight ||
      int64_t(nStride) < int64_t(nChannels) * nWidth || nSkipLeft < 0 || nSkipRight < 0 ||
      int64_t(nSkipLeft) + nSkipRight >= nWidth || (hasIR && nIRStride < nWidth)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  const int M = std::max(8, int(std::lround(double(xRes))));
  const int64_t span = int64_t(nWidth) + 2 * M;
  int r = CDC_OK;
  CDCBuffer<int> localComp, bgPoi;
  CDCBuffer<uint8_t> chr, irPlane;
  CDCBuffer<uint8_t> bgPoiMem;
  uint8_t *org = nullptr, *lum = nullptr;
  int *&sideComp = s ? pBg->pBgPixelCompB : pBg->pBgPixelCompA;
  int *sideLine = s ? pBg->pBgLineB : pBg->pBgLineA;
  int *sideLine2 = s ? pBg->pBgLineB2 : pBg->pBgLineA2;
  const bool linePair = sideLine && pBg->IsLinePair[s] && sideLine2;
  int topOffset = 0, used = 0;
  auto fail = [&](int code) {
    pInfo->nRestartPage[s] = 1;
    r = code;
  };
  auto alloc = [&](uint64_t bytes) -> uint8_t * {
    uint8_t *p = cdcFits32(bytes) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
    if (!p) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      fail(CDC_ERR_MEMORY);
    } else {
      std::memset(p, 0, size_t(bytes));
    }
    return p;
  };
  do {
    const int *comp = sideComp;
    if (!comp) {
      if (!localComp.Allocate(uint64_t(span))) {
        fail(CDC_ERR_MEMORY);
        break;
      }
      comp = localComp.get() + M;
    }
    pIn->nTopLinesUsed = 0;
    const int keptCount = pIn->nTopExImageLines[s];
    const uint8_t *keptBlock = s ? pIn->pTopExImageB : pIn->pTopExImageA;
    const uint8_t *keptIR = s ? pIn->pTopExIRImageB : pIn->pTopExIRImageA;
    if (keptCount > 0 && keptBlock) pIn->nTopLinesUsed = std::min(keptCount, int(keptCount * k + 0.5));
    used = pIn->nTopLinesUsed;
    const uint8_t *kept = used ? keptBlock + int64_t(keptCount - used) * nStride : nullptr;
    const uint8_t *keptIRUsed = (used && keptIR) ? keptIR + int64_t(keptCount - used) * nIRStride : nullptr;
    // Calibration-line block, column mask and map, background column map.
    const int64_t wide = std::max<int64_t>(nWidth, std::lround(20.0 * yRes));
    if (!(pIn->pCalLLOI = alloc(uint64_t(nWidth + wide + nHeight + 2 * M + used)))) break;
    pIn->pCalLLOIRef = pIn->pCalLLOI + used;
    pIn->pCalLLOICur = pIn->pCalLLOIRef + M + wide + nHeight;
    pIn->nCalLLOILines = int(M + wide + nHeight);
    // The index array starts on an even byte so its 16-bit entries are aligned.
    const int64_t maskBytes = (span + 1) & ~int64_t(1);
    auto initPoi = [&](uint8_t *base, uint8_t **mask, uint16_t **index) {
      uint8_t *m = base + M;
      uint16_t *ix = reinterpret_cast<uint16_t *>(base + maskBytes) + M;
      std::memset(m, 255, size_t(nWidth));
      for (int i = -M; i < nWidth + M; i++) ix[i] = uint16_t(i < 0 ? 0 : (i >= nWidth ? nWidth - 1 : i));
      *mask = m;
      *index = ix;
    };
    if (!(pIn->pPOI = alloc(uint64_t(maskBytes + 2 * span)))) break;
    initPoi(pIn->pPOI, &pIn->pPOIMask, &pIn->pPOIIndex);
    pIn->nPOIWidth = nWidth;
    if (!bgPoiMem.Allocate(uint64_t(maskBytes + 2 * span))) {
      fail(CDC_ERR_MEMORY);
      break;
    }
    uint8_t *bgMask;
    uint16_t *bgIndex;
    initPoi(bgPoiMem.get(), &bgMask, &bgIndex);
    uint8_t *const *area = rows + nStartLine;
    const int areaHeight = nEndLine - nStartLine;
    if (linePair) {
      CDCLOG(CDC_LOG_DETAIL, "cdcCompensateLinePairBackground");
      const CdcScanView areaView{cdcStrip8(nChannels, nChannelSeq, nWidth, areaHeight, nStride), xRes, yRes};
      const int c = cdcCompensateLinePairsBg(sideLine, sideLine2, area, &areaView, int(std::lround(0.08 * yRes)),
                                             std::max(11, pBg->backgroundLumVDiff[s] + 4));
      if (c == CDC_NO_BACKGROUND || c <= 0) CDCLOG(CDC_LOG_ERROR, "Do calibration failed!! But still continue following.");
    }
    if (pBg->backgroundVal[s] <= 63 && pBg->nDoGetBackground[s] && pBg->nDoDetectHorizontal[s] && !pBg->IsLinePair[s]) {
      int word = 0;
      CdcCalibrationSearch search{};
      search.firstLines = 1, search.markFlag = pInfo->DoFillCalibrationLine, search.kept = kept;
      search.keptLines = used, search.backgroundLevel = pBg->backgroundVal[s];
      search.lumStep = pBg->backgroundLumDiff[s];
      const CdcScanView strip{cdcStrip8(nChannels, nChannelSeq, nWidth, nHeight, nStride), xRes, yRes};
      const CdcCalibrationOut out{bgMask, bgIndex, pIn->pCalLLOIRef, pIn->pCalLLOICur};
      cdcDetectBGCalibrationLine(&search, rows, &strip, &out, &word);
      if (word == 0) {
        search.firstLines = 0;
        cdcDetectBGCalibrationLine(&search, rows, &strip, &out, &word);
      }
    }
    if (!pBg->IsLinePair[s] && !pInfo->DisableDetectBadPixels) {
      int t = std::min(pBg->backgroundLumVDiff[s], 12);
      if (pBg->nDoGetBackground[s]) t += pBg->backgroundVal[s] <= 96 ? 1 : pBg->backgroundVal[s] <= 160 ? 2 : 3;
      t = std::max(t, 4);
      int count = 0;
      CDCLOG(CDC_LOG_DETAIL, "cdcGetBadPixels_8u");
      CdcBadPixelSearch search{};
      search.adaptive = nBadPixelsAdaptiveMode, search.regionMask = byBadPixelsThr, search.pageMode = pIn->nIsPageMode;
      search.sideFlag = pBg->nDoDetectSideDiff[s], search.sideRange = int(std::lround(xRes * dSideRange));
      search.leftSkip = nSkipLeft, search.rightSkip = nSkipRight;
      search.diffThreshold = t, search.searchLimit = int(std::lround(double(xRes)));
      const CdcScanView areaView{cdcStrip8(nChannels, nChannelSeq, nWidth, areaHeight, nStride), xRes, yRes};
      cdcGetBadPixels_8u(&search, area, &areaView, pIn->pPOIMask, pIn->pPOIIndex, &count);
      if (pBadPixelsCount) *pBadPixelsCount = std::max(0, count);
    }
    for (int i = 0; i < nWidth; i++)
      if (pIn->pPOIMask[i] == 0 && bgMask[i] != 0) {
        bgMask[i] = 0;
        bgIndex[i] = pIn->pPOIIndex[i];
      }
    // Working-image geometry.
    const float fX = float(xRes) / 100.0f, fY = float(yRes) / 100.0f;
    int SW = 0, SH = 0, total = 0, origin = 0;
    int g = cdcGetResizeInfo(nWidth, nEndLine + used, nHeight + used, used, &SW, &SH, fX, fY, &total, &origin);
    if (g < 1) {
      fail(g);
      break;
    }
    topOffset = (pageMode && nStartLine > 0) ? int(nStartLine / fY + 0.999999f) : 0;
    const int memDiff = pageMode ? std::max(0, total - SH) : 0;
    if (linePair) {
      if (!(pInfo->pnSmpLineBg = reinterpret_cast<int *>(alloc(uint64_t(SW) * 4)))) break;
      if (!(pInfo->pnSmpLineComBg = reinterpret_cast<int *>(alloc(uint64_t(SW) * 4)))) break;
    }
    const int extra = SW / 2;
    const int planeRows = SH + extra + memDiff;
    const uint64_t planeBytes = uint64_t(SW) * uint64_t(planeRows);
    if (!(org = alloc(planeBytes)) || !(lum = alloc(planeBytes))) break;
    if (chrRequest && nChannels != 1 && !chr.Allocate(planeBytes)) {
      fail(CDC_ERR_MEMORY);
      break;
    }
    CDCLOG(CDC_LOG_DETAIL, "cdcResizeFromTwoInputs_2D");
    const CdcStripLayout strip = cdcStrip8(nChannels, nChannelSeq, nWidth, 0, nStride);
    CdcReduction toWorking = cdcReduceBy(fX, fY, SW, SH, SW, 100);
    toWorking.columnMap = bgIndex;
    CdcJoinedStrip join{};
    join.first = kept, join.firstLines = used, join.secondLines = nEndLine;
    join.pixelComp = comp, join.verticalPair = linePair ? 1 : 0, join.colA = sideLine, join.colB = sideLine2;
    join.doChrominance = chrRequest;
    join.cbOffset = pBg->backgroundWBCbStep[s], join.crOffset = pBg->backgroundWBCrStep[s];
    CdcReducedPlanes planes{};
    planes.lum = org, planes.comp = lum, planes.chr = chr.get();
    planes.colAReduced = pInfo->pnSmpLineBg, planes.colBReduced = pInfo->pnSmpLineComBg;
    g = cdcResizeFromTwoInputs_2D(&join, rows, &strip, &toWorking, &planes);
    if (g >= 1 && pageMode && memDiff > 0 && nHeight > nEndLine) {
      // The lines below the strip's end, into the planes' extra rows.
      join.first = nullptr, join.firstLines = 0, join.secondLines = nHeight - nEndLine;
      toWorking.outHeight = memDiff;
      planes.lum = org + int64_t(SH) * SW, planes.comp = lum + int64_t(SH) * SW;
      planes.chr = chr.get() ? chr.get() + int64_t(SH) * SW : nullptr;
      g = cdcResizeFromTwoInputs_2D(&join, rows + nEndLine, &strip, &toWorking, &planes);
    }
    if (g < 1) {
      fail(g);
      break;
    }
    if (hasIR || nNonuniformBlackBG) {
      if (!irPlane.Allocate(planeBytes)) {
        fail(CDC_ERR_MEMORY);
        break;
      }
      if (hasIR) {
        CDCLOG(CDC_LOG_DETAIL, "cdcResizeFromTwoInputs from IR image");
        const CdcStripLayout irStrip = cdcStrip8(1, 0, nWidth, 0, nIRStride);
        CdcReduction irToWorking = cdcReduceBy(fX, fY, SW, SH, SW, 100);
        CdcJoinedStrip irJoin{};
        irJoin.first = keptIRUsed, irJoin.firstLines = keptIRUsed ? used : 0, irJoin.secondLines = nEndLine;
        CdcReducedPlanes irPlanes{};
        irPlanes.lum = irPlane.get();
        g = cdcResizeFromTwoInputs(&irJoin, pIR, &irStrip, &irToWorking, &irPlanes);
        if (g >= 1 && pageMode && memDiff > 0 && nHeight > nEndLine) {
          irJoin.first = nullptr, irJoin.firstLines = 0, irJoin.secondLines = nHeight - nEndLine;
          irToWorking.outHeight = memDiff;
          irPlanes.lum = irPlane.get() + int64_t(SH) * SW;
          g = cdcResizeFromTwoInputs(&irJoin, pIR + int64_t(nEndLine) * nIRStride, &irStrip, &irToWorking, &irPlanes);
        }
      } else {
        CDCLOG(CDC_LOG_DETAIL, "cdcConvertImageIntoIRImage for nonuniform black BG");
        // A gray strip has no chrominance plane to mask with.
        const CdcWorkingPlanes working{SW, SH, memDiff, SW, 100};
        g = cdcConvertImageIntoIRImage(chr.get() ? chrRequest : 0, lum, chr.get(), irPlane.get(), 8, &working,
                                       pBg->backgroundChrDiff[s]);
      }
      if (g < 1) {
        fail(g);
        break;
      }
    }
    MDBG_IMG(5, org, SW, SH + memDiff, SW, 2, 100, 100, "PMCDC_ScaledImage_Org.tif");
    MDBG_IMG(5, lum, SW, SH + memDiff, SW, 2, 100, 100, "PMCDC_ScaledImage_Lum.tif");
    if (chr.get()) MDBG_IMG(5, chr.get(), SW, SH + memDiff, SW, 2, 100, 100, "PMCDC_ScaledImage_Chr.tif");
    if (irPlane.get()) MDBG_IMG(5, irPlane.get(), SW, SH + memDiff, SW, 2, 100, 100, "PMCDC_ScaledImage_IR.tif");
    pInfo->fScaleX = fX;
    pInfo->fScaleY = fY;
    pInfo->nHasKeptLines = !pIn->nIsFirstStrip;
    pInfo->nKeptLines = int(used / fY + 0.5f);
    pInfo->SampleWidth = SW;
    pInfo->SampleHeight = SH;
    pInfo->nSmpSkipLeft = int(nSkipLeft / fX + 0.999999f);
    pInfo->nSmpSkipRight = int(nSkipRight / fX + 0.999999f);
    pInfo->SmpHeightExtra = extra;
    pInfo->SmpHeightMemDiff = memDiff;
    pInfo->nSmpStep = SW;
    pInfo->nEdgeStep = SW + 2 * kEdgeMargin;
    pInfo->SampleResolution = 100;
    pInfo->nScaleOriginPos = origin;
    pInfo->nEdgeOriginOffset = (SW + 2 * kEdgeMargin + 1) * kEdgeMargin;
    const uint64_t edgeSize = uint64_t(SW + 2 * kEdgeMargin) * uint64_t(planeRows + 2 * kEdgeMargin);
    if (!cdcFits32(2 * edgeSize) || edgeSize > 0x7FFFFFFFull) {
      fail(CDC_ERR_MEMORY);
      break;
    }
    pInfo->nEdgeSize = int(edgeSize);
    if (!(pInfo->pEdge = alloc(2 * edgeSize))) break;
    pInfo->pEdgeOrigin = pInfo->pEdge + pInfo->nEdgeOriginOffset;
    pInfo->pIREdgeOrigin = pInfo->pEdge + edgeSize + pInfo->nEdgeOriginOffset;
    CDCLOG(CDC_LOG_DETAIL, "pInfo->pEdgeOrigin=%p", (void *)pInfo->pEdgeOrigin);
    CDCLOG(CDC_LOG_DETAIL, "pInfo->pIREdgeOrigin=%p", (void *)pInfo->pIREdgeOrigin);
    if (pInfo->nSwitchBackground || pageMode) {
      CDC_FREE(pInfo->pROI);
      if (!(pInfo->pROI = alloc(edgeSize))) break;
      pInfo->nROIStep = pInfo->nEdgeStep;
      pInfo->pROIOrigin = pInfo->pROI + pInfo->nEdgeOriginOffset;
      CDCLOG(CDC_LOG_DETAIL, "pInfo->pROIOrigin=%p", (void *)pInfo->pROIOrigin);
      uint8_t *row0 = pInfo->pROIOrigin;
      const int l = std::min(pInfo->nSmpSkipLeft, SW), rr = std::min(pInfo->nSmpSkipRight, SW - l);
      std::memset(row0 + l, 255, size_t(SW - l - rr));
      for (int y = 1; y < SH; y++) std::memcpy(row0 + int64_t(y) * pInfo->nROIStep, row0, size_t(SW));
      for (int y = 0; y < std::min(topOffset, SH); y++) std::memset(row0 + int64_t(y) * pInfo->nROIStep, 0, size_t(SW));
    }
    // Edges over the region below the hidden top rows and between the skips.
    const int rx = pInfo->nSmpSkipLeft, rw = SW - pInfo->nSmpSkipLeft - pInfo->nSmpSkipRight;
    const int rh = SH - topOffset;
    if (rw < 1 || rh < 1) {
      fail(CDC_ERR_PARAM);
      break;
    }
    const int es = pInfo->nEdgeStep;
    uint8_t *edge = pInfo->pEdgeOrigin + int64_t(topOffset) * es + rx;
    uint8_t *irEdge = pInfo->pIREdgeOrigin + int64_t(topOffset) * es + rx;
    const int64_t so = int64_t(topOffset) * SW + rx;
    const int sideRange = int(std::lround(100 * dSideRange));
    if (!(hasIR && pInfo->nDoUseIREdgeOnly)) {
      if (pBg->nDoDetectHorizontal[s] || pBg->nDoUseBackgroundLum) {
        CDCLOG(CDC_LOG_DETAIL, "cdcGetDocEdges");
        CdcEdgeBackground backing = cdcEdgeBackgroundOf(pBg, s);
        backing.sideRange = sideRange;
        backing.line = pInfo->pnSmpLineBg ? pInfo->pnSmpLineBg + rx : nullptr;
        backing.lineComp = pInfo->pnSmpLineComBg ? pInfo->pnSmpLineComBg + rx : nullptr;
        g = cdcGetDocEdges(&backing, lum + so, rw, rh, SW, edge, rw, rh, es);
      } else {
        CDCLOG(CDC_LOG_DETAIL, "cdcGetDocEdgesV");
        g = cdcGetDocEdgesV(org + so, rw, rh, SW, edge, rw, rh, es, pBg->nDoGetBackground[s], pBg->backgroundVal[s],
                            pBg->backgroundLumDiff[s], pBg->IsLinePair[s]);
      }
      if (g == CDC_OK && pBg->doGetBackgroundRegionEdge)
        g = cdcGetDocBGRegionEdgesOnly(50, 8, 0.7, 50, 8, 0.7, rw, rh, edge, es, edge, es);
      if (g == CDC_OK && chr.get()) {
        CDCLOG(CDC_LOG_DETAIL, "cdcGetDocEdgesChrominance");
        g = cdcGetDocEdgesChrominance(chr.get() + so, rw, rh, SW, edge, rw, rh, es, pBg->backgroundChrDiff[s]);
      }
      if (g != CDC_OK) {
        fail(g);
        break;
      }
    }
    if (irPlane.get()) {
      CDCLOG(CDC_LOG_DETAIL, "cdcGetDocIREdges");
      const int ld = pBg->backgroundLumDiff[s];
      const int T = hasIR ? 176 : std::clamp(255 - ld - pBg->backgroundVal[s], ld, std::max(ld, 255 - ld));
      g = cdcGetDocIREdges(pBg->nDoDetectSideDiff[s], sideRange, 1, T, irPlane.get() + so, rw, rh, SW, irEdge, rw, rh,
                           es);
      if (g != CDC_OK) {
        fail(g);
        break;
      }
    }
    if (!pIn->nIsFirstStrip) {
      bool run = true;
      int base = pInfo->nKeptLines;
      if (pageMode) {
        base = pInfo->nKeptLines - int(std::lround(0.6 * pInfo->SampleResolution));
        if (std::fabs(pInfo->dAngleLast[s]) < 1) bottomFactor = 0;
      } else if (used == 0) {
        run = false;
      }
      if (run) {
        const int left = base + int(pInfo->nLastImageBottomLeftPos[s] / fY + 0.5f);
        const int bottom = base + int(pInfo->nLastImageBottomPos[s] / fY + 0.5f);
        CDCLOG(CDC_LOG_DETAIL, "cdcRemoveLastEdgeBottom");
        cdcRemoveLastEdgeBottom(pInfo->pEdgeOrigin, SW, SH, es, 100, pInfo->dAngleLast[s], left, bottom, bottomFactor);
        if (irPlane.get())
          cdcRemoveLastEdgeBottom(pInfo->pIREdgeOrigin, SW, SH, es, 100, pInfo->dAngleLast[s], left, bottom,
                                  bottomFactor);
      }
    }
    if (irPlane.get()) {
      CDCLOG(CDC_LOG_DETAIL, "cdcMergeIREdges");
      g = cdcMergeIREdges(pInfo->pIREdgeOrigin, pInfo->pEdgeOrigin, SW, SH + memDiff, es);
      if (g != CDC_OK) {
        fail(g);
        break;
      }
    }
    pInfo->nDocPos_Top = 0;
    pInfo->nDocPos_Left = 0;
    pInfo->nDocPos_Right = SW;
    pInfo->nDocPos_Bottom = SH;
    CDCLOG(CDC_LOG_DETAIL, "cdcFindInitPositions");
    r = cdcFindInitPositions(pInfo);
    if ((pInfo->nDocPos_Bottom - pInfo->nDocPos_Top) / double(pInfo->SampleResolution) < double(0.8f)) {
      pInfo->nDocPos_Top = 1;
      pInfo->nDocPos_Bottom = SH - 1;
    }
    if ((pInfo->nDocPos_Right - pInfo->nDocPos_Left) / double(pInfo->SampleResolution) < double(0.8f)) {
      pInfo->nDocPos_Left = 1;
      pInfo->nDocPos_Right = SW - 1;
    }
    MDBG_IMG(5, pInfo->pEdgeOrigin, SW, SH + memDiff, es, 2, 100, 100, "PMCDC_edge.tif");
    if (irPlane.get()) MDBG_IMG(5, pInfo->pIREdgeOrigin, SW, SH + memDiff, es, 2, 100, 100, "PMCDC_edge_IR.tif");
  } while (false);
  // Clean-up on every path after the checks.
  if (localComp.get()) CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnBgPixelComp=%p", (void *)localComp.get());
  if (chr.get()) CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pScaledImageChr=%p", (void *)chr.get());
  if (irPlane.get()) CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pScaledImageIR=%p", (void *)irPlane.get());
  if (bgPoiMem.get()) CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBGPOI=%p", (void *)bgPoiMem.get());
  pInfo->pSmpImageOrg = org;
  pInfo->pSmpImageLum = lum;
  if (r == CDC_ERR_MEMORY || r == CDC_ERR_FAIL) {
    CDC_FREE(pInfo->pnSmpLineBg);
    CDC_FREE(pInfo->pnSmpLineComBg);
    CDC_FREE(pInfo->pSmpImageOrg);
    CDC_FREE(pInfo->pSmpImageLum);
    CDC_FREE(pInfo->pEdge);
    pInfo->pEdgeOrigin = pInfo->pIREdgeOrigin = nullptr;
    pInfo->nEdgeOriginOffset = pInfo->nEdgeStep = pInfo->nSmpStep = pInfo->nScaleOriginPos = 0;
    pInfo->SmpHeightExtra = pInfo->SmpHeightMemDiff = pInfo->SampleHeight = pInfo->SampleWidth = 0;
    pInfo->nEdgeSize = pInfo->nHasKeptLines = pInfo->nKeptLines = 0;
  }
  CDCLOG(CDC_LOG_DETAIL, "Out: SampleWidth=%d", pInfo->SampleWidth);
  CDCLOG(CDC_LOG_DETAIL, "Out: SampleHeight=%d", pInfo->SampleHeight);
  CDCLOG(CDC_LOG_DETAIL, "Out: Info->nDocPos_Top=%d", pInfo->nDocPos_Top);
  CDCLOG(CDC_LOG_DETAIL, "Out: Info->nDocPos_Left=%d", pInfo->nDocPos_Left);
  CDCLOG(CDC_LOG_DETAIL, "Out: Info->nDocPos_Right=%d", pInfo->nDocPos_Right);
  CDCLOG(CDC_LOG_DETAIL, "Out: Info->nDocPos_Bottom=%d", pInfo->nDocPos_Bottom);
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %d", r);
  return r;
}

}  // extern "C"
