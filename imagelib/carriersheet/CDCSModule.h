// Carrier-sheet layer: the process-wide records of the current sheet, the two
// stored sides and the merge layout, the read-out and the sleeve recognisers.
//
// Names of the crop engine's records as this module reads them (the engine's
// own names hold; other texts use the left-hand names):
//   nCropFailed[side]            CDCInfo::nRestartPage[side]
//   SmpLumBytesPerLine           CDCInfo::nSmpStep
//   SmpEdgeBytesPerLine          CDCInfo::nEdgeStep
//   mask bytes per line          CDCInfo::nROIStep
//   nBgDetected[side]            CDCBackgroundInfo::nDoGetBackground[side]
//   adaptive mode (first field)  CDCInfo::AdaptiveMode
//
// The records are unguarded: callers hold the engine's busy flag (cdcRun) for
// the whole call, and every entry works on the engine's carrier-sheet set.
#pragma once
#include <cstdint>

#include "cdc/CDCCarrierSheet.h"

// Module results.
enum : int {
  CDCS_OK = 1,
  CDCS_WAIT_REAR = 104,
  CDCS_ERR_PARAM = -2,
  CDCS_ERR_FORMAT = -4,
  CDCS_ERR_SEQUENCE = -6,
  CDCS_ERR_SIZE = -7,
  CDCS_ERR_MEMORY = -9,
  CDCS_ERR_NO_OUTPUT = -102,
};

struct CDCSInfo {
  int nDoMerge;
  int nNotTopAligned;
  int nSamplesPerPixel;
  int nChannelSeq;
  int nBitsPerSample;
  int nXResolution;
  int nYResolution;
  int nFrontAngle;
  int nRearAngle;
  int nOrientationAngle;
  int nFrontVerticalNoFlip;
  int nFrontBgValid;
  int nRearBgValid;
  int nFrontBgValue;
  int nRearBgValue;
  int nDoSetPaddedColor;
  int byFillR;
  int byFillG;
  int byFillB;
  int nNoCrop;
  int IsCarrierSheet;
  int IsCSInvert;
  int CSLeftX;
  int CSLeftY;
  int CSRightX;
  int CSRightY;
  int nMirrorOffset;
  double CSPtnHeight;
  int nDarkBorderMode;
  double dEdgeFillT;
  double dEdgeFillL;
  double dEdgeFillR;
  double dEdgeFillB;
  double dFrontExtraLength;  // the front's length below the allowed bottom, inches
};

struct CDCSImage {
  int nIsReady;
  uint8_t *pBuffer;  // owned: image lines, then infrared lines
  uint8_t *pImage;   // borrowed: inside pBuffer
  uint8_t *pIRImage; // borrowed: inside pBuffer, or null
  int nWidth;
  int nHeight;
  int nBytesPerLine;
  int nIRBytesPerLine;
  int nDoPadDocBGColor;
  int nPadR;
  int nPadG;
  int nPadB;
  uint8_t byIRPadVal;
  int nMarginX;  // columns kept left and right of the image inside pBuffer
  int nMarginY;  // lines kept above and below it
};

// One side's place in the merged image. Rectangles are in merged-image
// coordinates, right and bottom exclusive.
struct CDCSMergeSide {
  int nRegionX, nRegionY;
  int nImageL, nImageT, nImageR, nImageB;
  int nSrcX, nSrcY;
  int nColStep, nLineStep;
  int nIRColStep, nIRLineStep;
  int nRegionW, nRegionH;
};

struct CDCSMergeInfo {
  int nWidth;
  int nHeight;
  CDCSMergeSide side[2];  // first, second
};
static_assert(sizeof(CDCSMergeInfo) == 30 * sizeof(int32_t), "thirty 32-bit values");

struct CDCSState {
  CDCSInfo info;
  CDCSImage image[2];  // front, rear
  CDCSMergeInfo merge;
};

CDCSState &cdcsState();

// What a sleeve recogniser is asked.
struct CDCSRecognitionCall {
  int nPass;  // 0: the first look, 1: the second
  int nSide;  // 0 front, 1 rear
  int nIsDuplex;    // 1: both sides are scanned
  int nCapability;  // sleeve types the model carries, one bit each (types 1 and 2: the type looked for)
};

