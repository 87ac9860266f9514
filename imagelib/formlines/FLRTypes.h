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

struct FLRParameters {
  int32_t iMaxSmallObjectWidth;
  int32_t iMaxSmallObjectHeight;
  int32_t iLineWidthMargin;
  int32_t iLen2mmA;
  int32_t iLen2mmB;
  int32_t iMinCandidateGap;
  int32_t iLen1mm;
  int32_t iMaxLineWidthPlus2;
  int32_t iMaxLineWidth;
  int32_t iMinStraightPercent;
  int32_t iLen2mmRounded;
  int32_t iMinThinLineLength;
  int32_t iDefaultMinLineLength;
  int32_t iJoinTolerance;
  int32_t iJoinPercent;
  int32_t iGapTolerance;
  int32_t iAngleTolerance;
  int32_t iAngleToleranceWide;
  int32_t iReservedA;
  int32_t iReservedB;
  int32_t iScoreLow;
  int32_t iScoreMid;
  int32_t iScoreHigh;
  int32_t iReserved0;
  int32_t iNeighbourDistanceMm;
  int32_t iMaxPartialObjects;
  int32_t iLen3mm;
  int32_t iCurrentExtent;
  int32_t iWidthRangeHigh;
  int32_t iWidthRangeLow;
  int32_t iWidthRange2High;
  int32_t iWidthRange2Low;
  int32_t iWidthMaxHigh;
  int32_t iWidthMinLow;
  int32_t iWidthMax2High;
  int32_t iWidthMin2Low;
  int32_t iMaxBarcodeObjectWidth;
  int32_t iMaxBarcodeObjectHeight;
};
static_assert(sizeof(FLRParameters) == 38 * 4, "38 int32 fields");

// Every length from the resolution in dpi (0 gives zero lengths).
void FLRInitParameters(FLRParameters *p, int32_t resolution);
// The per-object width-range fields back to their start values.
void FLRResetWidthRanges(FLRParameters *p);

enum { FLR_HISTOGRAM_BINS = 80, FLR_MAX_ANGLES = 12 };

struct FLRObject {
  // The flood fill writes the first seven fields (a QLRegionBox).
  int32_t iLeft, iRight, iTop, iBottom;
  int32_t iPixelNumber;
  int32_t iWidth, iHeight;
  int32_t iObjectType;
  int32_t iLineWidth;
  int32_t iErasedPixelNumber;
  int32_t iBorderFlags;
  uint16_t usFlags;
  int32_t iAngle[FLR_MAX_ANGLES];
  int32_t iNumOfAngles;
  QLBuffer s_ProjectToHorAxis;
  QLBuffer s_ProjectToVerAxis;
  QLBuffer s_ProjectToHorAxisWork;
  QLBuffer s_ProjectToVerAxisWork;
  QLBuffer s_HorAxisShift;
  QLBuffer s_VerAxisShift;
  QLBuffer s_BitmapOfCandidateLinePixLocation_Hor;
  QLBuffer s_BitmapOfCandidateLinePixLocation_Ver;
  int32_t iNumOfCandidateLines_ProjectToHorAxis;
  int32_t iNumOfCandidateLines_ProjectToVerAxis;
  int32_t iNumOfFullLines_ProjectToHorAxis;
  int32_t iNumOfFullLines_ProjectToVerAxis;
  int32_t iMaxCandidateGap_Hor, iMaxCandidateGap_Ver;
  int32_t iMinCandidateGap_Hor, iMinCandidateGap_Ver;
  int32_t iExtentOnHorAxis, iExtentOnVerAxis;
  QLBuffer s_BandProfileA, s_BandProfileB, s_BandShiftA, s_BandShiftB;
  uint16_t usAccumulatedWidthHistogram[FLR_HISTOGRAM_BINS];
  QLOwnerKey owner;
  int32_t mode;
};

void FLRInitObject(FLRObject *o, QLOwnerKey key, int32_t mode);
void FLRResetObject(FLRObject *o);

// A run of band positions of one thickness class.
struct FLRLineSegment {
  int32_t inUse;
  int32_t status;
  int32_t length;
  int32_t start, end;  // positions (columns for horizontal lines, rows for vertical ones)
  int32_t nearAngle, farAngle;  // thousandths of a degree; FLR_NO_ANGLE when too short
  int32_t nearScore, farScore;
  int32_t thickQuarter, thinQuarter, meanThickness;
  uint16_t flags;
  uint8_t segmentClass;
  FLRLineSegment *next;  // pool chain: neighbours along the band
  FLRLineSegment *previous;
  FLRLineSegment *nextInList;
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
  FLRLineSegment records[FLR_SEGMENT_BLOCK];
  uint32_t count;
  FLRSegmentBlock *next;
};

// One band at a time through the thickness scan and the classification, then
// cut into segments. Zero-initialise before first use.
struct FLRCandidateLines {
  uint16_t iPass;
  int32_t origin;  // the image coordinate of position index 0 (x0 or y0)
  uint8_t *classBytes;
  int32_t *runStarts;
  int32_t *runEnds;
  int32_t *runThird;
  int32_t capacity;
  int32_t positionCount;
  uint16_t bandHistogram[FLR_HISTOGRAM_BINS];
  int32_t iAngle;
  QLOwnerKey owner;
  int32_t mode;
  FLRSegmentBlock firstBlock;
  FLRSegmentBlock *currentBlock;  // NULL until the pool's first reset
  FLRLineSegment *lineHead, *lineCursor;  // classes 4, 8, 16, 32
  FLRLineSegment *thickHead, *thickCursor;  // 64
  FLRLineSegment *veryThickHead, *veryThickCursor;  // 128
};
void FLRSetCandidateLinesOwner(FLRCandidateLines *c, QLOwnerKey key, int32_t mode);

// Seed lists of the flood fill (0, 1), work areas of the band filter (2..6), spare.
enum { FLR_WORK_FILL_CURRENT = 0, FLR_WORK_FILL_NEXT = 1, FLR_WORK_FILTER = 2, FLR_WORK_BUFFERS = 9 };
struct FLRWorkBuffers {
  QLBuffer buffers[FLR_WORK_BUFFERS];
  QLOwnerKey owner;
};
void FLRInitWorkBuffers(FLRWorkBuffers *w, QLOwnerKey key, int32_t mode);

struct FLRListHead {
  void *first;
  void *last;
  QLOwnerKey owner;
  int32_t mode;
};
void FLRInitListHead(FLRListHead *h, QLOwnerKey key, int32_t mode);
