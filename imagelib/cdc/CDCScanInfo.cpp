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
  uint8_t *&topNext, *&topIRNext, *&ex, *&exIR, *&exNext, *&exIRNext;
  int &topNextLines, &exLines, &exNextLines;
  int &topStride, &topIRStride, &exNextStride, &exIRNextStride;
};

KeptLines SideLines(CDCInputInfo *p, int s) {
  if (s)
    return {p->pTopImageBNext, p->pTopIRImageBNext, p->pTopExImageB, p->pTopExIRImageB, p->pTopExImageBNext,
            p->pTopExIRImageBNext, p->nTopImageNextLines[1], p->nTopExImageLines[1], p->nTopExImageNextLines[1],
            p->nTopImageNextStride[1], p->nTopIRImageNextStride[1], p->nTopExImageNextStride[1],
            p->nTopExIRImageNextStride[1]};
  return {p->pTopImageANext, p->pTopIRImageANext, p->pTopExImageA, p->pTopExIRImageA, p->pTopExImageANext,
          p->pTopExIRImageANext, p->nTopImageNextLines[0], p->nTopExImageLines[0], p->nTopExImageNextLines[0],
          p->nTopImageNextStride[0], p->nTopIRImageNextStride[0], p->nTopExImageNextStride[0],
          p->nTopExIRImageNextStride[0]};
}

void CopyRows(uint8_t *dst, const uint8_t *top, int m, const uint8_t *next, int n, int step) {
  const int64_t total = int64_t(m) + n;
#pragma omp parallel for schedule(static) num_threads(pmTeam(total * step))
  for (int64_t r = 0; r < total; r++) {
    const uint8_t *src = r < m ? top + r * int64_t(step) : next + (r - m) * int64_t(step);
    memcpy(dst + r * int64_t(step), src, size_t(step));
  }
}

// Releases under the names the log shows for the front side's fields.
void Release(uint8_t *&p, const char *name) {
  if (!p) return;
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pIn->%s=%p", name, (void *)p);
  FreeMemoryInternal(p);
  p = nullptr;
}

// Lines kept at another stride than the strip's are copied to the strip's:
// each row's bytes kept, the rest zero. A stride of 0 was not recorded.
bool Restride(uint8_t *&buf, int lines, int &from, int to) {
  const int was = from;
  from = 0;
  if (!buf || lines < 1 || was <= 0 || was == to || to <= 0) return true;
  const uint64_t size = uint64_t(lines) * uint64_t(to);
  uint8_t *out = cdcFits32(size) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!out) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return false;
  }
  const int n = was < to ? was : to;
  for (int r = 0; r < lines; r++) {
    memcpy(out + int64_t(r) * to, buf + int64_t(r) * was, size_t(n));
    memset(out + int64_t(r) * to + n, 0, size_t(to - n));
  }
  FreeMemoryInternal(buf);
  buf = out;
  return true;
}

