// Scan information of a feed: the switches, margins and resolutions of the
// strip go into the records, and the lines kept from earlier strips of the
// side become the strip's extended top lines.
#include <cstdlib>
#include <cstring>

#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"
#include "core/PMTeam.h"

namespace {

// The side's fields of the kept-line protocol.
struct KeptLines {
  // The members are references into CDCInputInfo, so assigning through this struct changes the
  // record itself and nothing has to be written back.
  uint8_t *&topNext, *&topIRNext;             // lines kept for the next strip's top, and their infrared
  uint8_t *&ex, *&exIR;                       // the strip's extended top lines, and their infrared
  uint8_t *&exNext, *&exIRNext;               // extended lines kept for the next strip, and their infrared
  // One count serves both the image buffer and its infrared partner, so the two must hold the same
  // number of lines.
  int &topNextLines, &exLines, &exNextLines;  // lines of each
  int &topStride, &topIRStride, &exNextStride, &exIRNextStride;  // bytes a line of each
};

// Binds the rear side's fields for a nonzero s and the front side's for 0, which lets the joining
// code be written once. The result must not outlive p.
KeptLines SideLines(CDCInputInfo *p, int s) {
  if (s)
    return {.topNext = p->pTopImageBNext,
            .topIRNext = p->pTopIRImageBNext,
            .ex = p->pTopExImageB,
            .exIR = p->pTopExIRImageB,
            .exNext = p->pTopExImageBNext,
            .exIRNext = p->pTopExIRImageBNext,
            .topNextLines = p->nTopImageNextLines[1],
            .exLines = p->nTopExImageLines[1],
            .exNextLines = p->nTopExImageNextLines[1],
            .topStride = p->nTopImageNextStride[1],
            .topIRStride = p->nTopIRImageNextStride[1],
            .exNextStride = p->nTopExImageNextStride[1],
            .exIRNextStride = p->nTopExIRImageNextStride[1]};
  return {.topNext = p->pTopImageANext,
          .topIRNext = p->pTopIRImageANext,
          .ex = p->pTopExImageA,
          .exIR = p->pTopExIRImageA,
          .exNext = p->pTopExImageANext,
          .exIRNext = p->pTopExIRImageANext,
          .topNextLines = p->nTopImageNextLines[0],
          .exLines = p->nTopExImageLines[0],
          .exNextLines = p->nTopExImageNextLines[0],
          .topStride = p->nTopImageNextStride[0],
          .topIRStride = p->nTopIRImageNextStride[0],
          .exNextStride = p->nTopExImageNextStride[0],
          .exIRNextStride = p->nTopExIRImageNextStride[0]};
}

// Writes m rows of top followed by n rows of next. Both sources and dst must already share the
// stride step. Every row has its own place in dst, so the rows can be copied in parallel, and the
// offsets are 64-bit so that large strips do not overflow an int.
void JoinRows(uint8_t *dst, const uint8_t *top, int m, const uint8_t *next, int n, int step) {
  const int64_t total = int64_t(m) + n;
#pragma omp parallel for schedule(static) num_threads(pmTeam(total * step))
  for (int64_t r = 0; r < total; r++) {
    const uint8_t *src = r < m ? top + r * int64_t(step) : next + (r - m) * int64_t(step);
    memcpy(dst + r * int64_t(step), src, size_t(step));
  }
}

// Releases under the names the log shows for the front side's fields.
void Release(uint8_t *&p, const char *name) {
  // A null field is passed over without a log line. Because p is a reference, the field is null
  // afterwards and a second call does nothing.
  if (!p) return;
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pIn->%s=%p", name, (void *)p);
  FreeMemoryInternal(p);
  p = nullptr;
}

// Lines kept at another stride than the strip's are copied to the strip's:
// each row's bytes kept, the rest zero. A stride of 0 was not recorded.
bool Restride(uint8_t *&buf, int lines, int &from, int to) {
  // The recorded stride is used up here, even when no copy is needed: from is 0 afterwards, which
  // a later call reads as not recorded.
  const int was = from;
  from = 0;
  if (!buf || lines < 1 || was <= 0 || was == to || to <= 0) return true;
  const uint64_t size = uint64_t(lines) * uint64_t(to);
  // The size is worked out in 64 bits and tested before it is narrowed to the allocator's 32 bits.
  // On failure buf still holds the old lines.
  uint8_t *out = cdcFits32(size) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!out) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return false;
  }
  // The shorter stride limits the copy. Going from 100 to 104 bytes copies 100 and clears 4; going
  // from 104 to 100 copies 100, drops 4 and clears none.
  const int n = was < to ? was : to;
  for (int r = 0; r < lines; r++) {
    memcpy(out + int64_t(r) * to, buf + int64_t(r) * was, size_t(n));
    memset(out + int64_t(r) * to + n, 0, size_t(to - n));
  }
  FreeMemoryInternal(buf);
  buf = out;
  return true;
}

