// Entries of the auto-orientation module.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/PMDouble.h"

struct AOGlyphTemplate;

extern "C" {

// The glyph template table: mode 0 builds it when absent, mode 1 frees it,
// other modes only return it.
AOGlyphTemplate *AOGetTemplates(int mode);

// Orientation of a page in 1/128 degree into *pAngle (-1 when undecided).
long DetectAngle(const uint8_t *pSrc, long *pAngle, long bitsPerPixel, long width, long height, long bytesPerLine,
                 long xRes, long *pResultWidth, long *pResultHeight, long angleType, long aoMode, long areaLeft,
                 long areaTop, long areaRight, long areaBottom);
}

// The detector in use: the library's first start installs DetectAngle, its
// last stop removes it. NULL while the library is stopped: callers then leave
// pages unturned. Tests put a double in place.
using AODetectAngleFunc = decltype(&DetectAngle);
std::atomic<AODetectAngleFunc> &AOInstalledDetector();

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&AOGetTemplates)> &AOGetTemplatesDouble();
PMDouble<decltype(&DetectAngle)> &DetectAngleDouble();
