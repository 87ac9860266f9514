// Background-removal pipeline: work image, foreground mask, background colours
// at 50 dpi, padding colours, and the repainting of the page's background.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "bgp/BGPCommon.h"
#include "bgp/BGPPlanes.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"

namespace {

constexpr int32_t kBorder = kBgpPlaneBorder;

struct Blocks {
  uint8_t *copy = nullptr, *work = nullptr;  // source copy, rowBytes a row; pre-scaled work image
  BGPBorderedPlane mask;                     // the mask plane
  BGPColourPlanes planes;                    // RGB and LCC planes
  ~Blocks() {
    for (uint8_t *p : {copy, work}) FreeMemoryInternal(p);
  }
};

// The result page starts as the source's copy. On whole pixels (one or three
// samples) the last step, remove-all or the colour snap, writes every byte
// itself, so there the copy is made only when the processing stops before it.
class SourceCopy {
 public:
  SourceCopy(const uint8_t *src, uint8_t *dst, int32_t height, int32_t srcBpl, int32_t dstBpl, int64_t rowBytes)
      : src_(src), dst_(dst), height_(height), srcBpl_(srcBpl), dstBpl_(dstBpl), rowBytes_(rowBytes) {}
  ~SourceCopy() { now(); }
  void now() {
    if (done_ || src_ == dst_) return;
    done_ = true;
    for (int32_t y = 0; y < height_; ++y)
      std::memcpy(dst_ + int64_t(y) * dstBpl_, src_ + int64_t(y) * srcBpl_, size_t(rowBytes_));
  }
  void notNeeded() { done_ = true; }

 private:
  const uint8_t *src_;                // source page
  uint8_t *dst_;                      // result page
  int32_t height_, srcBpl_, dstBpl_;  // rows; bytes a source and a result row
  int64_t rowBytes_;                  // bytes copied a row
  bool done_ = false;                 // copied, or not needed
};

uint8_t *Allocate(uint64_t bytes, bool zero) {
  uint8_t *p = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, bytes));
  if (!p)
    BGP_LOG_NOMEM(bytes);
  else if (zero)
    std::memset(p, 0, size_t(bytes));
  return p;
}

// Zeroes the border of wb pixels (of P bytes) around the h rows of an image
// whose rows, border included, are workBpl bytes apart.
void ZeroBorder(uint8_t *image, int64_t workBpl, int32_t h, int32_t wb, int32_t P) {
  const size_t side = size_t(wb) * P;
  std::memset(image, 0, size_t(wb * workBpl));
  std::memset(image + (int64_t(wb) + h) * workBpl, 0, size_t(wb * workBpl));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *r = image + (int64_t(wb) + y) * workBpl;
    std::memset(r, 0, side);
    std::memset(r + workBpl - int64_t(side), 0, side);
  }
}

// The page the steps read: the caller's, or its copy in pixels with bpl
// bytes a row.
BGPPageIn SourcePageOf(const BGPSnapPage &page, const uint8_t *pixels, int32_t bpl) {
  return BGPPageIn{.pixels = pixels,
                   .bitsPerSample = page.bitsPerSample,
                   .samplesPerPixel = page.samplesPerPixel,
                   .channelSeq = page.channelSeq,
                   .width = page.width,
                   .height = page.height,
                   .bytesPerLine = bpl,
                   .xRes = page.xRes,
                   .yRes = page.yRes};
}

// The work image as the steps read it: res dpi both ways.
BGPPageIn WorkPageOf(const BGPSnapWork &work) {
  return BGPPageIn{.pixels = work.pixels,
                   .bitsPerSample = 8,
                   .samplesPerPixel = work.samplesPerPixel,
                   .channelSeq = work.channelSeq,
                   .width = work.width,
                   .height = work.height,
                   .bytesPerLine = work.bpl,
                   .xRes = work.res,
                   .yRes = work.res};
}

// The layout the pre-scaling writes the work image in.
BGPImageLayout WorkLayoutOf(const BGPSnapWork &work) {
  return BGPImageLayout{.samplesPerPixel = work.samplesPerPixel,
                        .channelSeq = work.channelSeq,
                        .width = work.width,
                        .height = work.height,
                        .bpl = work.bpl,
                        .res = work.res};
}

// Colour planes of width x height pixels at res dpi as a reduction writes them.
BGPReducedPlanes ReducedOf(BGPColourPlanes &planes, int32_t width, int32_t height, int32_t res) {
  return BGPReducedPlanes{.rgb = planes.rgb,
                          .lcc = planes.lcc,
                          .mask = planes.single(),
                          .width = width,
                          .height = height,
                          .planeBpl = planes.bytesPerLine(),
                          .maskBpl = planes.bytesPerLine(),
                          .res = res};
}

