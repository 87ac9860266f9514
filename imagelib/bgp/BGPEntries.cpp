// Entries of the module for the library's other modules: argument checks, the
// translation into the library layer's terms and of its result back.
#include <cstring>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"
#include "bgp/BGP.h"
#include "core/Pixmend.h"

namespace {
constexpr uint32_t kLogArgs = 0x80000002u;
constexpr uint32_t kLogRecords = 0x80000003u;
}  // namespace

long bgpTranslateResult(int32_t result, long *status) {
  long message = ERR_SUCCESS, st = SS_SUCCESS;
  switch (result) {
    case BGP_TOOSMALL: st = SS_NOTFOUND; break;
    case -2: message = ERR_BADVALUE, st = SS_ILLEGALDATA; break;
    case -3: message = ERR_PROCESSFAIL, st = SS_FAIL; break;
    case -4: message = ERR_NOTSUPPORT, st = SS_NOTSUPPORT; break;
    case -9: message = ERR_LOWMEMORY, st = SS_LOWMEMORY; break;
    case -10: message = ERR_BADVALUE, st = SS_BADVALUE; break;
    default:
      if (result < 0) {
        PMLOG(BGP_LOG_ERROR, "Error!! Unknown.\n");
        message = ERR_UNKNOWN, st = SS_ILLEGALDATA;
      }
      break;
  }
  if (status) *status = st;
  return message;
}

PMDouble<BGPColorDetectionFunc> &BGPColorDetectionDouble() {
  static PMDouble<BGPColorDetectionFunc> d;
  return d;
}

