// Numeric routines of the structure toolkit: line fits, angles, intersections,
// maxima, point ranges and value boxes.
#pragma once
#include <cstdint>

#include "structure/QLTypes.h"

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
// Values times factor, truncated, resampled cyclically to n, scaled so that the largest becomes largest.
int32_t QLResampleToInt(const double *src, int32_t m, int32_t *dst, int32_t n, double factor, int32_t largest);
// The water level k at which sum over j = 1..k of #(bins >= j) reaches (100 - p) % of total
// (total <= 0: summed here); *first and *last: the first and last bin of height >= k.
int32_t QLHistogramLevelRange(const uint32_t *hist, int32_t bins, int32_t p, int64_t total, int32_t *level,
                              int32_t *first, int32_t *last);
// Widens [*low, *high] by a bin each side per step until it holds (100 - p) % of total;
// -5 when it already holds more than p %.
int32_t QLHistogramWiden(const uint32_t *hist, int32_t bins, int32_t p, int64_t total, int32_t *low, int32_t *high);
// Every 32nd bin of 256: exactly two above a / 4 + 1 gives the first of them and the bin 32
// above it, the weaker first.
int32_t QLTwoPeaks(const uint32_t *hist, int64_t a, int32_t *first, int32_t *second, int32_t *found);
// Every 8th bin of 256: bins above max(highest / 100, 10, a / 1000), and non-empty bins.
int32_t QLCountPeaks(const uint32_t *hist, int64_t a, int32_t *above, int32_t *nonEmpty);
// Every 8th bin of 256: the highest, and the highest at least 24 bins away; *count 2 when the
// first is less than 20 times the second.
int32_t QLMainPeaks(const uint32_t *hist, int32_t *count, int32_t *first, int32_t *second);
// Moves p by mm millimetres (mm x 10 x dpi / 254 pixels) towards angle (thousandths of a degree,
// y down), stepping along the dominant axis with the slope in units of 1/10000.
int32_t QLMovePoint(ContourPoint *p, int32_t mm, int32_t dpi, int32_t angle);
