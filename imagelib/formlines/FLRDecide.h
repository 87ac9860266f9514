// Deciding which segments of a band are form lines, marking their pixels, and
// the line paths that look for lines crossing a segment or a band.
#pragma once
#include <cstdint>

#include "formlines/FLRMeasures.h"
#include "formlines/FLRTypes.h"

// The line a path follows: a point and an angle.
struct FLRPathLine {
  int32_t x, y;   // point the path passes through, pixels
  int32_t axis;   // 1 positions along x, 2 along y
  int32_t angle;  // 1/1000 degree
  int32_t valid;  // flag: 1 once the point and axis are set (the path may be built)
};
// The positions a built path covers.
struct FLRPathSpan {
  int32_t firstPosition;  // first position along the path, pixels
  int32_t lastPosition;   // last position along the path, pixels
  int32_t centreIndex;    // index of the point's position among the ranges
  int32_t lastIndex;      // last range in use
  int32_t built;          // flag: 1 once the ranges are filled (set, not read)
};
// The ranges' storage, kept across rebuilds.
struct FLRPathStore {
  int32_t *ranges;   // pairs low, high across the path per position, pixels
  int32_t capacity;  // bytes
  QLOwnerKey owner;  // owner of ranges
  int32_t mode;      // allocation mode of ranges
};
struct FLRLinePath {
  FLRPathLine line;    // where the path runs
  FLRPathSpan span;    // what the last build covered
  FLRPathStore store;  // the ranges across the path
};

// Erased pixels become 64, kept line pixels 32.
int32_t FLRAnalyseSegments(const QLImage *map, FLRObject *o, FLRCandidateLines *c, FLRParameters *p,
                           const FLRLineRequest *req, uint8_t lineValue, int32_t direction);
void FLRDecideSegments(const QLImage *map, FLRCandidateLines *c, const FLRParameters *p, const FLRLineRequest *req,
                       int32_t direction, FLRLinePath *a, FLRLinePath *b);
int32_t FLRCheckRemovalCoverage(FLRCandidateLines *c);
int32_t FLRBuildLinePath(const QLImage *map, int32_t before, int32_t after, FLRLinePath *path, int32_t halfWidth);
int32_t FLRLinePathConnected(const QLImage *map, const FLRParameters *p, const FLRLinePath *path, uint8_t mask);
int32_t FLRCrossLinesConnected(const QLImage *map, const FLRParameters *p, int32_t halfWidth, FLRLinePath *a,
                               FLRLinePath *b, uint8_t mask);
int32_t FLRBandHasEndLines(const QLImage *map, FLRObject *o, const FLRCandidateLines *c, const FLRParameters *p,
                           uint8_t lineValue, FLRLinePath *a, FLRLinePath *b, int32_t direction);
// Widens run by the runs within the joining distance; mark 64 or 32, or 16 with -27 when too short.
int32_t FLRGapCheck(FLRBand run, const FLRBand *runs, int32_t count, int32_t angle, const FLRParameters *p,
                    const FLRLineRequest *req, int32_t direction, uint8_t *mark);

// Thickness scan, classification and decision over every band of a list, or of the candidate bitmap.
int32_t FLRAnalyseBandList(const QLImage *map, FLRObject *o, FLRCandidateLines *c, FLRParameters *p,
                           const FLRLineRequest *req, uint8_t lineValue, const QLList *bands, int32_t direction);
int32_t FLRAnalyseCandidateBands(const QLImage *map, FLRObject *o, FLRCandidateLines *c, FLRParameters *p,
                                 const FLRLineRequest *req, uint8_t lineValue, int32_t direction);

// Uncalled by the removal flow: barcode grouping of candidate line nodes.
// a and b: two end points each. kind: the coordinate (1 x, 2 y) compared for a
// projected on b, type the one for b projected on a; 1 match, 0 not (status -11 bad kind or type).
int32_t FLRBarcodePairTest(const ContourPoint a[2], const ContourPoint b[2], int32_t kind, int32_t type,
                           int32_t *status);
struct FLRCandidateList;
// 0; -2 low memory; -4000 when a merged group cannot be removed from groups.
int32_t FLRBarcodeLinesMatching(const FLRCandidateList *nodes, FLRListHead *groups);
