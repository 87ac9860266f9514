// Marking on a light (white) lid: the lid's level from the test area's
// histogram, every pixel well darker than the lid a document pixel.
#include <algorithm>

#include "multicrop/MCDGlassCoverage.h"
#include "multicrop/MCDPipeline.h"

namespace {

// The most frequent level above kMCDLightBedLidFrom; 0 when no pixel is so light.
int MostFrequentLightLevel(const uint8_t *reduce, uint64_t pixels) {
  uint64_t count[256] = {};
  for (uint64_t i = 0; i < pixels; ++i) ++count[reduce[i]];
  const uint64_t *peak = std::max_element(count + kMCDLightBedLidFrom + 1, count + 256);
  return *peak ? int(peak - count) : 0;
}

}  // namespace

int MCDMarkLightBed(const uint8_t *reduce, uint64_t width, uint64_t height, uint8_t *mark, int reportedLid,
                    int contrast, int knownLid) {
  // A paper larger than the lid that shows, or one without noise, can outnumber
  // the lid: near the scanner's report the lid is found, not the paper.
  const int lid =
      knownLid > 0 ? knownLid
      : reportedLid >= kMCDLightBedFrom
          ? MCDLidOfGlass(
                MCDGlassImage{
                    .gray = reduce, .width = width, .height = height, .pxPerMm = kMCDTestAreaDpi / kMCDMmPerInch},
                reportedLid)
                .level
          : MostFrequentLightLevel(reduce, width * height);
  const int level = std::max(kMCDLightBedLevel, lid - (contrast > 0 ? contrast : kMCDLightBedContrast));
  const uint64_t stride = width + 2;
#pragma omp parallel for schedule(static) if (width * height > 65536)
  for (int64_t y = 0; y < int64_t(height); ++y)
    for (uint64_t x = 0; x < width; ++x)
      mark[(uint64_t(y) + 1) * stride + x + 1] = reduce[uint64_t(y) * width + x] < level ? 255 : 0;
  return level;
}
