// Punch-hole module: finds the holes a punch left in the page margins on a
// 200-dpi working copy and repairs them by interpolation from the paper
// around them. Single-threaded and stateless.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"
#include "toolkit/SCSketchContour.h"
#include "punchhole/PunchHole.h"

// Caller's box records (inclusive source-pixel coordinates).
struct PunchHoleBox {
  int32_t left, top, right, bottom;  // box, source pixels, inclusive
};
struct DoublePunchBox {
  PunchHoleBox first, second;  // the pair's two holes
};
static_assert(sizeof(PunchHoleBox) == 16, "four 32-bit values");
static_assert(sizeof(DoublePunchBox) == 32, "two boxes");

// Arrays of PHR_MAX_HOLES records each, allocated by the detection and
// released by the repair (or by the caller with FreeMemory).
struct PunchHoleBoxBuffer {
  PunchHoleBox *square;                                         // square holes
  PunchHoleBox *circle;                                         // round holes
  PunchHoleBox *ellipse;                                        // oblong holes
  DoublePunchBox *doublePunch;                                  // hole pairs
  int32_t squareCount, circleCount, ellipseCount, doubleCount;  // entries in use, a count each
};
static_assert(sizeof(PunchHoleBoxBuffer) == (sizeof(void *) == 8 ? 48 : 32), "four pointers, four counts");

constexpr int32_t PHR_MAX_HOLES = 384;

// Detection results handed to the repair.
struct HoleRecord {
  int32_t left, top, right, bottom;  // box, pixels, inclusive
  int32_t score;                     // detection score, higher is surer
};
struct DoublePunchRecord {
  int32_t left1, top1, right1, bottom1;  // first hole's box, pixels, inclusive
  int32_t left2, top2, right2, bottom2;  // second hole's box, pixels, inclusive
  int32_t score;                         // detection score, higher is surer
};
static_assert(sizeof(HoleRecord) == 20, "five 32-bit values");
static_assert(sizeof(DoublePunchRecord) == 36, "nine 32-bit values");

// A region of the flood-fill path: box and its label in the label map.
struct LabelledHole {
  int32_t left, top, right, bottom;  // box, pixels, inclusive
  int32_t label;                     // the region's value in the label map
};

// The background the margin pixels are compared with.
struct PHRBackgroundTone {
  uint8_t gray;     // background gray level, 0-255
  uint8_t r, g, b;  // background colour, 0-255 each (255, 255, 255: none given)
  int32_t given;    // flag: 1 the caller gave the background colour
};
// Work planes of the working page, one byte a pixel, 0 where unmarked.
struct PHRMarginPlanes {
  uint8_t *color;    // 255: clearly coloured margin pixel
  uint8_t *bg;       // 255: background-coloured margin pixel
  uint8_t *bridged;  // bg with gaps toward nearby edges filled
};
// Limits of the inner rectangle, working pixels: a pixel at or past one lies in a band.
struct PHRBandLimits {
  int32_t top, bottom;  // rows: 150 and H200 - 150
  int32_t left, right;  // columns: 150 and W200 - 150
};
// Planes and limits shared by the preprocessing and the detection.
struct PHRPlaneSet {
  uint8_t colorMode;             // 2 gray, else colour; filled but not read (the steps take the mode)
  PHRBackgroundTone background;  // what the margins are compared with
  PHRMarginPlanes planes;        // marks of the background and colour tests
  PHRBandLimits band;            // where the margin bands end
};

constexpr int32_t PHR_BAND = 150;
constexpr int32_t PHR_OK = 0;
constexpr int32_t PHR_NOBUFFER = ERR_NOTAVAILABLE;
constexpr uint32_t PHR_LOG = 0x80000001u;

// Edge-mask bits: 1 edge; marks of the detection.
constexpr uint8_t PHR_EDGE = 1;
constexpr uint8_t PHR_MARK_HOLE = 2;
constexpr uint8_t PHR_MARK_SERIES = 4;

// Box margin added around a mapped box (source pixels).
int32_t phrBoxMargin(uint16_t resolution, uint8_t bgGray);
// 0 when no background colour was given (all three 255).
inline int32_t phrBackgroundGiven(uint8_t r, uint8_t g, uint8_t b) { return (r == 255 && g == 255 && b == 255) ? 0 : 1; }
struct PHRHoleLists;
// Working-pixel boxes to source pixels: (k x) >> 10 with k = resolution x 1024 / 200, widened by mg.
void PHRMapToSource(PHRHoleLists *lists, uint16_t resolution, int32_t mg);
inline uint8_t phrGrayOf(uint8_t r, uint8_t g, uint8_t b) { return uint8_t((10u * r + 19u * g + 3u * b) >> 5); }