// A recogniser's answer, written only where it looked; a rear side of a
// duplex sheet is looked at only when it holds the front's sleeve.
struct CDCSRecognised {
  int nIsCarrierSheet;                           // the sleeve's code, 0: none
  int nIsCSInvert;                               // 1: the sleeve lies the other way round
  int nCSLeftX, nCSLeftY, nCSRightX, nCSRightY;  // the band's ends, sample pixels
  double dCSPtnHeight;                           // the band's height, inches
};

// Works on the engine's carrier-sheet records for one entry: selects the set
// on construction and deselects it on every way out.
class CDCSSelectGuard {
 public:
  CDCSSelectGuard() { cdcSelectCSInfo(1); }
  ~CDCSSelectGuard() { cdcSelectCSInfo(0); }
  CDCSSelectGuard(const CDCSSelectGuard &) = delete;
  CDCSSelectGuard &operator=(const CDCSSelectGuard &) = delete;
};

// ⌊v⌉ of this layer: v + 0.5 truncated toward zero (also for negative v),
// held inside the int range.
inline int cdcsRound(double v) {
  const double r = v + 0.5;
  if (!(r > -2147483648.0)) return r != r ? 0 : INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return int(r);
}

inline int64_t cdcsRound64(double v) {
  const double r = v + 0.5;
  if (!(r > -9.0e18)) return r != r ? 0 : INT64_C(-9000000000000000000);
  if (r >= 9.0e18) return INT64_C(9000000000000000000);
  return int64_t(r);
}

extern "C" {

// State records.
void cdcsResetCSImage(CDCSImage *pImage);
void cdcsGetCSParameters(int nIsRearSide, CDCSInfo *pInfo);
int cdcsSetCSImage_2D(CDCSImage *pImage, uint8_t *const *pSrc, int nBytesPerPixel, int nWidth, int nHeight,
                      int nBytesPerLine, const uint8_t *pIRSrc, int nIRBytesPerLine);

// Reset of everything above and of the engine's carrier-sheet set; the
// recognised sheet code (0: none).
int PMResetCDCS(void);
int cdcsGetCSType(void);

// Read-out and merge.
int PMCheckHasCDCSMergeIRImage(void);
int cdcsGetCSSize(const CDCSInfo *pInfo, const CDCSImage *pFirst, const CDCSImage *pSecond,
                  CDCSMergeInfo *pMerge, int nIsVertical);
int cdcsGetCSMergeImage(uint8_t *pDst, int nDstBytesPerPixel, long lDstChannelSeq, long lDstBytesPerLine,
                        uint8_t *pIRDst, long lIRDstBytesPerLine, const CDCSInfo *pInfo, const CDCSImage *pFirst,
                        const CDCSImage *pSecond, const CDCSMergeInfo *pMerge);
int PMReadCDCSMergeImage(uint8_t *pDst, long *plDstImagePadVal, long lDstChannelSeq, long lDstBytesPerLine,
                         uint8_t *pIRDst, uint8_t *pbyIRDstImagePadVal, long lIRDstBytesPerLine,
                         long *plDoPadDocBGColor, long *plDstWidth, long *plDstHeight);
int PMReadCDCSImage_2D(uint8_t *const *pSrc, uint8_t *const *pSrcReq, uint8_t *pDst, const CDCStripRead *pRead);
// Contiguous twin: row i of pSrc and pSrcReq at i × pRead->srcBytesPerLine.
int PMReadCDCSImage(const uint8_t *pSrc, const uint8_t *pSrcReq, uint8_t *pDst, const CDCStripRead *pRead);

// Sleeve recognisers on the sample image of the selected engine set.
// Types 1 and 2, 5 and 6 look a second time (nPass 1) when the first look
// found nothing; type 6 only for a document of a card's size (inches).
int cdcsCSRecognition_T1T2(const CDCSRecognitionCall *pCall, CDCSRecognised *pFound);
int cdcsCSRecognition_T3T4(int nSide, int nIsDuplex, int nCapability, CDCSRecognised *pFound);
int cdcsCSRecognition_T5(const CDCSRecognitionCall *pCall, CDCSRecognised *pFound);
int cdcsCSRecognition_T6(const CDCSRecognitionCall *pCall, double dDocWidth, double dDocHeight, int *pCheckIsBlackSheet,
                         CDCSRecognised *pFound);
}
