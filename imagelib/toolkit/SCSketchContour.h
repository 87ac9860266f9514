// Boundary tracing of the foreground (non-zero) regions of an 8-bit image,
// 8-connected, into a growable workspace of outer and inner (hole) contours
// that share one point array.
#pragma once
#include <cstdint>

#include "toolkit/SCContourPoint.h"

constexpr uint8_t SC_KIND_OUTER = 1;
constexpr uint8_t SC_KIND_INNER = 5;
constexpr intptr_t SC_POINT_GROWTH = 65536;
constexpr intptr_t SC_RECORD_GROWTH = 1024;

struct SketchContourItem {
  uint8_t kind;          // SC_KIND_OUTER or SC_KIND_INNER
  ContourPoint *points;  // first point, inside the workspace's point array
  intptr_t pointCount;   // points, a count
  intptr_t left, right, top, bottom;  // inclusive box
  intptr_t centerX, centerY;          // middle of the box, pixels
  intptr_t width, height;             // box size, pixels
  SketchContourItem **outerChildren;  // filled by scBuildContourNesting
  intptr_t outerChildCount;           // a count
  SketchContourItem **innerChildren;  // filled by scBuildContourNesting
  intptr_t innerChildCount;           // a count
};

struct SketchContour {
  ContourPoint *points;                // every contour's points, one array
  intptr_t pointCount, pointCapacity;  // points used and room, counts
  SketchContourItem *outer;            // outer contours
  intptr_t outerCount, outerCapacity;  // outer contours used and room, counts
  SketchContourItem *inner;            // inner contours
  intptr_t innerCount, innerCapacity;  // inner contours used and room, counts
  SketchContourItem **links;  // storage of the containment lists
  intptr_t linkCount, linkCapacity;  // links used and room, counts
};

long scInitSketchContour(SketchContour *ws, intptr_t pointCapacity, intptr_t outerCapacity, intptr_t innerCapacity);
long scFreeSketchContour(SketchContour *ws);
long scResetSketchContour(SketchContour *ws);

// Images are packed, at least 3 x 3; their outermost rows and columns are
// cleared for the duration of the call and restored afterwards.
long scSketchContour(uint8_t *image, intptr_t width, intptr_t height, uint8_t grow, SketchContour *ws);

// Inclusive range of a contour measure; off when max < min or max < 1.
struct SketchContourRange {
  intptr_t min, max;  // in the measure's unit
};

// Inclusive box in pixels; its rows (or columns) are off when they are empty
// or lie outside the image.
struct SketchContourBox {
  intptr_t top, bottom, left, right;  // pixels
};

// Limits of scSketchContourFiltered; a contour is kept when every limit that is on holds.
struct SketchContourFilter {
  SketchContourRange points;       // points on the contour
  SketchContourRange outerWidth;   // pixels, outer contours
  SketchContourRange outerHeight;  // pixels, outer contours
  SketchContourRange innerWidth;   // pixels, inner (hole) contours
  SketchContourRange innerHeight;  // pixels, inner (hole) contours
  SketchContourBox within;         // the contour's box lies inside it
  SketchContourBox exclude;        // a contour whose box lies wholly inside it is dropped
};

long scSketchContourFiltered(uint8_t *image, intptr_t width, intptr_t height, uint8_t grow, SketchContour *ws,
                             const SketchContourFilter &limits);

long scRemoveContour(int kind, intptr_t index, SketchContourItem *item, SketchContour *ws);
intptr_t scTraceContourGrow(intptr_t x, intptr_t y, const uint8_t *image, intptr_t width, uint8_t *marks,
                            const intptr_t *offsets, int startDirection, uint8_t grow, SketchContour *ws);
void scGetContourBounds(const ContourPoint *points, intptr_t count, intptr_t *left, intptr_t *right, intptr_t *top,
                        intptr_t *bottom);
long scAddContour(ContourPoint *points, intptr_t count, intptr_t left, intptr_t right, intptr_t top, intptr_t bottom,
                  int kind, uint8_t grow, SketchContour *ws);
intptr_t scPrintSketchContour(const SketchContour *ws, char *text, intptr_t size);
void scDrawContours(uint8_t *rgb, intptr_t width, intptr_t ignored, const SketchContour *ws, uint8_t outer0,
                    uint8_t outer1, uint8_t outer2, uint8_t inner0, uint8_t inner1, uint8_t inner2);
long scBuildContourNesting(SketchContour *ws);
// -1 inside, 0 on the contour, 1 outside.
int scPointInContour(intptr_t x, intptr_t y, const ContourPoint *points, intptr_t count);
// One trace with bounds checks into a caller-held array (grown with the library allocator).
intptr_t scTraceContourBounded(intptr_t x, intptr_t y, const uint8_t *image, intptr_t width, intptr_t height,
                               int startDirection, ContourPoint **points, intptr_t *count, intptr_t *capacity,
                               uint8_t grow);
