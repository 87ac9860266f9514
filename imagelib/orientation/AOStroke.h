// Stroke path of the orientation detector: the stroke and word records and
// the operations on one stroke set. Coordinates are bytes, x is the row.
#pragma once
#include <cstddef>
#include <cstdint>

#define AO_STROKE_POINTS 200   // points of one stroke, entries of a word list
#define AO_STROKE_SET 1000     // strokes of one set
#define AO_STROKE_KEYS 10

// Stroke classes (ori).
#define AO_ORI_HORIZONTAL 1
#define AO_ORI_VERTICAL 2
#define AO_ORI_LEFT_FALL 4
#define AO_ORI_RIGHT_FALL 8

// End flags: another stroke leaves the end to the right, up, left, down.
#define AO_END_RIGHT 1
#define AO_END_UP 4
#define AO_END_LEFT 16
#define AO_END_DOWN 64

// Per-point arrays hold the first count points; running sums count from the first point.
struct AOStroke {
  uint8_t list_x[AO_STROKE_POINTS];    // rows of the points, pixels
  uint8_t list_y[AO_STROKE_POINTS];    // columns of the points, pixels
  uint8_t max_x, max_y, min_x, min_y;  // box: rows and columns, pixels inclusive
  uint8_t ori;                         // class: AO_ORI_*
  uint8_t head_flags, tail_flags;      // AO_END_* bits at the first and the last point
  uint8_t pad0;                        // padding
  int32_t index;                       // position in its set
  int32_t pad1;  // keeps the doubles at the same offset on both widths
  double slant;                        // least-squares columns per row
  double bend;                         // farthest point's cross product with the end-to-end chord, over count
  double bend_offset;                  // column of the farthest point less the chord's there, pixels
  int32_t far_x, far_y, far_index;     // the point farthest from the chord: row, column (pixels), index
  uint8_t curve;                       // falls only: 0 short, 3 straight, 1 or 2 the side it bows to
  uint8_t pad2[3];                     // padding
  int32_t key_x[AO_STROKE_KEYS];       // key point rows; turned with the stroke, never filled
  int32_t key_y[AO_STROKE_KEYS];       // key point columns; turned with the stroke, never filled
  int32_t key_count;                   // entries of key_x and key_y (always 0)
  int32_t aux;                         // 0, copied by the turn; not read
  int32_t length;                      // longest ink run along the stroke's direction, pixels (at most 255)
  int32_t area_left[AO_STROKE_POINTS];    // running sum of the paper left of the path, pixels
  int32_t area_right[AO_STROKE_POINTS];   // running sum of the paper right of the path, pixels
  int32_t area_top[AO_STROKE_POINTS];     // the same above the path; filled only by a turn
  int32_t area_bottom[AO_STROKE_POINTS];  // the same below the path; filled only by a turn
  int32_t down_left_moves[AO_STROKE_POINTS];   // running count of down-left steps
  int32_t down_right_moves[AO_STROKE_POINTS];  // running count of down-right steps
  int32_t straight_moves[AO_STROKE_POINTS];    // running count of straight steps
  int32_t ink_run[AO_STROKE_POINTS];           // ink to the right of each point, pixels
  int32_t max_run_index;                       // point of the longest such run; set, not read
  int32_t count;                               // points in use
  int32_t pad3;                                // padding
};
static_assert(offsetof(AOStroke, slant) == 416, "stroke record");
static_assert(offsetof(AOStroke, count) == 6952, "stroke record");
static_assert(sizeof(AOStroke) == 6960, "stroke record");

// Source name of the stroke code's log lines.
inline constexpr char kAOStrokeLogSource[] = "AOstroke";

// Index of the stroke's last point, within the point lists (0 for an empty stroke).
inline int32_t AOStrokeLastPoint(const AOStroke &s) {
  return s.count < 1 ? 0 : (s.count > AO_STROKE_POINTS ? AO_STROKE_POINTS - 1 : s.count - 1);
}
// Middle row and middle column of the stroke's box.
inline int32_t AOStrokeRowCentre(const AOStroke &s) { return (s.min_x + s.max_x) >> 1; }
inline int32_t AOStrokeColCentre(const AOStroke &s) { return (s.min_y + s.max_y) >> 1; }