// The reduced planes as the colour detection reads them.
BGPDetectImage DetectImageOf(const BGPReducedPlanes &planes, int32_t channels) {
  return BGPDetectImage{.rgbPlanes = planes.rgb,
                        .lccPlanes = planes.lcc,
                        .mask = planes.mask,
                        .channels = channels,
                        .width = planes.width,
                        .height = planes.height,
                        .planeBpl = planes.planeBpl,
                        .maskBpl = planes.maskBpl,
                        .res = planes.res};
}

// A byte map as the colour snap reads it.
BGPSnapMap SnapMapOf(const uint8_t *bytes, const BGPMapGrid &grid) {
  return BGPSnapMap{.bytes = bytes,
                    .width = grid.width,
                    .height = grid.height,
                    .bpl = grid.bpl,
                    .xRes = grid.xRes,
                    .yRes = grid.yRes};
}

// The colour snap's tuning of this pipeline.
BGPSnapTuning PipelineSnapTuning(int32_t snapThreshold) {
  return BGPSnapTuning{.borderInches = 0.8f,
                       .strongPct = 6,
                       .weakPct = 2,
                       .snapThreshold = snapThreshold,
                       .innerTolLevels = {16, 4, 4},
                       .borderTolLevels = {24, 4, 4},
                       .baseDistance = 64,
                       .ratioBasePct = 6};
}
}  // namespace

