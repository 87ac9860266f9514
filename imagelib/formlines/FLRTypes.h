// Records shared by form lines removal: pixel marks, the line request, the
// thresholds, the object under analysis and the pooled node lists.
#pragma once
#include <cstdint>

#include "formlines/QLTypes.h"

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

// One band at a time through the thickness scan and the classification. The
// segment lists join with the segment records.
struct FLRCandidateLines {
  uint16_t iPass;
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
