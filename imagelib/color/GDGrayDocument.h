// Gray document tone correction: white and black levels from the histogram,
// the frame's tone table, the document S-curve, dark and white page rules.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"
#include "color/Color.h"

// The document S-curve (256 rising levels).
extern const uint8_t kGDDocumentCurve[256];

// Steps of the correction, for the tests and qv-pmtool.
struct GDLevels {
  uint32_t highlight = 0, shadow = 0, half = 0;  // levels 0-255: highlight, shadow, where the count from 0 passes n / 2
  bool dark = false;   // no peak-valley pair: the page becomes black
  bool white = false;  // white-page rule: the page becomes white
};
// Pixel count of the percentile: W x L x p / 10000 in single precision; p 0 or above 9999 acts as 100.
uint32_t GDPercentileCount(uint32_t width, uint32_t height, uint32_t percent);
// Gray-document levels (highlight, shadow, half, dark and white rules) of a histogram.
GDLevels GDDocumentLevels(const uint32_t hist[256], uint32_t n, int mean, uint32_t gamma);
// Automatic-contrast levels of a histogram for percent p.
GDLevels GDAutoContrastLevels(const uint32_t hist[256], uint32_t p);
// 1 when the dark-page check finds no peak-valley pair in levels 1 to 163.
bool GDDarkPage(const uint32_t hist[256], uint32_t n);
