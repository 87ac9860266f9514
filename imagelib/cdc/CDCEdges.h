// Document edges, scanner background, strip preprocessing and skew angle:
// the first half of a strip's road through the engine.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"


extern "C" {

// Edge planes: 0x40 strong, 0x80 weak (both: infrared), 0x20 body, 0x10 colour.
// The backing the document edge finder compares a working plane with.
struct CdcEdgeBackground {
  int useLuminance;                  // 1: pixels far from the backing's level mark the document body
  int detectHorizontal;              // 1: also the gradient down (top and bottom edges)
  int detectSideDiff;                // 1: the line ends are backings of their own
  int sideRange;                     // pixels a line end's band spans
  int known;                         // 1: the levels below were measured
  int level, levelLeft, levelRight;  // backing luminance 0..255: the whole, the left and right line ends
  int lumDiff, lumVDiff;             // luminance steps that make an edge, across and down
  int isLinePair;                    // 1: a line-pair backing, read from the two lines below
  const int *line, *lineComp;        // per column: the line pair's background and its compensated form
};
// The side's measured backing from the record; the caller sets the switches
// it wants and, on a line-pair backing, the lines.
inline CdcEdgeBackground cdcEdgeBackgroundOf(const CDCBackgroundInfo *bg, int side) {
  CdcEdgeBackground e{};
  e.useLuminance = bg->nDoUseBackgroundLum;
  e.detectHorizontal = bg->nDoDetectHorizontal[side];
  e.detectSideDiff = bg->nDoDetectSideDiff[side];
  e.known = bg->nDoGetBackground[side];
  e.level = bg->backgroundVal[side], e.levelLeft = bg->backgroundValL[side], e.levelRight = bg->backgroundValR[side];
  e.lumDiff = bg->backgroundLumDiff[side], e.lumVDiff = bg->backgroundLumVDiff[side];
  e.isLinePair = bg->IsLinePair[side];
  return e;
}
int cdcGetDocEdges(const CdcEdgeBackground *bg, const uint8_t *src, int width, int height, int srcStep, uint8_t *dst,
                   int dstWidth, int dstHeight, int dstStep);
// A working plane and the edge plane marked from it, one byte a pixel; the
// smaller of the two sizes is worked on.
struct CdcEdgePlanes {
  const uint8_t *src;            // working plane
  int width, height;             // its pixels a line, lines
  int srcStep;                   // its bytes a line
  uint8_t *dst;                  // edge plane
  int dstWidth, dstHeight;       // its pixels a line, lines
  int dstStep;                   // its bytes a line
};
// The backing the vertical-gradient edges compare with.
struct CdcVerticalBacking {
  int known;       // 1: the level was measured
  int level;       // backing luminance, 0..255
  int noise;       // luminance steps of the backing's noise
  int isLinePair;  // 1: a line-pair backing (no body marks)
};
int cdcGetDocEdgesV(const CdcEdgePlanes *planes, const CdcVerticalBacking *backing);
int cdcGetDocEdgesChrominance(const uint8_t *src, int width, int height, int srcStep, uint8_t *dst, int dstWidth,
                              int dstHeight, int dstStep, int threshold);
int cdcGetEdgesChrominance(const uint8_t *src, uint8_t *dst, int width, int height, int srcStep, int dstStep,
                           int threshold);
// How the infrared edges are read.
struct CdcIREdgeRule {
  int detectSideDiff;  // 1: the line ends are backings of their own
  int sideRange;       // pixels a line end's band spans
  int reach;           // pixels to each side the clean-up looks for the dark body (below 1: 1)
  int darkLevel;       // infrared level below which a pixel is the document body, 0..255
};
int cdcGetDocIREdges(const CdcIREdgeRule *rule, const CdcEdgePlanes *planes);
int cdcMergeIREdges(const uint8_t *pIREdge, uint8_t *pEdge, int width, int height, int step);
// Where a gradient pixel looks, along one direction, for the backing region
// marks that let it stay.
struct CdcRegionReach {
  int range;     // pixels looked at to each side
  int nearPart;  // pixels nearest the gradient that must hold a mark
  double share;  // share of range that must be marked
};
int cdcGetDocBGRegionEdgesOnly(const CdcRegionReach *across, const CdcRegionReach *down, int width, int height,
                               const uint8_t *src, int srcStep, uint8_t *dst, int dstStep);
// What the background search's gradient map marks.
struct CdcGradientRule {
  int sideMarks;              // 1: line ends far from their backing level get a body mark
  int horizontal;             // 1: the gradient down counts too
  int lumDiff;                // luminance step of the backing's noise
  int levelLeft, levelRight;  // backing luminance of the line ends, 0..255
};
int cdcGetEdges(const CdcGradientRule *rule, const uint8_t *src, uint8_t *dst, int width, int height, int srcStep,
                int dstStep);
// The region-of-interest mask the black-backing edges skip pixels by, or a
// NULL roi (or step 0): every pixel is inside.
struct CdcRoiMask {
  const uint8_t *roi;  // mask plane, or NULL
  int step;            // bytes a mask line
  uint8_t in, out;     // the mask's values inside and outside the region
};
// How the edges against a black backing are marked.
struct CdcBlackEdgeRule {
  int detectSideDiff;  // 1: the line ends are backings of their own
  int sideRange;       // pixels a line end's band spans
  int level;           // backing luminance, 0..255 (above 69: nothing is marked)
  int noise;           // luminance steps of the backing's noise
  uint8_t mark;        // bits set on an edge pixel
};
int cdcGetBlackBackgroundEdge(const CdcBlackEdgeRule *rule, const CdcRoiMask *mask, const uint8_t *lum, int srcStep,
                              uint8_t *edge, int edgeStep, int width, int height);
void cdcRemoveEdgeSide(uint8_t *edge, int width, int height, int step, double angle, int column, int row);
// The search for a quiet band above the bottom from which everything below is
// cleared. Rows and pixels of the edge plane.
struct CdcBottomSeek {
  int searchRange;  // rows above the bottom searched
  int runLength;    // pixels a column group spans
  int bandRows;     // rows a band spans (at least searchRange: no search)
  int allowedBusy;  // busy rows a group may have in a quiet band
  int minPixels;    // edge pixels above which a group's row is busy
};
void cdcSeekAndRemoveEdgeBottom(uint8_t *edge, int width, int height, int step, double angle, int x0, int y0,
                                const CdcBottomSeek *seek);
void cdcRemoveLastEdgeBottom(uint8_t *edge, int width, int height, int step, int resolution, double angle,
                             int leftRow, int bottomRow, double factor);

// Line-pair backgrounds and background rows. The view's width is the
// line's length.
int cdcGetLinePairsBackground(int *line, uint8_t *const *rows, const CdcScanView *view, int firstRow, int rowCount);
int cdcIsLinePairsBGImage(uint8_t *const *rows, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nHeight,
                          int stride, int XResolution, int YResolution, int *IsLinePair);
// maxRows: rows a new line averages at most; tolerance: luminance levels two rows may differ and still be stable.
int cdcCompensateLinePairsBg(const int *stored, int *output, uint8_t *const *rows, const CdcScanView *view, int maxRows,
                             int tolerance);
// dst takes at most min(max(nBgMemHeight, MinBackgroundLines), nHeight -
// BackgroundRemoveLines) rows, the mirrored ones included: nHeight rows always do.
int cdcGetBackground(const uint8_t *src, uint8_t *dst, const CdcScanView *view, int nBgMemHeight, int dstStride,
                     int lumDiff, int chrDiff, int *pnBgHeight, int *pnIsBlackDoc);
int cdcGetBgCompensatedLine(int *line, const uint8_t *data, const CdcScanView *view, int target);

// Background detection.
// What the background search looks at.
struct CdcBackgroundSearch {
  int useLuminance;    // 1: the backing's luminance level separates the document
  int useChrominance;  // 1: so does its chrominance (colour views only)
  int detectSide;      // 1: the two ends of a line are measured on their own
};

// What the background search found.
struct CdcBackgroundMeasure {
  int detectHorizontal;              // 1: top and bottom edges are searched too
  int found;                         // 1: a background level was found
  int level, levelLeft, levelRight;  // luminance, 0..255, of the whole and of the line ends
  int lumDiff, lumVDiff;             // luminance steps from the background that make an edge, across and down
  int chrDiff;                       // chrominance step that makes an edge
  float sideFraction;                // share of the reduced width the two end bands take
};

// The per-column lines stored with a side's background.
struct CdcBackgroundLines {
  const int *pixelComp;  // luminance compensation a column, or NULL: zeros
  int width;             // columns of pixelComp
  int isLinePair;        // 1: a line-pair backing
  const int *pairLine;   // background a column of the line-pair backing
  int pairLineSize;      // entries of pairLine
};

// The colour the image is padded with outside the document.
struct CdcPadColour {
  int doPad;    // 1: pad with r, g, b
  int r, g, b;  // levels 0..255
};

// The band around a view the black-background test reads.
struct CdcBlackTest {
  double bandRatio;  // band width, inches
  double darkShare;  // share of the band's pixels that must be dark
  int maxValue;      // darkest level a black background may average, 0..255
  int tolerance;     // levels above maxValue a pixel may have and still count
};

// The background levels of the line ends.
struct CdcSideLevels {
  int found;                // 1: the ends were measured
  int left, leftDeviation;  // mean luminance of the left end band, and its mean deviation
  int right, rightDeviation;  // the same of the right end band
};

// full: the whole lines of the background view; lines: the lines the engine
// works on (line-pair detection, edges), both over the same lines.
int cdcFindBackgroundColor(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, int IsRearSide, const CdcBackgroundSearch *search,
                           int IsLinePair, const uint8_t *data, const uint8_t *buf, const CdcScanView *full,
                           const CdcScanView *lines, const CdcPadColour *pad);
int cdcSetBackgroundInfo(int IsRearSide, int DoDetectSide, const CdcBackgroundMeasure *measure, int cbStep, int crStep,
                         const CdcBackgroundLines *lines, const CdcPadColour *pad, CDCBackgroundInfo *pBg,
                         CDCInputInfo *pIn);
int cdcGetWBPoint(const uint8_t *data, const CdcScanView *view, int *CbStep, int *CrStep);
int cdcGetBackgroundValue(const CdcBackgroundSearch *search, int CbStep, int CrStep, const uint8_t *data,
                          const uint8_t *buf, const CdcScanView *full, const CdcScanView *lines,
                          CdcBackgroundMeasure *measure);
int cdcGetBackgroundValueSide(const uint8_t *data, const CdcScanView *view, int defaultValue, CdcSideLevels *ends);
int cdcCheckBlackBackground(const uint8_t *data, const CdcScanView *view, const CdcBlackTest *test,
                            int *pnDoGetBackground, int *pnBackgroundVal, int *pnBackgroundValL, int *pnBackgroundValR);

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
