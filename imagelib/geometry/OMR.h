// Mark-sheet correction: solid marks of a scanned sheet matched with the
// positions of a template file, the sheet redrawn in template coordinates.
// The entry OMRCorrect is declared with the frame's module entries; these are
// its steps, reachable for tests and qv-pmtool.
#pragma once
#include <cstdint>

#include "geometry/Geometry.h"

// Template records (each its own block from AllocateMemory).
struct OmrPickPoint {
  int32_t x0, y0, x1, y1, x, y, number;  // template box and point, pixels; the point's number
  OmrPickPoint *next;                    // next in the list, or NULL
};
struct OmrMarkPos {
  int32_t x0, y0, x1, y1, centreX, centreY;  // mark box and centre, pixels
  OmrMarkPos *next;                          // next in the list, or NULL
};
struct OmrMark {
  int32_t x0, y0, x1, y1;  // the mark area's box, pixels
  OmrMark *next;           // next in the list, or NULL
  OmrMarkPos *first;       // the area's mark positions
};
struct OmrPoint {
  int32_t x, y;  // pixels
};

// Template file. Lists are built only when both of their pointers are given;
// *ppSort is allocated (room for the mark positions plus 4) when the file has
// marks and sort points. 0, ERR_FILEACCESS, ERR_LOWMEMORY or -1 (incomplete).
long omrReadTemplate(const char *path, int32_t *pWidth, int32_t *pHeight, OmrMark **ppMarks, OmrMark **ppMarkTail,
                     OmrPickPoint **ppPicks, OmrPickPoint **ppPickTail, OmrPoint **ppSort, int32_t *pSortCount,
                     int32_t *pSmallestNumber);
long omrWriteTemplate(const char *path, int32_t width, int32_t height, OmrMark *marks, OmrPickPoint *picks,
                      const OmrPoint *sort, int32_t sortCount);
void omrFreeTemplateLists(OmrMark *marks, OmrPickPoint *picks);

// A solid mark found on the sheet, in source pixels.
struct OmrFound {
  int32_t x0, y0, x1, y1;  // box around the mark, pixels
  int32_t cx, cy;          // the mark's centre, pixels
  OmrFound *next;          // next mark of the list
};
// Labelled region of the mark image.
struct OmrRegion {
  int32_t parent;      // label of the region it joined (its own label when a root)
  int32_t area;        // pixels
  int32_t minX, maxX;  // first and last column, pixels
  int32_t minY, maxY;  // first and last line, pixels
};

// The scanned sheet as the caller hands it in.
struct OmrSheet {
  const uint8_t *pixels;  // first line as stored
  int width;         // pixels
  int height;        // lines
  int bytesPerLine;  // bytes
  int samples;       // bytes a pixel: 1 gray, 3 RGB
  int direction;     // 1 reads the rows bottom up
};
// The gray mark image (released with FreeMemory) and its threshold.
struct OmrMarkImage {
  uint8_t *pixels;    // one byte a pixel
  int width;          // pixels
  int height;         // lines
  uint8_t threshold;  // gray level below which a pixel is dark
};
// scale 1 halves the sheet in both directions.
long omrPrepareMarkImage(const OmrSheet &sheet, int scale, OmrMarkImage *out);
// Mark-image threshold from a 256-bin histogram and the sum of the values.
uint8_t omrThreshold(const uint32_t *hist, uint64_t sum, uint64_t pixels);
// Marks appended to *pList (release with omrFreeMarks); ERR_LOWMEMORY or the number kept.
long omrFindMarks(uint8_t *markImage, int width, int height, uint8_t threshold, int scale, OmrFound **pList,
                  int32_t smallestNumber);
void omrSolidMarks(uint8_t *markImage, int width, int height, uint8_t threshold);
// Root regions of the pixels below 128, in source pixels (<< scale); border regions have area 0.
long omrLabelMarks(const uint8_t *markImage, int width, int height, int scale, OmrRegion **pRegions, int32_t *pCount);
int32_t omrFilterMarks(OmrRegion *regions, int32_t count, int32_t smallestNumber);
void omrFreeMarks(OmrFound *list);
// Fills points (room for capacity entries, preset to -1) and returns 4 + distinct marks.
int32_t omrSortMarks(const OmrFound *list, OmrPoint *points, int32_t capacity, int flags);

// Grid mapping and cell warp.
// xy holds 4n doubles: xs, ys, then the mapped xs and ys. 0, or -1 when the corners give no transform.
int omrMapPoints(const OmrPoint *target, const OmrPoint *source, double *xy, int32_t n);
int32_t omrBuildGrid(int32_t fullWidth, int32_t fullHeight, const double *mappedX, const double *mappedY,
                     int32_t marks, const OmrPoint *sort, int32_t sortCount, OmrPoint **pGrid);
// Corners in the order TL, TR, BL, BR. Mode 2 (gray) or 4 (RGB).
long omrWarpCell(const uint8_t *src, int width, int height, int bytesPerLine, int mode, const OmrPoint quad[4],
                 const OmrPoint rect[4], uint8_t *out, int outWidth, int outHeight);
