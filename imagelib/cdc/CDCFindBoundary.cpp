// Strip preprocessing: a strip joined to the lines kept from the previous one
// becomes the 100-dpi working images, its calibration line and stuck columns
// are masked, its edge planes are built and a first document rectangle is
// found. The kept-line setters live here too.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include "cdc/CDC.h"
#include "cdc/CDCBuffer.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCState.h"
#include "core/PMAngle.h"
#include "core/PMDebugImage.h"
#include "core/PMPageCheck.h"
#include "core/PMTeam.h"

namespace {

constexpr int kEdgeMargin = 16;

// Reads of the edge plane that the margins absorb stay inside the plane.
struct BoundaryPlane {
  const uint8_t *origin;  // the plane's first image pixel
  const uint8_t *begin;   // the plane's block, margins included
  int64_t size;           // bytes of the block
  int step;               // bytes a row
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
  const BoundaryPlane E{pInfo->pEdgeOrigin, pInfo->pEdge, pInfo->nEdgeSize, pInfo->nEdgeStep};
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

// Where a setter keeps its copy: the input record's block, its infrared
// block, their line count and strides, and the field names the log shows.
struct KeptBlock {
  uint8_t *&image;    // the kept rows
  uint8_t *&irImage;  // their infrared rows
  int &lines;         // rows kept
  int &stride;    // bytes a kept row
  int &irStride;  // bytes a kept infrared row (0 without)
  const char *name, *irName;  // the buffers' names in messages
};

// The kept-line copy of both setters: rows copied one after another.
int KeepLines(CDCInputInfo *pIn, uint8_t *const *rows, int from, int count, int nStride, const uint8_t *pIR,
              int64_t irOffset, int nIRStride, const KeptBlock &to) {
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
  if (to.image) {
    CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pIn->%s=%p", to.name, (void *)to.image);
    FreeMemoryInternal(to.image);
  }
  if (to.irImage) {
    CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pIn->%s=%p", to.irName, (void *)to.irImage);
    FreeMemoryInternal(to.irImage);
  }
  to.image = copy;
  to.irImage = irCopy;
  to.lines = count;
  to.stride = nStride;
  to.irStride = irCopy ? nIRStride : 0;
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
  const KeptBlock to{.image = s ? pIn->pTopExImageBNext : pIn->pTopExImageANext,
                     .irImage = s ? pIn->pTopExIRImageBNext : pIn->pTopExIRImageANext,
                     .lines = pIn->nTopExImageNextLines[s],
                     .stride = pIn->nTopExImageNextStride[s],
                     .irStride = pIn->nTopExIRImageNextStride[s],
                     .name = s ? "pTopExImageBNext" : "pTopExImageANext",
                     .irName = s ? "pTopExIRImageBNext" : "pTopExIRImageANext"};
  const int r =
      KeepLines(pIn, rows, nLines - kept, kept, nStride, pIR, int64_t(nLines - kept) * nIRStride, nIRStride, to);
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
  const KeptBlock to{.image = s ? pIn->pTopImageBNext : pIn->pTopImageANext,
                     .irImage = s ? pIn->pTopIRImageBNext : pIn->pTopIRImageANext,
                     .lines = pIn->nTopImageNextLines[s],
                     .stride = pIn->nTopImageNextStride[s],
                     .irStride = pIn->nTopIRImageNextStride[s],
                     .name = s ? "pTopImageBNext" : "pTopImageANext",
                     .irName = s ? "pTopIRImageBNext" : "pTopIRImageANext"};
  const int r = KeepLines(pIn, rows, 0, count, nStride, pIR, 0, nIRStride, to);
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
  return r;
}

}  // extern "C"

namespace {

constexpr int kWorkingResolution = 100;   // dots an inch of the working planes
constexpr float kMinDocInches = 0.8f;     // a strip or document narrower or shorter than this is not measured
constexpr int kMaxStripPixels = 65535;    // pixels a strip's width and scan area may hold at most
constexpr double kCalBlockInches = 20.0;  // inches of lines the calibration-line block covers at least
constexpr double kPairCompInches = 0.08;  // inches of the band the line-pair compensation reads
constexpr int kPairCompMinDiff = 11;      // levels the line-pair compensation needs at least
constexpr int kBlackCalLineMax = 63;      // backing luminance at most that looks for calibration lines
constexpr int kIRPaperLevel = 176;        // infrared level of the document itself
constexpr double kPageBottomKeep = 0.6;   // inches of kept lines a page-mode bottom clean-up reaches above

// Zeroes a plane of size bytes but for its rows x width block at origin
// (rows step bytes apart), which the caller writes in full.
void ZeroAroundBlock(uint8_t *plane, uint64_t size, uint8_t *origin, int step, int width, int rows) {
  std::memset(plane, 0, size_t(origin - plane));
  for (int y = 0; y < rows; y++) std::memset(origin + int64_t(y) * step + width, 0, size_t(step - width));
  uint8_t *after = origin + int64_t(rows) * step;
  std::memset(after, 0, size_t(plane + size - after));
}

// One strip's preprocessing, step by step; a step answers false when it failed
// (the result is then set and the page restarts).
struct Preprocess {
  long long *pBadPixelsCount;      // where the bad-pixel count goes
  CDCBackgroundInfo *pBg;          // the engine's backing record
  CDCInputInfo *pIn;               // the strip's input record
  CDCInfo *pInfo;                  // the strip's analysis record
  const CdcPreprocessSettings &C;  // the caller's settings
  const CdcStripRows &S;           // the strip's rows
  const int s;                     // 0 front, 1 rear
  const bool pageMode, hasIR;      // flags: page mode; an infrared plane comes with the strip
  int chrRequest = 0;              // flag: a chrominance plane is made
  double bottomFactor = 0;         // reach of the last image's bottom clean-up (0: none)
  int M = 0;                       // columns of padding each side of the column tables
  int64_t span = 0;                // entries of a column table: strip width plus 2 M
  int r = CDC_OK;                  // result when a step failed
  CDCBuffer<int> localComp;        // compensation when the record has none (all zero)
  // Chrominance and infrared working planes; the backing's column mask and map.
  CDCBuffer<uint8_t> chr, irPlane, bgPoiMem;
  uint8_t *org = nullptr, *lum = nullptr;         // luminance and compensated luminance working planes
  const int *comp = nullptr;                      // luminance compensation a strip column
  int *sideLine = nullptr, *sideLine2 = nullptr;  // the line pair's two lines, or null
  bool linePair = false;                          // flag: a line-pair backing with both lines
  int topOffset = 0, used = 0;                    // working rows above the scan start; kept lines this strip uses
  const uint8_t *kept = nullptr, *keptIRUsed = nullptr;  // the first kept line used, and its infrared, or null
  uint8_t *bgMask = nullptr;                             // the backing's column mask, inside bgPoiMem
  uint16_t *bgIndex = nullptr;                           // the backing's column map, inside bgPoiMem
  int64_t maskBytes = 0;                                 // bytes of a column mask, even
  float fX = 0, fY = 0;                                  // strip pixels a working pixel, across and down
  int SW = 0, SH = 0, memDiff = 0, planeRows = 0;  // working width, height, extra page-mode rows, rows a plane holds
  uint64_t planeBytes = 0;                         // bytes of one working plane

