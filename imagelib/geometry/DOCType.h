// Document type of a page: 0 no class, 1 text, 2 photo, 3 mixed, 4 card-sized.
#pragma once
#include <cstdint>

#include "geometry/Geometry.h"

struct BGPColorRecord;

// Argument checks shared by both classifiers: a message code, 0 to go on;
// *xres and *yres may be corrected.
long docCheckArguments(const uint8_t *pSrc, long bits, long seq, long width, long height, long bytesPerLine,
                      long *xres, long *yres, long *plDocType, long *plStatus);

// Type from colour records (steps 4 and 5 of the plain classifier).
long docTypeOfColors(const BGPColorRecord *colors, long count, bool smallPage);

// Photo test of a border histogram: Otsu split, background level, share near it.
// *pSplit receives the split bin L and *pLevel the background level S when given.
int docCheckPhoto(const uint64_t *pulHist, long lHistBins, uint64_t ulCount, long lPhotoThreshold, long *pSplit,
                 long *pLevel);