struct AOWord {
  // Stroke indices of the falls by curve: A bowing one way (curve 1), B the others.
  int32_t leftFallA[AO_STROKE_POINTS];
  int32_t nLeftFallA;                   // entries of leftFallA
  int32_t rightFallA[AO_STROKE_POINTS]; // right falls with curve 1
  int32_t nRightFallA;                  // entries of rightFallA
  int32_t leftFallB[AO_STROKE_POINTS];  // left falls with another curve
  int32_t nLeftFallB;                   // entries of leftFallB
  int32_t rightFallB[AO_STROKE_POINTS]; // right falls with another curve
  int32_t nRightFallB;                  // entries of rightFallB
  // Index of the longest stroke of each class, and of any class (0: none yet).
  int32_t longestHorizontal;
  int32_t longestVertical;   // of the vertical strokes
  int32_t longestLeftFall;   // of the left falls
  int32_t longestRightFall;  // of the right falls
  int32_t longestStroke;     // of every stroke
  int32_t spare;             // unused, copied by the turn
  int32_t density;           // outline points per 1000 pixels of the word box; set, not read
  uint8_t zoneCount[3][3][4];  // row band, column band, class 1, 2, 4, 8
  uint8_t edgeCount[4][4];     // top, bottom, left, right border; class
  int32_t rowTertile[2];  // rows splitting the ink in three, pixels
  int32_t colTertile[2];  // columns splitting the ink in three, pixels
};
static_assert(sizeof(AOWord) == 3312, "word record");

// Adds a stroke index to a word list of *n entries; a full list takes no more.
inline void AOWordListAppend(int32_t *list, int32_t *n, int32_t index) {
  if (*n < 0 || *n >= AO_STROKE_POINTS) return;
  list[(*n)++] = index;
}

void InitialStroke(AOStroke *stroke, int32_t value);
// Least-squares column-per-row slope of count samples taken every step
// entries; 0 when fitted, 90 (slope 1000, intercept 0) when there is no slope.
int32_t StrokeLineFit(const uint8_t *xs, const uint8_t *ys, int32_t step, int32_t count, double *slope,
                      double *intercept);
// Finishes a traced stroke and registers it in word. The stroke must sit at
// position index of its set: other strokes are reached relative to it.
void StrokeFeature(AOStroke *stroke, int32_t maxX, int32_t maxY, int32_t minX, int32_t minY, int32_t count,
                   int32_t reserved, AOWord *word, int32_t width, int32_t n);

void InitialAOWord(AOWord *word);
// Quarter turn counterclockwise of the first count strokes: (x, y) becomes
// (extent - y, x).
void RotateStrokeSet90(const AOStroke *src, AOStroke *dst, const AOWord *srcWord, AOWord *dstWord, int32_t count,
                       int32_t reserved, int32_t extent);

// Word orientation rules on one quarter-turned stroke set: 1 when the strokes
// read as a character in a known position (*angle then holds 0, 90, 180 or
// 270), 0 when the set is rejected. count and code are not read.
int32_t DecideWordOri(const AOStroke *strokes, const AOWord *word, int32_t count, int32_t W, int32_t H, int32_t code,
                      int32_t *angle);

// First two phases of the stroke builder on a word image (0 ink, 255 paper,
// rows of stride bytes) and a work area of 9 planes of rows * stride bytes:
// the edge masks and run planes, then the left-, top- and bottom-edge traces
// that make the vertical and horizontal strokes from *strokeCount on.
#define AO_PLANE_LEFT 0
#define AO_PLANE_TOP 1
#define AO_PLANE_BOTTOM 2
#define AO_PLANE_LOWER_LEFT 3
#define AO_PLANE_UPPER_LEFT 4
#define AO_PLANE_HRUN 5
#define AO_PLANE_VRUN 6
#define AO_PLANE_SLASH_RUN 7
#define AO_PLANE_BACKSLASH_RUN 8
void StrokePlanes(const uint8_t *image, uint8_t *work, int32_t width, int32_t rows, int32_t stride);
void StrokeEdgeTraces(uint8_t *work, AOStroke *strokes, int32_t *strokeCount, AOWord *word, int32_t width,
                      int32_t rows, int32_t stride, int32_t n);

// The word image and the run planes of its work area that the end check reads.
struct AOWordRuns {
  const uint8_t *image;         // 0 ink, 255 paper
  const uint8_t *hRun;          // AO_PLANE_HRUN
  const uint8_t *vRun;          // AO_PLANE_VRUN
  const uint8_t *slashRun;      // AO_PLANE_SLASH_RUN
  const uint8_t *backslashRun;  // AO_PLANE_BACKSLASH_RUN
  int32_t stride;               // bytes a row
  int32_t width;                // pixels
  int32_t rows;                 // pixels
};
// One end of a falling stroke and the window around it (word pixels).
struct AOEndWindow {
  int32_t tipRow, tipCol;  // the stroke's end point, pixels
  int32_t top, left;      // first row and column of the window
  int32_t height, width;  // the window reaches rows top..top+height, columns left..left+width
};
// Directions in which earlier strokes leave one end of the falling stroke T;
// k earlier strokes.
int32_t StrokeEndCheck(const AOWordRuns &word, const AOStroke *strokes, int32_t k, const AOStroke *T,
                       const AOEndWindow &end, uint8_t *flags);

