// The blank-page thresholds and the one place each is turned into what a
// step compares.
//
// - The sensitivity (NIDATA OutImage.BlankThreshold) is a percent, 0 to 100;
//   blank_page2 and blank_page_IR take it as it is, blank_page takes the
//   share bpFirmShare makes of it.
// - The gray-level test's step thresholds come from the sensitivity and the
//   page's area (bpGrayThresholds).
// - The measure's line share (ChangeThreshold) is a fraction, 0.01 by
//   default; the measure scales it by the resolution's band.
#pragma once
#include <cstdint>

// The firm variant's share from the sensitivity: 0.5 at 0 %, 0 at 100 %.
double bpFirmShare(uint8_t sensitivityPercent);

// Pixels of a small page that may differ from its majority: twice the
// threshold (the sensitivity, or blank_page's firm share) in percent of the
// page; nothing for a negative or unordered threshold, everything for a huge one.
uint64_t bpSmallPageAllowance(double threshold, int32_t pixel, int32_t line);

// The measure's line share scaled by a band's factor in tenths (10: as given).
double bpScaledLineShare(double lineShare, double tenths);

// Thresholds of the gray-level test from the sensitivity T (percent) and the
// page's area.
struct BPGrayThresholds {
  int32_t gradation = 0;  // an edge counts where a side is darker than this, gray level
  int32_t areaFlag = 0;   // least cluster ratio the area test takes (0: the test is off)
  int32_t edgeTH = 0;     // step between neighbours that makes an edge, gray levels
  int32_t infoTH = 0;     // step from the background that makes a contrast point, gray levels
  int64_t areaTH = 0;     // content pixels a cluster must pass to make the page not blank
};
BPGrayThresholds bpGrayThresholds(double T, int32_t pixel, int32_t line);
