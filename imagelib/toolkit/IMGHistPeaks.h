// Peaks, valleys and smoothing of 256-bin histograms of 32-bit counts.
#pragma once
#include <cstdint>

constexpr int IMG_HIST_BINS = 256;
constexpr int IMG_HIST_MAX_PEAKS = 128;  // alternating bins cannot give more
constexpr int IMG_HIST_CHART_SIZE = 256;  // the chart is 256 x 256 RGB pixels

void imgSmoothHistogram(int32_t *hist, int passes);
// peaks needs room for IMG_HIST_MAX_PEAKS entries; highest may be NULL.
void imgFindHistogramPeaks(const int32_t *hist, int32_t *peaks, int32_t *count, int32_t *highest);
int32_t imgHistogramValleyLeft(const int32_t *hist, int32_t start);
int32_t imgHistogramValleyRight(const int32_t *hist, int32_t start);
int32_t imgHistogramArgMax(const int32_t *hist);
// Outputs stay untouched when every bin is 0.
void imgHistogramRange(const int32_t *hist, int32_t *first, int32_t *last);
// Draws bars and peak (red) and valley (green left, cyan right) marks into a
// zero-filled 256 x 256 RGB image.
void imgDrawHistogramChart(const int32_t *hist, uint8_t *rgb);
// The chart as a debug image named `name` (written only while debug images are on).
long imgDumpHistogramChart(const int32_t *hist, const char *name);
