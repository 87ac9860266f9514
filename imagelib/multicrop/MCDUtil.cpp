// Release helpers and sort comparators shared by the detection and the pipeline.
#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"

int MCDFreeAndClear(void *ppBuffer) {
  void **pp = static_cast<void **>(ppBuffer);
  if (pp) {
    FreeMemory(*pp);
    *pp = nullptr;
  }
  return 0;
}

int MCDReleaseBuffer(void *ppBuffer) { return MCDFreeAndClear(ppBuffer); }

int MCDCompareDouble(const void *a, const void *b) {
  const double d = *static_cast<const double *>(a) - *static_cast<const double *>(b);
  if (d > 0) return 1;
  if (d < 0) return -1;
  return 0;  // equal or unordered
}

int MCDCompareIntDescending(const void *a, const void *b) {
  // The difference wraps in 32 bits, as callers of this order expect.
  const int32_t d = int32_t(uint32_t(*static_cast<const int32_t *>(a)) - uint32_t(*static_cast<const int32_t *>(b)));
  if (d > 0) return -1;
  if (d < 0) return 1;
  return 0;
}