extern "C" long bgpColorDetection(long *plColorCount, long MaxColorCount, BGPColorRecord *pColor, const uint8_t *pSrc,
                                  long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight, long lBytesPerLine,
                                  long lXResolution, long lYResolution, long lHasColorCorrection,
                                  int DetectResolution, long lMode, long lDetectForegroundOnly, long lPerformanceMode,
                                  uint8_t byThreshold, uint8_t byForegroundSensitivity, long lColorDetectRange,
                                  long lErosionIterations, uint8_t *pMaskROI, long lROIBytesPerLine, long *pStatus) {
  if (const BGPColorDetectionFunc d = BGPColorDetectionDouble().get()) return d(plColorCount, MaxColorCount, pColor, pSrc, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine,
                   lXResolution, lYResolution, lHasColorCorrection, DetectResolution, lMode, lDetectForegroundOnly,
                   lPerformanceMode, byThreshold, byForegroundSensitivity, lColorDetectRange, lErosionIterations, pMaskROI,
                   lROIBytesPerLine, pStatus);
  PMLOG(BGP_LOG_ENTRY, "In\n");
  PMLOG(kLogArgs, "In: plColorCount=%p\n", static_cast<void *>(plColorCount));
  PMLOG(kLogArgs, "In: MaxColorCount=%d\n", int(MaxColorCount));
  PMLOG(kLogArgs, "In: pColor=%p\n", static_cast<void *>(pColor));
  PMLOG(kLogArgs, "In: pSrc=%p\n", static_cast<const void *>(pSrc));
  PMLOG(kLogArgs, "In: lBitsPerPixel=%d\n", int(lBitsPerPixel));
  PMLOG(kLogArgs, "In: lChannelSeq=%d\n", int(lChannelSeq));
  PMLOG(kLogArgs, "In: lWidth=%d\n", int(lWidth));
  PMLOG(kLogArgs, "In: lHeight=%d\n", int(lHeight));
  PMLOG(kLogArgs, "In: lBytesPerLine=%d\n", int(lBytesPerLine));
  PMLOG(kLogArgs, "In: lXResolution=%d\n", int(lXResolution));
  PMLOG(kLogArgs, "In: lYResolution=%d\n", int(lYResolution));
  PMLOG(kLogArgs, "In: lHasColorCorrection=%d\n", int(lHasColorCorrection));
  PMLOG(kLogArgs, "In: DetectResolution=%d\n", DetectResolution);
  PMLOG(kLogArgs, "In: lMode=%d\n", int(lMode));
  PMLOG(kLogArgs, "In: lDetectForegroundOnly=%d\n", int(lDetectForegroundOnly));
  PMLOG(kLogArgs, "In: lPerformanceMode=%d\n", int(lPerformanceMode));
  PMLOG(kLogArgs, "In: byThreshold=%d\n", int(byThreshold));
  PMLOG(kLogArgs, "In: byForegroundSensitivity=%d\n", int(byForegroundSensitivity));
  PMLOG(kLogArgs, "In: lColorDetectRange=%d\n", int(lColorDetectRange));
  PMLOG(kLogArgs, "In: lErosionIterations=%d\n", int(lErosionIterations));
  PMLOG(kLogArgs, "In: pMaskROI=%p\n", static_cast<void *>(pMaskROI));
  PMLOG(kLogArgs, "In: lROIBytesPerLine=%ld\n", lROIBytesPerLine);
  PMLOG(kLogArgs, "In: pStatus=%p\n", static_cast<void *>(pStatus));

  int32_t n = 0;
  long message = ERR_SUCCESS, status = SS_SUCCESS;
  auto bad = [&](long st, long msg, bool line) {
    if (line) BGP_LOG_BADPARAM();
    status = st;
    message = msg;
  };
  // Sizes in 64 bits: a stride check must not wrap.
  const int64_t minBpl = (int64_t(lWidth) * lBitsPerPixel + 7) / 8;
  if (MaxColorCount <= 0) {
    // nothing asked for
  } else if (!pStatus) {
    message = ERR_BADVALUE;
  } else if (!pColor || !plColorCount || !pSrc) {
    bad(SS_BADVALUE, ERR_BADVALUE, true);
  } else if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
    bad(SS_BADMODE, ERR_NOTSUPPORT, true);
  } else if (lHeight < 1 || lWidth < 1 || lBytesPerLine < minBpl || lErosionIterations < 0 || lWidth > INT32_MAX ||
             lHeight > INT32_MAX || lBytesPerLine > INT32_MAX) {
    bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
  } else {
    if (lXResolution <= 0) lXResolution = 200;
    if (lYResolution <= 0) lYResolution = 200;
    const bool maskGiven = lROIBytesPerLine >= lWidth;
    if (uint64_t(lMode) > 5 || byForegroundSensitivity > 20 ||
        (lDetectForegroundOnly && (pMaskROI != nullptr) != maskGiven) || lROIBytesPerLine > INT32_MAX) {
      bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
    } else if (uint64_t(lChannelSeq) > 5) {
      bad(SS_BADMODE, ERR_NOTSUPPORT, false);
    } else if (lPerformanceMode != 0 && lPerformanceMode != 1 && lPerformanceMode != 2) {
      bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
    } else {
      BGPSettings settings;
      std::memset(&settings, 0, sizeof(settings));
      settings.lMode = int32_t(lMode) + 3;
      settings.lPerformanceMode = int32_t(lPerformanceMode);
      settings.byThreshold = byThreshold;
      settings.lHasColorCorrection = lHasColorCorrection != 0 ? 1 : 0;
      settings.byForegroundSensitivity = byForegroundSensitivity;
      settings.lColorDetectRange = int32_t(lColorDetectRange);
      settings.lErosionIterations = int32_t(lErosionIterations > INT32_MAX ? INT32_MAX : lErosionIterations);
      BGPColorInfo info[kBgpMaxColors];
      std::memset(info, 0, sizeof(info));
      const auto clampRes = [](long r) { return int32_t(r > INT32_MAX ? INT32_MAX : r); };
      const int32_t rc = PMBGPColorDetection(
          &settings,
          BGPPageIn{pSrc, 8, int32_t(lBitsPerPixel / 8), uint32_t(lChannelSeq), int32_t(lWidth), int32_t(lHeight),
                    int32_t(lBytesPerLine), clampRes(lXResolution), clampRes(lYResolution)},
          BGPDetectScope{DetectResolution, 0, nullptr, 0, lDetectForegroundOnly != 0, pMaskROI,
                         int32_t(lROIBytesPerLine)},
          int32_t(MaxColorCount < kBgpMaxColors ? MaxColorCount : kBgpMaxColors), &n, info);
      message = bgpTranslateResult(rc, &status);
      const bool unknown = rc < 0 && message == ERR_UNKNOWN;
      if (message == ERR_SUCCESS || unknown) {
        std::memset(pColor, 0, size_t(MaxColorCount) * sizeof(BGPColorRecord));
        if (n < 0) n = 0;
        if (n > kBgpMaxColors) n = kBgpMaxColors;
        for (int32_t i = 0; i < n; ++i) {
          const BGPColorInfo &s = info[i];
          BGPColorRecord &d = pColor[i];
          d.lIndex = s.lIndex;
          d.lColorIndex = s.lColorIndex;
          d.lFeatureType = s.lFeatureType;
          d.lRegionSizeRatio = s.lRegionSizeRatio;
          d.lC1C2Ratio = s.lC1C2Ratio;
          for (int c = 0; c < 3; ++c) {
            d.RGB[c] = uint8_t(s.RGB[c] < 0 ? 0 : s.RGB[c] > 255 ? 255 : s.RGB[c]);
            d.LCC[c] = s.LCC[c];
            d.lLCCRangeL[c] = s.lLCCRangeL[c];
            d.lLCCRangeH[c] = s.lLCCRangeH[c];
          }
          PMLOG(kLogRecords, "\tColor Count: ID=%d\n", i);
          PMLOG(kLogRecords, "\t\tlIndex=%d, lColorIndex=%d, lFeatureType=%d\n", s.lIndex, s.lColorIndex,
                s.lFeatureType);
          PMLOG(kLogRecords, "\t\tlRegionSizeRatio=%d, lC1C2Ratio=%d\n", s.lRegionSizeRatio, s.lC1C2Ratio);
          PMLOG(kLogRecords, "\t\tRGB=(%d, %d, %d)\n", s.RGB[0], s.RGB[1], s.RGB[2]);
          PMLOG(kLogRecords, "\t\tLCC=(%d, %d, %d)\n", s.LCC[0], s.LCC[1], s.LCC[2]);
          PMLOG(kLogRecords, "\t\tlLCCRangeL=(%d, %d, %d)\n", s.lLCCRangeL[0], s.lLCCRangeL[1], s.lLCCRangeL[2]);
          PMLOG(kLogRecords, "\t\tlLCCRangeH=(%d, %d, %d)\n", s.lLCCRangeH[0], s.lLCCRangeH[1], s.lLCCRangeH[2]);
        }
      }
    }
  }
  if (plColorCount) *plColorCount = n;
  if (pStatus) {
    *pStatus = status;
    PMLOG(kLogArgs, "Out: *pStatus=%d\n", int(status));
  }
  BGP_LOG_RESULT(BGP_LOG_ENTRY, message);
  return message;
}

