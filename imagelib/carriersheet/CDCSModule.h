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
  int nDoMerge;              // flag: both sides are merged into one image
  int nNotTopAligned;        // flag: the document may not sit at the sleeve's top (written, not read)
  int nSamplesPerPixel;      // bytes a pixel of the stored sides
  int nChannelSeq;           // their channel order
  int nBitsPerSample;        // always 8 (written, not read)
  int nXResolution;          // dpi across
  int nYResolution;          // dpi along the feed
  int nFrontAngle;           // degrees the front turns in the merge (a quarter turn)
  int nRearAngle;            // degrees the rear turns
  int nOrientationAngle;     // degrees the merged image turns
  int nFrontVerticalNoFlip;  // flag: one above the other, the front is not turned half round
  int nFrontBgValid;         // flag: the front's backing level was measured
  int nRearBgValid;          // flag: the rear's
  int nFrontBgValue;         // the front's backing level, 0-255
  int nRearBgValue;          // the rear's
  int nDoSetPaddedColor;     // padding: 0 the backing's level, 1 byFill*, 2 the document's colour
  // Padding colour, levels 0-255.
  int byFillR;         // red
  int byFillG;         // green
  int byFillB;         // blue
  int nNoCrop;         // flag: nothing to crop, the side is read whole
  int IsCarrierSheet;  // the sleeve's code, 0: none
  int IsCSInvert;      // flag: the sleeve lies the other way round
  // The sleeve band's ends, sample pixels.
  int CSLeftX;          // left end, column
  int CSLeftY;          // left end, row
  int CSRightX;         // right end, column
  int CSRightY;         // right end, row
  int nMirrorOffset;    // the rear band's shift against the front's, sample pixels
  double CSPtnHeight;   // the band's height, inches
  int nDarkBorderMode;  // dark-border mode of the merge: 1 or 5, else 0
  // Inches filled at each edge of a side.
  double dEdgeFillT;         // top
  double dEdgeFillL;         // left
  double dEdgeFillR;         // right
  double dEdgeFillB;         // bottom
  double dFrontExtraLength;  // the front's length below the allowed bottom, inches
};

struct CDCSImage {
  int nIsReady;      // flag: the side is stored
  uint8_t *pBuffer;  // owned: image lines, then infrared lines
  uint8_t *pImage;   // borrowed: inside pBuffer
  uint8_t *pIRImage; // borrowed: inside pBuffer, or null
  int nWidth;        // pixels
  int nHeight;       // lines
  int nBytesPerLine;     // bytes a line of pImage
  int nIRBytesPerLine;   // bytes a line of pIRImage
  int nDoPadDocBGColor;  // flag: padded with the document's background colour
  // Padding colour, levels 0-255.
  int nPadR;           // red
  int nPadG;           // green
  int nPadB;           // blue
  uint8_t byIRPadVal;  // infrared padding level, 0-255
  int nMarginX;  // columns kept left and right of the image inside pBuffer
  int nMarginY;  // lines kept above and below it
};

// One side's place in the merged image. Rectangles are in merged-image pixels,
// right and bottom exclusive.
struct CDCSMergeSide {
  int nRegionX, nRegionY;                  // the side's region, top-left corner
  int nImageL, nImageT, nImageR, nImageB;  // its image inside the region
  int nSrcX, nSrcY;                        // source pixel read first: column, line
  int nColStep, nLineStep;                 // source bytes a step of one merged column, of one merged line
  int nIRColStep, nIRLineStep;             // the same in the infrared lines
  int nRegionW, nRegionH;                  // the region's size
};

struct CDCSMergeInfo {
  int nWidth;             // merged image, pixels
  int nHeight;            // merged image, lines
  CDCSMergeSide side[2];  // first, second
};
static_assert(sizeof(CDCSMergeInfo) == 30 * sizeof(int32_t), "thirty 32-bit values");

struct CDCSState {
  CDCSInfo info;       // the current sheet
  CDCSImage image[2];  // front, rear
  CDCSMergeInfo merge;  // the merge layout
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
