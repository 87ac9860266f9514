// Orientation detector: records and steps shared by the entry, the driver,
// the block work and the contour-position matcher.
#pragma once
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "core/Pixmend.h"
#include "toolkit/SCContourPoint.h"
#include "orientation/Orientation.h"

#define AO_NO_DECISION ERR_NOTAVAILABLE

#define AO_BUF 600                 // side of the block buffer
#define AO_POOL_POINTS 360000      // contour points of one block
#define AO_LIST_CAP 1000           // contours of each kind, glyphs, groups
#define AO_MAX_TRACE 999           // longest contour kept
#define AO_PATH_ROOM 19602         // matcher path points
#define AO_TEMPLATES 61

// Mode bits of the driver.
#define AO_MODE_EXHAUSTIVE 1
#define AO_MODE_INSIDE 2
#define AO_MODE_OUTSIDE 4
#define AO_MODE_SWEEP 8

struct AOGlyphTemplate {
  int32_t Weight;             // votes a match adds
  char Name[52];              // the glyph's name, NUL-terminated
  int32_t Profile[4][8][22];  // [0 upright, 1 turned; 2, 3 unused][window and band limits][path point], 0-100 box units
};
static_assert(sizeof(AOGlyphTemplate) == 4 + 52 + 4 * 8 * 22 * 4, "template record");

struct AOPPointPool {
  ContourPoint *points;  // the block's contour points, buffer pixels
  int32_t count;         // points in use
  int32_t capacity;      // points held
};

struct AOPContour {
  ContourPoint *points;            // its points in the pool, buffer pixels
  int32_t count;                   // points
  int32_t minX, maxX, minY, maxY;  // box, buffer pixels inclusive
  int32_t centreX, centreY;        // box centre, buffer pixels
  int32_t width, height;           // box size, buffer pixels
};

struct AOPContourList {
  AOPContour *items;  // the contours
  int32_t count;      // entries in use
  int32_t capacity;   // entries held
};

// The page as the driver reads it.
struct AOPPage {
  const uint8_t *image;  // first pixel
  int32_t width;         // pixels
  int32_t height;        // lines
  int32_t bytesPerLine;  // bytes
  int32_t colourCode;    // 1 bilevel, 2 gray, 4 RGB, 8 RGBx, 16 xRGB
};

// A rectangle of page pixels, edges included.
struct AOPRect {
  int32_t left, top, right, bottom;  // pixels
};

// The caller's inclusion and exclusion rectangles: left, top, right, bottom.
struct AOPAreas {
  int32_t incl[4];  // area to read, pixels
  int32_t excl[4];  // area to leave out, pixels
};

// Which gray values are foreground: low < v < high, or outside when inverted.
struct AOPForeground {
  int32_t low, high;  // gray levels 0-255, both excluded
  uint8_t invert;     // flag: foreground lies outside low..high
};

struct AOPBlock {
  int32_t left, top, right, bottom;     // page pixels, inclusive
  int32_t centreX, centreY;             // page pixels
  int32_t status;                       // 0 wholly in the area, 1 partly (contours by area), 2 skipped
  int32_t overlapClass;                 // overlapped tiling: 1 odd column, 2 odd row, 3 both; else 0
  int32_t lowThreshold, highThreshold;  // foreground gray bounds, levels 0-255
  int32_t histogram[256];               // gray levels of the sampled pixels, counts
};

struct AOPGlyph {
  AOPContour *contour;             // its outline
  int32_t holes;                   // inner outlines
  int32_t width, height;           // box size, pixels
  int32_t minX, maxX, minY, maxY;  // box, pixels inclusive
  int32_t centreX, centreY;        // box centre, pixels
};

struct AOPContourGroup {
  AOPContour *outer;      // the glyph's outline
  int32_t holes;          // entries of inner in use
  AOPContour *inner[20];  // outlines of its holes
};

struct AOPVotes {
  int32_t v[360];  // summed weights per angle, by whole degree
};

