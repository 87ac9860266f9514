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
  int32_t x, y;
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
  BscPoint grids[2 * BSC_GRID_POINTS];
  int32_t p[2], q[2], x0[2], y0[2];
};
long bscDewarpPages(const uint8_t *image, int width, int height, int srcMode, int vertical, const BscPoint *grids,
                    const int32_t p[2], const int32_t q[2], int desMode, uint8_t **out, uint32_t *outWidth,
                    uint32_t *outHeight, BscLayout *layout = nullptr);
// Contours, page angles, grids (scaled by scale / 1024) and resampling of
// image into a new *out in desMode; 1 when a page has no outline (nothing
// done), 0, or a message code.
long bscDewarpImage(const uint8_t *image, int width, int height, int imgMode, int desMode, const uint8_t *edges, int ww,
                    int wh, const BscLine &line, int64_t scale, uint8_t **out, uint32_t *outWidth, uint32_t *outHeight,
                    BscLayout *layout);
void bscWarpPage(const uint8_t *image, int width, int height, int srcMode, int pageWidth, int pageHeight, int x0,
                 int y0, const BscPoint *grid, int outWidth, int outHeight, int desMode, uint8_t *out);

// Bytes per pixel of a colour mode (2, 4, 8, 16), 0 for another.
int bscBytesPerPixel(long mode);
