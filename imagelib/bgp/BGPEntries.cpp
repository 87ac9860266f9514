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
constexpr long kDefaultResolution = 200;  // dpi assumed for a resolution of 0 or less
// Stand-ins read by the entry logs when a record is null (the checks refuse it).
const BGPEntryPage kNoPage{};
const BGPDetectSettings kNoDetectSettings{};
const BGPRemovalSettings kNoRemovalSettings{};
}  // namespace

// Both entries below report their outcome through this table, so a library code added without a
// case here lands in the default branch. A null status is allowed and only drops the finer code;
// the message is returned either way.
long bgpTranslateResult(int32_t result, long *status) {
  long message = ERR_SUCCESS, st = SS_SUCCESS;
  switch (result) {
    // The message stays ERR_SUCCESS here, so callers treat the run as finished: detection still
    // fills its records and background processing keeps its buffer. Only the status tells that
    // nothing was found.
    case BGP_TOOSMALL: st = SS_NOTFOUND; break;
    case -2: message = ERR_BADVALUE, st = SS_ILLEGALDATA; break;
    case -3: message = ERR_PROCESSFAIL, st = SS_FAIL; break;
    case -4: message = ERR_NOTSUPPORT, st = SS_NOTSUPPORT; break;
    case -9: message = ERR_LOWMEMORY, st = SS_LOWMEMORY; break;
    case -10: message = ERR_BADVALUE, st = SS_BADVALUE; break;
    default:
      // Results of 0 or more without a case of their own keep the success pair; only unlisted
      // negative ones become ERR_UNKNOWN.
      if (result < 0) {
        PMLOG(BGP_LOG_ERROR, "Error!! Unknown.\n");
        message = ERR_UNKNOWN, st = SS_ILLEGALDATA;
      }
      break;
  }
  if (status) *status = st;
  return message;
}

// The static inside the function is built on the first call, so a test can install a double
// without depending on the initialisation order of other source files.
PMDouble<BGPColorDetectionFunc> &BGPColorDetectionDouble() {
  static PMDouble<BGPColorDetectionFunc> d;
  return d;
}

