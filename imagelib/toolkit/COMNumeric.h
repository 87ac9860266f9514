// Numeric helpers shared by the analysis modules: sort comparators, line fit,
// centroids and trigonometry in degrees.
#pragma once
#include <cstdint>

// Point list: x, y and the next node (null ends the list).
struct PMPointNode {
  int32_t x;          // column, pixels
  int32_t y;          // row, pixels
  PMPointNode *next;  // next node, or NULL
};

// Point array element, 8 bytes.
struct PMPoint {
  int32_t x;  // column, pixels
  int32_t y;  // row, pixels
};
static_assert(sizeof(PMPoint) == 8, "two 32-bit values");

// qsort-style comparators: negative, 0 or positive. They are strict weak orderings,
// so `Compare...(a, b) < 0` may serve std::sort too. A NaN sorts after every
// number in both directions and equal to another NaN.
int CompareByteAsc(const void *a, const void *b);
int CompareByteDesc(const void *a, const void *b);
int CompareInt32Asc(const void *a, const void *b);
int CompareInt32Desc(const void *a, const void *b);
int CompareDoubleAsc(const void *a, const void *b);
int CompareDoubleDesc(const void *a, const void *b);

// Line fit types: x regressed on y, y regressed on x, or the better of both.
enum { FIT_LINE_X = 1, FIT_LINE_Y = 2, FIT_LINE_BEST = 3 };

// Least-squares line a*x + b*y + k = 0 through the list, its coefficients scaled by
// a power of two so that the largest magnitude lies in (32768, 65536]. quality is
// 100 for a perfect fit, falling by 5 per unit of mean squared error, 0 from 20.
// Returns 0, or -1 (nothing written) for a bad type, an empty or one-point list,
// or identical points with FIT_LINE_BEST.
int32_t FitLineToPointList(const PMPointNode *first, int32_t *a, int32_t *b, int32_t *k, int32_t type,
                           int64_t *quality);

int32_t MaxOf3(int32_t a, int32_t b, int32_t c);
int32_t MinOf3(int32_t a, int32_t b, int32_t c);

// Mean point; the result is the number of points, SS_BADVALUE for a null
// argument or SS_ILLEGALDATA for an empty array.
int32_t GetPointListCentroidInt(const PMPointNode *first, int32_t *cx, int32_t *cy);
int32_t GetPointListCentroid(const PMPointNode *first, double *cx, double *cy);
int32_t GetPointArrayCentroid(const PMPoint *points, int32_t count, double *cx, double *cy);

double TanDegree(double degrees);
double SinDegree(double degrees);
double CosDegree(double degrees);
