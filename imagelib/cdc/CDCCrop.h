// Side cropping, shadows, region of interest and the dark-border cut: the
// second half of a strip's road through the engine.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"

// The working luminance plane a shadow is read on.
struct CdcLumPlane {
  const uint8_t *pLum;  // luminance, levels 0-255
  int nWidth, nHeight;  // pixels
  int nStep;            // bytes per line
};

// A found edge a shadow is measured beside: its hit lines (rows beside a
// side, columns beside a top or bottom) and each line's tilt offset.
struct CdcShadowEdge {
  int nDir;   // +1: the document lies towards higher columns (rows), -1: lower
  int nEdge;  // the edge's column (side) or row (top, bottom) before the offsets
  int nLines;            // hit lines, a count
  const int *pnLines;    // their rows (side) or columns (top, bottom)
  const int *pnOffsets;  // each line's tilt offset, pixels
};

// How the shadow beside a found edge is read: a luminance profile across the
// edge, walked for a dark band that ends in a rise back to the plate. Lengths
// are pixels of the working image, levels are 8-bit luminance steps between
// neighbouring profile pixels.
struct CdcShadowWalk {
  int nRiseRun;     // pixels of rise that close a shadow
  int nDarkRun;     // pixels of flat dark that end the walk
  int nRiseSum;     // levels a closing rise gains in all
  int nStep;        // levels between neighbours that make an edge step
  int nStrongStep;  // levels of a drop taken as the document's own edge
  // Top and bottom only.
  int nLongRise;   // pixels of rise that mean no shadow when the sum stays small
  int nRiseMin;    // levels a full rise run must gain
  int nSmallRise;  // levels below which a change counts as flat
};

// How the profile across the edge is built and walked.
struct CdcShadowRead {
  int nUseLines;       // middle hit lines averaged into the profile
  int nWindow;         // the search's look-outward pixels (side: columns, top/bottom: rows)
  int nProfileLength;  // pixels of profile inward of the edge
  int nProfileLead;    // pixels of it outward
  CdcShadowWalk walk;  // how the profile is walked
};

// One document side the dark-border cut reads: a line along the skew through
// the side's crop point, moved inward line by line. Pixels of the working image.
struct CdcCutSide {
  int nRefAlong, nRefDepth;  // the crop point: position along the side, depth across it
  int nStart, nEnd;          // positions along the side that are read
  double dAngle;             // degrees of skew as seen along this side
  int nDir;                  // +1: inward is towards higher depth, -1 towards lower
  int nStepAlong;            // bytes from a pixel to the next along the side
  int nStepInto;             // bytes from a pixel to the next across it
  int nCount;                // pixels of the image along the side
  int nExtent;               // pixels of the image across the side
};

// How deep and how strictly the cut looks.
struct CdcCutRule {
  int nSkipRows;      // lines next to the edge not counted
  int nDepth;         // lines read inward
  int nFixBits;       // fraction bits of the tilt offsets (1..24)
  int nIterations;    // closing passes over the dark grid
  int nRunThreshold;  // pixels of dark run along a line that keep it counted
  int nMaxCut;        // lines cut at most
};

extern "C" {

// Shadow width across a found edge (negative: the crop moves inward by it).
int cdcDetectShadowLR(int nCornerMode, int *pnShadow, const CdcLumPlane *pPlane, const CdcShadowEdge *pEdge,
                      const CdcShadowRead *pRead);
int cdcDetectShadowTB(int *pnShadow, const CdcLumPlane *pPlane, const CdcShadowEdge *pEdge, const CdcShadowRead *pRead);

// Dark-border cut: four cut sizes (top, left, right, bottom) inward of the corner points.
int cdcCutDarkBorder(int nUseSideFlags, const CDCInfo *pCDCInfo, const int *pnSideFlags, int *pnDoCutSize,
                     int nFixBits, double dAngle);
int cdcCutBorderIndep(int *pnCutLength, const uint8_t *pImage, const CdcCutSide *pSide, const CdcCutRule *pRule);
}

// The planes the region-of-interest mask is made on, all of the working
// image's size.
struct CdcRoiPlanes {
  uint8_t edgeMask;            // edge-plane bits that count as document edge
  uint8_t fill;                // mask value outside the region
  const uint8_t *pEdgeOrigin;  // edge plane; NULL: the crop lines alone bound the region
  int nEdgeStep;               // bytes an edge line
  uint8_t *pROIOrigin;         // the mask
  int nROIStep;                // bytes a mask line
  int nWidth, nHeight;         // pixels a line, lines
  int nResolution;             // working pixels an inch (below 50: nothing is done)
  double dMargin;              // inches an edge pixel reaches to each side (at most 16 pixels)
};
// The shadow bands the grown region takes in too: dark pixels next to it.
struct CdcRoiShadows {
  const uint8_t *pLum;  // luminance plane; NULL: no band
  int nLumStep;         // bytes a luminance line
  int nNoIR;            // 1: no infrared plane came with the strip (bands are taken only then)
  int nDarkLimit;       // luminance below which a pixel is shadow (bands need it above 23)
  int nShadowT, nShadowL, nShadowR, nShadowB;  // per side, negative: pixels of its band, else none
};

