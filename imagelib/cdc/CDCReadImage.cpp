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

void ReleaseOutputMask(void *out) {
  CDCOutputInfo *pOut = static_cast<CDCOutputInfo *>(out);
  CDC_FREE(pOut->pbyOutMaskROI);
  pOut->nOutMaskROIStep = 0;
  pOut->nOutMaskROIPacked = 0;
}

}  // namespace

extern "C" int PMReadCDCImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t *pDst,
                                 const CDCStripRead *pRead) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  if (!pRead) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  // A copy: step 2 narrows what the call hands over to what is usable.
  CDCStripRead in = *pRead;
  CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
  CDCInputInfo *pIn = cdcGetInputInfo();
  CDCInfo *pInfo = cdcGetCDCInfo();
  CDCDocInfo *pDoc = cdcGetDocInfo();
  CDCOutputInfo *pOut = cdcGetOutputInfo();

  // 1. Format.
  if (in.depth != 8 || (in.channels != 1 && in.channels != 3 && in.channels != 4) || in.srcChannelSeq < 0 ||
      in.srcChannelSeq > 5 || in.dstChannelSeq < 0 || in.dstChannelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_FORMAT;
  }
  if (!pInfo->IsNoOutput && (in.dstBytesPerLine <= 0 || !pDst)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  // 2. Normalise the inputs.
  if (in.width < 1 || in.height < 1 || in.srcBytesPerLine < 1 || !pSrc) pSrc = nullptr, in.height = 0;
  if (in.heightReq < 1 || !pSrcReq) pSrcReq = nullptr, in.heightReq = 0;
  if (in.irSrcBytesPerLine <= 0 || !in.irSrc) in.irSrc = nullptr, in.irSrcReq = nullptr, in.irSrcBytesPerLine = 0;
  if (!in.irDst || in.irDstBytesPerLine < 1) {
    if (in.irDst || in.irDstBytesPerLine > 0)
      CDCLOG(CDC_LOG_STEP, "Warning!! Wrong parameters. Disable ouput IR image.");
    in.irDst = nullptr, in.irDstBytesPerLine = 0;
  }
  if (in.heightReq > in.width / 2) {
    CDCLOG(CDC_LOG_STEP, "Warning!!Set the maximum srcBottomHeight to 0.5*srcWidth.");
    in.heightReq = std::max(0L, in.width / 2);
    if (!in.heightReq) pSrcReq = nullptr;
  }
  // 3. Pad colour.
  const int dstCh = in.dstChannelSeq == 0 ? 1 : ((in.dstChannelSeq == 1 || in.dstChannelSeq == 3) ? 3 : 4);
  uint8_t pad[3] = {pBg->PaddedColorR, pBg->PaddedColorG, pBg->PaddedColorB};
  if (dstCh == 1)
    pad[0] = pad[1] = pad[2] =
        uint8_t(std::clamp(int(std::lround(kLumaBt601Float.Of(pad[0], pad[1], pad[2]))), 0, 255));
  uint8_t irPad = 255;
  int padDoc = 0, docType = 0, cutCorners = 0;
  long outW = 0, outH = 0;
  const int side = pIn->nIsRearSide == 1 ? 1 : 0;
  int result = CDC_OK;
  bool restart = false, deleteRecords = true, compensate = false;

  do {
    // 4. Infrared presence must match the side.
    if ((in.irSrc != nullptr) != (pIn->nHasIRImage[side] != 0)) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      result = CDC_ERR_PARAM, restart = true, deleteRecords = false;
      break;
    }
    // 5. Output pixel size.
    if ((in.channels == 1) != (in.dstChannelSeq == 0)) {
      CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
      result = CDC_ERR_FORMAT, restart = true, deleteRecords = false;
      break;
    }
    // 6. The previous mask goes.
    CDC_FREE(pOut->pbyOutMaskROI);
    pOut->nOutMaskROIStep = 0;
    pOut->nOutMaskROIPacked = 0;
    // 7. The feed must have chosen an output.
    if (pOut->OutWidth < 1 || pOut->OutHeight < 1) {
      CDCLOG(CDC_LOG_ERROR, "Error!! No output image.");
      result = CDC_ERR_NO_OUTPUT, restart = true, deleteRecords = false;
      break;
    }
    // 8. The bottom part waits as the side's next top lines.
    result = cdcSetTopImageNext(pIn, pSrcReq, int(in.heightReq), int(in.srcBytesPerLine), in.irSrcReq,
                                int(in.irSrcBytesPerLine));
    if (result < 1) break;
    outW = pOut->OutWidth, outH = pOut->OutHeight;
    // 9. No output wanted.
    if (pInfo->IsNoOutput) {
      CDCLOG(CDC_LOG_STEP, "Set with no output image buffer.");
      result = CDC_OK;
      compensate = true;
      break;
    }
    // 10. The image. Only the background switch reads the analysis planes
    // from here on: without it they go before the page-sized blocks come.
    if (!pInfo->DoSwitchBackground) cdcReleaseSamplePlanes(pInfo);
    int pd = 0;
    auto produce = pInfo->DoSwitchBackground ? cdcGetOutputImageWithBgSwitch : cdcGetOutputImage;
    CdcOutputPlanes planes{};
    planes.ppSrc = pSrc, planes.lSrcWidth = int(in.width), planes.lSrcHeight = int(in.height);
    planes.lSrcBytesPerLine = int(in.srcBytesPerLine), planes.lSrcChannels = int(in.channels);
    planes.lSrcChannelSeq = int(in.srcChannelSeq), planes.lBits = 8;
    planes.pDst = pDst, planes.lDstBytesPerLine = int(in.dstBytesPerLine);
    planes.lDstChannels = dstCh, planes.lDstChannelSeq = int(in.dstChannelSeq);
    planes.pIRSrc = in.irSrc, planes.lIRSrcBytesPerLine = int(in.irSrcBytesPerLine);
    planes.pIRDst = in.irDst, planes.lIRDstBytesPerLine = int(in.irDstBytesPerLine);
    const CdcOutputFill padOut{pad, &pd, &irPad};
    result = produce(pBg, pIn, pInfo, pDoc, pOut, &planes, &padOut);
    padDoc = pd;
    if (result < 1) break;
    // 11-13. Card crop and the remaining margin.
    cdcReadFitOutput(pBg, pIn, pInfo, pOut, result, &planes, &outW, &outH, &docType);
    if (result != CDC_OK) break;
    // 14. Dark-border erosion and cut corners.
    const int erode = pInfo->DoErodeDarkBorder;
    if (erode == 1 || erode == 2 || erode == 5) {
      int params[4] = {1, 1, 1, 1};
      if (erode == 2) std::copy(pInfo->nErodeDarkBorderParam, pInfo->nErodeDarkBorderParam + 4, params);
      int threshold = 0;
      if (pBg->nDocBGColorValid) {
        const int l = kLumaFixed10.Trunc(pBg->byDocBGColorR, pBg->byDocBGColorG, pBg->byDocBGColorB);
        if (l >= 97 && l <= 160) {
          threshold = int(0.65 * l + 0.5);
          CDCLOG(CDC_LOG_STEP, "Set background threshold of cdcErodeDarkBorder, BGThreshold=%d.", threshold);
        }
      }
      const int fillColour[3] = {pad[0], pad[1], pad[2]};
      const bool withMask = pOut->pbyOutMaskROI != nullptr;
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
                                   .nSamples = dstCh,
                                   .nChannelSeq = int(in.dstChannelSeq),
                                   .nWidth = int(outW),
                                   .nHeight = int(outH),
                                   .nBytesPerLine = int(in.dstBytesPerLine),
                                   .nResolutionX = pIn->nXResolution,
                                   .nResolutionY = pIn->nYResolution};
      const CdcErodeMask erodeMask{
          .nUseOutMask = withMask ? 1 : 0,
          .nHasIRImage = withIR ? 1 : 0,
          .pMask = withMask ? pOut->pbyOutMaskROI : (withIR ? in.irDst : nullptr),
          .nMaskBytesPerLine = withMask ? pOut->nOutMaskROIStep : (withIR ? int(in.irDstBytesPerLine) : 0),
          .nMaskPacked = withMask ? pOut->nOutMaskROIPacked : 0,
          .pfnMaskRead = maskDone ? ReleaseOutputMask : nullptr,
          .pMaskReadArg = pOut};
      result = cdcErodeDarkBorder(&erodeRequest, &erodePage, &erodeMask);
      if (result < 1) break;
    }
    if (pInfo->doDetectDocCutCorners && pOut->pbyOutMaskROI) {
      int found = 0;
      if (cdcDetectOutOfDocumentCorners(&found, pOut->pbyOutMaskROI, int(outW), int(outH), pOut->nOutMaskROIStep,
                                        int(std::lround(0.57 * pIn->nXResolution)), 0.8,
                                        int(std::lround(0.57 * pIn->nYResolution))) >= 1)
        cutCorners = found ? 1 : 0;
    }
    compensate = true;
  } while (false);

  // 15. The strip's background refines the side's background values.
  if (compensate && result == CDC_OK && pSrc)
    cdcBgCompensation(pBg, pIn, pInfo, pSrc, 8, int(in.channels), int(in.srcChannelSeq), int(in.width), int(in.height),
                      int(in.srcBytesPerLine));

  // 16. The strip's records go.
  if (deleteRecords) {
    cdcDeleteInputInfo(pIn);
    cdcDeleteCDCInfo(pInfo);
    cdcDeleteDocInfo(pDoc);
    cdcDeleteOutputInfo(pOut);
  }
  // 17.
  if (result < 1 || restart) pInfo->nRestartPage[side] = 1;
  // 18. Outputs.
  if (in.doPadDocBGColor) *in.doPadDocBGColor = padDoc;
  if (in.dstPadValue)
    for (int k = 0; k < 3; k++) in.dstPadValue[k] = pad[k];
  if (in.irDstPadValue) *in.irDstPadValue = irPad;
  if (in.detectedDocType) *in.detectedDocType = docType;
  if (in.dstWidth) *in.dstWidth = outW;
  if (in.dstHeight) *in.dstHeight = outH;
  if (in.haveCutCorners) *in.haveCutCorners = cutCorners;
  CDCLOG(CDC_LOG_LIBRARY, "Out: DetectedDocType=%d", docType);
  CDCLOG(CDC_LOG_LIBRARY, "Out: DstWidth=%d", int(outW));
  CDCLOG(CDC_LOG_LIBRARY, "Out: nDstHeight=%d", int(outH));
  CDCLOG(CDC_LOG_LIBRARY, "Out: nHaveCutCorners=%d", cutCorners);
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", result);
  return result;
}