// Moves the lines kept by earlier strips into the current strip's extended top: first the kept
// extended lines, then the kept top lines below them. Buffers change owner where possible and are
// copied when both parts exist or a stride differs. On success the side's "next" fields are empty,
// ready for new lines.
int JoinKeptLines(CDCInputInfo *pIn, int s, int hasIR, int widthStep, int irWidthStep) {
  KeptLines k = SideLines(pIn, s);
  // Strides are matched before anything is moved, since the later joining uses a single stride for
  // both parts. The first failure stops the chain.
  if (!Restride(k.exNext, k.exNextLines, k.exNextStride, widthStep) ||
      !Restride(k.exIRNext, k.exNextLines, k.exIRNextStride, irWidthStep) ||
      !Restride(k.topNext, k.topNextLines, k.topStride, widthStep) ||
      !Restride(k.topIRNext, k.topNextLines, k.topIRStride, irWidthStep))
    return CDC_ERR_MEMORY;
  const char *ex = s ? "pTopExImageB" : "pTopExImageA";
  const char *exIR = s ? "pTopExIRImageB" : "pTopExIRImageA";
  const char *top = s ? "pTopImageBNext" : "pTopImageANext";
  const char *topIR = s ? "pTopIRImageBNext" : "pTopIRImageANext";
  // The previous strip's extended lines are freed before their fields are overwritten; otherwise
  // the buffers would be lost.
  Release(k.ex, ex);
  Release(k.exIR, exIR);
  k.ex = k.exNext;
  k.exIR = k.exIRNext;
  k.exLines = k.exNextLines;
  // Ownership has passed to ex and exIR. Leaving the old pointers set would have two fields
  // releasing the same buffer.
  k.exNext = nullptr;
  k.exIRNext = nullptr;
  k.exNextLines = 0;

  const int n = k.topNextLines, m = k.exLines;
  // With no new top lines, the extended lines moved above stand as they are, and nTopKeptLines
  // keeps the 0 set by the caller.
  if (n < 1 || !k.topNext) {
    Release(k.topNext, top);
    Release(k.topIRNext, topIR);
    k.topNextLines = 0;
    return CDC_OK;
  }
  // Counts just the newly kept lines, without the m extended lines that come before them.
  pIn->nTopKeptLines = n;
  // With nothing to put in front, the kept top lines become the extended lines by handing over the
  // pointers, without a copy.
  if (m < 1 || !k.ex) {
    Release(k.ex, ex);
    Release(k.exIR, exIR);
    k.ex = k.topNext;
    k.exIR = k.topIRNext;
    k.topNext = nullptr;
    k.topIRNext = nullptr;
    k.exLines = n;
    k.topNextLines = 0;
    return CDC_OK;
  }
  // Room for m + n lines: 40 extended and 24 kept lines at 5000 bytes make 64 * 5000 = 320000. The
  // sum is 64-bit so that it cannot overflow, and a negative stride counts as 0.
  const uint64_t size = uint64_t(widthStep > 0 ? widthStep : 0) * uint64_t(int64_t(m) + n);
  uint8_t *joined = cdcFits32(size) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!joined) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return CDC_ERR_MEMORY;
  }
  // Stays null without infrared, and the side's exIR then becomes null too.
  uint8_t *joinedIR = nullptr;
  if (hasIR) {
    const uint64_t irSize = uint64_t(irWidthStep > 0 ? irWidthStep : 0) * uint64_t(int64_t(m) + n);
    joinedIR = cdcFits32(irSize) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(irSize))) : nullptr;
    if (!joinedIR) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(irSize));
      // No field owns joined yet, so it has to be freed here. The kept lines remain with their
      // fields.
      CDC_FREE(joined);
      return CDC_ERR_MEMORY;
    }
  }
  JoinRows(joined, k.ex, m, k.topNext, n, widthStep);
  // A missing infrared part reads as black rather than as another buffer.
  if (joinedIR) {
    // Both parts must exist for a copy. If either one is missing the whole joined infrared buffer
    // is zeroed, including the rows of the part that is there.
    if (k.exIR && k.topIRNext) {
      JoinRows(joinedIR, k.exIR, m, k.topIRNext, n, irWidthStep);
    } else {
      memset(joinedIR, 0, size_t(int64_t(irWidthStep) * (int64_t(m) + n)));
    }
  }
  // The sources can go now that their rows are copied. This must come before the assignments
  // below, which would overwrite the pointers in ex and exIR.
  Release(k.ex, ex);
  Release(k.exIR, exIR);
  Release(k.topNext, top);
  Release(k.topIRNext, topIR);
  k.ex = joined;
  k.exIR = joinedIR;
  k.exLines = m + n;
  k.topNextLines = 0;
  return CDC_OK;
}

