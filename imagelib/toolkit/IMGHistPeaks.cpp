// Histogram smoothing, peak and valley search and the chart drawing.
#include "toolkit/IMGHistPeaks.h"

#include <cstring>

// Each pass weights a bin and its neighbours 1-2-1 and divides by 4, so 0, 8, 0 becomes 4 in the
// middle. An end bin has one neighbour and uses 2-1 over 3. Divisions drop the fraction, so the
// total can shrink.
void imgSmoothHistogram(int32_t *h, int passes) {
  int32_t prev[IMG_HIST_BINS];
  for (int p = 0; p < passes; ++p) {
    // Reading from a copy keeps values already smoothed in this pass out of the next bin's sum.
    std::memcpy(prev, h, sizeof prev);
    h[0] = int32_t((2 * int64_t(prev[0]) + prev[1]) / 3);
    for (int i = 1; i < IMG_HIST_BINS - 1; ++i) h[i] = int32_t((int64_t(prev[i - 1]) + 2 * int64_t(prev[i]) + prev[i + 1]) >> 2);
    h[255] = int32_t((2 * int64_t(prev[255]) + prev[254]) / 3);
  }
}

// A peak is recorded when the level falls after a rise; equal values change nothing, so a plateau
// gives one peak. For 0, 3, 5, 5, 5, 2 the candidate is bin 2 and the fall is at bin 5, so peaks
// gets (2 + 5 - 1) >> 1 = 3 while highest gets 2. Without a peak, highest is not written.
void imgFindHistogramPeaks(const int32_t *h, int32_t *peaks, int32_t *count, int32_t *highest) {
  int32_t p = 0, candidate = 0, n = 0;
  bool rising = false, havePeak = false;
  int32_t best = 0;
  // Takes the peak's height from p, so it must run before p moves to the lower level. Peaks beyond
  // the array's capacity are not stored but can still become the highest; of equal heights the
  // first wins.
  auto addPeak = [&](int32_t pos, int32_t top) {
    if (highest && (!havePeak || p > best)) *highest = top;
    if (!havePeak || p > best) best = p;
    havePeak = true;
    if (n < IMG_HIST_MAX_PEAKS) peaks[n] = pos;
    ++n;
  };
  for (int32_t i = 0; i < IMG_HIST_BINS; ++i) {
    const int32_t v = h[i];
    if (v > p) {
      candidate = i;
      p = v;
      rising = true;
    } else if (v < p) {
      if (rising) addPeak((candidate + i - 1) >> 1, candidate);  // centre of the top plateau
      p = v;
      rising = false;
    }
  }
  // A rise with no fall before the end is reported at the last bin, even if its plateau began
  // earlier.
  if (rising) addPeak(IMG_HIST_BINS - 1, IMG_HIST_BINS - 1);
  *count = n < IMG_HIST_MAX_PEAKS ? n : IMG_HIST_MAX_PEAKS;
}

namespace {

int32_t clampBin(int32_t s) { return s < 0 ? 0 : s > IMG_HIST_BINS - 1 ? IMG_HIST_BINS - 1 : s; }

}  // namespace

// Walks left while the values do not rise. For 6, 2, 2, 2, 9 from bin 4, m stops at 3 and the rise
// is at bin 0, giving (3 + 0 + 1) >> 1 = 2. Without a rise the result is the flat bottom's bin
// nearest to start.
int32_t imgHistogramValleyLeft(const int32_t *h, int32_t start) {
  start = clampBin(start);
  int32_t c = h[start], m = start;
  for (int32_t i = start - 1; i >= 0; --i) {
    if (h[i] < c) {
      m = i;
      c = h[i];
    } else if (h[i] > c) {
      return (m + i + 1) >> 1;  // middle of the flat bottom i + 1 .. m
    }
  }
  return m;
}

int32_t imgHistogramValleyRight(const int32_t *h, int32_t start) {
  start = clampBin(start);
  int32_t c = h[start], m = start;
  for (int32_t i = start + 1; i < IMG_HIST_BINS; ++i) {
    if (h[i] < c) {
      m = i;
      c = h[i];
    } else if (h[i] > c) {
      return (m + i - 1) >> 1;
    }
  }
  return m;
}

// Ties go to the lowest bin, and a histogram without a positive value gives 0.
int32_t imgHistogramArgMax(const int32_t *h) {
  int32_t best = 0;
  for (int32_t i = 1; i < IMG_HIST_BINS; ++i)
    if (h[i] > h[best]) best = i;
  return h[best] > 0 ? best : 0;
}

// An all-zero histogram leaves both outputs unwritten, so the caller must set them beforehand.
void imgHistogramRange(const int32_t *h, int32_t *first, int32_t *last) {
  for (int32_t i = 0; i < IMG_HIST_BINS; ++i)
    if (h[i]) {
      *first = i;
      break;
    }
  for (int32_t i = IMG_HIST_BINS - 1; i >= 0; --i)
    if (h[i]) {
      *last = i;
      break;
    }
}

namespace {

constexpr int kSize = IMG_HIST_CHART_SIZE;

// Clips to the chart, so crosses near an edge can be drawn without checks on their columns.
void paint(uint8_t *rgb, int x, int row, const uint8_t colour[3]) {
  if (x < 0 || x >= kSize || row < 0 || row >= kSize) return;
  uint8_t *px = rgb + (row * kSize + x) * 3;
  px[0] = colour[0];
  px[1] = colour[1];
  px[2] = colour[2];
}

// Cross at the top of the bar of bin x (bar height in rows, 0 .. 256).
void mark(uint8_t *rgb, int x, int height, const uint8_t colour[3]) {
  for (int hh = height - 4; hh <= height + 2; ++hh)
    if (hh >= 1 && hh <= kSize) paint(rgb, x, kSize - hh, colour);
  if (height >= 1 && height <= kSize)
    for (int cx = x - 3; cx <= x + 3; ++cx) paint(rgb, cx, kSize - height, colour);
}

}  // namespace

void imgDrawHistogramChart(const int32_t *h, uint8_t *rgb) {
  int32_t peaks[IMG_HIST_MAX_PEAKS], count = 0, top = -1;
  imgFindHistogramPeaks(h, peaks, &count, &top);
  if (top < 0 || h[top] <= 0) return;  // an empty histogram has no scale: nothing to draw
  const int64_t scale = h[top];
  int heights[IMG_HIST_BINS];
  for (int i = 0; i < IMG_HIST_BINS; ++i) {
    // The highest peak fills the full height and a bin with half its count gets half the rows; the
    // product is formed in 64 bits to avoid overflow.
    int64_t v = int64_t(h[i]) * kSize / scale;
    heights[i] = int(v < 0 ? 0 : v > kSize ? kSize : v);
    for (int r = 0; r < heights[i]; ++r) {
      static const uint8_t white[3] = {255, 255, 255};
      paint(rgb, i, kSize - 1 - r, white);
    }
  }
  static const uint8_t red[3] = {255, 0, 0}, green[3] = {0, 255, 0}, cyan[3] = {0, 255, 255};
  for (int k = 0; k < count; ++k) {
    const int p = peaks[k];
    const int l = imgHistogramValleyLeft(h, p), r = imgHistogramValleyRight(h, p);
    // Marks are painted in order, so where crosses overlap the later colour stays.
    mark(rgb, p, heights[p], red);
    mark(rgb, l, heights[l], green);
    mark(rgb, r, heights[r], cyan);
  }
}
