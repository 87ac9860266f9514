// The continuous crop interface: NIDATA and the per-model settings turned into
// the crop engine's flat argument lists (feed and read), and the whole-page
// crop that runs one feed and one read. The library's own callers (JPEG crop
// pipelines, background switch, ID cards) call the INT_ functions directly.
#pragma once
#include <cstdint>

#include "cdc/CDCCont.h"
#include "frame/PMLibrary.h"
#include "frame/Pixmend.h"

// wholePage: the whole-page crop's call; the engine's page mode is set once
// the call holds the engine, so that no other thread's feed takes or clears it.
long INT_DeskewCropCont(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus,
                        long *plSrcRequestLines, bool wholePage = false);
long INT_GetDeskewCropContImage(void *pSrc, void **pDes, NIDATA *pNi, void *pSrcRequest, long *pStatus,
                                long lSrcRequestLines, bool wholePage = false);
long INT_DeskewCrop(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus);
// The whole-page feed and read with the engine's background-switch mode set
// as switchBackground says.
long INT_DeskewCropContMode(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus,
                            long *plSrcRequestLines, bool wholePage, bool switchBackground);
long INT_GetDeskewCropContImageMode(void *pSrc, void **pDes, NIDATA *pNi, void *pSrcRequest, long *pStatus,
                                    long lSrcRequestLines, bool wholePage, bool switchBackground);
// The background switch's sheet-fed road: feed and read with the engine's
// background-switch mode, then the small-document orientation; *pStatus set.
long PMSwitchBackgroundSheetFed(void *pSrc, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, long *pStatus);

// Entries of the crop engine, the carrier-sheet module and the orientation
// export that the interface calls, in one table so that tests can record the
// calls.
extern "C" {
long m2sCarrierSheet(uint16_t wVID, uint16_t wPID, const uint8_t *pSrc, int nIsDuplex, int nIsRearSide,
                     int nDoInternalSettings, int nAdaptiveMode, int nIsFirstDoc, int nDoCropping,
                     int nDoCropReferFront, int nDoCropWithinImage, int nDisableCropWithCornersT,
                     int nDisableCropWithCornersB, int nDoDeskewing, int nDoDeskewReferFront, int nDoKeepShadow,
                     int nDoSwitchBackground, int nDoSetPaddedColor, int nDoFillBadPixels, int nDoErodeDarkBorder,
                     int nDoDetectDocType, int nIsPageMode, int nDoUseIREdgeOnly, int nIsDummyImage,
                     int nEnableBGColor, int nBGColor, int nUserDefinedBGColor, int nNonuniformBlackBG,
                     int nDoUseBackgroundLum, int nDoUseBackgroundChr, int nDoDetectBGOnBottomOnly, int nIsA5Sheet,
                     int nIsMergeMode, int nIsVerticalMerge, int nDisableSideRecognize, int nDoSideInvert,
                     int nIsNotTopAlignedDoc, int nFrontRotateAngle, int nRearRotateAngle, int nFrontVerticalNoFlip,
                     long lSrcBitsPerPixel, long lSrcChannelSeq, long lSrcWidth, long lSrcHeight,
                     long lSrcBytesPerLine, long lXResolution, long lYResolution, const uint8_t *pIRImage,
                     long lIRBytesPerLine, long lResolutionUnit, long lExtraCrop_Top, long lExtraCrop_Bottom,
                     long lExtraCrop_Left, long lExtraCrop_Right, long lExtraCropCompensationDocMax,
                     long lExtraCropCompensation, long lShadow_Top, long lShadow_Bottom, long lShadow_Left,
                     long lShadow_Right, long lEdgeFill_Top, long lEdgeFill_Bottom, long lEdgeFill_Left,
                     long lEdgeFill_Right, long lDetectSideRange, long lOrientationAngle, uint8_t byFillR,
                     uint8_t byFillG, uint8_t byFillB, long *plBadPixelsCount, float *pfSkewedAngle,
                     long *plSrcRequestLines, long *plDstWidth, long *plDstHeight, long *plStatus);
long m2sCSReadImage(const uint8_t *pSrc, const uint8_t *pSrcReq, uint8_t **pDst, long lSrcBitsPerPixel,
                    long lSrcChannelSeq, long lDstChannelSeq, long lSrcWidth, long lSrcHeight, long lSrcHeightReq,
                    long lSrcBytesPerLine, long lXResolution, long lYResolution, const uint8_t *pIRSrc,
                    const uint8_t *pIRSrcReq, uint8_t **pIRDst, long lIRSrcBytesPerLine, int nDoFixedSizeCrop,
                    long *plDetectedDocType, long *plDstWidth, long *plDstHeight, long *plStatus);
long m2sCSReadMergedImage(uint8_t **pDst, long lDstBitsPerPixel, long lDstChannelSeq, uint8_t **pIRDst,
                          int nDoFixedSizeCrop, long *plDstWidth, long *plDstHeight, long *plStatus);
int m2sIsCarrierSheet(void);
unsigned int m2sSetCarrierSheetType(int nSet, unsigned int nType);
long AutoOrientation(void *pSrc, void **pDes, NIDATA *pNi, void *pReserved, long *pStatus);
}

