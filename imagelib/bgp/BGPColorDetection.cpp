// Colour-detection pipeline: foreground mask, erosion, colour check, reduction
// to LCC planes, detection and the choice of the largest colours.
#include <algorithm>
#include <cstring>

#include "bgp/BGPCommon.h"
#include "bgp/BGPPlanes.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"

// Finds the main colours of a scanned page by working on a full-size byte mask first and on small
// planes at the detection resolution afterwards. PMBGPColorDetection checks its input, then hands
// one mask buffer from step to step, each narrowing what the next one sees, so the order of the
// calls matters. The detector fills a local table counted from 1, and bgpSetColor turns that into
// the caller's list, counted from 0 and sorted by size. A helper result below 1 ends the run at
// once, and the planes are released on return.
int32_t bgpDynamicThreshold(int32_t sensitivity) {
  const int32_t t = 20 - sensitivity;
  int32_t v;
  // Three straight pieces that get steeper and meet at their ends: t = 10 gives 21 + 2 = 23, the
  // base of the second piece, and t = 15 gives 23 + 23 = 46, the base of the third. Sensitivity 20
  // thus yields 2, sensitivity 10 yields 23 and sensitivity 0 yields 38 + 46 = 84. Changing one
  // slope means moving the bases after it.
  if (t <= 10)
    v = int32_t(t * 2.1 + 0.5) + 2;
  else if (t <= 15)
    v = int32_t((t - 10) * 4.5 + 0.5) + 23;
  else
    v = int32_t((t - 15) * 7.5 + 0.5) + 46;
  // The cap takes effect from t = 23, where the last piece would give 106.
  return std::min(v, 100);
}

namespace {

// Copies only the width bytes of each row, so the two strides may differ and padding in the
// destination stays as it was. The buffers must not overlap.
void CopyRows(const uint8_t *src, int64_t srcBpl, uint8_t *dst, int64_t dstBpl, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) std::memcpy(dst + y * dstBpl, src + y * srcBpl, size_t(width));
}

}  // namespace

// Repeatedly picks the largest remaining region, at most maxCount times, so result needs room for
// that many records. Entry 0 of detection is never read. Finding no colours is still BGP_OK, with
// a count of 0.
int32_t bgpSetColor(int32_t detected, int32_t *outCount, int32_t maxCount, const BGPColorInfo *detection,
                    BGPColorInfo *result) {
  PMLOG(BGP_LOG_STEP, "In\n");
  if (!detection || !outCount || !result) {
    if (outCount) *outCount = 0;
    BGP_LOG_BADPARAM();
    return BGP_BADPARAM;
  }
  int32_t delivered = 0;
  if (maxCount > 0 && detected > 0) {
    // Keeps the indices within candidate, whatever count the detector reported.
    const int32_t k = std::min(detected, kBgpMaxColors);
    bool candidate[kBgpMaxColors + 1] = {};
    for (int32_t i = 1; i <= k; ++i) candidate[i] = true;
    while (delivered < maxCount) {
      int32_t pick = 0;
      for (int32_t i = 1; i <= k; ++i) {
        // A negative ratio marks an entry that must not be delivered.
        if (!candidate[i] || detection[i].lRegionSizeRatio < 0) continue;
        // The strict comparison lets the lower index win a tie: ratios 10, 40, 40 in entries 1 to
        // 3 are delivered in the order 2, 3, 1.
        if (pick == 0 || detection[i].lRegionSizeRatio > detection[pick].lRegionSizeRatio) pick = i;
      }
      if (pick == 0) break;
      BGPColorInfo &out = result[delivered++];
      out = detection[pick];
      // RGB is derived afresh from LCC, replacing the copied values, and the conversion can leave
      // the byte range, hence the clamp.
      bgpLCCToRGBInt(out.LCC, out.RGB);
      for (int c = 0; c < 3; ++c) out.RGB[c] = std::clamp(out.RGB[c], 0, 255);
      candidate[pick] = false;
    }
  }
  *outCount = delivered;
  PMLOG(BGP_LOG_STEP, "pnDstColorCount[0]=%d\n", delivered);
  BGP_LOG_RESULT(BGP_LOG_STEP, BGP_OK);
  return BGP_OK;
}

