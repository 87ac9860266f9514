// Library layer of the read phase: the output image of the strip the last
// feed analysed, then the strip's records are dropped.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cdc/CDCBgSwitch.h"
#include "cdc/CDCCorners.h"
#include "cdc/CDCDarkBorder.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCOutput.h"
#include "cdc/CDCRead.h"
#include "core/PMLuma.h"

namespace {

// The engine's records of the strip being read.
struct StripRecords {
  CDCBackgroundInfo *bg;
  CDCInputInfo *in;
  CDCInfo *info;
  CDCDocInfo *doc;
  CDCOutputInfo *out;
};

// The strip's rows, its bottom part kept for the next strip, and the output.
struct StripImages {
  uint8_t *const *src;     // NULL: no rows scanned
  uint8_t *const *srcReq;  // NULL: no bottom part
  uint8_t *dst;
};

// What the read hands back and what it leaves behind.
struct ReadOutcome {
  int result = CDC_OK;
  bool restart = false;       // the side starts its page again
  bool deleteRecords = true;  // the strip's records go
  bool compensate = false;    // the strip's background refines the side's
  long outW = 0, outH = 0;    // output size, pixels and lines
  int docType = 0;            // detected document type code
  int padDoc = 0;             // 1: padded with the document's own colour
  int cutCorners = 0;         // 1: the document has cut corners
  uint8_t pad[3] = {};        // pad colour, red, green, blue
  uint8_t irPad = 255;        // infrared pad level
};

// Cut-corner test: the legs of a corner's triangle, inches, and the weight of
// the triangle's area that must lie outside the document.
constexpr double kCutCornerInches = 0.57;
constexpr double kCutCornerShare = 0.8;

void ReleaseOutputMask(void *out) {
  CDCOutputInfo *pOut = static_cast<CDCOutputInfo *>(out);
  CDC_FREE(pOut->pbyOutMaskROI);
  pOut->nOutMaskROIStep = 0;
  pOut->nOutMaskROIPacked = 0;
}

// Step 1: the formats this read takes, and an output unless none is wanted.
int CheckFormat(const CDCStripRead &in, const CDCInfo *pInfo, const uint8_t *pDst) {
  if (in.depth != 8 || (in.channels != 1 && in.channels != 3 && in.channels != 4) || in.srcChannelSeq < 0 ||
      in.srcChannelSeq > 5 || in.dstChannelSeq < 0 || in.dstChannelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_FORMAT;
  }
  if (!pInfo->IsNoOutput && (in.dstBytesPerLine <= 0 || !pDst)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  return CDC_OK;
}

// Step 2: what the call hands over narrowed to what is usable.
void NormaliseInputs(CDCStripRead *in, StripImages *img) {
  if (in->width < 1 || in->height < 1 || in->srcBytesPerLine < 1 || !img->src) img->src = nullptr, in->height = 0;
  if (in->heightReq < 1 || !img->srcReq) img->srcReq = nullptr, in->heightReq = 0;
  if (in->irSrcBytesPerLine <= 0 || !in->irSrc) in->irSrc = nullptr, in->irSrcReq = nullptr, in->irSrcBytesPerLine = 0;
  if (!in->irDst || in->irDstBytesPerLine < 1) {
    if (in->irDst || in->irDstBytesPerLine > 0)
      CDCLOG(CDC_LOG_STEP, "Warning!! Wrong parameters. Disable ouput IR image.");
    in->irDst = nullptr, in->irDstBytesPerLine = 0;
  }
  if (in->heightReq > in->width / 2) {
    CDCLOG(CDC_LOG_STEP, "Warning!!Set the maximum srcBottomHeight to 0.5*srcWidth.");
    in->heightReq = std::max(0L, in->width / 2);
    if (!in->heightReq) img->srcReq = nullptr;
  }
}

// Step 3: the background's pad colour, as gray on a gray output.
void SetPadColour(const CDCBackgroundInfo *pBg, int dstChannels, uint8_t pad[3]) {
  pad[0] = pBg->PaddedColorR, pad[1] = pBg->PaddedColorG, pad[2] = pBg->PaddedColorB;
  if (dstChannels == 1)
    pad[0] = pad[1] = pad[2] =
        uint8_t(std::clamp(int(std::lround(kLumaBt601Float.Of(pad[0], pad[1], pad[2]))), 0, 255));
}

// Steps 4-7: the strip against what the feed recorded; the previous mask goes
// once the strip's own layout fits. CDC_OK, or the code that refuses the strip.
int CheckStripAgainstFeed(const CDCStripRead &in, const StripRecords &r, int side) {
  if ((in.irSrc != nullptr) != (r.in->nHasIRImage[side] != 0)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  if ((in.channels == 1) != (in.dstChannelSeq == 0)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_FORMAT;
  }
  ReleaseOutputMask(r.out);
  if (r.out->OutWidth < 1 || r.out->OutHeight < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! No output image.");
    return CDC_ERR_NO_OUTPUT;
  }
  return CDC_OK;
}

// A document background of middle gray sets the erosion's background
// threshold (0: none).
int ErosionThreshold(const CDCBackgroundInfo *pBg) {
  if (!pBg->nDocBGColorValid) return 0;
  const int l = kLumaFixed10.Trunc(pBg->byDocBGColorR, pBg->byDocBGColorG, pBg->byDocBGColorB);
  if (l < 97 || l > 160) return 0;
  const int threshold = int(0.65 * l + 0.5);
  CDCLOG(CDC_LOG_STEP, "Set background threshold of cdcErodeDarkBorder, BGThreshold=%d.", threshold);
  return threshold;
}

// Step 14, first half: the dark border eroded from the output, guided by the
// output mask or else by the infrared output.
int ErodeDarkBorder(const StripRecords &r, const CDCStripRead &in, uint8_t *pDst, const ReadOutcome &o) {
  const CDCInfo *pInfo = r.info;
  int params[4] = {1, 1, 1, 1};
  if (pInfo->DoErodeDarkBorder == 2) std::copy(pInfo->nErodeDarkBorderParam, pInfo->nErodeDarkBorderParam + 4, params);
  const int threshold = ErosionThreshold(r.bg);
  const int fillColour[3] = {o.pad[0], o.pad[1], o.pad[2]};
  const bool withMask = r.out->pbyOutMaskROI != nullptr;
  const bool withIR = !withMask && in.irDst != nullptr;
  CDCLOG(CDC_LOG_STEP, "%s", withMask ? "cdcErodeDarkBorder" : "cdcErodeDarkBorder wo pbyOutMaskROI");
  // Without the cut-corner test the erosion is the mask's last reader.
  const bool maskDone = withMask && !pInfo->doDetectDocCutCorners;
  const CdcErodeRequest erodeRequest{.nAdaptiveMode = pInfo->AdaptiveMode ? 1 : 0,
                                     .lDoStrongDetect = 0,
                                     .pnDoErodeSide = params,
                                     .nUseFillColor = 0,
                                     .pnFillColor = fillColour,
                                     .dEdgeFill_Top = pInfo->dEdgeFillT,
                                     .dEdgeFill_Left = pInfo->dEdgeFillL,
                                     .dEdgeFill_Right = pInfo->dEdgeFillR,
                                     .dEdgeFill_Bottom = pInfo->dEdgeFillB,
                                     .nHasBGThreshold = threshold > 0 ? 1 : 0,
                                     .byBGThreshold = uint8_t(std::clamp(threshold, 0, 255))};
  const CdcErodePage erodePage{.pImage = pDst,
                               .nBitsPerPixel = 8,
                               .nSamples = cdcPixelBytesOfSeq(in.dstChannelSeq),
                               .nChannelSeq = int(in.dstChannelSeq),
                               .nWidth = int(o.outW),
                               .nHeight = int(o.outH),
                               .nBytesPerLine = int(in.dstBytesPerLine),
                               .nResolutionX = r.in->nXResolution,
                               .nResolutionY = r.in->nYResolution};
  const CdcErodeMask erodeMask{
      .nUseOutMask = withMask ? 1 : 0,
      .nHasIRImage = withIR ? 1 : 0,
      .pMask = withMask ? r.out->pbyOutMaskROI : (withIR ? in.irDst : nullptr),
      .nMaskBytesPerLine = withMask ? r.out->nOutMaskROIStep : (withIR ? int(in.irDstBytesPerLine) : 0),
      .nMaskPacked = withMask ? r.out->nOutMaskROIPacked : 0,
      .pfnMaskRead = maskDone ? ReleaseOutputMask : nullptr,
      .pMaskReadArg = r.out};
  return cdcErodeDarkBorder(&erodeRequest, &erodePage, &erodeMask);
}

// Step 14, second half: 1 when the output mask shows corners cut off the document.
int DetectCutCorners(const StripRecords &r, const ReadOutcome &o) {
  int found = 0;
  const int minX = int(std::lround(kCutCornerInches * r.in->nXResolution));
  const int minY = int(std::lround(kCutCornerInches * r.in->nYResolution));
  if (cdcDetectOutOfDocumentCorners(&found, r.out->pbyOutMaskROI, int(o.outW), int(o.outH), r.out->nOutMaskROIStep,
                                    minX, kCutCornerShare, minY) < 1)
    return 0;
  return found ? 1 : 0;
}

// Steps 10-13: the output image, card crop and the remaining margin.
int ProduceOutput(const StripRecords &r, const StripImages &img, const CDCStripRead &in, ReadOutcome *o) {
  // Only the background switch reads the analysis planes from here on:
  // without it they go before the page-sized blocks come.
  if (!r.info->DoSwitchBackground) cdcReleaseSamplePlanes(r.info);
  auto produce = r.info->DoSwitchBackground ? cdcGetOutputImageWithBgSwitch : cdcGetOutputImage;
  const CdcOutputPlanes planes{.ppSrc = img.src,
                               .lSrcWidth = int(in.width),
                               .lSrcHeight = int(in.height),
                               .lSrcBytesPerLine = int(in.srcBytesPerLine),
                               .lSrcChannels = int(in.channels),
                               .lSrcChannelSeq = int(in.srcChannelSeq),
                               .pDst = img.dst,
                               .lDstBytesPerLine = int(in.dstBytesPerLine),
                               .lDstChannels = cdcPixelBytesOfSeq(in.dstChannelSeq),
                               .lDstChannelSeq = int(in.dstChannelSeq),
                               .lBits = 8,
                               .pIRSrc = in.irSrc,
                               .lIRSrcBytesPerLine = int(in.irSrcBytesPerLine),
                               .pIRDst = in.irDst,
                               .lIRDstBytesPerLine = int(in.irDstBytesPerLine)};
  const CdcOutputFill padOut{
      .pbyDstImagePadVal = o->pad, .pnDoPadDocBGColor = &o->padDoc, .pbyIRDstImagePadVal = &o->irPad};
  const int result = produce(r.bg, r.in, r.info, r.doc, r.out, &planes, &padOut);
  if (result < 1) return result;
  cdcReadFitOutput(r.bg, r.in, r.info, r.out, result, &planes, &o->outW, &o->outH, &o->docType);
  return result;
}

// Steps 4-14 on a strip of a checked format.
void ReadStrip(const StripRecords &r, const StripImages &img, const CDCStripRead &in, int side, ReadOutcome *o) {
  if (const int refused = CheckStripAgainstFeed(in, r, side); refused != CDC_OK) {
    o->result = refused, o->restart = true, o->deleteRecords = false;
    return;
  }
  // 8. The bottom part waits as the side's next top lines.
  o->result = cdcSetTopImageNext(r.in, img.srcReq, int(in.heightReq), int(in.srcBytesPerLine), in.irSrcReq,
                                 int(in.irSrcBytesPerLine));
  if (o->result < 1) return;
  o->outW = r.out->OutWidth, o->outH = r.out->OutHeight;
  // 9. No output wanted.
  if (r.info->IsNoOutput) {
    CDCLOG(CDC_LOG_STEP, "Set with no output image buffer.");
    o->result = CDC_OK;
    o->compensate = true;
    return;
  }
  o->result = ProduceOutput(r, img, in, o);
  if (o->result != CDC_OK) return;
  const int erode = r.info->DoErodeDarkBorder;
  if (erode == 1 || erode == 2 || erode == 5) {
    o->result = ErodeDarkBorder(r, in, img.dst, *o);
    if (o->result < 1) return;
  }
  if (r.info->doDetectDocCutCorners && r.out->pbyOutMaskROI) o->cutCorners = DetectCutCorners(r, *o);
  o->compensate = true;
}

// Step 18: the answers, where the caller asked for them.
void HandOutAnswers(const CDCStripRead &in, const ReadOutcome &o) {
  if (in.doPadDocBGColor) *in.doPadDocBGColor = o.padDoc;
  if (in.dstPadValue)
    for (int k = 0; k < 3; k++) in.dstPadValue[k] = o.pad[k];
  if (in.irDstPadValue) *in.irDstPadValue = o.irPad;
  if (in.detectedDocType) *in.detectedDocType = o.docType;
  if (in.dstWidth) *in.dstWidth = o.outW;
  if (in.dstHeight) *in.dstHeight = o.outH;
  if (in.haveCutCorners) *in.haveCutCorners = o.cutCorners;
  CDCLOG(CDC_LOG_LIBRARY, "Out: DetectedDocType=%d", o.docType);
  CDCLOG(CDC_LOG_LIBRARY, "Out: DstWidth=%d", int(o.outW));
  CDCLOG(CDC_LOG_LIBRARY, "Out: nDstHeight=%d", int(o.outH));
  CDCLOG(CDC_LOG_LIBRARY, "Out: nHaveCutCorners=%d", o.cutCorners);
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", o.result);
}

}  // namespace

extern "C" int PMReadCDCImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t *pDst,
                                 const CDCStripRead *pRead) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  if (!pRead) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  const StripRecords records{.bg = cdcGetBackgroundInfo(),
                             .in = cdcGetInputInfo(),
                             .info = cdcGetCDCInfo(),
                             .doc = cdcGetDocInfo(),
                             .out = cdcGetOutputInfo()};
  if (const int refused = CheckFormat(*pRead, records.info, pDst); refused != CDC_OK) return refused;
  // A copy: the inputs are narrowed to what is usable.
  CDCStripRead in = *pRead;
  StripImages img{.src = pSrc, .srcReq = pSrcReq, .dst = pDst};
  NormaliseInputs(&in, &img);
  ReadOutcome o;
  SetPadColour(records.bg, cdcPixelBytesOfSeq(in.dstChannelSeq), o.pad);
  const int side = records.in->nIsRearSide == 1 ? 1 : 0;
  ReadStrip(records, img, in, side, &o);

  // 15. The strip's background refines the side's background values.
  if (o.compensate && o.result == CDC_OK && img.src)
    cdcBgCompensation(records.bg, records.in, records.info, img.src, 8, int(in.channels), int(in.srcChannelSeq),
                      int(in.width), int(in.height), int(in.srcBytesPerLine));
  // 16. The strip's records go.
  if (o.deleteRecords) {
    cdcDeleteInputInfo(records.in);
    cdcDeleteCDCInfo(records.info);
    cdcDeleteDocInfo(records.doc);
    cdcDeleteOutputInfo(records.out);
  }
  // 17. A failed strip starts the side's page again.
  if (o.result < 1 || o.restart) records.info->nRestartPage[side] = 1;
  HandOutAnswers(in, o);
  return o.result;
}
