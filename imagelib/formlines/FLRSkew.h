// Skew of an object from its edges, and the ordering of skew samples into
// object angles.
#pragma once
#include <cstdint>

#include "formlines/FLRTypes.h"

enum { FLR_EDGE_BOTTOM = 1, FLR_EDGE_TOP = 2, FLR_EDGE_RIGHT = 4, FLR_EDGE_LEFT = 8 };
enum { FLR_SKEW_CAPACITY = 96, FLR_MAX_FIT_POINTS = 64 };

// Up to maxSamples first pixels equal to value, scanned from the given edge
// inwards. 0, -4 for another edge type.
// Columns xStart..xEnd and rows yStart..yEnd of an edge scan.
struct FLRScanBox {
  int32_t xStart, xEnd;  // columns, pixels
  int32_t yStart, yEnd;  // rows, pixels
};
int32_t FLRSampleEdgePoints(const uint8_t *data, int32_t bytesPerLine, const FLRScanBox &box, uint8_t value,
                            int32_t maxSamples, ContourPoint *points, int32_t *count, int32_t edgeType);
// Angle in degrees of the best of four fits that each leave out a quarter of
// the points (one fit below 4 points). type 1 x on y, 2 y on x. 0, -4 above
// 64 points, -10 below 2, or the fit's refusal.
int32_t FLRRobustLineFit(const ContourPoint *points, int32_t count, double *angle, int32_t type, int64_t *score);
// Merges the band angles first..last (at most three, with points sets[i] of
// counts[i]) into out[*outIndex...]. 0, -11 more than three angles, -4
// inconsistent input.
int32_t FLRMergeEdgeAngles(const ContourPoint *const sets[3], const int32_t counts[3], const double *angles,
                           int32_t first, int32_t last, double *out, int32_t *outIndex, int32_t type, int64_t *score);
// Band angles of the four edges of o's box (bands one inch deep). 0, -13 when
// capacity is below 96.
int32_t FLRMeasureObjectSkew(const uint8_t *data, int32_t bytesPerLine, uint16_t resolution, const FLRObject *o,
                             uint8_t value, double *angles, int32_t capacity, int32_t *count);
// The distinct sample angles in thousandths of a degree, most frequent first;
// at most capacity are written. No samples: one angle, 0.
int32_t FLRAngleConsensus(const double *samples, int32_t count, int32_t *angles, int32_t capacity,
                          int32_t *outCount);
// qsort-style comparators: (count, thickness) pairs by count, larger first;
// four-int records by field 2 (larger first), 3 (smaller), 4 (larger).
int FLRCompareCountsDesc(const void *a, const void *b);
int FLRCompareLineRecords(const void *a, const void *b);
