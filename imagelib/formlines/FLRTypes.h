// Records shared by form lines removal: pixel marks, the line request, the
// thresholds, the object under analysis and the pooled node lists.
#pragma once
#include <cstdint>

#include "structure/QLTypes.h"

// Marks of the working image (one byte per pixel).
enum : uint8_t {
  FLR_MARK_BLACK = 0,
  FLR_MARK_FILLING = 1,
  FLR_MARK_PARTIAL1 = 2,
  FLR_MARK_PARTIAL2 = 4,
  FLR_MARK_KEPT = 16,
  FLR_MARK_LINE_KEPT = 32,
  FLR_MARK_ERASED = 64,
  FLR_MARK_WHITE = 128,
};

struct FLRLineRequest {
  uint8_t byLineType;      // bit 0 horizontal, bit 1 vertical
  int32_t iMinLineLength;  // pixels; -1: iDefaultMinLineLength
};

// Lengths are pixels at the page's resolution unless named otherwise.
struct FLRParameters {
  int32_t iMaxSmallObjectWidth;   // 14 mm: a smaller object is kept as it is
  int32_t iMaxSmallObjectHeight;  // 14 mm, with the width above
  int32_t iLineWidthMargin;       // 1.5 mm: extent over the line width that makes an object more than a line
  int32_t iLen2mmA;               // 2 mm; set, not read
  int32_t iLen2mmB;               // 2 mm; set, not read
  int32_t iMinCandidateGap;       // 2 mm: least gap between candidate bands of an object
  int32_t iLen1mm;                // 1 mm, rounded: an object thinner across is one plain line
  int32_t iMaxLineWidthPlus2;     // iMaxLineWidth + 2; set, not read
  int32_t iMaxLineWidth;          // 1.5 mm: thicker than this is no thin line
  int32_t iMinStraightPercent;    // 80 percent; set, not read
  int32_t iLen2mmRounded;         // 2 mm, rounded: widest second thickness class taken as lines
  int32_t iMinThinLineLength;     // 4 mm: shortest thin line removed
  int32_t iDefaultMinLineLength;  // 8 mm: shortest line when the request gives none
  int32_t iJoinTolerance;         // 1 mm, rounded: thickness difference of segments that join
  int32_t iJoinPercent;           // 20 percent; set, not read
  int32_t iGapTolerance;          // 3.2 mm, rounded: reach of a segment's neighbour along the band
  int32_t iAngleTolerance;        // 1/1000 degree: edge angle difference of a parallel short segment
  int32_t iAngleToleranceWide;    // 1/1000 degree: the same for segments in general
  int32_t iReservedA;             // unused, 0
  int32_t iReservedB;             // unused, 0
  int32_t iScoreLow;              // 86: least edge fit score of a joinable segment
  int32_t iScoreMid;              // 90: least edge fit score of a segment decided alone
  int32_t iScoreHigh;             // 92; set, not read
  int32_t iReserved0;             // largest gap between touching segments, positions (always 0)
  int32_t iNeighbourDistanceMm;   // mm: reach of the kept-pixel test around a piece
  int32_t iMaxPartialObjects;     // a count: pieces of one object analysed at most
  int32_t iLen3mm;                // 3 mm: largest gap between the bands of a dense grid
  int32_t iCurrentExtent;         // extent of the object along the step's axis; set, not read
  // Thickness ranges of this band's one or two histogram peaks, pixels (-1: none).
  int32_t iWidthRangeHigh;   // first peak, top
  int32_t iWidthRangeLow;    // first peak, bottom
  int32_t iWidthRange2High;  // second peak, top
  int32_t iWidthRange2Low;   // second peak, bottom
  // The ranges above widened over every band of the object, pixels.
  int32_t iWidthMaxHigh;            // highest top of the first peak (-1 at the start)
  int32_t iWidthMinLow;             // lowest bottom of the first peak (80 at the start); set, not read
  int32_t iWidthMax2High;           // highest top of the second peak (-1 at the start)
  int32_t iWidthMin2Low;            // lowest bottom of the second peak (80 at the start); set, not read
  int32_t iMaxBarcodeObjectWidth;   // 32 mm: a narrower object may be a barcode bar
  int32_t iMaxBarcodeObjectHeight;  // 3.6 mm, with the width above
};
static_assert(sizeof(FLRParameters) == 38 * 4, "38 int32 fields");

