// Shape signature: centroid distances of a contour, resampled to a fixed
// length, Fourier transformed and reduced to normalised magnitudes.
#pragma once
#include <cstdint>

#include "structure/QLNumeric.h"
#include "structure/QLTypes.h"
#include "toolkit/COMNumeric.h"

// Angle constants; the operations use them as literals too.
constexpr double QL_DEG_TO_RAD = 0.017453292519943295;
constexpr double QL_RAD_TO_DEG = 57.29577951308232;
constexpr double QL_PI = 3.141592653589793;
// Kept for callers that start the constants; they are compile-time values.
void QLInitMathConstants();

int32_t QLGetCentroid(const ContourPoint *points, int32_t count, QLCentroid *centroid);
int32_t QLCentroidDistances(int32_t pool, const ContourPoint *points, int32_t count, QLCentroid *centroid,
                            QLDoubleVector *distances);
// Resamples src to dst's count over the closed sequence; kind 4 scales to the
// largest value = dst->high, 2 maps min..max to low..high, other kinds with
// bit 0 rescale by dst->scale / src->scale.
int32_t QLResampleVector(int32_t pool, QLDoubleVector *dst, const QLDoubleVector *src, int32_t kind);
// n = 2^m points; direction 1 forward, 2 inverse; form 1 real, 2 complex
// pairs; result scaled by 1 / sqrt(n) in output (2n doubles). Missing tables
// are made under the transform's own key and released before it returns.
int32_t QLFFT(int32_t pool, const QLDoubleVector *input, QLBuffer *output, int32_t m, int32_t direction,
              int32_t form, QLBuffer *cosTable, QLBuffer *sinTable, QLBuffer *work);
int32_t QLMagnitudes(int32_t pool, const QLBuffer *spectrum, QLBuffer *out);
int32_t QLNormalizeMagnitudes(int32_t pool, const QLBuffer *spectrum, QLBuffer *out, double scale);

// Routines of the same family.
int32_t QLResampleIntVector(int32_t pool, QLIntVector *dst, const QLIntVector *src, int32_t kind);
int32_t QLResampleArray(const double *src, int32_t m, double *dst, int32_t n, double largest);
// hue in degrees, saturation 0..1, intensity 0..255.
void QLRGBToHSI(double r, double g, double b, double *hue, double *saturation, double *intensity);
int32_t QLGetListCentroid(const PMPointNode *list, QLCentroid *centroid);
// centre (-1, -1): computed and stored, with the count, through the arguments.
int32_t QLListCentroidDistances(int32_t pool, const PMPointNode *list, double *cx, double *cy, int32_t *count,
                                double **out, QLOwnerKey key);
int32_t QLSecondMoments(const ContourPoint *points, int32_t count, const double *centre, QLMatrix2x2 *m);
// direction 1: X = (1/n) sum x (cos + i sin); 2: X = sum x (cos - i sin).
int32_t QLDFT(int32_t pool, const double *in, int32_t n, int32_t form, int32_t direction, double **out,
              QLOwnerKey key);
int32_t QLCentroidDistancesInt(int32_t pool, const ContourPoint *points, int32_t count, QLCentroid *centroid,
                               QLIntVector *distances);
int32_t QLPointDistances(int32_t pool, const ContourPoint *points, int32_t count, double cx, double cy, double **out,
                         QLOwnerKey key);
