// Camera-document crop: a photograph of one page lying on a larger surface is
// turned upright (text orientation plus fine skew), cut out and returned.
// No export reaches it; qv-pmtool runs it on PNM pages.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

struct AOPRequest;

// The orientation analysis, shaped as AOP_Main; tools and tests hand in a double.
using CDFCOrientationFn = int32_t (*)(const AOPRequest *req, double *degree);

// Where the result came from: result pixel (x, y) samples the source at the
// rotation by orientationDeg + skewDeg of (x + trimLeft + shiftX, y + trimTop + shiftY).
struct CDFCCropGeometry {
  double orientationDeg;  // the analysis' answer as used (-1 kept by the first generation)
  double skewDeg;         // offset found by the skew search
  int32_t scaleRatio;     // work copy reduction
  int32_t shiftX, shiftY; // rotated-frame point of the rotated crop's (0, 0)
  int32_t trimLeft, trimTop;  // second generation: the trimmed rectangle inside the rotated crop
  int32_t width, height;  // result size
};

// Both generations: 0, or ERR_BADVALUE (no size), ERR_NOTSUPPORT (bits other
// than 8 or 24, or a colour mode that disagrees with them), ERR_LOWMEMORY, or
// the orientation analysis' code. *out (released first when it is a library block) receives a
// library block; 8-bit sources give gray results, 24-bit sources RGB.
long CropDeskewForCameraFindArea(const uint8_t *src, int32_t width, int32_t height, uint16_t resolution,
                                 uint8_t **out, int32_t *outWidth, int32_t *outHeight, NIDATA *ni);
long CropDeskewForCameraFindArea2(const uint8_t *src, int32_t width, int32_t height, uint16_t resolution,
                                  uint8_t **out, int32_t *outWidth, int32_t *outHeight, NIDATA *ni);
// Packed rows of a page or mask (bytes a pixel by the caller's mode).
struct CDFCImage {
  const uint8_t *pixels;  // rows packed
  int32_t width;   // pixels
  int32_t height;  // lines
};

// generation 1 or 2 with the given orientation analysis; geom may be null.
long CDFCFindArea(int generation, const CDFCImage &src, uint16_t resolution, uint8_t **out, int32_t *outWidth,
                  int32_t *outHeight, NIDATA *ni, CDFCOrientationFn orient, CDFCCropGeometry *geom);

// Work copy reduction for a page: min(width, height) / divisor, 0 -> 1, above 20 -> 10.
int32_t CDFCScaleRatio(int32_t width, int32_t height, int32_t divisor);

// A rotation into the region x0 <= x < x1, y0 <= y < y1 (rows x1 - x0 pixels).
struct CDFCRotation {
  int32_t x0, y0;  // first column and line of the region, pixels
  int32_t x1, y1;  // column and line past its end, pixels
  int32_t offX, offY;      // added to a region point before it is rotated, pixels
  double angle;            // radians
};
// Rotates src into the region of turn: destination point (x + offX, y + offY)
// samples src at its rotation by angle, bilinear in 1/2048 pixel. Points
// outside src keep their value. pixelType 1 gray; 3 colour by
// InImage.ScanMode (4 RGB, 8 RGBx, 16 xRGB) into OutImage.OutMode's layout
// (set to ScanMode when 0). Returns 0.
long CDFCDeskewOnly(const CDFCImage &src, const CDFCRotation &turn, uint8_t *dst, int32_t pixelType, NIDATA *ni);
// Gray from InImage.Pixel x InImage.Line pixels: 8-bit copied, 24-bit by
// OutImage.Gray.ColorFilter (3 third byte, 2 second, other non-zero first) or,
// with filter 0, the weights. Returns 0 (ERR_NOTSUPPORT for other bits).
long CDFCColor2Gray(uint8_t *dst, const uint8_t *src, int32_t w0, int32_t w1, int32_t w2, NIDATA *ni);
// The smallest of four values first, the others after it in their order. Returns 0.
long CDFCMinFirst(int32_t v[4]);

// Cuts the non-paper strips off the sides of a deskewed crop (width x height,
// InImage.BitsPerPixel 8 or 24) into *out (allocated when null); the result
// size into *outWidth, *outHeight.
long CDFCFillEdge(const uint8_t *image, int32_t width, int32_t height, uint16_t resolution, uint8_t **out,
                  int32_t *outWidth, int32_t *outHeight, NIDATA *ni);
// The rectangle CDFCFillEdge keeps, in image pixels.
long CDFCFillEdgeBounds(const uint8_t *image, int32_t width, int32_t height, uint16_t resolution, NIDATA *ni,
                        int32_t *left, int32_t *top, int32_t *rectWidth, int32_t *rectHeight);

// Skew searches on a work mask (255 document-like). Frame offsets: the
// rotated frame's smallest corner coordinates, for the final rotation.
struct CDFCSearchResult {
  double offsetDeg;       // skew found, degrees
  int32_t width, height;  // rotated size
  int32_t offX, offY;     // frame offsets in work coordinates
  int32_t left, right, top, bottom;  // document bounds in the rotated frame, work pixels, inclusive
};
// First generation: whole degrees -10..10 around aoDegree on a W x H mask.
long CDFCSearchFirst(const uint8_t *mask, int32_t width, int32_t height, double aoDegree, NIDATA *ni,
                     CDFCSearchResult *r);
// Second generation: 0.2-degree steps within 4.8 degrees on the box mask at (boxLeft, boxTop) of the work image.
long CDFCSearchSecond(const uint8_t *boxMask, int32_t boxWidth, int32_t boxHeight, int32_t boxLeft, int32_t boxTop,
                      double aoDegree, NIDATA *ni, CDFCSearchResult *r);