// Every length from the resolution in dpi (0 gives zero lengths).
void FLRInitParameters(FLRParameters *p, int32_t resolution);
// The per-object width-range fields back to their start values.
void FLRResetWidthRanges(FLRParameters *p);

enum { FLR_HISTOGRAM_BINS = 80, FLR_MAX_ANGLES = 12 };

struct FLRObject {
  // The flood fill writes the first seven fields (a QLRegionBox).
  int32_t iLeft, iRight, iTop, iBottom;  // box, pixels, inclusive
  int32_t iPixelNumber;                  // pixels of the object, a count
  int32_t iWidth, iHeight;               // box size, pixels
  int32_t iObjectType;                   // 1 horizontal, 2 vertical line; 4, 8 by the step; 16 dense; 32 wide
  int32_t iLineWidth;                    // thickness, pixels (65536: not known)
  int32_t iErasedPixelNumber;            // pixels erased from the object, a count
  int32_t iBorderFlags;                  // bits: sheared top 1 inside / 2 out, bottom 4/8, left 16/32, right 64/128
  uint16_t usFlags;                      // bits: 2 the candidate step ran, 4 long in both directions
  int32_t iAngle[FLR_MAX_ANGLES];        // skew candidates, 1/1000 degree, best first
  int32_t iNumOfAngles;                  // entries of iAngle in use
  // Pixel counts per position along the angle: per column (Hor) and per row (Ver), int32.
  QLBuffer s_ProjectToHorAxis;
  QLBuffer s_ProjectToVerAxis;      // per row
  QLBuffer s_ProjectToHorAxisWork;  // the projections above after filtering
  QLBuffer s_ProjectToVerAxisWork;  // per row, filtered
  QLBuffer s_HorAxisShift;          // per-line shifts of the sheared projections, pixels
  QLBuffer s_VerAxisShift;          // the same for the row projection
  // Per position, 1 where the projection makes a candidate band (bytes).
  QLBuffer s_BitmapOfCandidateLinePixLocation_Hor;
  QLBuffer s_BitmapOfCandidateLinePixLocation_Ver;  // per row
  int32_t iNumOfCandidateLines_ProjectToHorAxis;    // candidate bands, a count each
  int32_t iNumOfCandidateLines_ProjectToVerAxis;    // per row projection
  int32_t iNumOfFullLines_ProjectToHorAxis;         // bands whose peak reaches 90 % of the other extent, a count each
  int32_t iNumOfFullLines_ProjectToVerAxis;         // per row projection
  int32_t iMaxCandidateGap_Hor, iMaxCandidateGap_Ver;                   // largest gap after the first band, positions
  int32_t iMinCandidateGap_Hor, iMinCandidateGap_Ver;                   // smallest such gap, positions
  int32_t iExtentOnHorAxis, iExtentOnVerAxis;                           // extent along each projection, pixels
  QLBuffer s_BandProfileA, s_BandProfileB, s_BandShiftA, s_BandShiftB;  // projections of a band's two end cuts
  uint16_t usAccumulatedWidthHistogram[FLR_HISTOGRAM_BINS];  // the bands' histograms summed
  QLOwnerKey owner;                                          // owner of the buffers
  int32_t mode;                                              // allocation mode of the buffers
};

void FLRInitObject(FLRObject *o, QLOwnerKey key, int32_t mode);
void FLRResetObject(FLRObject *o);

