// Tools for 256-bin histograms (signed 32-bit counts, index = level): smoothing,
// main-peak extent, one- and two-peak tests, peak widths, region histograms.
// Bins outside 0..255 are never read: they count as empty.
#pragma once
#include <cstdint>

enum { HIST_BINS = 256 };

// In place, 1-4-6-4-1 kernel, (sum) >> 4. Returns 0.
int32_t SmoothHistogram5Tap(int32_t *hist);

// Extent of the main peak on both sides down to its foot (a bin below
// total * 0.0027); *flag = 1 when the two sides differ by at most 6 bins.
// A side that does not exist (peak at 0 or 255) keeps the caller's value. Returns 0.
int32_t FindHistogramPeakRange(const int32_t *hist, int32_t total, int32_t *flag, int32_t *right, int32_t *left);

// *flag = 1 for one dominant narrow peak. Returns 0.
int32_t IsSinglePeakHistogram(const int32_t *hist, int32_t total, int32_t *flag);

// *flag = 1 for two well-formed peaks. Returns 0.
int32_t IsTwoPeakHistogram(const int32_t *hist, int32_t total, int32_t *flag);

// Widths (left + right extent) of two peaks at bins peak1 < peak2, each walked out
// to a bin below its limit and below total * 0.0025; nothing is stored when an
// end is not found. Returns 0.
int32_t MeasureTwoPeakWidths(const int32_t *hist, int32_t total, int32_t peak1, int32_t limit1, int32_t peak2,
                             int32_t limit2, int32_t *width1, int32_t *width2);

// dst[i] += src[i]; *total += count.
void AccumulateHistogram(const int32_t *src, int32_t count, int32_t *dst, int32_t *total);

// Adds the rectangle x0..x1, y0..y1 (inclusive) of a gray image to hist and
// reports its most frequent dark (<= 128) and bright (> 128) levels; *samples
// grows by the pixels read. Returns 0.
struct RegionHistogramPeaks {
  int32_t darkLevel, darkCount;      // gray level and its pixels
  int32_t brightLevel, brightCount;  // gray level and its pixels
};
int32_t GetRegionHistogramPeaks(const uint8_t *image, int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                int32_t *hist, int32_t *samples, RegionHistogramPeaks *peaks);

// 0/255 image of a packed gray image; *ratio = black / white (1.0 without white).
int32_t BinarizeGrayWithRatio(const uint8_t *gray, int32_t width, int32_t height, uint8_t *out, int32_t unused1,
                              int32_t unused2, int32_t threshold, int32_t invert, double *ratio);

// Fills the rectangle x0 <= x < x1, y0 <= y < y1 with 128 (mode 8), 255 (almost
// no black among its 0/255 pixels; mode becomes 1 when some black was seen) or
// 0 (*blackFill = 1). Returns 0.
int32_t FillRegionByBlackShare(uint8_t *image, int32_t stride, int32_t unused, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t *blackFill, int32_t *mode);