// The settings as the log shows them.
void LogSettings(const CdcScanSettings &S) {
  const struct {
    const char *name;
    int v;
  } ints[] = {{"IsRearSide", S.IsRearSide},
              {"AdaptiveMode", S.AdaptiveMode},
              {"nDoUseIREdgeOnly", S.nDoUseIREdgeOnly},
              {"DoCrop", S.DoCrop},
              {"nDoCropWithinImage", S.nDoCropWithinImage},
              {"DoDeskew", S.DoDeskew},
              {"DoSwitchBackground", S.DoSwitchBackground},
              {"DoKeepShadow", S.DoKeepShadow},
              {"IsPageMode", S.IsPageMode},
              {"DoUseBackgroundLum", S.DoUseBackgroundLum},
              {"DoUseBackgroundChr", S.DoUseBackgroundChr},
              {"doGetBackgroundRegionEdge", S.doGetBackgroundRegionEdge},
              {"doDetectDocCutCorners", S.doDetectDocCutCorners},
              {"IsNoOutput", S.IsNoOutput},
              {"DoCropReferFront", S.DoCropReferFront},
              {"DoDeskewReferFront", S.DoDeskewReferFront},
              {"DisableDetectBadPixels", S.DisableDetectBadPixels},
              {"DoFillBadPixels", S.DoFillBadPixels},
              {"DoFillCalibrationLine", S.DoFillCalibrationLine},
              {"DoErodeDarkBorder", S.DoErodeDarkBorder},
              {"Width", S.Width},
              {"WidthStep", S.WidthStep},
              {"XResolution", S.XResolution},
              {"YResolution", S.YResolution}};
  // The tables are split by type because %d and %f need matching arguments; a new setting belongs
  // in the table of its own type.
  for (const auto &i : ints) CDCLOG(CDC_LOG_DETAIL, "In: %s=%d", i.name, i.v);
  const struct {
    const char *name;
    double v;
  } reals[] = {{"SzEOPGap", S.SzEOPGap},
               {"ExtraCropT", S.ExtraCropT},
               {"ExtraCropB", S.ExtraCropB},
               {"ExtraCropL", S.ExtraCropL},
               {"ExtraCropR", S.ExtraCropR},
               {"dExtraCropCompensationDocMax", S.dExtraCropCompensationDocMax},
               {"dExtraCropCompensation", S.dExtraCropCompensation},
               {"ShadowT", S.ShadowT},
               {"ShadowB", S.ShadowB},
               {"ShadowL", S.ShadowL},
               {"ShadowR", S.ShadowR},
               {"EdgeFillT", S.EdgeFillT},
               {"EdgeFillB", S.EdgeFillB},
               {"EdgeFillL", S.EdgeFillL},
               {"EdgeFillR", S.EdgeFillR}};
  for (const auto &r : reals) CDCLOG(CDC_LOG_DETAIL, "In: %s=%f", r.name, r.v);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocType=%d", S.DetectDocType);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocLong=%f", S.DetectDocLong);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocShort=%f", S.DetectDocShort);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocBorderL=%f", S.DetectDocBorderL);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocBorderS=%f", S.DetectDocBorderS);
}