// A run of band positions of one thickness class.
struct FLRLineSegment {
  int32_t inUse;       // flag: 1 while the record belongs to a band
  int32_t status;      // decision outcome (0, 2, 16, 32, 64); set, not read
  int32_t length;      // positions, end - start + 1
  int32_t start, end;  // positions (columns for horizontal lines, rows for vertical ones)
  int32_t nearAngle, farAngle;  // thousandths of a degree; FLR_NO_ANGLE when too short
  int32_t nearScore, farScore;  // straightness of each edge's line fit, 0-100
  int32_t thickQuarter, thinQuarter, meanThickness;  // thickness of the thickest, thinnest quarter and mean, pixels
  uint16_t flags;                                    // FLR_SEG_* bits
  uint8_t segmentClass;                              // thickness class of its positions (4 .. 128)
  FLRLineSegment *next;  // pool chain: neighbours along the band
  FLRLineSegment *previous;    // the neighbour before
  FLRLineSegment *nextInList;  // next segment of the same class list
};
enum : int32_t { FLR_NO_ANGLE = 16777216, FLR_SEGMENT_BLOCK = 100 };
// Segment flags.
enum : uint16_t {
  FLR_SEG_STRAIGHT = 1,
  FLR_SEG_REGULAR = 2,
  FLR_SEG_VISITED = 8,
  FLR_SEG_ENDS_TOUCH = 16,
  FLR_SEG_WORK1 = 32,
  FLR_SEG_WORK2 = 64,
  FLR_SEG_ERASE = 128,
  FLR_SEG_SHORT = 256,
  FLR_SEG_UNREQUESTED = 512,
};
struct FLRSegmentBlock {
  FLRLineSegment records[FLR_SEGMENT_BLOCK];  // the first count in use
  uint32_t count;                             // records handed out
  FLRSegmentBlock *next;                      // next block of the pool
};

// One band at a time through the thickness scan and the classification, then
// cut into segments. Zero-initialise before first use.
struct FLRCandidateLines {
  uint16_t iPass;  // pass of the decision: 0, 1 or 2 (lines crossing the band)
  int32_t origin;  // the image coordinate of position index 0 (x0 or y0)
  // Per position along the band:
  uint8_t *classBytes;                         // thickness class bits
  int32_t *runStarts;                          // first pixel of the run across the band (-1: none)
  int32_t *runEnds;                            // last pixel of that run (-2: none)
  int32_t *runThird;                           // a third array of the same size; set up, not used
  int32_t capacity;                            // positions the arrays hold
  int32_t positionCount;                       // positions in use
  uint16_t bandHistogram[FLR_HISTOGRAM_BINS];  // positions per run thickness (index, pixels)
  int32_t iAngle;                              // the band's angle, 1/1000 degree
  QLOwnerKey owner;                            // owner of the arrays
  int32_t mode;                                // allocation mode of the arrays
  FLRSegmentBlock firstBlock;                  // the segment pool's first block
  FLRSegmentBlock *currentBlock;  // NULL until the pool's first reset
  FLRLineSegment *lineHead, *lineCursor;  // classes 4, 8, 16, 32
  FLRLineSegment *thickHead, *thickCursor;  // 64
  FLRLineSegment *veryThickHead, *veryThickCursor;  // 128
};
void FLRSetCandidateLinesOwner(FLRCandidateLines *c, QLOwnerKey key, int32_t mode);

// Seed lists of the flood fill (0, 1), work areas of the band filter (2..6), spare.
enum { FLR_WORK_FILL_CURRENT = 0, FLR_WORK_FILL_NEXT = 1, FLR_WORK_FILTER = 2, FLR_WORK_BUFFERS = 9 };
struct FLRWorkBuffers {
  QLBuffer buffers[FLR_WORK_BUFFERS];  // by FLR_WORK_* index
  QLOwnerKey owner;                    // owner of the buffers
};
void FLRInitWorkBuffers(FLRWorkBuffers *w, QLOwnerKey key, int32_t mode);

struct FLRListHead {
  void *first;       // first node (NULL: empty)
  void *last;        // last node
  QLOwnerKey owner;  // owner of the nodes
  int32_t mode;      // allocation mode of the nodes
};
void FLRInitListHead(FLRListHead *h, QLOwnerKey key, int32_t mode);