int JoinKeptLines(CDCInputInfo *pIn, int s, int hasIR, int widthStep, int irWidthStep) {
  KeptLines k = SideLines(pIn, s);
  if (!Restride(k.exNext, k.exNextLines, k.exNextStride, widthStep) ||
      !Restride(k.exIRNext, k.exNextLines, k.exIRNextStride, irWidthStep) ||
      !Restride(k.topNext, k.topNextLines, k.topStride, widthStep) ||
      !Restride(k.topIRNext, k.topNextLines, k.topIRStride, irWidthStep))
    return CDC_ERR_MEMORY;
  const char *ex = s ? "pTopExImageB" : "pTopExImageA";
  const char *exIR = s ? "pTopExIRImageB" : "pTopExIRImageA";
  const char *top = s ? "pTopImageBNext" : "pTopImageANext";
  const char *topIR = s ? "pTopIRImageBNext" : "pTopIRImageANext";
  Release(k.ex, ex);
  Release(k.exIR, exIR);
  k.ex = k.exNext;
  k.exIR = k.exIRNext;
  k.exLines = k.exNextLines;
  k.exNext = nullptr;
  k.exIRNext = nullptr;
  k.exNextLines = 0;

  const int n = k.topNextLines, m = k.exLines;
  if (n < 1 || !k.topNext) {
    Release(k.topNext, top);
    Release(k.topIRNext, topIR);
    k.topNextLines = 0;
    return CDC_OK;
  }
  pIn->nTopKeptLines = n;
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
  const uint64_t size = uint64_t(widthStep > 0 ? widthStep : 0) * uint64_t(int64_t(m) + n);
  uint8_t *joined = cdcFits32(size) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
  if (!joined) {
    CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
    return CDC_ERR_MEMORY;
  }
  uint8_t *joinedIR = nullptr;
  if (hasIR) {
    const uint64_t irSize = uint64_t(irWidthStep > 0 ? irWidthStep : 0) * uint64_t(int64_t(m) + n);
    joinedIR = cdcFits32(irSize) ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(irSize))) : nullptr;
    if (!joinedIR) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(irSize));
      CDC_FREE(joined);
      return CDC_ERR_MEMORY;
    }
  }
  CopyRows(joined, k.ex, m, k.topNext, n, widthStep);
  // A missing infrared part reads as black rather than as another buffer.
  if (joinedIR) {
    if (k.exIR && k.topIRNext) {
      CopyRows(joinedIR, k.exIR, m, k.topIRNext, n, irWidthStep);
    } else {
      memset(joinedIR, 0, size_t(int64_t(irWidthStep) * (int64_t(m) + n)));
    }
  }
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

}  // namespace