// The side's row of background compensation, one entry a pixel, made once.
bool EnsureCompensationRow(const CdcScanSettings &S, CDCBackgroundInfo *pBg, int s) {
  // comp refers to the side's field, so the allocation is stored in pBg and found again by the
  // next call. A new row starts at zero; an existing one is left untouched.
  int *&comp = s ? pBg->pBgPixelCompB : pBg->pBgPixelCompA;
  if (comp) return true;
  const uint64_t size = uint64_t(S.Width > 0 ? S.Width : 0) * sizeof(int);
  comp = cdcFits32(size) ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!comp) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return false;
  }
  memset(comp, 0, size_t(size));
  return true;
}

// A background measured without line pairs whose sides stray from its middle
// by more than its own spread (and a margin) is not used for luminance.
constexpr int kBackgroundSideMargin = 11;  // gray levels

// Clears nDoUseBackgroundLum for this call, so it must run after that switch is copied from the
// settings and before SwitchBackground reads it.
void DropUnevenBackground(CDCBackgroundInfo *pBg, int s) {
  if (pBg->IsLinePair[s] != 0 || !pBg->nDoGetBackground[s]) return;
  // With a middle level of 100 and a spread of 4 the limit is 15: a side at 115 is still accepted,
  // one at 116 drops the background.
  const int t = pBg->backgroundLumDiff[s] + kBackgroundSideMargin;
  const int v = pBg->backgroundVal[s];
  if (std::abs(v - pBg->backgroundValL[s]) > t || std::abs(v - pBg->backgroundValR[s]) > t)
    pBg->nDoUseBackgroundLum = 0;
}

// Below this gray level a measured background is dark enough to switch.
constexpr int kDarkBackgroundLevel = 65;

// The background switch: with infrared as asked, else only over a dark background.
int SwitchBackground(const CdcScanSettings &S, const CDCBackgroundInfo *pBg, int s) {
  // With infrared any nonzero request becomes 1, whatever the background. The path without
  // infrared passes the requested value on unchanged.
  if (S.HasIRImage) return S.DoSwitchBackground != 0;
  // A level counts as dark only if this side's background was obtained and its luminance is in
  // use. 64 is dark, 65 is not.
  const bool darkBackground =
      pBg->nDoUseBackgroundLum && pBg->nDoGetBackground[s] && pBg->backgroundVal[s] < kDarkBackgroundLevel;
  return darkBackground ? S.DoSwitchBackground : 0;
}

// The extra crop's compensation is held within half an inch either way.
constexpr double kMaxCropCompensationInches = 0.5;

