// Delete and reset operations: which buffer of the records is released when.
#include <cstddef>
#include <cstring>

#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"

extern "C" {

// Releases the per-strip buffers of the input record. Resolution, page mode and the buffers kept
// for the next page are not touched here; the reset functions below deal with them.
void cdcDeleteInputInfo(CDCInputInfo *pIn) {
  if (!pIn) return;
  CDC_FREE(pIn->pCalLLOI);
  // These two are nulled and not freed, so they cannot outlast the buffer released above.
  pIn->pCalLLOIRef = nullptr;
  pIn->pCalLLOICur = nullptr;
  pIn->nCalLLOILines = 0;
  CDC_FREE(pIn->pPOI);
  pIn->pPOIMask = nullptr;
  pIn->pPOIIndex = nullptr;
  pIn->nPOIWidth = 0;
  pIn->nScannedHeight = 0;
  pIn->nTopKeptLines = 0;
  // The record's own nIsRearSide picks the side; the top lines of the other side and their count
  // stay.
  if (pIn->nIsRearSide) {
    CDC_FREE(pIn->pTopExImageB);
    CDC_FREE(pIn->pTopExIRImageB);
    pIn->nTopExImageLines[1] = 0;
  } else {
    CDC_FREE(pIn->pTopExImageA);
    CDC_FREE(pIn->pTopExIRImageA);
    pIn->nTopExImageLines[0] = 0;
  }
}

void cdcReleaseSamplePlanes(CDCInfo *pInfo) {
  if (!pInfo) return;
  CDC_FREE(pInfo->pnSmpLineBg);
  CDC_FREE(pInfo->pnSmpLineComBg);
  CDC_FREE(pInfo->pSmpImageOrg);
  CDC_FREE(pInfo->pSmpImageLum);
  CDC_FREE(pInfo->pEdge);
  pInfo->pEdgeOrigin = pInfo->pIREdgeOrigin = nullptr;
  CDC_FREE(pInfo->pROI);
  pInfo->pROIOrigin = nullptr;
}

// The planes must go first: the memset clears their pointers, and the buffers could then no longer
// be released. The cut depends on the field order in CDCInfo, so a field placed before
// nFrontRequestHeightLast is wiped with each strip and one placed after it is kept.
void cdcDeleteCDCInfo(CDCInfo *pInfo) {
  if (!pInfo) return;
  cdcReleaseSamplePlanes(pInfo);
  // Everything from the settings group to the working fields is per strip;
  // the tail from nFrontRequestHeightLast on outlives the strip.
  const size_t perStrip = offsetof(CDCInfo, nFrontRequestHeightLast);
  memset(static_cast<void *>(pInfo), 0, perStrip);
  // Zero is no neutral value for these: the scale starts at 1 and an unset document position is
  // -1.
  pInfo->fScaleX = 1.0f;
  pInfo->fScaleY = 1.0f;
  pInfo->nDocPos_Top = -1;
  pInfo->nDocPos_Left = -1;
  pInfo->nDocPos_Right = -1;
  pInfo->nDocPos_Bottom = -1;
}

// Nothing is passed to CDC_FREE here, so a raw buffer added to this record would need its own
// release first.
void cdcDeleteDocInfo(CDCDocInfo *pDoc) {
  if (!pDoc) return;
  *pDoc = CDCDocInfo{};
}

// Fields are cleared one by one because the front crop values in the same record must survive;
// only PMResetCDC clears those.
void cdcDeleteOutputInfo(CDCOutputInfo *pOut) {
  if (!pOut) return;
  pOut->nRotateAngle = 0;
  pOut->OutWidth = 0;
  pOut->OutHeight = 0;
  pOut->dOutAngle[0] = 0;
  pOut->dOutAngle[1] = 0;
  pOut->CropPosY_Beg = 0;
  pOut->CropPosY_End = 0;
  pOut->CropPosX_Beg = 0;
  pOut->CropPosX_End = 0;
  CDC_FREE(pOut->pbyOutMaskROI);
  pOut->nOutMaskROIStep = 0;
  // Step and packed flag describe the buffer just released; a stale flag would make the next mask
  // be read in the wrong layout.
  pOut->nOutMaskROIPacked = 0;
}

// Empties the records as a whole, then restores the defaults of one side. Each record may be null
// and is then skipped. The deletes come first so that they cannot undo the values set afterwards.
void cdcResetInfo(int nIsRearSide, CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc,
                  CDCOutputInfo *pOut) {
  const int s = nIsRearSide ? 1 : 0;
  cdcDeleteInputInfo(pIn);
  cdcDeleteCDCInfo(pInfo);
  cdcDeleteDocInfo(pDoc);
  cdcDeleteOutputInfo(pOut);
  if (pBg) {
    pBg->nDocBGColorValid = 0;
    pBg->byDocBGColorR = pBg->byDocBGColorG = pBg->byDocBGColorB = 0;
  }
  if (pIn) {
    pIn->nIsFirstStrip = 1;
    pIn->nXResolution = 0;
    pIn->nYResolution = 0;
  }
  if (pBg) {
    pBg->nDoGetBackground[s] = 0;
    pBg->nDoDetectSide[s] = 0;
    pBg->nDoDetectHorizontal[s] = 1;
    if (s) {
      CDC_FREE(pBg->pBgPixelCompB);
      CDC_FREE(pBg->pBgLineB);
      pBg->pBgLineB2 = nullptr;
    } else {
      CDC_FREE(pBg->pBgPixelCompA);
      CDC_FREE(pBg->pBgLineA);
      pBg->pBgLineA2 = nullptr;
    }
    pBg->IsLinePair[s] = 0;
    pBg->backgroundVal[s] = 0;
    // Both luminance limits start from the configured default, not from 0.
    pBg->backgroundLumDiff[s] = cdcReadDefaultBackgroundLumDiff();
    pBg->backgroundLumVDiff[s] = cdcReadDefaultBackgroundLumDiff();
    pBg->backgroundWBCbStep[s] = 0;
    pBg->backgroundWBCrStep[s] = 0;
    pBg->backgroundChrDiff[s] = 128;
    pBg->nDoDetectSideDiff[s] = 0;
    pBg->backgroundValL[s] = 0;
    pBg->backgroundValR[s] = 0;
  }
  if (pIn) {
    pIn->nNewPage[s] = 1;
    pIn->nHasIRImage[s] = 0;
    if (s) {
      CDC_FREE(pIn->pTopExImageBNext);
      CDC_FREE(pIn->pTopExIRImageBNext);
      CDC_FREE(pIn->pTopImageBNext);
      CDC_FREE(pIn->pTopIRImageBNext);
    } else {
      CDC_FREE(pIn->pTopExImageANext);
      CDC_FREE(pIn->pTopExIRImageANext);
      CDC_FREE(pIn->pTopImageANext);
      CDC_FREE(pIn->pTopIRImageANext);
    }
    // The counts drop to 0 together with the buffers of the same side, so no count speaks of lines
    // that are gone.
    pIn->nTopExImageNextLines[s] = 0;
    pIn->nTopImageNextLines[s] = 0;
  }
  if (pInfo) {
    pInfo->nRestartPage[s] = 0;
    pInfo->dAngleLast[s] = 0;
    // Only a front reset declares the front reference absent; a rear reset skips this step.
    if (s == 0) {
      pInfo->nNoFrontReference = 1;
      pInfo->nCSTerminateState = 1;
      pInfo->nFrontAngleValid = 0;
    }
    pInfo->dExtraMargin[s] = 0;
    pInfo->nLastImageBottomLeftPos[s] = 0;
    pInfo->nLastImageBottomPos[s] = 0;
  }
  CDCLOG(CDC_LOG_DETAIL, "cdcResetInfo: Out");
}

// Resets the current record set only and returns 1 in all cases. Both sides share the records, so
// the whole-record deletes run twice, and the second pass needs CDC_FREE to leave released
// pointers null.
int PMResetCDC(void) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  CDCEngineState &e = cdcEngine();
  CDCRecordSet &set = e.CurrentSet();
  e.nUseCSInfo = 0;
  cdcResetInfo(1, &set.bg, &set.in, &set.info, &set.doc, &set.out);
  cdcResetInfo(0, &set.bg, &set.in, &set.info, &set.doc, &set.out);
  // cdcResetInfo does not set the fields from here on, so a full reset has to do it.
  set.bg.nDoUseBackgroundLum = 1;
  set.bg.nDoUseBackgroundChr = 1;
  set.bg.doGetBackgroundRegionEdge = 0;
  set.in.nIsPageMode = 0;
  set.in.dSzEOPGap = 0.04;
  set.out.nFrontFixedCropValid = 0;
  set.out.nFrontCropWidth = 0;
  set.out.nFrontCropHeight = 0;
  CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", 1);
  return 1;
}

void cdcResetCDC(void) {
  // An installed double replaces the whole reset: none of the steps below run.
  if (const auto d = cdcResetCDCDouble().get()) return d();
  CDCLOG(CDC_LOG_ENTRY, "In");
  PMResetCDC();
  // These settings are reset through their own functions, as PMResetCDC covers only the record set
  // and nUseCSInfo. Bad pixels and adjust steps are held per side and need a call for 0 and for 1.
  cdcClearLastBackgroundVal();
  cdcClearLastBackgroundWBStep();
  cdcSetBadPixelsSettings(0, 0, 0);
  cdcSetBadPixelsSettings(1, 0, 0);
  cdcSetSwitchBgMode(0);
  cdcSetPageMode(0);
  cdcClearBgAdjustSteps(0);
  cdcClearBgAdjustSteps(1);
  CDCLOG(CDC_LOG_ENTRY, "Out");
}

}  // extern "C"