int32_t PMBGPColorDetection(const BGPSettings *settings, const BGPPageIn &page, const BGPDetectScope &scope,
                            int32_t maxCount, int32_t *colorCount, BGPColorInfo *records) {
  BGP_LOG_IN(BGP_LOG_ENTRY);
  const int32_t m = std::clamp(maxCount, 0, kBgpMaxColors);
  // Clears maxCount records, not the clamped m, and does so before the other checks, so the
  // caller's array must really have that size and is zeroed even when the call fails later. In
  // contrast, *colorCount is first written in bgpSetColor; earlier returns leave it alone.
  if (records && maxCount > 0) std::memset(records, 0, size_t(maxCount) * sizeof(BGPColorInfo));
  // One extra entry because detected colours start at index 1.
  BGPColorInfo detection[kBgpMaxColors + 1];
  std::memset(detection, 0, sizeof(detection));
  auto out = [](int32_t rc) {
    BGP_LOG_RESULT(BGP_LOG_ENTRY, rc);
    return rc;
  };
  if (!colorCount || !settings || !records || !page.pixels || m <= 0 || page.xRes < 1 || page.yRes < 1 ||
      scope.detectRes < 50) {
    BGP_LOG_BADPARAM();
    return out(BGP_BADPARAM);
  }
  // Resolutions from 1 to 49 end here as unsupported, while those below 1 were already refused as
  // bad parameters.
  if (page.bitsPerSample != 8 ||
      (page.samplesPerPixel != 1 && page.samplesPerPixel != 3 && page.samplesPerPixel != 4) || page.xRes < 50 ||
      page.channelSeq > 5 || page.yRes < 50 || !bgpColoursInsidePixel(page.samplesPerPixel, page.channelSeq)) {
    PMLOG(BGP_LOG_ERROR, "Error!! Not support mode.\n");
    return out(BGP_NOTSUPPORT);
  }
  const BGPSettings &s = *settings;
  // With foregroundFlag set, the ROI pointer and its stride must agree: a buffer with too short a
  // stride is refused, and so is a wide stride without a buffer.
  const bool roiGiven = scope.roiBpl >= page.width;
  // The casts to uint32_t turn negative values into huge ones, so a single comparison covers both
  // ends of the range. The row size is computed in 64 bits so that a large width cannot overflow.
  const bool bad = page.height < 1 || page.width < 1 ||
                   int64_t(page.bytesPerLine) < int64_t(page.samplesPerPixel) * page.width ||
                   (scope.givenMaskFlag && (!scope.givenMask || scope.givenMaskBpl < page.width)) ||
                   (scope.foregroundFlag && !scope.givenMaskFlag && s.byForegroundSensitivity > 20) ||
                   (scope.foregroundFlag && (scope.roiMask != nullptr) != roiGiven) ||
                   (s.lMode >= 4 && s.lMode <= 8 && uint32_t(s.lColorDetectRange) > 255) || s.lMode < 3 ||
                   s.lMode > 8 || uint32_t(s.lPerformanceMode) > 2 || s.lRegionSize100In2 < 0;
  if (bad) {
    BGP_LOG_BADPARAM();
    return out(BGP_BADPARAM);
  }
  if (!bgpSidesTaken(page.width, page.height, page.xRes, page.yRes)) {
    PMLOG(BGP_LOG_ERROR, "Too small document.\n");
    return out(BGP_TOOSMALL);
  }
  const int32_t dyThreshold = bgpDynamicThreshold(s.byForegroundSensitivity);
  // Without a given or extracted mask, an erosion or a colour check the mask stays
  // all foreground: one row of it, which every row's look-up then reads, saves a
  // page-sized plane.
  const bool uniform = !scope.givenMaskFlag && !scope.foregroundFlag && s.lMode == 3 && s.lErosionIterations <= 0;
  const int32_t maskRows = uniform ? 1 : page.height;
  BGPBorderedPlane maskPlane;
  if (!maskPlane.allocate(page.width, maskRows)) return out(BGP_NOMEMORY);
  uint8_t *mask = maskPlane.origin();
  const int64_t maskBpl = maskPlane.bytesPerLine();
  const bool writeRoi = scope.foregroundFlag && scope.roiMask;
  int32_t rc = BGP_OK;

  // Foreground mask.
  if (scope.givenMaskFlag) {
    // Working on a copy keeps the later erosion and colour check out of the caller's mask. A given
    // mask also takes precedence over extraction when both flags are set.
    CopyRows(scope.givenMask, scope.givenMaskBpl, mask, maskBpl, page.width, page.height);
    if (writeRoi) CopyRows(mask, maskBpl, scope.roiMask, scope.roiBpl, page.width, page.height);
  } else if (!scope.foregroundFlag) {
    for (int32_t y = 0; y < maskRows; ++y) std::memset(mask + y * maskBpl, 255, size_t(page.width));
  } else {
    if (s.lPerformanceMode == 1 || s.lPerformanceMode == 2) {
      // Mode 1 uses the configured threshold as it is; mode 2 replaces it only if a document
      // threshold was found.
      uint8_t T = s.byThreshold;
      if (s.lPerformanceMode == 2) {
        const bool cc = s.lHasColorCorrection == 1;
        int32_t found = 0;
        uint8_t t = 0;
        BGPDocThresholdTuning tuning = bgpPipelineThresholdTuning(cc, T);
        // In mode 8 samples up to the detect range are not counted.
        tuning.skipDarkSamples = s.lMode == 8;
        tuning.darkBound = s.lColorDetectRange;
        rc = bgpDetectDocThreshold(page, tuning, &found, &t);
        if (rc < 1) return out(rc);
        if (found) T = t;
      }
      PMLOG(BGP_LOG_STEP, "bgpThreshold\n");
      rc = bgpThreshold(page, mask,
                        BGPMapGrid{.width = page.width,
                                   .height = page.height,
                                   .bpl = int32_t(maskBpl),
                                   .xRes = page.xRes,
                                   .yRes = page.yRes},
                        0, 255, T);
    } else {
      PMLOG(BGP_LOG_STEP, "bgpExtractForegroundDT\n");
      // The narrowing to uint8_t loses nothing: on this path the sensitivity is at most 20, so
      // dyThreshold lies between 2 and 100.
      rc = bgpExtractForegroundDT(page, mask,
                                  BGPMapGrid{.width = page.width,
                                             .height = page.height,
                                             .bpl = int32_t(maskBpl),
                                             .xRes = page.xRes,
                                             .yRes = page.xRes},
                                  0, 255, uint8_t(dyThreshold), 127);
    }
    if (rc < 1) return out(rc);
    // Taken before erosion and the colour check, so the caller's ROI starts from the unreduced
    // foreground. It keeps this content if a later step fails.
    if (writeRoi) CopyRows(mask, maskBpl, scope.roiMask, scope.roiBpl, page.width, page.height);
  }
  MDBG_IMG(5, mask, int(maskBpl), maskRows, int(maskBpl), 2, page.xRes, page.xRes, "PMBGP_A_ForeROI.tif");

  PMLOG(BGP_LOG_STEP, "bgpPatternErosion\n");
  // Runs in place, with the same buffer as source and destination. Negative iteration counts are
  // passed as 0.
  rc = bgpPatternErosion(mask, mask, page.width, maskRows, int32_t(maskBpl), int32_t(maskBpl), 0, 255,
                         s.lErosionIterations > 0 ? int32_t(s.lErosionIterations) : 0);
  if (rc < 1) return out(rc);
  MDBG_IMG(5, mask, int(maskBpl), maskRows, int(maskBpl), 2, page.xRes, page.xRes, "PMBGP_B_EroseForeROI.tif");

  PMLOG(BGP_LOG_STEP, "bgpCheckImageCOI\n");
  rc = bgpCheckImageCOI(
      page, mask,
      BGPMapGrid{
          .width = page.width, .height = maskRows, .bpl = int32_t(maskBpl), .xRes = page.xRes, .yRes = page.yRes},
      uint32_t(s.lMode), 0, uint32_t(s.lColorDetectRange));
  if (rc < 1) return out(rc);
  MDBG_IMG(5, mask, int(maskBpl), maskRows, int(maskBpl), 2, page.xRes, page.xRes, "PMBGP_B_ForeROI_AfterCheckCOI.tif");

  // Reduced planes at the detection resolution.
  const int32_t w = int32_t(int64_t(scope.detectRes) * page.width / page.xRes),
                h = int32_t(int64_t(scope.detectRes) * page.height / page.yRes);
  if (w < 1 || h < 1) {
    BGP_LOG_BADPARAM();
    return out(BGP_BADPARAM);
  }
  BGPColourPlanes planes;
  if (!planes.allocate(w, h)) return out(BGP_NOMEMORY);
  uint8_t **rgb = planes.rgb, **lcc = planes.lcc;
  uint8_t *reduced = planes.single();
  const int64_t pBpl = planes.bytesPerLine();
  int32_t roiCount = 0;
  PMLOG(BGP_LOG_STEP, "bgpScaleToRGBLCC\n");
  rc = bgpScaleToRGBLCC(
      page, mask,
      BGPMapGrid{
          .width = page.width, .height = maskRows, .bpl = int32_t(maskBpl), .xRes = page.xRes, .yRes = page.yRes},
      BGPReducedPlanes{.rgb = rgb,
                       .lcc = lcc,
                       .mask = reduced,
                       .width = w,
                       .height = h,
                       .planeBpl = int32_t(pBpl),
                       .maskBpl = int32_t(pBpl),
                       .res = scope.detectRes},
      bgpReduceOptions(false), &roiCount);
  if (rc < 1) return out(rc);

  // The minimum area shrinks with the part of the reduced page inside the mask. With detectRes 50,
  // lRegionSize100In2 = 10 and half the page masked in, it is 50 * 50 * 10 / 100 * 0.5 = 125
  // pixels; the lower bound is 1. This must precede bgpColorDetect, which is handed roiCount as
  // well.
  const float share = float(roiCount) / float(int64_t(w) * h);
  const int32_t minArea = std::max(
      1, int32_t(float((int64_t(scope.detectRes) * scope.detectRes * s.lRegionSize100In2) / 100) * share + 0.5f));
  planes.dump(scope.detectRes);

  PMLOG(BGP_LOG_STEP, "bgpColorDetect\n");
  // Only borrows the buffers of planes. A page with 4 samples still counts as 3 channels here,
  // since the reduced planes are RGB.
  const BGPDetectImage image{.rgbPlanes = rgb,
                             .lccPlanes = lcc,
                             .mask = reduced,
                             .channels = page.samplesPerPixel == 1 ? 1 : 3,
                             .width = w,
                             .height = h,
                             .planeBpl = int32_t(pBpl),
                             .maskBpl = int32_t(pBpl),
                             .res = scope.detectRes};
  BGPDetectTuning tuning = bgpDetectTuningDefaults();
  tuning.minGroupSharePct = 1;
  tuning.peakAreaIn2 = 0.0025;
  tuning.baseAreaIn2 = 0.0005;
  tuning.minAreaPixels = minArea;
  tuning.rangeScalePct = 100;
  // Both limits equal m, which is at most kBgpMaxColors, in line with the size of detection.
  tuning.maxGroups = m;
  tuning.maxRecords = m;
  int32_t detected = 0;
  rc = bgpColorDetect(image, tuning, &detected, detection, &roiCount);
  if (rc < 1) return out(rc);
  MDBG_IMG(5, reduced, int(pBpl), h, int(pBpl), 2, scope.detectRes, scope.detectRes, "PMBGP_D_BGROI.tif");

  PMLOG(BGP_LOG_STEP, "bgpSetColor\n");
  rc = bgpSetColor(detected, colorCount, m, detection, records);
  // Marking comes last because it needs the delivered count and the reduced mask as detection left
  // it. It carries the result back to the full-size ROI, and its return code becomes that of the
  // whole call.
  if (rc == BGP_OK && scope.roiMask && scope.foregroundFlag) {
    PMLOG(BGP_LOG_STEP, "bgpMarkROIColor\n");
    rc = bgpMarkROIColor(
        *colorCount, reduced,
        BGPMapGrid{.width = w, .height = h, .bpl = int32_t(pBpl), .xRes = scope.detectRes, .yRes = scope.detectRes},
        scope.roiMask,
        BGPMapGrid{
            .width = page.width, .height = page.height, .bpl = scope.roiBpl, .xRes = page.xRes, .yRes = page.xRes});
    if (rc > 0)
      MDBG_IMG(5, scope.roiMask, page.width, page.height, scope.roiBpl, 2, page.xRes, page.yRes, "PMBGP_E_MaskROI.tif");
  }
  return out(rc);
}
