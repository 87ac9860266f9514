// Analysis of the black components of a page: lines, whole objects such as
// tables, and the pieces left after erasing.
#pragma once
#include <cstdint>

#include "formlines/FLRNodeLists.h"
#include "formlines/FLRTypes.h"

struct FLRMaxima {
  // Largest projection value, pixels: filtered and raw, of the column and of the row projection.
  int32_t filteredHor, filteredVer, rawHor, rawVer;
};

// Lengths from the resolution used by the object analyses.
struct FLRLengths {
  int32_t len8mmRounded;   // 8 mm, rounded, pixels
  int32_t len1mmPlus1;     // 1 mm plus one, pixels
  int32_t len1_6mmPlus1;   // 1.6 mm plus one, pixels
  int32_t len10mmRounded;  // 10 mm, rounded, pixels
  int32_t len4mmRounded;   // 4 mm, rounded, pixels
};
FLRLengths FLRAnalysisLengths(int32_t resolution);

int32_t FLRNormaliseAngle(int64_t angle);
// The mark of a line of direction d: 64 when requested, else 32.
uint8_t FLRLineMark(const FLRLineRequest *req, int32_t direction);
// Angle projection of the pixels with a bit of value over the box, and both extents.
int32_t FLRProjectObject(const QLImage *map, FLRObject *o, uint8_t value, int32_t angle);
// Copies and filters both projections, their maxima, and the border flags.
int32_t FLRFilterProjections(const QLImage *map, FLRObject *o, FLRMaxima *m);
// Flood fill from the seed with to; the count in *pixels.
int32_t FLRRefill(QLImage *map, FLRWorkBuffers *w, int32_t x, int32_t y, uint8_t to, int32_t *pixels);
// Candidate bitmap of axis (1: horizontal-axis bitmap) from a projection, then its run count.
int32_t FLRCandidateBitmap(FLRObject *o, int32_t axis, const QLBuffer *projection, int32_t threshold);
// Drops the runs of axis's bitmap that FLRBandHoldsLine rejects.
int32_t FLRDropRejectedRuns(const QLImage *map, FLRObject *o, uint8_t value, int32_t axis, const FLRParameters *p);
int32_t FLRAppendNode(FLRCandidateList *nodes, const FLRObject *o, int32_t seedX, int32_t seedY);

int32_t FLRTouchesErasedBothEnds(const QLImage *map, const FLRObject *o, int32_t direction);
int32_t FLRProjectionConcentrated(const QLBuffer *projection, int32_t window);
int32_t FLRPieceBetweenMarks(int32_t resolution, const QLBuffer *columnTouch, const QLBuffer *rowTouch,
                             const FLRObject *o, const FLRParameters *p, int32_t direction);
int32_t FLRHasNeighbourWithin(const QLImage *map, ContourPoint centre, int32_t distanceMm, int32_t step,
                              uint8_t mask, int32_t zeroCounts);
uint8_t FLRMajorityNeighbourMark(const QLImage *map, const FLRObject *piece, uint8_t value, uint8_t mask);

// The page map and the state that one removal passes down to each object.
struct FLRRemoval {
  QLImage *map;               // the marked page
  FLRCandidateLines *c;       // candidate lines of the object
  FLRParameters *p;           // the run's parameters
  const FLRLineRequest *req;  // the caller's request
  FLRWorkBuffers *w;          // work buffers
};

int32_t FLRLineObjectAnalysis(const FLRRemoval &run, int32_t seedX, int32_t seedY, FLRObject *o, uint8_t value,
                              FLRCandidateList *nodes, int32_t direction);
int32_t FLRWholeObjectAnalysis(QLImage *map, FLRCandidateLines *c, FLRParameters *p, int32_t seedX, int32_t seedY,
                               FLRObject *o, uint8_t value, FLRCandidateList *nodes, const FLRLineRequest *req,
                               FLRWorkBuffers *w);
int32_t FLRPartialObjectAnalysis(const FLRRemoval &run, const QLRect *rect, uint8_t value, uint8_t fill,
                                 FLRObject *parent, int32_t depth, int32_t *pieces);
