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
struct AODetectRequest {
  const uint8_t *pixels;  // first row
  long bitsPerPixel;  // 1, 8, 24 or 32 in the low byte
  long width;         // pixels
  long height;        // rows
  long bytesPerLine;  // row stride, bytes
  long xResolution;   // dpi in the low 16 bits
  long angleType;     // unit of the answer: 0 or 1
  long aoMode;        // 0 whole page; 2, 3 only the area; 4, 5 all but the area; 1, 6 other strategies
  long areaLeft;      // area, pixels, for modes 2 to 5
  long areaTop;       // pixels
  long areaRight;     // pixels
  long areaBottom;    // pixels
};
long DetectAngle(const AODetectRequest *req, long *pAngle, long *pResultWidth, long *pResultHeight);
}

// Bytes one detection holds for a width x height page at xRes dpi: fixed
// buffers and a table of about 1 KB a tile of 600 x 600 pixels (four times as
// many tiles in the sweeping modes); in 64 bits. Past kPMWorkMaxBytes the
// detection answers ERR_LOWMEMORY before it allocates.
uint64_t AOWorkBytes(uint32_t width, uint32_t height, uint16_t xRes);

// The detector in use: the library's first start installs DetectAngle, its
// last stop removes it. NULL while the library is stopped: callers then leave
// pages unturned. Tests put a double in place.
using AODetectAngleFunc = decltype(&DetectAngle);
std::atomic<AODetectAngleFunc> &AOInstalledDetector();

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&AOGetTemplates)> &AOGetTemplatesDouble();
PMDouble<decltype(&DetectAngle)> &DetectAngleDouble();
