// Neighbourhood operations on single planes: repeated 3 x 3 binomial
// smoothing over ten element types, filling of masked pixels from their
// nearest unmasked neighbours, and rectangular erosion and dilation of mask
// bits over the whole image or only around the border bands.
#pragma once
#include <cstdint>

// Element type codes; each unsigned code is its signed code + 0x10000000.
enum : int32_t {
  IMG_ELEM_S8 = 1,
  IMG_ELEM_S16 = 2,
  IMG_ELEM_S32 = 3,
  IMG_ELEM_SLONG = 4,  // long: 64-bit in the x86-64 build, 32-bit in the i386 build
  IMG_ELEM_F32 = 5,
  IMG_ELEM_F64 = 6,
  IMG_ELEM_UNSIGNED = 0x10000000,
};

// *out NULL: a new plane holds the result and the source is left as it was;
// *out another plane: the result goes there; out NULL or *out == plane: in place.
long imgBlur3x3Typed(void *plane, int width, int height, int passes, int32_t type, void **out);

// A non-zero mask byte marks a pixel to fill. Modes: 2 gray, 4 RGB,
// 8 R,G,B,x (bytes 0-2 filled), 16 x,R,G,B (bytes 1-3 filled).
long imgFillMaskedPixels(uint8_t *image, const uint8_t *mask, int width, int height, int mode);

// Window (2 rx + 1) x (2 ry + 1); a pixel has the mask when (pixel & bits) != 0.
// out non-NULL: result in *out (allocated when NULL); out NULL: in place.
long imgErodeMask(uint8_t *mask, int width, int height, int rx, int ry, uint8_t bits, uint8_t **out);
long imgDilateMask(uint8_t *mask, int width, int height, int rx, int ry, uint8_t bits, uint8_t **out);
// Inclusive box, in pixels, whose source pixels do not act: only those in the
// bands y < top, y > bottom, x < left, x > right do.
struct imgInnerBox {
  int top, bottom, left, right;  // pixels, inclusive
};
long imgErodeMargins(uint8_t *mask, int width, int height, int rx, int ry, uint8_t bits, uint8_t **out,
                     const imgInnerBox &inner);
long imgDilateMargins(uint8_t *mask, int width, int height, int rx, int ry, uint8_t bits, uint8_t **out,
                      const imgInnerBox &inner);