// Validates the arguments, runs PMBGPColorDetection into a local array and copies the records out
// to pColor. The checks don't return early: they set status and message, and control falls through
// to the common exit that writes the count and the status. A refused call therefore reports a
// count of 0. pColor must have room for MaxColorCount records.
extern "C" long bgpColorDetection(long *plColorCount, long MaxColorCount, BGPColorRecord *pColor,
                                  const BGPEntryPage *page, const BGPDetectSettings *detect, long *pStatus) {
  // An installed double takes over before any check or log, so it receives the caller's arguments
  // as they are, nulls included.
  if (const BGPColorDetectionFunc d = BGPColorDetectionDouble().get())
    return d(plColorCount, MaxColorCount, pColor, page, detect, pStatus);
  // Binding a null record to an empty one lets the logs and the stride computation read fields
  // before the null check has run.
  const BGPEntryPage &pg = page ? *page : kNoPage;
  const BGPDetectSettings &set = detect ? *detect : kNoDetectSettings;
  PMLOG(BGP_LOG_ENTRY, "In\n");
  PMLOG(kLogArgs, "In: plColorCount=%p\n", static_cast<void *>(plColorCount));
  PMLOG(kLogArgs, "In: MaxColorCount=%d\n", int(MaxColorCount));
  PMLOG(kLogArgs, "In: pColor=%p\n", static_cast<void *>(pColor));
  PMLOG(kLogArgs, "In: pSrc=%p\n", static_cast<const void *>(pg.src));
  PMLOG(kLogArgs, "In: lBitsPerPixel=%d\n", int(pg.bitsPerPixel));
  PMLOG(kLogArgs, "In: lChannelSeq=%d\n", int(pg.channelSeq));
  PMLOG(kLogArgs, "In: lWidth=%d\n", int(pg.width));
  PMLOG(kLogArgs, "In: lHeight=%d\n", int(pg.height));
  PMLOG(kLogArgs, "In: lBytesPerLine=%d\n", int(pg.bytesPerLine));
  PMLOG(kLogArgs, "In: lXResolution=%d\n", int(pg.xResolution));
  PMLOG(kLogArgs, "In: lYResolution=%d\n", int(pg.yResolution));
  PMLOG(kLogArgs, "In: lHasColorCorrection=%d\n", int(pg.hasColorCorrection));
  PMLOG(kLogArgs, "In: DetectResolution=%d\n", set.detectResolution);
  PMLOG(kLogArgs, "In: lMode=%d\n", int(set.mode));
  PMLOG(kLogArgs, "In: lDetectForegroundOnly=%d\n", int(set.detectForegroundOnly));
  PMLOG(kLogArgs, "In: lPerformanceMode=%d\n", int(set.performanceMode));
  PMLOG(kLogArgs, "In: byThreshold=%d\n", int(set.threshold));
  PMLOG(kLogArgs, "In: byForegroundSensitivity=%d\n", int(set.foregroundSensitivity));
  PMLOG(kLogArgs, "In: lColorDetectRange=%d\n", int(set.colorDetectRange));
  PMLOG(kLogArgs, "In: lErosionIterations=%d\n", int(set.erosionIterations));
  PMLOG(kLogArgs, "In: pMaskROI=%p\n", static_cast<void *>(set.maskROI));
  PMLOG(kLogArgs, "In: lROIBytesPerLine=%ld\n", set.roiBytesPerLine);
  PMLOG(kLogArgs, "In: pStatus=%p\n", static_cast<void *>(pStatus));

  int32_t n = 0;
  long message = ERR_SUCCESS, status = SS_SUCCESS;
  // Records a refusal for the common exit; line chooses whether the bad-parameter log line is
  // written too.
  auto bad = [&](long st, long msg, bool line) {
    if (line) BGP_LOG_BADPARAM();
    status = st;
    message = msg;
  };
  // Sizes in 64 bits: a stride check must not wrap.
  const int64_t minBpl = (int64_t(pg.width) * pg.bitsPerPixel + 7) / 8;
  // This comes ahead of the pointer checks, so a request for no colours succeeds with a count of 0
  // even when the other pointers are null.
  if (MaxColorCount <= 0) {
    // nothing asked for
  } else if (!pStatus) {
    // With nowhere to store a status, only the returned message can carry the error.
    message = ERR_BADVALUE;
  } else if (!pColor || !plColorCount || !page || !detect || !pg.src) {
    bad(SS_BADVALUE, ERR_BADVALUE, true);
  } else if (pg.bitsPerPixel != 8 && pg.bitsPerPixel != 24 && pg.bitsPerPixel != 32) {
    // These depths become 1, 3 and 4 samples of 8 bits in the library call.
    bad(SS_BADMODE, ERR_NOTSUPPORT, true);
  } else if (pg.height < 1 || pg.width < 1 || pg.bytesPerLine < minBpl || set.erosionIterations < 0 ||
             pg.width > INT32_MAX || pg.height > INT32_MAX || pg.bytesPerLine > INT32_MAX) {
    // The stride must hold a whole row: 101 pixels of 24 bits need (2424 + 7) / 8 = 303 bytes. The
    // upper limits make the later casts of width, height and stride to int32_t exact.
    bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
  } else {
    const long xRes = pg.xResolution > 0 ? pg.xResolution : kDefaultResolution;
    const long yRes = pg.yResolution > 0 ? pg.yResolution : kDefaultResolution;
    // A ROI stride that covers the page width counts as the announcement of a mask. With
    // detectForegroundOnly set, the pointer must agree with it: a mask with too short a stride is
    // refused, and so is a full stride without a mask. Having neither passes.
    const bool maskGiven = set.roiBytesPerLine >= pg.width;
    // The unsigned cast turns a negative mode into a huge value, so one comparison enforces 0 to
    // 5.
    if (uint64_t(set.mode) > 5 || set.foregroundSensitivity > 20 ||
        (set.detectForegroundOnly && (set.maskROI != nullptr) != maskGiven) || set.roiBytesPerLine > INT32_MAX) {
      bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
    } else if (uint64_t(pg.channelSeq) > 5) {
      bad(SS_BADMODE, ERR_NOTSUPPORT, false);
    } else if (set.performanceMode != 0 && set.performanceMode != 1 && set.performanceMode != 2) {
      bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
    } else {
      BGPSettings settings;
      // Fields that detection does not set below reach the library as 0.
      std::memset(&settings, 0, sizeof(settings));
      // Caller modes 0 to 5 become 3 to 8, clear of the values 0 and 1 that bgpBackgroundProcess
      // puts in the same field.
      settings.lMode = int32_t(set.mode) + 3;
      settings.lPerformanceMode = int32_t(set.performanceMode);
      settings.byThreshold = set.threshold;
      settings.lHasColorCorrection = pg.hasColorCorrection != 0 ? 1 : 0;
      settings.byForegroundSensitivity = set.foregroundSensitivity;
      settings.lColorDetectRange = int32_t(set.colorDetectRange);
      // Negative counts were refused above, so only the upper end needs limiting before the cast.
      settings.lErosionIterations = int32_t(set.erosionIterations > INT32_MAX ? INT32_MAX : set.erosionIterations);
      BGPColorInfo info[kBgpMaxColors];
      // Zeroed so that a record the library leaves unwritten is copied out as zeros.
      std::memset(info, 0, sizeof(info));
      // Resolutions have no upper check, unlike the page sides, so they are limited here instead
      // of being cut by the cast.
      const auto clampRes = [](long r) { return int32_t(r > INT32_MAX ? INT32_MAX : r); };
      // The capacity passed is the smaller of MaxColorCount and the size of info, since the
      // library writes into the local array and not into pColor.
      const int32_t rc =
          PMBGPColorDetection(&settings,
                              BGPPageIn{.pixels = pg.src,
                                        .bitsPerSample = 8,
                                        .samplesPerPixel = int32_t(pg.bitsPerPixel / 8),
                                        .channelSeq = uint32_t(pg.channelSeq),
                                        .width = int32_t(pg.width),
                                        .height = int32_t(pg.height),
                                        .bytesPerLine = int32_t(pg.bytesPerLine),
                                        .xRes = clampRes(xRes),
                                        .yRes = clampRes(yRes)},
                              BGPDetectScope{.detectRes = set.detectResolution,
                                             .givenMaskFlag = 0,
                                             .givenMask = nullptr,
                                             .givenMaskBpl = 0,
                                             .foregroundFlag = set.detectForegroundOnly != 0,
                                             .roiMask = set.maskROI,
                                             .roiBpl = int32_t(set.roiBytesPerLine)},
                              int32_t(MaxColorCount < kBgpMaxColors ? MaxColorCount : kBgpMaxColors), &n, info);
      message = bgpTranslateResult(rc, &status);
      // An unlisted negative result still hands over the records the library produced, while the
      // caller gets ERR_UNKNOWN. The listed failures leave pColor untouched.
      const bool unknown = rc < 0 && message == ERR_UNKNOWN;
      if (message == ERR_SUCCESS || unknown) {
        // The whole caller array is cleared, not just the part about to be filled, so entries past
        // the count read as zero.
        std::memset(pColor, 0, size_t(MaxColorCount) * sizeof(BGPColorRecord));
        if (n < 0) n = 0;
        // Together with the line above, this keeps the loop inside info whatever count came back.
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
            // The library's components are wider than a byte. Limiting them turns 260 into 255,
            // where a bare cast would wrap it to 4. The LCC values are copied without limiting.
            d.RGB[c] = uint8_t(s.RGB[c] < 0 ? 0 : s.RGB[c] > 255 ? 255 : s.RGB[c]);
            d.LCC[c] = s.LCC[c];
            d.lLCCRangeL[c] = s.lLCCRangeL[c];
            d.lLCCRangeH[c] = s.lLCCRangeH[c];
          }
          // The record logs print the library's own values, so RGB appears here as it was before
          // limiting.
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

// Estimates the working memory of a background run: one mask byte a pixel, a rescaled work image
// and, in place, a copy of the page. Sides that bgpSidesTaken turns down give 0. For 2400 x 3200
// pixels of 24 bits at 300 dpi, the mask takes 7,680,000 bytes and the 1200 x 1600 work image
// 5,760,000, together 13,440,000; working in place adds 23,040,000.
uint64_t bgpBackgroundWorkBytes(const BGPEntryPage &page, const BGPRemovalSettings &settings, bool inPlace) {
  const int64_t xRes = page.xResolution > 0 ? page.xResolution : kDefaultResolution;
  const int64_t yRes = page.yResolution > 0 ? page.yResolution : kDefaultResolution;
  if (!bgpSidesTaken(page.width, page.height, xRes, yRes)) return 0;
  constexpr int64_t kWorkDpi = 150;
  // In mode 1 with doRemoveAll 2 the work image keeps the full width, and its height is scaled by
  // xRes / yRes: at 300 x 600 dpi the rows are halved.
  const int64_t workDpi = (settings.mode == 1 && settings.doRemoveAll == 2) ? xRes : kWorkDpi;
  // Multiplying before dividing keeps the precision, and each side rounds down: 1001 pixels at 200
  // dpi give 150150 / 200 = 750.
  const uint64_t workPixels = uint64_t(workDpi * page.width / xRes) * uint64_t(workDpi * page.height / yRes);
  // A 32-bit page counts three samples here, but all four bytes a pixel in the copy below.
  const uint64_t workSamples = page.bitsPerPixel == 8 ? 1 : 3;
  const uint64_t mask = uint64_t(page.width) * uint64_t(page.height);
  // The copy is counted with packed rows, so padding in bytesPerLine adds nothing.
  const uint64_t copy = inPlace ? uint64_t(page.width) * uint64_t(page.bitsPerPixel / 8) * uint64_t(page.height) : 0;
  return mask + workSamples * workPixels + copy;
}

// Writes the processed page to *pDst, with the source's stride. A null *pDst asks for a buffer,
// which belongs to the caller after success; otherwise the caller's buffer must hold height *
// bytesPerLine bytes. Errors run through to the common exit, which takes back a buffer allocated
// here.
extern "C" long bgpBackgroundProcess(const BGPEntryPage *page, uint8_t **pDst, const BGPRemovalSettings *removal,
                                     long *pStatus) {
  if (const auto d = bgpBackgroundProcessDouble().get()) return d(page, pDst, removal, pStatus);
  const BGPEntryPage &pg = page ? *page : kNoPage;
  const BGPRemovalSettings &set = removal ? *removal : kNoRemovalSettings;
  PMLOG(BGP_LOG_ENTRY, "In\n");
  PMLOG(kLogArgs, "In: pSrc=%p\n", static_cast<const void *>(pg.src));
  PMLOG(kLogArgs, "In: pDst=%p\n", static_cast<void *>(pDst));
  PMLOG(kLogArgs, "In: lBitsPerPixel=%d\n", int(pg.bitsPerPixel));
  PMLOG(kLogArgs, "In: lChannelSeq=%d\n", int(pg.channelSeq));
  PMLOG(kLogArgs, "In: lWidth=%d\n", int(pg.width));
  PMLOG(kLogArgs, "In: lHeight=%d\n", int(pg.height));
  PMLOG(kLogArgs, "In: lBytesPerLine=%d\n", int(pg.bytesPerLine));
  PMLOG(kLogArgs, "In: lXResolution=%d\n", int(pg.xResolution));
  PMLOG(kLogArgs, "In: lYResolution=%d\n", int(pg.yResolution));
  PMLOG(kLogArgs, "In: lHasColorCorrection=%d\n", int(pg.hasColorCorrection));
  PMLOG(kLogArgs, "In: lMode=%d\n", int(set.mode));
  PMLOG(kLogArgs, "In: lDoRemoveAll=%d\n", int(set.doRemoveAll));
  PMLOG(kLogArgs, "In: lPadWithBG=%d\n", int(set.padWithBG));
  PMLOG(kLogArgs, "In: lDisableHatchRemoval=%d\n", int(set.disableHatchRemoval));
  PMLOG(kLogArgs, "In: lPerformanceMode=%d\n", int(set.performanceMode));
  PMLOG(kLogArgs, "In: byThreshold=%d\n", int(set.threshold));
  PMLOG(kLogArgs, "In: lRegionSize100In2=%d\n", int(set.regionSize100In2));
  PMLOG(kLogArgs, "In: byForegroundSensitivity=%d\n", int(set.foregroundSensitivity));
  PMLOG(kLogArgs, "In: byBackgroundSensitivity=%d\n", int(set.backgroundSensitivity));
  PMLOG(kLogArgs, "In: byFillR=%d\n", int(set.fillR));
  PMLOG(kLogArgs, "In: byFillG=%d\n", int(set.fillG));
  PMLOG(kLogArgs, "In: byFillB=%d\n", int(set.fillB));
  PMLOG(kLogArgs, "In: pStatus=%p\n", static_cast<void *>(pStatus));

  long message = ERR_SUCCESS, status = SS_SUCCESS;
  uint8_t *allocated = nullptr;
  auto bad = [&](long st, long msg, bool line) {
    if (line) BGP_LOG_BADPARAM();
    status = st;
    message = msg;
  };
  const int64_t minBpl = (int64_t(pg.bitsPerPixel) * pg.width + 7) / 8;
  if (!pStatus) {
    message = ERR_BADVALUE;
  } else if (!pDst || !page || !removal || !pg.src) {
    bad(SS_BADVALUE, ERR_BADVALUE, true);
  } else if (pg.bitsPerPixel != 8 && pg.bitsPerPixel != 24 && pg.bitsPerPixel != 32) {
    bad(SS_BADMODE, ERR_NOTSUPPORT, true);
  } else if (pg.height < 1 || pg.width < 1 || pg.bytesPerLine < minBpl || pg.width > INT32_MAX ||
             pg.height > INT32_MAX || pg.bytesPerLine > INT32_MAX) {
    bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
  } else {
    const long xRes = pg.xResolution > 0 ? pg.xResolution : kDefaultResolution;
    const long yRes = pg.yResolution > 0 ? pg.yResolution : kDefaultResolution;
    // The region size matters only outside mode 0, so mode 0 with a size of 10 passes while mode 1
    // needs at least 50. The range of doRemoveAll is enforced in both.
    if ((set.mode != 0 && set.regionSize100In2 < 50) || uint64_t(set.doRemoveAll) > 2 ||
        set.backgroundSensitivity > 20 || set.foregroundSensitivity > 20) {
      bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
    } else {
      // The result page: the caller's buffer, or one of ours (sized in 64 bits).
      const uint64_t bytes = uint64_t(pg.height) * uint64_t(pg.bytesPerLine);
      // Allocation comes before the last three checks, so these can still fail with a fresh buffer
      // in hand.
      if (!*pDst) {
        // Kept apart from *pDst so that the exit can tell this buffer from one the caller
        // supplied.
        allocated = static_cast<uint8_t *>(bgpAllocateRetryExt(nullptr, bytes));
        if (!allocated) {
          PMLOG(BGP_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%llu\n", (unsigned long long)bytes);
          bad(SS_LOWMEMORY, ERR_LOWMEMORY, false);
        } else {
          *pDst = allocated;
        }
      }
      // Stops the chain after a failed allocation, so the low-memory codes are not overwritten.
      if (message != ERR_SUCCESS) {
        // reported above
      } else if (uint64_t(pg.channelSeq) > 5) {
        bad(SS_BADMODE, ERR_NOTSUPPORT, false);
      } else if (set.performanceMode != 0 && set.performanceMode != 1 && set.performanceMode != 2) {
        bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
      } else if (set.mode != 0 && set.mode != 1) {
        bad(SS_ILLEGALDATA, ERR_BADVALUE, true);
      } else {
        BGPSettings settings;
        std::memset(&settings, 0, sizeof(settings));
        settings.lFillR = set.fillR;
        settings.lFillG = set.fillG;
        settings.lFillB = set.fillB;
        settings.byForegroundSensitivity = set.foregroundSensitivity;
        settings.byBackgroundSensitivity = set.backgroundSensitivity;
        settings.lRegionSize100In2 = int32_t(set.regionSize100In2 > INT32_MAX ? INT32_MAX : set.regionSize100In2);
        settings.lPerformanceMode = int32_t(set.performanceMode);
        settings.byThreshold = set.threshold;
        settings.lDisableHatchRemoval = set.disableHatchRemoval != 0 ? 1 : 0;
        settings.lHasColorCorrection = pg.hasColorCorrection != 0 ? 1 : 0;
        // In mode 0 the three fields set here keep the zeros from the memset.
        if (set.mode == 1) {
          settings.lMode = 1;
          settings.lDoRemoveAll = int32_t(set.doRemoveAll);
          // Padding is passed on only along with a removal: padWithBG 1 with doRemoveAll 0 gives
          // 0.
          settings.lPadWithBG = (set.doRemoveAll != 0 && set.padWithBG != 0) ? 1 : 0;
        }
        const auto clampRes = [](long r) { return int32_t(r > INT32_MAX ? INT32_MAX : r); };
        const int32_t rc =
            PMBGPBackgroundProcessing(&settings, BGPSnapPage{.bitsPerSample = 8,
                                                             .samplesPerPixel = int32_t(pg.bitsPerPixel / 8),
                                                             .channelSeq = uint32_t(pg.channelSeq),
                                                             .src = pg.src,
                                                             .dst = *pDst,
                                                             .width = int32_t(pg.width),
                                                             .height = int32_t(pg.height),
                                                             .srcBpl = int32_t(pg.bytesPerLine),
                                                             .dstBpl = int32_t(pg.bytesPerLine),
                                                             .xRes = clampRes(xRes),
                                                             .yRes = clampRes(yRes)});
        message = bgpTranslateResult(rc, &status);
      }
    }
  }
  // A caller's own buffer is never freed. Resetting *pDst after the release leaves no dangling
  // pointer, and a repeated call will allocate again.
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