double CropCompensation(double asked) {
  // The bounds are exclusive, so exactly 0.5 also logs the warning, though its value does not
  // change. 0.7 becomes 0.5 and -0.7 becomes -0.5.
  if (asked > -kMaxCropCompensationInches && asked < kMaxCropCompensationInches) return asked;
  CDCLOG(CDC_LOG_ERROR,
         "Warning!! - ABS(pInfo->dExtraCropCompensation) > CDCExtraCroppingSize, set maximum default value. "
         "abs()=%f",
         kMaxCropCompensationInches);
  return asked >= 0 ? kMaxCropCompensationInches : -kMaxCropCompensationInches;
}

// The switches and margins of the crop, the deskew and the clean-ups.
void SetProcessing(const CdcScanSettings &S, const CDCBackgroundInfo *pBg, int s, CDCInfo *pInfo) {
  pInfo->AdaptiveMode = S.AdaptiveMode ? 1 : 0;
  pInfo->nDoUseIREdgeOnly = S.nDoUseIREdgeOnly ? 1 : 0;
  pInfo->DoCrop = S.DoCrop;
  // Deskew takes precedence: cropping within the image is switched off whenever it is on.
  pInfo->nDoCropWithinImage = S.DoDeskew ? 0 : S.nDoCropWithinImage;
  pInfo->DoDeskew = S.DoDeskew;
  // The decided switch is stored beside the raw request on the next line, and the two can differ,
  // as over a bright background without infrared.
  pInfo->nSwitchBackground = SwitchBackground(S, pBg, s);
  pInfo->DoSwitchBackground = S.DoSwitchBackground;
  pInfo->DoKeepShadow = S.DoKeepShadow;
  pInfo->IsNoOutput = S.IsNoOutput;
  pInfo->DoCropReferFront = S.DoCropReferFront;
  pInfo->DoDeskewReferFront = S.DoDeskewReferFront;
  pInfo->DisableDetectBadPixels = S.DisableDetectBadPixels;
  // Filling is cancelled when detection is disabled with exactly 1; another nonzero value leaves
  // the request in force.
  pInfo->DoFillBadPixels = S.DisableDetectBadPixels == 1 ? 0 : S.DoFillBadPixels;
  pInfo->DoFillCalibrationLine = S.DoFillCalibrationLine;
  pInfo->DoErodeDarkBorder = S.DoErodeDarkBorder;
  // The parameter array is optional and reads as four zeros when absent. If given, it must have at
  // least four entries.
  for (int i = 0; i < 4; i++)
    pInfo->nErodeDarkBorderParam[i] = S.pErodeDarkBorderParam ? S.pErodeDarkBorderParam[i] : 0;
  pInfo->dExtraCropT = S.ExtraCropT;
  pInfo->dExtraCropL = S.ExtraCropL;
  pInfo->dExtraCropR = S.ExtraCropR;
  pInfo->dExtraCropB = S.ExtraCropB;
  pInfo->dExtraCropCompensationDocMax = S.dExtraCropCompensationDocMax;
  pInfo->dExtraCropCompensation = CropCompensation(S.dExtraCropCompensation);
  pInfo->dShadowT = S.ShadowT;
  pInfo->dShadowL = S.ShadowL;
  pInfo->dShadowR = S.ShadowR;
  pInfo->dShadowB = S.ShadowB;
  pInfo->dEdgeFillT = S.EdgeFillT;
  pInfo->dEdgeFillL = S.EdgeFillL;
  pInfo->dEdgeFillR = S.EdgeFillR;
  pInfo->dEdgeFillB = S.EdgeFillB;
  pInfo->DetectDocType = S.DetectDocType;
  pInfo->DetectDocLong = S.DetectDocLong;
  pInfo->DetectDocShort = S.DetectDocShort;
  pInfo->DetectDocBorderL = S.DetectDocBorderL;
  pInfo->DetectDocBorderS = S.DetectDocBorderS;
  pInfo->doDetectDocCutCorners = S.doDetectDocCutCorners;
}