struct PMCropCalls {
  void (*cdcRun)(void);
  void (*cdcStop)(void);
  void (*cdcResetCDC)(void);
  void (*cdcSetPageMode)(int);
  void (*cdcSetSwitchBgMode)(int);
  void (*cdcSetImagePending)(int);
  void (*cdcClearImagePending)(int);
  void (*cdcAdjustBgSettings)(int, int, int, int, int, int);
  void (*cdcSetBadPixelsSettings)(int, int, uint8_t);
  decltype(&::cdcCropDeskewCont) cdcCropDeskewCont;
  decltype(&::m2sCSReadImage) cdcReadImage;  // same arguments as the carrier-sheet read
  void (*cdcGetDstSize)(long *, long *);
  int (*cdcGetDstSide)(void);
  void (*m2sResetM2S)(void);
  decltype(&::m2sCarrierSheet) m2sCarrierSheet;
  decltype(&::m2sCSReadImage) m2sCSReadImage;
  decltype(&::m2sCSReadMergedImage) m2sCSReadMergedImage;
  decltype(&::m2sIsCarrierSheet) m2sIsCarrierSheet;
  decltype(&::m2sSetCarrierSheetType) m2sSetCarrierSheetType;
  decltype(&::AutoOrientation) AutoOrientation;
  PMDetectAngleFunc (*orientationDetector)(void);  // the detector installed at start, or NULL
  decltype(&::INT_DeskewCrop) deskewCrop;          // the whole-page crop, for the ID-card export
};

PMCropCalls &PMCropModules();
PMCropCalls PMDefaultCropModules();

// The interface's process-wide state: the settings read once from Pixmend.ini,
// the page counter and the marks. Touched only while the engine is held.
struct PMCropSettings {
  int resetSettings;  // CDCResetSettings
  int adaptiveMode, keepShadow, switchBackground, pageMode, isDummyImage;
  int userDefinedBGColor, nonuniformBlackBG, detectBGOnBottomOnly, useBackgroundLum, useBackgroundChr;
  int fillBadPixels, enableAutoTear;
  long extraTop, extraLeft, extraRight, extraBottom, extraCompensationDocMax, extraCompensation;
  long shadow[2][4];  // side, then top, left, right, bottom
  long edgeFill[4];   // top, left, right, bottom
  int detectIDCardBorder, supportCropIDCardBorder;
  int bgSteps[5];
  int notTopAligned;
  int badAdaptive[2];
  uint8_t badRegionThr[2];
  long detectSideRange[2];
  int disableCornersT[2], disableCornersB[2];
};

struct PMCropState {
  long imageNum = 1;
  bool settingsRead = false;
  bool sheetTypeGiven = false;
  PMCropSettings settings{};
};
PMCropState &PMCropInterfaceState();
// Reads the keys (once per process; the caller holds the engine).
void PMCropReadSettings(PMCropSettings &s, const char *model);