  Preprocess(long long *badPixels, CDCBackgroundInfo *bg, CDCInputInfo *input, CDCInfo *info,
             const CdcPreprocessSettings &settings, const CdcStripRows &strip)
      : pBadPixelsCount(badPixels),
        pBg(bg),
        pIn(input),
        pInfo(info),
        C(settings),
        S(strip),
        s(input->nIsRearSide == 1 ? 1 : 0),
        pageMode(input->nIsPageMode != 0),
        hasIR(input->nHasIRImage[input->nIsRearSide == 1 ? 1 : 0] != 0) {
    chrRequest = (pBg->nDoUseBackgroundChr && !(hasIR && pInfo->nDoUseIREdgeOnly)) ? 1 : 0;
    bottomFactor = pageMode ? 0.15 : 0.33;
  }
  Preprocess(const Preprocess &) = delete;
  Preprocess &operator=(const Preprocess &) = delete;

  bool fail(int code) {
    pInfo->nRestartPage[s] = 1;
    r = code;
    return false;
  }
  // A plane as it comes: the caller writes (or zeroes) every byte that is read.
  uint8_t *allocUnzeroed(uint64_t bytes) {
    uint8_t *p = cdcFits32(bytes) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
    if (!p) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      fail(CDC_ERR_MEMORY);
    }
    return p;
  }
  uint8_t *alloc(uint64_t bytes) {
    uint8_t *p = allocUnzeroed(bytes);
    if (p) std::memset(p, 0, size_t(bytes));
    return p;
  }

  // The previous strip's planes go before anything is checked.
  void releasePrevious() {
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
  }

