// Erasing the line pieces of the bands of a table-like object, across the
// stretches where no stroke leaves a band into a gap.
#pragma once
#include <cstdint>
#include <vector>

#include "formlines/FLRMeasures.h"
#include "formlines/FLRTypes.h"

// Rectangles here: left, right, top, bottom (QLRect), inclusive, in band coordinates.
int32_t FLRBuildBandLists(const FLRObject *o, const QLRect *rect, QLList *bands, QLList *gaps, int32_t direction);
int32_t FLRCollectRuns(int32_t first, const uint8_t *pixels, int32_t count, int32_t step, uint8_t value, int32_t kind,
                       int32_t minimum, QLList *runs);
int32_t FLRCollectGapRuns(const QLImage *sheared, const QLRect *rect, const QLList *bands, uint8_t lineValue,
                          const FLRParameters *p, const FLRLineRequest *req, int32_t direction, QLList *runs1,
                          QLList *runs2);
// The (start, end) pairs of a band or gap list; none for a null list.
std::vector<FLRBand> FLRBandsOf(const QLList *list);
int32_t FLRIntersectRunLists(const QLList *a, const QLList *b, QLList *out);
int32_t FLRFilterRunsByCoverage(const QLImage *sheared, uint8_t mask, const QLList *runs, const QLList *bands,
                                QLList *out, int32_t direction);
int32_t FLRGapCoverage(const QLImage *sheared, const QLRect *rect, const QLList *bands, const QLList *gaps,
                       QLList *runs, QLBuffer *coverage, uint8_t lineValue, int32_t direction);
int32_t FLRZeroCoverageRuns(QLList *runs, int32_t origin, const QLBuffer *coverage);
int32_t FLRSkewedBandRect(const FLRObject *o, const QLImage *image, const QLRect *band, QLRect *out,
                          const QLBuffer *alongShifts, const QLBuffer *otherShifts, int32_t direction);
// The object sheared so that its lines are axis-parallel, and the shifts that did it.
struct FLRShearedObject {
  const QLImage *image;                       // the sheared image
  const QLRect *rect;                         // the object in the sheared image
  const QLBuffer *alongShifts, *otherShifts;  // shifts along and across the lines, pixels per position
};
int32_t FLREraseBandLines(QLImage *work, FLRObject *o, const FLRShearedObject &sheared, const FLRCandidateLines *c,
                          const FLRParameters *p, const FLRLineRequest *req, uint8_t lineValue, QLList *bands,
                          QLList *gaps, int32_t direction);
