// Automatic colour detection: is there colour on a 24-bit page beyond the
// paper's own tint and the fringes along black text?
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

namespace acolor {

// Three 16-bit values a pixel (H degrees, S and V percent), row by row.
void AutoColorStatistics(const uint8_t *src, uint16_t *hsv, const NIDATA *ni, int32_t *huePeak, int32_t *satPeak,
                         int32_t *valuePeak, int bytesPerPixel);

// The thresholds of the colour test.
struct Thresholds {
  int t = 0;  // hue tolerance around the paper hue
  int v = 0;                            // S and V above it make a colour pixel off the paper hue, percent
  int satLow = 0, satHigh = 0, valLow = 0, valHigh = 0;  // saturation and value limits, percent
};
Thresholds ChooseThresholds(int ct, bool ignorePaper, int satPeak, int valuePeak);
// Sensitivity: colorThreshold when 1..99, else the product setting (at most 117).
int Sensitivity(long colorThreshold, int productSetting);
// Colour pixels needed: min(a quarter of the pixels, 64 ct).
uint64_t CountThreshold(int ct, uint64_t width, uint64_t lines);

// The scan of rows 2 to lines - 3: connected colour pixels summed until a row
// ends with the sum at need or more. counters: width zeroed 16-bit counters;
// paint (optional, 3 bytes a pixel, stride apart) gets found pixels in green.
struct ScanResult {
  bool colour = false;                  // flag: the page has colour
  uint64_t sum = 0;                     // connected colour weight summed so far (a count)
};
ScanResult ScanColour(const uint16_t *hsv, uint64_t width, uint64_t lines, int huePeak, const Thresholds &th,
                      uint64_t need, uint16_t *counters, uint8_t *paint, uint64_t stride);

}  // namespace acolor
