// Band thickness scan, the segments a band is cut into, and their lists.
#pragma once
#include <cstdint>

#include "formlines/FLRTypes.h"

// direction 1: horizontal lines (positions are columns), 2: vertical lines.
int32_t FLRMeasureBandThickness(const QLImage *map, FLRObject *o, FLRCandidateLines *c, const FLRParameters *p,
                                int32_t bandStart, int32_t bandEnd, uint8_t lineValue, int32_t direction);

int32_t FLRAddSegment(const QLImage *map, FLRCandidateLines *c, const FLRParameters *p, int32_t start, int32_t end,
                      uint8_t segmentClass, int32_t direction);
int32_t FLRSegmentSlopes(const FLRCandidateLines *c, FLRLineSegment *s);
int32_t FLRSegmentThicknessStats(const FLRCandidateLines *c, FLRLineSegment *s);
int32_t FLRSegmentIsStraight(uint16_t resolution, const int32_t *starts, const int32_t *ends, int32_t length);
int32_t FLRSegmentEndsTouch(const QLImage *map, const FLRCandidateLines *c, const FLRParameters *p, int32_t start,
                            int32_t end, const int32_t *starts, const int32_t *ends, uint8_t mask,
                            int32_t direction);
// The fit windows of a segment of length n >= 28: spacing d, count and step.
void FLRSegmentWindows(int32_t n, int32_t *d, int32_t *count, int32_t *step);
void FLRResetSegmentPool(FLRCandidateLines *c);
int32_t FLRLinkSegmentBlock(FLRSegmentBlock *block, int32_t count);
int32_t FLRBuildSegmentLists(FLRCandidateLines *c);
int32_t FLRSortSegmentsByLength(FLRLineSegment **head, FLRLineSegment **cursor);

struct FLRWindowScore {
  int64_t score;   // the window's fit score, 0-100
  int32_t window;  // index of the window, 0-3
};
int32_t FLRCompareWindowScores(const void *a, const void *b);