// End-of-page gap of a sheet feed, inches: never below this.
constexpr double kMinEndOfPageGapInches = 0.08;

}  // namespace

// Prepares the three records for one strip of one side. Background switches come first because the
// processing switches depend on them, then the page state, then the kept lines. A failure after
// the pointer checks returns through fail, which marks the side for a page restart.
extern "C" int cdcSetScanInfo(const CdcScanSettings *pSettings, CDCBackgroundInfo *pBg, CDCInputInfo *pIn,
                              CDCInfo *pInfo) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!pSettings) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_PARAM);
    return CDC_ERR_PARAM;
  }
  const CdcScanSettings &S = *pSettings;
  // Logged before the other pointers are checked, so the settings also appear for a call that is
  // then rejected.
  LogSettings(S);
  if (!pBg || !pIn || !pInfo) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_PARAM);
    return CDC_ERR_PARAM;
  }
  const int s = S.IsRearSide ? 1 : 0;
  // Uses pInfo and s, so it can be defined only after the null checks.
  auto fail = [&](int code) {
    pInfo->nRestartPage[s] = 1;
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", code);
    return code;
  };

  // Both calls come before any field is filled in. The code below still reads nNewPage,
  // nHasIRImage and the kept lines from pIn, so it relies on their outlasting this step.
  cdcDeleteInputInfo(pIn);
  cdcDeleteCDCInfo(pInfo);

  pBg->nDoUseBackgroundLum = S.DoUseBackgroundLum;
  pBg->nDoUseBackgroundChr = S.DoUseBackgroundChr;
  pBg->doGetBackgroundRegionEdge = 0;
  // The region edge is passed on only when this side's background was obtained and luminance use
  // was requested; otherwise it stays 0.
  if (pBg->nDoGetBackground[s] && S.DoUseBackgroundLum) pBg->doGetBackgroundRegionEdge = S.doGetBackgroundRegionEdge;
  if (!EnsureCompensationRow(S, pBg, s)) return fail(CDC_ERR_MEMORY);
  DropUnevenBackground(pBg, s);

  pIn->nIsPageMode = S.IsPageMode;
  pIn->nIsRearSide = S.IsRearSide;
  // Page mode has no gap. Otherwise the larger value wins: 0.05 is raised to 0.08 and 0.2 is kept.
  pIn->dSzEOPGap = S.IsPageMode ? 0.0 : (S.SzEOPGap > kMinEndOfPageGapInches ? S.SzEOPGap : kMinEndOfPageGapInches);
  SetProcessing(S, pBg, s, pInfo);
  // Reset before JoinKeptLines, which sets it only when there are new kept lines.
  pIn->nTopKeptLines = 0;
  pIn->nXResolution = S.XResolution;
  pIn->nYResolution = S.YResolution;

  // The new-page mark is read and then cleared, so it makes one strip the first of its page on
  // this side.
  pIn->nIsFirstStrip = pIn->nNewPage[s];
  pIn->nNewPage[s] = 0;
  if (pIn->nIsFirstStrip) {
    // The first strip fixes whether the page has infrared. Later strips must agree, or the call
    // fails and the side is marked for restart.
    pIn->nHasIRImage[s] = S.HasIRImage;
  } else if (pIn->nHasIRImage[s] != S.HasIRImage) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return fail(CDC_ERR_PARAM);
  }

  // Cleared once the strip is accepted; a failed join below sets it again.
  pInfo->nRestartPage[s] = 0;
  pInfo->dExtraMargin[s] = 0;

  const int r = JoinKeptLines(pIn, s, S.HasIRImage, S.WidthStep, S.IRWidthStep);
  if (r != CDC_OK) return fail(r);
  // Recorded after the join has succeeded, when the extended lines are laid out at the strip's own
  // strides.
  pIn->nTopExImageStride[s] = S.WidthStep;
  pIn->nTopExIRImageStride[s] = S.IRWidthStep;
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}
