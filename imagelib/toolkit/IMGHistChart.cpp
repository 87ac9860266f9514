// Debug chart of a histogram, written as a debug image.
#include "core/PMDebugImage.h"
#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGHistPeaks.h"

// The buffer is zeroed first because the drawing paints only bars and marks, and returns without
// painting when the histogram has no positive peak, leaving a black chart.
long imgDumpHistogramChart(const int32_t *hist, const char *name) {
  constexpr int kSize = IMG_HIST_CHART_SIZE;
  auto *rgb = static_cast<uint8_t *>(toolkit::allocBytes(uint64_t(kSize) * kSize * 3, PM_ALLOC_ZERO));
  if (!rgb) return ERR_LOWMEMORY;
  imgDrawHistogramChart(hist, rgb);
  MDBG_IMG(0, rgb, kSize, kSize, kSize * 3, NI_MODE_RGB, 200, 200, name);
  FreeMemory(rgb);
  return ERR_SUCCESS;
}
