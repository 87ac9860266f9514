// Book-scan correction of an open-book spread: binding line, shadow gains and
// dewarping. The entry BSCBookScanCorrection is declared with the frame's
// module entries; these are its steps, reachable for tests and qv-pmtool.
#pragma once
#include <cstdint>

#include "toolkit/IMGGeometry.h"
#include "geometry/Geometry.h"

constexpr unsigned BSC_SHADOW_REMOVAL = 1;
constexpr unsigned BSC_DEWARP = 2;

constexpr uint8_t BSC_EDGE = 0x80;     // edge map and mask: edge / not paper
constexpr uint8_t BSC_VISITED = 0x40;  // mask: reached by the region fill
constexpr uint8_t BSC_SIDE = 0x01;     // beyond the binding line (page 1)

constexpr int BSC_GRID = 17;                          // grid points per side
constexpr int BSC_GRID_POINTS = BSC_GRID * BSC_GRID;  // one page

// A line a*x + b*y + c = 0 in work pixels; steep 1 for a vertical binding line.
using BscLine = imgLineEquation;

struct BscPoint {
  int32_t x, y;  // pixels
};

// Binding line and edge map.
int bscDetectBindingLine(const uint8_t *work, int width, int height, BscLine *line);
// Same, reporting the best support of each family (tests).
int bscDetectBindingLineSupport(const uint8_t *work, int width, int height, BscLine *line, int *horizontalSupport,
                                int *verticalSupport);
// Support of a line among 128 sample points (x[i], y[i]); column samples test y.
int bscLineSupport(const BscLine &line, const int32_t *xs, const int32_t *ys);
// Picks the family from the two best supports: 0 horizontal, 1 vertical, -1 none.
int bscChooseFamily(int horizontalSupport, int verticalSupport);
void bscBuildEdgeMap(const uint8_t *work, int width, int height, uint8_t *edges);
void bscMarkSide(uint8_t *edges, int width, int height, const BscLine &line);

// Shadow gains.
void bscMarkBarrier(uint8_t *mask, int width, int height, const BscLine &line, uint8_t bits, int set);
long bscPrepareMask(const uint8_t *edges, int width, int height, uint8_t **mask);
long bscComputeShadowGain(const uint8_t *work, int width, int height, uint8_t *mask, const BscLine &line,
                          int32_t **gain);
// Paper level of a smoothed region histogram: the first peak above the highest
// whose count is more than half of it, else the highest.
int32_t bscPaperLevel(const int32_t *smoothedHist);
// The colour gain lowered in steps of 8 until every channel fits in 255.
int32_t bscFitGain(int32_t gain, uint8_t brightest);
void bscApplyShadowGainRow(uint8_t *row, int width, int mode, const int32_t *gain);
long bscApplyShadowGain(uint8_t *image, int width, int height, int mode, const int32_t *gain);
// Scales a work-size table to the source size, smooths it along the binding
// line and applies it to image (mode 2, 4, 8 or 16), one source row at a time.
long bscScaleSmoothApply(const int32_t *gain, int workWidth, int workHeight, int reduced, const BscLine &line,
                         uint8_t *image, int width, int height, int mode);
// The source-size table itself (tests): scaled when reduced, then smoothed.
long bscScaleSmoothGain(const int32_t *gain, int workWidth, int workHeight, int reduced, const BscLine &line,
                        int width, int height, int32_t **out);

// Dewarping.
struct SketchContour;
long bscDetectPageAngles(int width, int height, const BscLine &line, const SketchContour *ws, int32_t angles[2]);
// 0, or -1 when a page has no contour point on its side.
long bscBuildPageGrids(int width, int height, const uint8_t *edges, const SketchContour *ws, const BscLine &line,
                       const int32_t angles[2], BscPoint *grids, int32_t p[2], int32_t q[2]);
// Where the two pages went (tests): grids at source size, page sizes and places.
struct BscLayout {
  BscPoint grids[2 * BSC_GRID_POINTS];  // both pages' grids
  int32_t p[2], q[2], x0[2], y0[2];     // each page's output width and height, and its corner in the output, pixels
};
// Packed rows of a colour mode (2 gray; 4, 8, 16 colour orders).
struct BscImage {
  const uint8_t *pixels;  // rows packed
  int width;   // pixels
  int height;  // lines
  int mode;    // colour mode
};
// The work-size edge map (BSC_EDGE bits) and the binding line found on it.
struct BscEdgeMap {
  const uint8_t *edges;  // edge map, one byte a work pixel
  int width;   // work pixels
  int height;  // work lines
  BscLine line;  // the binding line
};
// Both pages' grids (page 0 first) and sizes at source size.
struct BscPages {
  const BscPoint *grids;  // 2 x BSC_GRID_POINTS
  int32_t width[2];       // pixels
  int32_t height[2];      // lines
};
// One page's place in the output.
struct BscPagePlace {
  int width, height;  // pixels, lines
  int x0, y0;         // top-left corner in the output, pixels
};
// An output image the caller owns (packed rows of mode's bytes per pixel).
struct BscCanvas {
  uint8_t *pixels;  // rows packed
  int width;   // pixels
  int height;  // lines
  int mode;    // colour mode
};
// A new output image in mode, allocated by the dewarping (FreeMemory).
struct BscResult {
  int mode;         // colour mode asked for
  uint8_t *pixels;  // NULL until allocated
  uint32_t width;   // pixels
  uint32_t height;  // lines
};

long bscDewarpPages(const BscImage &src, int vertical, const BscPages &pages, BscResult *out,
                    BscLayout *layout = nullptr);
// Contours, page angles, grids (scaled by scale / 1024) and resampling of
// src into a new out->pixels; 1 when a page has no outline (nothing done), 0,
// or a message code.
long bscDewarpImage(const BscImage &src, const BscEdgeMap &work, int64_t scale, BscResult *out, BscLayout *layout);
void bscWarpPage(const BscImage &src, const BscPoint *grid, const BscPagePlace &page, const BscCanvas &out);

// Bytes per pixel of a colour mode (2, 4, 8, 16), 0 for another.
int bscBytesPerPixel(long mode);