extern "C" {
// Region-of-interest mask: cleared (fill) outside the four crop lines, then
// grown through everything no document edge separates from it. The lines
// have slope dTan and pass through (pnBorderPosX[i], pnBorderPosY[i]) for
// the sides (top, left, right, bottom) whose pnFound[i] is set.
int cdcSetROIBorders(const CdcRoiPlanes *planes, double dTan, const int *pnFound, const int *pnBorderPosX,
                     const int *pnBorderPosY);
int cdcFillROIBorders(const CdcRoiPlanes *planes, const CdcRoiShadows *shadows);
}

// A left or right side search: a line along the skew moved column by column
// inward until enough edge pixels lie near it.
struct CdcSideSearch {
  uint8_t edgeMask;         // edge-plane bits that count as document edge
  uint8_t edgeMask2;        // weaker bits (three-quarter weight); 0: none
  int nSkipShadow;          // 1: keep the point on the edge, no shadow measured
  double dAngle, dTan;      // skew in degrees, and its tangent
  float fLevelAngle;        // degrees below which the page counts as level
  double dEOPGap;           // inches of the end-of-page gap, not searched
  double dGapMargin;        // inches searched neither, beyond the gap
  double dBorderRatio;      // share of the border columns' rows with edge that means the page runs over it
  const int *pnCompBorder;  // rotated-border evidence per row (cdcCompensateRotatedBorder), or NULL
  int nFixedShift;          // fraction bits of the tilt's fixed-point offsets (1..24)
  int nBorderCols;          // image columns of the border test
  int nBorderMinHits;       // edge pixels in them that at least mean the page runs over
  int nCompReach;           // pixels from the image border where the evidence counts
  int nColWindow;           // pixels looked outward from the line; also columns summed
  int nShadowLines;         // hit rows averaged into the shadow profile
  int nOffset;              // pixels the point is moved outward of the found column
  int nMinHits;             // edge hits over the column window that make the side
  int nProfileLength;       // pixels of shadow profile inward of the edge
  int nProfileLead;         // pixels of profile outward of it
  CdcShadowWalk walk;       // how the shadow profile is walked
};

// A top or bottom search: a line along the skew moved row by row towards the
// document until enough edge pixels lie on it. Pixels of the working image.
struct CdcEdgeSearch {
  uint8_t edgeMask;         // edge-plane bits that count as document edge
  int nCheckAbove;          // top: wait until an edge above the strip is passed
  int nDoKeepShadow;        // 1: keep the point on the edge, no shadow measured
  double dTan;              // tangent of the skew
  double dEOPGap;           // bottom: inches of the end-of-page gap, not searched
  double dGapMargin;        // bottom: inches searched neither, beyond the gap
  int nSkipCentre;          // 1: columns around the middle are not read (dark or unmeasured backing)
  int nCentreHalf;          // half width of that band; the top weighs the middle inch's hits 1.4 times
  const int *pnCompBorder;  // rotated-border evidence per column, or NULL
  int nFixedShift;          // fraction bits of the tilt's fixed-point offsets (1..24)
  int nCompReach;           // pixels from the image border where the evidence counts
  int nScanAbove;           // top: rows above the strip the line starts at
  int nShadowColumns;       // hit columns averaged into the shadow profile
  int nLookBack;            // pixels looked outward from the line; also rows summed
  int nOffset;              // pixels the point is moved outward of the found row
  int nMinHits;             // edge hits over the look-back rows that make the edge
  int nRowHits;             // hits of one row that mark a row of edge
  int nRowWindow;           // rows of hit history (twice this are kept)
  int nRawHits;             // hits without look-back, summed over the history, that make the edge
  int nProfileLength;       // pixels of shadow profile inward of the edge
  int nProfileLead;         // pixels of profile outward of it
  CdcShadowWalk walk;       // how the shadow profile is walked
};

// The document corners at the ends of a found top or bottom edge, and how
// they move the side lines.
struct CdcCornerSearch {
  int nTrackCorners;        // 1: look for the corners at all
  int nDoDetectHorizontal;  // the caller's horizontal-edge detection switch
  int nDoDetectSide;        // the caller's side detection switch
  int nDoDetectSideDiff;    // the caller's side-difference switch
  int nSkipCornerShadow;    // 1: no side shadow measured below a corner
  double dCos;              // cosine of the skew
  int nCornerRun;           // pixels of listed columns that make a corner's run
  int nProfileLength;       // pixels of a corner's side-shadow profile inward
  int nProfileLead;         // pixels of it outward
  int nCornerGap;           // columns of misses the edge follow may jump
  int nCornerMargin;        // pixels a corner lies beyond a side line before it moves it
  int nMinCornerShadow;     // pixels of the narrowest side shadow measured below a corner
  int nMaxCornerShadow;     // corners off the side line by min to below this pixels measure the shadow again
};

