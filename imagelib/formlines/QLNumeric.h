// Numeric routines of the structure toolkit: line fits, angles, intersections,
// maxima, point ranges and value boxes.
#pragma once
#include <cstdint>

#include "formlines/QLTypes.h"

// Least-squares line a*x + b*y + c = 0. type 1 x on y, 2 y on x, 3 the better
// of both. score: 100 for a perfect fit, minus 5 per unit of mean squared
// residual, 0 from 20. -1 for a bad type, fewer than 2 points or (type 3)
// coincident points; -4 for a NULL array.
int32_t QLFitLine(const ContourPoint *points, int32_t count, double *a, double *b, double *c, int32_t type,
                  int64_t *score);
int32_t QLLineAngle(double *angle, double a, double b);
// Line through p1 along d1 with the line through p2 and q2; -11 when parallel.
int32_t QLIntersectLines(ContourPoint p1, ContourPoint d1, ContourPoint p2, ContourPoint q2, double *out);
int32_t QLVectorMax(const QLBuffer *v, int32_t *status);
// pairs: (first, second) doubles.
int32_t QLGetPointsRange(const double *pairs, int32_t count, double *minSecond, double *maxSecond, double *minFirst,
                         double *maxFirst);
// kind 1 pixels equal to value, 2 pixels different from it; -5 none in window.
int32_t QLFindValueBox(const QLImage *image, const QLRect *window, QLRect *box, int32_t value, int32_t kind);

// Statistics and histogram routines of the toolkit.
struct QLMatrix2x2 {
  double a, b, b2, d;  // [[a, b], [b2, d]]
};
int32_t QLArrayMax(const int32_t *values, int32_t count, int32_t *status);
int32_t QLEigenvalues2x2(const QLMatrix2x2 *m, double *larger, double *smaller);
// Unit eigenvectors for the two eigenvalues: v1 for l1, v2 for l2.
int32_t QLEigenvectors2x2(const QLMatrix2x2 *m, double l1, double l2, double v1[2], double v2[2]);
int32_t QLHistogramRange(const uint8_t *block, int32_t width, int32_t height, uint32_t *hist, int32_t low,
                         int32_t high);
int32_t QLHistogramCount(const uint8_t *block, int32_t width, int32_t height, uint32_t *hist, int64_t *counted);
int32_t QLHistogramMasked(const uint8_t *block, const uint8_t *mask, int32_t width, int32_t height, uint8_t key,
                          uint32_t *hist, int64_t *counted);
int32_t QLIntermeansThreshold(const uint32_t *hist, int32_t bins);
int32_t QLStub();
int32_t QLInvertAdd(uint8_t *first, uint8_t *second, int32_t count);
int32_t QLDifferenceMask(uint8_t *first, const uint8_t *second, int32_t count, int32_t threshold, uint32_t *hist);
int32_t QLReplaceByte(uint8_t *buffer, int32_t count, uint8_t from, uint8_t to, int32_t mode);
