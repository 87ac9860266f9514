// Small geometry: gcd, dense linear solver, integer lines, triangles,
// parabolas, projective coefficients and the two perspective warps.
#pragma once
#include <cstdint>

#include "toolkit/COMNumeric.h"

struct imgLineEquation {
  int32_t a, b, c;  // a*x + b*y + c = 0, a and b reduced by their gcd
  int32_t steep;    // 1 when |a| >= |b|
};

struct imgPerspectiveCoefficients {
  double c[9];  // X = (c0 x + c1 y + c2) / (c6 x + c7 y + c8), Y likewise with c3..c5; c8 = 1
};

uint32_t imgGcd(uint32_t a, uint32_t b);
int imgSolveLinearSystem(double *matrix, double *rhs, int n);
void imgGetLineEquation(int x1, int y1, int x2, int y2, imgLineEquation *out);
int imgPointInTriangle(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3);
int imgFitParabola(int x0, int y0, int x1, int y1, int x2, int y2, double *p, double *q, double *r);
// Four corners, in pixels, in the order top-left, top-right, bottom-left, bottom-right.
struct imgQuad {
  PMPoint corner[4];  // pixels
};

// The coefficients that map the corners of from onto those of to.
int imgGetPerspectiveCoefficients(const imgQuad &from, const imgQuad &to, imgPerspectiveCoefficients *out);

// Source of a warp: rows packed without padding. Modes: 2 gray, 4 RGB (only
// the low byte of mode is tested).
struct imgWarpSource {
  const uint8_t *pixels;  // the source's rows
  int width;   // pixels
  int height;  // lines
  int mode;    // 2 gray, 4 RGB
};

// A quadrilateral of the source and the place it goes in the target.
struct imgQuadMapping {
  imgQuad source;  // corners in the source, pixels
  imgQuad target;  // where they go in the target, pixels
};

// Inverse mapping into a new image spanning the target corners (and the origin
// side of the source box); *out is allocated by the library.
long imgWarpPerspective(const imgWarpSource &src, const imgQuadMapping &map, uint8_t **out, int *outWidth,
                        int *outHeight);

// Forward splat's accumulators, both zeroed by the caller: values holds
// width * height pixels of the source's channels, weights one per pixel.
struct imgWarpAccumulator {
  double *values;   // summed weighted channel values, one a channel a pixel
  double *weights;  // summed weights, one a pixel
  int width;   // pixels
  int height;  // lines
};

long imgWarpQuadAccumulate(const imgWarpSource &src, const imgQuadMapping &map, const imgWarpAccumulator &target);
