// Document edges, scanner background, strip preprocessing and skew angle:
// the first half of a strip's road through the engine.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"


extern "C" {

// Edge planes: 0x40 strong, 0x80 weak (both: infrared), 0x20 body, 0x10 colour.
int cdcGetDocEdges(int nDoUseBackgroundLum, int nDoDetectHorizontal, int nDoDetectSideDiff, int nSideRange,
                   const uint8_t *src, int width, int height, int srcStep, uint8_t *dst, int dstWidth,
                   int dstHeight, int dstStep, int nDoGetBackground, int B, int N, int NV, int BL, int BR,
                   int IsLinePair, const int *line, const int *lineComp);
int cdcGetDocEdgesV(const uint8_t *src, int width, int height, int srcStep, uint8_t *dst, int dstWidth,
                    int dstHeight, int dstStep, int nDoGetBackground, int B, int N, int IsLinePair);
int cdcGetDocEdgesChrominance(const uint8_t *src, int width, int height, int srcStep, uint8_t *dst, int dstWidth,
                              int dstHeight, int dstStep, int threshold);
int cdcGetEdgesChrominance(const uint8_t *src, uint8_t *dst, int width, int height, int srcStep, int dstStep,
                           int threshold);
int cdcGetDocIREdges(int nDoDetectSideDiff, int nSideRange, int a, int T, const uint8_t *src, int width, int height,
                     int srcStep, uint8_t *dst, int dstWidth, int dstHeight, int dstStep);
int cdcMergeIREdges(const uint8_t *pIREdge, uint8_t *pEdge, int width, int height, int step);
int cdcGetDocBGRegionEdgesOnly(int Rh, int Nh, double fh, int Rv, int Nv, double fv, int width, int height,
                               const uint8_t *src, int srcStep, uint8_t *dst, int dstStep);
int cdcGetEdges(int nSideMarks, int nHorizontal, const uint8_t *src, uint8_t *dst, int width, int height,
                int srcStep, int dstStep, int D, int BL, int BR);
int cdcGetBlackBackgroundEdge(uint8_t maskIn, uint8_t maskOut, int nDoDetectSideDiff, int nSideRange,
                              const uint8_t *lum, const uint8_t *roi, uint8_t *edge, int width, int height,
                              int srcStep, int maskStep, int edgeStep, int B, int N, uint8_t F);
void cdcRemoveEdgeSide(uint8_t *edge, int width, int height, int step, double angle, int column, int row);
void cdcSeekAndRemoveEdgeBottom(uint8_t *edge, int width, int height, int step, double angle, int x0, int y0,
                                int searchRange, int runLength, int bandRows, int allowedBusy, int minPixels);
void cdcRemoveLastEdgeBottom(uint8_t *edge, int width, int height, int step, int resolution, double angle,
                             int leftRow, int bottomRow, double factor);

// Line-pair backgrounds and background rows.
int cdcGetLinePairsBackground(int *line, int nLineSize, uint8_t *const *rows, int nDepth, int nChannels,
                              int nChannelSeq, int nHeight, int stride, int XResolution, int YResolution,
                              int firstRow, int rowCount);
int cdcIsLinePairsBGImage(uint8_t *const *rows, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nHeight,
                          int stride, int XResolution, int YResolution, int *IsLinePair);
int cdcCompensateLinePairsBg(const int *stored, int *output, uint8_t *const *rows, int nDepth, int nChannels,
                             int nChannelSeq, int nWidth, int nHeight, int stride, int XResolution, int YResolution,
                             int maxRows, int tolerance);
// dst takes at most min(max(nBgMemHeight, MinBackgroundLines), nHeight -
// BackgroundRemoveLines) rows, the mirrored ones included: nHeight rows always do.
int cdcGetBackground(const uint8_t *src, uint8_t *dst, int nWidth, int nHeight, int nDepth, int nChannels,
                     int nChannelSeq, int stride, int XResolution, int YResolution, int nBgMemHeight, int dstStride,
                     int lumDiff, int chrDiff, int *pnBgHeight, int *pnIsBlackDoc);
int cdcGetBgCompensatedLine(int *line, int nWidth, const uint8_t *data, int nDepth, int nChannels, int nChannelSeq,
                            int nHeight, int stride, int XResolution, int YResolution, int target);

// Background detection.
int cdcFindBackgroundColor(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, int unused, int IsRearSide,
                           int DoUseBackgroundLum, int DoUseBackgroundChr, int DoDetectSide, int IsLinePair,
                           const uint8_t *data, const uint8_t *buf, int nDepth, int nChannels, int nChannelSeq,
                           int nWidth, int stride, int nLineSize, int rowStep, int nHeight, int XResolution,
                           int YResolution, int DoPadColor, const int *padColour);
int cdcSetBackgroundInfo(int IsRearSide, int DoDetectSide, int DoDetectHorizontal, int nDoGetBackground,
                         const int *pBgCompLine, int nWidth, int IsLinePair, const int *pBgLine, int LineSize,
                         CDCBackgroundInfo *pBg, CDCInputInfo *pIn, int BackgroundVal, int BackgroundLumDiff,
                         int BackgroundLumVDiff, int backgroundWBCbStep, int backgroundWBCrStep,
                         int BackgroundChrDiff, int BackgroundValL, int BackgroundValR, int DoPadColor,
                         int PaddedColorR, int PaddedColorG, int PaddedColorB);
int cdcGetWBPoint(const uint8_t *data, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nHeight,
                  int stride, int XResolution, int YResolution, int *CbStep, int *CrStep);
int cdcGetBackgroundValue(int unused, int DoUseBackgroundLum, int DoUseBackgroundChr, int DoDetectSide, int CbStep,
                          int CrStep, const uint8_t *data, const uint8_t *buf, const uint16_t *columnMap, int nDepth,
                          int nChannels, int nChannelSeq, int nWidth, int stride, int nLineSize, int rowStep,
                          int nHeight, int XResolution, int YResolution, int *DoDetectHorizontal,
                          int *nDoGetBackground, int *BackgroundVal, int *BackgroundValL, int *BackgroundValR,
                          int *BackgroundLumDiff, int *BackgroundLumVDiff, int *BackgroundChrDiff,
                          float *sideFraction);
int cdcGetBackgroundValueSide(const uint8_t *data, const uint16_t *columnMap, int nDepth, int nChannels,
                              int nChannelSeq, int nWidth, int stride, int nHeight, int XResolution, int YResolution,
                              int defaultValue, int *found, int *left, int *leftDev, int *right, int *rightDev);
int cdcCheckBlackBackground(const uint8_t *data, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nHeight,
                            double bandRatio, double darkShare, int stride, int XResolution, int YResolution,
                            int *pnDoGetBackground, int *pnBackgroundVal, int *pnBackgroundValL,
                            int *pnBackgroundValR, int maxValue, int tolerance);

// The strip's rows the preprocessing reads. Widths in pixels, lines counted
// from the strip's first row, strides in bytes.
struct CdcStripRows {
  uint8_t *const *rows;  // nHeight rows
  int nDepth;            // bits a sample (8 only)
  int nChannels;         // 1, 3 or 4
  int nChannelSeq;       // order of the colour samples (0..5)
  int nWidth;            // pixels a row
  int nSkipLeft;         // pixels at the left not scanned
  int nSkipRight;        // pixels at the right not scanned
  int nStartLine;        // first line of the scan area
  int nEndLine;          // line after the scan area
  int nHeight;           // rows in all
  int nStride;           // bytes a row
  const uint8_t *pIR;    // the infrared plane, nHeight rows, or NULL
  int nIRStride;         // bytes an infrared row
};

// The side's settings of the preprocessing.
struct CdcPreprocessSettings {
  int nNonuniformBlackBG;      // 1: an uneven black backing: an infrared-like plane is made from the colour
  int nBadPixelsAdaptiveMode;  // bad-pixel search mode of the side
  double dSideRange;           // inches beside the scan area the side-difference edges read
  uint8_t byBadPixelsThr;      // level difference that makes a bad pixel (0: the default)
};

// Strip preprocessing: working planes at 100 dpi, their edge planes and the
// first document rectangle. *pBadPixelsCount gets the bad columns found.
int cdcPreprocessing(long long *pBadPixelsCount, CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo,
                     const CdcPreprocessSettings *pSettings, const CdcStripRows *pStrip);
// The first document rectangle from the visible edge plane (part of the
// preprocessing; reachable for its tests).
int cdcFindInitPositions(CDCInfo *pInfo);
int cdcSetTopExImageNext(CDCInputInfo *pIn, uint8_t *const *rows, int nWidth, int nLines, int nStride,
                         const uint8_t *pIR, int nIRStride);
int cdcSetTopImageNext(CDCInputInfo *pIn, uint8_t *const *rows, int nLines, int nStride, const uint8_t *pIR,
                       int nIRStride);

// Skew angle.
int cdcGetSkewedAngle(uint8_t edgeMask, const CDCInfo *pInfo, int nJunctionHalfBand, double *pdAngle,
                      int nPointsPerLine, int nWindowHalf, float fAngleStep, int nMinVoteLength);
void cdcGetTanMtx(const int *pnFirst, const int *pnSecond, int nPoints, int *pnVotes, const int *pnTan, int nBins,
                  int nMinGap, int nBandLow, int nBandHigh);
double PMGetSkewedAngle(void);
}
