// Corner fill of a card-sized document: the library layer, in place, and the
// module entry that converts the source into the caller's output first.
#pragma once
#include <cstdint>

#include "cdc/CDCPixelCopy.h"

extern "C" {
// Fill colour: R, G, B and the fourth channel's value.
struct CDCFillColor {
  long R, G, B, A;  // levels 0-255
};

// How far each corner is searched, in inches.
struct CDCCornerRanges {
  double dTopLeft, dTopRight, dBottomLeft, dBottomRight;  // inches
};

// lType 0 every detected corner, 1 round corners, 2 straight cuts. 1 done,
// 2 no card.
int PMFillCorner(int lType, int nFillFixedShape, const CDCInPlacePage *pPage, const CDCCornerRanges *pRanges,
                 const CDCFillColor *pFill);

long cdcFillCorner(long lType, long lFillFixedShape, const CDCPageEntry *pPage, uint8_t **pDst, uint8_t byFillR,
                   uint8_t byFillG, uint8_t byFillB, long *plStatus);
}