extern "C" int cdcSetScanInfo(
    int IsRearSide, int AdaptiveMode, int nDoUseIREdgeOnly, int DoCrop, int nDoCropWithinImage, int DoDeskew,
    int DoSwitchBackground, int DoKeepShadow, int IsPageMode, int HasIRImage, int DoUseBackgroundLum,
    int DoUseBackgroundChr, int doGetBackgroundRegionEdge, int doDetectDocCutCorners, int IsNoOutput,
    int DoCropReferFront, int DoDeskewReferFront, int DisableDetectBadPixels, int DoFillBadPixels,
    int DoFillCalibrationLine, int DoErodeDarkBorder, const int *pErodeDarkBorderParam, CDCBackgroundInfo *pBg,
    CDCInputInfo *pIn, CDCInfo *pInfo, int Width, int WidthStep, int XResolution, int YResolution, int IRWidthStep,
    double SzEOPGap, double ExtraCropT, double ExtraCropB, double ExtraCropL, double ExtraCropR,
    double dExtraCropCompensationDocMax, double dExtraCropCompensation, double ShadowT, double ShadowB,
    double ShadowL, double ShadowR, double EdgeFillT, double EdgeFillB, double EdgeFillL, double EdgeFillR,
    int DetectDocType, double DetectDocLong, double DetectDocShort, double DetectDocBorderL,
    double DetectDocBorderS) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  const struct {
    const char *name;
    int v;
  } ints[] = {{"IsRearSide", IsRearSide},
              {"AdaptiveMode", AdaptiveMode},
              {"nDoUseIREdgeOnly", nDoUseIREdgeOnly},
              {"DoCrop", DoCrop},
              {"nDoCropWithinImage", nDoCropWithinImage},
              {"DoDeskew", DoDeskew},
              {"DoSwitchBackground", DoSwitchBackground},
              {"DoKeepShadow", DoKeepShadow},
              {"IsPageMode", IsPageMode},
              {"DoUseBackgroundLum", DoUseBackgroundLum},
              {"DoUseBackgroundChr", DoUseBackgroundChr},
              {"doGetBackgroundRegionEdge", doGetBackgroundRegionEdge},
              {"doDetectDocCutCorners", doDetectDocCutCorners},
              {"IsNoOutput", IsNoOutput},
              {"DoCropReferFront", DoCropReferFront},
              {"DoDeskewReferFront", DoDeskewReferFront},
              {"DisableDetectBadPixels", DisableDetectBadPixels},
              {"DoFillBadPixels", DoFillBadPixels},
              {"DoFillCalibrationLine", DoFillCalibrationLine},
              {"DoErodeDarkBorder", DoErodeDarkBorder},
              {"Width", Width},
              {"WidthStep", WidthStep},
              {"XResolution", XResolution},
              {"YResolution", YResolution}};
  for (const auto &i : ints) CDCLOG(CDC_LOG_DETAIL, "In: %s=%d", i.name, i.v);
  const struct {
    const char *name;
    double v;
  } reals[] = {{"SzEOPGap", SzEOPGap},
               {"ExtraCropT", ExtraCropT},
               {"ExtraCropB", ExtraCropB},
               {"ExtraCropL", ExtraCropL},
               {"ExtraCropR", ExtraCropR},
               {"dExtraCropCompensationDocMax", dExtraCropCompensationDocMax},
               {"dExtraCropCompensation", dExtraCropCompensation},
               {"ShadowT", ShadowT},
               {"ShadowB", ShadowB},
               {"ShadowL", ShadowL},
               {"ShadowR", ShadowR},
               {"EdgeFillT", EdgeFillT},
               {"EdgeFillB", EdgeFillB},
               {"EdgeFillL", EdgeFillL},
               {"EdgeFillR", EdgeFillR}};
  for (const auto &r : reals) CDCLOG(CDC_LOG_DETAIL, "In: %s=%f", r.name, r.v);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocType=%d", DetectDocType);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocLong=%f", DetectDocLong);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocShort=%f", DetectDocShort);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocBorderL=%f", DetectDocBorderL);
  CDCLOG(CDC_LOG_DETAIL, "In: DetectDocBorderS=%f", DetectDocBorderS);
  if (!pBg || !pIn || !pInfo) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_PARAM);
    return CDC_ERR_PARAM;
  }
  const int s = IsRearSide ? 1 : 0;
  auto fail = [&](int code) {
    pInfo->nRestartPage[s] = 1;
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", code);
    return code;
  };

  cdcDeleteInputInfo(pIn);
  cdcDeleteCDCInfo(pInfo);

  pBg->nDoUseBackgroundLum = DoUseBackgroundLum;
  pBg->nDoUseBackgroundChr = DoUseBackgroundChr;
  pBg->doGetBackgroundRegionEdge = 0;
  if (pBg->nDoGetBackground[s] && DoUseBackgroundLum) pBg->doGetBackgroundRegionEdge = doGetBackgroundRegionEdge;

  int *&comp = s ? pBg->pBgPixelCompB : pBg->pBgPixelCompA;
  if (!comp) {
    const uint64_t size = uint64_t(Width > 0 ? Width : 0) * sizeof(int);
    comp = cdcFits32(size) ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(size))) : nullptr;
    if (!comp) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(size));
      return fail(CDC_ERR_MEMORY);
    }
    memset(comp, 0, size_t(size));
  }

  if (pBg->IsLinePair[s] == 0 && pBg->nDoGetBackground[s]) {
    const int t = pBg->backgroundLumDiff[s] + 11;
    const int v = pBg->backgroundVal[s];
    if (std::abs(v - pBg->backgroundValL[s]) > t || std::abs(v - pBg->backgroundValR[s]) > t)
      pBg->nDoUseBackgroundLum = 0;
  }

  pIn->nIsPageMode = IsPageMode;
  pIn->nIsRearSide = IsRearSide;
  pIn->dSzEOPGap = IsPageMode ? 0.0 : (SzEOPGap > 0.08 ? SzEOPGap : 0.08);

  pInfo->AdaptiveMode = AdaptiveMode ? 1 : 0;
  pInfo->nDoUseIREdgeOnly = nDoUseIREdgeOnly ? 1 : 0;
  pInfo->DoCrop = DoCrop;
  pInfo->nDoCropWithinImage = DoDeskew ? 0 : nDoCropWithinImage;
  pInfo->DoDeskew = DoDeskew;
  if (HasIRImage) {
    pInfo->nSwitchBackground = DoSwitchBackground != 0;
  } else {
    const bool darkBackground =
        pBg->nDoUseBackgroundLum && pBg->nDoGetBackground[s] && pBg->backgroundVal[s] < 65;
    pInfo->nSwitchBackground = darkBackground ? DoSwitchBackground : 0;
  }
  pInfo->DoSwitchBackground = DoSwitchBackground;
  pInfo->DoKeepShadow = DoKeepShadow;
  pInfo->IsNoOutput = IsNoOutput;
  pInfo->DoCropReferFront = DoCropReferFront;
  pInfo->DoDeskewReferFront = DoDeskewReferFront;
  pInfo->DisableDetectBadPixels = DisableDetectBadPixels;
  pInfo->DoFillBadPixels = DisableDetectBadPixels == 1 ? 0 : DoFillBadPixels;
  pInfo->DoFillCalibrationLine = DoFillCalibrationLine;
  pInfo->DoErodeDarkBorder = DoErodeDarkBorder;
  for (int i = 0; i < 4; i++) pInfo->nErodeDarkBorderParam[i] = pErodeDarkBorderParam ? pErodeDarkBorderParam[i] : 0;
  pInfo->dExtraCropT = ExtraCropT;
  pInfo->dExtraCropL = ExtraCropL;
  pInfo->dExtraCropR = ExtraCropR;
  pInfo->dExtraCropB = ExtraCropB;
  pInfo->dExtraCropCompensationDocMax = dExtraCropCompensationDocMax;
  if (dExtraCropCompensation > -0.5 && dExtraCropCompensation < 0.5) {
    pInfo->dExtraCropCompensation = dExtraCropCompensation;
  } else {
    CDCLOG(CDC_LOG_ERROR,
           "Warning!! - ABS(pInfo->dExtraCropCompensation) > CDCExtraCroppingSize, set maximum default value. "
           "abs()=%f",
           0.5);
    pInfo->dExtraCropCompensation = dExtraCropCompensation >= 0 ? 0.5 : -0.5;
  }
  pInfo->dShadowT = ShadowT;
  pInfo->dShadowL = ShadowL;
  pInfo->dShadowR = ShadowR;
  pInfo->dShadowB = ShadowB;
  pInfo->dEdgeFillT = EdgeFillT;
  pInfo->dEdgeFillL = EdgeFillL;
  pInfo->dEdgeFillR = EdgeFillR;
  pInfo->dEdgeFillB = EdgeFillB;
  pInfo->DetectDocType = DetectDocType;
  pInfo->DetectDocLong = DetectDocLong;
  pInfo->DetectDocShort = DetectDocShort;
  pInfo->DetectDocBorderL = DetectDocBorderL;
  pInfo->DetectDocBorderS = DetectDocBorderS;
  pInfo->doDetectDocCutCorners = doDetectDocCutCorners;
  pIn->nTopKeptLines = 0;
  pIn->nXResolution = XResolution;
  pIn->nYResolution = YResolution;

  pIn->nIsFirstStrip = pIn->nNewPage[s];
  pIn->nNewPage[s] = 0;
  if (pIn->nIsFirstStrip) {
    pIn->nHasIRImage[s] = HasIRImage;
  } else if (pIn->nHasIRImage[s] != HasIRImage) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return fail(CDC_ERR_PARAM);
  }

  pInfo->nRestartPage[s] = 0;
  pInfo->dExtraMargin[s] = 0;

  const int r = JoinKeptLines(pIn, s, HasIRImage, WidthStep, IRWidthStep);
  if (r != CDC_OK) return fail(r);
  pIn->nTopExImageStride[s] = WidthStep;
  pIn->nTopExIRImageStride[s] = IRWidthStep;
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}
