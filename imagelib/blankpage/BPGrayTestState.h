// Working state of one gray-level test (internal to the blank-page module).
#pragma once
#include <cstdint>

#include "blankpage/BPGrayTest.h"
#include "core/PMMemory.h"

namespace bpgray {

// 7001 records of seven 32-bit values.
constexpr uint64_t kRecords = 7001;
constexpr uint64_t kRecordBytes = kRecords * 28;

// A block of the library allocator, released with the test.
struct Buffer {
  uint8_t *ptr = nullptr;  // the block, or NULL
  Buffer() = default;
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  ~Buffer() { reset(); }
  void reset(uint8_t *p = nullptr);
  bool alloc(uint64_t bytes);  // zero-filled
  int32_t *records() { return reinterpret_cast<int32_t *>(ptr); }
};

int32_t bpInfraredLimitOf(const int32_t *hist);

class Test {
 public:
  explicit Test(const BPGrayTestInput &i) : in(i) {}
  int32_t run();

 private:
  const BPGrayTestInput &in;      // the caller's input
  Buffer points, clusters, page;  // point and cluster records (kRecords each); the reduced gray page, W x H
  // G1
  double dotsPerMm = 0;  // horizontal resolution, dots per mm
  // Least strong width (1 mm, pixels); cluster ratio scale by resolution; BPGrayThresholds values; most contrast points
  // the cluster test takes, a count.
  int32_t minWidth = 0, areaK = 0, gradation = 0, areaFlag = 0, edgeTH = 0, infoTH = 0, maxInfo = 0;
  int64_t areaTH = 0;  // content pixels a cluster must pass to make the page not blank
  // G3
  // Reduction factor; reduced page pixels and rows (fullH: rows on reduction, set but never read); W / 16, H / 16.
  int32_t scale = 1, W = 0, H = 0, fullH = 0, wDif8 = 0, hDif8 = 0;
  int64_t nSize = 0;       // reduced page pixels, a count
  int32_t hist[256] = {};  // level histogram of the reduced page, counts
  // G5 to G10
  // A dark band along the top or bottom edge (flags), and the level below each
  // edge band's peak where its count falls to 99 or fewer, gray levels.
  int32_t darkBand = 0, darkAtTop = 0, topLow = 0, bottomLow = 0;
  int64_t numberOfExtreme = 0;  // pixels at levels 0-2 and 235-255: the page's extremes, a count
  // Level of a one-level spike taken out of the histogram (255: none), and
  // the least count a histogram peak must pass (a quarter of the highest, at most 100).
  int32_t backgroundPeak = 255, minPeak = 0;
  int32_t P[3] = {}, N[3] = {};  // the histogram's three highest peaks: level and pixel count each
  // Valley level between the two peaks (0: the midpoint), the highest count and
  // its level, the number of peaks found (1 or 2), and 1 for a page of extremes only.
  int32_t V = 0, maxValue = 0, maxIndex = 0, n = 0, flat = 0;
  bool peaksFound = false;  // the histogram held at least one peak
  // The paper's and the background's levels (gray levels), and 1 when the paper
  // is the darker of the two.
  int32_t paperLevel = 0, backLevel = 0, darkPaper = 0;
  // G13
  int32_t margin = 0;  // margin left out at the page's edges, reduced pixels
  uint64_t start = 0;  // tick at the test's start, ms

  const NIDATA &ni() const { return *in.ni; }
  int32_t bg() const { return in.ni->InImage.BackgroundColor; }
  uint8_t *row(int32_t y) { return page.ptr + static_cast<int64_t>(y) * W; }

  void thresholds();
  int32_t reduce();
  int32_t infraredMask();
  void edgeBands();
  int32_t peaks();
  void reducePeaks();
  int32_t bottomTrim();
  int32_t paperAndBack();
  int32_t levels();
  // BPGrayClean.cpp
  int32_t cleanUp();
  void paintDarkBand(uint8_t *mask);
  void sweepRows(const uint8_t *mask);
  void sweepColumns(const uint8_t *mask);
  void strips();
  void chooseMargin();
  // BPGrayVerdict.cpp
  int32_t verdict();
  int32_t contentPoints(uint8_t *info, int64_t *numInfo);
  int32_t finish(int32_t result);
  struct Box;
  Box pageBox(const int32_t *cluster) const;
  bool edgesPass(const Box &b, int32_t a1Limit, int64_t *marked) const;
  bool bandsDiffer(const Box &b) const;
  int32_t routeD(uint8_t *info, int64_t numInfo);
  int32_t routeE(uint8_t *info, const uint8_t *level, int64_t numInfo);
  int32_t cluster(uint8_t *info, int64_t numInfo, bool isolate, int32_t *best, int32_t *maxCount);
};

}  // namespace bpgray