// ---- preprocessing (PHRTools)
int32_t PHRMarkBackground(const uint8_t *image, int32_t w, int32_t h, uint8_t mode, const PHRPlaneSet &ps);
int32_t PHRMakeGrayAndColorPlane(const uint8_t *rgb, int32_t w, int32_t h, uint8_t **pGray, const PHRPlaneSet &ps);
int32_t PHRMakeEdgeMask(const uint8_t *gray, int32_t w, int32_t h, uint8_t bgGray, uint8_t *mask);
int32_t PHRBridgeGaps(const uint8_t *mask, int32_t w, int32_t h, const PHRPlaneSet &ps);
int PHRRejectContour(const SketchContourItem &c);
// Traces the candidate outlines into ws and removes those that are no hole rims.
int32_t PHRTraceCandidates(uint8_t *mask, int32_t w, int32_t h, const PHRPlaneSet &ps, SketchContour *ws);
inline bool phrInBand(int64_t x, int64_t y, const PHRPlaneSet &ps) {
  return x <= ps.band.left || x >= ps.band.right || y <= ps.band.top || y >= ps.band.bottom;
}

// ---- shape fits (PHRShapeFit)
struct PHRPointSet {
  const int16_t *xy;    // x, y pairs
  const int32_t *off;   // the same points as x + y x width (width of Build)
  int32_t count;        // points
  int32_t lo, hi;       // range of x and y: 0..d-1, or -(d-1)..0 when anchored bottom-right
  int32_t width;        // image width the offsets are for (0: none)
};
// Ten pixel sets for every diameter 20..90 (empty below 20).
class CircleTemplate {
 public:
  static constexpr int kMin = 20, kMax = 90;  // diameters covered, working pixels
  CircleTemplate() = default;
  ~CircleTemplate();
  CircleTemplate(const CircleTemplate &) = delete;
  CircleTemplate &operator=(const CircleTemplate &) = delete;
  // Points and linear offsets for images of the given width; 0 or ERR_LOWMEMORY.
  int32_t Build(int32_t width = 0);
  PHRPointSet Set(int32_t d, int which) const;
  int32_t Width() const { return width_; }

 private:
  int16_t *store_ = nullptr;          // x, y pairs of every set, one after another
  int32_t *offsets_ = nullptr;        // the same points as linear offsets (null: width 0)
  int32_t width_ = 0;                 // image width the offsets are for, pixels (0: none)
  int64_t start_[kMax + 1][10] = {};  // first point of each set [diameter][set], in points
  int32_t count_[kMax + 1][10] = {};  // points in each set [diameter][set]
};

struct PHRBox {
  int32_t left = 0, top = 0, right = -1, bottom = -1;  // working pixels, inclusive (default empty)
};
struct PHRImage {
  uint8_t *mask;        // edge mask (bit 1 edge)
  const uint8_t *gray;  // working gray image
  int32_t w, h;         // pixels
};

int32_t PHRSquareScore(int32_t l, int32_t t, int32_t r, int32_t b, const PHRImage &im, int32_t rimW, int32_t inW);
int32_t PHRFitSquare(const PHRBox &cand, const PHRImage &im, int32_t rimW, int32_t inW, PHRBox *out);
int32_t PHRCircleScore(int32_t x, int32_t y, int32_t d, const CircleTemplate &tpl, const PHRImage &im,
                       int32_t minRimShare, int32_t rimVsInside, int32_t rimW, int32_t inW);
int32_t PHRFitCircle(const PHRBox &cand, const CircleTemplate &tpl, int32_t dmin, int32_t dmax, const PHRImage &im,
                     int32_t rimW, int32_t inW, PHRBox *out);
int32_t PHRDoubleScore(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t d, const CircleTemplate &tpl,
                       const PHRImage &im, int32_t rimW, int32_t inW);
int32_t PHRFitDoublePunch(const PHRBox &cand, const CircleTemplate &tpl, const PHRImage &im, int32_t rimW,
                          int32_t inW, PHRBox *first, PHRBox *second);
int32_t PHRHalfCircleScore(int32_t ax, int32_t ay, int32_t d, const CircleTemplate &tpl, int side,
                           const PHRImage &im, int32_t rimW, int32_t inW);
int32_t PHRStadiumScore(const PHRBox &box, const CircleTemplate &tpl, const PHRImage &im, int32_t rimW,
                        int32_t inW);
int32_t PHRFitEllipse(const PHRBox &cand, const CircleTemplate &tpl, const PHRImage &im, int32_t rimW,
                      int32_t inW, PHRBox *out);
int PHRVerifySquare(const PHRBox &b, const PHRImage &im, const PHRPlaneSet &ps);
int PHRVerifyCircle(const PHRBox &b, const CircleTemplate &tpl, const PHRImage &im, const PHRPlaneSet &ps);
int PHRVerifyDoublePunch(const PHRBox &b1, const PHRBox &b2, const CircleTemplate &tpl, const PHRImage &im,
                         const PHRPlaneSet &ps);
int PHRVerifyEllipse(const PHRBox &b, const CircleTemplate &tpl, const PHRImage &im, const PHRPlaneSet &ps);