// Rotated-border evidence along each image border, one entry per border
// pixel (top and bottom: nWidth, left and right: nHeight); zeroed first.
struct CdcBorderEvidence {
  int *pnTop, *pnLeft, *pnRight, *pnBottom;  // evidence a border pixel, each border
};

extern "C" {
// Side cropping on the working edge plane.
int cdcCompensateRotatedBorder(double dAngle, const uint8_t *pEdgeOrigin, int nWidth, int nHeight, int nEdgeStep,
                               const CdcBorderEvidence *pEvidence, int nBorderDepth, int nMaxGap, int nMinRun);
int cdcCroppingLeft(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, const CdcSideSearch *pSearch);
int cdcCroppingRight(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, const CdcSideSearch *pSearch);
// The right side's closeness test against the final left point: run after
// both side croppings have ended (they run as parallel sections).
int cdcCheckRightCloseness(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow);
// pnFound and pnShadow are the four-entry arrays (top, left, right, bottom):
// a found corner moves the left and right points too.
int cdcCroppingTop(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, const CdcEdgeSearch *pSearch,
                   const CdcCornerSearch *pCorners);
int cdcCroppingBottom(CDCInfo *pCDCInfo, int *pnFound, int *pnShadow, const CdcEdgeSearch *pSearch,
                      const CdcCornerSearch *pCorners);
// How the bottom corners are looked for: runs of edge pixels along the skew
// line through the bottom point.
struct CdcBottomCornerRule {
  double tan;      // skew, rows a column
  int fixedShift;  // fraction bits of the tilt offsets (1..24)
  int band;        // rows above and below the line searched
  int minRun;      // columns a run must exceed to be a side's end
};
int cdcDetectBottomCorner(uint8_t edgeMask, CDCInfo *pCDCInfo, int *pnFound, const uint8_t *pEdgeOrigin, int nWidth,
                          int nHeight, int nEdgeStep, const CdcBottomCornerRule *pRule);
}

extern "C" {
// Output rectangle and size of one side after its strip was measured; 1, or
// 102 when the side has no usable edge (the whole strip is taken).
int cdcGetOutputImageSize(int nIsRearSide, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc,
                          CDCOutputInfo *pOut, long lRotation, long lWidth, long lHeight, int *plOutWidth,
                          int *plOutHeight);
int cdcGetCSOutputImageSize(int nNoRotation, long lWidth, long lHeight, int nCropWithinImage, long lRotation,
                            int *plOutWidth, int *plOutHeight);
// The output rotation (0, 90, 180, 270) of a requested rotation in degrees.
int cdcQuantizeRotation(long lRotation);
}

extern "C" {
// What the feed decided for one side's strip before the crop engine measures it.
struct CdcCropStrip {
  int nDoGetBackground;        // 1: the backing's luminance was measured
  int backgroundVal;           // that luminance, 8-bit (97 and above: a light backing)
  int nUseCSInfo;              // 1: carrier-sheet road; points stay in working pixels
  int nCropWithCornersT;       // 1: follow the top corners
  int nCropWithCornersB;       // 1: follow the bottom corners
  int nIsFirstStrip;           // 1: the page's first strip
  double dSzEOPGap;            // inches of the end-of-page gap below the document
  int nIsRearSide;             // 1: the rear side
  int nIsPageMode;             // 1: the whole page is one strip
  int nHasIRImage;             // 1: an infrared plane came with the strip
  int nDoDetectHorizontal;     // horizontal-edge detection switch
  int nDoDetectSide;           // side detection switch
  int nDoDetectSideDiff;       // side-difference switch (0 without side detection)
  const int *pDarkBorderInfo;  // per-side flags of the dark-border cut, or NULL
  long lSrcWidth;              // source pixels a line
  long lFirstLine;             // source line the strip starts at (not read)
  long lSrcLines;              // source lines of the strip
};

// Skew angle and the four crop points of one side from the strip's edge plane;
// 1, 2 for a document too small (the failing pair holds the defaults), or a
// step's failure. *pnRequestHeightLast: source lines still needed below the strip.
int cdcCropDeskew(const CdcCropStrip *pStrip, CDCInfo *pCDCInfo, int *pnRequestHeightLast);
// Lines below the strip's end (plus 2) that hold the bottom corner; 0 below 1.5 degrees.
void cdcFindBottomCorner(double dAngle, CDCInfo *pCDCInfo, int *pnRequest, long lSrcWidth, long lSrcLines);
}
