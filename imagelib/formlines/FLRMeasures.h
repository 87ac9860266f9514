// Measures of an object under analysis: candidate runs and gaps, extents,
// border flags, width peaks and classes, regularity and grid tests.
#pragma once
#include <cstdint>

#include "formlines/FLRTypes.h"

// axis 1: the horizontal-axis projection and bitmap (vertical lines); 2: the vertical-axis ones.
struct FLRRunStats {
  int32_t min, mean, max;  // lengths, positions
};

int32_t FLRAngleDeviation(int32_t angle);  // from the nearest axis, -45000..45000
int32_t FLRScaleLengthByAngle(int32_t length, int32_t angle);
int32_t FLRNextCandidateRun(const FLRObject *o, int32_t from, int32_t *start, int32_t *end, int32_t axis);
int32_t FLRCountCandidateLines(FLRObject *o, int32_t axis);
int32_t FLRCandidateGaps(FLRObject *o, int32_t axis);
int32_t FLRRemarkBox(QLImage *image, const QLRect *rect, uint8_t mask, uint8_t value);
int32_t FLRProjectionExtent(const FLRObject *o, int32_t axis, int32_t angle);
int32_t FLRRunStatistics(const QLBuffer *bitmap, FLRRunStats *runs, FLRRunStats *gaps);
int32_t FLRSetBorderFlags(const QLImage *image, FLRObject *o);
int32_t FLRThicknessStable(int32_t angle, const int32_t *starts, const int32_t *ends, int32_t count);
int32_t FLRWidthPeaks(int32_t resolution, const FLRCandidateLines *c, FLRParameters *p);
int32_t FLRClassifyBandPositions(const FLRObject *o, FLRCandidateLines *c, const FLRParameters *p, int32_t axis);
int32_t FLRDenseGrid(const FLRObject *o, const FLRParameters *p);
struct FLRBand {
  int32_t start, end;  // positions, inclusive
};
int32_t FLRBandHoldsLine(const QLImage *image, const FLRObject *o, FLRBand band, int32_t angle, uint8_t mask,
                         const QLBuffer *shifts, int32_t axis, const FLRParameters *p);
// 1 when the two cuts of the longest gap between two bands project differently
// (not a regular line pattern), 0 when alike or on error (*status: -4 unequal
// profile lengths, -11 no such gap, or the projection's code). axis 1: the cuts
// are row ranges projected onto the horizontal axis; 2: column ranges.
struct FLRBandLayout {
  const FLRBand *bands;  // candidate bands in order
  int32_t bandCount;     // entries of bands
  const FLRBand *gaps;   // the stretches between the bands
  int32_t gapCount;      // entries of gaps
};
int32_t FLRBandsAlike(int32_t pool, const QLImage *image, FLRObject *o, const QLRect *rect, const FLRBandLayout &layout,
                      uint8_t mask, int32_t axis, int32_t *status);
// 1 one thick horizontal line, 2 one thick vertical line, 0 neither.
int32_t FLRThickStraightLine(const QLImage *image, const FLRObject *o, uint8_t value, const FLRParameters *p,
                             int32_t rawHorizontalMax, int32_t rawVerticalMax);
