// Halvern side of the blank-page decision: the background level, the gray and
// colour transition measures and the block-wise G4 code statistics that
// confirm them. Everything a measure keeps lives in one BPMeasureContext
// owned by the decision, so two decisions never share a page view or level.
#pragma once
#include <cstdint>

#include "blankpage/BPModule.h"
#include "blankpage/BlankPage.h"

namespace bpmeasure {
struct QuadArgs;  // BPTransition.h
}

// State of one decision's measure: the content area, the background level the
// measure found and the whole-page row view of its quadrant calls.
struct BPMeasureContext {
  BPContentArea area;            // the decision's content area
  int32_t groundLevel = 0;       // background level the measure found, a level 0-255
  uint8_t **pageView = nullptr;  // made by the 4Q call, released by the release call or after 1Q
  BPMeasureContext() = default;
  BPMeasureContext(const BPMeasureContext &) = delete;
  BPMeasureContext &operator=(const BPMeasureContext &) = delete;
  ~BPMeasureContext();
  void releaseView();
};

// Background level of an 8-bit (mode 8) or 24-bit (mode 24) page: the level of
// a light last byte, else the peak of a sampled histogram, or -1. *new_high
// receives the rows measured; *spread the width of the peak (histogram only).
int find_ground(const uint8_t *vec, uint64_t width, uint64_t high, uint16_t mode, uint64_t *new_high,
                uint8_t *spread);
int round_half_up(double x);
// (byte >> n) & 1; nothing calls them.
int BPgrayBit(uint8_t byte, int n);
int BPheadBit(uint8_t byte, int n);

// Parameters of a measure, chosen from gamma, resolution and the background level.
struct BPMeasureParams {
  double line = 0, line2 = 0;  // line shares of the quadrant and band checks, pairs per pixel of area
  int32_t Intline2 = 0;        // line2 in 1/65536
  int32_t point = 0;  // gray_point or color_point
  // Light limit, ink level, back level of the pixel tests, levels 0-255.
  int32_t limit_point = 0, ink_point = 0, back = 0;
  int32_t jump = 0;  // step between the pixels of a pair, pixels
};
BPMeasureParams bpGrayParams(double gamma, uint32_t resolution, int32_t g, uint8_t spread, bool haveSpread,
                             double threshold);
BPMeasureParams bpColorParams(double gamma, uint32_t resolution, double threshold);
// Background band [lo, hi] of the quadrant measure around a background level.
void bpBackgroundBand(int32_t background, int *lo, int *hi);
// First rows of the base and top line bands; false when the page is lower
// than a band (the quadrants then judge alone).
bool bpBandFirstRows(bool byArea, const BPContentArea &area, uint64_t newHigh, uint64_t high, uint64_t h_ref,
                     int32_t no_check, int64_t *base, int64_t *top);
// Gamma of blank_page's measure: 2.2 for a sensitivity of 0.005 or less.
double bpMeasureGamma(double user, double gamma);
// user_define from the user sensitivity.
int32_t bpUserDefine(double user, uint64_t width);
// double to a 32-bit integer by truncation, saturated at the ends.
int32_t bpTruncate32(double v);

// Measures: 1 blank, 0 not blank, 2 an allocation failed. ctx supplies the
// content area and receives the background level.
struct BPMeasurePage {
  const uint8_t *vec;    // packed rows
  uint64_t width, high;  // pixels, rows
  uint32_t resolution;   // dpi
  uint16_t mode;         // 8 gray, 24 RGB
};
struct BPMeasureSettings {
  double user;            // user sensitivity
  double gamma;           // gamma the measure's parameters are chosen for
  int32_t no_check;       // rows left out at the band ends
  uint64_t h_ref, w_ref;  // reference block: rows, pixels
  uint64_t area;          // reference block area, pixels (0: nothing to measure)
  double threshold;       // the line share of the line checks (BPThreshold.h)
};
int32_t gray(BPMeasureContext *ctx, const BPMeasurePage &page, const BPMeasureSettings &settings);
int32_t color(BPMeasureContext *ctx, const BPMeasurePage &page, const BPMeasureSettings &settings);

// Quadrant measures: 1 nothing found (or the release call done), 0 not blank,
// 2 the page view cannot be made. cordMode 1 (4Q) must come first.
int32_t GrayCountTransitionNumber(BPMeasureContext *ctx, const bpmeasure::QuadArgs &a, int32_t free);
int32_t ColorCountTransitionNumber(BPMeasureContext *ctx, const bpmeasure::QuadArgs &a, int32_t free);

// Block-wise G4 code statistics of an 8-bit page: 1 blank, 0 not blank,
// BP_LOWMEMORY when its plane cannot be allocated, ERR_BADVALUE for an empty
// page. groundLevel is the level the measure of the same decision found.
int32_t statistics(const uint8_t *output, const long *w, const long *h, int32_t resolution, uint16_t mode,
                   int32_t groundLevel);
// Pieces of statistics, for tests: the block side, the bit count of an
// inverted plane (1 dark, 0 light, w x h bytes) and the size limit.
int32_t bpStatisticsBlockSide(long w, long h);
uint32_t bpStatisticsCount(const uint8_t *plane, int32_t w, int32_t h);
bool bpStatisticsBlank(uint32_t g4Code, long w, long h);
// Block thresholding into plane (0 dark, 255 light), for tests.
void bpStatisticsThreshold(const uint8_t *page, int32_t w, int32_t h, int32_t groundLevel, uint8_t *plane);

// G4 size estimate of a row-pointer page (1 white, any other value black) over
// the content area's rows [istr, iend) and columns [jstr, jend): true when it
// stays below ReferenceSize bits. *ok is false when memory runs out.
bool DoG4Coding(uint8_t **BWgray, uint64_t width, uint64_t high, uint64_t ReferenceSize, const BPContentArea &area,
                bool *ok = nullptr);

// Reduction factor of the confirming statistics (0: none).
int32_t bpReductionFactor(uint32_t resolution);