  // CDC_OK, or the answer to a strip that cannot be measured.
  int check() const {
    const int xRes = pIn->nXResolution, yRes = pIn->nYResolution;
    if (!S.rows || xRes < 1 || yRes < 1 || float(S.nWidth) / float(xRes) < kMinDocInches ||
        float(S.nEndLine - S.nStartLine) / float(yRes) < kMinDocInches) {
      CDCLOG(CDC_LOG_ERROR, "Warning!! Too small document.");
      return CDC_NOT_PROCESSED;
    }
    // Caller counts are bounded before use: the scan area lies in the strip and
    // a row holds the pixels.
    if (S.nWidth > kMaxStripPixels || S.nEndLine - S.nStartLine > kMaxStripPixels || S.nDepth != 8 ||
        (S.nChannels != 1 && S.nChannels != 3 && S.nChannels != 4) || S.nChannelSeq < 0 || S.nChannelSeq > 5) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      return CDC_ERR_FORMAT;
    }
    if ((hasIR && (!S.pIR || S.nIRStride <= 0)) || S.nStartLine < 0 || S.nEndLine > S.nHeight ||
        int64_t(S.nStride) < int64_t(S.nChannels) * S.nWidth || S.nSkipLeft < 0 || S.nSkipRight < 0 ||
        int64_t(S.nSkipLeft) + S.nSkipRight >= S.nWidth || (hasIR && S.nIRStride < S.nWidth)) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      return CDC_ERR_PARAM;
    }
    return CDC_OK;
  }

  // Kept lines, calibration-line block, column mask and map, background column map.
  bool makeTables() {
    M = std::max(8, int(std::lround(double(pIn->nXResolution))));
    span = int64_t(S.nWidth) + 2 * M;
    int *&sideComp = s ? pBg->pBgPixelCompB : pBg->pBgPixelCompA;
    sideLine = s ? pBg->pBgLineB : pBg->pBgLineA;
    sideLine2 = s ? pBg->pBgLineB2 : pBg->pBgLineA2;
    linePair = sideLine && pBg->IsLinePair[s] && sideLine2;
    comp = sideComp;
    if (!comp) {
      if (!localComp.Allocate(uint64_t(span))) return fail(CDC_ERR_MEMORY);
      comp = localComp.get() + M;
    }
    pIn->nTopLinesUsed = 0;
    const double k = 0.6 + 0.4 * std::fabs(std::tan(pInfo->dAngleLast[s] * kTruncatedRadiansPerDegree));
    const int keptCount = pIn->nTopExImageLines[s];
    const uint8_t *keptBlock = s ? pIn->pTopExImageB : pIn->pTopExImageA;
    const uint8_t *keptIR = s ? pIn->pTopExIRImageB : pIn->pTopExIRImageA;
    if (keptCount > 0 && keptBlock) pIn->nTopLinesUsed = std::min(keptCount, int(keptCount * k + 0.5));
    used = pIn->nTopLinesUsed;
    kept = used ? keptBlock + int64_t(keptCount - used) * S.nStride : nullptr;
    keptIRUsed = (used && keptIR) ? keptIR + int64_t(keptCount - used) * S.nIRStride : nullptr;
    const int64_t wide = std::max<int64_t>(S.nWidth, std::lround(kCalBlockInches * pIn->nYResolution));
    if (!(pIn->pCalLLOI = alloc(uint64_t(S.nWidth + wide + S.nHeight + 2 * M + used)))) return false;
    pIn->pCalLLOIRef = pIn->pCalLLOI + used;
    pIn->pCalLLOICur = pIn->pCalLLOIRef + M + wide + S.nHeight;
    pIn->nCalLLOILines = int(M + wide + S.nHeight);
    // The index array starts on an even byte so its 16-bit entries are aligned.
    maskBytes = (span + 1) & ~int64_t(1);
    if (!(pIn->pPOI = alloc(uint64_t(maskBytes + 2 * span)))) return false;
    initPoi(pIn->pPOI, &pIn->pPOIMask, &pIn->pPOIIndex);
    pIn->nPOIWidth = S.nWidth;
    if (!bgPoiMem.Allocate(uint64_t(maskBytes + 2 * span))) return fail(CDC_ERR_MEMORY);
    initPoi(bgPoiMem.get(), &bgMask, &bgIndex);
    return true;
  }

  void initPoi(uint8_t *base, uint8_t **mask, uint16_t **index) const {
    uint8_t *m = base + M;
    uint16_t *ix = reinterpret_cast<uint16_t *>(base + maskBytes) + M;
    std::memset(m, 255, size_t(S.nWidth));
    for (int i = -M; i < S.nWidth + M; i++) ix[i] = uint16_t(i < 0 ? 0 : (i >= S.nWidth ? S.nWidth - 1 : i));
    *mask = m;
    *index = ix;
  }

  // Line-pair compensation, calibration lines and bad pixels on the scan area.
  void correctColumns() {
    const int xRes = pIn->nXResolution, yRes = pIn->nYResolution;
    uint8_t *const *area = S.rows + S.nStartLine;
    const int areaHeight = S.nEndLine - S.nStartLine;
    if (linePair) {
      CDCLOG(CDC_LOG_DETAIL, "cdcCompensateLinePairBackground");
      const CdcScanView areaView{.layout = {.bits = 8,
                                            .bytesPerPixel = S.nChannels,
                                            .channelSeq = S.nChannelSeq,
                                            .width = S.nWidth,
                                            .height = areaHeight,
                                            .stride = S.nStride},
                                 .xResolution = xRes,
                                 .yResolution = yRes};
      const int c = cdcCompensateLinePairsBg(sideLine, sideLine2, area, &areaView, int(std::lround(kPairCompInches * yRes)),
                                             std::max(kPairCompMinDiff, pBg->backgroundLumVDiff[s] + 4));
      if (c == CDC_NO_BACKGROUND || c <= 0)
        CDCLOG(CDC_LOG_ERROR, "Do calibration failed!! But still continue following.");
    }
    if (pBg->backgroundVal[s] <= kBlackCalLineMax && pBg->nDoGetBackground[s] && pBg->nDoDetectHorizontal[s] &&
        !pBg->IsLinePair[s]) {
      int word = 0;
      CdcCalibrationSearch search{};
      search.firstLines = 1, search.markFlag = pInfo->DoFillCalibrationLine, search.kept = kept;
      search.keptLines = used, search.backgroundLevel = pBg->backgroundVal[s];
      search.lumStep = pBg->backgroundLumDiff[s];
      const CdcScanView strip{.layout = {.bits = 8,
                                         .bytesPerPixel = S.nChannels,
                                         .channelSeq = S.nChannelSeq,
                                         .width = S.nWidth,
                                         .height = S.nHeight,
                                         .stride = S.nStride},
                              .xResolution = xRes,
                              .yResolution = yRes};
      const CdcCalibrationOut out{bgMask, bgIndex, pIn->pCalLLOIRef, pIn->pCalLLOICur};
      cdcDetectBGCalibrationLine(&search, S.rows, &strip, &out, &word);
      if (word == 0) {
        search.firstLines = 0;
        cdcDetectBGCalibrationLine(&search, S.rows, &strip, &out, &word);
      }
    }
    if (!pBg->IsLinePair[s] && !pInfo->DisableDetectBadPixels) {
      int t = std::min(pBg->backgroundLumVDiff[s], 12);
      if (pBg->nDoGetBackground[s]) t += pBg->backgroundVal[s] <= 96 ? 1 : pBg->backgroundVal[s] <= 160 ? 2 : 3;
      t = std::max(t, 4);
      int count = 0;
      CDCLOG(CDC_LOG_DETAIL, "cdcGetBadPixels_8u");
      CdcBadPixelSearch search{};
      search.adaptive = C.nBadPixelsAdaptiveMode, search.regionMask = C.byBadPixelsThr, search.pageMode = pIn->nIsPageMode;
      search.sideFlag = pBg->nDoDetectSideDiff[s], search.sideRange = int(std::lround(xRes * C.dSideRange));
      search.leftSkip = S.nSkipLeft, search.rightSkip = S.nSkipRight;
      search.diffThreshold = t, search.searchLimit = int(std::lround(double(xRes)));
      const CdcScanView areaView{.layout = {.bits = 8,
                                            .bytesPerPixel = S.nChannels,
                                            .channelSeq = S.nChannelSeq,
                                            .width = S.nWidth,
                                            .height = areaHeight,
                                            .stride = S.nStride},
                                 .xResolution = xRes,
                                 .yResolution = yRes};
      cdcGetBadPixels_8u(&search, area, &areaView, pIn->pPOIMask, pIn->pPOIIndex, &count);
      if (pBadPixelsCount) *pBadPixelsCount = std::max(0, count);
    }
    for (int i = 0; i < S.nWidth; i++)
      if (pIn->pPOIMask[i] == 0 && bgMask[i] != 0) {
        bgMask[i] = 0;
        bgIndex[i] = pIn->pPOIIndex[i];
      }
  }

  // Working-image geometry and the working colour, luminance and chrominance planes.
  bool makeWorkingPlanes(int *origin) {
    fX = float(pIn->nXResolution) / 100.0f, fY = float(pIn->nYResolution) / 100.0f;
    int total = 0;
    int g = cdcGetResizeInfo(S.nWidth, S.nEndLine + used, S.nHeight + used, used, &SW, &SH, fX, fY, &total, origin);
    if (g < 1) return fail(g);
    topOffset = (pageMode && S.nStartLine > 0) ? int(S.nStartLine / fY + 0.999999f) : 0;
    memDiff = pageMode ? std::max(0, total - SH) : 0;
    if (linePair) {
      if (!(pInfo->pnSmpLineBg = reinterpret_cast<int *>(alloc(uint64_t(SW) * 4)))) return false;
      if (!(pInfo->pnSmpLineComBg = reinterpret_cast<int *>(alloc(uint64_t(SW) * 4)))) return false;
    }
    planeRows = SH + SW / 2 + memDiff;
    planeBytes = uint64_t(SW) * uint64_t(planeRows);
    // The reductions write every row that is read: the strip's rows here, the
    // extra rows when the background switch reads the next strip into them.
    if (!(org = allocUnzeroed(planeBytes)) || !(lum = allocUnzeroed(planeBytes))) return false;
    if (chrRequest && S.nChannels != 1 && !chr.AllocateUnzeroed(planeBytes)) return fail(CDC_ERR_MEMORY);
    CDCLOG(CDC_LOG_DETAIL, "cdcResizeFromTwoInputs_2D");
    const CdcStripLayout strip{.bits = 8,
                               .bytesPerPixel = S.nChannels,
                               .channelSeq = S.nChannelSeq,
                               .width = S.nWidth,
                               .height = 0,
                               .stride = S.nStride};
    CdcReduction toWorking{.columnMap = nullptr,
                           .fX = fX,
                           .fY = fY,
                           .outWidth = SW,
                           .outHeight = SH,
                           .outStride = SW,
                           .sampleResolution = kWorkingResolution};
    toWorking.columnMap = bgIndex;
    CdcJoinedStrip join{};
    join.first = kept, join.firstLines = used, join.secondLines = S.nEndLine;
    join.pixelComp = comp, join.verticalPair = linePair ? 1 : 0, join.colA = sideLine, join.colB = sideLine2;
    join.doChrominance = chrRequest;
    join.cbOffset = pBg->backgroundWBCbStep[s], join.crOffset = pBg->backgroundWBCrStep[s];
    CdcReducedPlanes planes{};
    planes.lum = org, planes.comp = lum, planes.chr = chr.get();
    planes.colAReduced = pInfo->pnSmpLineBg, planes.colBReduced = pInfo->pnSmpLineComBg;
    g = cdcResizeFromTwoInputs_2D(&join, S.rows, &strip, &toWorking, &planes);
    if (g >= 1 && pageMode && memDiff > 0 && S.nHeight > S.nEndLine) {
      // The lines below the strip's end, into the planes' extra rows.
      join.first = nullptr, join.firstLines = 0, join.secondLines = S.nHeight - S.nEndLine;
      toWorking.outHeight = memDiff;
      planes.lum = org + int64_t(SH) * SW, planes.comp = lum + int64_t(SH) * SW;
      planes.chr = chr.get() ? chr.get() + int64_t(SH) * SW : nullptr;
      g = cdcResizeFromTwoInputs_2D(&join, S.rows + S.nEndLine, &strip, &toWorking, &planes);
    }
    if (g < 1) return fail(g);
    return true;
  }

  // The infrared working plane: scaled from the strip's, or made from the
  // colour on an uneven black backing.
  bool makeIRPlane() {
    if (!hasIR && !C.nNonuniformBlackBG) return true;
    if (!irPlane.AllocateUnzeroed(planeBytes)) return fail(CDC_ERR_MEMORY);
    int g;
    if (hasIR) {
      CDCLOG(CDC_LOG_DETAIL, "cdcResizeFromTwoInputs from IR image");
      const CdcStripLayout irStrip{
          .bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = S.nWidth, .height = 0, .stride = S.nIRStride};
      CdcReduction irToWorking{.columnMap = nullptr,
                               .fX = fX,
                               .fY = fY,
                               .outWidth = SW,
                               .outHeight = SH,
                               .outStride = SW,
                               .sampleResolution = kWorkingResolution};
      CdcJoinedStrip irJoin{};
      irJoin.first = keptIRUsed, irJoin.firstLines = keptIRUsed ? used : 0, irJoin.secondLines = S.nEndLine;
      CdcReducedPlanes irPlanes{};
      irPlanes.lum = irPlane.get();
      g = cdcResizeFromTwoInputs(&irJoin, S.pIR, &irStrip, &irToWorking, &irPlanes);
      if (g >= 1 && pageMode && memDiff > 0 && S.nHeight > S.nEndLine) {
        irJoin.first = nullptr, irJoin.firstLines = 0, irJoin.secondLines = S.nHeight - S.nEndLine;
        irToWorking.outHeight = memDiff;
        irPlanes.lum = irPlane.get() + int64_t(SH) * SW;
        g = cdcResizeFromTwoInputs(&irJoin, S.pIR + int64_t(S.nEndLine) * S.nIRStride, &irStrip, &irToWorking,
                                   &irPlanes);
      }
    } else {
      CDCLOG(CDC_LOG_DETAIL, "cdcConvertImageIntoIRImage for nonuniform black BG");
      // A gray strip has no chrominance plane to mask with.
      const CdcWorkingPlanes working{
          .width = SW, .height = SH, .extraLines = memDiff, .stride = SW, .sampleResolution = kWorkingResolution};
      g = cdcConvertImageIntoIRImage(chr.get() ? chrRequest : 0, lum, chr.get(), irPlane.get(), 8, &working,
                                     pBg->backgroundChrDiff[s]);
    }
    if (g < 1) return fail(g);
    return true;
  }

  // The working planes' geometry in the engine's record; the edge planes and
  // the region of interest allocated.
  bool publishPlanes(int origin) {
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
    pInfo->nSmpSkipLeft = int(S.nSkipLeft / fX + 0.999999f);
    pInfo->nSmpSkipRight = int(S.nSkipRight / fX + 0.999999f);
    pInfo->SmpHeightExtra = SW / 2;
    pInfo->SmpHeightMemDiff = memDiff;
    pInfo->nSmpStep = SW;
    pInfo->nEdgeStep = SW + 2 * kEdgeMargin;
    pInfo->SampleResolution = kWorkingResolution;
    pInfo->nScaleOriginPos = origin;
    pInfo->nEdgeOriginOffset = (SW + 2 * kEdgeMargin + 1) * kEdgeMargin;
    const uint64_t edgeSize = uint64_t(SW + 2 * kEdgeMargin) * uint64_t(planeRows + 2 * kEdgeMargin);
    if (!cdcFits32(2 * edgeSize) || edgeSize > 0x7FFFFFFFull) return fail(CDC_ERR_MEMORY);
    pInfo->nEdgeSize = int(edgeSize);
    if (!(pInfo->pEdge = allocUnzeroed(2 * edgeSize))) return false;
    pInfo->pEdgeOrigin = pInfo->pEdge + pInfo->nEdgeOriginOffset;
    pInfo->pIREdgeOrigin = pInfo->pEdge + edgeSize + pInfo->nEdgeOriginOffset;
    // The finders OR their flags in, so what they reach starts at zero.
    // Without an infrared plane only the rows below the strip's get infrared
    // edges (from the next strip's lines, on a background switch).
    const uint64_t irUnread = irPlane.get() ? 0 : uint64_t(pInfo->nEdgeOriginOffset) + uint64_t(SH) * pInfo->nEdgeStep;
    std::memset(pInfo->pEdge, 0, size_t(edgeSize));
    std::memset(pInfo->pEdge + edgeSize + irUnread, 0, size_t(edgeSize - irUnread));
    CDCLOG(CDC_LOG_DETAIL, "pInfo->pEdgeOrigin=%p", (void *)pInfo->pEdgeOrigin);
    CDCLOG(CDC_LOG_DETAIL, "pInfo->pIREdgeOrigin=%p", (void *)pInfo->pIREdgeOrigin);
    if (pInfo->nSwitchBackground || pageMode) {
      CDC_FREE(pInfo->pROI);
      if (!(pInfo->pROI = allocUnzeroed(edgeSize))) return false;
      pInfo->nROIStep = pInfo->nEdgeStep;
      pInfo->pROIOrigin = pInfo->pROI + pInfo->nEdgeOriginOffset;
      CDCLOG(CDC_LOG_DETAIL, "pInfo->pROIOrigin=%p", (void *)pInfo->pROIOrigin);
      uint8_t *row0 = pInfo->pROIOrigin;
      const int l = std::min(pInfo->nSmpSkipLeft, SW), rr = std::min(pInfo->nSmpSkipRight, SW - l);
      const int rows = std::max(SH, 1);
      ZeroAroundBlock(pInfo->pROI, edgeSize, row0, pInfo->nROIStep, SW, rows);
      std::memset(row0, 0, size_t(l));
      std::memset(row0 + l, 255, size_t(SW - l - rr));
      std::memset(row0 + SW - rr, 0, size_t(rr));
      for (int y = 1; y < rows; y++) std::memcpy(row0 + int64_t(y) * pInfo->nROIStep, row0, size_t(SW));
      for (int y = 0; y < std::min(topOffset, SH); y++) std::memset(row0 + int64_t(y) * pInfo->nROIStep, 0, size_t(SW));
    }
    return true;
  }

  // Edges over the region below the hidden top rows and between the skips.
  bool findEdges() {
    const int rx = pInfo->nSmpSkipLeft, rw = SW - pInfo->nSmpSkipLeft - pInfo->nSmpSkipRight;
    const int rh = SH - topOffset;
    if (rw < 1 || rh < 1) return fail(CDC_ERR_PARAM);
    const int es = pInfo->nEdgeStep;
    uint8_t *edge = pInfo->pEdgeOrigin + int64_t(topOffset) * es + rx;
    uint8_t *irEdge = pInfo->pIREdgeOrigin + int64_t(topOffset) * es + rx;
    const int64_t so = int64_t(topOffset) * SW + rx;
    const int sideRange = int(std::lround(kWorkingResolution * C.dSideRange));
    int g;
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
        const CdcEdgePlanes planes{.src = org + so,
                                   .width = rw,
                                   .height = rh,
                                   .srcStep = SW,
                                   .dst = edge,
                                   .dstWidth = rw,
                                   .dstHeight = rh,
                                   .dstStep = es};
        const CdcVerticalBacking backing{pBg->nDoGetBackground[s], pBg->backgroundVal[s], pBg->backgroundLumDiff[s],
                                         pBg->IsLinePair[s]};
        g = cdcGetDocEdgesV(&planes, &backing);
      }
      if (g == CDC_OK && pBg->doGetBackgroundRegionEdge) {
        const CdcRegionReach reach{50, 8, 0.7};
        g = cdcGetDocBGRegionEdgesOnly(&reach, &reach, rw, rh, edge, es, edge, es);
      }
      if (g == CDC_OK && chr.get()) {
        CDCLOG(CDC_LOG_DETAIL, "cdcGetDocEdgesChrominance");
        g = cdcGetDocEdgesChrominance(chr.get() + so, rw, rh, SW, edge, rw, rh, es, pBg->backgroundChrDiff[s]);
      }
      if (g != CDC_OK) return fail(g);
    }
    if (irPlane.get()) {
      CDCLOG(CDC_LOG_DETAIL, "cdcGetDocIREdges");
      const int ld = pBg->backgroundLumDiff[s];
      const int T = hasIR ? kIRPaperLevel : std::clamp(255 - ld - pBg->backgroundVal[s], ld, std::max(ld, 255 - ld));
      const CdcIREdgeRule rule{pBg->nDoDetectSideDiff[s], sideRange, 1, T};
      const CdcEdgePlanes planes{.src = irPlane.get() + so,
                                 .width = rw,
                                 .height = rh,
                                 .srcStep = SW,
                                 .dst = irEdge,
                                 .dstWidth = rw,
                                 .dstHeight = rh,
                                 .dstStep = es};
      g = cdcGetDocIREdges(&rule, &planes);
      if (g != CDC_OK) return fail(g);
    }
    return true;
  }

  // The previous strip's bottom edge, seen again in the kept lines, goes.
  void removeLastBottom() {
    if (pIn->nIsFirstStrip) return;
    int base = pInfo->nKeptLines;
    if (pageMode) {
      base = pInfo->nKeptLines - int(std::lround(kPageBottomKeep * pInfo->SampleResolution));
      if (std::fabs(pInfo->dAngleLast[s]) < 1) bottomFactor = 0;
    } else if (used == 0) {
      return;
    }
    const int es = pInfo->nEdgeStep;
    const int left = base + int(pInfo->nLastImageBottomLeftPos[s] / fY + 0.5f);
    const int bottom = base + int(pInfo->nLastImageBottomPos[s] / fY + 0.5f);
    CDCLOG(CDC_LOG_DETAIL, "cdcRemoveLastEdgeBottom");
    cdcRemoveLastEdgeBottom(pInfo->pEdgeOrigin, SW, SH, es, kWorkingResolution, pInfo->dAngleLast[s], left, bottom,
                            bottomFactor);
    if (irPlane.get())
      cdcRemoveLastEdgeBottom(pInfo->pIREdgeOrigin, SW, SH, es, kWorkingResolution, pInfo->dAngleLast[s], left, bottom,
                              bottomFactor);
  }

  // Infrared edges merged in, then the first document rectangle.
  bool findRectangle() {
    const int es = pInfo->nEdgeStep;
    if (irPlane.get()) {
      CDCLOG(CDC_LOG_DETAIL, "cdcMergeIREdges");
      const int g = cdcMergeIREdges(pInfo->pIREdgeOrigin, pInfo->pEdgeOrigin, SW, SH + memDiff, es);
      if (g != CDC_OK) return fail(g);
    }
    pInfo->nDocPos_Top = 0;
    pInfo->nDocPos_Left = 0;
    pInfo->nDocPos_Right = SW;
    pInfo->nDocPos_Bottom = SH;
    CDCLOG(CDC_LOG_DETAIL, "cdcFindInitPositions");
    r = cdcFindInitPositions(pInfo);
    if ((pInfo->nDocPos_Bottom - pInfo->nDocPos_Top) / double(pInfo->SampleResolution) < double(kMinDocInches)) {
      pInfo->nDocPos_Top = 1;
      pInfo->nDocPos_Bottom = SH - 1;
    }
    if ((pInfo->nDocPos_Right - pInfo->nDocPos_Left) / double(pInfo->SampleResolution) < double(kMinDocInches)) {
      pInfo->nDocPos_Left = 1;
      pInfo->nDocPos_Right = SW - 1;
    }
    MDBG_IMG(5, pInfo->pEdgeOrigin, SW, SH + memDiff, es, 2, 100, 100, "PMCDC_edge.tif");
    if (irPlane.get()) MDBG_IMG(5, pInfo->pIREdgeOrigin, SW, SH + memDiff, es, 2, 100, 100, "PMCDC_edge_IR.tif");
    return true;
  }

  void run() {
    if (!makeTables()) return;
    correctColumns();
    int origin = 0;
    if (!makeWorkingPlanes(&origin) || !makeIRPlane() || !publishPlanes(origin) || !findEdges()) return;
    removeLastBottom();
    findRectangle();
  }

  // Clean-up on every path after the checks.
  void finish() {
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
  }
};

}  // namespace

