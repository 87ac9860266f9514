// Photo gray tone correction: the analysis of a reduced or enlarged working
// copy of the page, its correction cases, and the level stretches that map the
// page. Steps are declared here for the flow, the tests and qv-pmtool.
#pragma once
#include <cstdint>

#include "color/Color.h"

extern "C" {
// Stores the crop flag the edge check reads (nothing in the library sets it).
void SetCrop(int set);
}

using PGHist = uint64_t[256];

// Firm-variant values: highlight floor T (173, or 128) and window W (35, or 30).
int PGHighlightFloor();
int PGWindow();
int PGIsCrop();

// Working size of a page (all 0 for an empty page).
struct PGWorkSize {
  int64_t times = 0;  // reduction step, or -k for an enlargement by k
  uint64_t newW = 0, newH = 0;          // working copy's size, px, lines
  int r = 0;                  // scale passed to the tone table as its displacement
  int resolutionOption = 0;   // -1 when a side is below 1000
};
PGWorkSize PGWorkingSize(uint64_t width, uint64_t height);

// Working copy.
int ReduceEnlarge(const uint8_t *src, uint8_t *work, uint64_t width, uint64_t height, uint64_t newW, uint64_t newH,
                  int64_t times);
void ShrinkingOri(const uint8_t *src, uint8_t *dst, int bits, uint64_t width, uint64_t height, uint64_t *outH,
                  uint64_t *outW, uint64_t stepY, uint64_t stepX, int reserve);

// Page checks. Block side, first band and side margin of the word check.
struct PGWordGrid {
  uint64_t block, s1, cw;               // px: block side, first band's height, side margin
};
PGWordGrid PGWordGridOf(uint64_t w, uint64_t h);
int CheckWord(const uint8_t *work, uint64_t w, uint64_t h, uint64_t insertH, int level, int option);
struct PGEdges {
  // Marked band per side, px of the working copy; all 0 when cropping
  uint64_t top = 0, down = 0, left = 0, right = 0;
  uint8_t mainColor = 0, markedColor = 0;  // levels 0-255 of the edges and of the marked bands
};
void CheckEdge(const uint8_t *work, uint64_t h, uint64_t w, PGEdges *edges);
int CutCorner(const uint8_t *work, uint64_t corner[8], uint64_t h, uint64_t w);
int CutCornerBlack(const uint8_t *work, uint64_t corner[8], uint64_t h, uint64_t w);

// Histogram analysis.
struct PGPeaks {
  // Levels 0-255: peak, highlight peak, first and last used, the peaks as first found
  uint8_t top = 0, topHighlight = 255, levelBeg = 255, levelEnd = 0, oriTop = 0, oriTopHigh = 0;
  uint64_t insertH = 0;                 // uniform filler lines at the bottom of the working copy
};
void Initial(uint8_t table[256], PGHist H, uint8_t *work, uint64_t w, uint64_t h, PGPeaks *pk, int option);
void FindMax(const PGHist H, uint8_t *top, uint8_t *topHighlight);
void ScaleSum(const PGHist H, uint64_t *dark, uint64_t *total);
void highlight_up(uint8_t table[256], PGHist H, int level, int mode);
int MarkOnIt(const PGHist H, int *markLow, int *markTop, int *whiteMark, uint8_t topHighlight, uint8_t top);

// Tone table and mapping. auto_level returns 1 when it left the table unchanged.
int auto_level(uint64_t size, uint8_t table[256], const PGHist H, uint8_t oriTop, uint8_t oriTopHigh, uint8_t top,
               uint8_t topHighlight, int option, int displacement);
// Level bounds of a histogram: first level of the first run after a gap
// (0 when none, or when level 0 is occupied and the run starts above 128) and
// the highest occupied level (255 when 255 is occupied or none is).
void PGLevelBounds(const PGHist H, int *oriBeg, int *oriEnd);
// Pixel scale of the tone table: P = size >> 2r, thr = P / 10000, A = (int) thr, Q = max(A / 5, 10).
struct PGScale {
  uint64_t P;  // pixels the histogram counts (the page reduced by the displacement)
  double thr;  // one ten-thousandth of them
  int64_t A;   // the same, whole
  uint64_t Q;  // pixels a level needs to count as the end of the range: A / 5, at least 10
};
PGScale PGScaleOf(uint64_t size, int displacement);
// The stretch step alone: full (255 at e) or partial (e at e).
void PGStretch(uint8_t table[256], int b, int e, bool full);
void FinalColor(uint8_t *out, const uint8_t *in, const uint8_t *copy, const uint8_t table[256], uint64_t size,
                uint64_t newSize, int option);
