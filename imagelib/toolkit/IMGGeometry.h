// Small geometry: gcd, dense linear solver, integer lines, triangles,
// parabolas, projective coefficients and the two perspective warps.
#pragma once
#include <cstdint>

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
int imgGetPerspectiveCoefficients(int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3,
                                  int X0, int Y0, int X1, int Y1, int X2, int Y2, int X3, int Y3,
                                  imgPerspectiveCoefficients *out);

// Corners in the order top-left, top-right, bottom-left, bottom-right.
// Modes: 2 gray, 4 RGB (only the low byte of mode is tested).
long imgWarpPerspective(const uint8_t *src, int srcWidth, int srcHeight, int mode,
                        int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3,
                        int X0, int Y0, int X1, int Y1, int X2, int Y2, int X3, int Y3,
                        uint8_t **out, int *outWidth, int *outHeight);
long imgWarpQuadAccumulate(const uint8_t *src, int srcWidth, int srcHeight, int mode, int reserved,
                           int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3,
                           int X0, int Y0, int X1, int Y1, int X2, int Y2, int X3, int Y3,
                           double *values, double *weights, int targetWidth, int targetHeight);