extern "C" {

int cdcPreprocessing(long long *pBadPixelsCount, CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo,
                     const CdcPreprocessSettings *pSettings, const CdcStripRows *pStrip) {
  if (!pBg || !pIn || !pInfo || !pSettings || !pStrip) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  Preprocess job(pBadPixelsCount, pBg, pIn, pInfo, *pSettings, *pStrip);
  CDCLOG(CDC_LOG_ENTRY, "In");
  job.releasePrevious();
  const int checked = job.check();
  if (checked != CDC_OK) return checked;
  job.run();
  job.finish();
  CDCLOG(CDC_LOG_DETAIL, "Out: SampleWidth=%d", pInfo->SampleWidth);
  CDCLOG(CDC_LOG_DETAIL, "Out: SampleHeight=%d", pInfo->SampleHeight);
  CDCLOG(CDC_LOG_DETAIL, "Out: Info->nDocPos_Top=%d", pInfo->nDocPos_Top);
  CDCLOG(CDC_LOG_DETAIL, "Out: Info->nDocPos_Left=%d", pInfo->nDocPos_Left);
  CDCLOG(CDC_LOG_DETAIL, "Out: Info->nDocPos_Right=%d", pInfo->nDocPos_Right);
  CDCLOG(CDC_LOG_DETAIL, "Out: Info->nDocPos_Bottom=%d", pInfo->nDocPos_Bottom);
  CDCLOG(CDC_LOG_ENTRY, "MSGOut: %d", job.r);
  return job.r;
}

}  // extern "C"

namespace {
constexpr uint16_t kLowestResolution = 50;  // dpi: the engine refuses a page below it
constexpr uint64_t kPlaneBytes = 8;         // bytes a working-plane pixel: levels, luminance, colour, edges
constexpr uint64_t kRowBytes = 8;           // bytes a page row: its pointer in the row table
constexpr uint64_t kMaskBytes = 1;          // bytes a page pixel: the output mask
}  // namespace

uint64_t CDCWorkBytes(uint32_t width, uint32_t height, uint16_t resolution) {
  const uint16_t dpi = std::max(resolution, kLowestResolution);
  const uint64_t planes = PMPixelsAtResolution(width, height, dpi, kWorkingResolution);
  const uint64_t pixels = uint64_t(width) * height;
  // Past the working limit either term refuses the page: no need to add it up.
  if (planes > kPMWorkMaxBytes || pixels > kPMWorkMaxBytes) return UINT64_MAX;
  return planes * kPlaneBytes + uint64_t(height) * kRowBytes + pixels * kMaskBytes;
}
