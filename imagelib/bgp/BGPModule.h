// Background processing: what the library's other modules use of it (the
// settings block, the public colour record and the automatic gray threshold).
#pragma once
#include <cstdint>

#include "bgp/BGP.h"

#pragma pack(push, 1)
// Settings of the library layer; callers zero the whole block, reserved tail
// included, before setting fields.
struct BGPSettings {
  int32_t lMode;                 // 0 smoothing, 1 removal, 2; colour detection 3..8
  int32_t lDoRemoveAll;          // 0, 1 or 2 (mode 1 only)
  int32_t lDisableHatchRemoval;  // 0 or 1
  int32_t lPerformanceMode;      // 0 dynamic threshold, 1 fixed, 2 automatic with fixed fallback
  uint8_t byThreshold;           // fixed gray threshold of performance modes 1 and 2
  int32_t lHasColorCorrection;   // 0 or 1: limits of the automatic threshold
  int32_t lPadWithBG;            // 0 or 1
  int32_t lFillR, lFillG, lFillB;  // padding colour, RGB levels 0..255
  int32_t lRegionSize100In2;  // smallest colour region, 1/100 square inch
  uint8_t byForegroundSensitivity;  // 0..20: dynamic threshold of the foreground
  uint8_t byBackgroundSensitivity;  // 0..20: 20 keeps measured colour ranges, 0 widens them
  int32_t lColorDetectRange;        // colour check tolerance, levels (mode 8: dark bound)
  int32_t lErosionIterations;       // erosions of the foreground mask
  uint8_t reserved[13];             // zero
};
#pragma pack(pop)
static_assert(sizeof(BGPSettings) == 64, "BGPSettings is byte-packed, 64 bytes on both widths");

// One detected colour as the other modules read it (natural alignment; long
// follows the platform).
struct BGPColorRecord {
  long lIndex;            // record number, also the label of its pixels
  long lColorIndex;       // colour group: lIndex of its first record
  long lFeatureType;      // 1 chromatic, 2 neutral, 0 neither
  long lRegionSizeRatio;  // share of the counted pixels, percent
  long lC1C2Ratio;        // C1/C2 chroma ratio, percent
  uint8_t RGB[3];         // colour, levels
  long LCC[3];            // L, C1, C2 of the colour, levels
  long lLCCRangeL[3];  // inclusive
  long lLCCRangeH[3];  // exclusive, at most 256
};
static_assert(sizeof(long) != 8 || sizeof(BGPColorRecord) == 120, "BGPColorRecord, 64-bit");
static_assert(sizeof(long) != 4 || sizeof(BGPColorRecord) == 60, "BGPColorRecord, 32-bit");

// Working colour record of the library layer (64 ints). Arrays of detection
// are 1-based (element 0 unused); delivered arrays are 0-based.
struct BGPColorInfo {
  int32_t lInUse;            // 1: the record holds a colour
  int32_t lIndex;            // record number, also the label of its pixels
  int32_t lColorIndex;       // colour group: lIndex of its first record
  int32_t lFeatureType;      // 1 chromatic, 2 neutral, 0 neither
  int32_t lRegionSizeRatio;  // share of the counted pixels, percent
  int32_t lC1C2Ratio;        // C1/C2 chroma ratio, percent
  int32_t RGB[4];            // colour, levels (element 3 unused)
  int32_t LCC[4];            // L, C1, C2, levels (element 3 unused)
  int32_t lLCCRangeL[4];     // lowest L, C1, C2 of the colour, inclusive
  int32_t lLCCRangeH[4];     // highest, exclusive
  int32_t reserved[42];      // zero
};
static_assert(sizeof(BGPColorInfo) == 256, "BGPColorInfo holds 64 ints");

// A page as the steps read it: pixels from its first line.
struct BGPPageIn {
  const uint8_t *pixels;    // first pixel
  int32_t bitsPerSample;    // 8 (1 for the threshold's bilevel pages)
  int32_t samplesPerPixel;  // 1, 3 or 4
  uint32_t channelSeq;      // channel code 0..5
  int32_t width, height;    // pixels
  int32_t bytesPerLine;     // bytes a line
  int32_t xRes, yRes;       // dpi
};

// Where colours are detected, and how finely.
struct BGPDetectScope {
  int32_t detectRes;         // dpi of the reduced planes the colours are read on, at least 50
  int32_t givenMaskFlag;     // nonzero: givenMask is the foreground
  const uint8_t *givenMask;  // page-sized, nonzero on the foreground
  int32_t givenMaskBpl;      // bytes a row of givenMask
  int32_t foregroundFlag;    // nonzero: colours of the foreground only
  uint8_t *roiMask;          // null, or page-sized and filled as below
  int32_t roiBpl;            // bytes a row of roiMask
};

// Colours of a page, largest first, into records[0 .. *colorCount - 1]; with
// foreground set and an ROI mask, the mask is 0 off the foreground, else 255
// or the lIndex of the pixel's colour. 1 (or the marking's positive result),
// 2 page under one inch or over 65535 pixels, -2, -4, -9 or a step's failure.
int32_t PMBGPColorDetection(const BGPSettings *settings, const BGPPageIn &page, const BGPDetectScope &scope,
                            int32_t maxCount, int32_t *colorCount, BGPColorInfo *records);

// Automatic gray threshold of a page. 1 with *found (0 or 1) and *threshold
// (0..255, 127 when nothing was found); 2 for a page under one inch or over
// 65535 pixels; -2 wrong parameters; -4 unsupported format; -9 no memory.
// The outputs are written only with result 1.
// With lowerBoundTest, samples at or below lowerBound (0..255) are not counted.
int32_t PMBGPAutoThreshold(const BGPPageIn &page, int32_t lowerBoundTest, int32_t lowerBound, int32_t *found,
                           int32_t *threshold);
