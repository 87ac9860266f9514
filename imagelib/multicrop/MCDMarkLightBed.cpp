// Marking on a light (white) bed: the bed is not measured, every test-area
// pixel darker than a fixed level is a document pixel.
#include "multicrop/MCDPipeline.h"

void MCDMarkLightBed(const uint8_t *reduce, uint64_t width, uint64_t height, uint8_t *mark) {
  const uint64_t stride = width + 2;
#pragma omp parallel for schedule(static) if (width * height > 65536)
  for (int64_t y = 0; y < int64_t(height); ++y)
    for (uint64_t x = 0; x < width; ++x)
      mark[(uint64_t(y) + 1) * stride + x + 1] = reduce[uint64_t(y) * width + x] < kMCDLightBedLevel ? 255 : 0;
}