extern "C" long bgpBackgroundProcess(const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq,
                                     long lWidth, long lHeight, long lBytesPerLine, long lXResolution,
                                     long lYResolution, long lHasColorCorrection, long lMode, long lDoRemoveAll,
                                     long lPadWithBG, long lDisableHatchRemoval, long lPerformanceMode,
                                     uint8_t byThreshold, long lRegionSize100In2, uint8_t byForegroundSensitivity,
                                     uint8_t byBackgroundSensitivity, uint8_t byFillR, uint8_t byFillG,
                                     uint8_t byFillB, long *pStatus) {
  if (const auto d = bgpBackgroundProcessDouble().get())
    return d(pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution,
             lHasColorCorrection, lMode, lDoRemoveAll, lPadWithBG, lDisableHatchRemoval, lPerformanceMode, byThreshold,
             lRegionSize100In2, byForegroundSensitivity, byBackgroundSensitivity, byFillR, byFillG, byFillB, pStatus);
  PMLOG(BGP_LOG_ENTRY, "In\n");
  PMLOG(kLogArgs, "In: pSrc=%p\n", static_cast<const void *>(pSrc));
  PMLOG(kLogArgs, "In: pDst=%p\n", static_cast<void *>(pDst));
  PMLOG(kLogArgs, "In: lBitsPerPixel=%d\n", int(lBitsPerPixel));
  PMLOG(kLogArgs, "In: lChannelSeq=%d\n", int(lChannelSeq));
  PMLOG(kLogArgs, "In: lWidth=%d\n", int(lWidth));
  PMLOG(kLogArgs, "In: lHeight=%d\n", int(lHeight));
  PMLOG(kLogArgs, "In: lBytesPerLine=%d\n", int(lBytesPerLine));
  PMLOG(kLogArgs, "In: lXResolution=%d\n", int(lXResolution));
  PMLOG(kLogArgs, "In: lYResolution=%d\n", int(lYResolution));
  PMLOG(kLogArgs, "In: lHasColorCorrection=%d\n", int(lHasColorCorrection));
  PMLOG(kLogArgs, "In: lMode=%d\n", int(lMode));
  PMLOG(kLogArgs, "In: lDoRemoveAll=%d\n", int(lDoRemoveAll));
  PMLOG(kLogArgs, "In: lPadWithBG=%d\n", int(lPadWithBG));
  PMLOG(kLogArgs, "In: lDisableHatchRemoval=%d\n", int(lDisableHatchRemoval));
  PMLOG(kLogArgs, "In: lPerformanceMode=%d\n", int(lPerformanceMode));
  PMLOG(kLogArgs, "In: byThreshold=%d\n", int(byThreshold));
  PMLOG(kLogArgs, "In: lRegionSize100In2=%d\n", int(lRegionSize100In2));
  PMLOG(kLogArgs, "In: byForegroundSensitivity=%d\n", int(byForegroundSensitivity));
  PMLOG(kLogArgs, "In: byBackgroundSensitivity=%d\n", int(byBackgroundSensitivity));
  PMLOG(kLogArgs, "In: byFillR=%d\n", int(byFillR));
  PMLOG(kLogArgs, "In: byFillG=%d\n", int(byFillG));
  PMLOG(kLogArgs, "In: byFillB=%d\n", int(byFillB));
  PMLOG(kLogArgs, "In: pStatus=%p\n", static_cast<void *>(pStatus));

  long message = ERR_SUCCESS, status = SS_SUCCESS;
  uint8_t *allocated = nullptr;
  auto bad = [&](long st, long msg, bool line) {
    if (line) BGP_LOG_BADPARAM();
    status = st;
    message = msg;
  };
  const int64_t minBpl = (int64_t(lBitsPerPixel) * lWidth + 7) / 8;
  if (!pStatus) {
    message = ERR_BADVALUE;
  } else if (!pDst || !pSrc) {
    bad(SS_BADVALUE, ERR_BADVALUE, true);
  } else if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
    bad(SS_BADMODE, ERR_NOTSUPPORT, true);
  } else if (lHeight < 1 || lWidth < 1 || lBytesPerLine < minBpl || lWidth > INT32_MAX || lHeight > INT32_MAX ||
             lBytesPerLine > INT32_MAX) {
    bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
  } else {
    if (lXResolution <= 0) lXResolution = 200;
    if (lYResolution <= 0) lYResolution = 200;
    if ((lMode != 0 && lRegionSize100In2 < 50) || uint64_t(lDoRemoveAll) > 2 || byBackgroundSensitivity > 20 ||
        byForegroundSensitivity > 20) {
      bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
    } else {
      // The result page: the caller's buffer, or one of ours (sized in 64 bits).
      const uint64_t bytes = uint64_t(lHeight) * uint64_t(lBytesPerLine);
      if (!*pDst) {
        allocated = static_cast<uint8_t *>(bgpAllocateRetryExt(nullptr, bytes));
        if (!allocated) {
          PMLOG(BGP_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%llu\n", (unsigned long long)bytes);
          bad(SS_LOWMEMORY, ERR_LOWMEMORY, false);
        } else {
          *pDst = allocated;
        }
      }
      if (message != ERR_SUCCESS) {
        // reported above
      } else if (uint64_t(lChannelSeq) > 5) {
        bad(SS_BADMODE, ERR_NOTSUPPORT, false);
      } else if (lPerformanceMode != 0 && lPerformanceMode != 1 && lPerformanceMode != 2) {
        bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
      } else if (lMode != 0 && lMode != 1) {
        bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
      } else {
        BGPSettings settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.lFillR = byFillR;
        settings.lFillG = byFillG;
        settings.lFillB = byFillB;
        settings.byForegroundSensitivity = byForegroundSensitivity;
        settings.byBackgroundSensitivity = byBackgroundSensitivity;
        settings.lRegionSize100In2 = int32_t(lRegionSize100In2 > INT32_MAX ? INT32_MAX : lRegionSize100In2);
        settings.lPerformanceMode = int32_t(lPerformanceMode);
        settings.byThreshold = byThreshold;
        settings.lDisableHatchRemoval = lDisableHatchRemoval != 0 ? 1 : 0;
        settings.lHasColorCorrection = lHasColorCorrection != 0 ? 1 : 0;
        if (lMode == 1) {
          settings.lMode = 1;
          settings.lDoRemoveAll = int32_t(lDoRemoveAll);
          settings.lPadWithBG = (lDoRemoveAll != 0 && lPadWithBG != 0) ? 1 : 0;
        }
        const auto clampRes = [](long r) { return int32_t(r > INT32_MAX ? INT32_MAX : r); };
        const int32_t rc = PMBGPBackgroundProcessing(
            &settings, BGPSnapPage{8, int32_t(lBitsPerPixel / 8), uint32_t(lChannelSeq), pSrc, *pDst, int32_t(lWidth),
                                   int32_t(lHeight), int32_t(lBytesPerLine), int32_t(lBytesPerLine),
                                   clampRes(lXResolution), clampRes(lYResolution)});
        message = bgpTranslateResult(rc, &status);
      }
    }
  }
  if (message != ERR_SUCCESS && allocated) {
    FreeMemory(allocated);
    *pDst = nullptr;
  }
  if (message != ERR_SUCCESS && pDst) PMLOG(kLogArgs, "Out: *pDst=%p\n", static_cast<void *>(*pDst));
  if (pStatus) {
    *pStatus = status;
    PMLOG(kLogArgs, "Out: *pStatus=%d\n", int(status));
  }
  BGP_LOG_RESULT(BGP_LOG_ENTRY, message);
  return message;
}