struct AOPContext {
  const uint8_t *image;                              // the page's first pixel
  int32_t width, height;                             // page, pixels
  int32_t bytesPerLine;                              // bytes
  int32_t xRes;                                      // dpi; set, not read by the blocks
  int32_t colourCode;                                // 1 bilevel, 2 gray, 4 RGB, 8 RGBx, 16 xRGB
  int32_t factor;                                    // page pixels per buffer pixel
  int32_t inclLeft, inclTop, inclRight, inclBottom;  // area to read, page pixels
  int32_t exclLeft, exclTop, exclRight, exclBottom;  // area to leave out, page pixels
  int32_t minGlyphSize, maxGlyphSize;                // glyph box side bounds: 1 mm and 15 mm at xRes, pixels
  int32_t voteLimit;                                 // votes an angle needs to be decided
  AOPPointPool *pointPool;                           // contour points of the block
  AOPContourList *outerContours, *innerContours;     // the block's outlines and holes
  uint8_t *marks;                                    // AO_BUF x AO_BUF tracing marks
  const int32_t *neighbourOffsets;                   // the eight neighbours' buffer offsets
  uint8_t *blockBuffer;                              // AO_BUF x AO_BUF binarized block
  int32_t lineAngle;                                 // text line angle, degrees (-1: none found)
  AOPGlyph *glyphs;                                  // the block's glyphs, AO_LIST_CAP
  int32_t *projections;                              // work of the line-angle estimate
  int32_t *profile;                                  // work of the line-angle estimate
  int32_t profileLength;                             // entries of profile
  const AOGlyphTemplate *templates;                  // AO_TEMPLATES glyph templates
  int32_t *matchPathX, *matchPathY;                  // matcher path, AO_PATH_ROOM points
  int32_t *matchGlyphX, *matchGlyphY;                // matcher's turned glyph, 1000 points
  AOPContourGroup *groups;                           // outlines with their holes, AO_LIST_CAP
  AOPVotes *votes;                                   // votes of the run
  double *degree;                                    // the decided angle, degrees
  int32_t *decided;                                  // 1 by the templates, 2 by the shapes
  AOPBlock *blocks;                                  // the tiling's blocks
  int32_t blockIndex;                                // the block under work
  int32_t lowThreshold, highThreshold;               // foreground gray bounds, levels 0-255
  uint8_t invert;                                    // flag: foreground lies outside the bounds
};

// Driver (AOPreprocess.cpp).
struct AOPRequest {
  AOPPage page;    // the page to read
  int32_t xRes;    // dpi
  int32_t mode;    // AO_MODE_* strategy bits and area rule
  AOPAreas areas;  // pixels, clipped to the page before use
};
int32_t AOP_Main(const AOPRequest *req, double *degree);
void AOPClearAnalysisLists();
// Rectangles as the driver clips them (exposed for the tests).
void AOPClipRectangles(int32_t width, int32_t height, int32_t mode, int32_t incl[4], int32_t excl[4]);
// Number of dark and light sweep thresholds for a resolution.
void AOPSweepCounts(int32_t xRes, int32_t *dark, int32_t *light);

// Tiling and thresholds.
// Blocks the tiling makes of a width x height page at xRes dpi: a block a
// started window of 600 pixels (600 x xRes / 300 above 300 dpi), about four
// times as many overlapped; in 64 bits.
uint64_t AOPTileCount(uint32_t width, uint32_t height, int32_t xRes, bool overlapped);
int32_t AOPTileBlocks(int32_t width, int32_t height, int32_t xRes, const AOPAreas &areas, int32_t *factor,
                      AOPBlock **blocks, int32_t *count);
int32_t AOPTileBlocksOverlapped(int32_t width, int32_t height, int32_t xRes, const AOPAreas &areas, int32_t *factor,
                                AOPBlock **blocks, int32_t *count);
// Histogram of the block (every factor-th pixel; gray every 3 x factor-th)
// and its foreground thresholds.
int32_t AOPBlockThresholds(const AOPPage &page, int32_t factor, AOPRect block, int32_t *histogram, int32_t *low,
                           int32_t *high);
