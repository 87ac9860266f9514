// Contour regions of a bilevel image, traced in one pass: the borders of the
// 8-connected set areas (outer regions) and of the clear areas they enclose
// (holes), with their boxes and contour points (the set pixels on the border).
#pragma once
#include <cstdint>

#include "structure/QLTypes.h"
#include "toolkit/COMNumeric.h"

struct QLRegion {
  int32_t left, top, right, bottom;  // box of the contour points
  int32_t kind;                      // 1 outer region, 0 hole
  int32_t width, height;                // of the box, px
  int32_t pointCount;                   // points in x and y
  int32_t *x;  // contour points in contour order
  int32_t *y;                           // contour points' rows, px
};
static_assert(sizeof(QLRegion) == (sizeof(void *) == 8 ? 48 : 40), "QLRegion");

// image: rows of bytesPerLine bytes, MSB first, every bit a pixel. Region
// arrays and their points come from AllocateMemory; release them with
// QLFreeRegionArray. Any output pointer may be NULL. 0, -2, -4.
int32_t QLExtractRegions(const uint8_t *image, int32_t bytesPerLine, int32_t rows, QLRegion **outer,
                         int32_t *outerCount, int32_t *largestOuter, QLRegion **holes, int32_t *holeCount,
                         int32_t *largestHole);
void QLFreeRegionArray(QLRegion *regions, int32_t count);

// A region of the first array within its limits, with copies of the regions of
// the second array (records only: their points stay with the second array)
// whose boxes lie inside its box.
struct QLRegionGroup {
  int32_t left, top, right, bottom;     // the region's box, px (inclusive)
  int32_t pointCount;                   // points in points
  ContourPoint *points;                 // the region's contour points
  int32_t memberCount;                  // regions in members
  QLRegion *members;                    // copies of the member regions inside the box
};
// Regions taken into a grouping: those whose right - left and bottom - top
// stay within the limits.
struct QLRegionSet {
  const QLRegion *regions;              // the regions
  int32_t count;                        // regions in the array
  int32_t maxWidth, maxHeight;  // pixels
};
// One group per region of outer, holding the regions of members inside it.
// Groups and their arrays are tracked under key in pool. -4 when outer.count < 1.
int32_t QLGroupRegions(int32_t pool, const QLRegionSet &outer, const QLRegionSet &members, QLRegionGroup **groups,
                       int32_t *groupCount, QLOwnerKey key);
// 256-bin histograms: an 8-bit image into the first array, a 24-bit one per
// channel into the arrays given. -13 for an array under 256 bins, -4 for none.
int32_t QLHistogramChannels(const QLImage *image, uint32_t *first, int32_t firstBins, uint32_t *second,
                            int32_t secondBins, uint32_t *third, int32_t thirdBins);
// Linked point lists from the library allocator.
PMPointNode *QLPointArrayToList(const ContourPoint *points, int32_t count);
void QLFreePointList(PMPointNode **list);

// Contour records with their point buffer and a list of extra buffers, all
// from the library allocator.
struct QLContourPart {
  void *buffer;                         // an extra buffer of the contour
  QLContourPart *next;                  // next extra buffer; null at the end
};
struct QLContour {
  ContourPoint *points;                 // the contour points
  int32_t count;                        // points in the array
  QLContourPart *parts;                 // extra buffers to release with the record
};
// Releases count records' buffers and the array, and clears *contours.
void QLFreeContourArray(QLContour **contours, int32_t count);