// ---- detection (PHRHoleDetect)
struct PHRThresholds {
  int32_t tA, tB, tF, bonus;  // single fit, good series fit, final acceptance, per aligned partner
  int32_t rimW, inW;          // square, circle and double-punch weights
  int32_t eRimW, eInW;        // ellipse weights
};
PHRThresholds PHRThresholdsFor(uint8_t bgGray, int32_t level);
struct PHRHoleLists {
  HoleRecord *circle, *square, *ellipse;                        // holes found by shape, PHR_MAX_HOLES each
  DoublePunchRecord *doublePunch;                               // pairs found, PHR_MAX_HOLES
  int32_t circleCount, squareCount, ellipseCount, doubleCount;  // entries in use
};
int32_t PHRHoleDetect(const uint8_t *gray, uint8_t *edgeMask, int32_t w, int32_t h, uint8_t bgGray, int32_t level,
                      const SketchContour &ws, const CircleTemplate &tpl, PHRHoleLists *lists,
                      const PHRPlaneSet &ps);
int PHRRegularizeSeries(int32_t w, int32_t h, int vertical, HoleRecord *list, int32_t *count);

// ---- repair (PHRHoleRepair)
// A page being repaired in place.
struct PHRRepairPage {
  uint8_t *image;          // repaired in place
  uint32_t width, height;  // pixels
  uint16_t resolution;     // dpi
  uint8_t mode;            // 2 gray, 4 RGB, 8 RGBA, 16 ARGB
};
// The hole boxes to repair (source pixels); null lists with count 0 are skipped.
struct PHRHoleSet {
  const HoleRecord *circle = nullptr;              // round holes
  int32_t circleCount = 0;                         // entries
  const HoleRecord *square = nullptr;              // square holes
  int32_t squareCount = 0;                         // entries
  const DoublePunchRecord *doublePunch = nullptr;  // hole pairs
  int32_t doubleCount = 0;                         // entries
  const HoleRecord *ellipse = nullptr;             // oblong holes
  int32_t ellipseCount = 0;                        // entries
};
// The window around one hole: its mask (0 hole pixel, else known) and its place on the page.
struct PHRHoleWindow {
  const uint8_t *mask;               // stride x rows cells
  int32_t stride;                    // mask and plane cells between rows
  int32_t left, top, right, bottom;  // page pixels, inclusive
  int32_t cols, rows;                // cells used
};
// Work planes: per cell, the distance in pixels to the nearest known pixel in each direction.
struct PHRDistancePlanes {
  int32_t *up, *down, *left, *right;  // distance planes, pixels
  int64_t length;  // cells per plane
};
int32_t PHRRepairHoles(const PHRRepairPage &page, uint8_t bgGray, const PHRHoleSet &holes);
int32_t PHRRepairLabelledHoles(uint8_t *image, const int32_t *labels, const int32_t *dilated, uint32_t width,
                               uint32_t height, uint16_t resolution, uint8_t mode, const LabelledHole *holes,
                               int32_t count);
void PHRInterpolateHole(const PHRRepairPage &page, const PHRHoleWindow &window, const PHRDistancePlanes &planes);
void PHRBlend2(const uint32_t w[2], const uint8_t p[2], uint8_t *out);
void PHRBlend3(const uint32_t w[3], const uint8_t p[3], uint8_t *out);
void PHRBlend4(const uint32_t w[4], const uint8_t p[4], uint8_t *out);
void PHRBlend2RGB(const uint32_t w[2], const uint8_t *const p[2], uint8_t *out);
void PHRBlend3RGB(const uint32_t w[3], const uint8_t *const p[3], uint8_t *out);
void PHRBlend4RGB(const uint32_t w[4], const uint8_t *const p[4], uint8_t *out);
// Working side of the repair mask: 30 mm at the resolution.
int32_t phrRepairSide(uint16_t resolution);

// ---- alternative paths
// A source page as the entries take it.
struct PHRSourcePage {
  const uint8_t *pixels;   // first line, rows packed by mode
  uint32_t width, height;  // pixels
  uint16_t resolution;     // dpi
  uint8_t mode;            // 2 gray, 4 RGB, 8 RGBA, 16 ARGB
};
// Bed colour behind the page; 255, 255, 255 means none given.
struct PHRBackground {
  uint8_t r, g, b;  // red, green, blue, 0..255 each
};
int32_t PHRPunchHoleRemovalFloodFill(const PHRSourcePage &page, const uint8_t *candidates, PHRBackground bg,
                                     int32_t level, uint8_t **pDes);
int32_t FPHRMain(const uint8_t *src, int32_t width, int32_t height, int32_t xRes, int32_t yRes, int32_t scanMode,
                 int32_t bgColor, uint8_t **pDes);
int32_t FPHRHoleRepair(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t *image, int32_t width,
                       int32_t height, int32_t bits);
