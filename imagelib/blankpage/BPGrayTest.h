// Gray-level test of blank_page2 and blank_page_IR: a gray copy reduced to
// about 50 dpi, its paper and background levels, the background painted
// white, and contrast points clustered and checked on the full page.
#pragma once
#include "blankpage/BPThreshold.h"
#include <cstdint>

#include "core/Pixmend.h"

struct BPGrayTestInput {
  const uint8_t *src = nullptr;  // rows packed (the decision packs padded rows first)
  int32_t pixel = 0, line = 0, xRes = 0;  // pixels a row, rows, dpi
  int32_t bits = 8;              // 1, 8, 24 or 32
  double threshold = 0;          // the caller's blank-page threshold (small-page allowance and gray thresholds)
  const NIDATA *ni = nullptr;    // InImage.BackgroundColor already normalised
  int32_t pageNo = 0;            // the page's number, for the debug images
  // Infrared variant: ir set (rows packed at irPixel bytes).
  const uint8_t *ir = nullptr;      // infrared page, one byte a pixel, or NULL
  int32_t irPixel = 0, irLine = 0;  // infrared pixels a row and rows
  bool irNoneCropped = false;       // the infrared page is uncropped: no dark edge bands looked for
};

// 1 blank, 0 not blank, ERR_LOWMEMORY, ERR_UNKNOWN (no usable gray levels).
int32_t bpGrayLevelTest(const BPGrayTestInput &in);

// Brightness limit of the reduced infrared image from its histogram.
int32_t bpInfraredLimit(const int32_t *hist);

