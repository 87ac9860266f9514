// Entries of the auto-orientation module.
#pragma once
#include <cstdint>

struct AOGlyphTemplate;

extern "C" {

// Templates and matcher (AOContourPositionRecognition.cpp).
AOGlyphTemplate *AOGetTemplates(int mode);

// Orientation of a page in 1/128 degree into *pAngle (-1 when undecided).
long DetectAngle(const uint8_t *pSrc, long *pAngle, long bitsPerPixel, long width, long height, long bytesPerLine,
                 long xRes, long *pResultWidth, long *pResultHeight, long angleType, long aoMode, long areaLeft,
                 long areaTop, long areaRight, long areaBottom);
}