void AOPSmoothHistogram(int32_t *h);

// Binarization and contours.
// The block reduced by factor into buffer (AO_BUF x AO_BUF); 3 when the
// histogram has fewer than ten samples of foreground or background.
int32_t AOPBinarizeBlock(const AOPPage &page, int32_t factor, const AOPRect &block, const AOPForeground &ink,
                         const int32_t *histogram, uint8_t *buffer);
int32_t AOPTraceContour(int32_t x, int32_t y, const uint8_t *buffer, int32_t startDirection,
                        const int32_t *neighbourOffsets, uint8_t *marks, AOPPointPool *pool);
int32_t AOPExtractContours(const uint8_t *buffer, const int32_t *neighbourOffsets, uint8_t *marks,
                           AOPPointPool *pool, AOPContourList *outer, AOPContourList *inner);
int32_t AOPExtractContoursInArea(const uint8_t *buffer, const int32_t *neighbourOffsets, uint8_t *marks, int32_t left,
                                 int32_t top, int32_t factor, const AOPAreas &areas, AOPPointPool *pool,
                                 AOPContourList *outer, AOPContourList *inner);
extern const int32_t kAONeighbourOffsets[8];

// Recognition and decision.
int32_t AOPRecognizeBlock(AOPContext *ctx);
int32_t AOPDecideAngle(const AOPVotes *votes, int32_t *degree);
int32_t AOPSortBySize(int32_t *records, int32_t *count);
int32_t AOPEstimateLineAngle(const AOPGlyph *glyphs, int32_t count, int32_t *projections, int32_t *profile,
                             int32_t profileLength, int32_t *angle);
// Second recognizer: the glyph shape analysis (AOShape.h).
int32_t AOShapeVote(double lineAngle, AOPContourGroup *groups, int32_t count, AOPVotes *votes, int32_t voteLimit);

// Driver degree to the interface unit (1/128 degree) for an angle type.
long AODegreeToAngle(double degree, long angleType);
int32_t AOBuildTemplates(AOGlyphTemplate **slot);
struct AOGlyphSample {
  const char *name;      // the glyph's name
  int32_t weight;        // votes a match adds
  int32_t x[20], y[20];  // path points, 0-100 box units
};
extern const AOGlyphSample kAOGlyphSamples[AO_TEMPLATES];
// The matcher's work buffers: a glyph's path (AO_PATH_ROOM points) and its
// turned copy (1000 points).
struct AOMatchBuffers {
  int32_t *pathX, *pathY;      // the glyph's path, pixels
  int32_t *turnedX, *turnedY;  // its turned copy, pixels
};
int32_t AOMatchGlyphTemplates(int32_t lineAngle, int32_t uprightCell, int32_t turnedCell, const AOPGlyph *glyphs,
                              int32_t count, int32_t voteLimit, const AOMatchBuffers &work,
                              const AOGlyphTemplate *table, AOPVotes *votes);
// A path against one set of a template's profile: rows x low, x high, y low,
// y high of the windows the path enters in turn, then of the bands it stays in.
int32_t AOMatchTemplateSet(const int32_t *px, const int32_t *py, int32_t n, const int32_t (*profile)[22]);
int32_t AOExtremaWalkUpright(const int32_t *px, const int32_t *py, int32_t n);
int32_t AOExtremaWalkTurned(const int32_t *px, const int32_t *py, int32_t n);
// Margin class of an eleven-sample series (0, 1, 16, 48, 256).
int32_t AOMarginClass(const int32_t p[11]);
// Applies a deferred MICR list; returns 1 when applied.
int32_t AOApplyDeferred(const AOGlyphTemplate *const *entries, const int32_t *cells, int32_t count,
                        int32_t voteLimit, AOPVotes *votes);

// Companion entry the library installs beside the detector; does nothing.
extern "C" long AOReservedEntry(void);

// The process-wide lock of one detection run (recursive: the run's own
// template fetch does not lock again).
void AOLockRun();
void AOUnlockRun();