int32_t PMBGPBackgroundProcessing(const BGPSettings *settings, const BGPSnapPage &page) {
  PMLOG(BGP_LOG_ENTRY, "In\n");
  BGPColorInfo detection[kBgpMaxColors + 1];
  std::memset(detection, 0, sizeof(detection));
  auto out = [](int32_t rc) {
    BGP_LOG_RESULT(BGP_LOG_ENTRY, rc);
    return rc;
  };
  if (!page.src || !settings || page.xRes < 1 || !page.dst || page.yRes < 1) {
    BGP_LOG_BADPARAM();
    return out(BGP_BADPARAM);
  }
  if (page.bitsPerSample != 8 ||
      (page.samplesPerPixel != 1 && page.samplesPerPixel != 3 && page.samplesPerPixel != 4) || page.xRes < 50 ||
      page.channelSeq > 5 || page.yRes < 50 || !bgpColoursInsidePixel(page.samplesPerPixel, page.channelSeq)) {
    PMLOG(BGP_LOG_ERROR, "Error!! Not support mode.\n");
    return out(BGP_NOTSUPPORT);
  }
  const BGPSettings &s = *settings;
  const int32_t S = page.samplesPerPixel;
  const int64_t rowBytes = int64_t(S) * page.width;
  const int32_t fill[3] = {s.lFillR, s.lFillG, s.lFillB};
  const bool fillBad = fill[0] < 0 || fill[0] > 255 || fill[1] < 0 || fill[1] > 255 || fill[2] < 0 || fill[2] > 255;
  if (page.height < 1 || page.width < 1 || rowBytes > page.srcBpl || rowBytes > page.dstBpl ||
      s.byForegroundSensitivity > 20 || s.byBackgroundSensitivity > 20 || uint32_t(s.lMode) > 2 ||
      ((s.lMode == 1 || s.lMode == 2) && fillBad) ||
      ((s.lMode == 0 || s.lMode == 2) && (s.lDoRemoveAll != 0 || s.lPadWithBG != 0)) ||
      uint32_t(s.lPerformanceMode) > 2 || s.lRegionSize100In2 < 50 || uint32_t(s.lDoRemoveAll) > 2) {
    BGP_LOG_BADPARAM();
    return out(BGP_BADPARAM);
  }
  // One or three samples: every byte of a pixel is a channel.
  const bool wholePixels = S != 4;
  SourceCopy sourceCopy(page.src, page.dst, page.height, page.srcBpl, page.dstBpl, rowBytes);
  if (!wholePixels) sourceCopy.now();
  if (!bgpSidesTaken(page.width, page.height, page.xRes, page.yRes)) {
    PMLOG(BGP_LOG_ERROR, "Too small document.\n");
    return out(BGP_TOOSMALL);
  }
  const int32_t dyThreshold = bgpDynamicThreshold(s.byForegroundSensitivity);
  int32_t snapThreshold = s.byBackgroundSensitivity * 10 / 8;
  Blocks b;
  const uint8_t *source = page.src;
  int32_t sourceBpl = page.srcBpl;
  if (page.src == page.dst) {
    b.copy = Allocate(uint64_t(rowBytes) * uint64_t(page.height), false);
    if (!b.copy) return out(BGP_NOMEMORY);
    for (int32_t y = 0; y < page.height; ++y)
      std::memcpy(b.copy + int64_t(y) * rowBytes, page.src + int64_t(y) * page.srcBpl, size_t(rowBytes));
    source = b.copy;
    sourceBpl = int32_t(rowBytes);
  }
  // The page the steps read: the caller's, or its copy when src is dst.
  const BGPPageIn sourcePage = SourcePageOf(page, source, sourceBpl);
  // Work image.
  const int32_t P = S == 1 ? 1 : 3;
  const uint32_t workSeq = P == 1 ? 0 : 1;
  const int32_t R = (s.lDoRemoveAll == 2 && s.lMode == 1) ? page.xRes : 150;
  const int32_t w = int32_t(int64_t(R) * page.width / page.xRes), h = int32_t(int64_t(R) * page.height / page.yRes);
  const int32_t wb = s.lPerformanceMode != 0 ? kBorder : 0;
  const int64_t workBpl = (int64_t(w) + 2 * wb) * P;
  const uint64_t workBytes = uint64_t(workBpl) * (uint64_t(h) + 2 * wb);
  // The pre-scaling writes the work image's rows; the border is zeroed.
  b.work = Allocate(workBytes, false);
  if (!b.work) return out(BGP_NOMEMORY);
  if (wb != 0) ZeroBorder(b.work, workBpl, h, wb, P);
  uint8_t *work = b.work + wb * workBpl + int64_t(wb) * P;
  if (!b.mask.allocate(page.width, page.height)) return out(BGP_NOMEMORY);
  uint8_t *mask = b.mask.origin();
  const int64_t maskBpl = b.mask.bytesPerLine();
  const int32_t v = int32_t(int64_t(50) * page.width / page.xRes), u = int32_t(int64_t(50) * page.height / page.yRes);

  // Remove-all without the dynamic threshold reads the work image only where
  // the 50 dpi colour planes sample it: only those rows are made.
  std::vector<uint8_t> rowsWanted;
  if (s.lDoRemoveAll == 2 && s.lMode == 1 && (s.lPerformanceMode != 0 || s.lDisableHatchRemoval != 0) &&
      !MDBG_IMGWanted(5)) {
    rowsWanted.assign(size_t(h), 0);
    const int32_t marked = bgpScaleToRGBLCCRows(rowsWanted.data(), h, R, u, 50, 1, 1);
    if (marked < 1) return out(marked);
  }
  const BGPSnapWork snapWork{.pixels = work,
                             .samplesPerPixel = P,
                             .channelSeq = workSeq,
                             .width = w,
                             .height = h,
                             .bpl = int32_t(workBpl),
                             .res = R};
  int32_t rc = bgpScaleRGB(sourcePage, work, WorkLayoutOf(snapWork), s.lDisableHatchRemoval != 0,
                           rowsWanted.empty() ? nullptr : rowsWanted.data());
  if (rc < 1) return out(rc);
  MDBG_IMG(5, work, w + 2 * wb, h, int(workBpl), P == 3 ? 4 : 2, R, R, "PMBGP_A_pForeImage.tif");

  // The page mask: one byte a page pixel; the dynamic threshold maps its rows
  // with xRes.
  const BGPMapGrid maskGrid{
      .width = page.width, .height = page.height, .bpl = int32_t(maskBpl), .xRes = page.xRes, .yRes = page.yRes};
  BGPMapGrid squareMaskGrid = maskGrid;
  squareMaskGrid.yRes = page.xRes;
  // The work image as the steps read it: R dpi both ways.
  const BGPPageIn workPage = WorkPageOf(snapWork);
  if (s.lPerformanceMode == 1 || s.lPerformanceMode == 2) {
    uint8_t T = s.byThreshold;
    if (s.lPerformanceMode == 2) {
      const bool cc = s.lHasColorCorrection == 1;
      int32_t found = 0;
      uint8_t t = 0;
      rc = bgpDetectDocThreshold(sourcePage, bgpPipelineThresholdTuning(cc, T), &found, &t);
      if (rc < 1) return out(rc);
      if (found) T = t;
    }
    PMLOG(BGP_LOG_STEP, "bgpThreshold\n");
    rc = bgpThreshold(sourcePage, mask, maskGrid, 255, 0, T);
  } else {
    PMLOG(BGP_LOG_STEP, "bgpExtractForegroundDT\n");
    if (s.lDisableHatchRemoval == 0)
      rc = bgpExtractForegroundDT(workPage, mask, squareMaskGrid, 255, 0, uint8_t(dyThreshold), 127);
    else rc = bgpExtractForegroundDT(sourcePage, mask, squareMaskGrid, 255, 0, uint8_t(dyThreshold), 127);
  }
  if (rc < 1) return out(rc);
  MDBG_IMG(5, mask, int(maskBpl), page.height, int(maskBpl), 2, page.xRes, page.yRes, "PMBGP_A_ForeROI.tif");

  // Background colours at 50 dpi.
  if (!b.planes.allocate(v, u)) return out(BGP_NOMEMORY);
  uint8_t *small = b.planes.single();
  const int64_t pBpl = b.planes.bytesPerLine();
  int32_t bgCount = 0;
  PMLOG(BGP_LOG_STEP, "bgpScaleToRGBLCC\n");
  // The work image has R dpi both ways; the page mask the page's X and Y.
  const BGPReducedPlanes reduced = ReducedOf(b.planes, v, u, 50);
  rc = bgpScaleToRGBLCC(workPage, mask, maskGrid, reduced, bgpReduceOptions(true), &bgCount);
  if (rc < 1) return out(rc);
  b.planes.dump(50);

  PMLOG(BGP_LOG_STEP, "bgpColorDetect\n");
  const BGPDetectImage image = DetectImageOf(reduced, P);
  BGPDetectTuning tuning = bgpDetectTuningDefaults();
  tuning.minGroupSharePct = 5;
  tuning.peakAreaIn2 = 0.05;
  tuning.baseAreaIn2 = 0.01;
  // The region size is asked in 1/100 square inch; 0.88 of it at 50 dpi.
  tuning.minAreaPixels = int32_t(double(s.lRegionSize100In2) * 0.88 * 50 * 50 / 100);
  // Sensitivity 20 keeps the ranges as measured (86 %), 0 widens them to 114 %.
  tuning.rangeScalePct = int32_t((20 - s.byBackgroundSensitivity) * 1.4 + 0.5) + 86;
  tuning.maxGroups = 4;
  tuning.maxRecords = 6;
  int32_t n = 0;
  rc = bgpColorDetect(image, tuning, &n, detection, &bgCount);
  if (rc < 1) return out(rc);
  MDBG_IMG(5, small, int(pBpl), u, int(pBpl), 2, 50, 50, "PMBGP_C_BGROI.tif");
  if (n < 1) return out(rc);
  b.planes.releaseTriples();

  PMLOG(BGP_LOG_STEP, "bgpSetPaddingColor\n");
  // One colour group covering more than 90 % (80 %) of the page lowers the
  // snap threshold by 4 (2).
  static const int32_t kSizes[3] = {90, 80, 0}, kAdjust[3] = {-4, -2, 0};
  const BGPPaddingRules rules{.mode = s.lMode == 1 ? 1 : 0,
                              .removeAll = s.lDoRemoveAll,
                              .darkPruning = 1,
                              .toneBoost = 1,
                              .padWithBG = s.lDoRemoveAll != 0 && s.lPadWithBG != 0,
                              .fill = fill,
                              .groupLimit = 1,
                              .sizeThresholds = kSizes,
                              .adjustments = kAdjust};
  rc = bgpSetPaddingColor(rules, &n, detection, &snapThreshold, small, v, u, int32_t(pBpl));
  if (rc < 1) return out(rc);
  PMLOG(BGP_LOG_STEP, "bgpMaskDilation\n");
  rc = bgpMaskDilation(mask, page.width, page.height, int32_t(maskBpl), 0);
  if (rc < 1) return out(rc);
  MDBG_IMG(5, mask, int(maskBpl), page.height, int(maskBpl), 2, page.xRes, page.yRes, "PMBGP_D_ForeROI.tif");
  PMLOG(BGP_LOG_STEP, "bgpMaskDilation\n");
  rc = bgpMaskDilation(small, v, u, int32_t(pBpl), 0);
  if (rc < 1) return out(rc);
  MDBG_IMG(5, small, int(pBpl), u, int(pBpl), 2, 50, 50, "PMBGP_D_BGROI_Dilate.tif");

  // The page the repainting steps read (the copy when src is dst) and write.
  BGPSnapPage snapPage = page;
  snapPage.src = source;
  snapPage.srcBpl = sourceBpl;
  if (s.lDoRemoveAll == 2 && s.lMode == 1) {
    int32_t colour[3] = {fill[0], fill[1], fill[2]};
    if (s.lPadWithBG && n >= 1)
      for (int c = 0; c < 3; ++c) colour[c] = detection[1].RGB[c];
    PMLOG(BGP_LOG_STEP, "bgpRemoveAllRegion\n");
    rc = bgpRemoveAllRegion(colour, snapPage, mask, maskGrid);
    if (rc >= 1) sourceCopy.notNeeded();
  } else {
    PMLOG(BGP_LOG_STEP, "bgpColorSnap\n");
    const BGPMapGrid labelGrid{.width = v, .height = u, .bpl = int32_t(pBpl), .xRes = 50, .yRes = 50};
    rc = bgpColorSnap(n, detection, snapPage, snapWork, SnapMapOf(mask, maskGrid), SnapMapOf(small, labelGrid),
                      PipelineSnapTuning(snapThreshold), wholePixels && page.src != page.dst);
    if (rc >= 1) sourceCopy.notNeeded();
  }
  return out(rc);
}