// The stroke builder: planes, edge traces, falling traces with end checks and
// position counts. Work holds 9 planes of rows * stride bytes. Returns 0.
int32_t StrokeExtract(const uint8_t *image, uint8_t *work, AOStroke *strokes, int32_t *strokeCount, AOWord *word,
                      int32_t width, int32_t rows, int32_t stride, int32_t n);
// Phases 3 and 4 of the builder alone (after StrokePlanes and StrokeEdgeTraces).
void StrokeFallingTraces(const uint8_t *image, uint8_t *work, AOStroke *strokes, int32_t *strokeCount, AOWord *word,
                         int32_t width, int32_t rows, int32_t stride, int32_t n);
void StrokePositionCounts(const AOStroke *strokes, int32_t count, AOWord *word, int32_t width, int32_t rows,
                          int32_t n);
// Judges one word in its four quarter turns; adds 3 to votes[q] (q quarter
// turns of the page) for each accepted turn. Result: the code of the last
// accepted set (1 upright, 4, 3, 2), else 0.
int32_t StrokeProc(const uint8_t *image, uint8_t *work, int32_t strokeWidth, int32_t width, int32_t rows,
                   int32_t stride, AOWord *word, int32_t votes[4]);
// Vote counter of an angle accepted on stroke set k (k quarter turns):
// counter q stands for the page angle (360 - 90 q) mod 360.
int32_t StrokeVoteCounter(int32_t set, int32_t angle);

// CJK driver: word images from contour candidates of a page, through the
// stroke procedure, into the caller's vote histogram (entries 0, 90, 180, 270).
struct AOPContourList;

// Work of one driver call. The word area holds the word image (J x J), a
// second J x J area and the builder's planes (10 J x J).
struct AOChineseBuffers {
  uint8_t *gray;        // the page as 8-bit gray (the caller's page or a converted copy)
  bool grayOwned;       // the copy is ours
  uint8_t *wordArea;    // 12 J x J bytes
  int32_t J;            // side of the square word image, pixels
  int64_t D;            // entries of each step table, less one
  uint64_t *steps;      // sine steps, cosine steps, row offsets in one block
  const int64_t *sine, *cosine, *rowOffset;  // the three tables inside steps
  int64_t **product;    // 129 x 256
};

int32_t AOChineseProc(const uint8_t *page, int32_t rowOffset, int32_t colOffset, const AOPContourList *contours,
                      int32_t width, double angle, int32_t height, int32_t bytesPerLine, int32_t colourCode,
                      int32_t *WideAngleArr);
// 0, or -1000 (step tables), -2000 (product table), -3000 (bilevel
// conversion), -4000 (three-byte conversion), -5000 (word area); nothing is
// left allocated on failure.
int32_t PrepareChineseBuffers(int32_t width, int32_t height, int32_t bytesPerLine, int32_t colourCode, int32_t xo,
                              int32_t yo, double angle, const AOPContourList *contours, const uint8_t *page,
                              AOChineseBuffers *out);
int32_t FreeChineseBuffers(AOChineseBuffers *b);
// Candidate num into the word image (rows of b->J bytes): -1 when skipped (too
// elongated, or a word image beyond 256 rows or columns), else 1 when further
// candidates follow and 0 for the last.
int32_t RotateWordImage(const AOChineseBuffers *b, double angle, int32_t rowOffset, int32_t colOffset,
                        const AOPContourList *contours, int32_t width, int32_t height, int32_t *wOut, int32_t *hOut,
                        int32_t num);
// Word rows vFrom..vTo-1 and columns uFrom..uTo-1 sampled from the turned page.
struct AOSampleWindow {
  int64_t y0, x0;  // page point of word pixel (0, 0)
  int32_t vFrom, vTo;  // word image rows sampled, [vFrom, vTo)
  int32_t uFrom, uTo;  // word image columns sampled, [uFrom, uTo)
  int32_t threshold;  // gray level from which a sample is paper
};
// Thresholded bilinear samples of b's gray page (width x height) into the word
// image (rows of b.J bytes); points outside the page give 128.
int32_t SampleRotatedBinary(const AOChineseBuffers &b, int32_t width, int32_t height, const AOSampleWindow &win);
void FillStepTable(int64_t *table, int64_t n, int64_t step);
void FillProductTable(int64_t *const *table, int32_t rows, int32_t columns);
// Stroke width in pixels; writes the word's row and column tertiles.
int32_t EstimateStrokeWidth(const uint8_t *image, int32_t w, int32_t h, int32_t stride, AOWord *word);
