// Stroke path operations that stand ready for a caller: image turns, stroke
// classes and copies, geometry tests, line-image tracing, pixel direction
// labels, two-stroke figures, integration and debug sketches.
#pragma once
#include <cstddef>
#include <cstdint>

#include "orientation/AOStroke.h"

// Image turns (8-bit or 24-bit rows of exactly width or 3 width bytes).
// Buffer for the rectangle: 0, -1002 (empty rectangle, outputs untouched) or
// -1001 (no memory). Released with FreeByteArray.
int32_t AllocSampleImage(uint8_t **out, int32_t *width, int32_t *height, int32_t bits, int32_t top, int32_t bottom,
                         int32_t left, int32_t right);
// Output rows rowFrom..rowTo-1 and columns colFrom..colTo-1 of a turn.
struct AOTurnWindow {
  int32_t rowFrom, rowTo;  // pixels
  int32_t colFrom, colTo;  // pixels
};
// Bilinear turn by angle degrees in 1/2048 pixel of the window into dst, one
// output row after the other; points outside src take fill. 0; -1 bad bits or
// a row or column index beyond max(rowTo, colTo); -1000 no memory for a table.
int32_t RotateImageBilinear(const uint8_t *src, uint8_t *dst, int32_t bits, int32_t width, int32_t height, double angle,
                            const AOTurnWindow &win, uint8_t fill);
// Paints each row's ends with value up to the first pixel that holds it.
int32_t ClearRowEnds(uint8_t *image, int32_t bits, int32_t width, int32_t rows, uint8_t value);

// Class and slant (row per column) from two points of the stroke.
void AssignStrokeOri(AOStroke *stroke, int32_t start);
void AssignStroke(AOStroke *stroke, int32_t maxRow, int32_t maxColumn, int32_t minRow, int32_t minColumn,
                  int32_t count, int32_t start);
void CopyStroke(AOStroke *destination, const AOStroke *source);
void CopyStrokeEx(AOStroke *destination, const AOStroke *source, int32_t first, int32_t last);

// Geometry measures and tests.
int32_t strokeAnalysis(const AOStroke *stroke, int32_t *corner);
int32_t strokeAnalysisEx(const AOStroke *stroke, int32_t *corner, int32_t start);
int32_t DoubleTriangleArea(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
int32_t FirstCheckConnectOri(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                             int32_t y4, double threshold);
int32_t IsParallelStroke(const AOStroke *a, const AOStroke *b);
int32_t CheckOverlap(const AOStroke *a, const AOStroke *b);
const AOStroke *LongestFallingStrokeSet(const AOStroke *a, int32_t countA, const AOStroke *b, int32_t countB);
int32_t MarkStrokeTail(const uint8_t *image, uint8_t *mask, const AOStroke *stroke, int32_t unused1,
                       int32_t unused2, int32_t stride, int32_t *position);
int32_t VerticalFootCheck(const AOStroke *set, const AOWord *word, int32_t count);
int32_t StrokeLineFitRange(const uint8_t *xs, const uint8_t *ys, int32_t first, int32_t last, int32_t step,
                           int32_t n, double *slope, double *intercept);
void AOStrokeNothing();
int32_t AOStrokeZero();

// Points first..last of the stroke become the stroke, with their features,
// registered in word. The stored count is last - first + 1.
void StrokeFeatureEx(AOStroke *stroke, int32_t first, int32_t last, int32_t maxRow, int32_t maxColumn,
                     int32_t minRow, int32_t minColumn, int32_t count, AOWord *word);

// Line images: 0 background, 255 untraced, 128 traced, 60 start of a piece,
// 20 start from which nothing was traced.
#define AO_LINE_UNTRACED 255
#define AO_LINE_TRACED 128
#define AO_LINE_START 60
#define AO_LINE_LONE 20
#define AO_LINE_MAX 200       // rows and columns of a decomposed line image
#define AO_TRACE_MAX 50       // rows and columns of a single-stroke trace

// Strokes of a line image (at most AO_LINE_MAX square) into strokes[0..999];
// the line image stays the caller's whatever the count.
void StrokeDecomposeMaxDist(const uint8_t *labelImage, uint8_t *lineImage, AOStroke *strokes, int32_t *strokeCount,
                            AOWord *word, int32_t width, int32_t height, int32_t stride);
// One piece from pixel (at row, column of the line image). stroke is record
// strokeIndex of its set; records below it are the earlier strokes.
int32_t strokeConnectByUnClockEx(const uint8_t *labelImage, uint8_t *pixel, int32_t row, int32_t column,
                                 int32_t width, int32_t height, int32_t stride, AOStroke *stroke,
                                 int32_t strokeIndex, AOWord *word);
// One stroke traced and cut at a junction; 0 none (or an image above 50 x 50), 1 or 2.
int32_t strokeConnectByUnClock(uint8_t *pixel, int32_t row, int32_t column, int32_t width, int32_t height,
                               int32_t stride, AOStroke *stroke);
int32_t strokePointCheck(const AOStroke *stroke, int32_t k);
int strokeCountCompare(const void *a, const void *b);

// Direction labels of line pixels (255): 30 vertical, 60 horizontal, 90
// rising, 120 falling diagonal; other pixels of output are left as they are.
void StrokeAnalysis(const uint8_t *image, uint8_t *output, int32_t width, int32_t height, int32_t stride);

// Two-stroke figures.
struct AOStrokeCode {
  uint8_t code;  // direction bits, 208 for the right-falling figure
  uint8_t open;  // 255 opened, 0 once its first stroke is coded
  uint8_t x, y;  // reference point
  uint8_t kind;  // 1 left-falling figure, 0 right-falling
  uint8_t pad0[3];                     // padding
  int32_t weight;                      // votes the figure adds
  uint8_t max_x, max_y, min_x, min_y;  // box of its two strokes: rows and columns, pixels inclusive
};
static_assert(sizeof(AOStrokeCode) == 16, "figure record");
static_assert(offsetof(AOStrokeCode, weight) == 8, "figure record");

#define AO_CODE_CROSS 98
#define AO_CODE_RIGHT_FIGURE 208

int32_t FindClassType(const AOStroke *stroke, const AOStroke *set, int32_t count, const AOStroke **partner);
int32_t TakePStrokeCheck(const AOStroke *stroke, int32_t width, int32_t height);
void AssignCodeOri(int32_t x, int32_t y, int32_t maxX, int32_t maxY, int32_t minX, int32_t minY,
                   AOStrokeCode *record, int32_t cls);
int32_t CrossTemplate(const AOStrokeCode *records, int32_t count, int32_t slot, int32_t *votes);

// Figures of a stroke set into records[0..*found-1]; records[*found].open is
// 255. records needs room for *count + 1 entries.
void StrokeIntegrate(const void *spare, const uint8_t *image, const AOStroke *set, int32_t *count,
                     AOStrokeCode *records, int32_t *found, int32_t width, int32_t height);
void OnlyStrokeIntegrate(const AOStroke *set, int32_t *count, AOStrokeCode *records, int32_t *found, int32_t width,
                         int32_t height);

// Debug sketches; canvases only while debug images are on.
void SketchStrokeClasses(const uint8_t *image, const AOStroke *set, int32_t count, int32_t width, int32_t height,
                         int32_t stride, int32_t number, int32_t mode);
void SketchMatchBox(const uint8_t *image, int32_t top, int32_t left, int32_t bottom, int32_t right, int32_t width,
                    int32_t height, int32_t stride, int32_t mode, int32_t colour);
void DrawStrokeSection(const uint8_t *image, const uint8_t *mask, int32_t width, int32_t height, int32_t stride);
